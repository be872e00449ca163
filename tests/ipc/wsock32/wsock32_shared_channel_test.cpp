// CHANNEL=shared against the fake server: a thread asks once for a slot and, granted one,
// sends its requests through it with the lines of the window channel; a refusal or a grant
// it cannot vouch for leaves it on window messages, touching nothing the grant named; and
// slot answers it did not ask for (lengths beyond the page, numbers out of turn, bytes that
// change while it copies) never end a call with what they hold.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "case_name.h"
#include "protocol.h"
#include "server_replies.h"
#include "sockets_fixture.h"
#include "worker.h"

namespace zemtest {
namespace {

constexpr DWORD kFlagWaitMs = 5000;

class SharedChannelTest : public SocketsTest {
  protected:
    LibrarySetup Setup() const override {
        LibrarySetup setup = TraceSetup(kSocketsTraceLetters);
        setup.keys.push_back(IniKey{"CHANNEL", "shared"});
        return setup;
    }
    void SetUp() override {
        SocketsTest::SetUp();
        server_.OfferSlots(true);
    }

    // WSAGetLastError on a thread of its own, answered with `answer` (unless a slot writer
    // is scripted).
    CallOutcome GetLastError(const Answer &answer) {
        server_.Script(zem::kFnGetLastError, answer);
        return Call([&] { return lib_.getLastError(); });
    }

    size_t AsksOf(DWORD threadId) const {
        size_t n = 0;
        for (const RecordedRequest &r : server_.SlotAsks())
            n += r.threadId == threadId;
        return n;
    }
};

Lines GetLastErrorLines(const std::string &result) {
    return {" ENTRY:  WSAGetLastError()", "DETAIL:  ResetEvent()=>1  SENDMessage",
            "DETAIL:   SENDMessage=>1",   kWaitObject,
            "DETAIL:  while(0)",          "  EXIT:  WSAGetLastError()=>" + result};
}

TEST_F(SharedChannelTest, AGrantedSlotCarriesTheThreadsRequestsWithTheWindowChannelsLines) {
    Startup();
    CallOutcome first = GetLastError(Answer{IntReply(10035)});
    ASSERT_TRUE(first.returned);
    EXPECT_EQ(10035, first.result);
    EXPECT_EQ(GetLastErrorLines("10035"), first.lines);
    // The thread asked once, before its first request, and has a slot of its own.
    EXPECT_EQ(1u, AsksOf(first.threadId));
    size_t slots = 0;
    for (const FakeSlot &s : server_.Slots())
        slots += s.threadId == first.threadId;
    EXPECT_EQ(1u, slots);
    std::vector<RecordedRequest> asked = server_.RequestsOf(zem::kFnGetLastError);
    ASSERT_EQ(1u, asked.size());
    EXPECT_TRUE(asked[0].viaSlot);
    EXPECT_EQ(zem::kFnGetLastError, asked[0].function);
    EXPECT_EQ(RequestKind::kScalar, asked[0].kind);
    // Its answer went into the slot: by window it had its 652 and the grant only.
    size_t byWindow = 0, bySlot = 0;
    for (const SentMessage &s : server_.Sent()) {
        if (s.threadId != first.threadId)
            continue;
        (s.viaSlot ? bySlot : byWindow)++;
    }
    EXPECT_EQ(2u, byWindow);
    EXPECT_EQ(1u, bySlot);

    // The next calls of the thread go the same way; a one-way request keeps its turn.
    CallOutcome again = Call([&] {
        lib_.setLastError(10061);
        server_.Script(zem::kFnGetLastError, Answer{IntReply(10061)});
        return lib_.getLastError();
    });
    EXPECT_EQ(10061, again.result);
    std::vector<RecordedRequest> own;
    for (const RecordedRequest &r : server_.Requests())
        if (r.threadId == again.threadId)
            own.push_back(r);
    ASSERT_EQ(2u, own.size());
    EXPECT_EQ(zem::kFnSetLastError, own[0].function);
    EXPECT_EQ(zem::kFnGetLastError, own[1].function);
    EXPECT_TRUE(own[0].viaSlot && own[1].viaSlot);
    EXPECT_EQ(1u, AsksOf(again.threadId));
}

// The library's requests fit the server's slots (a send goes in pieces of at most 256 KB);
// a slot granted smaller shows what a request that does not fit does.
TEST_F(SharedChannelTest, ARequestLargerThanTheSlotGoesByWindowMessage) {
    server_.SlotCapacities(4096, 4096);
    Startup();
    SOCKET s = 7;
    std::vector<char> small(64, 'a'), large(4096, 'b');
    server_.Script(zem::kFnSend, Answer{PayloadReply(StatusBytes(64, 0))});
    server_.Script(zem::kFnSend, Answer{PayloadReply(StatusBytes(int32_t(large.size()), 0))});
    server_.Script(zem::kFnSend, Answer{PayloadReply(StatusBytes(64, 0))});
    CallOutcome out = Call([&] {
        int a = api_.send(s, small.data(), int(small.size()), 0);
        int b = api_.send(s, large.data(), int(large.size()), 0);
        int c = api_.send(s, small.data(), int(small.size()), 0);
        return a == 64 && b == int(large.size()) && c == 64 ? 1 : 0;
    });
    EXPECT_EQ(1, out.result);
    std::vector<RecordedRequest> sends = server_.RequestsOf(zem::kFnSend);
    ASSERT_EQ(3u, sends.size());
    EXPECT_TRUE(sends[0].viaSlot);
    EXPECT_FALSE(sends[1].viaSlot) << "its data does not fit: by window";
    EXPECT_EQ(zem::kDataRequestHeaderSize + large.size(), sends[1].payload.size());
    EXPECT_TRUE(sends[2].viaSlot);
}

// ---- a thread that gets no slot it can use ----

struct FallbackCase {
    const char *name;
    enum Kind {
        kRefused,          // the fake does not offer slots: refused like any unknown function
        kShortGrant,       // a success too short to be a grant
        kNoSection,        // the grant names an event of this process as its section
        kSmallSection,     // a section smaller than the capacity granted
        kForeignNonce,     // a slot whose header carries another nonce
        kCapacityDisagrees // a real slot whose grant names another capacity than its header
    } kind;
};

void PrintTo(const FallbackCase &c, std::ostream *os) {
    *os << c.name;
}

class FallbackTest : public SharedChannelTest, public ::testing::WithParamInterface<FallbackCase> {
  protected:
    void TearDown() override {
        SharedChannelTest::TearDown();
        for (HANDLE h : objects_)
            CloseHandle(h);
    }

