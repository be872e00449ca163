// WSASetBlockingHook and WSAUnhookBlockingHook against the fake server: their requests, the
// thread's hook window and message, the server's verdicts, the hook that runs once per
// message while the thread waits, and requests made from inside the hook while the
// thread's own request still waits, each of which must get its own answer.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "case_name.h"
#include "library_fixture.h"
#include "pages.h"
#include "protocol.h"
#include "sockets_fixture.h"
#include "worker.h"

namespace zemtest {
namespace {

using SetHookFn = FARPROC(WINAPI *)(FARPROC hook);
using UnhookFn = int(WINAPI *)();

constexpr WORD kOrdSetBlockingHook = 109;
constexpr WORD kOrdUnhookBlockingHook = 110;
constexpr int32_t kOuterAnswer = 10035;

const char kWaitObjectLine[] = "DETAIL:  WaitForSingleObject()=>WAIT_OBJECT_0";
const char kWaitTimeoutLine[] = "DETAIL:  WaitForSingleObject()=>WAIT_TIMEOUT";

// ---- hooks: plain procedures with the state of the test (one test per process) ----

volatile LONG hookCalls;
Wsock32 *hookLibrary;
enum class Nested { kNone, kIsBlocking, kCancel };
Nested hookNested = Nested::kNone;
DWORD hookDelayMs;
int hookNestedResult = -2;

INT_PTR WINAPI CountingHook() {
    InterlockedIncrement(&hookCalls);
    // Its value has no effect: only the number of calls counts.
    return InterlockedCompareExchange(&hookCalls, 0, 0) % 2;
}

INT_PTR WINAPI OtherHook() {
    return TRUE;
}
INT_PTR WINAPI ThirdHook() {
    return TRUE;
}

// Stores a code of its own while the thread's request waits, and reads it back at once.
constexpr int32_t kHookCode = 10036;
DWORD hookSeenLastError;

INT_PTR WINAPI CodeStoringHook() {
    InterlockedIncrement(&hookCalls);
    hookLibrary->setLastError(kHookCode);
    hookSeenLastError = GetLastError();
    return TRUE;
}

// Makes a request of its own while the thread's request waits.
INT_PTR WINAPI RequestingHook() {
    InterlockedIncrement(&hookCalls);
    if (hookDelayMs)
        Sleep(hookDelayMs);
    if (hookNested == Nested::kIsBlocking)
        hookNestedResult = hookLibrary->isBlocking();
    else if (hookNested == Nested::kCancel)
        hookNestedResult = hookLibrary->cancelBlockingCall();
    return TRUE;
}

FARPROC AsProc(INT_PTR(WINAPI *hook)()) {
    return reinterpret_cast<FARPROC>(hook);
}

// The hook window and message a WSASetBlockingHook request named.
struct HookTarget {
    HWND window;
    UINT message;
};

HookTarget TargetOf(const RecordedRequest &request) {
    HookTarget t = {nullptr, 0};
    if (request.payload.size() == zem::kSetHookRequestSize) {
        t.window = reinterpret_cast<HWND>(
            uintptr_t(zem::GetU32(request.payload.data() + zem::kSetHookOffWindow)));
        t.message = zem::GetU32(request.payload.data() + zem::kSetHookOffMessage);
    }
    return t;
}

BOOL CALLBACK CountHookWindow(HWND window, LPARAM count) {
    char name[32] = {};
    GetClassNameA(window, name, sizeof name);
    if (std::string(name) == zem::kHookWindowName)
        ++*reinterpret_cast<int *>(count);
    return TRUE;
}

int HookWindowsOf(DWORD threadId) {
    int count = 0;
    EnumThreadWindows(threadId, CountHookWindow, reinterpret_cast<LPARAM>(&count));
    return count;
}

std::vector<std::string> WaitOutcomes(const std::vector<std::string> &lines) {
    std::vector<std::string> out;
    for (const std::string &l : lines)
        if (l.find("DETAIL:  WaitForSingleObject()") == 0)
            out.push_back(l);
    return out;
}

class HooksTest : public LibraryTest {
  protected:
    LibrarySetup Setup() const override { return TraceSetup("EXDS"); }

