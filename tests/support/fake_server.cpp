/*
 * Plays the server's side of the protocol on a thread with its own message loop, so that tests can
 * script answers and read back what was exchanged. A notice to the main window registers a thread
 * and gives it a window; requests then arrive at that window or through a shared-memory slot, are
 * recorded, and get a scripted or a default answer. Replies go out at once through Deliver or
 * PublishSlot, or wait in pending_ until RunDuePending finds them due. mutex_ guards the records
 * and scripts shared with the test's threads, and changed_ wakes the waiting ones. Scripts can be
 * set before Start, but calls that message mainWindow_ need the server running.
 */
#include "fake_server.h"

#include "channel_pass.h"
#include "protocol.h"
#include "server_replies.h"

namespace zemtest {

namespace {

const char kThreadWindowClass[] = "ZEMFAKETHREADWINDOW";

enum ControlMessage : UINT {
    // MainProc accepts these as a range from the first to the last, so a new message belongs
    // between them, or the test there must change too.
    kMsgDestroyThreadWindow = WM_APP + 1,
    kMsgFreeze,
};

// A send to the library must not hang the fake when the library has stopped listening.
constexpr UINT kSendTimeoutMs = 10000;

// Null until the pointer has been stored, so messages that arrive during CreateWindowExA find no
// server and go to DefWindowProcA.
FakeServer *FromWindow(HWND window) {
    return reinterpret_cast<FakeServer *>(GetWindowLongPtrA(window, GWLP_USERDATA));
}

// The data of a WM_COPYDATA is valid only while the message is being handled, so the records need
// a copy. A null pointer or a size of 0 gives empty bytes.
Bytes CopyBytes(const void *data, size_t size) {
    const uint8_t *p = static_cast<const uint8_t *>(data);
    return data && size ? Bytes(p, p + size) : Bytes();
}

} // namespace

Bytes IntBytes(int32_t value) {
    Bytes b(4);
    zem::PutU32(b.data(), uint32_t(value));
    return b;
}

Bytes RefusalBytes(int32_t error) {
    Bytes b(zem::kThreadRefusalSize);
    zem::ThreadRefusalEncode(b.data(), error);
    return b;
}

// The plain form of a reply: sent while the request is still being handled, to the thread that
// asked, with wParam 0 for an ordinary answer. After, ToThread and WithWParam each change one of
// these and can be nested, as in ToThread(7, After(50, IntReply(1))).
Reply PayloadReply(const Bytes &payload) {
    return Reply{ReplyKind::kCopyData, payload, 0, true, 0, false, 0};
}
Reply IntReply(int32_t value) {
    return PayloadReply(IntBytes(value));
}
Reply EmptyReply() {
    return PayloadReply(Bytes());
}
// The value travels in wParam of the registered message, with no payload at all, unlike
// EmptyReply, which is a WM_COPYDATA of zero bytes.
Reply BareReply(uint32_t value) {
    return Reply{ReplyKind::kBare, Bytes(), value, true, 0, false, 0};
}
// Both request paths skip this kind. Scripted alone it still uses up the script entry, so the
// request gets silence instead of the default answer.
Reply NoReply() {
    return Reply{ReplyKind::kNone, Bytes(), 0, false, 0, false, 0};
}

// Even 0 ms makes a difference: the reply goes through pending_ and is sent by RunDuePending, not
// from inside the request's handling.
Reply After(DWORD ms, Reply reply) {
    reply.duringSend = false;
    reply.delayMs = ms;
    return reply;
}

Reply ToThread(uint32_t threadId, Reply reply) {
    reply.addressed = true;
    reply.threadId = threadId;
    return reply;
}

Reply WithWParam(uint32_t wParam, Reply reply) {
    reply.wParam = wParam;
    return reply;
}

const char kWindowOnlyAnswer[] =
    "what the reply window does with several answers to a request: through the shared slot "
    "a request takes one";

// Counts the replies that would complete the request of the asking thread: unaddressed ones that
// are bare or carry wParam 0. {IntReply(1), IntReply(2)} counts 2 and is true; {IntReply(1),
// WithWParam(5, IntReply(2))} counts 1 and is false.
bool WindowOnlyAnswer(const Answer &answer) {
    size_t replies = 0;
    for (const Reply &reply : answer)
        replies += (reply.kind == ReplyKind::kBare ||
                    (reply.kind == ReplyKind::kCopyData && reply.wParam == 0)) &&
                   !reply.addressed;
    return replies > 1;
}

FakeServer::FakeServer() : offerSlots_(SharedChannelPass()) {
    QueryPerformanceFrequency(&frequency_);
    QueryPerformanceCounter(&start_);
}

FakeServer::~FakeServer() {
    Stop();
}

// Milliseconds since construction, the common time base of the atMs fields in the records and of
// dueMs in pending_.
double FakeServer::Now() const {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return double(now.QuadPart - start_.QuadPart) * 1000.0 / double(frequency_.QuadPart);
}

// On a running server this only reports whether its window exists. The thread can start and still
// fail to create the window, so both are checked.
bool FakeServer::Start() {
    if (owner_.Running())
        return mainWindow_ != nullptr;
    // Auto-reset, so one signal serves one Freeze. It has to exist before the thread does, because
    // OnControl signals it there.
    frozenEvent_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    return owner_.Start(Body, this) && mainWindow_ != nullptr;
}

void FakeServer::Stop() {
    // The thread goes first, as its control handler still uses the event. Clearing the handle
    // keeps a second Stop, such as the destructor's, from closing it twice.
    owner_.Stop();
    if (frozenEvent_) {
        CloseHandle(frozenEvent_);
        frozenEvent_ = nullptr;
    }
    mainWindow_ = nullptr;
}

void FakeServer::Body(void *self) {
    static_cast<FakeServer *>(self)->Run();
}

// Windows belong to the thread that creates them: only it receives their messages and can destroy
// them. That is why everything about windows happens here and other threads ask for it by message.
void FakeServer::Run() {
    // Windows gives the same id to whoever registers the same name, so both sides agree on the
    // message without exchanging it.
    zemMessageId_ = RegisterWindowMessageA(zem::kZemMessageName);
    HINSTANCE instance = GetModuleHandleA(nullptr);
    WNDCLASSA wc;
    ZeroMemory(&wc, sizeof wc);
    wc.lpfnWndProc = MainProc;
    wc.hInstance = instance;
    wc.lpszClassName = zem::kServerWindowName;
    RegisterClassA(&wc);
    wc.lpfnWndProc = ThreadProc;
    wc.lpszClassName = kThreadWindowClass;
    RegisterClassA(&wc);
    HWND main = CreateWindowExA(0, zem::kServerWindowName, zem::kServerWindowName, 0, 0, 0, 0, 0,
                                nullptr, nullptr, instance, nullptr);
    if (main)
        SetWindowLongPtrA(main, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    // Set before Ready, because Start reads it to decide whether the server came up; a failed
    // creation is reported the same way, with null.
    mainWindow_ = main;
    owner_.Ready();
    if (!main)
        return;
    for (bool running = true; running;) {
        // The wait takes at most MAXIMUM_WAIT_OBJECTS - 1 handles, 63, since the message queue
        // needs a place of its own.
        HANDLE handles[MAXIMUM_WAIT_OBJECTS - 1];
        // The order matters: WaitHandles marks the open slots as waiting, and only then does the
        // loop below look for a request already written. Looking first would leave a gap in which
        // a request could arrive without a signal and be slept on.
        size_t count = WaitHandles(handles, sizeof handles / sizeof handles[0]);
        // A request written before the slots said they wait is served without waiting.
        bool waiting = false;
        for (const Slot &slot : slots_)
            waiting = waiting ||
                      (!slot.closed && zem::SlotLoad(slot.shown.view, zem::kSlotOffRequestSeq) !=
                                           slot.cursor.lastSeen);
        // The result is not needed, as each wake-up looks at messages, slots and pending replies
        // alike. MWMO_INPUTAVAILABLE also wakes for messages that were in the queue before the
        // wait began.
        MsgWaitForMultipleObjectsEx(DWORD(count), count ? handles : nullptr,
                                    waiting ? 0 : MsUntilNextPending(), QS_ALLINPUT,
                                    MWMO_INPUTAVAILABLE);
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            // Ends the loop at once: neither slots nor pending replies are served after it.
            if (msg.message == WM_QUIT) {
                running = false;
                break;
            }
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        if (running) {
            ServeSlots();
            RunDuePending();
        }
    }
    CloseSlots(0);
    // The windows are collected under the lock but destroyed outside it. DestroyWindow calls the
    // window procedures, whose handlers lock mutex_ themselves, and a std::mutex cannot be locked
    // twice by one thread.
    std::vector<HWND> windows;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto &entry : threadWindows_)
            windows.push_back(entry.second);
        threadWindows_.clear();
        windowThreads_.clear();
    }
    for (HWND w : windows)
        DestroyWindow(w);
    DestroyWindow(main);
    std::map<uint32_t, HANDLE> handles;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        handles.swap(threadHandles_);
    }
    for (auto &entry : handles)
        CloseHandle(entry.second);
    // A class can be unregistered only when no window of it is left, so this comes after the
    // windows.
    UnregisterClassA(kThreadWindowClass, instance);
    UnregisterClassA(zem::kServerWindowName, instance);
}

