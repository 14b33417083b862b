/*
 * zibkx_knowntypes.h - the list of every encodeable type the stack knows.
 *
 * ZibKx_KnownTypes points to the first entry of a constant array of pointers
 * to the stack's type records, ended by a null pointer. The list holds all
 * 206 records (the structures, requests and responses of the standard and the
 * stack's own test types) and nothing else; enumeration descriptors are not
 * in it. The proxy stub builds the stack's type registry from it, and the
 * program builds its own registry from the same list.
 *
 * The records, their structures and their operations are declared in the
 * generated header zibkx_types_generated.h.
 */
#ifndef ZIBKX_KNOWNTYPES_H
#define ZIBKX_KNOWNTYPES_H

#include "zibkx_encodeable.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Number of records in ZibKx_KnownTypes (the null terminator not counted). */
#define ZIBKX_KNOWNTYPES_COUNT 206

/* Null-terminated; never written or freed by its users. */
extern ZibKx_EncodeableType** ZibKx_KnownTypes;

#ifdef __cplusplus
}
#endif

#endif /* ZIBKX_KNOWNTYPES_H */
