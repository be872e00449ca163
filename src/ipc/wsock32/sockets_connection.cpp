// Socket creation and connection: socket, bind, listen, connect, accept, closesocket,
// shutdown. Handles are the server's numbers, passed through unchanged.
#include "internal.h"

#include <string.h>

namespace zem {

namespace {

// In these tables a reset text is given exactly where kBeforeSendReset is set; the entries with
// kBeforeSendNone hold nullptr in that place. A text has at most one %d, so a changed text must
// not ask for more arguments than that.
const RequestTexts kSocketTexts = {nullptr, "resetEvent=>%d socket SENDMessage", kBeforeSendReset,
                                   "socket SENDMessage=>%d", "while(%d)"};
const RequestTexts kBindTexts = {nullptr, " ResetEvent=>%d SENDMessage", kBeforeSendReset,
                                 " SENDMessage=>%d", "while(%d)"};
const RequestTexts kConnectTexts = {nullptr, nullptr, kBeforeSendNone, " SENDMessage=>%d",
                                    "while(%d)"};
const RequestTexts kListenTexts = {nullptr, nullptr, kBeforeSendNone, " SENDMessage=>%d",
                                   "while()"};
const RequestTexts kAcceptTexts = {nullptr, nullptr, kBeforeSendNone, "SENDMessage=>%d", "while()"};
const RequestTexts kCloseTexts = {nullptr, " CLOSESOCKET_ZEM=%d SENDMessage", kBeforeSendReset,
                                  " SENDMessage=>%d", "while(%d)"};
const RequestTexts kShutdownTexts = {nullptr, nullptr, kBeforeSendNone, " SENDMessage=>%d",
                                     "while()"};

// Sends int32 fields and reads a plain StatusReply.
int32_t IntsCall(ThreadInfo *record, uint32_t function, const int32_t *fields, size_t count,
                 const RequestTexts &texts) {
    // Sixteen bytes hold four int32 fields, so count must not exceed 4; a call with more fields
    // needs a larger buffer. Just the first 4 * count bytes are sent.
    uint8_t payload[16];
    IntsEncode(payload, fields, count);
    Answer answer =
        Transact(record, Request::Data(function, payload, 4 * count, kFormCycle, texts));
    return answer.Status(SOCKET_ERROR, kStatusReplySize);
}

// bind and connect: 16 address bytes whatever the length; a shorter address is padded
// with zeros rather than read past what the caller gave.
int32_t AddressCall(ThreadInfo *record, uint32_t function, SOCKET s, const sockaddr *name,
                    int namelen, const RequestTexts &texts) {
    AddressRequest r;
    // Clearing the struct first supplies the zero padding: with namelen 10, ten address bytes are
    // copied below and the last six stay 0. A null name, or a length of zero or less, leaves all
    // sixteen at 0.
    memset(&r, 0, sizeof r);
    r.s = int32_t(s);
    // The test for a positive length must come before the conversion to size_t, where a negative
    // length would become a huge copy size. A length above 16 copies the first 16 bytes.
    if (name && namelen > 0)
        memcpy(r.address, name, namelen < int(kAddressSize) ? size_t(namelen) : kAddressSize);
    // The caller's length goes out unclipped: a namelen of 28 is sent as 28 beside 16 address
    // bytes.
    r.length = namelen;
    uint8_t payload[kAddressRequestSize];
    AddressRequestEncode(payload, r);
    Answer answer =
        Transact(record, Request::Data(function, payload, sizeof payload, kFormCycle, texts));
    return answer.Status(SOCKET_ERROR, kStatusReplySize);
}

} // namespace

} // namespace zem

using namespace zem;

extern "C" SOCKET WSAAPI socket(int af, int type, int protocol) {
    // Declared as the first local, scope is destroyed last, after the closing Trace and after any
    // Answer made in the call. Keep it first.
    LastErrorScope scope;
    Trace(kTraceEntry, "SOCKET (%d,%d,%d)", af, type, protocol);
    if (NotStarted()) {
        Trace(kTraceExit, "socket(%d,%d,%d) => %d", af, type, protocol, -1);
        return INVALID_SOCKET;
    }
    ThreadInfo *record = CallRecord("socket:; FindThread Failed)=>%d");
    if (!record)
        return INVALID_SOCKET;
    // The failure value stands unless a request is sent: with ZEM_THRWINDOW zero the server is not
    // asked, and the call returns -1 without storing an error here. The other calls below follow
    // the same pattern.
    int32_t result = -1;
    if (record->ZEM_THRWINDOW) {
        // The initializer zeroes the array, so a field that is not set by name is sent as 0 and
        // not as stack contents.
        int32_t fields[kSocketRequestFields] = {};
        fields[kSocketReqFamily] = af;
        fields[kSocketReqType] = type;
        fields[kSocketReqProtocol] = protocol;
        result = IntsCall(record, kFnSocket, fields, kSocketRequestFields, kSocketTexts);
    }
    Trace(kTraceExit, "SOCKET( %d,%d,%d)=> %d", af, type, protocol, int(result));
    // Going through uint32_t keeps a handle with its top bit set from being sign-extended where
    // SOCKET is wider than 32 bits. Where SOCKET is 32 bits wide, -1 comes out as INVALID_SOCKET.
    return SOCKET(uint32_t(result));
}