    Bytes Grant(HANDLE section) {
        zem::SlotGrant g = {0,
                            0,
                            uint32_t(uintptr_t(section)),
                            uint32_t(uintptr_t(event_)),
                            uint32_t(uintptr_t(event_)),
                            uint32_t(zem::kSlotCapacity),
                            1};
        Bytes b(zem::kSlotGrantSize);
        zem::SlotGrantEncode(b.data(), g);
        return b;
    }
    HANDLE Keep(HANDLE h) {
        objects_.push_back(h);
        return h;
    }

    HANDLE event_ = nullptr;
    std::vector<HANDLE> objects_;
};

TEST_P(FallbackTest, TheThreadStaysOnWindowMessagesAndLeavesTheGrantsHandlesAlone) {
    event_ = Keep(CreateEventA(nullptr, FALSE, FALSE, nullptr));
    HANDLE named = nullptr;
    switch (GetParam().kind) {
    case FallbackCase::kRefused:
        server_.OfferSlots(false);
        break;
    case FallbackCase::kShortGrant:
        server_.ScriptGrant(StatusBytes(0, 0));
        break;
    case FallbackCase::kNoSection:
        named = event_;
        server_.ScriptGrant(Grant(named));
        break;
    case FallbackCase::kSmallSection:
        named = Keep(
            CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, nullptr));
        server_.ScriptGrant(Grant(named));
        break;
    case FallbackCase::kForeignNonce: {
        named = Keep(CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                        DWORD(zem::kSlotSize), nullptr));
        uint8_t *view = static_cast<uint8_t *>(MapViewOfFile(named, FILE_MAP_WRITE, 0, 0, 0));
        ASSERT_NE(view, nullptr);
        const uint32_t other[2] = {1, 2};
        zem::SlotInitialise(view, other);
        UnmapViewOfFile(view);
        server_.ScriptGrant(Grant(named));
        break;
    }
    case FallbackCase::kCapacityDisagrees:
        server_.SlotCapacities(uint32_t(zem::kSlotCapacity), 4096);
        break;
    }
    Startup();
    CallOutcome first = GetLastError(Answer{IntReply(10035)});
    CallOutcome second = Call([&] {
        server_.Script(zem::kFnGetLastError, Answer{IntReply(10036)});
        return lib_.getLastError();
    });
    ASSERT_TRUE(first.returned && second.returned);
    EXPECT_EQ(10035, first.result);
    EXPECT_EQ(GetLastErrorLines("10035"), first.lines);
    EXPECT_EQ(10036, second.result);
    // Each thread asked once; both calls went by window.
    EXPECT_EQ(1u, AsksOf(first.threadId));
    EXPECT_EQ(1u, AsksOf(second.threadId));
    for (const RecordedRequest &r : server_.RequestsOf(zem::kFnGetLastError))
        EXPECT_FALSE(r.viaSlot);
    // Nothing the grant named was closed: it was not proven to be the worker's.
    for (HANDLE h : objects_) {
        DWORD flags = 0;
        EXPECT_TRUE(GetHandleInformation(h, &flags)) << "handle " << h;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Grants, FallbackTest,
    ::testing::Values(FallbackCase{"Refused", FallbackCase::kRefused},
                      FallbackCase{"ShortGrant", FallbackCase::kShortGrant},
                      FallbackCase{"NoSection", FallbackCase::kNoSection},
                      FallbackCase{"SmallSection", FallbackCase::kSmallSection},
                      FallbackCase{"ForeignNonce", FallbackCase::kForeignNonce},
                      FallbackCase{"CapacityDisagrees", FallbackCase::kCapacityDisagrees}),
    CaseName());

// ---- slot answers the library never asked for ----

// Waits until the library says it waits on the slot; false when it did not within the bound.
bool CallerWaits(const uint8_t *view) {
    for (DWORD start = GetTickCount(); GetTickCount() - start < kFlagWaitMs; Sleep(1))
        if (zem::SlotLoad(view, zem::kSlotOffCallerWaiting))
            return true;
    return false;
}

// Publishes an answer as raw fields and wakes the caller as the worker does.
void PublishRaw(uint8_t *view, HANDLE answerEvent, uint32_t seq, uint32_t status, uint32_t length,
                const Bytes &data) {
    if (!data.empty())
        memcpy(view + zem::kSlotOffData, data.data(), data.size());
    zem::SlotStore(view, zem::kSlotOffAnswerLength, length);
    zem::SlotStore(view, zem::kSlotOffStatus, status);
    zem::SlotStore(view, zem::kSlotOffAnswerSeq, seq);
    if (zem::SlotExchange(view, zem::kSlotOffCallerWaiting, 0))
        SetEvent(answerEvent);
}

struct UnusableCase {
    const char *name;
    uint32_t status;
    uint32_t length;
};

void PrintTo(const UnusableCase &c, std::ostream *os) {
    *os << c.name;
}

class UnusableAnswerTest : public SharedChannelTest,
                           public ::testing::WithParamInterface<UnusableCase> {};

// The call ends, as with a reply it cannot use: nothing of the slot is read as its answer.
TEST_P(UnusableAnswerTest, EndsTheCallWithTheNoReplyResult) {
    const UnusableCase &c = GetParam();
    Startup();
    server_.ScriptSlot(zem::kFnGetLastError, [&](uint8_t *view, uint32_t seq, HANDLE event) {
        PublishRaw(view, event, seq, c.status, c.length, IntBytes(10035));
    });
    CallOutcome out = Call([&] { return lib_.getLastError(); });
    ASSERT_TRUE(out.returned);
    EXPECT_EQ(WSAENETDOWN, out.result);
    EXPECT_EQ(GetLastErrorLines("10050"), out.lines);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, UnusableAnswerTest,
    ::testing::Values(UnusableCase{"LengthOneBeyondThePage", zem::kSlotAnswered,
                                   uint32_t(zem::kSlotCapacity) + 1},
                      UnusableCase{"LengthOfAllBits", zem::kSlotAnswered, 0xFFFFFFFFu},
                      UnusableCase{"TooLargeForTheSlot", zem::kSlotTooLarge, 4},
                      UnusableCase{"UnknownStatus", 9, 4}),
    CaseName());

struct StaleCase {
    const char *name;
    int32_t offset; // from the request's number
};

void PrintTo(const StaleCase &c, std::ostream *os) {
    *os << c.name;
}

class StaleNumberTest : public SharedChannelTest,
                        public ::testing::WithParamInterface<StaleCase> {};

// An answer under another number wakes the caller, which looks, finds it is not its own and
// waits on; the answer under its own number then ends the call.
TEST_P(StaleNumberTest, IsNotTheAnswerAndTheCallWaitsForItsOwn) {
    Startup();
    bool looked = false;
    server_.ScriptSlot(zem::kFnGetLastError, [&](uint8_t *view, uint32_t seq, HANDLE event) {
        if (!CallerWaits(view))
            return;
        PublishRaw(view, event, uint32_t(int32_t(seq) + GetParam().offset), zem::kSlotAnswered, 4,
                   IntBytes(111));
        // It waits again only once it has woken and looked.
        looked = CallerWaits(view);
        PublishRaw(view, event, seq, zem::kSlotAnswered, 4, IntBytes(10035));
    });
    CallOutcome out = Call([&] { return lib_.getLastError(); });
    ASSERT_TRUE(out.returned);
    EXPECT_TRUE(looked) << "the caller did not wait again after the other number";
    EXPECT_EQ(10035, out.result);
    EXPECT_EQ(GetLastErrorLines("10035"), out.lines);
}

INSTANTIATE_TEST_SUITE_P(Numbers, StaleNumberTest,
                         ::testing::Values(StaleCase{"GoesBack", -1}, StaleCase{"JumpsAhead", 1}),
                         CaseName());

// A thread of the test keeps changing the answer's length between a good one and one beyond
// the page while the library takes answers: it reads the length once, so each call ends with
// the answer or with the no-reply result, and its copy never runs past its own buffer.
TEST_F(SharedChannelTest, BytesChangedWhileTheLibraryCopiesNeverReachPastItsCopy) {
    Startup();
    struct Flipper {
        uint8_t *volatile view = nullptr;
        volatile LONG stop = 0;
        static DWORD WINAPI Main(LPVOID p) {
            Flipper *f = static_cast<Flipper *>(p);
            for (uint32_t i = 0; !f->stop; ++i) {
                if (uint8_t *view = f->view)
                    zem::SlotStore(view, zem::kSlotOffAnswerLength,
                                   (i & 1) ? uint32_t(zem::kSlotCapacity) + 4096 : 4u);
                if ((i & 255) == 0)
                    SwitchToThread();
            }
            return 0;
        }
    } flipper;
    constexpr int kCalls = 300;
    for (int i = 0; i < kCalls; ++i)
        server_.ScriptSlot(zem::kFnGetLastError, [&, i](uint8_t *view, uint32_t seq, HANDLE e) {
            flipper.view = view;
            PublishRaw(view, e, seq, zem::kSlotAnswered, 4, IntBytes(20000 + i));
        });
    HANDLE thread = CreateThread(nullptr, 0, Flipper::Main, &flipper, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    std::vector<int> results;
    CallOutcome out = Call(
        [&] {
            for (int i = 0; i < kCalls; ++i)
                results.push_back(lib_.getLastError());
            return 0;
        },
        60000);
    InterlockedExchange(&flipper.stop, 1);
    WaitForSingleObject(thread, kFlagWaitMs);
    CloseHandle(thread);
    ASSERT_TRUE(out.returned);
    ASSERT_EQ(size_t(kCalls), results.size());
    for (int i = 0; i < kCalls; ++i)
        EXPECT_TRUE(results[size_t(i)] == 20000 + i || results[size_t(i)] == WSAENETDOWN)
            << "call " << i << ": " << results[size_t(i)];
    HANDLE heaps[64];
    DWORD count = GetProcessHeaps(64, heaps);
    for (DWORD h = 0; h < count && h < 64; ++h)
        EXPECT_TRUE(HeapValidate(heaps[h], 0, nullptr)) << "heap " << h;
}

} // namespace
} // namespace zemtest
