/*
 * Runs a thread with its own window and message loop, hands it work, and records each callback
 * that reaches it. Start creates the thread and waits until its queue and window exist; only then
 * can On and InsideCall post a task to it and block until it has run there. The three ways in,
 * procedure, window and thread message, meet in Record, which appends to one process-wide list
 * under a mutex and wakes the waiters. SendCallBack and the payload builders make the messages, so
 * a test can play the server's part.
 */
#include "registrant.h"

#include <string.h>

#include <condition_variable>

#include "wire_bytes.h"

namespace zemtest {

namespace {

// Guards the list below. The window procedure and the callback procedure get no Registrant
// pointer, so the list is shared by all Registrants in the process.
std::mutex deliveriesMutex;
std::condition_variable deliveriesChanged;
std::vector<Delivery> deliveries;
volatile LONG insideCall;

// This number lies in the range callbacks may use, so IsCallBackNumber leaves it out; a test
// cannot use it as its callback message.
const UINT kRunTask = WM_APP + 1; // lParam: the task

// Lives on the stack of the thread that waits in RunTask, and is reached through a pointer in the
// message.
struct Task {
    std::function<int()> call;
    bool markInside;
    int result;
    HANDLE done;
};

const char kTargetClass[] = "SWITCHTESTTARGET";

std::string TextOf(const char *text) {
    return text ? std::string(text) : "<NULL>";
}

// Runs on the thread that got the callback. The bytes and texts are copied now, so reading them
// later does not depend on the record still being there; the pointer is kept only as a value. A
// null record leaves the bytes and both texts empty, while a null text inside a record becomes
// "<NULL>".
void Record(Target target, UINT message, WPARAM wParam, const CallBackRecord *record) {
    Delivery d{target, message, wParam, record, Bytes(), "", "", insideCall != 0};
    if (record) {
        const uint8_t *bytes = reinterpret_cast<const uint8_t *>(record);
        d.recordBytes.assign(bytes, bytes + sizeof *record);
        d.text1 = TextOf(record->msgText1);
        d.text2 = TextOf(record->msgText2);
    }
    std::lock_guard<std::mutex> lock(deliveriesMutex);
    deliveries.push_back(d);
    deliveriesChanged.notify_all();
}

// Callback messages carry a registered number, or the one a test passed (>= WM_USER).
bool IsCallBackNumber(UINT message) {
    return message >= WM_USER && message != kRunTask;
}

LRESULT CALLBACK TargetProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (IsCallBackNumber(message)) {
        Record(Target::kWindow, message, wParam, reinterpret_cast<const CallBackRecord *>(lParam));
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

} // namespace

const char *TargetName(Target t) {
    switch (t) {
    case Target::kProcedure:
        return "procedure";
    case Target::kWindow:
        return "window";
    default:
        return "thread";
    }
}

void WINAPI RecordingProcedure(WPARAM wParam, CallBackRecord *record) {
    Record(Target::kProcedure, 0, wParam, record);
}

Registrant::Registrant() {
    ready_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
}

Registrant::~Registrant() {
    if (thread_) {
        // Ends the loop in Run, which then destroys the window on the thread that created it, as
        // Windows requires.
        PostThreadMessageA(threadId_, WM_QUIT, 0, 0);
        WaitForSingleObject(thread_, 10000);
        CloseHandle(thread_);
    }
    CloseHandle(ready_);
    ClearDeliveries();
}

bool Registrant::Start() {
    thread_ = CreateThread(nullptr, 0, Main, this, 0, &threadId_);
    // window_ is read only after the wait, because Run sets it before it signals the event. A
    // window that could not be created therefore also gives false.
    return thread_ && WaitForSingleObject(ready_, 10000) == WAIT_OBJECT_0 && window_;
}

DWORD WINAPI Registrant::Main(LPVOID self) {
    static_cast<Registrant *>(self)->Run();
    return 0;
}

void Registrant::Run() {
    WNDCLASSA wc;
    memset(&wc, 0, sizeof wc);
    wc.lpfnWndProc = TargetProc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = kTargetClass;
    // The result is not checked: for a second Registrant the class already exists, and the window
    // is created from that one.
    RegisterClassA(&wc);
    window_ = CreateWindowExA(0, kTargetClass, kTargetClass, 0, 0, 0, 0, 0, nullptr, nullptr,
                              wc.hInstance, nullptr);
    MSG msg;
    PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE); // the thread's queue exists from here
    SetEvent(ready_);
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
        // Messages posted to the thread have no window, and DispatchMessageA would drop them, so
        // both kinds are taken out before it.
        if (msg.hwnd == nullptr && msg.message == kRunTask) {
            Task *task = reinterpret_cast<Task *>(msg.lParam);
            if (task->markInside)
                InterlockedExchange(&insideCall, 1);
            task->result = task->call();
            // Cleared before the event is set, so a delivery that comes after the caller resumes
            // is not marked as inside the call.
            InterlockedExchange(&insideCall, 0);
            // The last use of the task: once the event is set, RunTask may return and its stack
            // frame is gone.
            SetEvent(task->done);
            continue;
        }
        if (msg.hwnd == nullptr && IsCallBackNumber(msg.message)) {
            Record(Target::kThread, msg.message, msg.wParam,
                   reinterpret_cast<const CallBackRecord *>(msg.lParam));
            continue;
        }
        DispatchMessageA(&msg);
    }
    if (window_)
        DestroyWindow(window_);
}

