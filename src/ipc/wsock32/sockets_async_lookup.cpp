// The asynchronous database calls and WSACancelAsyncRequest, the process-wide list of
// their pending requests, and the delivery of a completion (ASYNC_REPLY) into the caller's
// buffer and window.
#include "entry_layout.h"
#include "internal.h"

#include <stdlib.h>
#include <string.h>

namespace zem {

namespace {

struct AsyncRequest {
    HWND window;
    UINT message;
    int32_t taskHandle;
    uint8_t *buffer;
    int32_t bufferLength;
    AsyncRequest *next;
    AsyncRequest *prev;
};

// Both lists are guarded by async_mutex.
AsyncRequest *pendingRequests;

// A completion may come before its request is listed: the server answers the request and
// sends the completion from different threads, and the caller lists its request only after
// it has woken up. Such completions are kept for a while and handed to the request that
// lists their handle; whatever nobody claims in that time was stale and is dropped.
struct EarlyCompletion {
    uint8_t *payload;
    size_t size;
    int32_t taskHandle;
    DWORD arrivedMs;
    EarlyCompletion *next;
};
EarlyCompletion *earlyCompletions;
size_t earlyCount;
constexpr DWORD kEarlyHoldMs = 10000;
constexpr size_t kEarlyMax = 64;
// A real completion is at most the header and a 210-byte record.
constexpr size_t kEarlyPayloadMax = 4096;

bool LockPending() {
    if (!async_mutex)
        return false;
    ZEM_WAIT(async_mutex, INFINITE);
    return true;
}

void UnlockPending() {
    ReleaseMutex(async_mutex);
}

// ---- the pending list ----

void Append(AsyncRequest *request) {
    request->next = nullptr;
    request->prev = nullptr;
    if (!pendingRequests) {
        pendingRequests = request;
        return;
    }
    AsyncRequest *tail = pendingRequests;
    while (tail->next)
        tail = tail->next;
    tail->next = request;
    request->prev = tail;
}

AsyncRequest *FindPending(int32_t taskHandle) {
    for (AsyncRequest *r = pendingRequests; r; r = r->next)
        if (r->taskHandle == taskHandle)
            return r;
    return nullptr;
}

void Unlink(AsyncRequest *request) {
    if (request->prev)
        request->prev->next = request->next;
    else
        pendingRequests = request->next;
    if (request->next)
        request->next->prev = request->prev;
    request->next = nullptr;
    request->prev = nullptr;
}

// ---- completions that came early ----

void FreeEarly(EarlyCompletion *early) {
    free(early->payload);
    free(early);
    --earlyCount;
}

void ExpireEarly() {
    DWORD now = GetTickCount();
    for (EarlyCompletion **link = &earlyCompletions; *link;) {
        EarlyCompletion *early = *link;
        if (now - early->arrivedMs >= kEarlyHoldMs) {
            *link = early->next;
            FreeEarly(early);
        } else {
            link = &early->next;
        }
    }
}

void Park(Payload data, int32_t taskHandle) {
    ExpireEarly();
    if (data.size > kEarlyPayloadMax)
        return;
    // Full: the oldest goes first.
    if (earlyCount >= kEarlyMax && earlyCompletions) {
        EarlyCompletion *oldest = earlyCompletions;
        earlyCompletions = oldest->next;
        FreeEarly(oldest);
    }
    EarlyCompletion *early = static_cast<EarlyCompletion *>(calloc(1, sizeof *early));
    uint8_t *copy = static_cast<uint8_t *>(malloc(data.size ? data.size : 1));
    if (!early || !copy) {
        free(early);
        free(copy);
        return;
    }
    memcpy(copy, data.data, data.size);
    early->payload = copy;
    early->size = data.size;
    early->taskHandle = taskHandle;
    early->arrivedMs = GetTickCount();
    EarlyCompletion **tail = &earlyCompletions;
    while (*tail)
        tail = &(*tail)->next;
    *tail = early;
    ++earlyCount;
}

// The first kept completion of the handle, taken off the list; the caller frees it.
EarlyCompletion *ClaimEarly(int32_t taskHandle) {
    ExpireEarly();
    for (EarlyCompletion **link = &earlyCompletions; *link; link = &(*link)->next) {
        EarlyCompletion *early = *link;
        if (early->taskHandle == taskHandle) {
            *link = early->next;
            early->next = nullptr;
            return early;
        }
    }
    return nullptr;
}

// ---- laying an entry out in the caller's buffer ----

// Lays the record out when it fits and returns the lParam to post: the server's, or ours
// when the record reports no usable entry (a lookup without entry) or the entry does not
// fit the caller's buffer (WSAENOBUFS with the length needed, as Windows Sockets 1.1
// reports it). Nothing is written then, and never a byte beyond the buffer's length.
uint32_t LayOut(const AsyncRequest *request, uint32_t kind, Payload record, uint32_t param) {
    size_t needed = 0;
    EntryDecode found = AsyncEntrySize(kind, record, &needed);
    if (found == kEntryNotFound)
        return AsyncReplyParam(0, WSANO_DATA);
    if (found != kEntryFound) {
        Trace(kTraceAnormal, "ASYNC_REPLY malformed entry record (%d bytes)", int(record.size));
        return AsyncReplyParam(0, WSANO_RECOVERY);
    }
    if (request->bufferLength < 0 || needed > size_t(request->bufferLength)) {
        Trace(kTraceWarning, "ASYNC_REPLY entry of %d bytes, buffer of %d", int(needed),
              int(request->bufferLength));
        return AsyncReplyParam(uint32_t(needed), WSAENOBUFS);
    }
    // The caller may have let the buffer go; the listener must not fault on it.
    if (IsBadWritePtr(request->buffer, needed)) {
        Trace(kTraceAnormal, "ASYNC_REPLY buffer %p is not writable", (void *)request->buffer);
        return AsyncReplyParam(0, WSAEFAULT);
    }
    // Where the application sees its buffer: a 32-bit process, so its address is 32 bits.
    AsyncEntryLayOut(kind, record, request->buffer, needed, uint32_t(uintptr_t(request->buffer)));
    return param;
}

// ---- delivering a completion ----

struct DeliveryTexts {
    uint32_t kind;
    const char *invalidWindow; // ALARM
    const char *address;       // DETAIL with h_addr_list[0]; host kinds only
    bool constantLine;         // ALARM with the constant 24 (service by name)
    bool invalidAfterPost;     // the invalid-window line once more after posting
    const char *posted;        // DETAIL with the posted lParam
};

const DeliveryTexts kDeliveryTexts[] = {
    {kFnAsyncGetHostByName, "wsaasyncgethostbyname ASYNC_REPLY user window is invalid",
     "wsaasyncgethostbyname ASYNC_REPLY %x", false, false,
     "COPYDATA wsaasyncgethostbyname ASYNC_REPLY PostMessage done %d"},
    {kFnAsyncGetHostByAddr, "wsaasyncgethostbyaddr ASYNC_REPLY user window is invalid",
     "wsaasyncgethostbyaddr ASYNC_REPLY %x", false, false,
     "COPYDATA wsaasyncgethostbyaddr ASYNC_REPLY PostMessage done %d"},
    {kFnAsyncGetProtoByName, "wsaasyncgetprotobyname ASYNC_REPLY user window is invalid", nullptr,
     false, true, "COPYDATA wsaasyncgetprotobyname ASYNC_REPLY PostMessage done %d"},
    {kFnAsyncGetProtoByNumber, "wsaasyncgetprotobynumber ASYNC_REPLY user window is invalid",
     nullptr, false, false, "COPYDATA wsaasyncgetprotobynumber ASYNC_REPLY PostMessage done %d"},
    {kFnAsyncGetServByName, "wsaasyncgetservbyname ASYNC_REPLY user window is invalid", nullptr,
     true, false, "COPYDATA wsaasyncgetservbyname ASYNC_REPLY PostMessage done %d"},
    {kFnAsyncGetServByPort, "COPYDATA wsaasyncgetservbyport ASYNC_REPLY user window is invalid",
     nullptr, false, false, "wsaasyncgetservbyport ASYNC_REPLY PostMessage done %d"},
};

const DeliveryTexts *DeliveryTextsOf(uint32_t kind) {
    for (const DeliveryTexts &t : kDeliveryTexts)
        if (t.kind == kind)
            return &t;
    return nullptr;
}

void Post(const AsyncRequest *request, uint32_t param) {
    PostMessageA(request->window, request->message, WPARAM(uint32_t(request->taskHandle)),
                 LPARAM(param));
}

// Lays the completion out and posts it; the caller holds async_mutex and frees the record.
void Deliver(const AsyncRequest *request, const AsyncReply &reply) {
    const DeliveryTexts *t = DeliveryTextsOf(reply.kind);
    if (!t) {
        // Unknown kind: its bytes as they came, bounded by the buffer and by the record.
        size_t n = request->bufferLength > 0 ? size_t(request->bufferLength) : 0;
        if (n > reply.record.size)
            n = reply.record.size;
        if (n && !IsBadWritePtr(request->buffer, n))
            memcpy(request->buffer, reply.record.data, n);
        Post(request, reply.param);
        Trace(kTraceDetail, "COPYDATA ASYNC_REPLY PostMessage done");
        return;
    }
    // IsWindow only decides the lines: the message is posted to a vanished window as well.
    bool windowValid = IsWindow(request->window) != 0;
    uint32_t param = reply.param;
    if (AsyncReplyError(param) == 0) {
        param = LayOut(request, reply.kind, reply.record, param);
        bool laidOut = AsyncReplyError(param) == 0;
        if (laidOut && t->constantLine)
            Trace(kTraceAlarm, "wsaasyncgetservbyname ASYNC_REPLY %d", 24);
        if (!windowValid)
            Trace(kTraceAlarm, t->invalidWindow);
        if (laidOut && t->address)
            Trace(kTraceDetail, t->address, unsigned(uintptr_t(request->buffer) + kHostOffAddress));
    }
    Post(request, param);
    if (t->invalidAfterPost && !windowValid)
        Trace(kTraceAlarm, t->invalidWindow);
    Trace(kTraceDetail, t->posted, int(param));
}

// ---- issuing a request ----

// The per-call lines; `failValue` is what the refusal and no-record lines show.
struct LookupTexts {
    const char *entry;
    const char *notStarted;
    const char *badName; // also a name too long for its field
    const char *badProto;
    const char *badBuffer;
    const char *noRecord;
    int failValue;
    RequestTexts request;
    const char *issuing;
    const char *releasing;
    const char *exit;
    bool portLines; // the not-started and exit lines show the port before the result
};

const LookupTexts kHostByNameTexts = {
    "WSAAsyncGetHostByName(%d)",
    " WSAAsyncGetHostByName ( )=>%d",
    "WSAAsyncGetHostByName(fails - bad name pointer)=>%d",
    nullptr,
    "WSAAsyncGetHostByName( fails - bad buffer pointer)=>%d",
    "WSAAsyncGetHostbyName(FindThread Failed)=>%d",
    -1,
    {nullptr, nullptr, kBeforeSendNone, " SENDMessage=>%d", "while()"},
    "WSAAsyncGetHostByName issuing wait",
    "WSAAsyncGetHostByName releasing wait",
    "WSAAsyncGetHostByName()=> %d",
    false,
};

const LookupTexts kHostByAddrTexts = {
    "WSAAsyncGetHostByAddress(%d)",
    "WSAAsyncGetHostByAddr ()=>%d",
    "WSAAsyncGetHostByAddr(fails - bad address pointer)=>%d",
    nullptr,
    "WSAAsyncGetHostByAddr(fails - bad buffer pointer)=>%d",
    "getprotobyname(FindThread Failed)=>%d",
    0,
    {nullptr, nullptr, kBeforeSendNone, " SENDMessage=>%d", "while(%d)"},
    "WSAAsyncGetHostByAddr issuing wait",
    "WSAAsyncGetHostByAddr releasing wait",
    "WSAAsyncGetHostByAddr( )=> %d",
    false,
};

const LookupTexts kProtoByNameTexts = {
    "WSAAsyncGetProtoByName(%d)",
    " WSAAsyncGetProtoByName ()=>%d",
    "WSAAsyncGetProtoByName(fails - bad name pointer)=>%d",
    nullptr,
    "WSAAsyncGetProtoByName(fails - bad buffer pointer)=>%d",
    "WSAAsyncGetProtoByName(FindThread Failed)=>%d",
    0,
    {nullptr, nullptr, kBeforeSendNone, " SENDMessage=>%d", "while(%d)"},
    "WSAAsyncGetProtoByName issuing wait",
    "WSAAsyncGetProtoByName issuing wait",
    "WSAAsyncGetProtoByName()=> %d",
    false,
};

const LookupTexts kProtoByNumberTexts = {
    "WSAAsyncGetProtoByNumber(%d)",
    " WSAAsyncGetProtoByNumber ()=>%d",
    nullptr,
    nullptr,
    "WSAAsyncGetProtoByNumber(fails - bad buffer pointer)=>%d",
    "WSAAsyncGetProtoByNumber(FindThread Failed)=>%d",
    0,
    {nullptr, nullptr, kBeforeSendNone, " SENDMessage=>%d", "while(%d)"},
    "WSAAsyncGetProtoByNumber issuing wait",
    "WSAAsyncGetProtoByNumber releasing wait",
    "WSAAsyncGetProtoByNumber()=> %d",
    false,
};

const LookupTexts kServByNameTexts = {
    "WSAAsyncGetServByName(%d)",
    " WSAAsyncGetServByName()=>%d",
    "WSAAsyncGetServByName(fails - bad name pointer)=>%d",
    "WSAAsyncGetServByName(fails - bad protocol pointer)=>%d",
    "WSAAsyncGetServByName(fails - bad buffer pointer)=>%d",
    "WSAAsyncGetServByName(FindThread Failed)=>%d",
    0,
    {nullptr, nullptr, kBeforeSendNone, " SENDMessage=>%d", "while(%d)"},
    "WSAAsyncGetServByName issuing wait",
    "WSAAsyncGetServByName releasing wait",
    "WSAAsyncGetServByName()=> %d",
    false,
};

const LookupTexts kServByPortTexts = {
    "WSAAsyncGetServByPort(%d)",
    " WSAAsyncGetServByPort (%d)=>%d",
    nullptr,
    "WSAAsyncGetServByPort(fails - bad protocol pointer)=>%d",
    "WSAAsyncGetServByPort(fails - bad buffer pointer)=>%d",
    "WSAAsyncGetServByPort(FindThread Failed)=>%d",
    0,
    {nullptr, nullptr, kBeforeSendNone, " SENDMessage=>%d", "while(%d)"},
    "WSAAsyncGetServByPort issuing wait",
    "WSAAsyncGetServByPort releasing wait",
    "WSAAsyncGetServByPort(%d)=> %d",
    true,
};

void ExitLine(const LookupTexts &t, const char *format, int port, int result) {
    if (t.portLines)
        Trace(kTraceExit, format, port, result);
    else
        Trace(kTraceExit, format, result);
}

HANDLE Refuse(const LookupTexts &t, const char *line) {
    Trace(kTraceExit, line, t.failValue);
    StoreError(WSAEFAULT);
    return nullptr;
}

// A text the request can carry: readable up to its zero byte, which lies inside a field of
// `fieldSize` bytes. A longer text is refused rather than cut: a cut name would be looked
// up as another one.
bool TextFits(const char *text, size_t fieldSize) {
    return text && !IsBadReadPtr(text, 1) && !IsBadStringPtrA(text, fieldSize) &&
           strnlen(text, fieldSize) < fieldSize;
}

bool BufferWritable(const char *buf, int buflen) {
    return buflen >= 0 && !IsBadWritePtr(const_cast<char *>(buf), UINT_PTR(buflen));
}

HANDLE AsHandle(int32_t taskHandle) {
    return reinterpret_cast<HANDLE>(intptr_t(taskHandle));
}

// Steps shared by the six calls once their arguments have passed: send, learn the task
// handle, list the request (or hand it the completion that came first).
HANDLE Issue(const LookupTexts &t, int port, HWND hWnd, UINT wMsg, char *buf, int buflen,
             const AsyncLookupRequest &lookup) {
    ThreadInfo *record = CallRecord(t.noRecord, t.failValue);
    if (!record)
        return nullptr;
    if (!record->ZEM_THRWINDOW) {
        ExitLine(t, t.exit, port, 0);
        return nullptr;
    }
    // Made before anything is sent: a lookup the library could not follow is not started.
    AsyncRequest *pending = static_cast<AsyncRequest *>(calloc(1, sizeof *pending));
    if (!pending) {
        Trace(kTraceAlarm, "malloc=>NULL");
        StoreError(WSAENOBUFS);
        ExitLine(t, t.exit, port, 0);
        return nullptr;
    }
    pending->window = hWnd;
    pending->message = wMsg;
    pending->buffer = reinterpret_cast<uint8_t *>(buf);
    pending->bufferLength = buflen;

    uint8_t payload[kAsyncAddrRequestSize];
    size_t size = AsyncLookupRequestEncode(payload, sizeof payload, lookup);
    int32_t taskHandle = 0;
    if (size)
        taskHandle =
            Transact(record, Request::Data(lookup.function, payload, size, kFormNoSleep, t.request))
                .Int(0);
    pending->taskHandle = taskHandle;
    Trace(kTraceDetail, t.issuing);

    // Handle 0: the server started no lookup, so no completion will come for it.
    if (taskHandle == 0 || !LockPending()) {
        free(pending);
        ExitLine(t, t.exit, port, 0);
        return nullptr;
    }
    EarlyCompletion *early = ClaimEarly(taskHandle);
    if (early) {
        AsyncReply reply;
        AsyncReplyDecode(MakePayload(early->payload, early->size), &reply);
        Deliver(pending, reply);
        FreeEarly(early);
        free(pending);
    } else {
        Append(pending);
    }
    Trace(kTraceDetail, t.releasing);
    UnlockPending();
    ExitLine(t, t.exit, port, int(taskHandle));
    return AsHandle(taskHandle);
}

AsyncLookupRequest NewLookup(uint32_t function, int buflen) {
    AsyncLookupRequest r;
    memset(&r, 0, sizeof r);
    r.function = function;
    r.bufferLength = buflen;
    return r;
}

// Copies a text already checked to fit its field.
void CopyText(char *field, const char *text) {
    strcpy(field, text ? text : "");
}

// The entry line and the started check; false when the call ends here.
bool Begin(const LookupTexts &t, int entryValue, int port) {
    Trace(kTraceEntry, t.entry, entryValue);
    if (!NotStarted())
        return true;
    ExitLine(t, t.notStarted, port, 0);
    return false;
}

// Host by name and protocol by name: a name in the 512-byte field.
HANDLE NameLookup(const LookupTexts &t, uint32_t function, HWND hWnd, UINT wMsg, const char *name,
                  char *buf, int buflen) {
    if (!Begin(t, buflen, 0))
        return nullptr;
    if (!TextFits(name, kAsyncNameFieldSize))
        return Refuse(t, t.badName);
    if (!BufferWritable(buf, buflen))
        return Refuse(t, t.badBuffer);
    AsyncLookupRequest r = NewLookup(function, buflen);
    CopyText(r.name, name);
    return Issue(t, 0, hWnd, wMsg, buf, buflen, r);
}

} // namespace

// The completion of an asynchronous lookup, on the listener thread.
void AsyncReplyArrived(Payload data) {
    AsyncReply reply;
    if (!AsyncReplyDecode(data, &reply)) {
        Trace(kTraceAnormal, "COPYDATA ASYNC_REPLY of %d bytes dropped", int(data.size));
        return;
    }
    Trace(kTraceDetail, "COPYDATA ASYNC_REPLY entered user handle = %d", int(reply.handle));
    if (!LockPending())
        return;
    AsyncRequest *request = FindPending(reply.handle);
    if (!pendingRequests)
        Trace(kTraceAlarm, "COPYDATA ASYNC_REPLY no outstanding replies");
    if (request) {
        Deliver(request, reply);
        Unlink(request);
        free(request);
    } else {
        Park(data, reply.handle);
    }
    UnlockPending();
}

void FailPendingLookups(int error) {
    if (!LockPending())
        return;
    // Nothing will come for them now: each window hears of it as a failed lookup.
    while (AsyncRequest *r = pendingRequests) {
        Unlink(r);
        Post(r, WSAMAKEASYNCREPLY(0, error));
        free(r);
    }
    while (earlyCompletions) {
        EarlyCompletion *early = earlyCompletions;
        earlyCompletions = early->next;
        FreeEarly(early);
    }
    UnlockPending();
}

} // namespace zem

