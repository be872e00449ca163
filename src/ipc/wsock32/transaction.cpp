// Thread registration with the server and the one request transaction of every call.
#include "internal.h"

#include <stdlib.h>
#include <string.h>

namespace zem {

namespace {

// Notices are sent with a bound: a hung or vanished server must not hang a thread, least
// of all one that is ending inside the loader.
constexpr UINT kNoticeTimeoutMs = 5000;

constexpr DWORD kReplyWaitMs = 5000;
constexpr DWORD kRegistrationWaitMs = 1000;
constexpr int kBoundedCycles = 10;

bool IsListener(const ThreadInfo *record) {
    return record->threadId == listenerThreadId;
}

// The pause before a wait: a plain sleep, or under FASTWAIT a wait of at most as long on the
// reply event, which the answer ends early. Untraced either way, so the lines are the same.
// True when the pause ended because the reply event is signalled (only under FASTWAIT).
bool Pause(const ThreadInfo *record, DWORD ms) {
    if (fastWait)
        return WaitForSingleObject(record->replyEvent, ms) == WAIT_OBJECT_0;
    Sleep(ms);
    return false;
}

// No request of the thread waits any more.
void EndWaiting(ThreadInfo *record) {
    record->inProgress = 0;
    record->slotWaiting = 0;
}

DWORD SleepBeforeWait(TransactionForm form) {
    switch (form) {
    case kFormSlowCycle:
        return 10;
    case kFormNoSleep:
    case kFormNoWait:
        return 0;
    default:
        return 1;
    }
}

void WriteCycleLine(const ThreadInfo *record, const Request &request, int cycle) {
    const char *text = request.texts->cycle;
    if (request.cycleLine == kCycleNumber) {
        Trace(kTraceDetail, text, request.firstCycle + cycle);
        return;
    }
    void *shownRecord = const_cast<ThreadInfo *>(record);
    int size = int(record->size_copydata), inProgress = int(record->inProgress);
    if (request.cycleLine == kCycleStateTrace)
        Trace(kTraceState, text, shownRecord, size, inProgress);
    else
        WriteLogLine(kTraceDetail, text, shownRecord, size, inProgress);
}

} // namespace

void NotifyZEM(ThreadInfo *record, int notice, NotifyLocking locking) {
    if (record->threadId == listenerThreadId)
        return;
    // The server keeps nothing of a thread it refused.
    if (notice == int(kNoticeThreadGone) && record->refused)
        return;
    if (locking == kNotifyLocked && NotifyMutex)
        ZEM_WAIT(NotifyMutex, INFINITE);
    HWND library = WSOCK32WINDOW;
    HWND server = serverWindow;
    if (library && server) {
        uint8_t payload[kSlotNoticeSize];
        size_t size = kNoticeSize;
        if (sharedChannel && notice == int(kNoticeThreadRegister))
            size = SharedChannelNotice(record, uint32_t(uintptr_t(library)), CurrentProcessId(),
                                       payload);
        else
            NoticeEncode(payload, uint32_t(uintptr_t(library)), CurrentProcessId());
        WriteLogLine(kTraceDetail, "SENDToZem %lX Function#=%d WSOCK32W=%lX ThrId=%lX PrcId=%X",
                     (unsigned long)(uintptr_t)server, notice, (unsigned long)(uintptr_t)library,
                     (unsigned long)record->threadId, unsigned(processId));
        COPYDATASTRUCT cds;
        cds.dwData = record->threadId;
        cds.cbData = DWORD(size);
        cds.lpData = payload;
        DWORD_PTR ignored = 0;
        // Marked before the send: an unusable 652 may arrive before the send returns, and
        // its reset must stand so the registration loop announces the thread again. A
        // notice the server never took is sent again too. So may a refusal: the one this
        // notice gets is the one that counts.
        if (notice == int(kNoticeThreadRegister))
            InterlockedExchange(&record->refusalArrived, 0);
        record->sentToZem = 1;
        if (!SendMessageTimeoutA(server, WM_COPYDATA, WPARAM(notice), LPARAM(&cds),
                                 SMTO_ABORTIFHUNG, kNoticeTimeoutMs, &ignored))
            record->sentToZem = 0;
    }
    if (locking == kNotifyLocked && NotifyMutex)
        ReleaseMutex(NotifyMutex);
}

// A server without room for the thread answers its notice with a refusal (652 naming no
// window, with an error): the wait ends at once for that answer only, and the thread's calls
// fail with the error until a later call announces it again. Any other answer without a
// window makes the thread announce itself again.
static bool RefusalWaits(const ThreadInfo *record) {
    return record->refusalArrived != 0;
}

static void TakeRefusal(ThreadInfo *record) {
    LONG error = InterlockedExchange(&record->refusalArrived, 0);
    if (record->ZEM_THRWINDOW) {
        record->refused = 0;
        return;
    }
    if (!error)
        return;
    record->localError = error;
    record->refused = 1;
    // The refused call fails with it: GetLastError tells it as WSAGetLastError does.
    NoteLastError(int32_t(error));
    WriteLogLine(kTraceWarning, "WaitForZemWindow: ThrId %X refused by ZEM, error %d",
                 unsigned(record->threadId), int(error));
}

void WaitForZemWindow(ThreadInfo *record) {
    // The notice sent as the record was made may have been refused already. The refusal is
    // stored before sentToZem is reset, and read here after it.
    if (record->sentToZem == 0 && !RefusalWaits(record)) {
        WriteLogLine(kTraceInfo, "ThrId %X didn't get sent to ZEM ", unsigned(record->threadId));
        if (NoWindow(serverWindow)) {
            WriteLogLine(kTraceInfo, "WaitForZemWindow:ZEMWindow dont' exist yet!!!!WAITING");
            for (;;) {
                HWND found = FindServerWindow();
                if (!NoWindow(found)) {
                    serverWindow = found;
                    WatchServer(found);
                    break;
                }
                if (ChannelDown())
                    return;
                Sleep(1);
            }
        }
        if (IsListener(record))
            return;
        WriteLogLine(kTraceDetail, "WaitForZemWindow:: NotifyZEM (%p[%lX], %d", (void *)record,
                     (unsigned long)record->threadId, int(kNoticeThreadRegister));
        NotifyZEM(record, kNoticeThreadRegister, kNotifyLocked);
    }
    if (record->ZEM_THRWINDOW == nullptr && !IsListener(record) && !RefusalWaits(record)) {
        WriteLogLine(kTraceDetail, "WaitForZemWindow:!!!!");
        // No reply can come once the library window is gone: give up then.
        while (record->ZEM_THRWINDOW == nullptr && !ChannelDown()) {
            // The 652 answer signals the event: under FASTWAIT the pause ends with it.
            Pause(record, 10);
            if (RefusalWaits(record))
                break;
            if (record->sentToZem == 0 && !RefusalWaits(record)) {
                WriteLogLine(
                    kTraceDetail, "WaitForZemWindow::in the loop!!! NotifyZEM (%p[%lX], %d",
                    (void *)record, (unsigned long)record->threadId, int(kNoticeThreadRegister));
                NotifyZEM(record, kNoticeThreadRegister, kNotifyLocked);
                // Not sent yet (the library window is still being made): no answer can
                // come, so try again after the short sleep instead of a long wait.
                if (record->sentToZem == 0)
                    continue;
            }
            record->eventSeenSignalled = 0;
            BOOL reset = ResetEvent(record->replyEvent);
            WriteLogLine(kTraceDetail, "ResetEvent()=>%d", int(reset));
            if (!reset)
                WriteLogLine(kTraceDetail, "ResetEvent()=>%1X", unsigned(GetLastError()));
            // The answer may have come during the sleep, its signal cleared by the reset
            // above: the window is stored before the signal, so look before waiting.
            if (record->ZEM_THRWINDOW || RefusalWaits(record))
                break;
            DWORD waited = ZEM_WAIT(record->replyEvent, kRegistrationWaitMs);
            WriteLogLine(kTraceDetail, "WaitForSingleObject=>%d ; myThreadInfo->ZEM_THRWINDOW=%lX",
                         int(waited), (unsigned long)(uintptr_t)record->ZEM_THRWINDOW);
            if (RefusalWaits(record))
                break;
        }
        SetEvent(record->replyEvent);
    }
    if (!IsListener(record))
        TakeRefusal(record);
    WriteLogLine(kTraceDetail, "WaitForSingleObject: myThreadInfo->ZEM_THRWINDOW=%lX",
                 (unsigned long)(uintptr_t)record->ZEM_THRWINDOW);
}

namespace {

// Sends the request and waits as its form says. True when the reply has arrived (which may
// carry no payload); it then stays in the record for the Answer that owns it.
bool RunRequest(ThreadInfo *record, const Request &request) {
    const RequestTexts &texts = *request.texts;
    if (ChannelDown())
        return false;
    // The same payloads by the shared slot, when the thread has one: its answers come there
    // and nowhere else, so the reply event is not used (shown as reset all the same).
    bool slot = SharedChannelTakes(record, request);
    // Numbered so that a late answer to an earlier, abandoned request is not taken for
    // this one (the server answers a thread's requests one at a time, in order). A slot's
    // answers carry their own number.
    // A one-way request expects nothing: it leaves the waiting state alone, for it may be
    // sent while another request of the thread waits (from a blocking hook).
    if (request.form != kFormNoWait) {
        LockReplies(record);
        if (slot)
            record->slotWaiting = 1;
        else
            record->currentSerial = InterlockedIncrement(&record->requestSerial);
        record->inProgress = 1;
        UnlockReplies(record);
    }
    BOOL reset = TRUE;
    if (!slot) {
        record->eventSeenSignalled = 0;
        reset = ResetEvent(record->replyEvent);
    }
    if (!reset && texts.resetFailed)
        Trace(kTraceWarning, texts.resetFailed, int(GetLastError()));
    if (request.resetLogLine)
        WriteLogLine(kTraceDetail, request.resetLogLine,
                     (unsigned long)(uintptr_t)record->replyEvent, int(reset));
    COPYDATASTRUCT cds;
    cds.dwData = zemMessageId;
    cds.cbData = request.size;
    cds.lpData = const_cast<void *>(request.payload);
    UINT message = request.scalar ? zemMessageId : UINT(WM_COPYDATA);
    LPARAM lParam = request.scalar ? LPARAM(request.argument) : LPARAM(&cds);
    if (texts.beforeSend) {
        if (texts.beforeSendArgs == kBeforeSendReset)
            Trace(kTraceDetail, texts.beforeSend, int(reset));
        else if (texts.beforeSendArgs == kBeforeSendResetLength)
            Trace(kTraceDetail, texts.beforeSend, int(reset), int(request.size));
        else if (texts.beforeSendArgs == kBeforeSendTarget)
            Trace(kTraceDetail, texts.beforeSend, (unsigned long)(uintptr_t)record->ZEM_THRWINDOW,
                  int(message), int(request.function), unsigned(lParam));
        else
            Trace(kTraceDetail, texts.beforeSend);
    }
    DWORD_PTR sent = 0;
    // Told apart from a send that failed (the window is gone, the data too large to
    // carry): no answer can come for such a request, so it must not be waited for.
    BOOL delivered =
        slot ? SharedChannelPost(record, request, &sent)
             : SendMessageTimeoutA(record->ZEM_THRWINDOW, message, WPARAM(request.function), lParam,
                                   SMTO_NORMAL, INFINITE, &sent) != 0;
    if (texts.afterSend)
        Trace(request.afterSendLevel, texts.afterSend, int(sent));
    if (request.form == kFormNoWait)
        return false;
    if (!delivered) {
        LockReplies(record);
        if (!slot)
            InterlockedDecrement(&record->requestSerial);
        EndWaiting(record);
        UnlockReplies(record);
        return false;
    }
    // The slot's wait spins before it blocks: it needs no pause first.
    DWORD pause = slot ? 0 : SleepBeforeWait(request.form);
    // At least one sleep and wait, also when the answer came during the send.
    int cycle = 0;
    do {
        DWORD waited;
        if (slot) {
            waited = SharedChannelWait(record, kReplyWaitMs);
        } else {
            // Only this thread resets its event: one the pause saw signalled is signalled
            // still, and the traced wait would return at once without a line, so it is not
            // asked again.
            bool signalled = pause && Pause(record, pause);
            waited = signalled ? DWORD(WAIT_OBJECT_0) : ZEM_WAIT(record->replyEvent, kReplyWaitMs);
            record->eventSeenSignalled = waited == WAIT_OBJECT_0;
        }
        if (!request.quiet)
            LogWaitResult(waited);
        if (texts.cycle)
            WriteCycleLine(record, request, cycle);
        if (ChannelDown())
            break;
        bool lastWait = request.form == kFormSingleWait ||
                        (request.form == kFormBoundedCycle && cycle + 1 >= kBoundedCycles);
        if (lastWait)
            break;
        ++cycle;
    } while (record->inProgress);
    // The server ended while the call waited: what it was woken with is no answer.
    if (serverGone) {
        EndWaiting(record);
        return false;
    }
    if (record->inProgress) {
        // Given up; the answer still owed is dropped by the reply window when it comes (or
        // left in the slot, which the next request waits to be free).
        EndWaiting(record);
        return false;
    }
    return true;
}

} // namespace

Answer Transact(ThreadInfo *record, const Request &request) {
    return Answer(record, RunRequest(record, request));
}

void SendOneWay(ThreadInfo *record, const Request &request) {
    Request oneWay = request;
    oneWay.form = kFormNoWait;
    RunRequest(record, oneWay);
}

Answer::Answer(ThreadInfo *record, bool arrived)
    : record_(record), arrived_(arrived), size_(int32_t(record->size_copydata)) {}

Answer::Answer(Answer &&other) noexcept
    : record_(other.record_), arrived_(other.arrived_), size_(other.size_) {
    other.record_ = nullptr;
}

// The one place a reply is consumed: the copy freed and the event signalled, unless the
// last wait saw it signalled already (a wasted round trip under Wine).
Answer::~Answer() {
    if (!record_)
        return;
    record_->size_copydata = 0;
    record_->replyLength = 0;
    SharedChannelRecycle(record_,
                         static_cast<uint8_t *>(InterlockedExchangePointer(
                             reinterpret_cast<void *volatile *>(&record_->replyBuffer), nullptr)));
    if (!record_->eventSeenSignalled && SetEvent(record_->replyEvent))
        record_->eventSeenSignalled = 1;
}

Payload Answer::Data() const {
    // The stored copy's own length: a bare completion changes size_copydata, not the copy.
    const uint8_t *buffer = record_->replyBuffer;
    return MakePayload(buffer, buffer ? record_->replyLength : 0);
}

int32_t Answer::Status(int32_t failure, size_t headerSize) const {
    Payload reply = Data();
    int32_t result = 0, error = 0;
    if (!PayloadHas(reply, 0, headerSize) || !PayloadI32(reply, kStatusOffResult, &result) ||
        !PayloadI32(reply, kStatusOffError, &error)) {
        StoreError(WSAEFAULT);
        return failure;
    }
    if (result == failure && error != 0)
        StoreError(error);
    return result;
}

int32_t Answer::Int(int32_t fallback) const {
    int32_t value = fallback;
    PayloadI32(Data(), kIntReplyOffValue, &value);
    return value;
}

ThreadInfo *CallRecord(const char *noRecordLine, int shown) {
    ThreadInfo *record = FindThread(0);
    if (!record) {
        if (noRecordLine)
            Trace(kTraceAlarm, noRecordLine, shown);
        return nullptr;
    }
    WaitForZemWindow(record);
    return record;
}

ThreadInfo *ErrorStateRecord(const char *noRecordLine) {
    ThreadInfo *record = FindThread(0);
    if (!record) {
        if (noRecordLine)
            Trace(kTraceAlarm, noRecordLine, -1);
        return nullptr;
    }
    if (!record->refused)
        WaitForZemWindow(record);
    return record;
}

int32_t CopyReplyAddress(Payload reply, size_t lengthOffset, size_t addressOffset, void *out,
                         int32_t capacity) {
    int32_t length = 0;
    if (!PayloadI32(reply, lengthOffset, &length) || length < 0)
        return 0;
    if (length > int32_t(kAddressSize))
        length = int32_t(kAddressSize);
    if (length > capacity)
        length = capacity < 0 ? 0 : capacity;
    if (!PayloadHas(reply, addressOffset, size_t(length)))
        return 0;
    memcpy(out, reply.data + addressOffset, size_t(length));
    return length;
}

} // namespace zem
