/*
 * The binary encoder's and decoder's shared part: the lifecycle of their
 * records (factory, open handle, close, delete), the message context and the
 * element helpers both use.
 */
#include "zibkx_codec_internal.h"

#include <stdatomic.h>

#include "zibkx_config.h"
#include "zibkx_platformcalls.h"

/* ------------------------------------------------------------------------ */
/* element helpers, message context, the records' Close and Delete         */
/* ------------------------------------------------------------------------ */

ZibKx_UInt32 ZibKx_Codec_ElementSize(ZibKx_Byte builtInType)
{
    /* Gives the size of one element in its in-memory form, so an array of n elements takes n times
       this. For String, ByteString and the other structured types, it is the size of the structure
       itself. */
    switch (builtInType) {
    case ZibKx_BuiltInType_Boolean: return sizeof(ZibKx_Boolean);
    case ZibKx_BuiltInType_SByte: return sizeof(ZibKx_SByte);
    case ZibKx_BuiltInType_Byte: return sizeof(ZibKx_Byte);
    case ZibKx_BuiltInType_Int16: return sizeof(ZibKx_Int16);
    case ZibKx_BuiltInType_UInt16: return sizeof(ZibKx_UInt16);
    case ZibKx_BuiltInType_Int32: return sizeof(ZibKx_Int32);
    case ZibKx_BuiltInType_UInt32: return sizeof(ZibKx_UInt32);
    case ZibKx_BuiltInType_Int64: return sizeof(ZibKx_Int64);
    case ZibKx_BuiltInType_UInt64: return sizeof(ZibKx_UInt64);
    case ZibKx_BuiltInType_Float: return sizeof(ZibKx_Float);
    case ZibKx_BuiltInType_Double: return sizeof(ZibKx_Double);
    case ZibKx_BuiltInType_String: return sizeof(ZibKx_String);
    case ZibKx_BuiltInType_DateTime: return sizeof(ZibKx_DateTime);
    case ZibKx_BuiltInType_Guid: return sizeof(ZibKx_Guid);
    case ZibKx_BuiltInType_ByteString: return sizeof(ZibKx_ByteString);
    case ZibKx_BuiltInType_XmlElement: return sizeof(ZibKx_XmlElement);
    case ZibKx_BuiltInType_NodeId: return sizeof(ZibKx_NodeId);
    case ZibKx_BuiltInType_ExpandedNodeId: return sizeof(ZibKx_ExpandedNodeId);
    case ZibKx_BuiltInType_StatusCode: return sizeof(ZibKx_StatusCode);
    case ZibKx_BuiltInType_QualifiedName: return sizeof(ZibKx_QualifiedName);
    case ZibKx_BuiltInType_LocalizedText: return sizeof(ZibKx_LocalizedText);
    case ZibKx_BuiltInType_ExtensionObject: return sizeof(ZibKx_ExtensionObject);
    case ZibKx_BuiltInType_DataValue: return sizeof(ZibKx_DataValue);
    case ZibKx_BuiltInType_Variant: return sizeof(ZibKx_Variant);
    case ZibKx_BuiltInType_DiagnosticInfo: return sizeof(ZibKx_DiagnosticInfo);
    /* Any other byte yields 0, so a size of 0 marks a type this table does not know. */
    default: return 0;
    }
}

void ZibKx_Codec_ClearElement(ZibKx_Byte builtInType, void* element)
{
    /* Dispatches to the type's own Clear. The element is cast without a check, so it must have the
       stack form of that type, as sized by ZibKx_Codec_ElementSize. */
    switch (builtInType) {
    case ZibKx_BuiltInType_String: ZibKx_String_Clear((ZibKx_String*)element); break;
    case ZibKx_BuiltInType_ByteString:
    case ZibKx_BuiltInType_XmlElement: ZibKx_ByteString_Clear((ZibKx_ByteString*)element); break;
    case ZibKx_BuiltInType_NodeId: ZibKx_NodeId_Clear((ZibKx_NodeId*)element); break;
    case ZibKx_BuiltInType_ExpandedNodeId: ZibKx_ExpandedNodeId_Clear((ZibKx_ExpandedNodeId*)element); break;
    case ZibKx_BuiltInType_QualifiedName: ZibKx_QualifiedName_Clear((ZibKx_QualifiedName*)element); break;
    case ZibKx_BuiltInType_LocalizedText: ZibKx_LocalizedText_Clear((ZibKx_LocalizedText*)element); break;
    case ZibKx_BuiltInType_ExtensionObject: ZibKx_ExtensionObject_Clear((ZibKx_ExtensionObject*)element); break;
    case ZibKx_BuiltInType_DataValue: ZibKx_DataValue_Clear((ZibKx_DataValue*)element); break;
    case ZibKx_BuiltInType_Variant: ZibKx_Variant_Clear((ZibKx_Variant*)element); break;
    case ZibKx_BuiltInType_DiagnosticInfo: ZibKx_DiagnosticInfo_Clear((ZibKx_DiagnosticInfo*)element); break;
    default: break;
    }
}