using namespace zem;

extern "C" HANDLE WSAAPI WSAAsyncGetHostByName(HWND hWnd, u_int wMsg, const char *name, char *buf,
                                               int buflen) {
    LastErrorScope scope;
    return NameLookup(kHostByNameTexts, kFnAsyncGetHostByName, hWnd, wMsg, name, buf, buflen);
}

extern "C" HANDLE WSAAPI WSAAsyncGetHostByAddr(HWND hWnd, u_int wMsg, const char *addr, int len,
                                               int type, char *buf, int buflen) {
    LastErrorScope scope;
    const LookupTexts &t = kHostByAddrTexts;
    if (!Begin(t, buflen, 0))
        return nullptr;
    // An address longer than the request's field is refused like an unreadable one.
    if (len < 0 || size_t(len) > kAsyncAddressMax || IsBadReadPtr(addr, UINT_PTR(len)))
        return Refuse(t, t.badName);
    if (!BufferWritable(buf, buflen))
        return Refuse(t, t.badBuffer);
    AsyncLookupRequest r = NewLookup(kFnAsyncGetHostByAddr, buflen);
    if (len)
        memcpy(r.address, addr, size_t(len));
    r.addressLength = len;
    r.type = type;
    return Issue(t, 0, hWnd, wMsg, buf, buflen, r);
}

