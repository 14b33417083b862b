/*
 * Checked calls of the transport records (stream, connection, listener): a
 * null record or an empty member answers BadInvalidArgument without calling
 * anything; otherwise every argument goes to the member unchanged.
 */
#include "zibkx_transport.h"

/* The do/while(0) makes the macro a single statement, and both of its branches return, so it must
   be the whole body of a wrapper. Each call site passes the record itself again as the member's
   first argument. */
#define KX_CHECKED_CALL(record, member, ...)                \
    do {                                                    \
        if ((record) == NULL || (record)->member == NULL) { \
            return ZibKx_BadInvalidArgument;                \
        }                                                   \
        return (record)->member(__VA_ARGS__);               \
    } while (0)

/* ---- stream ---------------------------------------------------------------- */

ZibKx_StatusCode ZibKx_Stream_GetPosition(ZibKx_Stream* stream, ZibKx_UInt32* position)
{
    /* The position pointer goes to the member unchecked; what a null one means is the member's
       business. */
    KX_CHECKED_CALL(stream, GetPosition, stream, position);
}

ZibKx_StatusCode ZibKx_Stream_SetPosition(ZibKx_Stream* stream, ZibKx_UInt32 position)
{
    KX_CHECKED_CALL(stream, SetPosition, stream, position);
}

ZibKx_StatusCode ZibKx_Stream_GetChunkSize(ZibKx_Stream* stream, ZibKx_UInt32* size)
{
    KX_CHECKED_CALL(stream, GetChunkSize, stream, size);
}

/* The buffer is passed on unchecked, for detaching and attaching alike. */
ZibKx_StatusCode ZibKx_Stream_DetachBuffer(ZibKx_Stream* stream, ZibKx_Buffer* buffer)
{
    KX_CHECKED_CALL(stream, DetachBuffer, stream, buffer);
}

ZibKx_StatusCode ZibKx_Stream_AttachBuffer(ZibKx_Stream* stream, ZibKx_Buffer* buffer)
{
    KX_CHECKED_CALL(stream, AttachBuffer, stream, buffer);
}

ZibKx_StatusCode ZibKx_Stream_Close(ZibKx_Stream* stream)
{
    KX_CHECKED_CALL(stream, Close, stream);
}

/* Neither data nor count is checked here; the member gets both as given. */
ZibKx_StatusCode ZibKx_Stream_Read(ZibKx_Stream* stream, ZibKx_Byte* data, ZibKx_UInt32* count)
{
    KX_CHECKED_CALL(stream, Read, stream, data, count);
}

ZibKx_StatusCode ZibKx_Stream_Write(ZibKx_Stream* stream, const ZibKx_Byte* data, ZibKx_UInt32 count)
{
    /* A zero count is passed on like any other count. */
    KX_CHECKED_CALL(stream, Write, stream, data, count);
}

ZibKx_StatusCode ZibKx_Stream_Flush(ZibKx_Stream* stream, ZibKx_Boolean last)
{
    KX_CHECKED_CALL(stream, Flush, stream, last);
}

/* Hands the address of the caller's pointer to the member, so the member decides whether to clear
   it. A null at either level, or a record with no Delete member, does nothing, and being void it
   cannot report that. */
void ZibKx_Stream_Delete(ZibKx_Stream** stream)
{
    if (stream != NULL && *stream != NULL && (*stream)->Delete != NULL) {
        (*stream)->Delete(stream);
    }
}

/* ---- connection ------------------------------------------------------------ */

ZibKx_StatusCode ZibKx_Connection_Connect(ZibKx_Connection* connection, const ZibKx_String* url,
                                          ZibKx_ClientSecurityConfig* securityConfig, ZibKx_UInt32 timeout,
                                          ZibKx_Connection_PfnNotify callback, void* callbackData)
{
    /* Unlike Listener_Open, nothing but the record is checked: url, security config, timeout and
       callback all go to the member as given. */
    KX_CHECKED_CALL(connection, Connect, connection, url, securityConfig, timeout, callback, callbackData);
}

ZibKx_StatusCode ZibKx_Connection_Disconnect(ZibKx_Connection* connection, ZibKx_Boolean notify)
{
    KX_CHECKED_CALL(connection, Disconnect, connection, notify);
}