LRESULT CALLBACK FakeServer::MainProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    FakeServer *self = FromWindow(window);
    if (!self)
        return DefWindowProcA(window, message, wParam, lParam);
    // The same message means two things by its target: here it is a notice, at a thread's window
    // it is a request.
    if (message == WM_COPYDATA)
        return self->OnNotice(wParam, reinterpret_cast<const COPYDATASTRUCT *>(lParam));
    if (message >= kMsgDestroyThreadWindow && message <= kMsgFreeze)
        return self->OnControl(message, wParam, lParam);
    return DefWindowProcA(window, message, wParam, lParam);
}

LRESULT CALLBACK FakeServer::ThreadProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    FakeServer *self = FromWindow(window);
    if (self && (message == WM_COPYDATA || message == self->zemMessageId_))
        return self->OnRequest(window, message, wParam, lParam);
    return DefWindowProcA(window, message, wParam, lParam);
}

// Runs inside the library's send. wParam names the notice and dwData the thread it concerns; the
// payload may carry the library's window, which later replies to that thread are sent to.
LRESULT FakeServer::OnNotice(WPARAM wParam, const COPYDATASTRUCT *cds) {
    RecordedNotice notice{uint32_t(wParam), uint32_t(cds->dwData),
                          CopyBytes(cds->lpData, cds->cbData), Now()};
    zem::Notice decoded;
    bool hasWindow =
        zem::NoticeDecode(zem::MakePayload(notice.payload.data(), notice.payload.size()), &decoded);
    bool registering = wParam == zem::kNoticeThreadRegister;
    if (registering) {
        // Both calls lock mutex_ themselves, so they stand before the locked block. The window
        // must also exist by the time ScheduleRegistration looks it up, as its handle is the
        // default answer.
        ThreadWindowFor(notice.threadId);
        HoldThread(notice.threadId);
    }
    bool deliverNow = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        notices_.push_back(notice);
        if (hasWindow) {
            // Window handles have 32 significant bits, so the number from the payload widens back
            // to a usable HWND in a 64-bit program too.
            HWND library = reinterpret_cast<HWND>(uintptr_t(decoded.window));
            libraryWindows_[notice.threadId] = library;
            lastLibraryWindow_ = library;
        }
        if (registering) {
            // Answered after this send returns, as the server does, unless a script asks
            // for the answer to overtake the send's return.
            if (holdRegistrations_)
                heldRegistrations_.push_back(notice.threadId);
            else
                ScheduleRegistration(notice.threadId, Now());
            // ScheduleRegistration sets the flag from its script entry. Reading and clearing it
            // under the same lock keeps it from applying to a later notice.
            deliverNow = deliverInsideNotice_;
            deliverInsideNotice_ = false;
        }
    }
    changed_.notify_all();
    // Outside the lock, since sending locks mutex_. It sends whatever else is due by now as well.
    if (deliverNow)
        RunDuePending();
    return TRUE;
}

