/*
 * ZibKx_String: UTF-8 text that is either a String record or, through the
 * same pointer type, plain zero-terminated text. A record's first byte is the
 * low byte of its flags and always 0; plain text starts with a non-zero byte.
 * Plain text is never null, never cleared and never freed here.
 */
#include <string.h>

#include "zibkx_builtintypes.h"
#include "zibkx_platform.h"
#include "zibkx_platformcalls.h"

/* Holds UTF-8 text behind one pointer type in two forms, told apart by the first byte: a String
   record, whose low flag byte is 0, or plain zero-terminated text handed out by FromCString.
   Readers and releasers all ask IsPlainText first, so plain text is read in place and never
   written or freed. A record owns its buffer only while the free-on-clear bit is set.
   SetFromBuffer sets that bit for copies, and for attached text on request; Clear frees by it and
   then re-initializes. */
static ZibKx_Boolean IsPlainText(const ZibKx_String* value)
{
    return *(const ZibKx_CharA*)value != 0 ? ZibKx_True : ZibKx_False;
}

void ZibKx_String_Initialize(ZibKx_String* value)
{
    if (value == NULL) {
        return;
    }
    /* Only the low byte and the free-on-clear bit are defined; other flag
     * bits belong to the owner of the record and survive. */
    value->Flags = (value->Flags & ~0xFFu) | ZIBKX_STRING_FREE_ON_CLEAR;
    value->Length = 0;
    value->Data = NULL;
}

/* Re-initializing leaves Data NULL, so a second Clear frees nothing; text the record does not own
   is only dropped. */
void ZibKx_String_Clear(ZibKx_String* value)
{
    if (value == NULL || IsPlainText(value)) {
        return;
    }
    if ((value->Flags & ZIBKX_STRING_FREE_ON_CLEAR) != 0 && value->Data != NULL) {
        ZibKx_Memory_Free(value->Data);
    }
    ZibKx_String_Initialize(value);
}

void ZibKx_String_Delete(ZibKx_String** value)
{
    if (value == NULL || *value == NULL || IsPlainText(*value)) {
        return;
    }
    ZibKx_String_Clear(*value);
    ZibKx_Memory_Free(*value);
    *value = NULL;
}

/* The text itself is returned, not a copy. Empty text gives NULL because its zero first byte would
   make IsPlainText take it for a record. */
ZibKx_String* ZibKx_String_FromCString(const ZibKx_CharA* text)
{
    if (text == NULL || text[0] == 0) {
        return NULL;
    }
    return (ZibKx_String*)text;
}

ZibKx_CharA* ZibKx_String_GetRawString(const ZibKx_String* value)
{
    if (value == NULL) {
        return NULL;
    }
    if (IsPlainText(value)) {
        return (ZibKx_CharA*)value;
    }
    return value->Data;
}

ZibKx_Boolean ZibKx_String_IsNull(const ZibKx_String* value)
{
    if (value == NULL) {
        return ZibKx_True;
    }
    if (IsPlainText(value)) {
        return ZibKx_False;
    }
    return value->Data == NULL ? ZibKx_True : ZibKx_False;
}

ZibKx_UInt32 ZibKx_String_StrLen(const ZibKx_String* value)
{
    if (value == NULL) {
        return 0;
    }
    if (IsPlainText(value)) {
        return P_CALLS->StrLen((const ZibKx_CharA*)value);
    }
    return value->Data != NULL ? value->Length : 0;
}

/* Bytes taken by a character whose lead byte is `lead`. */
static ZibKx_UInt32 Utf8SequenceLength(ZibKx_Byte lead)
{
    /* Masks are tried from the longest sequence down. 0xF0 also passes the 0xE0 and 0xC0 tests, so
       trying 0xE0 first would count it as 3 bytes instead of 4. Bytes 0xFE and 0xFF match the
       first mask and count as 6. */
    static const struct {
        ZibKx_Byte Mask;
        ZibKx_UInt32 Length;
    } leads[] = {{0xFC, 6}, {0xF8, 5}, {0xF0, 4}, {0xE0, 3}, {0xC0, 2}};
    size_t i;

    if (lead < 0x80) {
        return 1;
    }
    for (i = 0; i < sizeof(leads) / sizeof(leads[0]); ++i) {
        if ((lead & leads[i].Mask) == leads[i].Mask) {
            return leads[i].Length;
        }
    }
    /* A continuation byte in lead position. */
    return 1;
}

