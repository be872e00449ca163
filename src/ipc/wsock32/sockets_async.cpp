// Work the server carries out on its own: WSAAsyncSelect and ICMP_MESSAGE.
#include "internal.h"

#include <stdlib.h>
#include <string.h>

namespace zem {

namespace {

// The second text and the kBeforeSend value go together: this text has one %d, while the ICMP one
// adds a second for the length and so uses kBeforeSendResetLength.
const RequestTexts kAsyncSelectTexts = {nullptr, "ResetEvent()=>%d  SENDMessage", kBeforeSendReset,
                                        " SENDMessage=>%d", "while(%d)"};
const RequestTexts kIcmpTexts = {nullptr, "ResetEvent()=>%d  SENDMessage, len=%d",
                                 kBeforeSendResetLength, " SENDMessage=>%d", "while(%d)"};

} // namespace

} // namespace zem

using namespace zem;

// The two records ICMP_MESSAGE takes by value: 16 and 11 bytes (12 on the argument list).
struct IcmpDestination {
    uint8_t bytes[16];
};
struct IcmpErrorRecord {
    // Kept as raw bytes because the fields sit at unaligned offsets, such as a 32-bit pointer at 2
    // and a 16-bit value at 9, where a plain struct would insert padding.
    uint8_t bytes[12];
};
static_assert(sizeof(IcmpDestination) == 16 && sizeof(IcmpErrorRecord) == 12, "argument list");

// Packs the four arguments as 32-bit integers into one request and waits for the server's status.
// Every path that gets no answer returns SOCKET_ERROR.
extern "C" int WSAAPI WSAAsyncSelect(SOCKET s, HWND hWnd, u_int wMsg, long lEvent) {
    LastErrorScope scope;
    Trace(kTraceEntry, "AsyncSelect(%d,%X ,%X,%8.8lX) ", int(s), unsigned(uintptr_t(hWnd)),
          unsigned(wMsg), (unsigned long)lEvent);
    if (NotStarted()) {
        Trace(kTraceExit, " WSAAsyncSelect(%d,%X ,%X,%8.8lX)=>%d", int(s),
              unsigned(uintptr_t(hWnd)), unsigned(wMsg), (unsigned long)lEvent, -1);
        return SOCKET_ERROR;
    }
    ThreadInfo *record = CallRecord(" WSAAsyncSelect(FindThread Failed)=>%d");
    if (!record)
        return SOCKET_ERROR;
    int32_t result = SOCKET_ERROR;
    // Without ZEM_THRWINDOW nothing is sent, and the initial SOCKET_ERROR goes through the common
    // exit line.
    if (record->ZEM_THRWINDOW) {
        uint8_t payload[4 * kAsyncSelectRequestFields];
        int32_t fields[kAsyncSelectRequestFields] = {};
        fields[kAsyncSelectReqSocket] = int32_t(s);
        // Window handles carry only 32 significant bits, so the cast loses nothing even where HWND
        // is wider.
        fields[kAsyncSelectReqWindow] = int32_t(uintptr_t(hWnd));
        fields[kAsyncSelectReqMessage] = int32_t(wMsg);
        fields[kAsyncSelectReqEvents] = int32_t(lEvent);
        IntsEncode(payload, fields, kAsyncSelectRequestFields);
        Answer answer = Transact(record, Request::Data(kFnAsyncSelect, payload, sizeof payload,
                                                       kFormCycle, kAsyncSelectTexts));
        result = answer.Status(SOCKET_ERROR, kStatusReplySize);
    }
    Trace(kTraceExit, "AsyncSelect( %d,%4.4X ,%4.4X,%8.8lX)=> %d", int(s),
          unsigned(uintptr_t(hWnd)), unsigned(wMsg), (unsigned long)lEvent, int(result));
    return result;
}

extern "C" int WSAAPI ICMP_MESSAGE(IcmpDestination dest, IcmpErrorRecord errStruct, int Timeout) {
    LastErrorScope scope;
    const uint8_t *e = errStruct.bytes;
    size_t dataLength = GetU16(e + kIcmpErrorOffDataLength);
    // The record holds the data address as 32 bits in bytes 2 to 5, so it can only name memory of
    // a 32-bit caller.
    const void *data = reinterpret_cast<const void *>(uintptr_t(GetU32(e + 2)));
    Trace(kTraceEntry, "ICMP_MESSAGE <dest{%d.%d.%d.%d} errStruct{%d,%d,%d,%d,%d} Timeout [%d]>",
          dest.bytes[8], dest.bytes[9], dest.bytes[10], dest.bytes[11], e[0], e[1], int(dataLength),
          e[8], int(GetU16(e + 9)), Timeout);
    ThreadInfo *record = CallRecord(" ICMP_MESSAGE(FindThread Failed)=>%d");
    if (!record)
        return -1;
    if (!record->ZEM_THRWINDOW) {
        Trace(kTraceExit, "ICM_MESSAGE()=>%d", -1);
        return -1;
    }
    // The attached data are read, so they must be readable.
    if (dataLength && IsBadReadPtr(data, dataLength)) {
        Trace(kTraceExit, "ICMP_MESSAGE(fails - bad data pointer)=>%d", -1);
        StoreError(WSAEFAULT);
        return -1;
    }
    // The length comes from a 16-bit field, so it is at most 65535 and neither this sum nor the
    // allocation size can overflow.
    size_t size = kIcmpRequestHeaderSize + dataLength;
    // Zeroed, so any byte the copies below leave out goes to the server as 0.
    uint8_t *payload = static_cast<uint8_t *>(calloc(1, dataLength + 41));
    if (!payload) {
        Trace(kTraceAlarm, "malloc=>NULL");
        StoreError(WSAENOBUFS);
        return -1;
    }
    memcpy(payload + kIcmpRequestOffDest, dest.bytes, sizeof dest.bytes);
    // The caller's data pointer travels inside this record, but the data themselves are appended
    // at kIcmpRequestOffData.
    memcpy(payload + kIcmpRequestOffError, e, kIcmpErrorSize);
    PutU32(payload + kIcmpRequestOffTimeout, uint32_t(Timeout));
    if (dataLength)
        memcpy(payload + kIcmpRequestOffData, data, dataLength);
    int32_t result = -1;
    {
        // The inner block destroys the Answer before the payload its request was built from is
        // freed.
        Answer answer =
            Transact(record, Request::Data(kFnIcmpMessage, payload, size, kFormCycle, kIcmpTexts));
        // No usable reply is a failure, not a result read from nowhere.
        result = answer.Int(-1);
    }
    free(payload);
    Trace(kTraceExit, "ICM_MESSAGE()=>%d", int(result));
    return result;
}
