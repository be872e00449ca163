// The shared slot as ZEM.exe hands it out: the grant, a request through the slot answered as
// by window, and what the worker does with slot contents it did not expect: numbers out of
// turn, lengths beyond the page, a kind it does not know, bytes that change while it copies.
#include <stdint.h>

#include <string>
#include <vector>

#include "case_name.h"
#include "server_fixture.h"

using namespace zem;
using namespace zemtest;

namespace {

// A slot as this process was given it: the handles are ours.
struct Granted {
    SlotGrant grant = {};
    uint8_t *view = nullptr;
    HANDLE requestEvent = nullptr;
    HANDLE answerEvent = nullptr;
    uint32_t seq = 0; // the last request number written
};

class ServerSlotTest : public RegisteredServerTest {
  protected:
    void TearDown() override {
        Release(&slot);
        RegisteredServerTest::TearDown();
    }

    static void Release(Granted *g) {
        if (g->view)
            UnmapViewOfFile(g->view);
        if (g->grant.result == 0 && g->grant.section) {
            CloseHandle(reinterpret_cast<HANDLE>(uintptr_t(g->grant.section)));
            CloseHandle(g->requestEvent);
            CloseHandle(g->answerEvent);
        }
        *g = Granted();
    }

    // The ask with `payload`, by window as the library sends it; its reply.
    std::vector<uint8_t> AskWith(const void *payload, size_t size) {
        std::vector<uint8_t> reply;
        EXPECT_TRUE(SendData(&client, worker, kFnOpenSlot, payload, size));
        EXPECT_TRUE(WaitReply(&client, Self(), &reply));
        return reply;
    }

    // A slot for this thread, mapped and checked against the nonce asked with.
    void Open(Granted *g, uint32_t nonceLow = 0x1234, uint32_t nonceHigh = 0x5678) {
        SlotAsk ask = {kSlotVersion, {nonceLow, nonceHigh}};
        uint8_t payload[kSlotAskSize];
        SlotAskEncode(payload, ask);
        std::vector<uint8_t> reply = AskWith(payload, sizeof payload);
        ASSERT_TRUE(SlotGrantDecode(MakePayload(reply.data(), reply.size()), &g->grant));
        ASSERT_EQ(g->grant.result, 0) << "refused with " << g->grant.error;
        EXPECT_EQ(g->grant.capacity, kSlotCapacity);
        EXPECT_EQ(g->grant.ack, 0u) << "the worker window answers every request's send with 0";
        g->view = static_cast<uint8_t *>(
            MapViewOfFile(reinterpret_cast<HANDLE>(uintptr_t(g->grant.section)),
                          FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, kSlotSize));
        ASSERT_NE(g->view, nullptr) << GetLastError();
        g->requestEvent = reinterpret_cast<HANDLE>(uintptr_t(g->grant.requestEvent));
        g->answerEvent = reinterpret_cast<HANDLE>(uintptr_t(g->grant.answerEvent));
        ASSERT_TRUE(SlotMatches(g->view, kSlotSize, ask.nonce, g->grant.capacity));
    }

    // Writes the header fields as given (hostile ones too), then the number, and signals.
    void WriteRaw(Granted *g, uint32_t seq, uint32_t function, uint32_t kind, uint32_t length,
                  const std::vector<uint8_t> &data = {}) {
        if (!data.empty())
            memcpy(g->view + kSlotOffData, data.data(), data.size());
        SlotStore(g->view, kSlotOffFunction, function);
        SlotStore(g->view, kSlotOffKind, kind);
        SlotStore(g->view, kSlotOffArgument, 0);
        SlotStore(g->view, kSlotOffRequestLength, length);
        SlotStore(g->view, kSlotOffRequestSeq, seq);
        if (SlotExchange(g->view, kSlotOffWorkerWaiting, 0))
            SetEvent(g->requestEvent);
    }

