#include "kxlazyload.h"

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>

static void kxLazyFail(const KxLazyLibrary* library, const char* what)
{
    fprintf(stderr, "cannot load %s: %s\n", library->soname, what ? what : "unknown error");
    abort();
}

void kxLazyLoad(KxLazyLibrary* library)
{
    pthread_mutex_lock(&library->mutex);
    if (!library->loaded) {
        // Global, as a library named at link time would be: plug-ins loaded
        // later resolve against the same copy.
        void* handle = dlopen(library->soname, RTLD_NOW | RTLD_GLOBAL);
        if (!handle)
            kxLazyFail(library, dlerror());
        for (size_t i = 0; i < library->count; ++i) {
            void* function = dlsym(handle, library->names[i]);
            if (!function)
                kxLazyFail(library, dlerror());
            // Other threads jump through the slots without the mutex: one
            // aligned pointer store each, seen whole or not at all.
            __atomic_store_n(&library->jumps[i], function, __ATOMIC_RELEASE);
        }
        library->loaded = 1;
    }
    pthread_mutex_unlock(&library->mutex);
}

int kxLazyLoaded(KxLazyLibrary* library)
{
    pthread_mutex_lock(&library->mutex);
    const int loaded = library->loaded;
    pthread_mutex_unlock(&library->mutex);
    return loaded;
}