/* Counts lead bytes, stepping by each sequence's length. For the bytes 61 C3 A9 it steps 1, then
   2, and returns 2. For 61 E2 the second step of 3 overruns the two bytes, so counting stops at 2. */
ZibKx_UInt32 ZibKx_String_CountCharacters(const ZibKx_String* value)
{
    const ZibKx_Byte* text = (const ZibKx_Byte*)ZibKx_String_GetRawString(value);
    ZibKx_UInt32 length = ZibKx_String_StrLen(value);
    ZibKx_UInt32 position = 0;
    ZibKx_UInt32 count = 0;

    if (text == NULL) {
        return 0;
    }
    while (position < length) {
        ZibKx_UInt32 step = Utf8SequenceLength(text[position]);
        ++count;
        /* A sequence that runs past the end still counts once. */
        if (step > length - position) {
            break;
        }
        position += step;
    }
    return count;
}

ZibKx_Int32 ZibKx_String_StrnCmp(const ZibKx_String* a, const ZibKx_String* b, ZibKx_UInt32 maxLength,
                                 ZibKx_Boolean ignoreCase)
{
    const ZibKx_CharA* textA;
    const ZibKx_CharA* textB;
    ZibKx_UInt32 lengthA;
    ZibKx_UInt32 lengthB;
    ZibKx_UInt32 count;

    if (a == NULL) {
        return b == NULL ? 0 : -1;
    }
    if (b == NULL) {
        return 1;
    }
    textA = ZibKx_String_GetRawString(a);
    textB = ZibKx_String_GetRawString(b);
    if (textA == textB) {
        return 0;
    }
    if (textA == NULL) {
        return -1;
    }
    if (textB == NULL) {
        return 1;
    }

    lengthA = ZibKx_String_StrLen(a);
    lengthB = ZibKx_String_StrLen(b);
    /* Example: a = "ab", b = "b", maxLength 10. count 1 is below the bound and the lengths differ,
       so a is greater. With maxLength 1 only the first byte is compared, and a is smaller. */
    count = lengthA < lengthB ? lengthA : lengthB;
    if (count >= maxLength) {
        count = maxLength;
    } else if (lengthA != lengthB) {
        /* Without a bound inside both texts the shorter one is smaller,
         * whatever its content. */
        return lengthA < lengthB ? -1 : 1;
    }

    if (ignoreCase) {
        return P_CALLS->StrniCmp(textA, textB, count);
    }
    return P_CALLS->StrnCmp(textA, textB, count);
}

/* Lengths decide first, so a null pointer, a record without text and an empty record are all
   equal. Case-sensitive text is compared with memcmp over the full length, so zero bytes inside a
   record's text count. */
ZibKx_Boolean ZibKx_String_IsEqual(const ZibKx_String* a, const ZibKx_String* b, ZibKx_Boolean ignoreCase)
{
    ZibKx_UInt32 length = ZibKx_String_StrLen(a);
    const ZibKx_CharA* textA;
    const ZibKx_CharA* textB;

    if (length != ZibKx_String_StrLen(b)) {
        return ZibKx_False;
    }
    if (length == 0) {
        return ZibKx_True;
    }
    textA = ZibKx_String_GetRawString(a);
    textB = ZibKx_String_GetRawString(b);
    if (ignoreCase) {
        return P_CALLS->StrniCmp(textA, textB, length) == 0 ? ZibKx_True : ZibKx_False;
    }
    return memcmp(textA, textB, length) == 0 ? ZibKx_True : ZibKx_False;
}

/* A length of -1 means measuring to the terminator. With copy, the target gets a zero-terminated
   copy that it frees on clear. Without copy, it points at text itself and frees it on clear only
   when freeOnClear is set. A failed allocation clears the target, losing its old text. */