// Called with mutex_ held.
void FakeServer::ScheduleRegistration(uint32_t threadId, double dueMs) {
    // A scripted payload is used once, in the order given. Without one the answer is the handle of
    // the thread's window as four bytes, or 0 if it has none.
    Bytes payload;
    if (!registrationScript_.empty()) {
        payload = registrationScript_.front().payload;
        deliverInsideNotice_ = registrationScript_.front().insideTheNotice;
        registrationScript_.pop_front();
    } else {
        auto w = threadWindows_.find(threadId);
        payload = IntBytes(int32_t(uintptr_t(w == threadWindows_.end() ? nullptr : w->second)));
    }
    // The wParam marks this as the answer to a registration, not to a request; After(0) keeps it
    // out of the direct path.
    Reply reply =
        ToThread(threadId, After(0, WithWParam(zem::kNoticeThreadWindow, PayloadReply(payload))));
    auto library = libraryWindows_.find(threadId);
    // A thread that named no window of its own is answered at the last one named by any thread.
    HWND target = library != libraryWindows_.end() ? library->second : lastLibraryWindow_;
    pending_.push_back(Pending{dueMs, reply, target});
}

// Windows can give the id of an ended thread to a new one, but not while a handle to the old one
// is open. Keeping the handle until the server stops keeps the maps and records by thread id
// unambiguous.
void FakeServer::HoldThread(uint32_t threadId) {
    HANDLE thread = OpenThread(SYNCHRONIZE, FALSE, threadId);
    if (!thread)
        return;
    std::lock_guard<std::mutex> lock(mutex_);
    // A thread that registers again already has its handle stored, so the new one is surplus.
    if (!threadHandles_.emplace(threadId, thread).second)
        CloseHandle(thread);
}

// Gives a thread the same window however often it registers. The lock is released around
// CreateWindowExA, which calls the window procedure; no second window can slip in, because the
// callers run on the server's thread.
HWND FakeServer::ThreadWindowFor(uint32_t threadId) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto found = threadWindows_.find(threadId);
        if (found != threadWindows_.end())
            return found->second;
    }
    HWND window = CreateWindowExA(0, kThreadWindowClass, kThreadWindowClass, 0, 0, 0, 0, 0, nullptr,
                                  nullptr, GetModuleHandleA(nullptr), nullptr);
    if (!window)
        return nullptr;
    SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    std::lock_guard<std::mutex> lock(mutex_);
    // The two maps mirror each other, one to find the window of a thread, one to find the thread
    // behind a request. They must change together.
    threadWindows_[threadId] = window;
    windowThreads_[window] = threadId;
    return window;
}

