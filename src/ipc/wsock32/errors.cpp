// The error state and the blocking-call queries, all kept by the server.
#include "internal.h"

namespace zem {

namespace {

const RequestTexts kSetErrorTexts = {nullptr, nullptr, kBeforeSendNone, " SENDMessage=>%d",
                                     nullptr};
const RequestTexts kGetErrorTexts = {nullptr, "ResetEvent()=>%d  SENDMessage", kBeforeSendReset,
                                     " SENDMessage=>%d", "while(%d)"};
const RequestTexts kBlockingTexts = {nullptr, nullptr, kBeforeSendNone, " SENDMessage=>%d",
                                     "while()"};

// Without a reply payload there is no answer to report.
constexpr int32_t kGetErrorWithoutReply = WSAENETDOWN;

// WSACancelBlockingCall and WSAIsBlocking differ only in texts and failure value.
struct BlockingQuery {
    uint32_t function;
    const char *entry;
    const char *notStarted;
    const char *noRecord;
    const char *exit;
    int32_t failure;
};

const BlockingQuery kCancelQuery = {
    kFnCancelBlockingCall,           "WSACancelBlockingCall()",
    " WSACancelBlockingCall ()=>%d", " WSACancelBlockingCall(FindThread Failed)=>%d",
    "WSACancelBlockingCall ()=>%d",  SOCKET_ERROR,
};

// A failure must not read as TRUE: without a record the answer is FALSE as well.
const BlockingQuery kIsBlockingQuery = {
    kFnIsBlocking,
    "WSAIsBlocking()",
    " WSAIsBlocking ()=>FALSE",
    " WSAIsBlocking(FindThread Failed)=>%d",
    "WSAIsBlocking ()=> %d",
    FALSE,
};

int32_t RunBlockingQuery(const BlockingQuery &query) {
    Trace(kTraceEntry, query.entry);
    if (!Started()) {
        Trace(kTraceExit, query.notStarted, int(query.failure));
        return query.failure;
    }
    ThreadInfo *record = FindThread(0);
    if (!record) {
        Trace(kTraceAlarm, query.noRecord, int(query.failure));
        return query.failure;
    }
    WaitForZemWindow(record);
    int32_t result = query.failure;
    if (record->ZEM_THRWINDOW) {
        Request request = {query.function, false, 0, nullptr, 0, kFormCycle, &kBlockingTexts};
        RunRequest(record, request);
        PayloadI32(ReplyPayload(record), kIntReplyOffValue, &result);
        ReleaseReply(record, false);
    }
    Trace(kTraceExit, query.exit, int(result));
    return result;
}

} // namespace

} // namespace zem

using namespace zem;

extern "C" void WSAAPI WSASetLastError(int iError) {
    Trace(kTraceEntry, "WSASetLastError(%d)", iError);
    if (!Started()) {
        Trace(kTraceExit, " WSASetLastError ()=> %d", WSANOTINITIALISED);
        return;
    }
    ThreadInfo *record = FindThread(0);
    if (!record) {
        Trace(kTraceAlarm, " WSASetLastError(FindThread Failed)=>%d", -1);
        return;
    }
    WaitForZemWindow(record);
    if (record->ZEM_THRWINDOW) {
        uint8_t payload[kSetErrorSize];
        PutU32(payload + kSetErrorOffCode, uint32_t(iError));
        // One-way; it may run inside another call of this thread, whose state it leaves alone.
        Request request = {kFnSetLastError, false,          0, payload, sizeof payload,
                           kFormNoWait,     &kSetErrorTexts};
        RunRequest(record, request);
    }
    Trace(kTraceExit, "WSASetLastError()");
}

extern "C" int WSAAPI WSAGetLastError(void) {
    Trace(kTraceEntry, "WSAGetLastError()");
    if (!Started()) {
        Trace(kTraceExit, " WSAGetLastError ()=>%d", WSANOTINITIALISED);
        return WSANOTINITIALISED;
    }
    int32_t result = ERROR_INTERNAL_ERROR;
    ThreadInfo *record = FindThread(0);
    if (record) {
        WaitForZemWindow(record);
        if (!IsWindow(record->ZEM_THRWINDOW)) {
            Trace(kTraceWarning | kTraceExit, "WSAGetLastError ()=>%d", WSAENETDOWN);
            return WSAENETDOWN;
        }
        Request request = {kFnGetLastError, true, 0, nullptr, 0, kFormCycle, &kGetErrorTexts};
        RunRequest(record, request);
        result = kGetErrorWithoutReply;
        PayloadI32(ReplyPayload(record), kIntReplyOffValue, &result);
        ReleaseReply(record, true);
    }
    Trace(kTraceExit, "WSAGetLastError()=>%d", int(result));
    return result;
}

extern "C" int WSAAPI WSACancelBlockingCall(void) {
    return RunBlockingQuery(kCancelQuery);
}

extern "C" BOOL WSAAPI WSAIsBlocking(void) {
    return RunBlockingQuery(kIsBlockingQuery);
}