    void Write(Granted *g, uint32_t function, const std::vector<uint8_t> &data) {
        SlotRequest request = {++g->seq, function, false, 0, uint32_t(data.size())};
        ASSERT_TRUE(SlotPutRequest(g->view, kSlotCapacity, request, data.data()));
        if (SlotExchange(g->view, kSlotOffWorkerWaiting, 0))
            SetEvent(g->requestEvent);
    }

    // Waits, as the library does, for the answer side to show `seq`; its state.
    SlotAnswerState WaitAnswer(Granted *g, uint32_t seq, uint32_t *length) {
        DWORD start = GetTickCount();
        for (;;) {
            SlotAnswerState state = SlotAnswerFor(g->view, kSlotCapacity, seq, length);
            if (state != SlotAnswerState::kPending)
                return state;
            SlotExchange(g->view, kSlotOffCallerWaiting, 1);
            state = SlotAnswerFor(g->view, kSlotCapacity, seq, length);
            if (state != SlotAnswerState::kPending)
                return state;
            DWORD spent = GetTickCount() - start;
            if (spent >= kWaitMs ||
                WaitForSingleObject(g->answerEvent, kWaitMs - spent) != WAIT_OBJECT_0)
                return SlotAnswerFor(g->view, kSlotCapacity, seq, length);
        }
    }

    // Writes a request and waits for the worker to be done with it: the slot holds one.
    SlotAnswerState Run(Granted *g, uint32_t function, const std::vector<uint8_t> &data) {
        Write(g, function, data);
        uint32_t length = 0;
        return WaitAnswer(g, g->seq, &length);
    }

    // The int32 answer to the last request written; `fallback` without one.
    int32_t IntAnswer(Granted *g, int32_t fallback) {
        uint32_t length = 0;
        if (WaitAnswer(g, g->seq, &length) != SlotAnswerState::kAnswered || length < 4)
            return fallback;
        uint8_t bytes[4];
        SlotCopyAnswer(g->view, 4, bytes);
        return int32_t(GetU32(bytes));
    }

    static std::vector<uint8_t> Code(int32_t code) {
        std::vector<uint8_t> b(4);
        PutU32(b.data(), uint32_t(code));
        return b;
    }

