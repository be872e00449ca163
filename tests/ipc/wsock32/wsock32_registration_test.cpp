// Thread records and their registration with the server: notices 651/652/653, the wait for
// a thread's server window, and answers addressed to threads the library does not know.
#include <gtest/gtest.h>

#include <stdio.h>

#include <memory>
#include <set>
#include <string>

#include "channel_pass.h"
#include "case_name.h"
#include "library_fixture.h"
#include "protocol.h"
#include "worker.h"

namespace zemtest {
namespace {

constexpr uint32_t kRegister = 651;
constexpr uint32_t kThreadWindow = 652;
constexpr uint32_t kGone = 653;

std::string ClassOf(HWND window) {
    char name[256] = "";
    GetClassNameA(window, name, sizeof name);
    return name;
}

std::string TitleOf(HWND window) {
    char title[256] = "";
    GetWindowTextA(window, title, sizeof title);
    return title;
}

uint32_t Word(const Bytes &b, size_t offset) {
    return zem::GetU32(b.data() + offset);
}

class RegistrationTest : public LibraryTest {
  protected:
    // A registered thread that made one call and stays until `leave` opens; NULL when its
    // call did not reach the server.
    std::unique_ptr<Worker> ParkedCaller(Gate &leave) {
        size_t before = server_.RequestsOf(zem::kFnGetLastError).size();
        std::unique_ptr<Worker> caller(new Worker([this, &leave] {
            lib_.getLastError();
            leave.Wait(INFINITE);
        }));
        if (!server_.WaitForRequests(zem::kFnGetLastError, before + 1, 10000))
            return nullptr;
        return caller;
    }
};

TEST_F(RegistrationTest, FirstCallAnnouncesTheThreadOnceWithTheLibraryWindow) {
    Startup();
    lib_.getLastError();
    lib_.isBlocking();
    lib_.setLastError(3);
    lib_.cleanup();

    std::vector<RecordedNotice> notices = server_.NoticesOf(kRegister);
    ASSERT_EQ(1u, notices.size());
    EXPECT_EQ(Me(), notices[0].threadId);
    // The window channel's notice is the 8-byte {window, pid}; the shared channel's asks for
    // the slot in the same notice: version and a nonce behind it.
    if (zemtest::SharedChannelPass()) {
        ASSERT_EQ(size_t(zem::kSlotNoticeSize), notices[0].payload.size());
        zem::SlotNotice ask;
        ASSERT_TRUE(zem::SlotNoticeDecode(
            zem::MakePayload(notices[0].payload.data(), notices[0].payload.size()), &ask));
        EXPECT_EQ(zem::kSlotVersion, ask.version);
        EXPECT_TRUE(ask.nonce[0] != 0 || ask.nonce[1] != 0);
    } else {
        ASSERT_EQ(8u, notices[0].payload.size());
    }
    HWND library = reinterpret_cast<HWND>(uintptr_t(Word(notices[0].payload, 0)));
    EXPECT_EQ(GetCurrentProcessId(), Word(notices[0].payload, 4));

    char expected[32];
    snprintf(expected, sizeof expected, "WSOCK32%08lX", (unsigned long)GetCurrentProcessId());
    EXPECT_EQ(expected, ClassOf(library));
    EXPECT_EQ(expected, TitleOf(library));
    EXPECT_FALSE(IsWindowVisible(library));
    DWORD ownerProcess = 0;
    DWORD owner = GetWindowThreadProcessId(library, &ownerProcess);
    EXPECT_EQ(GetCurrentProcessId(), ownerProcess);
    EXPECT_NE(Me(), owner) << "the library window belongs to the listener thread";

    // Every request of the thread went to the one window the server gave it.
    std::vector<RecordedRequest> requests = server_.Requests();
    EXPECT_EQ(5u, requests.size());
    for (const RecordedRequest &r : requests)
        EXPECT_EQ(server_.ThreadWindow(Me()), r.window) << "function " << r.function;
}

TEST_F(RegistrationTest, EachCallingThreadIsAnnouncedOnceAndTheListenerNever) {
    Startup();
    Worker a([&] {
        lib_.getLastError();
        lib_.getLastError();
    });
    Worker b([&] {
        lib_.isBlocking();
        lib_.getLastError();
    });
    ASSERT_TRUE(a.Join(10000));
    ASSERT_TRUE(b.Join(10000));

    std::multiset<uint32_t> announced;
    for (const RecordedNotice &n : server_.NoticesOf(kRegister))
        announced.insert(n.threadId);
    EXPECT_EQ((std::multiset<uint32_t>{Me(), a.ThreadId(), b.ThreadId()}), announced);

    HWND windowA = server_.ThreadWindow(a.ThreadId());
    HWND windowB = server_.ThreadWindow(b.ThreadId());
    EXPECT_NE(windowA, windowB);
    size_t fromA = 0, fromB = 0;
    for (const RecordedRequest &r : server_.Requests()) {
        if (r.window == windowA)
            ++fromA;
        if (r.window == windowB)
            ++fromB;
    }
    EXPECT_EQ(2u, fromA);
    EXPECT_EQ(2u, fromB);
}

TEST_F(RegistrationTest, FirstCallWaitsForTheThreadWindowAndLaterCallsDoNot) {
    server_.HoldRegistrations();
    Gate started, proceed;
    int startupResult = -2, lastError = -2;
    Worker caller([&] {
        WSADATA data;
        startupResult = lib_.startup(0x0101, &data);
        started.Open();
        proceed.Wait(INFINITE);
        lastError = lib_.getLastError();
    });
    ASSERT_TRUE(server_.WaitForNotices(kRegister, 1, 10000));
    // Longer than the thread's one-second registration waits.
    EXPECT_FALSE(started.Wait(2500));
    EXPECT_TRUE(server_.Requests().empty());
    EXPECT_EQ(1u, server_.NoticesOf(kRegister).size()) << "a notice that was taken is not resent";

    double released = server_.Now();
    server_.ReleaseRegistrations();
    ASSERT_TRUE(started.Wait(10000));
    EXPECT_EQ(0, startupResult);
    std::vector<RecordedRequest> requests = server_.RequestsOf(zem::kFnStartup);
    ASSERT_EQ(1u, requests.size());
    EXPECT_GT(requests[0].atMs, released);

    // Any new registration would now hang: the thread's next call must not need one.
    server_.HoldRegistrations();
    proceed.Open();
    ASSERT_TRUE(caller.Join(10000));
    EXPECT_EQ(0, lastError);
    EXPECT_EQ(1u, server_.NoticesOf(kRegister).size());
}

struct ShortThreadWindowCase {
    size_t size;
    bool insideTheNotice; // the answer arrives before the 651 send has returned
};

class ShortThreadWindowTest : public LibraryTest,
                              public ::testing::WithParamInterface<ShortThreadWindowCase> {};

TEST_P(ShortThreadWindowTest, IsIgnoredAndTheThreadAnnouncesItselfAgain) {
    server_.ScriptRegistration(Bytes(GetParam().size, 0x5A), GetParam().insideTheNotice);
    int result = -2;
    Worker caller([&] {
        WSADATA data;
        result = lib_.startup(0x0101, &data);
    });
    ASSERT_TRUE(caller.Join(15000));
    EXPECT_EQ(0, result);

    std::vector<RecordedNotice> notices = server_.NoticesOf(kRegister);
    ASSERT_EQ(2u, notices.size());
    EXPECT_EQ(caller.ThreadId(), notices[0].threadId);
    EXPECT_EQ(caller.ThreadId(), notices[1].threadId);
    std::vector<RecordedRequest> requests = server_.Requests();
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ(server_.ThreadWindow(caller.ThreadId()), requests[0].window);
}

INSTANTIATE_TEST_SUITE_P(Sizes, ShortThreadWindowTest,
                         ::testing::Values(ShortThreadWindowCase{0, false},
                                           ShortThreadWindowCase{1, false},
                                           ShortThreadWindowCase{3, false},
                                           ShortThreadWindowCase{0, true},
                                           ShortThreadWindowCase{3, true}));

// ---- a server without room for the thread ----

constexpr int kNoBuffers = 10055; // WSAENOBUFS

std::vector<RecordedRequest> RequestsFrom(const FakeServer &server, DWORD tid) {
    std::vector<RecordedRequest> mine;
    for (const RecordedRequest &r : server.Requests())
        if (r.threadId == tid)
            mine.push_back(r);
    return mine;
}

TEST_F(RegistrationTest, RefusedThreadFailsAtOnceKeepsItsErrorAndRegistersAtALaterCall) {
    Startup();
    server_.ScriptRegistration(RefusalBytes(kNoBuffers));
    BOOL refusedCall = -1, laterCall = -1;
    int errorAfterRefusal = 0, errorSetLocally = 0, errorAfterRegistration = -1;
    size_t noticesWhileRefused = 0;
    Worker caller([&] {
        refusedCall = lib_.isBlocking();
        errorAfterRefusal = lib_.getLastError();
        lib_.setLastError(77);
        errorSetLocally = lib_.getLastError();
        noticesWhileRefused = server_.NoticesOf(kRegister).size();
        laterCall = lib_.isBlocking();
        errorAfterRegistration = lib_.getLastError();
    });
    ASSERT_TRUE(caller.Join(15000)) << "a refused thread must not wait for a worker";

    EXPECT_EQ(FALSE, refusedCall);
    EXPECT_EQ(kNoBuffers, errorAfterRefusal);
    EXPECT_EQ(77, errorSetLocally) << "the refused thread's error stays with the thread";
    // Main thread and caller once each: the error calls do not announce it again.
    EXPECT_EQ(2u, noticesWhileRefused);

    std::vector<RecordedNotice> notices;
    for (const RecordedNotice &n : server_.NoticesOf(kRegister))
        if (n.threadId == caller.ThreadId())
            notices.push_back(n);
    ASSERT_EQ(2u, notices.size()) << "the call after the refusal announces the thread again";
    std::vector<RecordedRequest> requests = RequestsFrom(server_, caller.ThreadId());
    ASSERT_EQ(2u, requests.size());
    EXPECT_EQ(zem::kFnIsBlocking, requests[0].function);
    EXPECT_EQ(zem::kFnGetLastError, requests[1].function);
    for (const RecordedRequest &r : requests)
        EXPECT_GT(r.atMs, notices[1].atMs) << "nothing is sent while the thread is refused";
    EXPECT_EQ(0, errorAfterRegistration) << "once registered the server holds the error";
    EXPECT_EQ(FALSE, laterCall);
}

struct RefusalCase {
    const char *name;
    Bytes payload;
    bool insideTheNotice; // the answer arrives before the 651 send has returned
    int refusedWith;      // 0: no refusal, the thread announces itself again
};

void PrintTo(const RefusalCase &c, std::ostream *os) {
    *os << c.name;
}

Bytes Words(std::initializer_list<uint32_t> words) {
    Bytes b;
    for (uint32_t w : words)
        for (int i = 0; i < 4; ++i)
            b.push_back(uint8_t(w >> (8 * i)));
    return b;
}

class RefusalAnswerTest : public LibraryTest, public ::testing::WithParamInterface<RefusalCase> {};

// WSAStartup returns its error itself, so its result shows the refusal's code.
TEST_P(RefusalAnswerTest, RefusalEndsTheFirstCallAndAnythingElseIsAnnouncedAgain) {
    server_.ScriptRegistration(GetParam().payload, GetParam().insideTheNotice);
    int result = -2, secondResult = -2;
    Worker caller([&] {
        WSADATA data;
        result = lib_.startup(0x0101, &data);
        // After a refusal the next call announces the thread again.
        if (result != 0)
            secondResult = lib_.startup(0x0101, &data);
    });
    ASSERT_TRUE(caller.Join(15000));
    std::vector<RecordedNotice> notices = server_.NoticesOf(kRegister);
    std::vector<RecordedRequest> requests = RequestsFrom(server_, caller.ThreadId());
    if (GetParam().refusedWith) {
        EXPECT_EQ(GetParam().refusedWith, result);
        EXPECT_EQ(0, secondResult);
        ASSERT_EQ(2u, notices.size());
        ASSERT_EQ(1u, requests.size());
        EXPECT_GT(requests[0].atMs, notices[1].atMs);
    } else {
        EXPECT_EQ(0, result);
        ASSERT_EQ(2u, notices.size()) << "not a refusal: the thread announces itself again";
        EXPECT_EQ(1u, requests.size());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, RefusalAnswerTest,
    ::testing::Values(RefusalCase{"NoBuffers", RefusalBytes(kNoBuffers), false, kNoBuffers},
                      RefusalCase{"NoBuffersInsideTheNotice", RefusalBytes(kNoBuffers), true,
                                  kNoBuffers},
                      RefusalCase{"TheCodeTheServerNames", RefusalBytes(10050), false, 10050},
                      RefusalCase{"ErrorZero", Words({0, 0}), false, 0},
                      RefusalCase{"ErrorZeroInsideTheNotice", Words({0, 0}), true, 0},
                      RefusalCase{"LongerThanARefusal", Words({0, kNoBuffers, 0}), false, 0}),
    CaseName());

TEST_F(RegistrationTest, ARefusedThreadThatEndsIsNotReportedGone) {
    Startup();
    Gate leave;
    std::unique_ptr<Worker> caller = ParkedCaller(leave);
    ASSERT_TRUE(caller);
    server_.ScriptRegistration(RefusalBytes(kNoBuffers));
    int error = 0;
    Worker refused([&] {
        lib_.isBlocking();
        error = lib_.getLastError();
    });
    ASSERT_TRUE(refused.Join(15000));
    EXPECT_EQ(kNoBuffers, error);
    // The caller's own 653 shows that the refused thread's end has been handled by then.
    leave.Open();
    ASSERT_TRUE(caller->Join(10000));
    ASSERT_TRUE(server_.WaitForNotices(kGone, 1, 5000));
    std::vector<RecordedNotice> gone = server_.NoticesOf(kGone);
    ASSERT_EQ(1u, gone.size());
    EXPECT_EQ(caller->ThreadId(), gone[0].threadId);
}

TEST_F(RegistrationTest, ThreadThatCalledIsReportedGoneAtItsEnd) {
    Startup();
    Worker caller([&] { lib_.getLastError(); });
    ASSERT_TRUE(caller.Join(10000));
    ASSERT_TRUE(server_.WaitForNotices(kGone, 1, 5000));

    std::vector<RecordedNotice> gone = server_.NoticesOf(kGone);
    ASSERT_EQ(1u, gone.size());
    EXPECT_EQ(caller.ThreadId(), gone[0].threadId);
    ASSERT_EQ(8u, gone[0].payload.size());
    EXPECT_EQ(uint32_t(uintptr_t(server_.LibraryWindow())), Word(gone[0].payload, 0));
    EXPECT_EQ(GetCurrentProcessId(), Word(gone[0].payload, 4));
}

TEST_F(RegistrationTest, ThreadThatNeverCalledCausesNoNotice) {
    Startup();
    // The caller stays alive while the idle thread ends, so the two ids differ; its own
    // notice at its end shows that the idle thread's end has been handled by then.
    Gate leave;
    std::unique_ptr<Worker> caller = ParkedCaller(leave);
    ASSERT_TRUE(caller);
    Worker idle([] {});
    ASSERT_TRUE(idle.Join(10000));
    leave.Open();
    ASSERT_TRUE(caller->Join(10000));
    ASSERT_TRUE(server_.WaitForNotices(kGone, 1, 5000));

    for (const RecordedNotice &n : server_.Notices())
        EXPECT_NE(idle.ThreadId(), n.threadId) << "notice " << n.notice;
    std::vector<RecordedNotice> gone = server_.NoticesOf(kGone);
    ASSERT_EQ(1u, gone.size());
    EXPECT_EQ(caller->ThreadId(), gone[0].threadId);
}

TEST_F(RegistrationTest, ThreadEndDoesNotHangOnAServerThatStoppedAnswering) {
    Startup();
    Gate leave;
    std::unique_ptr<Worker> caller = ParkedCaller(leave);
    ASSERT_TRUE(caller);
    server_.Freeze(15000);
    leave.Open();
    // The gone notice is bounded by its send timeout.
    EXPECT_TRUE(caller->Join(12000));
    EXPECT_TRUE(server_.Frozen()) << "the thread ended only once the server answered again";
}

// ---- answers for threads without a record ----

enum class Stranger { kLiveThread, kZero, kAllOnes };

struct StrangerCase {
    const char *name;
    Stranger who;
    bool bare;
};

void PrintTo(const StrangerCase &c, std::ostream *os) {
    *os << c.name;
}

class UnknownThreadReplyTest : public LibraryTest,
                               public ::testing::WithParamInterface<StrangerCase> {};

TEST_P(UnknownThreadReplyTest, IsDroppedAndTheWaitingCallGetsItsOwnAnswer) {
    Startup();
    Gate leave;
    Worker live([&] { leave.Wait(INFINITE); }); // alive, never called the library
    uint32_t stranger = GetParam().who == Stranger::kLiveThread ? live.ThreadId()
                        : GetParam().who == Stranger::kZero     ? 0u
                                                                : 0xFFFFFFFFu;
    Reply foreign = GetParam().bare ? BareReply(4) : IntReply(10061);
    server_.Script(zem::kFnGetLastError,
                   Answer{ToThread(stranger, foreign), After(300, IntReply(10054))});

    EXPECT_EQ(10054, lib_.getLastError());
    std::vector<SentMessage> sent = server_.Sent();
    ASSERT_FALSE(sent.empty());
    bool found = false;
    for (const SentMessage &s : sent) {
        if (s.threadId != stranger)
            continue;
        found = true;
        EXPECT_TRUE(s.delivered);
        EXPECT_EQ(0, s.result);
    }
    EXPECT_TRUE(found);
    leave.Open();
    EXPECT_TRUE(live.Join(10000));
}

INSTANTIATE_TEST_SUITE_P(
    Strangers, UnknownThreadReplyTest,
    ::testing::Values(StrangerCase{"LiveThreadPayload", Stranger::kLiveThread, false},
                      StrangerCase{"LiveThreadBare", Stranger::kLiveThread, true},
                      StrangerCase{"ZeroPayload", Stranger::kZero, false},
                      StrangerCase{"AllOnesBare", Stranger::kAllOnes, true}),
    CaseName());

} // namespace
} // namespace zemtest
