/* The system's cryptographic random source and GUIDs drawn from it. */
#include <errno.h>
#include <stdatomic.h>
#include <stdbool.h>
#include <string.h>
#include <sys/random.h>

#include "zibkx_p_internal.h"

/* Set by Initialize once a probe read works and cleared by Clean; GetBytes itself never checks it. */
static atomic_bool g_RandomAcquired = false;

ZibKx_StatusCode ZibKx_P_Random_GetBytes(ZibKx_Byte* buffer, ZibKx_UInt32 length)
{
    size_t done = 0;

    /* A NULL buffer with length 0 is allowed and returns Good without reading. */
    if (buffer == NULL && length > 0) {
        return ZibKx_BadInvalidArgument;
    }
    while (done < length) {
        /* getrandom may return fewer bytes than asked, so the loop continues from where it
           stopped; EINTR is retried and any other error fails. */
        ssize_t got = getrandom(buffer + done, length - done, 0);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return ZibKx_Bad;
        }
        done += (size_t)got;
    }
    return ZibKx_Good;
}

ZibKx_StatusCode ZibKx_P_Random_Initialize(void)
{
    ZibKx_Byte probe;

    /* Reading one byte proves the system source works before the flag is set. */
    if (ZibKx_IsBad(ZibKx_P_Random_GetBytes(&probe, 1))) {
        return ZibKx_Bad;
    }
    atomic_store(&g_RandomAcquired, true);
    return ZibKx_Good;
}

ZibKx_StatusCode ZibKx_P_Random_Clean(void)
{
    /* The exchange returns the previous flag, so a Clean without a prior Initialize, or a second
       Clean, returns Bad. */
    return atomic_exchange(&g_RandomAcquired, false) ? ZibKx_Good : ZibKx_Bad;
}

ZibKx_Guid* ZibKx_P_Guid_Create(ZibKx_Guid* guid)
{
    ZibKx_Byte bytes[16];

    if (guid == NULL || ZibKx_IsBad(ZibKx_P_Random_GetBytes(bytes, sizeof(bytes)))) {
        return NULL;
    }
    memcpy(&guid->Data1, bytes, 4);
    memcpy(&guid->Data2, bytes + 4, 2);
    memcpy(&guid->Data3, bytes + 6, 2);
    memcpy(guid->Data4, bytes + 8, 8);
    /* A random GUID: version 4, variant 10xx. */
    guid->Data3 = (ZibKx_UInt16)((guid->Data3 & 0x0FFFu) | 0x4000u);
    /* For example, 0xFF becomes 0xBF and 0x12 becomes 0x92. */
    guid->Data4[0] = (ZibKx_Byte)((guid->Data4[0] & 0x3Fu) | 0x80u);
    return guid;
}
