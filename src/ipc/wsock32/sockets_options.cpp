// Options, names and modes: getsockopt, setsockopt, getpeername, getsockname, ioctlsocket,
// gethostname. Levels, option names and commands are the server's to understand.
#include "internal.h"

#include <stdlib.h>
#include <string.h>

namespace zem {

namespace {

// RequestTexts go along with a request into Transact. The call functions below do not trace these
// strings themselves; they pass the matching constant to Request::Data.
const RequestTexts kGetOptTexts = {nullptr, nullptr, kBeforeSendNone, "SENDMessage=>%d", "while()"};
const RequestTexts kSetOptTexts = {nullptr, nullptr, kBeforeSendNone, "SENDMessage=>%d",
                                   "setsockopt(): while()"};
const RequestTexts kNameTexts = {nullptr, nullptr, kBeforeSendNone, "SENDMessage=>%d", "while()"};
const RequestTexts kIoctlTexts = {nullptr, nullptr, kBeforeSendNone, " SENDMessage=>%d", "while()"};
// A reference, not a copy, so gethostname sends the same texts as the two name calls. A change to
// kNameTexts changes the texts of all three.
const RequestTexts &kHostNameTexts = kNameTexts;

// getpeername and getsockname differ in their function number and texts only.
struct NameCall {
    // Goes into Request::Data and is the one member that decides which question the server
    // answers. The others are trace texts.
    uint32_t function;
    // Traced with the socket as its single argument. The getpeername text has no conversion and
    // simply leaves that argument unused.
    const char *notStarted;
    // This text and badName are both traced with -1 as the value, so they may hold one %d and no
    // more.
    const char *badLength;
    const char *badName;
    const char *entry;
    // Handed to CallRecord, not traced here.
    const char *noRecord;
    // Takes two arguments in a fixed order, the socket and then the result, so a new text must
    // keep two integer conversions.
    const char *exit;
};

// The initialiser is positional: its order must follow the members of NameCall, since a swapped
// pair of strings would still compile.
const NameCall kPeerName = {kFnGetPeerName,
                            "getpeername()=> NULL",
                            "getpeername(fails - bad option length pointer)=>%d",
                            "getpeername(fails - bad name pointer)=>%d",
                            "getpeername(%d,,)",
                            "getpeername(FindThread Failed)=>%d",
                            "getpeername(%d) => %d"};
const NameCall kSockName = {kFnGetSockName,
                            "getsockname(%d) ==> NULL",
                            "getsockname(fails - bad option length pointer)=>%d",
                            "getsockname(fails - bad name pointer)=>%d",
                            "getsockname(%d,,)",
                            "getsockname(FindThread Failed)=>%d",
                            "getsockname(%d ) ==> %d"};

// Shared body of getpeername and getsockname. It checks the caller's pointers, sends socket and
// capacity, and copies the address out of the reply. The result starts as SOCKET_ERROR and changes
// only when a reply with data arrives, so paths without one fail by default.
int RunNameCall(const NameCall &call, SOCKET s, sockaddr *name, int *namelen) {
    // Before start-up these fail like every other call: a success would hand back a
    // buffer that nobody filled.
    if (NotStarted()) {
        Trace(kTraceExit, call.notStarted, int(s));
        return SOCKET_ERROR;
    }
    const char *failed = nullptr;
    // The length pointer is tested first because the second test reads *namelen. A negative length
    // has to be refused before the cast to UINT_PTR, where -1 would become a huge size.
    if (IsBadWritePtr(namelen, 4))
        failed = call.badLength;
    else if (*namelen < 0 || IsBadWritePtr(name, UINT_PTR(*namelen)))
        failed = call.badName;
    if (failed) {
        Trace(kTraceExit, failed, -1);
        StoreError(WSAEFAULT);
        return SOCKET_ERROR;
    }
    Trace(kTraceEntry, call.entry, int(s));
    ThreadInfo *record = CallRecord(call.noRecord);
    // No error code is stored on this path here; the function just returns SOCKET_ERROR.
    if (!record)
        return SOCKET_ERROR;
    int32_t result = SOCKET_ERROR;
    // With ZEM_THRWINDOW zero nothing is sent: the result stays SOCKET_ERROR, and no error code is
    // set here.
    if (record->ZEM_THRWINDOW) {
        // Kept apart because *namelen is both input and output: it is overwritten below with the
        // length that CopyReplyAddress returns, while this copy still bounds the write into name.
        int32_t capacity = *namelen;
        uint8_t payload[4 * kNameRequestFields];
        // Zeroed first, so a field that is not assigned below would go out as 0 and not as stack
        // contents.
        int32_t fields[kNameRequestFields] = {};
        fields[kNameReqSocket] = int32_t(s);
        fields[kNameReqCapacity] = capacity;
        IntsEncode(payload, fields, kNameRequestFields);
        Answer answer = Transact(record, Request::Data(call.function, payload, sizeof payload,
                                                       kFormSingleWait, kNameTexts));
        // A single wait that ended first sets no error code.
        if (answer.HasData()) {
            Payload reply = answer.Data();
            result = answer.Status(SOCKET_ERROR, kAddressReplySize);
            int32_t error = 0;
            PayloadI32(reply, kStatusOffError, &error);
            // The address is taken when the reply is long enough, unless it reports a failure with
            // a code. Status -1 with error 10057 leaves name and *namelen alone; status 0, or -1
            // with error 0, still copies.
            if (PayloadHas(reply, 0, kAddressReplySize) && !(result == -1 && error != 0))
                *namelen = CopyReplyAddress(reply, kAddressReplyOffLength, kAddressReplyOffAddress,
                                            name, capacity);
        } else if (answer.Arrived()) {
            StoreError(WSAEFAULT);
        }
    }
    Trace(kTraceExit, call.exit, int(s), int(result));
    return result;
}

} // namespace

} // namespace zem

