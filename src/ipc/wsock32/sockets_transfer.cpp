// Data transfer: send, sendto, recv, recvfrom. Data travel inside the request and reply
// payloads; the library buffers nothing between calls.
#include "internal.h"

#include <stdlib.h>
#include <string.h>

namespace zem {

namespace {

const RequestTexts kSendTexts = {nullptr, nullptr, kBeforeSendNone, " SENDMessage=>%d",
                                 "while(%d)"};
const RequestTexts kRecvTexts = kSendTexts;
const RequestTexts kRecvFromTexts = {nullptr, " ResetEvent=>%d SENDMessage", kBeforeSendReset,
                                     " SENDMessage=>%d", "while(%d)"};

// The platform carries about half a megabyte in one message: larger sends travel in
// pieces of this size, one request each.
constexpr int32_t kMaxSendPiece = 256 * 1024;

// send and sendto after their checks: the payload is the header and a copy of the data.
int32_t SendPiece(ThreadInfo *record, uint32_t function, const DataRequest &header,
                  const char *buf) {
    size_t size = kDataRequestHeaderSize + size_t(header.length);
    uint8_t *payload = static_cast<uint8_t *>(malloc(size));
    if (!payload) {
        Trace(kTraceAlarm, "malloc=>NULL");
        StoreError(WSAENOBUFS);
        return SOCKET_ERROR;
    }
    DataRequestEncodeHeader(payload, header);
    if (header.length)
        memcpy(payload + kDataRequestOffData, buf, size_t(header.length));
    int32_t result = SOCKET_ERROR;
    if (record->ZEM_THRWINDOW) {
        Answer answer =
            Transact(record, Request::Data(function, payload, size, kFormCycle, kSendTexts));
        result = answer.Status(SOCKET_ERROR, kStatusReplySize);
    }
    free(payload);
    return result;
}

// As a blocking send does, the pieces go out until all are sent or one is sent only in
// part; a failure after some pieces reports what was sent.
int32_t SendData(ThreadInfo *record, uint32_t function, const DataRequest &header,
                 const char *buf) {
    if (header.length <= kMaxSendPiece)
        return SendPiece(record, function, header, buf);
    int32_t total = 0;
    while (total < header.length) {
        DataRequest piece = header;
        piece.length =
            header.length - total < kMaxSendPiece ? header.length - total : kMaxSendPiece;
        int32_t sent = SendPiece(record, function, piece, buf + total);
        if (sent == SOCKET_ERROR)
            return total > 0 ? total : SOCKET_ERROR;
        total += sent;
        if (sent < piece.length)
            break;
    }
    return total;
}

// The data part of a receive reply, copied into the caller's buffer, never beyond `len`.
// A reply whose data area is cut short fails with WSAEFAULT. A count is never more than
// was copied: a reply that claims more (than its data, or than `len`) is cut to what the
// caller got, so an application never indexes past what it was given.
int32_t CopyReceivedData(Payload reply, int32_t result, char *buf, int len) {
    int32_t dataLength = 0;
    if (!PayloadI32(reply, kDataReplyOffDataLength, &dataLength) || dataLength < 0 ||
        !PayloadHas(reply, kDataReplyOffData, size_t(dataLength))) {
        StoreError(WSAEFAULT);
        return SOCKET_ERROR;
    }
    int32_t n = dataLength;
    if (dataLength > len) {
        Trace(kTraceWarning, "recv returned more data(%d) than app buffer provided (%d)",
              int(dataLength), len);
        n = len;
    }
    if (n > 0)
        memcpy(buf, reply.data + kDataReplyOffData, size_t(n));
    return result > n ? n : result;
}

// recv and recvfrom after the wait: the status rule with the WSAEMSGSIZE exception.
int32_t ReadReceiveReply(const Answer &answer, char *buf, int len, sockaddr *from, int *fromlen) {
    Payload reply = answer.Data();
    int32_t result = 0, error = 0;
    if (!PayloadHas(reply, 0, kDataReplyHeaderSize) ||
        !PayloadI32(reply, kStatusOffResult, &result) ||
        !PayloadI32(reply, kStatusOffError, &error)) {
        StoreError(WSAEFAULT);
        return SOCKET_ERROR;
    }
    if (from && fromlen)
        *fromlen = CopyReplyAddress(reply, kAddressReplyOffLength, kAddressReplyOffAddress, from,
                                    *fromlen);
    if (result == -1 && error != WSAEMSGSIZE) {
        if (error != 0)
            StoreError(error);
        return result;
    }
    // A datagram larger than the buffer: its first part is delivered, the result stays -1
    // and the server keeps the error code, which is the thread's Win32 error all the same.
    if (result == -1)
        NoteLastError(error);
    return CopyReceivedData(reply, result, buf, len);
}

int32_t Receive(ThreadInfo *record, uint32_t function, const int32_t *fields,
                const RequestTexts &texts, char *buf, int len, sockaddr *from, int *fromlen) {
    uint8_t payload[4 * kReceiveRequestFields];
    IntsEncode(payload, fields, kReceiveRequestFields);
    Answer answer =
        Transact(record, Request::Data(function, payload, sizeof payload, kFormCycle, texts));
    return ReadReceiveReply(answer, buf, len, from, fromlen);
}

} // namespace

} // namespace zem