extern "C" int WSAAPI bind(SOCKET s, const sockaddr *name, int namelen) {
    LastErrorScope scope;
    Trace(kTraceEntry, " BIND (%d,,)", int(s));
    if (NotStarted()) {
        Trace(kTraceExit, " bind (%d,,)=>%d", int(s), -1);
        return SOCKET_ERROR;
    }
    // IsBadReadPtr accepts any pointer when the size is 0, so a null name with namelen 0 gets past
    // this probe and is caught by the check before the request.
    if (IsBadReadPtr(name, UINT_PTR(namelen))) {
        StoreError(WSAEFAULT);
        Trace(kTraceAlarm, "bind(invalid addr pointer)=>%d", -1);
        return SOCKET_ERROR;
    }
    ThreadInfo *record = CallRecord("bind(FindThread Failed)=>%d");
    if (!record)
        return SOCKET_ERROR;
    int32_t result = -1;
    if (record->ZEM_THRWINDOW) {
        // bind insists on a full 16-byte address, so the padding and the null handling in
        // AddressCall matter to connect alone. A refused address leaves result at -1 and sends
        // nothing.
        if (name == nullptr || namelen < int(kAddressSize))
            StoreError(WSAEFAULT);
        else
            result = AddressCall(record, kFnBind, s, name, namelen, kBindTexts);
    }
    Trace(kTraceExit, "BIND ( %d,...)=>%d", int(s), int(result));
    return result;
}

extern "C" int WSAAPI listen(SOCKET s, int backlog) {
    LastErrorScope scope;
    Trace(kTraceEntry, "listen( %d,%lx)", int(s), (long)backlog);
    if (NotStarted()) {
        Trace(kTraceExit, " listen (%d,%d)=>%d", int(s), backlog, -1);
        return SOCKET_ERROR;
    }
    ThreadInfo *record = CallRecord("listen(FindThread Failed)=>%d");
    if (!record)
        return SOCKET_ERROR;
    int32_t result = -1;
    if (record->ZEM_THRWINDOW) {
        int32_t fields[kListenRequestFields] = {};
        fields[kListenReqSocket] = int32_t(s);
        fields[kListenReqBacklog] = backlog;
        result = IntsCall(record, kFnListen, fields, kListenRequestFields, kListenTexts);
    }
    Trace(kTraceExit, "listen( %d,%lx)=> %d", int(s), (long)backlog, int(result));
    return result;
}

extern "C" int WSAAPI connect(SOCKET s, const sockaddr *name, int namelen) {
    LastErrorScope scope;
    Trace(kTraceEntry, "CONNECT (%d,,)", int(s));
    if (NotStarted()) {
        Trace(kTraceExit, " connect (%d,,)=>%d", int(s), -1);
        return SOCKET_ERROR;
    }
    // This probe is the sole local check of the address. A null name with namelen 0 passes it, and
    // a short address is not refused as it is in bind.
    if (IsBadReadPtr(name, UINT_PTR(namelen))) {
        Trace(kTraceExit, " connect(fails - bad name pointer)=>%d", -1);
        StoreError(WSAEFAULT);
        return SOCKET_ERROR;
    }
    // The line names the call where its "%s" stood, for want of anything better to show.
    ThreadInfo *record = CallRecord(" connect(connect FindThread Failed)=>%d");
    if (!record)
        return SOCKET_ERROR;
    int32_t result = -1;
    // A short or null address is sent zero-padded with its original length, which leaves the
    // verdict on it to the server.
    if (record->ZEM_THRWINDOW)
        result = AddressCall(record, kFnConnect, s, name, namelen, kConnectTexts);
    Trace(kTraceExit, "connect(%d,,)=>%d", int(s), int(result));
    return result;
}