using namespace zem;

extern "C" int WSAAPI getsockopt(SOCKET s, int level, int optname, char *optval, int *optlen) {
    // Declared before anything else, so its lifetime covers the early returns and the last trace
    // as well.
    LastErrorScope scope;
    Trace(kTraceEntry, "getsockopt()");
    if (NotStarted()) {
        Trace(kTraceExit, "getsockopt (%d,,)=>%d", int(s), -1);
        return SOCKET_ERROR;
    }
    const char *failed = nullptr;
    // Same order as in the name calls: optlen must be known writable before *optlen is read, and a
    // negative size must not reach the cast. A size of 0 passes even with a null optval, because
    // IsBadWritePtr accepts a zero-byte range.
    if (IsBadWritePtr(optlen, 4))
        failed = "getsockopt(fails - bad option length pointer)=>%d";
    else if (*optlen < 0 || IsBadWritePtr(optval, UINT_PTR(*optlen)))
        failed = "getsockopt(fails - bad option pointer)=>%d";
    if (failed) {
        Trace(kTraceExit, failed, -1);
        StoreError(WSAEFAULT);
        return SOCKET_ERROR;
    }
    ThreadInfo *record = CallRecord("getsockopt(FindThread Failed)=>%d");
    if (!record)
        return SOCKET_ERROR;
    // The caller's size is saved now because *optlen is replaced on success, and the exit trace
    // still prints the size that was asked for.
    int32_t capacity = *optlen;
    Trace(kTraceEntry, "getsockopt(%d, %d, %d, %p, %d)", int(s), level, optname, (void *)optval,
          int(capacity));
    int32_t result = SOCKET_ERROR;
    if (record->ZEM_THRWINDOW) {
        uint8_t payload[4 * kGetOptRequestFields];
        int32_t fields[kGetOptRequestFields] = {};
        fields[kGetOptReqSocket] = int32_t(s);
        fields[kGetOptReqLevel] = level;
        fields[kGetOptReqName] = optname;
        fields[kGetOptReqCapacity] = capacity;
        IntsEncode(payload, fields, kGetOptRequestFields);
        Answer answer = Transact(record, Request::Data(kFnGetSockOpt, payload, sizeof payload,
                                                       kFormCycle, kGetOptTexts));
        Payload reply = answer.Data();
        int32_t length = 0;
        // Unlike the single-wait calls, a missing payload stores WSAEFAULT here without asking
        // whether an answer arrived.
        if (!answer.HasData()) {
            StoreError(WSAEFAULT);
        } else {
            result = answer.Status(SOCKET_ERROR, kOptionReplyHeaderSize);
            bool usable = PayloadHas(reply, 0, kOptionReplyHeaderSize) &&
                          PayloadI32(reply, kOptionReplyOffLength, &length);
            // A status of -1 or a reply too short for its header leaves optval and *optlen
            // untouched.
            if (usable && result != -1) {
                // The value is cut at the caller's buffer; the length says what was copied.
                if (length < 0)
                    length = 0;
                // With a capacity of 4 and a reported length of 8, four bytes are copied and
                // *optlen becomes 4. A negative length has already become 0, so the casts to
                // size_t below cannot wrap.
                if (length > capacity)
                    length = capacity;
                // The length is the reply's own claim, so it is checked against the bytes that
                // really came. If the claim is 4 and only 2 bytes follow the header, the call
                // turns into a failure before the caller's buffer is touched.
                if (!PayloadHas(reply, kOptionReplyOffValue, size_t(length))) {
                    StoreError(WSAEFAULT);
                    result = SOCKET_ERROR;
                } else {
                    memcpy(optval, reply.data + kOptionReplyOffValue, size_t(length));
                    *optlen = length;
                }
            }
        }
    }
    Trace(kTraceExit, "getsockopt(%d, %d, %d, %p, %d)=>%d", int(s), level, optname, (void *)optval,
          int(capacity), int(result));
    return result;
}