using namespace zem;

extern "C" int WSAAPI send(SOCKET s, const char *buf, int len, int flags) {
    LastErrorScope scope;
    Trace(kTraceEntry, "send (%d,,%d,%d)", int(s), len, flags);
    if (NotStarted()) {
        Trace(kTraceExit, " send (%d,,%d,%d)=>%d", int(s), len, flags, -1);
        return SOCKET_ERROR;
    }
    if (len < 0 || IsBadReadPtr(buf, UINT_PTR(len))) {
        Trace(kTraceExit, " send (fails - bad pointer)=>%d", -1);
        StoreError(WSAEFAULT);
        return SOCKET_ERROR;
    }
    ThreadInfo *record = CallRecord(" send(FindThread Failed)=>%d");
    if (!record)
        return SOCKET_ERROR;
    DataRequest header;
    memset(&header, 0, sizeof header);
    header.s = int32_t(s);
    header.length = len;
    header.flags = flags;
    int32_t result = SendData(record, kFnSend, header, buf);
    Trace(kTraceExit, "send (%d,,%d,%d)=%d", int(s), len, flags, int(result));
    return result;
}

extern "C" int WSAAPI sendto(SOCKET s, const char *buf, int len, int flags, const sockaddr *to,
                             int tolen) {
    LastErrorScope scope;
    if (NotStarted()) {
        Trace(kTraceExit, " sendto(%d,,%d,%d)=>%d", int(s), len, flags, -1);
        return SOCKET_ERROR;
    }
    const char *failed = nullptr;
    if (len < 0 || IsBadReadPtr(buf, UINT_PTR(len)))
        failed = " sendto (fails - bad buf pointer)=>%d";
    else if (to && IsBadReadPtr(to, kAddressSize))
        failed = " sendto (fails - bad to pointer)=>%d";
    if (failed) {
        Trace(kTraceExit, failed, -1);
        StoreError(WSAEFAULT);
        return SOCKET_ERROR;
    }
    ThreadInfo *record = CallRecord(" sendto(FindThread Failed)=>%d");
    if (!record)
        return SOCKET_ERROR;
    Trace(kTraceEntry, " sendto(%d,,%d,%d)", int(s), len, flags);
    if (len > 5) {
        // Each byte widened as a signed character: 0xE0 shows as FFFFFFE0.
        const signed char *b = reinterpret_cast<const signed char *>(buf);
        Trace(kTraceEntry, " %X-%X-%X-%X-%X...", int(b[0]), int(b[1]), int(b[2]), int(b[3]),
              int(b[4]));
    }
    DataRequest header;
    memset(&header, 0, sizeof header);
    header.s = int32_t(s);
    header.length = len;
    header.flags = flags;
    if (to)
        memcpy(header.address, to, kAddressSize);
    header.addressLength = tolen;
    header.hasAddress = to ? 1 : 0;
    int32_t result = SendData(record, kFnSendTo, header, buf);
    Trace(kTraceExit, "sendto (%d,,%d,%d)=>%d", int(s), len, flags, int(result));
    return result;
}