    void SetUp() override {
        LibraryTest::SetUp();
        setHook_ = reinterpret_cast<SetHookFn>(
            GetProcAddress(lib_.module, MAKEINTRESOURCEA(kOrdSetBlockingHook)));
        unhook_ = reinterpret_cast<UnhookFn>(
            GetProcAddress(lib_.module, MAKEINTRESOURCEA(kOrdUnhookBlockingHook)));
        ASSERT_NE(nullptr, setHook_);
        ASSERT_NE(nullptr, unhook_);
        hookLibrary = &lib_;
        hookCalls = 0;
    }

    // The hook window and message of the n-th WSASetBlockingHook request.
    HookTarget Target(size_t n = 0) const {
        std::vector<RecordedRequest> requests = server_.RequestsOf(zem::kFnSetBlockingHook);
        return n < requests.size() ? TargetOf(requests[n]) : HookTarget{nullptr, 0};
    }

    // Sends the hook's message as the server does and returns once the hook has run.
    static bool RunHookOnce(const HookTarget &t) {
        DWORD_PTR result = 0;
        return SendMessageTimeoutA(t.window, t.message, 0, 0, SMTO_NORMAL, 10000, &result) != 0;
    }

    SetHookFn setHook_ = nullptr;
    UnhookFn unhook_ = nullptr;
};

// ---- what WSASetBlockingHook and WSAUnhookBlockingHook send ----

TEST_F(HooksTest, SetSendsTheThreadsOwnHookWindowAndTheRegisteredMessage) {
    Startup();
    server_.Script(zem::kFnSetBlockingHook, Answer{IntReply(1)});
    FARPROC returned = nullptr;
    HWND window = nullptr;
    DWORD owner = 0, ownerPid = 0;
    char className[32] = {}, title[32] = {};
    Worker caller([&] {
        returned = setHook_(AsProc(CountingHook));
        window = Target().window;
        owner = GetWindowThreadProcessId(window, &ownerPid);
        GetClassNameA(window, className, sizeof className);
        GetWindowTextA(window, title, sizeof title);
    });
    ASSERT_TRUE(caller.Join(4500));
    EXPECT_NE(nullptr, returned);
    EXPECT_NE(AsProc(CountingHook), returned);

    std::vector<RecordedRequest> requests = server_.RequestsOf(zem::kFnSetBlockingHook);
    ASSERT_EQ(1u, requests.size());
    const RecordedRequest &r = requests[0];
    EXPECT_EQ(RequestKind::kCopyData, r.kind);
    EXPECT_EQ(uintptr_t(server_.ZemMessageId()), r.dwData);
    UINT message = RegisterWindowMessageA("SETBLOCKINGHOOK");
    Bytes expected =
        WireBytes().I32(0).I32(int32_t(uintptr_t(window))).I32(int32_t(message)).I32(0);
    EXPECT_EQ(expected, r.payload);
    EXPECT_NE(nullptr, window);
    EXPECT_EQ(caller.ThreadId(), owner);
    EXPECT_EQ(GetCurrentProcessId(), ownerPid);
    EXPECT_STREQ("BLOCKINGHOOK32", className);
    EXPECT_STREQ("BLOCKINGHOOK32", title);

    char created[64];
    snprintf(created, sizeof created, "DETAIL:  BLOCKINGHOOK WINDOW WAS CREATED MyMsgID=%lX ",
             (unsigned long)message);
    std::string hook = PointerText(reinterpret_cast<const void *>(AsProc(CountingHook)));
    EXPECT_EQ(
        (Lines{" ENTRY:  WSASETBLOCKINGHOOK( )", created,
               " STATE:  RememberBlockingHook(" + hook + ")",
               "DETAIL:  ResetEvent()=>1  SENDMessage", "DETAIL:   SENDMessage=>1", kWaitObjectLine,
               "DETAIL:  while()", "  EXIT:  SetBlockingHook(" + hook + ")=>1"}),
        viewer_.LinesOf(caller.ThreadId()));
}

TEST_F(HooksTest, UnhookSendsTheScalarRequestAndDestroysTheWindow) {
    Startup();
    server_.Script(zem::kFnSetBlockingHook, Answer{IntReply(1)});
    server_.Script(zem::kFnUnhookBlockingHook, Answer{IntReply(0)});
    int result = -2;
    bool windowBefore = false, windowAfter = true;
    Worker caller([&] {
        setHook_(AsProc(CountingHook));
        windowBefore = IsWindow(Target().window) != 0;
        result = unhook_();
        windowAfter = IsWindow(Target().window) != 0;
    });
    ASSERT_TRUE(caller.Join(4500));
    EXPECT_EQ(0, result);
    EXPECT_TRUE(windowBefore);
    EXPECT_FALSE(windowAfter);

    std::vector<RecordedRequest> requests = server_.RequestsOf(zem::kFnUnhookBlockingHook);
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ(RequestKind::kScalar, requests[0].kind);
    EXPECT_EQ(0u, requests[0].scalar);
    Lines lines = viewer_.LinesOf(caller.ThreadId());
    // The unhook's lines, after those of the set call.
    Lines unhookLines;
    bool seen = false;
    for (const std::string &l : lines) {
        seen = seen || l == " ENTRY:  WSAUnhookBlockingHook()";
        if (seen)
            unhookLines.push_back(l);
    }
    EXPECT_EQ((Lines{" ENTRY:  WSAUnhookBlockingHook()", "DETAIL:  ResetEvent()=>1  SENDMessage",
                     "DETAIL:   SENDMessage=>1", kWaitObjectLine, "DETAIL:  while(0)",
                     "DETAIL:   CloseWindow()=>1", "  EXIT:  WSAUnhookBlockingHook( )=>0"}),
              unhookLines);
}

TEST_F(HooksTest, UnhookWithoutHookStillAsksTheServer) {
    Startup();
    server_.Script(zem::kFnUnhookBlockingHook, Answer{IntReply(0)});
    int result = -2, windows = -1;
    Worker caller([&] {
        result = unhook_();
        windows = HookWindowsOf(GetCurrentThreadId());
    });
    ASSERT_TRUE(caller.Join(4500));
    EXPECT_EQ(0, result);
    EXPECT_EQ(0, windows);
    EXPECT_EQ(1u, server_.RequestsOf(zem::kFnUnhookBlockingHook).size());
    Lines lines = viewer_.LinesOf(caller.ThreadId());
    EXPECT_EQ(0, std::count(lines.begin(), lines.end(), "DETAIL:   CloseWindow()=>1"));
}

// ---- the server's verdicts ----

struct VerdictCase {
    const char *name;
    Reply reply;
    bool accepted;
};

void PrintTo(const VerdictCase &c, std::ostream *os) {
    *os << c.name;
}

class SetVerdictTest : public HooksTest, public ::testing::WithParamInterface<VerdictCase> {};

// A refused first hook leaves no hook and no window behind.
TEST_P(SetVerdictTest, OnlyANonZeroVerdictInstallsTheHook) {
    Startup();
    server_.Script(zem::kFnSetBlockingHook, Answer{GetParam().reply});
    FARPROC returned = nullptr;
    int windows = -1;
    Worker caller([&] {
        returned = setHook_(AsProc(CountingHook));
        windows = HookWindowsOf(GetCurrentThreadId());
    });
    ASSERT_TRUE(caller.Join(4500));
    EXPECT_EQ(GetParam().accepted, returned != nullptr);
    EXPECT_EQ(GetParam().accepted ? 1 : 0, windows);
}

INSTANTIATE_TEST_SUITE_P(
    Verdicts, SetVerdictTest,
    ::testing::Values(VerdictCase{"One", IntReply(1), true}, VerdictCase{"Any", IntReply(-7), true},
                      VerdictCase{"Zero", IntReply(0), false},
                      VerdictCase{"NoPayload", EmptyReply(), false},
                      VerdictCase{"ThreeBytes", PayloadReply(Bytes{1, 0, 0}), false},
                      VerdictCase{"Bare", BareReply(1), false}),
    CaseName());

class UnhookVerdictTest : public HooksTest, public ::testing::WithParamInterface<VerdictCase> {};

TEST_P(UnhookVerdictTest, TheWindowGoesUnlessTheServerRefuses) {
    Startup();
    server_.Script(zem::kFnSetBlockingHook, Answer{IntReply(1)});
    server_.Script(zem::kFnUnhookBlockingHook, Answer{GetParam().reply});
    int result = -2, windows = -1;
    Worker caller([&] {
        setHook_(AsProc(CountingHook));
        result = unhook_();
        windows = HookWindowsOf(GetCurrentThreadId());
    });
    ASSERT_TRUE(caller.Join(4500));
    EXPECT_EQ(GetParam().accepted, result != SOCKET_ERROR);
    EXPECT_EQ(GetParam().accepted ? 0 : 1, windows);
}

INSTANTIATE_TEST_SUITE_P(Verdicts, UnhookVerdictTest,
                         ::testing::Values(VerdictCase{"Zero", IntReply(0), true},
                                           VerdictCase{"Other", IntReply(5), true},
                                           VerdictCase{"Refused", IntReply(-1), false},
                                           VerdictCase{"NoPayload", EmptyReply(), false},
                                           VerdictCase{"Bare", BareReply(0), false}),
                         CaseName());

// ---- the previous hook, one window ----

TEST_F(HooksTest, EachHookReturnsThePreviousOneAndReusesTheWindow) {
    Startup();
    server_.Script(zem::kFnSetBlockingHook, Answer{IntReply(1)});
    server_.Script(zem::kFnSetBlockingHook, Answer{IntReply(1)});
    server_.Script(zem::kFnSetBlockingHook, Answer{IntReply(0)});
    server_.Script(zem::kFnSetBlockingHook, Answer{IntReply(1)});
    FARPROC first = nullptr, second = nullptr, refused = nullptr, fourth = nullptr;
    int windows = -1;
    Worker caller([&] {
        first = setHook_(AsProc(CountingHook));
        second = setHook_(AsProc(OtherHook));
        refused = setHook_(AsProc(ThirdHook));
        fourth = setHook_(AsProc(CountingHook));
        windows = HookWindowsOf(GetCurrentThreadId());
    });
    ASSERT_TRUE(caller.Join(4500));
    EXPECT_NE(nullptr, first);
    EXPECT_EQ(AsProc(CountingHook), second);
    EXPECT_EQ(nullptr, refused);
    // The refused hook never was: the one before it is still the previous.
    EXPECT_EQ(AsProc(OtherHook), fourth);
    EXPECT_EQ(1, windows);
    for (size_t i = 1; i < 4; ++i)
        EXPECT_EQ(Target(0).window, Target(i).window) << "request " << i;
}

// The value returned for "no hook before" is a working hook, and can be installed again.
TEST_F(HooksTest, TheDefaultHookHandlesOneQueuedMessagePerCall) {
    Startup();
    server_.Script(zem::kFnSetBlockingHook, Answer{IntReply(1)});
    server_.Script(zem::kFnSetBlockingHook, Answer{IntReply(1)});
    INT_PTR withMessage = -1, withoutMessage = -1;
    FARPROC reinstalledPrevious = nullptr;
    Worker caller([&] {
        FARPROC standard = setHook_(AsProc(CountingHook));
        if (!standard)
            return;
        PostThreadMessageA(GetCurrentThreadId(), WM_APP, 0, 0);
        withMessage = standard();
        withoutMessage = standard();
        reinstalledPrevious = setHook_(standard);
    });
    ASSERT_TRUE(caller.Join(4500));
    EXPECT_EQ(TRUE, withMessage);
    EXPECT_EQ(FALSE, withoutMessage);
    EXPECT_EQ(AsProc(CountingHook), reinstalledPrevious);
}

// ---- refusals in the library ----

struct BadPointerCase {
    const char *name;
    bool null; // else a page that cannot be read
};

void PrintTo(const BadPointerCase &c, std::ostream *os) {
    *os << c.name;
}

class BadHookPointerTest : public HooksTest,
                           public ::testing::WithParamInterface<BadPointerCase> {};

TEST_P(BadHookPointerTest, ReturnsNullSendsNothingAndKeepsThePreviousHook) {
    Startup();
    server_.Script(zem::kFnSetBlockingHook, Answer{IntReply(1)});
    server_.Script(zem::kFnSetBlockingHook, Answer{IntReply(1)});
    GuardedBlock page(16);
    ASSERT_TRUE(page.Protect(PAGE_NOACCESS));
    FARPROC bad = GetParam().null ? nullptr : reinterpret_cast<FARPROC>(page.Data());
    FARPROC refused = AsProc(OtherHook), later = nullptr;
    size_t requestsAfterBad = 0;
    Lines badLines;
    Worker caller([&] {
        setHook_(AsProc(CountingHook));
        size_t before = MyLines().size();
        refused = setHook_(bad);
        Lines all = MyLines();
        badLines.assign(all.begin() + std::min(before, all.size()), all.end());
        requestsAfterBad = server_.RequestsOf(zem::kFnSetBlockingHook).size();
        later = setHook_(AsProc(OtherHook));
    });
    ASSERT_TRUE(caller.Join(4500));
    EXPECT_EQ(nullptr, refused);
    EXPECT_EQ(1u, requestsAfterBad);
    EXPECT_EQ(AsProc(CountingHook), later);
    EXPECT_EQ((Lines{" ENTRY:  WSASETBLOCKINGHOOK( )",
                     "  EXIT:   WSASetBlockingHook (bad function pointer)=>NULL"}),
              badLines);
}

INSTANTIATE_TEST_SUITE_P(Pointers, BadHookPointerTest,
                         ::testing::Values(BadPointerCase{"Null", true},
                                           BadPointerCase{"NoAccessPage", false}),
                         CaseName());

TEST_F(HooksTest, BeforeStartupBothRefuseWithoutContactingTheServer) {
    FARPROC set = AsProc(OtherHook);
    int unhooked = 0;
    Worker caller([&] {
        set = setHook_(AsProc(CountingHook));
        unhooked = unhook_();
    });
    ASSERT_TRUE(caller.Join(4500));
    EXPECT_EQ(nullptr, set);
    EXPECT_EQ(SOCKET_ERROR, unhooked);
    EXPECT_TRUE(server_.Requests().empty());
    EXPECT_TRUE(server_.Notices().empty());
    EXPECT_EQ((Lines{" ENTRY:  WSASETBLOCKINGHOOK( )", "  EXIT:   WSASetBlockingHook ()=>NULL",
                     " ENTRY:  WSAUnhookBlockingHook()", "  EXIT:   WSAUnhookBlockingHook()=>-1"}),
              viewer_.LinesOf(caller.ThreadId()));
}

// ---- the hook runs while the thread waits ----

// The thread installs `hook`, then waits in WSAGetLastError for an answer `outerMs` late.
class WaitingThread {
  public:
    WaitingThread(FakeServer &server, SetHookFn setHook, UnhookFn unhook, INT_PTR(WINAPI *hook)(),
                  DWORD outerMs, bool unhookFirst)
        : server_(server) {
        server.Script(zem::kFnSetBlockingHook, Answer{IntReply(1)});
        server.Script(zem::kFnUnhookBlockingHook, Answer{IntReply(0)});
        server.Script(zem::kFnGetLastError, Answer{After(outerMs, IntReply(kOuterAnswer))});
        worker_.reset(new Worker([this, setHook, unhook, hook, unhookFirst] {
            setHook(AsProc(hook));
            if (unhookFirst)
                unhook();
            SetLastError(kProgramLastError);
            outer_ = hookLibrary->getLastError();
            outerLastError_ = GetLastError();
        }));
    }
    // Waits until the request of WSAGetLastError is at the server.
    bool Waiting() { return server_.WaitForRequests(zem::kFnGetLastError, 1, 4000); }
    bool Join() { return worker_->Join(6000); }
    DWORD ThreadId() const { return worker_->ThreadId(); }
    int Outer() const { return outer_; }
    // The thread's Win32 last error once the waiting call returned.
    DWORD OuterLastError() const { return outerLastError_; }