    Granted slot;
};

TEST_F(ServerSlotTest, AnswersThroughTheSlotAsByWindowAndKeepsTheThreadsError) {
    ASSERT_NO_FATAL_FAILURE(Open(&slot));
    EXPECT_EQ(LogCount(Self(), "shared slot opened"), 1);
    // 112 has no answer: the slot says so, and the code is the thread's in the server.
    Write(&slot, kFnSetLastError, Code(10035));
    uint32_t length = 0;
    EXPECT_EQ(WaitAnswer(&slot, slot.seq, &length), SlotAnswerState::kNoAnswer);
    Write(&slot, kFnGetLastError, {});
    EXPECT_EQ(IntAnswer(&slot, -1), 10035);
    EXPECT_EQ(AskLastError(&client, worker, Self()), 10035) << "the window sees the same code";
    // The answers went through the slot: nothing came by window but the grant.
    EXPECT_EQ(UnreadReplies(&client, Self()), 0u);
    // A scalar request: WSAStartup's version in the argument.
    SlotRequest startup = {++slot.seq, kFnStartup, true, 0x0101, 0};
    ASSERT_TRUE(SlotPutRequest(slot.view, kSlotCapacity, startup, nullptr));
    if (SlotExchange(slot.view, kSlotOffWorkerWaiting, 0))
        SetEvent(slot.requestEvent);
    ASSERT_EQ(WaitAnswer(&slot, slot.seq, &length), SlotAnswerState::kAnswered);
    std::vector<uint8_t> reply(length);
    SlotCopyAnswer(slot.view, length, reply.data());
    StartupData data;
    ASSERT_TRUE(StartupDecodeData(MakePayload(reply.data(), reply.size()), &data));
    EXPECT_EQ(data.version, 0x0101);
}

TEST_F(ServerSlotTest, AsksItCannotReadAreRefusedAndLeaveTheWindowWorking) {
    struct Row {
        const char *name;
        std::vector<uint8_t> payload;
    };
    uint8_t good[kSlotAskSize];
    SlotAskEncode(good, SlotAsk{kSlotVersion, {1, 2}});
    std::vector<uint8_t> later(good, good + sizeof good);
    PutU32(later.data() + kSlotAskOffVersion, kSlotVersion + 1);
    const Row rows[] = {
        {"EmptyAsk", {}},
        {"ShortAsk", std::vector<uint8_t>(good, good + 8)},
        {"LongAsk",
         [&] {
             std::vector<uint8_t> v(good, good + sizeof good);
             v.push_back(0);
             return v;
         }()},
        {"LaterVersion", later},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<uint8_t> reply = AskWith(row.payload.data(), row.payload.size());
        ASSERT_EQ(reply.size(), kStatusReplySize);
        int32_t result = int32_t(GetU32(reply.data()));
        int32_t error = int32_t(GetU32(reply.data() + 4));
        EXPECT_EQ(result, -1);
        EXPECT_EQ(error, WSAEINVAL);
    }
    EXPECT_EQ(LogCount(Self(), "shared slot opened"), 0);
    EXPECT_EQ(AskLastError(&client, worker, Self()), WSAEINVAL) << "the refusal is the error";
}

// Slot contents the library never writes: the worker runs none of them, says so in the
// slot under the number it saw, and takes the next request in turn.
struct HostileRequest {
    const char *name;
    int32_t seqFromLast; // added to the last number taken; 1 is in turn, and is used up
    uint32_t kind;
    uint32_t length;
};

void PrintTo(const HostileRequest &c, std::ostream *os) {
    *os << c.name;
}

class HostileSlotTest : public ServerSlotTest,
                        public ::testing::WithParamInterface<HostileRequest> {};

TEST_P(HostileSlotTest, IsRefusedAndTheNextRequestInTurnIsAnswered) {
    const HostileRequest &c = GetParam();
    ASSERT_NO_FATAL_FAILURE(Open(&slot));
    ASSERT_EQ(Run(&slot, kFnSetLastError, Code(10035)), SlotAnswerState::kNoAnswer);
    ASSERT_EQ(Run(&slot, kFnSetLastError, Code(10036)), SlotAnswerState::kNoAnswer);
    uint32_t length = 0;
    // A set that would leave another code, were it run.
    uint32_t bad = uint32_t(int32_t(slot.seq) + c.seqFromLast);
    WriteRaw(&slot, bad, kFnSetLastError, c.kind, c.length, Code(10099));
    EXPECT_EQ(WaitAnswer(&slot, bad, &length), SlotAnswerState::kRefused);
    EXPECT_EQ(LogCount(Self(), "refused"), 1);
    if (c.seqFromLast == 1)
        slot.seq = bad;
    Write(&slot, kFnGetLastError, {});
    EXPECT_EQ(IntAnswer(&slot, -1), 10036);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, HostileSlotTest,
    ::testing::Values(HostileRequest{"NumberGoesBack", -1, kSlotKindData, 4},
                      HostileRequest{"NumberJumpsAhead", 5, kSlotKindData, 4},
                      HostileRequest{"LengthOneBeyondThePage", 1, kSlotKindData,
                                     uint32_t(kSlotCapacity) + 1},
                      HostileRequest{"LengthOfAllBits", 1, kSlotKindData, 0xFFFFFFFFu},
                      HostileRequest{"UnknownKind", 1, 7, 4},
                      HostileRequest{"ScalarWithData", 1, kSlotKindScalar, 4}),
    CaseName());

// Another thread of this process rewrites the request's length and data all the time while
// requests go: the worker reads each field once and copies the data before it looks at it,
// so it answers every one (run or refused) and never reads beyond the slot.
TEST_F(ServerSlotTest, BytesChangedWhileTheWorkerCopiesNeverTakeItBeyondTheSlot) {
    ASSERT_NO_FATAL_FAILURE(Open(&slot));
    struct Flipper {
        uint8_t *view;
        volatile LONG stop;
        static DWORD WINAPI Main(LPVOID p) {
            Flipper *f = static_cast<Flipper *>(p);
            for (uint32_t i = 0; !f->stop; ++i) {
                SlotStore(f->view, kSlotOffRequestLength, (i & 1) ? 0xFFFFFFF0u : 4u);
                SlotStore(f->view, kSlotOffData, i);
                if ((i & 255) == 0)
                    SwitchToThread();
            }
            return 0;
        }
    } flipper = {slot.view, 0};
    HANDLE thread = CreateThread(nullptr, 0, Flipper::Main, &flipper, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    int answered = 0, refused = 0;
    for (int i = 0; i < 300 && !HasFailure(); ++i) {
        Write(&slot, kFnSetLastError, Code(20000 + i));
        uint32_t length = 0;
        SlotAnswerState state = WaitAnswer(&slot, slot.seq, &length);
        ASSERT_TRUE(state == SlotAnswerState::kNoAnswer || state == SlotAnswerState::kRefused)
            << "request " << i << ": " << int(state);
        (state == SlotAnswerState::kRefused ? refused : answered)++;
    }
    InterlockedExchange(&flipper.stop, 1);
    WaitForSingleObject(thread, kWaitMs);
    CloseHandle(thread);
    // The worker lives and still serves its window.
    EXPECT_NE(AskLastError(&client, worker, Self()), -12345);
    EXPECT_EQ(answered + refused, 300);
}

TEST_F(ServerSlotTest, ASecondAskClosesTheFirstSlotAndTheNewOneAnswers) {
    ASSERT_NO_FATAL_FAILURE(Open(&slot));
    Granted second;
    ASSERT_NO_FATAL_FAILURE(Open(&second, 0x9999, 0x7777));
    EXPECT_NE(SlotLoad(slot.view, kSlotOffClosed), 0u);
    EXPECT_EQ(WaitForSingleObject(slot.answerEvent, kWaitMs), WAIT_OBJECT_0)
        << "a caller waiting on the old slot is woken";
    ASSERT_EQ(Run(&second, kFnSetLastError, Code(10040)), SlotAnswerState::kNoAnswer);
    Write(&second, kFnGetLastError, {});
    EXPECT_EQ(IntAnswer(&second, -1), 10040);
    Release(&second);
}

TEST_F(ServerSlotTest, TheSlotEndsWithItsWorker) {
    ASSERT_TRUE(SpareStart(&b));
    spareStarted = true;
    wb = RegisterThread(b.id);
    ASSERT_NE(wb, nullptr);
    // b's slot, asked for by this thread on b's behalf: its worker hands it to this process.
    uint8_t payload[kSlotAskSize];
    SlotAskEncode(payload, SlotAsk{kSlotVersion, {5, 6}});
    ASSERT_TRUE(SendData(&client, wb, kFnOpenSlot, payload, sizeof payload));
    std::vector<uint8_t> reply;
    ASSERT_TRUE(WaitReply(&client, b.id, &reply));
    Granted bs;
    ASSERT_TRUE(SlotGrantDecode(MakePayload(reply.data(), reply.size()), &bs.grant));
    ASSERT_EQ(bs.grant.result, 0);
    bs.view = static_cast<uint8_t *>(MapViewOfFile(
        reinterpret_cast<HANDLE>(uintptr_t(bs.grant.section)), FILE_MAP_READ, 0, 0, kSlotSize));
    ASSERT_NE(bs.view, nullptr);
    bs.answerEvent = reinterpret_cast<HANDLE>(uintptr_t(bs.grant.answerEvent));
    bs.requestEvent = reinterpret_cast<HANDLE>(uintptr_t(bs.grant.requestEvent));
    EXPECT_EQ(SlotLoad(bs.view, kSlotOffClosed), 0u);
    // b ends; its worker follows it, and the slot says so and wakes whoever waits on it.
    EndB(true);
    EXPECT_EQ(WaitForSingleObject(bs.answerEvent, kWaitMs), WAIT_OBJECT_0);
    EXPECT_NE(SlotLoad(bs.view, kSlotOffClosed), 0u);
    std::string report;
    EXPECT_TRUE(WaitStatusLine(&client, server.window, ProcessLine(GetCurrentProcessId(), 0, 1, 1),
                               true, &report))
        << report;
    EXPECT_EQ(LogCount(b.id, "shared slot closed"), 1);
    Release(&bs);
}

// Under the shared channel the 651 asks for the slot: its 652 grants it, so the thread asks
// nothing more before its first request. The process's next thread gets a slot made and
// handed over ahead. A plain 651 still gets the plain 4-byte 652 with no handles.
TEST_F(ServerSlotTest, ARegistrationThatAsksGetsItsSlotInItsAnswer) {
    {
        std::lock_guard<std::mutex> hold(client.lock);
        EXPECT_EQ(client.lastThreadWindow[Self()].size(), kThreadWindowSize)
            << "the fixture's plain 651 is answered as always";
    }
    SpareThread c;
    ASSERT_TRUE(SpareStart(&b));
    spareStarted = true;
    ASSERT_TRUE(SpareStart(&c));
    struct Case {
        DWORD tid;
        uint32_t nonce[2];
    };
    const Case cases[] = {{b.id, {0x11, 0x22}}, {c.id, {0x33, 0x44}}};
    Granted granted[2];
    uint32_t sections[2] = {};
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i == 0 ? "first asking thread" : "second asking thread, a ready slot");
        const Case &k = cases[i];
        SlotNotice ask = {uint32_t(uintptr_t(client.window)),
                          GetCurrentProcessId(),
                          kSlotVersion,
                          {k.nonce[0], k.nonce[1]}};
        uint8_t notice[kSlotNoticeSize];
        SlotNoticeEncode(notice, ask);
        HWND window = RegisterWith(&client, server.window, k.tid, notice, sizeof notice);
        ASSERT_NE(window, nullptr);
        std::vector<uint8_t> answer;
        {
            std::lock_guard<std::mutex> hold(client.lock);
            answer = client.lastThreadWindow[k.tid];
        }
        ThreadWindowGrant offer;
        ASSERT_TRUE(ThreadWindowGrantDecode(MakePayload(answer.data(), answer.size()), &offer))
            << answer.size() << " bytes";
        EXPECT_EQ(reinterpret_cast<HWND>(uintptr_t(offer.window)), window);
        EXPECT_EQ(offer.capacity, kSlotCapacity);
        EXPECT_EQ(offer.ack, 0u);
        Granted *g = &granted[i];
        g->grant = {
            0, 0, offer.section, offer.requestEvent, offer.answerEvent, offer.capacity, offer.ack};
        sections[i] = offer.section;
        g->view =
            static_cast<uint8_t *>(MapViewOfFile(reinterpret_cast<HANDLE>(uintptr_t(offer.section)),
                                                 FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, kSlotSize));
        ASSERT_NE(g->view, nullptr) << GetLastError();
        g->requestEvent = reinterpret_cast<HANDLE>(uintptr_t(offer.requestEvent));
        g->answerEvent = reinterpret_cast<HANDLE>(uintptr_t(offer.answerEvent));
        EXPECT_TRUE(SlotMatches(g->view, kSlotSize, k.nonce, offer.capacity));
        // Served at once, as a thread's first request comes right after its 652.
        ASSERT_EQ(Run(g, kFnSetLastError, Code(10060 + int32_t(i))), SlotAnswerState::kNoAnswer);
        Write(g, kFnGetLastError, {});
        EXPECT_EQ(IntAnswer(g, -1), 10060 + int32_t(i));
    }
    EXPECT_NE(sections[0], sections[1]);
    EXPECT_EQ(LogCount(b.id, "shared slot opened with the registration"), 1);
    EXPECT_EQ(LogCount(c.id, "shared slot opened with the registration"), 1);
    for (Granted &g : granted)
        Release(&g);
    SpareStop(&c);
}

} // namespace