extern "C" int WSAAPI recv(SOCKET s, char *buf, int len, int flags) {
    LastErrorScope scope;
    Trace(kTraceEntry, "recv(%d,%d)", int(s), len);
    if (NotStarted()) {
        Trace(kTraceExit, "recv (%d)=>%d", int(s), -1);
        return SOCKET_ERROR;
    }
    if (len < 0 || IsBadWritePtr(buf, UINT_PTR(len))) {
        Trace(kTraceExit, " recv (fails - bad buf pointer)=>%d", -1);
        StoreError(WSAEFAULT);
        return SOCKET_ERROR;
    }
    ThreadInfo *record = CallRecord(" recv(FindThread Failed)=>%d");
    if (!record)
        return SOCKET_ERROR;
    int32_t result = SOCKET_ERROR;
    if (record->ZEM_THRWINDOW) {
        int32_t fields[kReceiveRequestFields] = {};
        fields[kReceiveReqSocket] = int32_t(s);
        fields[kReceiveReqLength] = len;
        fields[kReceiveReqFlags] = flags;
        fields[kReceiveReqFromCapacity] = 0;
        result = Receive(record, kFnRecv, fields, kRecvTexts, buf, len, nullptr, nullptr);
    }
    Trace(kTraceExit, "recv (%d)=>%d", int(s), int(result));
    return result;
}

extern "C" int WSAAPI recvfrom(SOCKET s, char *buf, int len, int flags, sockaddr *from,
                               int *fromlen) {
    LastErrorScope scope;
    Trace(kTraceEntry, "recvfrom (%d,,%d,%d)", int(s), len, flags);
    if (NotStarted()) {
        Trace(kTraceExit, " recvfrom (%d,,%d,%d)=>%d", int(s), len, flags, -1);
        return SOCKET_ERROR;
    }
    bool wantAddress = from != nullptr && fromlen != nullptr;
    // Two of the checks repeat the not-started line, which shows the arguments.
    const char *argumentsLine = " recvfrom (%d,,%d,%d)=>%d";
    const char *failed = nullptr;
    if (buf == nullptr)
        failed = argumentsLine;
    else if (len < 0 || IsBadWritePtr(buf, UINT_PTR(len)))
        failed = "recvfrom( fails bad buf pointer)=>%d";
    else if (wantAddress && IsBadWritePtr(fromlen, 4))
        failed = "recvfrom( fails bad fromlen)=>%d";
    else if (wantAddress && *fromlen < int(kAddressSize))
        failed = argumentsLine;
    else if (wantAddress && IsBadWritePtr(from, UINT_PTR(*fromlen)))
        failed = "recvfrom( fails bad from pointer)=>%d";
    else if (!wantAddress && fromlen && IsBadReadPtr(fromlen, 4))
        failed = "recvfrom( fails bad fromlen)=>%d";
    if (failed) {
        if (failed == argumentsLine)
            Trace(kTraceExit, failed, int(s), len, flags, -1);
        else
            Trace(kTraceExit, failed, -1);
        StoreError(WSAEFAULT);
        return SOCKET_ERROR;
    }
    ThreadInfo *record = CallRecord("recvfrom(FindThread Failed)=>%d");
    if (!record)
        return SOCKET_ERROR;
    int32_t result = SOCKET_ERROR;
    if (record->ZEM_THRWINDOW) {
        int32_t fields[kReceiveRequestFields] = {};
        fields[kReceiveReqSocket] = int32_t(s);
        fields[kReceiveReqLength] = len;
        fields[kReceiveReqFlags] = flags;
        fields[kReceiveReqFromCapacity] = fromlen ? *fromlen : 0;
        result = Receive(record, kFnRecvFrom, fields, kRecvFromTexts, buf, len,
                         wantAddress ? from : nullptr, wantAddress ? fromlen : nullptr);
    }
    Trace(kTraceExit, "recvfrom (%d,,%d,%d) => %d", int(s), len, flags, int(result));
    return result;
}
