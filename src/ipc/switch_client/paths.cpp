// Path control and queries: six calls that take one path name and return the server's
// answer, and asiAvailPaths with the process-wide table of available paths.
#include "switch_internal.h"

#include <string.h>

namespace zem {

namespace {

static_assert(sizeof(::PathEntry) == kPathEntrySize, "layout");

// Filled by asiAvailPaths and handed out to every caller.
::PathEntry availablePaths[kAvailablePathsMax];

// The texts of one path call; a NULL text is a line the call does not write.
struct PathCall {
    uint32_t function;
    const char *entry;     // ENTRY
    uint32_t nameLevel;    // the path-name line's level
    const char *nameLine;  // with the path name
    bool nameAfterRecord;  // the path-name line follows the record lookup
    const char *rejected;  // EXIT, for an unreadable or overlong path name
    const char *noRecord;  // ALARM, with -12
    RequestTexts texts;    // send line and cycle line
    uint32_t sendLevel;    // the send line's level
    const char *replyLine; // DETAIL, with the path name and the answer
    const char *exit;      // EXIT, with the path name and the result
};

#define PATH_CALL_TEXTS(send, cycle)                                                               \
    { nullptr, nullptr, kBeforeSendNone, send, cycle }

const PathCall kIsConnected = {
    kFnAsiIsConnected,
    "asiIsConnected()",
    kTraceDetail,
    "asiIsConnected(): pathName ==> %10.10s",
    false,
    "asiIsConnected(): Failed invalid pathName parameter",
    "asiIsConnected(FindThread Failed)=>%d",
    // The cycle line shows 0 in every cycle.
    PATH_CALL_TEXTS("asiIsConnected(): SENDMessage ==> %d", "while(0)"),
    kTraceDetail,
    "asiIsConnected(%10.10s) ==> %d",
    "asiIsConnected(%10.10s) ==> %d",
};

const PathCall kIsSelected = {
    kFnAsiIsSelected,
    "asiIsSelected()",
    kTraceDetail,
    "asiIsSelected(): pathName ==> %10.10s",
    false,
    "asiIsSelected(): Failed invalid pathName parameter",
    "asiIsSelected(FindThread Failed)=>%d",
    PATH_CALL_TEXTS("asiIsSelected(): SENDMessage ==> %d", nullptr),
    kTraceDetail,
    nullptr,
    "asiIsSelected(%10.10s) ==> %d",
};

const PathCall kIsAvailable = {
    kFnAsiIsAvailable,
    "asiIsAvailable()",
    kTraceEntry,
    "asiIsAvailable(): pathName ==> %10.10s",
    false,
    "asiIsAvailable(): Failed invalid pathName parameter",
    "asiIsAvailable(FindThread Failed)=>%d",
    PATH_CALL_TEXTS("asiIsAvailable(): SENDMessage ==> %d", nullptr),
    kTraceDetail,
    "asiIsAvailable(%10.10s) ==> %d",
    "asiIsAvailable(%10.10s) ==> %d",
};

const PathCall kSelect = {
    kFnAsiSelect,
    nullptr,
    kTraceEntry,
    "asiSelect( %10.10s)",
    false,
    "asiSelect(): Failed invalid pathName parameter",
    "asiSelect(FindThread Failed)=>%d",
    PATH_CALL_TEXTS("asiSelect(): SENDMessage ==> %d", nullptr),
    kTraceDetail,
    "asiSelect(%10.10s) ==> %d",
    "asiSelect(%10.10s) ==> %d",
};

const PathCall kConnect = {
    kFnAsiConnect,
    "asiConnect",
    kTraceDetail,
    "asiConnect(): pathName ==> %10.10s",
    true,
    "asiConnect(): Failed invalid pathName parameter",
    "asiConnect(FindThread Failed)=>%d",
    PATH_CALL_TEXTS("asiConnect(): SENDMessage ==> %d", nullptr),
    kTraceInfo,
    "asiConnect(%10.10s) ==> %d",
    "asiConnect(%10.10s) ==> %d",
};

const PathCall kDisconnect = {
    kFnAsiDisconnect,
    "asiDisconnect()",
    kTraceEntry,
    "asiDisconnect(): pathName ==> %10.10s",
    false,
    "asiDisconnect(): Failed invalid pathName parameter",
    "asiDisconnect(FindThread Failed)=>%d",
    PATH_CALL_TEXTS("asiDisconnect(): SENDMessage ==> %d", nullptr),
    kTraceInfo,
    "asiDisconnect(%10.10s) ==> %d",
    "asiDisconnect(%10.10s) ==> %d",
};

const RequestTexts kAvailPathsTexts =
    PATH_CALL_TEXTS("asiAvailPaths(): SENDMessage ==> %d", nullptr);

int32_t RunPathCall(const PathCall &call, const char *pathName) {
    if (call.entry)
        Trace(kTraceEntry, call.entry);
    size_t length = 0;
    // A name longer than its field cannot name a path: refused, never cut to another name.
    if (!TextArgumentOk(pathName, kPathNameSize, &length) || length > kPathNameSize) {
        Trace(kTraceExit, call.rejected);
        return kSwitchBadPointer;
    }
    if (!call.nameAfterRecord)
        Trace(call.nameLevel, call.nameLine, Shown(pathName));
    ThreadInfo *record = CallRecord(call.noRecord, kSwitchNoRecord);
    if (!record)
        return kSwitchNoRecord;
    if (call.nameAfterRecord)
        Trace(call.nameLevel, call.nameLine, Shown(pathName));
    int32_t result = kSwitchNoReply;
    if (record->ZEM_THRWINDOW) {
        PathRequest r;
        memset(&r, 0, sizeof r);
        r.nameLength = int32_t(length);
        SwitchTextPut(r.name, sizeof r.name, pathName, length);
        uint8_t payload[kPathRequestSize];
        PathRequestEncode(payload, r);
        Request request =
            Request::Data(call.function, payload, sizeof payload, kFormCycle, call.texts);
        request.afterSendLevel = call.sendLevel;
        PathRequest reply;
        Answer answer = Transact(record, request);
        if (PathRequestDecode(answer.Data(), &reply)) {
            result = reply.result;
            if (call.replyLine)
                Trace(kTraceDetail, call.replyLine, Shown(pathName), int(result));
        }
    }
    Trace(kTraceExit, call.exit, Shown(pathName), int(result));
    return result;
}

} // namespace

} // namespace zem