  private:
    FakeServer &server_;
    std::unique_ptr<Worker> worker_;
    int outer_ = -2;
    DWORD outerLastError_ = 0;
};

TEST_F(HooksTest, TheHookRunsOncePerMessageOnTheWaitingThread) {
    Startup();
    WaitingThread thread(server_, setHook_, unhook_, CountingHook, 600, false);
    ASSERT_TRUE(thread.Waiting());
    HookTarget t = Target();
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(RunHookOnce(t));
    EXPECT_EQ(3, hookCalls);
    ASSERT_TRUE(thread.Join());
    EXPECT_EQ(kOuterAnswer, thread.Outer());
}

TEST_F(HooksTest, AfterUnhookNoMessageReachesTheHook) {
    Startup();
    WaitingThread thread(server_, setHook_, unhook_, CountingHook, 400, true);
    ASSERT_TRUE(thread.Waiting());
    EXPECT_FALSE(RunHookOnce(Target()));
    EXPECT_FALSE(IsWindow(Target().window));
    EXPECT_EQ(0, hookCalls);
    ASSERT_TRUE(thread.Join());
    EXPECT_EQ(kOuterAnswer, thread.Outer());
}

// ---- a request from inside the hook while the thread's own request waits ----

struct NestedCase {
    const char *name;
    Nested call;
    DWORD outerMs; // the waiting request's answer, this long after it arrived
    DWORD delayMs; // the hook waits this long before its request
    Reply nested;  // the answer to the hook's request
    int nestedResult;
};

void PrintTo(const NestedCase &c, std::ostream *os) {
    *os << c.name;
}

class NestedRequestTest : public HooksTest, public ::testing::WithParamInterface<NestedCase> {};

TEST_P(NestedRequestTest, EachRequestGetsItsOwnAnswer) {
    const NestedCase &c = GetParam();
    Startup();
    hookNested = c.call;
    hookDelayMs = c.delayMs;
    uint32_t function = c.call == Nested::kCancel ? zem::kFnCancelBlockingCall : zem::kFnIsBlocking;
    server_.Script(function, Answer{c.nested});
    WaitingThread thread(server_, setHook_, unhook_, RequestingHook, c.outerMs, false);
    ASSERT_TRUE(thread.Waiting());
    EXPECT_TRUE(RunHookOnce(Target()));
    ASSERT_TRUE(thread.Join());

    EXPECT_EQ(1, hookCalls);
    EXPECT_EQ(c.nestedResult, hookNestedResult);
    EXPECT_EQ(kOuterAnswer, thread.Outer());
    std::vector<RecordedRequest> nested = server_.RequestsOf(function);
    ASSERT_EQ(1u, nested.size());
    EXPECT_EQ(server_.RequestsOf(zem::kFnGetLastError)[0].window, nested[0].window);
    // Both were woken by their answers, none by the end of a five-second wait.
    Lines waits = WaitOutcomes(viewer_.LinesOf(thread.ThreadId()));
    EXPECT_EQ(0, std::count(waits.begin(), waits.end(), kWaitTimeoutLine));
}

INSTANTIATE_TEST_SUITE_P(
    Orders, NestedRequestTest,
    ::testing::Values(
        // Answered by the server from inside the blocking wait: it overtakes.
        NestedCase{"OvertakingDuringItsSend", Nested::kIsBlocking, 600, 0,
                   WithWParam(zem::kOvertakingReply, IntReply(1)), TRUE},
        NestedCase{"OvertakingAfterItsSend", Nested::kIsBlocking, 600, 0,
                   After(100, WithWParam(zem::kOvertakingReply, IntReply(1))), TRUE},
        NestedCase{"CancelOvertaking", Nested::kCancel, 600, 0,
                   WithWParam(zem::kOvertakingReply, IntReply(0)), 0},
        // The waiting request was answered while the hook ran, before its request.
        NestedCase{"WaitingAnsweredFirst", Nested::kIsBlocking, 100, 400, IntReply(0), FALSE},
        // ... or while the hook's request waited: answers in the order of the requests.
        NestedCase{"WaitingAnsweredDuringTheHooksWait", Nested::kIsBlocking, 300, 0,
                   After(700, IntReply(0)), FALSE},
        NestedCase{"CancelAfterTheCallEnded", Nested::kCancel, 100, 400, IntReply(-1),
                   SOCKET_ERROR}),
    CaseName());

// ---- the Win32 last error of a call made inside the hook ----

// The hook's call leaves its code for the hook; the waiting call, which stores none, then
// leaves what the hook's call left, as a call that touched nothing would.
TEST_F(HooksTest, AWaitingCallWithoutCodeLeavesWhatTheHooksCallLeft) {
    Startup();
    WaitingThread thread(server_, setHook_, unhook_, CodeStoringHook, 600, false);
    ASSERT_TRUE(thread.Waiting());
    EXPECT_TRUE(RunHookOnce(Target()));
    ASSERT_TRUE(thread.Join());
    EXPECT_EQ(1, hookCalls);
    EXPECT_EQ(DWORD(kHookCode), hookSeenLastError);
    EXPECT_EQ(kOuterAnswer, thread.Outer());
    EXPECT_EQ(DWORD(kHookCode), thread.OuterLastError());
}

// A waiting call that fails leaves its own code, not the one of the hook's call.
TEST_F(HooksTest, AWaitingCallThatFailsLeavesItsOwnCode) {
    Startup();
    SocketsApi api{};
    std::string error;
    ASSERT_TRUE(LoadSocketsApi(lib_.module, &api, &error)) << error;
    server_.Script(zem::kFnSetBlockingHook, Answer{IntReply(1)});
    server_.Script(zem::kFnConnect,
                   Answer{After(600, PayloadReply(WireBytes().I32(-1).I32(WSAECONNREFUSED)))});
    sockaddr_in peer = {};
    peer.sin_family = AF_INET;
    int result = -2;
    DWORD lastError = 0;
    Worker caller([&] {
        setHook_(AsProc(CodeStoringHook));
        SetLastError(kProgramLastError);
        result = api.connect(7, reinterpret_cast<sockaddr *>(&peer), sizeof peer);
        lastError = GetLastError();
    });
    ASSERT_TRUE(server_.WaitForRequests(zem::kFnConnect, 1, 4000));
    EXPECT_TRUE(RunHookOnce(Target()));
    ASSERT_TRUE(caller.Join(6000));
    EXPECT_EQ(1, hookCalls);
    EXPECT_EQ(DWORD(kHookCode), hookSeenLastError);
    EXPECT_EQ(SOCKET_ERROR, result);
    EXPECT_EQ(DWORD(WSAECONNREFUSED), lastError);
}

// The hook's request waits; a further message meanwhile does not run the hook inside itself.
TEST_F(HooksTest, TheHookIsNotRunAgainInsideItself) {
    Startup();
    hookNested = Nested::kIsBlocking;
    // Answered from inside the blocking wait, as the server does.
    server_.Script(zem::kFnIsBlocking,
                   Answer{After(500, WithWParam(zem::kOvertakingReply, IntReply(1)))});
    WaitingThread thread(server_, setHook_, unhook_, RequestingHook, 1200, false);
    ASSERT_TRUE(thread.Waiting());
    HookTarget t = Target();
    Worker first([&] { RunHookOnce(t); });
    ASSERT_TRUE(server_.WaitForRequests(zem::kFnIsBlocking, 1, 4000));
    EXPECT_TRUE(RunHookOnce(t));
    ASSERT_TRUE(first.Join(4000));
    ASSERT_TRUE(thread.Join());
    EXPECT_EQ(1, hookCalls);
    EXPECT_EQ(TRUE, hookNestedResult);
    EXPECT_EQ(kOuterAnswer, thread.Outer());
}

} // namespace
} // namespace zemtest
