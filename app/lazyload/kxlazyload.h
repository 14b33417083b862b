// Libraries loaded at their first call.
//
// The program links a few libraries that nothing before the window's first
// paint calls, yet the dynamic loader maps and relocates them before main:
// the cryptography library (bound at load, several thousand symbol
// relocations), Qt's network module with the libraries it needs, Qt's
// script debugger and its XML module. For each of them a generated object defines every
// function the program calls from it as a hidden trampoline that jumps
// through a slot; the linker then finds all those symbols in the program and
// leaves the library out of its needed list. Each slot first points to the
// library's load stub: the first call of any function loads the library
// (dlopen), fills every slot with the real address (dlsym), and goes on to the
// real function with its arguments untouched. Later calls cost one indirect
// jump, as a call through the procedure linkage table does.
//
// Threads: any thread may make the first call; one loads, the others wait for
// it and then go on. A library that cannot be loaded, or lacks a listed
// function, ends the program with a message, as the dynamic loader would have
// at start.
#pragma once

#include <pthread.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KxLazyLibrary {
    // The name the dynamic loader knows the library by (its SONAME).
    const char* soname;
    // The functions, in the order of their slots.
    const char* const* names;
    // count jump slots; each holds its load stub until the library is loaded,
    // then the function's address. Written under mutex, read by any thread.
    void** jumps;
    size_t count;
    pthread_mutex_t mutex;
    // Set (under mutex) once every slot holds its function.
    int loaded;
} KxLazyLibrary;

// Loads library and fills its slots, once; called by the load stubs with
// the arguments of the first call saved. Returns when every slot is filled.
__attribute__((visibility("hidden"))) void kxLazyLoad(KxLazyLibrary* library);

// Whether library has been loaded (for tests and diagnostics).
__attribute__((visibility("hidden"))) int kxLazyLoaded(KxLazyLibrary* library);

// The program's libraries loaded at their first call.
extern KxLazyLibrary kxlazy_crypto, kxlazy_network, kxlazy_scripttools, kxlazy_xml;

#ifdef __cplusplus
}
#endif
