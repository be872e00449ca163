// ZEM.exe's side of blocking hooks: the hook message to the client thread's window at a
// steady pace while one of its calls blocks and never otherwise, the answers from inside
// the wait (overtaking the blocking call's), a hung hook window that holds one message and
// never the worker, the unhook, and the hook requests it refuses.
#include "case_name.h"
#include "server_fixture.h"
#include "socket_client.h"

using namespace zem;
using namespace zemtest;

namespace {

constexpr DWORD kHookIntervalMs = 20;
const char kHookClass[] = "ZEMTESTHOOKWINDOW";

// A client thread of this process with a window for the hook's message, counting each one.
// It handles its messages, or, frozen, none at all (as a hung program), until told to
// handle those already there once.
struct HookThread {
    HANDLE thread = nullptr;
    DWORD id = 0;
    HWND window = nullptr;
    UINT message = 0;
    HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE quit = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE pumpOnce = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    HANDLE pumped = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    HANDLE stopped = CreateEventA(nullptr, TRUE, FALSE, nullptr); // frozen from now on
    volatile LONG frozen = 0;
    volatile LONG calls = 0;
};

LRESULT CALLBACK HookWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    HookThread *h = reinterpret_cast<HookThread *>(GetWindowLongPtrA(window, GWLP_USERDATA));
    if (h && message == h->message) {
        InterlockedIncrement(&h->calls);
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

void HandleQueued() {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
        DispatchMessageA(&msg);
}

DWORD WINAPI HookThreadMain(LPVOID parameter) {
    HookThread *h = static_cast<HookThread *>(parameter);
    WNDCLASSA wc = {};
    wc.lpfnWndProc = HookWndProc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = kHookClass;
    RegisterClassA(&wc);
    h->window = CreateWindowExA(0, kHookClass, kHookClass, 0, 0, 0, 0, 0, nullptr, nullptr,
                                wc.hInstance, nullptr);
    SetWindowLongPtrA(h->window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(h));
    SetEvent(h->ready);
    while (WaitForSingleObject(h->quit, 0) != WAIT_OBJECT_0) {
        if (h->frozen) {
            SetEvent(h->stopped);
            // Waits that handle no message at all.
            if (WaitForSingleObject(h->pumpOnce, 10) == WAIT_OBJECT_0) {
                HandleQueued();
                SetEvent(h->pumped);
            }
        } else {
            MsgWaitForMultipleObjects(1, &h->quit, FALSE, 50, QS_ALLINPUT);
            HandleQueued();
        }
    }
    DestroyWindow(h->window);
    return 0;
}

class HooksTest : public ServerTest {
  protected:
    void SetUp() override {
        ServerTest::SetUp();
        if (HasFatalFailure())
            return;
        hook.message = RegisterWindowMessageA(kHookMessageName);
        hook.thread = CreateThread(nullptr, 0, HookThreadMain, &hook, 0, &hook.id);
        ASSERT_NE(hook.thread, nullptr);
        ASSERT_EQ(WaitForSingleObject(hook.ready, kWaitMs), WAIT_OBJECT_0);
        ASSERT_NE(hook.window, nullptr);
        s = SocketsFor(&client, RegisterThread(hook.id), hook.id);
        ASSERT_NE(s.caller.worker, nullptr);
    }
    void TearDown() override {
        ServerTest::TearDown();
        if (hook.thread) {
            SetEvent(hook.quit);
            WaitForSingleObject(hook.thread, kWaitMs);
            CloseHandle(hook.thread);
        }
        for (HANDLE e : {hook.ready, hook.quit, hook.pumpOnce, hook.pumped, hook.stopped})
            CloseHandle(e);
    }

    Bytes HookRequest(HWND window, uint32_t message) const {
        Bytes out(kSetHookRequestSize);
        SetHookRequestEncode(out.data(), uint32_t(reinterpret_cast<uintptr_t>(window)), message);
        return out;
    }
    // The verdict of a WSASetBlockingHook request (-99 without an answer).
    int32_t SetHook(const Bytes &payload) {
        return IntOf(Call(s.caller, kFnSetBlockingHook, payload));
    }
    int32_t SetHook() { return SetHook(HookRequest(hook.window, hook.message)); }
    int32_t Unhook() {
        if (!SendScalar(&client, s.caller.worker, kFnUnhookBlockingHook, 0))
            return -99;
        return WaitIntReply(&client, s.caller.tid, -99);
    }
    // A recv on a datagram socket nobody sends to: it blocks until cancelled.
    void StartBlockingRecv() {
        uint16_t port = 0;
        int32_t d = Datagram(s, &port);
        ASSERT_GT(d, 0);
        ASSERT_TRUE(Post(s.caller, kFnRecv, Ints({d, 100, 0, 0})));
        // The worker is in the call's wait once it answers from there.
        ASSERT_EQ(IntOf(Call(s.caller, kFnIsBlocking, {})), TRUE);
    }
    void CancelBlockingRecv() {
        EXPECT_EQ(IntOf(Call(s.caller, kFnCancelBlockingCall, {})), 0);
        Bytes reply;
        ASSERT_TRUE(Await(s.caller, &reply));
        EXPECT_EQ(StatusOf(reply).result, -1);
        EXPECT_EQ(StatusOf(reply).error, WSAEINTR);
    }
    size_t Overtaking() {
        std::lock_guard<std::mutex> hold(client.lock);
        return client.overtaking[s.caller.tid];
    }

    HookThread hook;
    Sockets s;
};

TEST_F(HooksTest, TheHookMessageComesAtASteadyPaceOnlyWhileACallBlocks) {
    ASSERT_EQ(Startup(s).result, 0);
    ASSERT_EQ(SetHook(), 1);
    Sleep(200);
    EXPECT_EQ(hook.calls, 0) << "no call blocks";

    ASSERT_NO_FATAL_FAILURE(StartBlockingRecv());
    DWORD start = GetTickCount();
    Sleep(400);
    LONG calls = hook.calls;
    DWORD spent = GetTickCount() - start;
    EXPECT_GE(calls, 3);
    EXPECT_LE(calls, LONG(spent / kHookIntervalMs + 2));
    ASSERT_NO_FATAL_FAILURE(CancelBlockingRecv());
    // The two answers from inside the wait overtook the recv's; the recv's did not.
    EXPECT_EQ(Overtaking(), 2u);

    LONG after = hook.calls;
    Sleep(200);
    EXPECT_EQ(hook.calls, after) << "the call has ended";
}

TEST_F(HooksTest, AfterUnhookNoMessageComes) {
    ASSERT_EQ(Startup(s).result, 0);
    ASSERT_EQ(SetHook(), 1);
    EXPECT_EQ(Unhook(), 0);
    ASSERT_NO_FATAL_FAILURE(StartBlockingRecv());
    Sleep(300);
    EXPECT_EQ(hook.calls, 0);
    ASSERT_NO_FATAL_FAILURE(CancelBlockingRecv());
}

TEST_F(HooksTest, AHungHookWindowHoldsOneMessageAndNeverTheWorker) {
    ASSERT_EQ(Startup(s).result, 0);
    ASSERT_EQ(SetHook(), 1);
    hook.frozen = 1;
    ASSERT_EQ(WaitForSingleObject(hook.stopped, kWaitMs), WAIT_OBJECT_0);
    ASSERT_NO_FATAL_FAILURE(StartBlockingRecv());
    Sleep(300);
    // The worker still answers at once from inside the wait.
    EXPECT_EQ(IntOf(Call(s.caller, kFnIsBlocking, {})), TRUE);
    SetEvent(hook.pumpOnce);
    ASSERT_EQ(WaitForSingleObject(hook.pumped, kWaitMs), WAIT_OBJECT_0);
    EXPECT_EQ(hook.calls, 1);
    hook.frozen = 0;
    ASSERT_NO_FATAL_FAILURE(CancelBlockingRecv());
}

// ---- refused requests ----

struct RefusedCase {
    const char *name;
    int which; // see Payload below
};

void PrintTo(const RefusedCase &c, std::ostream *os) {
    *os << c.name;
}

class RefusedHookTest : public HooksTest, public ::testing::WithParamInterface<RefusedCase> {
  protected:
    Bytes Payload(int which) {
        Bytes good = HookRequest(hook.window, hook.message);
        switch (which) {
        case 0:
            return Bytes(good.begin(), good.end() - 1);
        case 1: {
            Bytes longer = good;
            longer.push_back(0);
            return longer;
        }
        case 2: {
            Bytes reserved = good;
            reserved[kSetHookOffReserved] = 1;
            return reserved;
        }
        case 3: {
            Bytes reserved = good;
            reserved[kSetHookOffReserved2 + 3] = 1;
            return reserved;
        }
        case 4:
            return HookRequest(nullptr, hook.message);
        case 5: // a window of this process, but of another thread
            return HookRequest(client.window, hook.message);
        case 6: // a window of another process
            return HookRequest(server.window, hook.message);
        case 7:
            return HookRequest(reinterpret_cast<HWND>(uintptr_t(0x7FFF0000)), hook.message);
        case 8: // a system message
            return HookRequest(hook.window, WM_CLOSE);
        default:
            return Bytes();
        }
    }
};

TEST_P(RefusedHookTest, VerdictZeroWithWsaeinvalAndNoHook) {
    ASSERT_EQ(Startup(s).result, 0);
    EXPECT_EQ(SetHook(Payload(GetParam().which)), 0);
    EXPECT_EQ(LastError(s), WSAEINVAL);
    ASSERT_NO_FATAL_FAILURE(StartBlockingRecv());
    Sleep(150);
    EXPECT_EQ(hook.calls, 0);
    ASSERT_NO_FATAL_FAILURE(CancelBlockingRecv());
}

INSTANTIATE_TEST_SUITE_P(
    Payloads, RefusedHookTest,
    ::testing::Values(RefusedCase{"Short", 0}, RefusedCase{"Long", 1},
                      RefusedCase{"FirstReservedSet", 2}, RefusedCase{"LastReservedSet", 3},
                      RefusedCase{"NoWindow", 4}, RefusedCase{"OtherThreadsWindow", 5},
                      RefusedCase{"OtherProcessWindow", 6}, RefusedCase{"NotAWindow", 7},
                      RefusedCase{"SystemMessage", 8}, RefusedCase{"Empty", 9}),
    CaseName());

// A hook's request may reach the worker before the blocking call it belongs to has begun to
// wait: the worker is still sending an earlier reply (here held by a reply window that takes
// no message) and queues both. Once the call waits, the queued request is answered from
// inside the wait, not after the call has ended.
TEST_F(HooksTest, ARequestQueuedBehindABlockingCallIsAnsweredFromItsWait) {
    ASSERT_EQ(Startup(s).result, 0);
    uint16_t port = 0;
    int32_t d = Datagram(s, &port);
    ASSERT_GT(d, 0);
    ClientFreeze(&client);
    // The reply window takes no message any more once a send to it times out.
    DWORD_PTR ignored = 0;
    bool frozen = false;
    for (int i = 0; i < 100 && !frozen; ++i)
        frozen = !SendMessageTimeoutA(client.window, WM_NULL, 0, 0, SMTO_NORMAL, 50, &ignored);
    ASSERT_TRUE(frozen);
    ASSERT_TRUE(Post(s.caller, kFnIsBlocking, {}));             // its reply is held
    ASSERT_TRUE(Post(s.caller, kFnRecv, Ints({d, 100, 0, 0}))); // queued, then blocks
    ASSERT_TRUE(Post(s.caller, kFnIsBlocking, {}));             // queued behind the recv
    ClientThaw(&client);
    Bytes reply;
    ASSERT_TRUE(Await(s.caller, &reply));
    EXPECT_EQ(IntOf(reply), FALSE);
    ASSERT_TRUE(Await(s.caller, &reply)) << "the queued request waited for the blocking call";
    EXPECT_EQ(IntOf(reply), TRUE);
    EXPECT_EQ(Overtaking(), 1u);
    ASSERT_NO_FATAL_FAILURE(CancelBlockingRecv());
}

TEST_F(HooksTest, BeforeStartupBothAreRefused) {
    EXPECT_EQ(SetHook(), 0);
    EXPECT_EQ(Unhook(), -1);
    EXPECT_EQ(AskLastError(&client, s.caller.worker, s.caller.tid), WSANOTINITIALISED);
}

TEST_F(HooksTest, UnhookWithDataOrAnArgumentIsRefused) {
    ASSERT_EQ(Startup(s).result, 0);
    EXPECT_EQ(IntOf(Call(s.caller, kFnUnhookBlockingHook, Ints({0}))), -1);
    EXPECT_EQ(LastError(s), WSAEINVAL);
    ASSERT_TRUE(SendScalar(&client, s.caller.worker, kFnUnhookBlockingHook, 5));
    EXPECT_EQ(WaitIntReply(&client, s.caller.tid, -99), -1);
    EXPECT_EQ(IntOf(Call(s.caller, kFnUnhookBlockingHook, {})), 0);
}

// Inside the wait, the thread may ask about the call but not change its hook.
TEST_F(HooksTest, HookRequestsInsideTheWaitAreRefusedWithWsaeinprogress) {
    ASSERT_EQ(Startup(s).result, 0);
    ASSERT_EQ(SetHook(), 1);
    ASSERT_NO_FATAL_FAILURE(StartBlockingRecv());
    EXPECT_EQ(SetHook(), 0);
    EXPECT_EQ(Unhook(), -1);
    // The hook installed before the call still runs.
    Sleep(150);
    EXPECT_GT(hook.calls, 0);
    ASSERT_NO_FATAL_FAILURE(CancelBlockingRecv());
    EXPECT_EQ(LastError(s), WSAEINTR);
}

} // namespace