// The requesting thread is known by the window the message came to, not by anything in the
// message. Asks for a slot are recorded in slotAsks_ alone, so they do not show up in Requests or
// its counts.
LRESULT FakeServer::OnRequest(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_COPYDATA && wParam == zem::kFnOpenSlot) {
        const COPYDATASTRUCT *cds = reinterpret_cast<const COPYDATASTRUCT *>(lParam);
        RecordedRequest ask{};
        ask.kind = RequestKind::kCopyData;
        ask.function = uint32_t(wParam);
        ask.dwData = cds->dwData;
        ask.hasData = cds->lpData != nullptr;
        ask.payload = CopyBytes(cds->lpData, cds->cbData);
        ask.window = window;
        ask.atMs = Now();
        HWND target;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            auto owner = windowThreads_.find(window);
            ask.threadId = owner != windowThreads_.end() ? owner->second : 0;
            auto library = libraryWindows_.find(ask.threadId);
            target = library != libraryWindows_.end() ? library->second : lastLibraryWindow_;
        }
        return OpenSlot(ask, target);
    }
    RecordedRequest request{};
    request.function = uint32_t(wParam);
    request.window = window;
    request.atMs = Now();
    if (message == WM_COPYDATA) {
        const COPYDATASTRUCT *cds = reinterpret_cast<const COPYDATASTRUCT *>(lParam);
        request.kind = RequestKind::kCopyData;
        request.dwData = cds->dwData;
        // Kept beside the payload, which is empty both for a null pointer and for a block of zero
        // bytes.
        request.hasData = cds->lpData != nullptr;
        request.payload = CopyBytes(cds->lpData, cds->cbData);
    } else {
        request.kind = RequestKind::kScalar;
        request.scalar = uint32_t(lParam);
    }
    Answer answer;
    HWND target;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto owner = windowThreads_.find(window);
        request.threadId = owner != windowThreads_.end() ? owner->second : 0;
        // Recording the request and taking its script entry under one lock means entries are used
        // up in the order of requests_.
        requests_.push_back(request);
        answer = AnswerFor(request);
        auto library = libraryWindows_.find(request.threadId);
        target = library != libraryWindows_.end() ? library->second : lastLibraryWindow_;
    }
    changed_.notify_all();
    for (Reply &reply : answer) {
        if (reply.kind == ReplyKind::kNone)
            continue;
        if (!reply.addressed)
            reply.threadId = request.threadId;
        if (reply.duringSend) {
            // The requester is still inside its own send here. mutex_ must be free, since Deliver
            // locks it.
            Deliver(reply, target);
        } else {
            std::lock_guard<std::mutex> lock(mutex_);
            // The delay counts from the moment the reply is queued. The target is fixed now, so a
            // window named later does not redirect the reply.
            pending_.push_back(Pending{Now() + reply.delayMs, reply, target});
        }
    }
    // The same result whatever the answer is, even none: it confirms the request, and the outcome
    // comes in the replies.
    return kRequestResult;
}

// Called with mutex_ held.
Answer FakeServer::AnswerFor(const RecordedRequest &request) {
    // Each function has its own queue of answers, first in, first out. When it runs dry the
    // defaults below apply again. An empty Answer in the queue still counts as an entry and yields
    // no reply.
    auto script = scripts_.find(request.function);
    if (script != scripts_.end() && !script->second.empty()) {
        Answer answer = script->second.front();
        script->second.pop_front();
        return answer;
    }
    switch (request.function) {
    case zem::kFnSetLastError:
        return Answer{};
    case zem::kFnStartup:
        // Only the low 16 bits of the argument go into the startup fields.
        return Answer{
            PayloadReply(StartupPayload(0, DefaultStartupFields(uint16_t(request.scalar))))};
    case zem::kFnGetLastError:
    case zem::kFnCancelBlockingCall:
    case zem::kFnIsBlocking:
    case zem::kFnCleanup:
        return Answer{IntReply(0)};
    default:
        // A function that is neither scripted nor listed above is refused, so a test has to script
        // it to see it succeed.
        return Answer{PayloadReply(StatusBytes(-1, 10045))};
    }
}