ZibKx_StatusCode ZibKx_Connection_BeginSendRequest(ZibKx_Connection* connection, ZibKx_Stream** stream)
{
    /* The stream is returned through the double pointer by the member; a null one reaches the
       member unchecked. */
    KX_CHECKED_CALL(connection, BeginSendRequest, connection, stream);
}

ZibKx_StatusCode ZibKx_Connection_EndSendRequest(ZibKx_Connection* connection, ZibKx_Stream** stream,
                                                 ZibKx_UInt32 timeout, ZibKx_Connection_PfnOnResponse callback,
                                                 void* callbackData)
{
    KX_CHECKED_CALL(connection, EndSendRequest, connection, stream, timeout, callback, callbackData);
}

ZibKx_StatusCode ZibKx_Connection_AbortSendRequest(ZibKx_Connection* connection, ZibKx_StatusCode status,
                                                   const ZibKx_String* reason, ZibKx_Stream** stream)
{
    /* The status and reason describe the abort to the member; neither is looked at here. */
    KX_CHECKED_CALL(connection, AbortSendRequest, connection, status, reason, stream);
}

ZibKx_StatusCode ZibKx_Connection_GetReceiveBufferSize(ZibKx_Connection* connection, ZibKx_UInt32* size)
{
    KX_CHECKED_CALL(connection, GetReceiveBufferSize, connection, size);
}

void ZibKx_Connection_Delete(ZibKx_Connection** connection)
{
    /* Same rule as the stream's Delete: a record without a Delete member is left alone. */
    if (connection != NULL && *connection != NULL && (*connection)->Delete != NULL) {
        (*connection)->Delete(connection);
    }
}

/* ---- listener -------------------------------------------------------------- */

ZibKx_StatusCode ZibKx_Listener_Open(ZibKx_Listener* listener, const ZibKx_String* url,
                                     ZibKx_Listener_PfnNotify callback, void* callbackData)
{
    /* Checked before the record, so a null callback answers BadInvalidArgument even when the
       listener itself is null. */
    if (callback == NULL) {
        return ZibKx_BadInvalidArgument;
    }
    KX_CHECKED_CALL(listener, Open, listener, url, callback, callbackData);
}

ZibKx_StatusCode ZibKx_Listener_Close(ZibKx_Listener* listener)
{
    KX_CHECKED_CALL(listener, Close, listener);
}

/* Both stream pointers are passed by address and unchecked; the connection handle is not looked at
   either. */
ZibKx_StatusCode ZibKx_Listener_BeginSendResponse(ZibKx_Listener* listener, ZibKx_Handle connection,
                                                  ZibKx_Stream** requestStream, ZibKx_Stream** responseStream)
{
    KX_CHECKED_CALL(listener, BeginSendResponse, listener, connection, requestStream, responseStream);
}

ZibKx_StatusCode ZibKx_Listener_EndSendResponse(ZibKx_Listener* listener, ZibKx_StatusCode status,
                                                ZibKx_Stream** responseStream)
{
    /* The status goes to the member unchanged, whatever its value. */
    KX_CHECKED_CALL(listener, EndSendResponse, listener, status, responseStream);
}

ZibKx_StatusCode ZibKx_Listener_AbortSendResponse(ZibKx_Listener* listener, ZibKx_StatusCode status,
                                                  const ZibKx_String* reason, ZibKx_Stream** responseStream)
{
    KX_CHECKED_CALL(listener, AbortSendResponse, listener, status, reason, responseStream);
}

ZibKx_StatusCode ZibKx_Listener_GetReceiveBufferSize(ZibKx_Listener* listener, ZibKx_Handle connection,
                                                     ZibKx_UInt32* size)
{
    /* Unlike the connection's variant, this one names which connection's size is asked for. */
    KX_CHECKED_CALL(listener, GetReceiveBufferSize, listener, connection, size);
}

ZibKx_StatusCode ZibKx_Listener_CloseConnection(ZibKx_Listener* listener, ZibKx_Handle connection,
                                                ZibKx_StatusCode status)
{
    /* The status given for the close is passed on unchanged. */
    KX_CHECKED_CALL(listener, CloseConnection, listener, connection, status);
}

void ZibKx_Listener_Delete(ZibKx_Listener** listener)
{
    /* Same rule as the other Delete wrappers: nothing happens unless both pointers and the member
       are set. */
    if (listener != NULL && *listener != NULL && (*listener)->Delete != NULL) {
        (*listener)->Delete(listener);
    }
}
