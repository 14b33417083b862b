/*
 * zibkx_types.h - fixed-size scalar types and the status codes of the stack.
 *
 * Every stack operation returns a ZibKx_StatusCode. A set top bit means
 * failure; the two top bits tell good (00), uncertain (01) and bad (10/11).
 * A successful operation hands its result upward masked with 0xFFFF0000, so
 * informational Good codes (GoodCallAgain, GoodCompletesAsynchronously, ...)
 * pass through.
 */
#ifndef ZIBKX_TYPES_H
#define ZIBKX_TYPES_H

#include <stddef.h>
#include <stdint.h>
#include <stdarg.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint8_t ZibKx_Boolean; /* 0 = false, any other value true */
typedef int8_t ZibKx_SByte;
typedef uint8_t ZibKx_Byte;
typedef int16_t ZibKx_Int16;
typedef uint16_t ZibKx_UInt16;
typedef int32_t ZibKx_Int32;
typedef uint32_t ZibKx_UInt32;
typedef int64_t ZibKx_Int64;
typedef uint64_t ZibKx_UInt64;
typedef float ZibKx_Float;
typedef double ZibKx_Double;
typedef char ZibKx_CharA;
typedef uint32_t ZibKx_StatusCode;
typedef void* ZibKx_Handle;

#define ZibKx_True  ((ZibKx_Boolean)1)
#define ZibKx_False ((ZibKx_Boolean)0)

/* Status-code tests. */
/* clang-format off */
#define ZibKx_IsBad(x)       (((ZibKx_StatusCode)(x) & 0x80000000u) != 0)
#define ZibKx_IsGood(x)      (((ZibKx_StatusCode)(x) & 0xC0000000u) == 0)
#define ZibKx_IsUncertain(x) (((ZibKx_StatusCode)(x) & 0xC0000000u) == 0x40000000u)
#define ZibKx_IsNotGood(x)   (((ZibKx_StatusCode)(x) & 0xC0000000u) != 0)
#define ZibKx_GetCode(x)     ((ZibKx_StatusCode)(x) & 0xFFFF0000u)
/* clang-format on */

/* The status codes the stack names. The lower 16 bits are 0 in each. */
#define ZibKx_Good                                  0x00000000u
#define ZibKx_Uncertain                             0x40000000u
#define ZibKx_Bad                                   0x80000000u
#define ZibKx_GoodCompletesAsynchronously           0x002E0000u
#define ZibKx_GoodNoData                            0x00A50000u
#define ZibKx_GoodCommunicationEvent                0x00A70000u
#define ZibKx_GoodShutdownEvent                     0x00A80000u
#define ZibKx_GoodCallAgain                         0x00A90000u
#define ZibKx_GoodNonCriticalTimeout                0x00AA0000u
#define ZibKx_BadUnexpectedError                    0x80010000u
#define ZibKx_BadInternalError                      0x80020000u
#define ZibKx_BadOutOfMemory                        0x80030000u
#define ZibKx_BadResourceUnavailable                0x80040000u
#define ZibKx_BadCommunicationError                 0x80050000u
#define ZibKx_BadEncodingError                      0x80060000u
#define ZibKx_BadDecodingError                      0x80070000u
#define ZibKx_BadEncodingLimitsExceeded             0x80080000u
#define ZibKx_BadUnknownResponse                    0x80090000u
#define ZibKx_BadTimeout                            0x800A0000u
#define ZibKx_BadServiceUnsupported                 0x800B0000u
#define ZibKx_BadShutdown                           0x800C0000u
#define ZibKx_BadServerNotConnected                 0x800D0000u
#define ZibKx_BadCertificateInvalid                 0x80120000u
#define ZibKx_BadSecurityChecksFailed               0x80130000u
#define ZibKx_BadCertificateTimeInvalid             0x80140000u
#define ZibKx_BadCertificateUntrusted               0x801A0000u
#define ZibKx_BadCertificateIssuerRevocationUnknown 0x801C0000u
#define ZibKx_BadCertificateRevoked                 0x801D0000u
#define ZibKx_BadSecureChannelIdInvalid             0x80220000u
#define ZibKx_BadRequestHeaderInvalid               0x802A0000u
#define ZibKx_BadNoCommunication                    0x80310000u
#define ZibKx_BadOutOfRange                         0x803C0000u
#define ZibKx_BadNotSupported                       0x803D0000u
#define ZibKx_BadNotFound                           0x803E0000u
#define ZibKx_BadNotImplemented                     0x80400000u
#define ZibKx_BadRequestTypeInvalid                 0x80530000u
#define ZibKx_BadSecurityModeRejected               0x80540000u
#define ZibKx_BadSecurityPolicyRejected             0x80550000u
#define ZibKx_BadTcpServerTooBusy                   0x807D0000u
#define ZibKx_BadTcpMessageTooLarge                 0x80800000u
#define ZibKx_BadSecureChannelClosed                0x80860000u
#define ZibKx_BadSecureChannelTokenUnknown          0x80870000u
#define ZibKx_BadNotConnected                       0x808A0000u
#define ZibKx_BadInvalidArgument                    0x80AB0000u
#define ZibKx_BadConnectionRejected                 0x80AC0000u
#define ZibKx_BadDisconnect                         0x80AD0000u
#define ZibKx_BadConnectionClosed                   0x80AE0000u
#define ZibKx_BadInvalidState                       0x80AF0000u
#define ZibKx_BadEndOfStream                        0x80B00000u
#define ZibKx_BadWaitingForResponse                 0x80B20000u
#define ZibKx_BadOperationAbandoned                 0x80B30000u
#define ZibKx_BadExpectedStreamToBlock              0x80B40000u
#define ZibKx_BadWouldBlock                         0x80B50000u
#define ZibKx_BadSyntaxError                        0x80B60000u
#define ZibKx_BadMaxConnectionsReached              0x80B70000u
#define ZibKx_BadSignatureInvalid                   0x81010000u
#define ZibKx_BadHostUnknown                        0x81060000u
/* Returned by a semaphore post that would exceed the maximum count; it has no
 * name in the status-code table. */
#define ZibKx_BadSemaphoreOverflow 0x81070000u

/* An operation that does nothing and returns Good. */
ZibKx_StatusCode ZibKx_NoOpReturnGood(void);

#ifdef __cplusplus
}
#endif

#endif /* ZIBKX_TYPES_H */