// Sends one reply by window and records it once the send has returned, whether it arrived or not.
// SMTO_NORMAL lets this thread handle incoming sends while it waits, so OnRequest can run again
// before this call ends; callers must hold neither the lock nor iterators into shared containers.
void FakeServer::Deliver(const Reply &reply, HWND target) {
    SentMessage sent{};
    sent.threadId = reply.threadId;
    sent.atMs = Now();
    DWORD_PTR result = 0;
    LRESULT ok;
    if (reply.kind == ReplyKind::kBare) {
        sent.message = zemMessageId_;
        sent.wParam = reply.wParam;
        ok = SendMessageTimeoutA(target, zemMessageId_, reply.wParam, LPARAM(reply.threadId),
                                 SMTO_NORMAL, kSendTimeoutMs, &result);
    } else {
        sent.message = WM_COPYDATA;
        // A wParam of 0 marks an ordinary answer, which goes out under the registered message id.
        // dwData tells the library which thread it is for.
        sent.wParam = reply.wParam ? reply.wParam : zemMessageId_;
        sent.size = reply.payload.size();
        COPYDATASTRUCT cds;
        cds.dwData = reply.threadId;
        cds.cbData = DWORD(reply.payload.size());
        cds.lpData = reply.payload.empty() ? nullptr : const_cast<uint8_t *>(reply.payload.data());
        ok = SendMessageTimeoutA(target, WM_COPYDATA, sent.wParam, reinterpret_cast<LPARAM>(&cds),
                                 SMTO_NORMAL, kSendTimeoutMs, &result);
    }
    // The send returns 0 on failure and on timeout; what the receiver itself returned is kept
    // apart, in result.
    sent.delivered = ok != 0;
    sent.result = LRESULT(result);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        sent_.push_back(sent);
    }
    changed_.notify_all();
}

// With nothing pending the loop sleeps until a message or a slot event, which is why code that
// queues from another thread also posts a message.
DWORD FakeServer::MsUntilNextPending() const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (pending_.empty())
        return INFINITE;
    double next = pending_.front().dueMs;
    for (const Pending &p : pending_)
        if (p.dueMs < next)
            next = p.dueMs;
    double wait = next - Now();
    // Rounded up, so that the wait does not end just short of the due time: 4.3 ms left gives 5,
    // and an overdue reply gives 0.
    return wait <= 0 ? 0 : DWORD(wait) + 1;
}

// Takes the earliest due reply, unlocks, sends it and searches afresh, because a send can let
// other handlers change pending_. Equal times keep their queue order: entries due at 5, 3 and 3 go
// out as second, third, first. The clock is read on each round, so replies that fall due meanwhile
// go out too.
void FakeServer::RunDuePending() {
    for (;;) {
        Pending due;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            double now = Now();
            auto first = pending_.end();
            for (auto p = pending_.begin(); p != pending_.end(); ++p)
                if (p->dueMs <= now && (first == pending_.end() || p->dueMs < first->dueMs))
                    first = p;
            if (first == pending_.end())
                return;
            due = *first;
            pending_.erase(first);
        }
        // A non-zero sequence marks an answer meant for a slot. The slot is looked up again by
        // thread, since it may have closed in the meantime; the answer is then dropped.
        if (due.slotSeq) {
            for (Slot &slot : slots_)
                if (slot.shown.threadId == due.reply.threadId && !slot.closed)
                    PublishSlot(slot, due.slotSeq, zem::kSlotAnswered, due.reply.payload);
            continue;
        }
        Deliver(due.reply, due.target);
    }
}

LRESULT FakeServer::OnControl(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case kMsgDestroyThreadWindow: {
        HWND window = nullptr;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            auto found = threadWindows_.find(uint32_t(wParam));
            if (found != threadWindows_.end()) {
                // The entries go from both maps before the window does, so a new registration of
                // this thread gets a new window.
                window = found->second;
                threadWindows_.erase(found);
                windowThreads_.erase(window);
            }
        }
        if (window)
            DestroyWindow(window);
        // The thread's worker is gone, and its slot with it.
        CloseSlots(uint32_t(wParam));
        return 0;
    }
    case kMsgFreeze:
        // Sleeping here halts the whole message loop, so sends to the server's windows block for
        // that time. The flag is set before the event, so that it is up when Freeze is released.
        InterlockedExchange(&frozen_, 1);
        SetEvent(frozenEvent_);
        Sleep(DWORD(lParam));
        InterlockedExchange(&frozen_, 0);
        return 0;
    default:
        return 0;
    }
}

void FakeServer::Script(uint32_t function, const Answer &answer) {
    std::lock_guard<std::mutex> lock(mutex_);
    scripts_[function].push_back(answer);
}

void FakeServer::HoldRegistrations() {
    std::lock_guard<std::mutex> lock(mutex_);
    holdRegistrations_ = true;
}

void FakeServer::ReleaseRegistrations() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        holdRegistrations_ = false;
        // The held threads are answered in the order in which they registered.
        for (uint32_t threadId : heldRegistrations_)
            ScheduleRegistration(threadId, Now());
        heldRegistrations_.clear();
    }
    // WM_NULL does nothing itself; it ends the loop's wait, so that the newly queued replies are
    // noticed.
    PostMessageA(mainWindow_, WM_NULL, 0, 0);
}

void FakeServer::ScriptRegistration(const Bytes &payload, bool insideTheNotice) {
    std::lock_guard<std::mutex> lock(mutex_);
    registrationScript_.push_back(ScriptedRegistration{payload, insideTheNotice});
}

