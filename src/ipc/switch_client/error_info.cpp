// asiErrorGet and asiErrorText: the server's error record of the calling thread, and the
// server's text for such a record.
#include "switch_internal.h"

#include <string.h>

namespace zem {

namespace {

const char kSendTarget[] = "SendMessage to %lX Msg=%d, wParam=%d lParam=%X ";
const char kReplyState[] = "myThreadInfo=%p, size_copydata =%d,  inProgress=%d";
const RequestTexts kErrorGetTexts = {nullptr, kSendTarget, kBeforeSendTarget,
                                     "asiErrorGet SENDMessage=>%d", kReplyState};
const RequestTexts kErrorTextTexts = {nullptr, kSendTarget, kBeforeSendTarget,
                                      "asiErrorText SENDMessage=>%d", kReplyState};

// Both calls log the reset of the reply event and show the record's reply state after each
// wait: asiErrorGet in the trace, asiErrorText in the file log.
Request ErrorExchange(uint32_t function, bool scalar, const void *payload, uint32_t size,
                      const RequestTexts *texts, CycleLine cycleLine) {
    Request request = scalar ? Request::Scalar(function, 0, kFormSlowCycle, *texts)
                             : Request::Data(function, payload, size, kFormSlowCycle, *texts);
    request.cycleLine = cycleLine;
    request.resetLogLine = " ResetEvent(%lX)=>%d";
    return request;
}

// Nothing could be sent (or the channel went away before an answer).
constexpr int32_t kErrorGetNotSent = -1;

} // namespace

} // namespace zem

using namespace zem;

extern "C" int WINAPI asiErrorGet(ErrInfo *errInfo) {
    LastErrorScope scope;
    Trace(kTraceEntry, "asiErrorGet");
    if (IsBadWritePtr(errInfo, sizeof *errInfo)) {
        Trace(kTraceExit, "asiErrorGet(): Failed invalid errInfo parameter");
        return kSwitchBadPointer;
    }
    Trace(kTraceDetail, "asiErrorGet(%p)", (void *)errInfo);
    ThreadInfo *record = CallRecord("asiErrorGet(FindThread Failed)=>%d", kSwitchNoRecord);
    if (!record)
        return kSwitchNoRecord;
    int32_t result = kErrorGetNotSent;
    if (record->ZEM_THRWINDOW) {
        Request request =
            ErrorExchange(kFnAsiErrorGet, true, nullptr, 0, &kErrorGetTexts, kCycleStateTrace);
        Answer answer = Transact(record, request);
        if (answer.Arrived()) {
            ErrorGetReply reply;
            result = kSwitchNoReply;
            if (ErrorGetReplyDecode(answer.Data(), &reply)) {
                result = reply.result;
                if (result == 0)
                    memcpy(errInfo, reply.errInfo, sizeof *errInfo);
            }
            Trace(kTraceDetail, "asiErrorget()=>%d", int(result));
        }
    }
    Trace(kTraceExit, "asiErrorGet  => %d", int(result));
    return result;
}

// The text is a block of the process heap, so that an application built with any runtime
// can release it (HeapFree(GetProcessHeap(), 0, text)).
extern "C" char *WINAPI asiErrorText(const ErrInfo *errInfo, long textParam) {
    LastErrorScope scope;
    Trace(kTraceEntry, "asiErrorText");
    if (errInfo && IsBadReadPtr(errInfo, sizeof *errInfo)) {
        Trace(kTraceExit, "asiErrorText(): Failed invalid errInfo parameter");
        return nullptr;
    }
    Trace(kTraceDetail, "asiErrorText(%p,%ld)", (void *)errInfo, textParam);
    ThreadInfo *record = CallRecord("asiErrorText(FindThread Failed)=>%d", kSwitchNoRecord);
    if (!record)
        return nullptr;
    char *text = nullptr;
    if (record->ZEM_THRWINDOW) {
        ErrorTextRequest r;
        r.textParam = int32_t(textParam);
        // Without a record the server is asked about a record of zeros.
        if (errInfo)
            memcpy(r.errInfo, errInfo, sizeof r.errInfo);
        else
            memset(r.errInfo, 0, sizeof r.errInfo);
        uint8_t payload[kErrorTextRequestSize];
        ErrorTextRequestEncode(payload, r);
        Request request = ErrorExchange(kFnAsiErrorText, false, payload, sizeof payload,
                                        &kErrorTextTexts, kCycleStateLog);
        char decoded[kErrorTextMax + 1];
        Answer answer = Transact(record, request);
        if (ErrorTextReplyDecode(answer.Data(), decoded) > 0) {
            text = static_cast<char *>(HeapAlloc(GetProcessHeap(), 0, sizeof decoded));
            if (text)
                memcpy(text, decoded, sizeof decoded);
        }
    }
    Trace(kTraceExit, "asiErrorText==>%p:%s", (void *)text, text ? text : "<NULL>");
    return text;
}