// Must not be called on the registering thread itself, which would then wait for its own loop
// until the timeout. The result starts at -1000, which is replaced when the call returns.
static int RunTask(DWORD threadId, const std::function<int()> &call, bool inside, DWORD timeoutMs) {
    Task task{call, inside, -1000, CreateEventA(nullptr, TRUE, FALSE, nullptr)};
    bool done = PostThreadMessageA(threadId, kRunTask, 0, LPARAM(&task)) &&
                WaitForSingleObject(task.done, timeoutMs) == WAIT_OBJECT_0;
    EXPECT_TRUE(done) << "the registering thread did not finish its call";
    if (!done)
        ExitProcess(3); // the task lives on this stack; nothing else is safe
    CloseHandle(task.done);
    return task.result;
}

int Registrant::On(const std::function<int()> &call, DWORD timeoutMs) {
    return RunTask(threadId_, call, false, timeoutMs);
}

int Registrant::InsideCall(const std::function<int()> &call, DWORD timeoutMs) {
    return RunTask(threadId_, call, true, timeoutMs);
}

std::vector<Delivery> Registrant::Deliveries() const {
    std::lock_guard<std::mutex> lock(deliveriesMutex);
    return deliveries;
}

bool Registrant::WaitForDeliveries(size_t count, DWORD timeoutMs) const {
    std::unique_lock<std::mutex> lock(deliveriesMutex);
    // The condition is tested before the first wait, so deliveries that have already come count,
    // and more than count also passes.
    return deliveriesChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                      [&] { return deliveries.size() >= count; });
}

void Registrant::ClearDeliveries() {
    std::lock_guard<std::mutex> lock(deliveriesMutex);
    deliveries.clear();
}

bool SendCallBack(HWND callbackWindow, uintptr_t dwData, WPARAM wParam, const Bytes &payload) {
    COPYDATASTRUCT cds;
    cds.dwData = dwData;
    cds.cbData = DWORD(payload.size());
    cds.lpData = payload.empty() ? nullptr : const_cast<uint8_t *>(payload.data());
    DWORD_PTR result = 0;
    // True means only that the window handled the message within 10 seconds; its answer in result
    // is not looked at.
    return SendMessageTimeoutA(callbackWindow, WM_COPYDATA, wParam, LPARAM(&cds), SMTO_NORMAL,
                               10000, &result) != 0;
}

// The lengths are separate from the texts so that a test can announce a false one, such as 300 for
// "abc". Each text still takes up 256 bytes, padded with zeros or cut.
Bytes CallBackPayloadWithLengths(const CallBackFields &f, uint32_t length1, uint32_t length2) {
    return WireBytes()
        .U16(f.msgWord)
        .I32(int32_t(f.long1))
        .I32(int32_t(f.long2))
        .I32(int32_t(f.long3))
        .I32(int32_t(length1))
        .Raw(Field(f.text1, 256))
        .I32(int32_t(length2))
        .Raw(Field(f.text2, 256))
        .I32(int32_t(f.long4))
        .I32(int32_t(f.long5));
}

Bytes CallBackPayload(const CallBackFields &f) {
    // The lengths are those of the full texts, so a text of 300 characters announces 300 though
    // its field holds the first 256.
    return CallBackPayloadWithLengths(f, uint32_t(f.text1.size()), uint32_t(f.text2.size()));
}

} // namespace zemtest