// SendMessageA returns only after the server's thread has handled the message, so the window and
// the slot are gone when this returns.
void FakeServer::DestroyThreadWindow(uint32_t threadId) {
    SendMessageA(mainWindow_, kMsgDestroyThreadWindow, WPARAM(threadId), 0);
}

// Sends a reply that no request asked for. It is due at once, whatever delay it carries, and goes
// to the last library window; without ToThread its thread id is 0.
void FakeServer::Push(Reply reply) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!reply.addressed)
            reply.threadId = 0;
        pending_.push_back(Pending{Now(), reply, lastLibraryWindow_});
    }
    PostMessageA(mainWindow_, WM_NULL, 0, 0);
}

void FakeServer::Freeze(DWORD ms) {
    // Posted, because a send would itself wait until the freeze is over. The event then tells that
    // the loop has stopped; the wait for it gives up after 10 seconds.
    PostMessageA(mainWindow_, kMsgFreeze, 0, LPARAM(ms));
    WaitForSingleObject(frozenEvent_, 10000);
}

bool FakeServer::Frozen() const {
    return frozen_ != 0;
}

// ---- the shared slot ----

void FakeServer::OfferSlots(bool offer) {
    std::lock_guard<std::mutex> lock(mutex_);
    offerSlots_ = offer;
}

// A payload set here answers each ask word for word, and no slot is made for it. Empty bytes bring
// back the real grants.
void FakeServer::ScriptGrant(const Bytes &payload) {
    std::lock_guard<std::mutex> lock(mutex_);
    grantPayload_ = payload;
}

// The slot's header and the grant state their capacity separately, so a test can make them
// disagree. The server itself keeps working with kSlotCapacity.
void FakeServer::SlotCapacities(uint32_t header, uint32_t grant) {
    std::lock_guard<std::mutex> lock(mutex_);
    headerCapacity_ = header;
    grantCapacity_ = grant;
}

// A writer takes over the whole answer to one request and is used ahead of what Script has queued
// for the function.
void FakeServer::ScriptSlot(uint32_t function, SlotWriter writer) {
    std::lock_guard<std::mutex> lock(mutex_);
    slotScripts_[function].push_back(writer);
}

// The copies still refer to the server's own view and events, which are released when it stops, so
// they are of use only until then.
std::vector<FakeSlot> FakeServer::Slots() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<FakeSlot> out;
    for (const Slot &slot : slots_)
        out.push_back(slot.shown);
    return out;
}

std::vector<RecordedRequest> FakeServer::SlotAsks() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return slotAsks_;
}

namespace {

// A second handle to the same object, so that each side can close its own. Null when the
// duplication fails.
HANDLE DuplicateHere(HANDLE source) {
    HANDLE copy = nullptr;
    DuplicateHandle(GetCurrentProcess(), source, GetCurrentProcess(), &copy, 0, FALSE,
                    DUPLICATE_SAME_ACCESS);
    return copy;
}

} // namespace

// A slot as ZEM.exe makes one; the library of this process gets duplicates of its handles.
LRESULT FakeServer::OpenSlot(const RecordedRequest &ask, HWND target) {
    bool offer;
    Bytes grant;
    uint32_t capacity, header;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        slotAsks_.push_back(ask);
        // As many slots as the loop can wait for. Closed slots stay in slots_ until the server
        // stops and so count here as well.
        offer = offerSlots_ && slots_.size() < MAXIMUM_WAIT_OBJECTS - 1;
        grant = grantPayload_;
        capacity = grantCapacity_;
        header = headerCapacity_;
    }
    changed_.notify_all();
    zem::SlotAsk decoded;
    bool asked =
        zem::SlotAskDecode(zem::MakePayload(ask.payload.data(), ask.payload.size()), &decoded);
    if (offer && grant.empty() && asked) {
        Slot slot{};
        slot.shown.threadId = ask.threadId;
        slot.window = ask.window;
        // Without a file behind it the section is backed by the paging file and starts out zeroed.
        // It has no name, so it is reached through its handles alone.
        slot.section = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                          DWORD(zem::kSlotSize), nullptr);
        slot.shown.view =
            slot.section
                ? static_cast<uint8_t *>(MapViewOfFile(slot.section, FILE_MAP_ALL_ACCESS, 0, 0, 0))
                : nullptr;
        slot.shown.requestEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        slot.shown.answerEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        if (slot.shown.view) {
            zem::SlotInitialise(slot.shown.view, decoded.nonce, header);
            zem::SlotGrant g = {0,
                                0,
                                uint32_t(uintptr_t(DuplicateHere(slot.section))),
                                uint32_t(uintptr_t(DuplicateHere(slot.shown.requestEvent))),
                                uint32_t(uintptr_t(DuplicateHere(slot.shown.answerEvent))),
                                capacity,
                                uint32_t(kRequestResult)};
            grant.resize(zem::kSlotGrantSize);
            zem::SlotGrantEncode(grant.data(), g);
            if (slotCopy_.empty())
                slotCopy_.resize(zem::kSlotCapacity);
            std::lock_guard<std::mutex> lock(mutex_);
            // Listed before the grant is delivered, so that a request written as soon as the grant
            // arrives is served. The lock is for Slots, which reads from other threads; this
            // thread alone changes the list and reads it without locking.
            slots_.push_back(slot);
        }
        changed_.notify_all();
    }
    // The ask is answered in any case: with the grant, or with a refusal when slots are not
    // offered, the ask does not decode or the memory could not be mapped.
    Reply reply = grant.empty() ? PayloadReply(StatusBytes(-1, 10045)) : PayloadReply(grant);
    reply.threadId = ask.threadId;
    Deliver(reply, target);
    return kRequestResult;
}