using namespace zem;

extern "C" int WINAPI asiIsConnected(const char *pathName) {
    LastErrorScope scope;
    return RunPathCall(kIsConnected, pathName);
}

extern "C" int WINAPI asiIsSelected(const char *pathName) {
    LastErrorScope scope;
    return RunPathCall(kIsSelected, pathName);
}

extern "C" int WINAPI asiIsAvailable(const char *pathName) {
    LastErrorScope scope;
    return RunPathCall(kIsAvailable, pathName);
}

extern "C" int WINAPI asiSelect(const char *pathName) {
    LastErrorScope scope;
    return RunPathCall(kSelect, pathName);
}

extern "C" int WINAPI asiConnect(const char *pathName) {
    LastErrorScope scope;
    return RunPathCall(kConnect, pathName);
}

extern "C" int WINAPI asiDisconnect(const char *pathName) {
    LastErrorScope scope;
    return RunPathCall(kDisconnect, pathName);
}

extern "C" int WINAPI asiAvailPaths(::PathEntry **pathPtr) {
    LastErrorScope scope;
    Trace(kTraceEntry, "asiAvailPaths()");
    // Written through below, so it must be writable, not only non-NULL.
    if (!OutArgumentOk(pathPtr, sizeof *pathPtr)) {
        Trace(kTraceExit, "asiAvailPaths(): Failed invalid pathPtr parameter %p", (void *)pathPtr);
        return 0;
    }
    ThreadInfo *record = CallRecord("asiAvailPaths(FindThread Failed)=>%d", 0);
    if (!record)
        return 0;
    if (!record->ZEM_THRWINDOW)
        return 0;
    Request request = Request::Data(kFnAsiAvailPaths, nullptr, 0, kFormCycle, kAvailPathsTexts);
    Answer answer = Transact(record, request);
    Payload payload = answer.Data();
    AvailPathsReply reply;
    int32_t result = 0;
    if (payload.size > 0 && AvailPathsReplyDecode(payload, &reply)) {
        // Only whole entries the reply holds, and no more than the table: the result counts
        // what the table holds now, so a caller never reads past it.
        size_t n =
            reply.entriesPresent < kAvailablePathsMax ? reply.entriesPresent : kAvailablePathsMax;
        memcpy(availablePaths, reply.entries, n * kPathEntrySize);
        result = reply.count > 0 ? int32_t(n) : reply.count;
        Trace(kTraceDetail, "asiAvailPaths(%p) ==> %d", (void *)pathPtr, int(result));
        *pathPtr = availablePaths;
    }
    return result;
}