extern "C" int WSAAPI setsockopt(SOCKET s, int level, int optname, const char *optval, int optlen) {
    LastErrorScope scope;
    if (NotStarted()) {
        Trace(kTraceExit, "setsockopt (%d,,)=>%d", int(s), -1);
        return SOCKET_ERROR;
    }
    // Rejecting a negative optlen here is what lets the later casts to size_t, for the allocation
    // and the copy, keep the value.
    if (optlen < 0 || IsBadReadPtr(optval, UINT_PTR(optlen))) {
        Trace(kTraceExit, "setsockopt(fails - bad option pointer)=>%d", -1);
        StoreError(WSAEFAULT);
        return SOCKET_ERROR;
    }
    ThreadInfo *record = CallRecord("setsockopt(FindThread Failed)=>%d");
    // This call stores WSAEFAULT itself when there is no record; the other calls in this group
    // just return.
    if (!record) {
        StoreError(WSAEFAULT);
        return SOCKET_ERROR;
    }
    // The value follows the header in one block, so the payload has no fixed size and comes from
    // the heap, where the other calls use a stack array.
    size_t size = kSetOptRequestHeaderSize + size_t(optlen);
    uint8_t *payload = static_cast<uint8_t *>(malloc(size));
    if (!payload) {
        Trace(kTraceAlarm, "setsockopt(input structure allocation failure(%d bytes)", int(size));
        StoreError(WSAEFAULT);
        return SOCKET_ERROR;
    }
    Trace(kTraceEntry, "setsockopt(%d, %d%d, %p, %d)", int(s), level, optname, (void *)optval,
          optlen);
    int32_t result = SOCKET_ERROR;
    if (record->ZEM_THRWINDOW) {
        SetOptRequest header = {int32_t(s), level, optname, optlen, nullptr};
        // Only the header is encoded here. The value pointer in it is null, and the option bytes
        // are placed behind it by the copy below.
        SetOptRequestEncodeHeader(payload, header);
        // A null optval with optlen 0 passes the pointer check above, so the copy is skipped and
        // the request is the header alone.
        if (optlen)
            memcpy(payload + kSetOptRequestOffValue, optval, size_t(optlen));
        Answer answer = Transact(
            record, Request::Data(kFnSetSockOpt, payload, size, kFormSingleWait, kSetOptTexts));
        // A single wait that ended first sets no error code.
        if (answer.HasData())
            result = answer.Status(SOCKET_ERROR, kStatusReplySize);
        else if (answer.Arrived())
            StoreError(WSAEFAULT);
    }
    // The single release of the payload. There is no return between the allocation and this line;
    // one added there would have to free the block itself.
    free(payload);
    Trace(kTraceExit, "setsockopt(%d,%d,%d, %p, %d) ==> %d", int(s), level, optname, (void *)optval,
          optlen, int(result));
    return result;
}

extern "C" int WSAAPI getpeername(SOCKET s, sockaddr *name, int *namelen) {
    LastErrorScope scope;
    return RunNameCall(kPeerName, s, name, namelen);
}

extern "C" int WSAAPI getsockname(SOCKET s, sockaddr *name, int *namelen) {
    LastErrorScope scope;
    return RunNameCall(kSockName, s, name, namelen);
}

