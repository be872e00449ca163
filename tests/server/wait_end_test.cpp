// Ending a socket's wait while the wait thread wakes for it (src/server/wait_end.cpp), on the
// server's own socket table, in this process.
//
// The fault needs the wait thread to count the callback it is about to run just after the
// ending has taken the wait off, and the ending to read that count before the callback has
// run. Under load the thread pool's lock is contended, which opens that window now and then;
// the stage opens it every time: a holder thread takes the pool's lock, a setter signals the
// socket's event, this thread lets the socket go. The holder lets go only once the order is
// known: the ending waits for the lock first and the wait thread has counted its callback.
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include "sockets.h"

using namespace zem;

namespace {

// ---- Wine's thread pool, as far as the stage needs it ----
// The handle RegisterWaitForSingleObject gives is Wine's record of the wait: its kind at
// +0x0C (3: a wait), its pool at +0x10, the count of its queued callbacks at +0x50; the
// pool's lock is at +0x0C of the pool, and Wine names that lock in its debug record (+0x18).
// Each is checked before it is used; elsewhere the stage is skipped.

constexpr size_t kWaitKind = 0x0C, kWaitPool = 0x10, kWaitQueued = 0x50, kPoolLock = 0x0C;
constexpr size_t kDebugName = 0x18;
constexpr DWORD kWaitKindWait = 3;
constexpr const char *kPoolLockName = "threadpool.cs";

struct PoolView {
    CRITICAL_SECTION *lock;
    volatile LONG *queued; // the wait's callbacks counted as queued
};

template <typename T> bool ReadAt(const void *base, size_t offset, T *out) {
    const char *at = static_cast<const char *>(base) + offset;
    if (IsBadReadPtr(at, sizeof *out))
        return false;
    memcpy(out, at, sizeof *out);
    return true;
}

bool ViewOfWait(HANDLE wait, PoolView *view) {
    DWORD kind = 0;
    char *pool = nullptr;
    if (!ReadAt(wait, kWaitKind, &kind) || kind != kWaitKindWait ||
        !ReadAt(wait, kWaitPool, &pool) || !pool)
        return false;
    auto *lock = reinterpret_cast<CRITICAL_SECTION *>(pool + kPoolLock);
    void *debug = nullptr;
    const char *name = nullptr;
    if (!ReadAt(lock, offsetof(CRITICAL_SECTION, DebugInfo), &debug) || !debug ||
        !ReadAt(debug, kDebugName, &name) || !name || IsBadStringPtrA(name, 128))
        return false;
    size_t length = strlen(name), want = strlen(kPoolLockName);
    if (length < want || strcmp(name + length - want, kPoolLockName) != 0)
        return false;
    view->lock = lock;
    view->queued = reinterpret_cast<volatile LONG *>(static_cast<char *>(wait) + kWaitQueued);
    return true;
}

// ---- the stage ----

constexpr DWORD kStageMs = 300; // the longest the holder waits for the order to show

enum class Order {
    kNone,            // the wait thread counted no callback: the event came too late
    kEndingFirst,     // the window: the ending read the count after the wait thread's count
    kWaitThreadFirst, // the wait thread came first and ran its callback: no window
};

struct Stage {
    PoolView view;
    HANDLE event;
    LONG spin; // how long the setter waits after the ending has started
    volatile LONG go = 0;
    volatile LONG signalled = 0;
    Order order = Order::kNone;
};

DWORD WINAPI SetterMain(LPVOID parameter) {
    Stage *stage = static_cast<Stage *>(parameter);
    while (!stage->go)
        YieldProcessor();
    for (volatile LONG i = 0; i < stage->spin; i = i + 1) {
    }
    SetEvent(stage->event);
    stage->signalled = 1;
    return 0;
}

DWORD WINAPI HolderMain(LPVOID parameter) {
    Stage *stage = static_cast<Stage *>(parameter);
    EnterCriticalSection(stage->view.lock);
    stage->go = 1;
    DWORD start = GetTickCount();
    bool endingWaits = false;
    while (GetTickCount() - start < kStageMs) {
        // LockCount: 0 held by this thread alone, n with n threads waiting.
        LONG waiting = *const_cast<volatile LONG *>(&stage->view.lock->LockCount);
        LONG queued = *stage->view.queued;
        if (!endingWaits && queued == 0 && waiting >= 1)
            endingWaits = true; // only the ending takes this lock before the count
        if (queued >= 1 && !endingWaits) {
            stage->order = Order::kWaitThreadFirst;
            break;
        }
        if (queued >= 1 && waiting >= 2 && stage->signalled) {
            stage->order = Order::kEndingFirst;
            break;
        }
        YieldProcessor();
    }
    while (!stage->signalled)
        YieldProcessor(); // the event stays open until the setter is done with it
    LeaveCriticalSection(stage->view.lock);
    return 0;
}

// Runs `end` on this thread with the event signalled as it starts; the order it met.
template <typename End> Order RunStage(const PoolView &view, HANDLE event, LONG spin, End end) {
    Stage stage;
    stage.view = view;
    stage.event = event;
    stage.spin = spin;
    HANDLE setter = CreateThread(nullptr, 0, SetterMain, &stage, 0, nullptr);
    HANDLE holder = CreateThread(nullptr, 0, HolderMain, &stage, 0, nullptr);
    while (!stage.go)
        YieldProcessor();
    end();
    WaitForSingleObject(holder, INFINITE);
    WaitForSingleObject(setter, INFINITE);
    CloseHandle(holder);
    CloseHandle(setter);
    return stage.order;
}

// ---- the socket table in this process ----

class SocketEndTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
        ClientsInit();
        SocketsInit();
    }
    ProcessRecord process{};
};