void ZibKx_MessageContext_Initialize(ZibKx_MessageContext* context)
{
    if (context == NULL) {
        return;
    }
    /* Zeroing first leaves every field not set below at 0 or null. The four limits are copied from
       the global configuration as it stands now, so a later change to the configuration does not
       reach a context already initialised. */
    memset(context, 0, sizeof(*context));
    context->MaxArrayLength = ZibKx_ProxyStub_g_Configuration.MaxArrayLength;
    context->MaxStringLength = ZibKx_ProxyStub_g_Configuration.MaxStringLength;
    context->MaxByteStringLength = ZibKx_ProxyStub_g_Configuration.MaxByteStringLength;
    context->MaxMessageSize = ZibKx_ProxyStub_g_Configuration.MaxMessageSize;
}

void ZibKx_MessageContext_Clear(ZibKx_MessageContext* context)
{
    if (context != NULL) {
        /* The limits are zeroed too, so a cleared context must be initialised again to get the
           configured limits back. */
        memset(context, 0, sizeof(*context));
    }
}

void ZibKx_Encoder_Close(void* encoder, void* handle)
{
    /* Close sits in the same slot of both records. */
    ZibKx_Encoder* record = (ZibKx_Encoder*)encoder;
    if (record != NULL && record->Close != NULL) {
        /* The address of the caller's handle pointer is passed on, cast to ZibKx_Encoder**,
           whichever kind of record this is. */
        record->Close(record, (ZibKx_Encoder**)handle);
    }
}

void ZibKx_Encoder_Delete(void* encoder)
{
    /* Takes the address of the record pointer, not the record, and hands that address to the
       record's own Delete. Nothing happens when it, the record or the Delete member is null. */
    ZibKx_Encoder** record = (ZibKx_Encoder**)encoder;
    if (record != NULL && *record != NULL && (*record)->Delete != NULL) {
        (*record)->Delete(record);
    }
}

/* Multiplies in an Int64 and checks after each factor. For {2, 3, 4} it gives 24. For {70000,
   70000, 0} it gives 0 and true, although the first two overflow. For {3, 0, -1} it gives false,
   since every dimension is tested for a negative value. A count of 0 gives 1. */
ZibKx_Boolean ZibKx_Codec_MatrixProduct(const ZibKx_Int32* dimensions, ZibKx_Int32 count, ZibKx_Int32* product)
{
    ZibKx_Boolean zero = false;
    ZibKx_Boolean overflow = false;
    ZibKx_Int64 result = 1;
    for (ZibKx_Int32 i = 0; i < count; ++i) {
        if (dimensions[i] < 0) {
            return false;
        }
        if (dimensions[i] == 0) {
            zero = true;
        } else if (!overflow) {
            /* Before each step, result is at most INT32_MAX, and so is the factor, so the product
               stays below 2^62 and the Int64 cannot overflow. Once past INT32_MAX, no further
               factor is applied. */
            result *= dimensions[i];
            overflow = result > INT32_MAX;
        }
    }
    if (zero) {
        *product = 0;
        return true;
    }
    if (overflow) {
        return false;
    }
    *product = (ZibKx_Int32)result;
    return true;
}

/* ------------------------------------------------------------------------ */
/* record lifecycle                                                         */
/* ------------------------------------------------------------------------ */

/* A record and its state, the state's fields zeroed but for its signature. */
static ZibKx_StatusCode NewRecord(const ZibKx_CodecKind* kind, void** record, ZibKx_CodecHead** state)
{
    /* Both blocks are requested before either is checked. If either fails, both are released and
       the outputs are left untouched. */
    void* newRecord = ZibKx_Memory_Alloc(kind->RecordSize);
    ZibKx_CodecHead* newState = (ZibKx_CodecHead*)ZibKx_Memory_Alloc(kind->StateSize);
    if (newRecord == NULL || newState == NULL) {
        ZibKx_Memory_Free(newRecord);
        ZibKx_Memory_Free(newState);
        return ZibKx_BadOutOfMemory;
    }
    /* Only the first ZeroedSize bytes are cleared, so the staging buffer after them starts with
       whatever the allocator left. Fill then stores the state pointer in the record, which HeadOf
       relies on. */
    memset(newState, 0, kind->ZeroedSize);
    newState->Signature = kind->Signature;
    kind->Fill(newRecord, newState);
    *record = newRecord;
    *state = newState;
    return ZibKx_Good;
}

