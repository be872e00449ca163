// The error state and the blocking-call queries, all kept by the server.
#define ZEM_DEFINES_WSASETLASTERROR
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
    // Its answer before WSAStartup is a failure, not a plain answer.
    bool failsUnstarted;
};

const BlockingQuery kCancelQuery = {
    kFnCancelBlockingCall,
    "WSACancelBlockingCall()",
    " WSACancelBlockingCall ()=>%d",
    " WSACancelBlockingCall(FindThread Failed)=>%d",
    "WSACancelBlockingCall ()=>%d",
    SOCKET_ERROR,
    true,
};

// A failure must not read as TRUE: without a record the answer is FALSE as well.
const BlockingQuery kIsBlockingQuery = {
    kFnIsBlocking,
    "WSAIsBlocking()",
    " WSAIsBlocking ()=>FALSE",
    " WSAIsBlocking(FindThread Failed)=>%d",
    "WSAIsBlocking ()=> %d",
    FALSE,
    false,
};

int32_t RunBlockingQuery(const BlockingQuery &query) {
    Trace(kTraceEntry, query.entry);
    if (query.failsUnstarted ? NotStarted() : !Started()) {
        Trace(kTraceExit, query.notStarted, int(query.failure));
        return query.failure;
    }
    ThreadInfo *record = CallRecord(query.noRecord, int(query.failure));
    if (!record)
        return query.failure;
    int32_t result = query.failure;
    if (record->ZEM_THRWINDOW) {
        Answer answer =
            Transact(record, Request::Data(query.function, nullptr, 0, kFormCycle, kBlockingTexts));
        result = answer.Int(result);
    }
    Trace(kTraceExit, query.exit, int(result));
    return result;
}

} // namespace

void StoreError(int32_t code) {
    // Noted first, started or not: the Win32 error is the thread's own, even when the server
    // cannot have the code.
    NoteLastError(code);
    Trace(kTraceEntry, "WSASetLastError(%d)", int(code));
    if (!Started()) {
        Trace(kTraceExit, " WSASetLastError ()=> %d", WSANOTINITIALISED);
        return;
    }
    ThreadInfo *record = ErrorStateRecord(" WSASetLastError(FindThread Failed)=>%d");
    if (!record)
        return;
    // No worker in the server holds the error of a thread it refused.
    if (record->refused)
        record->localError = code;
    else if (record->ZEM_THRWINDOW) {
        uint8_t payload[kSetErrorSize];
        PutU32(payload + kSetErrorOffCode, uint32_t(code));
        // It may run inside another call of this thread, whose state it leaves alone.
        SendOneWay(record, Request::Data(kFnSetLastError, payload, sizeof payload, kFormNoWait,
                                         kSetErrorTexts));
    }
    Trace(kTraceExit, "WSASetLastError()");
}

} // namespace zem

using namespace zem;

extern "C" void WSAAPI WSASetLastError(int iError) {
    LastErrorScope scope;
    StoreError(iError);
}

extern "C" int WSAAPI WSAGetLastError(void) {
    LastErrorScope scope;
    Trace(kTraceEntry, "WSAGetLastError()");
    if (!Started()) {
        Trace(kTraceExit, " WSAGetLastError ()=>%d", WSANOTINITIALISED);
        return WSANOTINITIALISED;
    }
    int32_t result = ERROR_INTERNAL_ERROR;
    ThreadInfo *record = ErrorStateRecord(nullptr);
    if (record && record->refused) {
        result = record->localError;
    } else if (record) {
        if (WorkerWindowGone(record)) {
            Trace(kTraceWarning | kTraceExit, "WSAGetLastError ()=>%d", WSAENETDOWN);
            return WSAENETDOWN;
        }
        Answer answer =
            Transact(record, Request::Scalar(kFnGetLastError, 0, kFormCycle, kGetErrorTexts));
        result = answer.Int(kGetErrorWithoutReply);
    }
    Trace(kTraceExit, "WSAGetLastError()=>%d", int(result));
    return result;
}

extern "C" int WSAAPI WSACancelBlockingCall(void) {
    LastErrorScope scope;
    return RunBlockingQuery(kCancelQuery);
}

extern "C" BOOL WSAAPI WSAIsBlocking(void) {
    LastErrorScope scope;
    return RunBlockingQuery(kIsBlockingQuery);
}