extern "C" HANDLE WSAAPI WSAAsyncGetProtoByName(HWND hWnd, u_int wMsg, const char *name, char *buf,
                                                int buflen) {
    LastErrorScope scope;
    return NameLookup(kProtoByNameTexts, kFnAsyncGetProtoByName, hWnd, wMsg, name, buf, buflen);
}

extern "C" HANDLE WSAAPI WSAAsyncGetProtoByNumber(HWND hWnd, u_int wMsg, int number, char *buf,
                                                  int buflen) {
    LastErrorScope scope;
    const LookupTexts &t = kProtoByNumberTexts;
    if (!Begin(t, number, 0))
        return nullptr;
    if (!BufferWritable(buf, buflen))
        return Refuse(t, t.badBuffer);
    AsyncLookupRequest r = NewLookup(kFnAsyncGetProtoByNumber, buflen);
    r.number = number;
    return Issue(t, 0, hWnd, wMsg, buf, buflen, r);
}

// The protocol is read, so a given one is probed too (NULL sends an empty text).
extern "C" HANDLE WSAAPI WSAAsyncGetServByName(HWND hWnd, u_int wMsg, const char *name,
                                               const char *proto, char *buf, int buflen) {
    LastErrorScope scope;
    const LookupTexts &t = kServByNameTexts;
    if (!Begin(t, buflen, 0))
        return nullptr;
    if (!TextFits(name, kAsyncServiceFieldSize))
        return Refuse(t, t.badName);
    if (!BufferWritable(buf, buflen))
        return Refuse(t, t.badBuffer);
    if (proto && !TextFits(proto, kAsyncServiceFieldSize))
        return Refuse(t, t.badProto);
    AsyncLookupRequest r = NewLookup(kFnAsyncGetServByName, buflen);
    CopyText(r.name, name);
    CopyText(r.proto, proto);
    return Issue(t, 0, hWnd, wMsg, buf, buflen, r);
}