ZibKx_StatusCode ZibKx_String_SetFromBuffer(const ZibKx_CharA* text, ZibKx_Int32 length, ZibKx_UInt32 unused,
                                            ZibKx_Boolean copy, ZibKx_Boolean freeOnClear, ZibKx_String* target)
{
    ZibKx_UInt32 byteCount;
    ZibKx_CharA* buffer = NULL;

    (void)unused;
    /* Plain text behind a String pointer is not a record that can be set:
     * writing the record's fields over it would corrupt the text. */
    if (text == NULL || target == NULL || length < -1 || IsPlainText(target)) {
        return ZibKx_BadInvalidArgument;
    }
    byteCount = length == -1 ? P_CALLS->StrLen(text) : (ZibKx_UInt32)length;

    /* Copy before clearing: the text may be the target's own buffer. */
    if (copy) {
        /* A count of 0xFFFFFFFF can come only from StrLen. It would wrap byteCount + 1 to 0, so it
           is treated as out of memory. */
        if (byteCount != 0xFFFFFFFFu) {
            buffer = (ZibKx_CharA*)ZibKx_Memory_Alloc(byteCount + 1);
        }
        if (buffer == NULL) {
            ZibKx_String_Clear(target);
            return ZibKx_BadOutOfMemory;
        }
        if (byteCount > 0) {
            memcpy(buffer, text, byteCount);
        }
        buffer[byteCount] = 0;
    }
    ZibKx_String_Clear(target);

    if (copy) {
        target->Data = buffer;
        target->Flags |= ZIBKX_STRING_FREE_ON_CLEAR;
    } else {
        target->Data = (ZibKx_CharA*)text;
        if (freeOnClear) {
            target->Flags |= ZIBKX_STRING_FREE_ON_CLEAR;
        } else {
            target->Flags &= ~ZIBKX_STRING_FREE_ON_CLEAR;
        }
    }
    target->Length = byteCount;
    return ZibKx_Good;
}

/* A source without text clears the target. Otherwise at most maxLength bytes are copied into a
   buffer the target owns. Copying a string onto itself works because SetFromBuffer copies before
   it clears. */
ZibKx_StatusCode ZibKx_String_StrnCpy(ZibKx_String* target, const ZibKx_String* source, ZibKx_UInt32 maxLength)
{
    const ZibKx_CharA* text;
    ZibKx_UInt32 length;

    if (target == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    text = ZibKx_String_GetRawString(source);
    if (text == NULL) {
        ZibKx_String_Clear(target);
        return ZibKx_Good;
    }
    length = ZibKx_String_StrLen(source);
    if (length > maxLength) {
        length = maxLength;
    }
    /* SetFromBuffer takes the length as a signed 32-bit value, and a longer length would turn
       negative there. */
    if (length > 0x7FFFFFFFu) {
        ZibKx_String_Clear(target);
        return ZibKx_BadOutOfMemory;
    }
    return ZibKx_String_SetFromBuffer(text, (ZibKx_Int32)length, 0, ZibKx_True, ZibKx_True, target);
}

static ZibKx_StatusCode Attach(ZibKx_String* value, const ZibKx_CharA* text, ZibKx_Boolean owned)
{
    if (value == NULL || text == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    return ZibKx_String_SetFromBuffer(text, -1, 0, ZibKx_False, owned, value);
}

ZibKx_StatusCode ZibKx_String_AttachReadOnly(ZibKx_String* value, const ZibKx_CharA* text)
{
    return Attach(value, text, ZibKx_False);
}

ZibKx_StatusCode ZibKx_String_AttachWithOwnership(ZibKx_String* value, ZibKx_CharA* text)
{
    return Attach(value, text, ZibKx_True);
}

ZibKx_StatusCode ZibKx_String_CopyFromCString(ZibKx_String* value, const ZibKx_CharA* text)
{
    if (value == NULL || text == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    return ZibKx_String_SetFromBuffer(text, -1, 0, ZibKx_True, ZibKx_True, value);
}
