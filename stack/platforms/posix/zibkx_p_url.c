/* Splitting a transport URL into an IPv4 address text and a port. */
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>

#include "zibkx_p_internal.h"

/* The address text is handed out in a buffer of this size ("255.255.255.255"
 * and its terminating zero). */
#define ZIBKX_P_ADDRESS_TEXT_SIZE 16u
/* At most this many characters of a port are read. */
#define ZIBKX_P_PORT_DIGITS 6u

static ZibKx_StatusCode ZibKx_P_ParsePort(const ZibKx_CharA* url, const ZibKx_CharA* hostEnd, ZibKx_UInt16* port)
{
    ZibKx_CharA digits[ZIBKX_P_PORT_DIGITS + 1];
    const ZibKx_CharA* start;
    size_t length = 0;
    long value;

    if (*hostEnd != ':') {
        *port = (ZibKx_UInt16)(strncmp(url, "http:", 5) == 0 ? ZIBKX_P_DEFAULT_HTTP_PORT : ZIBKX_P_DEFAULT_PORT);
        return ZibKx_Good;
    }
    start = hostEnd + 1;
    while (length < ZIBKX_P_PORT_DIGITS && start[length] != '\0' && start[length] != '/') {
        length++;
    }
    memcpy(digits, start, length);
    digits[length] = '\0';
    /* atoi's reading (leading blanks, sign, digits up to the first other
     * character), but a port that does not fit 16 bits is refused instead
     * of wrapping onto some other port. */
    value = strtol(digits, NULL, 10);
    if (value < 0 || value > 65535) {
        return ZibKx_BadSyntaxError;
    }
    *port = (ZibKx_UInt16)value;
    return ZibKx_Good;
}

ZibKx_StatusCode ZibKx_P_ParseUrl(const ZibKx_CharA* url, ZibKx_CharA** address, ZibKx_UInt16* port)
{
    const ZibKx_CharA* host;
    const ZibKx_CharA* hostEnd;
    ZibKx_CharA* hostName;
    ZibKx_CharA* text;
    struct addrinfo hints;
    struct addrinfo* found = NULL;
    const ZibKx_Byte* bytes;
    ZibKx_UInt16 parsedPort = 0;
    ZibKx_StatusCode status;
    size_t hostLength;

    if (url == NULL || address == NULL || port == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    *address = NULL;

    host = strstr(url, "//");
    if (host == NULL) {
        return ZibKx_BadSyntaxError;
    }
    host += 2;
    hostLength = strcspn(host, ":/");
    hostEnd = host + hostLength;

    status = ZibKx_P_ParsePort(url, hostEnd, &parsedPort);
    if (ZibKx_IsBad(status)) {
        return status;
    }

    hostName = (ZibKx_CharA*)malloc(hostLength + 1);
    if (hostName == NULL) {
        return ZibKx_BadOutOfMemory;
    }
    memcpy(hostName, host, hostLength);
    hostName[hostLength] = '\0';

    memset(&hints, 0, sizeof(hints));
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    if (getaddrinfo(hostName, NULL, &hints, &found) != 0 || found == NULL) {
        free(hostName);
        return ZibKx_BadHostUnknown;
    }
    free(hostName);

    text = (ZibKx_CharA*)calloc(1, ZIBKX_P_ADDRESS_TEXT_SIZE);
    if (text == NULL) {
        freeaddrinfo(found);
        return ZibKx_BadOutOfMemory;
    }
    bytes = (const ZibKx_Byte*)&((const struct sockaddr_in*)found->ai_addr)->sin_addr.s_addr;
    snprintf(text, ZIBKX_P_ADDRESS_TEXT_SIZE, "%u.%u.%u.%u", bytes[0], bytes[1], bytes[2], bytes[3]);
    freeaddrinfo(found);

    *address = text;
    *port = parsedPort;
    return ZibKx_Good;
}