extern "C" HANDLE WSAAPI WSAAsyncGetServByPort(HWND hWnd, u_int wMsg, int port, const char *proto,
                                               char *buf, int buflen) {
    LastErrorScope scope;
    const LookupTexts &t = kServByPortTexts;
    if (!Begin(t, port, port))
        return nullptr;
    if (!BufferWritable(buf, buflen))
        return Refuse(t, t.badBuffer);
    if (proto && !TextFits(proto, kAsyncServiceFieldSize))
        return Refuse(t, t.badProto);
    AsyncLookupRequest r = NewLookup(kFnAsyncGetServByPort, buflen);
    r.number = port;
    CopyText(r.proto, proto);
    return Issue(t, port, hWnd, wMsg, buf, buflen, r);
}

extern "C" int WSAAPI WSACancelAsyncRequest(HANDLE hAsyncTaskHandle) {
    LastErrorScope scope;
    static const RequestTexts kCancelTexts = {nullptr, nullptr, kBeforeSendNone, " SENDMessage=>%d",
                                              "while(%d)"};
    int32_t taskHandle = int32_t(intptr_t(hAsyncTaskHandle));
    Trace(kTraceEntry, "WSACancelAsyncRequest(%x)", unsigned(taskHandle));
    if (NotStarted()) {
        Trace(kTraceExit, " WSACancelAsyncRequest (%X)=>%d", unsigned(taskHandle), -1);
        return SOCKET_ERROR;
    }
    ThreadInfo *record = CallRecord("WSACancelAsyncRequest(FindThread Failed)=>%d");
    if (!record)
        return SOCKET_ERROR;
    if (!record->ZEM_THRWINDOW) {
        Trace(kTraceExit, "WSACancelAsyncRequest()=> %d", -1);
        return SOCKET_ERROR;
    }
    // The server hears of the cancel whether or not the handle is pending here.
    uint8_t payload[kCancelRequestSize];
    CancelRequestEncode(payload, taskHandle);
    int32_t result = Transact(record, Request::Data(kFnCancelAsyncRequest, payload, sizeof payload,
                                                    kFormNoSleep, kCancelTexts))
                         .Int(SOCKET_ERROR);
    bool nonePending = false;
    if (LockPending()) {
        nonePending = pendingRequests == nullptr;
        if (nonePending) {
            Trace(kTraceDetail, "WSACancelAsyncRequest No async requests are outstanding");
            result = SOCKET_ERROR;
        } else if (result == 0) {
            // Only a cancel the server carried out ends the request here: one it refused
            // (the lookup already done) still has its completion on the way, which must
            // find its record.
            if (AsyncRequest *cancelled = FindPending(taskHandle)) {
                Unlink(cancelled);
                free(cancelled);
            }
        }
        UnlockPending();
    }
    if (nonePending)
        StoreError(WSAEALREADY);
    Trace(kTraceExit, "WSACancelAsyncRequest()=> %d", int(result));
    return result;
}
