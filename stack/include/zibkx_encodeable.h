/*
 * zibkx_encodeable.h - the encodeable type record and the enumeration
 * descriptor.
 *
 * Each structure, request and response the stack knows is described by one
 * constant record ZibKx_<TypeName>_EncodeableType. The encoder, decoder and
 * registry reach a type only through its record.
 */
#ifndef ZIBKX_ENCODEABLE_H
#define ZIBKX_ENCODEABLE_H

#include "zibkx_builtintypes.h"

#ifdef __cplusplus
extern "C" {
#endif

struct _ZibKx_Encoder;
struct _ZibKx_Decoder;

typedef void (*ZibKx_EncodeableObject_PfnInitialize)(void* value);
typedef void (*ZibKx_EncodeableObject_PfnClear)(void* value);
typedef ZibKx_StatusCode (*ZibKx_EncodeableObject_PfnGetSize)(void* value, struct _ZibKx_Encoder* encoder,
                                                              ZibKx_Int32* size);
typedef ZibKx_StatusCode (*ZibKx_EncodeableObject_PfnEncode)(void* value, struct _ZibKx_Encoder* encoder);
typedef ZibKx_StatusCode (*ZibKx_EncodeableObject_PfnDecode)(void* value, struct _ZibKx_Decoder* decoder);

typedef struct _ZibKx_EncodeableType {
    const ZibKx_CharA* TypeName;
    ZibKx_UInt32 TypeId;
    ZibKx_UInt32 BinaryEncodingTypeId;
    ZibKx_UInt32 XmlEncodingTypeId;
    const ZibKx_CharA* NamespaceUri; /* null: the standard's namespace */
    ZibKx_UInt32 AllocationSize;
    ZibKx_EncodeableObject_PfnInitialize Initialize;
    ZibKx_EncodeableObject_PfnClear Clear;
    ZibKx_EncodeableObject_PfnGetSize GetSize;
    ZibKx_EncodeableObject_PfnEncode Encode;
    ZibKx_EncodeableObject_PfnDecode Decode;
} ZibKx_EncodeableType;

typedef struct _ZibKx_EnumeratedValue {
    const ZibKx_CharA* Name; /* null ends the table */
    ZibKx_Int32 Value;
} ZibKx_EnumeratedValue;

typedef struct _ZibKx_EnumeratedType {
    const ZibKx_CharA* TypeName;
    const ZibKx_EnumeratedValue* Values;
} ZibKx_EnumeratedType;

#ifdef __cplusplus
}
#endif

#endif /* ZIBKX_ENCODEABLE_H */