size_t FakeServer::WaitHandles(HANDLE *handles, size_t capacity) {
    size_t count = 0;
    for (const Slot &slot : slots_) {
        if (slot.closed || count == capacity)
            continue;
        zem::SlotExchange(slot.shown.view, zem::kSlotOffWorkerWaiting, 1);
        handles[count++] = slot.shown.requestEvent;
    }
    return count;
}

void FakeServer::ServeSlots() {
    // By index, because serving a request can send, and a send can let a new ask append to slots_.
    // That invalidates the iterators of a deque but not references to its elements, so `slot`
    // stays good.
    for (size_t i = 0; i < slots_.size(); ++i) {
        Slot &slot = slots_[i];
        if (slot.closed)
            continue;
        zem::SlotRequest taken;
        // The payload is used from slotCopy_, not from the shared view, which the other side can
        // write at any time. The cursor remembers the last sequence seen, so one request is taken
        // once.
        zem::SlotTake took = zem::SlotTakeRequest(slot.shown.view, zem::kSlotCapacity, &slot.cursor,
                                                  &taken, slotCopy_.data());
        if (took == zem::SlotTake::kRefused)
            PublishSlot(slot, taken.seq, zem::kSlotRefused, Bytes());
        else if (took == zem::SlotTake::kTaken)
            ServeSlotRequest(slot, taken,
                             Bytes(slotCopy_.begin(), slotCopy_.begin() + taken.length));
    }
}

// As a request by window: recorded, answered as scripted. The script's answer to the
// requesting thread goes into the slot (at once or when due); the rest, as the server
// sends it, by window. Without such an answer the slot is freed with none.
void FakeServer::ServeSlotRequest(Slot &slot, const zem::SlotRequest &taken, const Bytes &data) {
    RecordedRequest request{};
    request.function = taken.function;
    request.window = slot.window;
    request.atMs = Now();
    request.viaSlot = true;
    if (taken.scalar) {
        request.kind = RequestKind::kScalar;
        request.scalar = taken.argument;
    } else {
        request.kind = RequestKind::kCopyData;
        // Not read from the slot but filled in here, so the record has the field a request by
        // window has.
        request.dwData = zemMessageId_;
        request.hasData = !data.empty();
        request.payload = data;
    }
    Answer answer;
    HWND target;
    SlotWriter writer;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        request.threadId = slot.shown.threadId;
        requests_.push_back(request);
        // A writer is looked for first. AnswerFor takes an entry off the script, so it must not
        // run for a request that a writer answers.
        auto scripted = slotScripts_.find(request.function);
        if (scripted != slotScripts_.end() && !scripted->second.empty()) {
            writer = scripted->second.front();
            scripted->second.pop_front();
        } else {
            answer = AnswerFor(request);
        }
        auto library = libraryWindows_.find(request.threadId);
        target = library != libraryWindows_.end() ? library->second : lastLibraryWindow_;
    }
    changed_.notify_all();
    if (writer) {
        // From here the writer alone decides what stands in the slot and whether the caller is
        // woken; nothing is added to Sent.
        writer(slot.shown.view, taken.seq, slot.shown.answerEvent);
        return;
    }
    // Only the first fitting reply takes the slot. Of {IntReply(1), IntReply(2)} the 1 is
    // published there and the 2 goes out by window.
    bool answered = false;
    for (Reply &reply : answer) {
        if (reply.kind == ReplyKind::kNone)
            continue;
        if (!reply.addressed)
            reply.threadId = request.threadId;
        // A bare completion has no road through the slot: it stands there as an answer
        // without payload, which calls read as they read a bare completion.
        bool forSlot = !answered &&
                       (reply.kind == ReplyKind::kBare ||
                        (reply.kind == ReplyKind::kCopyData && reply.wParam == 0)) &&
                       reply.threadId == request.threadId;
        if (forSlot && reply.kind == ReplyKind::kBare)
            reply.payload.clear();
        answered = answered || forSlot;
        if (forSlot && reply.duringSend) {
            PublishSlot(slot, taken.seq, zem::kSlotAnswered, reply.payload);
        } else if (reply.duringSend) {
            Deliver(reply, target);
        } else {
            std::lock_guard<std::mutex> lock(mutex_);
            // The sequence leads RunDuePending back to this request in the slot; 0 means the reply
            // goes by window.
            pending_.push_back(
                Pending{Now() + reply.delayMs, reply, target, forSlot ? taken.seq : 0});
        }
    }
    // A reply that is merely delayed already counts as answered. One addressed to another thread
    // does not, so a request with only such a reply is released here.
    if (!answered)
        PublishSlot(slot, taken.seq, zem::kSlotNoAnswer, Bytes());
}