// Each attempt: a new socket of the table, closed by its client, then let go by its last
// user (Destroy) on the stage. The window must be met many times, and the process survive
// every one. With UnregisterWaitEx(wait, INVALID_HANDLE_VALUE) it dies at the first few.
TEST_F(SocketEndTest, SurvivesTheWaitThreadCountingACallbackAsTheSocketGoes) {
    constexpr int kWanted = 25, kAttempts = 600;
    int met = 0, attempts = 0, waitThreadFirst = 0;
    for (; attempts < kAttempts && met < kWanted; ++attempts) {
        SOCKET real = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        ASSERT_NE(real, INVALID_SOCKET);
        SocketEntry *entry = nullptr;
        ASSERT_EQ(SocketsAdd(&process, real, SOCK_STREAM, nullptr, &entry), 0);
        PoolView view;
        if (!ViewOfWait(entry->wait, &view)) {
            SocketsClose(entry);
            SocketsRelease(entry);
            GTEST_SKIP() << "the wait's record is not Wine's thread pool's";
        }
        SocketsClose(entry); // out of the table; the last user is this test
        Order order = RunStage(view, entry->event, LONG(attempts * 37 % 3000),
                               [entry] { SocketsRelease(entry); });
        met += order == Order::kEndingFirst;
        waitThreadFirst += order == Order::kWaitThreadFirst;
    }
    printf("the window met %d times in %d attempts (the wait thread first %d)\n", met, attempts,
           waitThreadFirst);
    EXPECT_GE(met, kWanted);
    EXPECT_EQ(process.sockets, 0);
}

// ---- WaitEnd's promise: no callback runs after it returns ----

struct Watched {
    HANDLE event;
    HANDLE gate; // the callback waits for it before it finishes
    volatile LONG started = 0;
    volatile LONG finished = 0;
};

VOID CALLBACK WatchedFired(PVOID context, BOOLEAN) {
    Watched *watched = static_cast<Watched *>(context);
    ResetEvent(watched->event);
    InterlockedIncrement(&watched->started);
    WaitForSingleObject(watched->gate, INFINITE);
    InterlockedIncrement(&watched->finished);
}

DWORD WINAPI OpenGateLater(LPVOID parameter) {
    Sleep(150);
    SetEvent(static_cast<Watched *>(parameter)->gate);
    return 0;
}

enum class Fired { kNever, kDone, kRunning };

struct EndCase {
    const char *name;
    Fired fired;
    LONG finished; // callbacks finished when WaitEnd returns
};

class WaitEndTest : public ::testing::TestWithParam<EndCase> {};

TEST_P(WaitEndTest, ReturnsWithNoCallbackRunning) {
    const EndCase &c = GetParam();
    Watched watched;
    watched.event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    watched.gate = CreateEventA(nullptr, TRUE, c.fired != Fired::kRunning, nullptr);
    HANDLE wait = nullptr;
    ASSERT_TRUE(RegisterWaitForSingleObject(&wait, watched.event, WatchedFired, &watched, INFINITE,
                                            WT_EXECUTEINWAITTHREAD));
    HANDLE opener = nullptr;
    if (c.fired != Fired::kNever) {
        SetEvent(watched.event);
        for (int i = 0; i < 2000 && !watched.started; ++i)
            Sleep(1);
        ASSERT_EQ(watched.started, 1);
        for (int i = 0; c.fired == Fired::kDone && i < 2000 && !watched.finished; ++i)
            Sleep(1);
        if (c.fired == Fired::kRunning)
            opener = CreateThread(nullptr, 0, OpenGateLater, &watched, 0, nullptr);
    }
    WaitEnd(wait);
    LONG finished = watched.finished;
    if (opener) {
        WaitForSingleObject(opener, INFINITE);
        CloseHandle(opener);
    }
    EXPECT_EQ(finished, c.finished);
    // Signalled again: nobody runs, the wait is gone.
    SetEvent(watched.event);
    Sleep(50);
    EXPECT_EQ(watched.started, c.fired == Fired::kNever ? 0 : 1);
    CloseHandle(watched.event);
    CloseHandle(watched.gate);
}

const EndCase kEndCases[] = {
    {"NeverFired", Fired::kNever, 0},
    {"FiredAndDone", Fired::kDone, 1},
    {"CallbackRunning", Fired::kRunning, 1},
};

INSTANTIATE_TEST_SUITE_P(Cases, WaitEndTest, ::testing::ValuesIn(kEndCases),
                         [](const ::testing::TestParamInfo<EndCase> &info) {
                             return std::string(info.param.name);
                         });

} // namespace