extern "C" int WSAAPI ioctlsocket(SOCKET s, long cmd, u_long *argp) {
    LastErrorScope scope;
    Trace(kTraceEntry, "ioctlsocket( %d,%lx)", int(s), cmd);
    if (NotStarted()) {
        Trace(kTraceExit, " ioctlsocket (%d,%lX)=>%d", int(s), cmd, -1);
        return SOCKET_ERROR;
    }
    // argp is read for the request and written from the reply, and u_long is 4 bytes on Windows,
    // hence the size.
    if (IsBadWritePtr(argp, 4)) {
        Trace(kTraceExit, "ioctlsocket( fails - bad option pointer)=>%d", -1);
        StoreError(WSAEFAULT);
        return SOCKET_ERROR;
    }
    ThreadInfo *record = CallRecord("ioctlsocket(FindThread Failed)=>%d");
    if (!record)
        return SOCKET_ERROR;
    int32_t result = SOCKET_ERROR;
    if (record->ZEM_THRWINDOW) {
        uint8_t payload[4 * kIoctlRequestFields];
        int32_t fields[kIoctlRequestFields] = {};
        fields[kIoctlReqSocket] = int32_t(s);
        fields[kIoctlReqCommand] = int32_t(cmd);
        fields[kIoctlReqArgument] = int32_t(*argp);
        IntsEncode(payload, fields, kIoctlRequestFields);
        Answer answer = Transact(record, Request::Data(kFnIoctlSocket, payload, sizeof payload,
                                                       kFormCycle, kIoctlTexts));
        Payload reply = answer.Data();
        int32_t value = 0;
        // A reply that is too short leaves *argp as the caller set it. The step through uint32_t
        // keeps the 32 bits as they are: -1 in the reply becomes 4294967295.
        if (PayloadHas(reply, 0, kIoctlReplySize) && PayloadI32(reply, kIoctlReplyOffValue, &value))
            *argp = u_long(uint32_t(value));
        result = answer.Status(SOCKET_ERROR, kIoctlReplySize);
    }
    // Runs after the reply is stored, so the value printed is the one the caller will see, not
    // necessarily the one that was passed in.
    Trace(kTraceExit, "ioctlsocket(%d,%lx,%x)=> %d", int(s), cmd, unsigned(*argp), int(result));
    return result;
}

extern "C" int WSAAPI gethostname(char *name, int namelen) {
    LastErrorScope scope;
    if (NotStarted()) {
        Trace(kTraceExit, "gethostname()=>%d", -1);
        return SOCKET_ERROR;
    }
    // Length 0 gets past this test and is sent, but it cannot succeed: even an empty name needs
    // one byte for its terminator.
    if (namelen < 0 || IsBadWritePtr(name, UINT_PTR(namelen))) {
        Trace(kTraceExit, "gethostname( fails - bad name pointer)=>%d", -1);
        StoreError(WSAEFAULT);
        return SOCKET_ERROR;
    }
    // The buffer is the caller's output, not a text yet: it is not read for the line.
    Trace(kTraceEntry, "gethostname([%p]%10.10s, %d)", (void *)name, "", namelen);
    ThreadInfo *record = CallRecord("gethostname(FindThread Failed)=>%d");
    if (!record)
        return SOCKET_ERROR;
    int32_t result = SOCKET_ERROR;
    int32_t nameLength = 0;
    // Tells the exit trace whether name holds a text. Until it is set the buffer may be
    // uninitialised, so an empty string is printed instead.
    bool written = false;
    if (record->ZEM_THRWINDOW) {
        uint8_t payload[4 * kHostNameRequestFields];
        int32_t fields[kHostNameRequestFields] = {};
        fields[kHostNameReqCapacity] = namelen;
        IntsEncode(payload, fields, kHostNameRequestFields);
        Answer answer = Transact(record, Request::Data(kFnGetHostName, payload, sizeof payload,
                                                       kFormSingleWait, kHostNameTexts));
        if (answer.HasData()) {
            const uint8_t *text = nullptr;
            size_t length = 0;
            int32_t replied = SOCKET_ERROR;
            if (!HostNameReplyDecode(answer.Data(), &text, &length, &replied)) {
                // An answer that cannot be read fails like any unusable reply.
                StoreError(WSAEFAULT);
            } else {
                // Set before the fit test so that the exit trace shows how long the name was even
                // when it is refused.
                nameLength = int32_t(length);
                // A name that does not fit with its terminator is refused, as the
                // standard says, rather than cut to a different name.
                if (length + 1 > size_t(namelen)) {
                    StoreError(WSAEFAULT);
                } else {
                    memcpy(name, text, length);
                    // The decoded text comes with a length, and just that many bytes are copied,
                    // so the terminator is added here. The fit test above left room for it.
                    name[length] = '\0';
                    written = true;
                    result = replied;
                }
            }
        } else if (answer.Arrived()) {
            // Answered without a payload: as unusable as one that cannot be read. A wait
            // that ended first sets no code, as with the other single-wait calls.
            StoreError(WSAEFAULT);
        }
    }
    Trace(kTraceExit, "gethostname(%10.10s, %d, %d)  ==> %d", written ? name : "", int(nameLength),
          namelen, int(result));
    return result;
}
