// Kestrix Probolex: program entry.
#include <cstdio>

extern "C" {
#include "zibkx_platform.h"
}

int main(int argc, char** argv)
{
    ZibKx_P_CallTable* table = nullptr;
    ZibKx_StatusCode status = ZibKx_P_Initialize(&table);
    if (ZibKx_IsBad(status)) {
        std::fprintf(stderr, "Kestrix Probolex: platform layer failed to start (0x%08X)\n",
                     static_cast<unsigned>(status));
        return -1;
    }
    ZibKx_ProxyStub_g_PlatformLayerCalltable = table;
    std::printf("Kestrix Probolex: platform layer initialised%s%s\n",
                argc > 1 ? "; project directory " : "", argc > 1 ? argv[1] : "");
    table->CleanupTimers();
    ZibKx_P_Clean(&table);
    ZibKx_ProxyStub_g_PlatformLayerCalltable = nullptr;
    std::printf("Kestrix Probolex: platform layer cleaned up\n");
    return 0;
}