/* Both records begin with their Handle. */
static ZibKx_CodecHead* HeadOf(void* record)
{
    /* Reads the record's first pointer-sized field as the state pointer, which holds only once
       Fill has stored the state there. */
    return (ZibKx_CodecHead*)*(void**)record;
}

ZibKx_StatusCode ZibKx_Codec_CreateFactory(const ZibKx_CodecKind* kind, void** record)
{
    if (kind == NULL || record == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    *record = NULL;
    void* newRecord = NULL;
    ZibKx_CodecHead* state = NULL;
    ZibKx_StatusCode status = NewRecord(kind, &newRecord, &state);
    if (ZibKx_IsBad(status)) {
        return status;
    }
    /* A factory stays Closed and is marked Factory so that OpenHandle accepts it. It starts with
       no kept handle, so its first Open allocates. */
    state->Closed = true;
    state->Factory = true;
    atomic_init(&state->Spare, NULL);
    *record = newRecord;
    return ZibKx_Good;
}

/* The exchanges on Spare hand a whole handle over: acquire on taking it
 * pairs with release on putting it back, so that the next opener (on any
 * thread) sees every write the last one made to it. */
ZibKx_StatusCode ZibKx_Codec_OpenHandle(const ZibKx_CodecKind* kind, ZibKx_CodecHead* factory, ZibKx_Stream* stream,
                                        ZibKx_MessageContext* context, void** handle, ZibKx_CodecHead** head)
{
    if (!factory->Factory) {
        return ZibKx_BadInvalidState; /* an open handle cannot open another */
    }
    /* Exchanging null in means two concurrent Opens cannot both take the kept handle: the one that
       finds null allocates a fresh record below. */
    void* record = atomic_exchange_explicit(&factory->Spare, NULL, memory_order_acquire);
    ZibKx_CodecHead* state = NULL;
    if (record != NULL) {
        state = HeadOf(record);
        /* A kept handle's state is zeroed as a new one's would be, which also leaves Factory false
           and Spare null. The signature wiped at close is then restored, and Rebind points Self
           back at the record. */
        memset(state, 0, kind->ZeroedSize);
        state->Signature = kind->Signature;
        kind->Rebind(record, state);
    } else {
        ZibKx_StatusCode status = NewRecord(kind, &record, &state);
        if (ZibKx_IsBad(status)) {
            return status;
        }
    }
    state->Stream = stream;
    state->Context = context;
    state->Closed = false;
    *handle = record;
    *head = state;
    return ZibKx_Good;
}

void ZibKx_Codec_CloseHandle(ZibKx_CodecHead* factory, void** handle)
{
    void* record = *handle;
    *handle = NULL;
    ZibKx_CodecHead* state = HeadOf(record);
    /* Wiping the signature and detaching stream and context make a kept handle look like a freed
       one until the next Open restores it. */
    state->Signature = 0;
    state->Stream = NULL;
    state->Context = NULL;
    void* none = NULL;
    /* The handle is stored only while Spare is still null; otherwise it is freed. With two handles
       open from one factory, the first one closed is kept and the second is freed. Release pairs
       with the opener's acquire, so this thread's writes reach it. */
    if (!atomic_compare_exchange_strong_explicit(&factory->Spare, &none, record, memory_order_release,
                                                 memory_order_relaxed)) {
        ZibKx_Codec_FreeRecord(&record);
    }
}

void ZibKx_Codec_FreeRecord(void** record)
{
    if (record == NULL || *record == NULL) {
        return;
    }
    /* A factory's kept handle is taken and freed first. That handle is not a factory, so the
       recursion goes only one level deep. */
    ZibKx_CodecHead* state = HeadOf(*record);
    if (state != NULL) {
        if (state->Factory) {
            void* spare = atomic_exchange_explicit(&state->Spare, NULL, memory_order_acquire);
            ZibKx_Codec_FreeRecord(&spare);
        }
        state->Signature = 0;
        ZibKx_Memory_Free(state);
    }
    ZibKx_Memory_Free(*record);
    *record = NULL;
}