extern "C" SOCKET WSAAPI accept(SOCKET s, sockaddr *addr, int *addrlen) {
    LastErrorScope scope;
    Trace(kTraceEntry, "accept(%d,,)", int(s));
    if (NotStarted()) {
        Trace(kTraceExit, "accept()==> NULL");
        return INVALID_SOCKET;
    }
    // The peer address is returned only when both pointers are given. With addr alone, addr is not
    // touched and the capacity sent is 0; with addrlen alone, its value is sent but not written
    // back.
    bool wantAddress = addr != nullptr && addrlen != nullptr;
    if (wantAddress) {
        // The order matters: addrlen is probed first because the next two tests read through it,
        // and addr is then probed for the size it states. The last test also stops a negative
        // length, since -1 is below 16.
        const char *failed = nullptr;
        if (IsBadWritePtr(addrlen, 4))
            failed = "accept(fails - bad option length pointer)=>%d";
        else if (IsBadWritePtr(addr, UINT_PTR(*addrlen)))
            failed = "accept(fails - bad name pointer)=>%d";
        else if (*addrlen < int(kAddressSize))
            failed = "accept(fails - arrdlen< sizeof(struct sockaddr) )=>%d: ";
        // The three failures share one exit, and each text must keep a single %d for the -1 passed
        // here.
        if (failed) {
            Trace(kTraceWarning, failed, -1);
            StoreError(WSAEFAULT);
            return INVALID_SOCKET;
        }
    } else if (addrlen && IsBadReadPtr(addrlen, 4)) {
        // Its value travels in the request, so it must at least be readable.
        Trace(kTraceWarning, "accept(fails - bad option length pointer)=>%d", -1);
        StoreError(WSAEFAULT);
        return INVALID_SOCKET;
    }
    ThreadInfo *record = CallRecord("accept(FindThread Failed)=>%d");
    if (!record)
        return INVALID_SOCKET;
    int32_t result = -1;
    if (record->ZEM_THRWINDOW) {
        // Read once before the request, this value serves both as the capacity sent and as the
        // limit for the copy back, so the two agree even if *addrlen changes during the wait.
        int32_t capacity = addrlen ? *addrlen : 0;
        uint8_t payload[4 * kAcceptRequestFields];
        int32_t fields[kAcceptRequestFields] = {};
        fields[kAcceptReqSocket] = int32_t(s);
        fields[kAcceptReqCapacity] = capacity;
        IntsEncode(payload, fields, kAcceptRequestFields);
        // accept calls Transact itself because IntsCall returns just a status, while this reply
        // also carries the peer address. reply comes from answer and is used up inside the same
        // block.
        Answer answer = Transact(
            record, Request::Data(kFnAccept, payload, sizeof payload, kFormCycle, kAcceptTexts));
        Trace(kTraceDetail, "myThreadInfo->inProgress=0");
        Payload reply = answer.Data();
        // An absent reply, or one shorter than a whole address reply, ends as WSAEFAULT with
        // result still -1. Past this test the fixed offsets used below can be read.
        if (!answer.HasData() || !PayloadHas(reply, 0, kAddressReplySize)) {
            StoreError(WSAEFAULT);
        } else {
            result = answer.Status(-1, kAddressReplySize);
            // A reply counts as failed when it has both -1 and a nonzero error; then addr and
            // *addrlen keep the caller's values. For a successful reply *addrlen receives what
            // CopyReplyAddress returns.
            int32_t error = 0;
            PayloadI32(reply, kStatusOffError, &error);
            if (!(result == -1 && error != 0) && wantAddress && capacity > 0)
                *addrlen = CopyReplyAddress(reply, kAddressReplyOffLength, kAddressReplyOffAddress,
                                            addr, capacity);
        }
    }
    Trace(kTraceExit, "accept() ==> %d", int(result));
    return SOCKET(uint32_t(result));
}

extern "C" int WSAAPI closesocket(SOCKET s) {
    LastErrorScope scope;
    Trace(kTraceEntry, "closesocket ( %d)", int(s));
    if (NotStarted()) {
        Trace(kTraceExit, " closesocket (%d)=>%d", int(s), -1);
        return SOCKET_ERROR;
    }
    ThreadInfo *record = CallRecord("closesocket(FindThread Failed)=>%d");
    if (!record)
        return SOCKET_ERROR;
    int32_t result = -1;
    if (record->ZEM_THRWINDOW) {
        int32_t fields[kCloseRequestFields] = {};
        // The handle is narrowed to 32 bits, the width in which accept and socket received it from
        // the server. No entry for the socket is dropped here, as these calls keep none.
        fields[kCloseReqSocket] = int32_t(s);
        result = IntsCall(record, kFnCloseSocket, fields, kCloseRequestFields, kCloseTexts);
    }
    Trace(kTraceExit, "closesocket( %d)=>%d", int(s), int(result));
    return result;
}

extern "C" int WSAAPI shutdown(SOCKET s, int how) {
    LastErrorScope scope;
    Trace(kTraceEntry, "shutdown(%d,%d)", int(s), how);
    if (NotStarted()) {
        Trace(kTraceExit, " shutdown (%d,%d)=>%d", int(s), how, -1);
        return SOCKET_ERROR;
    }
    ThreadInfo *record = CallRecord("shutdown(FindThread Failed)=>%d");
    if (!record)
        return SOCKET_ERROR;
    int32_t result = -1;
    if (record->ZEM_THRWINDOW) {
        int32_t fields[kShutdownRequestFields] = {};
        fields[kShutdownReqSocket] = int32_t(s);
        // how is sent as given, without a range check on this side.
        fields[kShutdownReqHow] = how;
        result = IntsCall(record, kFnShutdown, fields, kShutdownRequestFields, kShutdownTexts);
    }
    Trace(kTraceExit, "shutdown (%d,%d)=> %d", int(s), how, int(result));
    return result;
}