void FakeServer::PublishSlot(Slot &slot, uint32_t seq, uint32_t status, const Bytes &payload) {
    if (slot.closed)
        return;
    // The answer is written first and the caller woken last, so that a woken caller finds it
    // complete.
    zem::SlotPutAnswer(slot.shown.view, zem::kSlotCapacity, seq, status, payload.data(),
                       payload.size());
    if (status == zem::kSlotAnswered) {
        // Recorded in the shape of a reply by window, so tests can read both channels alike;
        // viaSlot tells them apart. Refusals and releases without an answer are not recorded.
        SentMessage sent{};
        sent.message = WM_COPYDATA;
        sent.wParam = zemMessageId_;
        sent.threadId = slot.shown.threadId;
        sent.size = payload.size();
        sent.delivered = true;
        sent.atMs = Now();
        sent.viaSlot = true;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            sent_.push_back(sent);
        }
        changed_.notify_all();
    }
    // Clearing the flag and reading its old value in one step means the event is set only for a
    // caller that said it waits.
    if (zem::SlotExchange(slot.shown.view, zem::kSlotOffCallerWaiting, 0))
        SetEvent(slot.shown.answerEvent);
}

// The slots of a thread (0: all) end, as they do with their worker.
void FakeServer::CloseSlots(uint32_t threadId) {
    for (Slot &slot : slots_) {
        if (slot.closed || (threadId && slot.shown.threadId != threadId))
            continue;
        // The mark is written before the event is set, so that a caller woken by it can see that
        // the slot has ended.
        zem::SlotStore(slot.shown.view, zem::kSlotOffClosed, 1);
        SetEvent(slot.shown.answerEvent);
        std::lock_guard<std::mutex> lock(mutex_);
        // The slot is only marked: its memory stays mapped, so what Slots returned for it remains
        // readable until the server stops.
        slot.closed = true;
    }
    if (threadId)
        return;
    // The server stops: nothing of them is left.
    std::deque<Slot> all;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Swapped out under the lock, so Slots sees either the whole list or none of it, and the
        // handles can be released without holding mutex_.
        all.swap(slots_);
    }
    for (Slot &slot : all) {
        UnmapViewOfFile(slot.shown.view);
        CloseHandle(slot.section);
        CloseHandle(slot.shown.requestEvent);
        CloseHandle(slot.shown.answerEvent);
    }
}

std::vector<RecordedRequest> FakeServer::Requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

std::vector<RecordedRequest> FakeServer::RequestsOf(uint32_t function) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<RecordedRequest> out;
    for (const RecordedRequest &r : requests_)
        if (r.function == function)
            out.push_back(r);
    return out;
}

std::vector<RecordedNotice> FakeServer::Notices() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return notices_;
}

std::vector<RecordedNotice> FakeServer::NoticesOf(uint32_t notice) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<RecordedNotice> out;
    for (const RecordedNotice &n : notices_)
        if (n.notice == notice)
            out.push_back(n);
    return out;
}

std::vector<SentMessage> FakeServer::Sent() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sent_;
}

// Null for a thread that has not registered or whose window was destroyed.
HWND FakeServer::ThreadWindow(uint32_t threadId) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = threadWindows_.find(threadId);
    return found == threadWindows_.end() ? nullptr : found->second;
}

HWND FakeServer::LibraryWindow() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lastLibraryWindow_;
}

// The condition is tested at the start and after each notification, with mutex_ held. It must read
// the members directly: calling Requests or another locking method from it would lock the mutex
// twice. The result is what the condition gave last, so one that already holds succeeds even with
// a timeout of 0.
bool FakeServer::WaitUntil(const std::function<bool()> &condition, DWORD timeoutMs) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), condition);
}

// Counts from the server's first request, not from this call: after two requests of a function,
// waiting for one more takes a count of 3.
bool FakeServer::WaitForRequests(uint32_t function, size_t count, DWORD timeoutMs) const {
    return WaitUntil(
        [&] {
            size_t n = 0;
            for (const RecordedRequest &r : requests_)
                n += r.function == function;
            return n >= count;
        },
        timeoutMs);
}

// The count is a total here too, over the notices of one kind from all threads.
bool FakeServer::WaitForNotices(uint32_t notice, size_t count, DWORD timeoutMs) const {
    return WaitUntil(
        [&] {
            size_t n = 0;
            for (const RecordedNotice &r : notices_)
                n += r.notice == notice;
            return n >= count;
        },
        timeoutMs);
}

} // namespace zemtest
