// asiRegister, asiDeregister and the callback windows against the fake server: the request
// record, how the message number is chosen, the three deliveries in their order, the record
// handed to them, callbacks while the thread waits inside a call, and callback messages
// that do not fit.
#include "registrant.h"

#include <gtest/gtest.h>

#include <stddef.h>
#include <string.h>

#include <string>
#include <vector>

#include "hostile_replies.h"
#include "worker.h"

namespace zemtest {
namespace {

// The register record is four integers, the module name in 256 bytes from offset 16, the message
// number at 272 and the window at 276, which makes 280 bytes.
constexpr size_t kOffMsgId = zem::kRegisterOffMsgId;
constexpr size_t kOffWindow = zem::kRegisterOffWindow;

// A payload too short for the value gives 0, so a malformed request makes an expectation fail and
// doesn't cause a read past its end.
uint32_t U32At(const Bytes &b, size_t offset) {
    return b.size() >= offset + 4 ? zem::GetU32(b.data() + offset) : 0;
}

// The buffer starts as zeros, so a handle that is no window gives an empty string.
std::string ClassOf(HWND window) {
    char name[64] = {};
    GetClassNameA(window, name, sizeof name);
    return name;
}

// The values all differ, so fields that change places are noticed. The texts are 10 and 6
// characters long, the lengths that later cases use when they alter only one of the two.
const CallBackFields kFields = {0x0102, 0x11, 0x22, 0x33, "first text", "second", 0x44, 0x55};

// The client's calls are made on the thread of app_, not on the test's own. A window's messages
// are handled by the thread that created it, so the callback windows need that thread to receive
// anything.
class RegistrationTest : public SwitchTest {
  protected:
    void SetUp() override {
        SwitchTest::SetUp();
        // A fatal failure in the base SetUp returns from that function only, so it has to be
        // looked for here before the application thread is started.
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(app_.Start());
    }

    // Registers on the application thread with all three targets; returns the request.
    RecordedRequest RegisterAll(const char *msgName = nullptr, UINT *msgValue = nullptr,
                                int answer = 0) {
        server_.Script(zem::kFnAsiRegister, Answer{IntReply(answer)});
        // The count before the call lets the check below show that the registration sent exactly
        // one request.
        size_t before = RequestsOfApp().size();
        int result = app_.On([&] {
            return sw_.asiRegister(1, 2, 3, 4, "module", RecordingProcedure, app_.Window(),
                                   app_.ThreadId(), msgValue, msgName);
        });
        EXPECT_EQ(answer, result);
        std::vector<RecordedRequest> all = RequestsOfApp();
        EXPECT_EQ(before + 1, all.size());
        // The expectation above doesn't stop the test, so an empty list must be handled here, as
        // back() on it would be undefined.
        return all.empty() ? RecordedRequest{} : all.back();
    }

    // Requests from other threads are left out and the order is kept, so the last element is the
    // application's latest request.
    std::vector<RecordedRequest> RequestsOfApp() const {
        std::vector<RecordedRequest> mine;
        for (const RecordedRequest &r : server_.Requests())
            if (r.threadId == app_.ThreadId())
                mine.push_back(r);
        return mine;
    }

    // The record carries the handle as 32 bits. That is enough on 64-bit Windows too, where window
    // handles have only 32 significant bits.
    static HWND CallbackWindowOf(const RecordedRequest &r) {
        return reinterpret_cast<HWND>(uintptr_t(U32At(r.payload, kOffWindow)));
    }

    Registrant app_;
};

// ---- the request and the message number ----

struct MessageCase {
    const char *name;
    const char *msgName;
    // False means that a null pointer is passed for the value, which is not the same as a pointer
    // to 0.
    bool hasValue;
    UINT valueIn;
    UINT expected; // 0: the registered id of expectedName
    const char *expectedName;
};

TEST_F(RegistrationTest, ChoosesTheMessageNumberAndSendsTheWholeRecord) {
    const MessageCase cases[] = {
        {"neither", nullptr, false, 0, 0, "CALLBACKMSG"},
        {"name wins over value", "SWITCH_TEST_MESSAGE", true, 0x1234, 0, "SWITCH_TEST_MESSAGE"},
        {"name only", "SWITCH_TEST_OTHER", false, 0, 0, "SWITCH_TEST_OTHER"},
        {"value only, used unregistered", nullptr, true, 0x1234, 0x1234, nullptr},
    };
    for (const MessageCase &c : cases) {
        // Windows gives the same number for the same name throughout a session, so the test can
        // find out for itself what the client must have chosen. A bare value such as 0x1234 is
        // expected unchanged.
        UINT expected = c.expected ? c.expected : RegisterWindowMessageA(c.expectedName);
        UINT value = c.valueIn;
        // The negative answer shows that the window, the message number and the value handed back
        // don't depend on the registration being accepted.
        server_.Script(zem::kFnAsiRegister, Answer{IntReply(-33)});
        int result = app_.On([&] {
            return sw_.asiRegister(-1, 0x7FFFFFFF, 3, 4, "module.exe", RecordingProcedure,
                                   app_.Window(), app_.ThreadId(), c.hasValue ? &value : nullptr,
                                   c.msgName);
        });
        EXPECT_EQ(-33, result) << c.name;
        // The chosen number is written back to the caller. In "name wins over value", 0x1234 goes
        // in and the number registered for the name comes out.
        if (c.hasValue) {
            EXPECT_EQ(expected, value) << c.name;
        }
        RecordedRequest r = RequestsOfApp().back();
        EXPECT_EQ(zem::kFnAsiRegister, r.function) << c.name;
        HWND window = CallbackWindowOf(r);
        EXPECT_TRUE(IsWindow(window)) << c.name;
        EXPECT_EQ("CALLBACKASI", ClassOf(window)) << c.name;
        // The first two integers are the extremes -1 and 0x7FFFFFFF, to show that they are passed
        // on without a range check.
        EXPECT_EQ(HexText(WireBytes()
                              .I32(-1)
                              .I32(0x7FFFFFFF)
                              .I32(3)
                              .I32(4)
                              .Raw(Field("module.exe", 256))
                              .I32(int32_t(expected))
                              .I32(int32_t(uintptr_t(window)))),
                  HexText(r.payload))
            << c.name;
    }
}

// A long module name is shortened, while the path calls refuse a name that is too long. Of 300
// characters the first 255 are sent, and the last byte of the 256-byte field remains for the
// terminator.
TEST_F(RegistrationTest, ModuleNamesAreCutTo255Characters) {
    const struct {
        const char *name;
        std::string module;
        bool null;
    } cases[] = {{"300 characters", Letters(300), false},
                 {"255 characters", Letters(255), false},
                 {"none", "", true}};
    for (const auto &c : cases) {
        server_.Script(zem::kFnAsiRegister, Answer{IntReply(0)});
        app_.On([&] {
            return sw_.asiRegister(0, 0, 0, 0, c.null ? nullptr : c.module.c_str(), nullptr,
                                   nullptr, 0, nullptr, nullptr);
        });
        RecordedRequest r = RequestsOfApp().back();
        // The size must be right before the field is cut out, since the iterators below would
        // otherwise run past the payload.
        ASSERT_EQ(zem::kRegisterRequestSize, r.payload.size());
        Bytes field(r.payload.begin() + 16, r.payload.begin() + 272);
        std::string kept = c.null ? "" : c.module.substr(0, 255);
        EXPECT_EQ(HexText(Field(kept, 256)), HexText(field)) << c.name;
    }
}

TEST_F(RegistrationTest, WritesItsLinesAndPassesTheAnswerOn) {
    server_.Script(zem::kFnAsiRegister, Answer{IntReply(7)});
    int result = app_.On([&] {
        // The missing module name appears as a single blank between the commas of the second line.
        return sw_.asiRegister(1, 2, 3, 4, nullptr, RecordingProcedure, nullptr, 0, nullptr,
                               nullptr);
    });
    EXPECT_EQ(7, result);
    Lines lines = viewer_.LinesOf(app_.ThreadId());
    // This stops the test on a wrong count, because the lines are then read by index.
    ASSERT_EQ(8u, lines.size());
    std::string proc = PointerText(reinterpret_cast<void *>(RecordingProcedure));
    EXPECT_EQ(" ENTRY:  asiRegister", lines[0]);
    EXPECT_EQ("DETAIL:  asiRegister(1,2,3,4, ," + proc + "...)", lines[1]);
    // The address of the argument itself is the caller's stack, not known here.
    EXPECT_EQ(0u, lines[2].find("DETAIL:   REMEMBER CallBackFunction myFunction=" + proc + "[&()="))
        << lines[2];
    // The procedure's address must appear again as the stored value and as the thread's own
    // callback, so this line shows that it was remembered before the request went out.
    EXPECT_NE(std::string::npos,
              lines[2].find(",*()=" + proc + "] ThrCb=" + proc + " [*()=" + proc + "]"))
        << lines[2];
    EXPECT_EQ((Lines{"DETAIL:  ResetEvent()=>1  SENDMessage", "DETAIL:   SENDMessage=>1",
                     kWaitObject, "DETAIL:  while(1)"}),
              Lines(lines.begin() + 3, lines.begin() + 7));
    EXPECT_EQ("  EXIT:  asiRegister(1,2,3,4,...)=>7", lines.back());
}

TEST_F(RegistrationTest, AReplyWithoutAResultGivesZero) {
    // The result is a 4-byte integer. Three bytes are too few, and the 9 of a bare completion is
    // not taken for a result.
    const Reply replies[] = {EmptyReply(), BareReply(9), PayloadReply(Bytes{1, 2, 3})};
    for (const Reply &reply : replies) {
        server_.Script(zem::kFnAsiRegister, Answer{reply});
        EXPECT_EQ(0, app_.On([&] {
            return sw_.asiRegister(0, 0, 0, 0, nullptr, nullptr, nullptr, 0, nullptr, nullptr);
        }));
    }
}

// ---- refused arguments ----

struct RefusedCase {
    const char *name;
    // The kind of memory behind each of the three pointers. The pointers not under test are good,
    // so a refusal can be traced to one argument.
    Memory module, value, msgName;
    std::string exit;
};

TEST_F(RegistrationTest, RefusedPointersSendNothingAndRecordNothing) {
    const Memory good = Memory::kGood;
    const std::string exitModule = "  EXIT:  asiRegister(): Failed invalid moduleName parameter";
    const std::string exitValue = "  EXIT:  asiRegister(): Failed invalid msgValue parameter";
    const std::string exitName = "  EXIT:  asiRegister(): Failed invalid msgName parameter";
    const RefusedCase cases[] = {
        {"module no access", Memory::kNoAccess, good, good, exitModule},
        {"module reserved", Memory::kReserved, good, good, exitModule},
        {"module without terminator before a no-access page", Memory::kShort, good, good,
         exitModule},
        {"value no access", good, Memory::kNoAccess, good, exitValue},
        {"value read-only", good, Memory::kReadOnly, good, exitValue},
        {"value short", good, Memory::kShort, good, exitValue},
        {"value reserved", good, Memory::kReserved, good, exitValue},
        {"name no access", good, good, Memory::kNoAccess, exitName},
        {"name without terminator", good, good, Memory::kShort, exitName},
        // The checks go in order: the first bad argument names the line.
        {"module and name", Memory::kNoAccess, good, Memory::kNoAccess, exitModule},
    };
    for (const RefusedCase &c : cases) {
        // Good texts are terminated; a short text has its terminator cut off.
        TestMemory module(c.module, 4, Bytes{'m', 'o', 'd', 0});
        // These bytes are 0x1234 with the low byte first.
        TestMemory value(c.value, 4, Bytes{0x34, 0x12, 0, 0});
        TestMemory name(c.msgName, 4, Bytes{'n', 'a', 'm', 0});
        viewer_.Clear();
        int result = app_.On([&] {
            return sw_.asiRegister(0, 0, 0, 0, module.As<char>(), RecordingProcedure, app_.Window(),
                                   app_.ThreadId(), value.As<UINT>(), name.As<char>());
        });
        EXPECT_EQ(-6, result) << c.name;
        EXPECT_EQ((Lines{" ENTRY:  asiRegister", c.exit}), viewer_.LinesOf(app_.ThreadId()))
            << c.name;
        // In the cases where the name is bad, the value pointer has already been accepted. That
        // its bytes are unchanged shows that the number is written back only after all three
        // checks have passed.
        if (c.value == Memory::kGood) {
            EXPECT_EQ(Bytes({0x34, 0x12, 0, 0}), value.Contents()) << c.name;
        }
    }
    // Checked after the loop, so that one refused case that still sent a request is enough to fail
    // the test.
    EXPECT_TRUE(server_.Requests().empty());
    EXPECT_TRUE(server_.NoticesOf(651).empty());
}

// ---- deliveries ----

TEST_F(RegistrationTest, DeliversToProcedureWindowAndThreadInThatOrder) {
    RecordedRequest r = RegisterAll("SWITCH_TEST_ORDER");
    UINT id = RegisterWindowMessageA("SWITCH_TEST_ORDER");
    // The number is obtained separately by name, so the test also shows that the client listens
    // for the number belonging to that name.
    ASSERT_TRUE(SendCallBack(CallbackWindowOf(r), id, 0xBEEF, CallBackPayload(kFields)));
    ASSERT_TRUE(app_.WaitForDeliveries(3, 5000));
    std::vector<Delivery> d = app_.Deliveries();
    ASSERT_EQ(3u, d.size());
    const Target order[] = {Target::kProcedure, Target::kWindow, Target::kThread};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(order[i], d[i].target) << i;
        EXPECT_EQ(WPARAM(0xBEEF), d[i].wParam) << TargetName(d[i].target);
        // The three targets get the same record and not a copy each, so what one of them changes
        // the next one sees.
        EXPECT_EQ(d[0].record, d[i].record) << TargetName(d[i].target);
    }
    // The message number is checked for the window and the thread only, since the procedure is
    // called directly and not through a message.
    EXPECT_EQ(id, d[1].message);
    EXPECT_EQ(id, d[2].message);
    EXPECT_EQ("first text", d[0].text1);
    EXPECT_EQ("second", d[0].text2);
}

// The record as applications read it, by offset; the bytes no field covers stay zero.
TEST_F(RegistrationTest, UnpacksTheMessageIntoTheRecordAtItsOffsets) {
    RecordedRequest r = RegisterAll();
    UINT id = U32At(r.payload, kOffMsgId);
    // Every byte of the numbers is different, so a wrong offset or byte order shows up. The second
    // text fills all 256 bytes of its field, which leaves no room for a terminator in the message.
    const CallBackFields f = {0xA1B2,  0x01020304,   0x05060708, 0x090A0B0C,
                              "hello", Letters(256), 0x0D0E0F10, 0x11121314};
    ASSERT_TRUE(SendCallBack(CallbackWindowOf(r), id, 1, CallBackPayload(f)));
    // All three deliveries: the posted thread message of this one must not be taken for
    // the next one's.
    ASSERT_TRUE(app_.WaitForDeliveries(3, 5000));
    Delivery d = app_.Deliveries()[0];
    // The record has no padding: 2 + 4 + 4 + 16 + 4 + 4 + 8 + 144 + 4 + 4 = 194. The integers
    // therefore sit at offsets 6, 26, 30, 186 and 190, some of them unaligned.
    ASSERT_EQ(194u, d.recordBytes.size());
    // The pointers are copied from the record itself because their values can't be known in
    // advance. The texts they lead to are checked separately below.
    Bytes expected = WireBytes()
                         .U16(0xA1B2)
                         .Zeros(4)
                         .I32(0x01020304)
                         .Zeros(16)
                         .I32(0x05060708)
                         .I32(0x090A0B0C)
                         .Raw(Slice(d.recordBytes, 34, 8)) // the two text pointers
                         .Zeros(144)
                         .I32(0x0D0E0F10)
                         .I32(0x11121314);
    EXPECT_EQ(HexText(expected), HexText(d.recordBytes));
    EXPECT_EQ("hello", d.text1);
    EXPECT_EQ(Letters(256), d.text2);

    // A text of length 0 leaves its pointer NULL, whatever its field holds.
    app_.ClearDeliveries();
    CallBackFields empty = f;
    empty.text1 = "ignored";
    // The length decides, not the content: with 3, only "abc" is taken from a field of 256
    // letters.
    ASSERT_TRUE(SendCallBack(CallbackWindowOf(r), id, 2, CallBackPayloadWithLengths(empty, 0, 3)));
    ASSERT_TRUE(app_.WaitForDeliveries(3, 5000));
    d = app_.Deliveries()[0];
    EXPECT_EQ("<NULL>", d.text1);
    EXPECT_EQ("abc", d.text2);
    // The line shows each length with its text padded to ten characters, and the null text as ten
    // blanks.
    Lines lines = viewer_.LinesOf(app_.ThreadId());
    EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(),
                                     "DETAIL:  regIPC:: [0-          ] [3-       abc]"));
}

TEST_F(RegistrationTest, AcceptsTheMessageNumberInTheLowSixteenBitsOnly) {
    RecordedRequest r = RegisterAll("SWITCH_TEST_LOW");
    UINT id = RegisterWindowMessageA("SWITCH_TEST_LOW");
    UINT other = RegisterWindowMessageA("SWITCH_TEST_NOT_OURS");
    HWND window = CallbackWindowOf(r);
    // Registered message numbers lie between 0xC000 and 0xFFFF, so the low 16 bits hold the whole
    // number. The upper half, 0xABCD here, has to be ignored.
    ASSERT_TRUE(SendCallBack(window, uintptr_t(0xABCD0000u | id), 5, CallBackPayload(kFields)));
    ASSERT_TRUE(app_.WaitForDeliveries(3, 5000));
    app_.ClearDeliveries();
    // The send itself succeeds, although the message is then dropped. The second attempt shows
    // that the upper bits don't make a foreign number acceptable.
    ASSERT_TRUE(SendCallBack(window, other, 6, CallBackPayload(kFields)));
    ASSERT_TRUE(SendCallBack(window, 0xABCD0000u | other, 6, CallBackPayload(kFields)));
    // Nothing can be waited for when no delivery is expected, so a short pause gives a wrong one
    // time to appear.
    Sleep(100);
    EXPECT_TRUE(app_.Deliveries().empty());
}

TEST_F(RegistrationTest, ANewRegistrationRetiresTheOldMessageNumber) {
    // The second registration gets its own window, and the first window stays. The accepted number
    // is not tied to a window: after the second call both follow the new one.
    RecordedRequest first = RegisterAll("SWITCH_TEST_FIRST");
    RecordedRequest second = RegisterAll("SWITCH_TEST_SECOND");
    UINT firstId = RegisterWindowMessageA("SWITCH_TEST_FIRST");
    UINT secondId = RegisterWindowMessageA("SWITCH_TEST_SECOND");
    // Both windows keep working, with the current number only.
    for (HWND window : {CallbackWindowOf(first), CallbackWindowOf(second)}) {
        // The old number must be tried first, while no deliveries are recorded, so that anything
        // found afterwards can only come from it.
        ASSERT_TRUE(SendCallBack(window, firstId, 1, CallBackPayload(kFields)));
        Sleep(50);
        EXPECT_TRUE(app_.Deliveries().empty());
        ASSERT_TRUE(SendCallBack(window, secondId, 2, CallBackPayload(kFields)));
        ASSERT_TRUE(app_.WaitForDeliveries(3, 5000));
        app_.ClearDeliveries();
    }
}

TEST_F(RegistrationTest, CallbacksArriveWhileTheThreadWaitsInsideACall) {
    RecordedRequest r = RegisterAll();
    UINT id = U32At(r.payload, kOffMsgId);
    // The delay keeps the thread inside its call long enough for the callback to arrive before the
    // answer does.
    server_.Script(zem::kFnAsiIsConnected,
                   Answer{After(1500, PayloadReply(WireBytes().I32(0).I32(4).Zeros(255)))});
    Gate sent;
    // The callback must come from another thread, since the application thread is held in its
    // call. A failed assertion in here leaves only the lambda; the gate then stays closed and the
    // wait on it below fails.
    Worker server([&] {
        // Once the thread is inside its call, as the server would.
        ASSERT_TRUE(server_.WaitForRequests(zem::kFnAsiIsConnected, 1, 5000));
        EXPECT_TRUE(SendCallBack(CallbackWindowOf(r), id, 77, CallBackPayload(kFields)));
        sent.Open();
    });
    int result = app_.InsideCall([&] { return sw_.asiIsConnected("p"); });
    EXPECT_EQ(4, result);
    ASSERT_TRUE(sent.Wait(5000));
    // The worker uses local variables by reference, so it must have finished before they go out of
    // scope.
    ASSERT_TRUE(server.Join(5000));
    ASSERT_TRUE(app_.WaitForDeliveries(3, 5000));
    std::vector<Delivery> d = app_.Deliveries();
    // The procedure and the window are called inside the wait; the thread message is
    // posted and taken from the queue once the call is over.
    EXPECT_EQ(Target::kProcedure, d[0].target);
    EXPECT_TRUE(d[0].insideCall);
    EXPECT_EQ(Target::kWindow, d[1].target);
    EXPECT_TRUE(d[1].insideCall);
    EXPECT_EQ(Target::kThread, d[2].target);
    EXPECT_EQ(WPARAM(77), d[2].wParam);
}

TEST_F(RegistrationTest, AProcedureThatIsNoLongerCodeIsForgotten) {
    TestMemory notCode(Memory::kNoAccess, 16);
    server_.Script(zem::kFnAsiRegister, Answer{IntReply(0)});
    app_.On([&] {
        // asiRegister takes the procedure without checking it, unlike asiDeregister. The bad
        // address is only noticed when the first callback tries to use it.
        return sw_.asiRegister(0, 0, 0, 0, nullptr,
                               reinterpret_cast<CallBackProc>(notCode.As<void>()), app_.Window(),
                               app_.ThreadId(), nullptr, nullptr);
    });
    RecordedRequest r = RequestsOfApp().back();
    UINT id = U32At(r.payload, kOffMsgId);
    for (int i = 0; i < 2; ++i) {
        // The lines of the first pass contain the attempted call. Without clearing them, the
        // second pass would find it again and fail.
        viewer_.Clear();
        app_.ClearDeliveries();
        ASSERT_TRUE(SendCallBack(CallbackWindowOf(r), id, 1, CallBackPayload(kFields)));
        // Two deliveries are expected and not three: the failed procedure must not keep the window
        // and the thread from getting theirs.
        ASSERT_TRUE(app_.WaitForDeliveries(2, 5000)) << i;
        std::vector<Delivery> d = app_.Deliveries();
        EXPECT_EQ(Target::kWindow, d[0].target) << i;
        EXPECT_EQ(Target::kThread, d[1].target) << i;
        Lines lines = viewer_.LinesOf(app_.ThreadId());
        bool called = false;
        for (const std::string &line : lines)
            called = called || line.find("Calling CallBackFunction") != std::string::npos;
        // Tried once, then forgotten.
        EXPECT_EQ(i == 0, called) << i;
    }
}

// ---- callback messages that do not fit ----

TEST_F(RegistrationTest, MessagesThatDoNotFitAreDroppedAndKeepTheLastRecord) {
    RecordedRequest r = RegisterAll();
    UINT id = U32At(r.payload, kOffMsgId);
    HWND window = CallbackWindowOf(r);
    ASSERT_TRUE(SendCallBack(window, id, 1, CallBackPayload(kFields)));
    ASSERT_TRUE(app_.WaitForDeliveries(3, 5000));
    Delivery good = app_.Deliveries()[0];
    Bytes payload = CallBackPayload(kFields);
    // A complete message has 542 bytes, so 541 is one too few. 257 is one more than a text field
    // holds. 0xFFFFFFFF is -1 when read as signed and must not pass a test for an upper limit
    // alone. The sum of two lengths of 0x7FFFFFFF does not fit in a signed 32-bit integer, so each
    // length needs its own check.
    const struct {
        const char *name;
        Bytes payload;
    } cases[] = {
        {"empty", Bytes()},
        {"one byte short", Truncated(payload, 541)},
        {"text 1 longer than its field", CallBackPayloadWithLengths(kFields, 257, 6)},
        {"text 2 length negative", CallBackPayloadWithLengths(kFields, 10, 0xFFFFFFFFu)},
        {"both huge", CallBackPayloadWithLengths(kFields, 0x7FFFFFFF, 0x7FFFFFFF)},
    };
    for (const auto &c : cases) {
        app_.ClearDeliveries();
        // The send reports success even for a message that is dropped, so the sender can't tell
        // from it whether the message was used.
        ASSERT_TRUE(SendCallBack(window, id, 2, c.payload)) << c.name;
        Sleep(50);
        EXPECT_TRUE(app_.Deliveries().empty()) << c.name;
    }
    // The record still holds the last message that fitted, its texts included.
    app_.ClearDeliveries();
    // The 20 extra bytes show that a longer message is accepted and that what follows the known
    // fields is ignored.
    ASSERT_TRUE(SendCallBack(window, id, 3, WireBytes().Raw(payload).Zeros(20)));
    ASSERT_TRUE(app_.WaitForDeliveries(3, 5000));
    // The first 34 bytes are all that comes before the two text pointers, so the comparison
    // doesn't depend on addresses.
    EXPECT_EQ(HexText(Slice(good.recordBytes, 0, 34)),
              HexText(Slice(app_.Deliveries()[0].recordBytes, 0, 34)));
}

TEST_F(RegistrationTest, HostileCallbackMessagesNeverReachPastTheirData) {
    RecordedRequest r = RegisterAll();
    UINT id = U32At(r.payload, kOffMsgId);
    HWND window = CallbackWindowOf(r);
    HostileReplies hostile(1130);
    for (int i = 0; i < 60; ++i) {
        CallBackFields f = kFields;
        f.text1 = Letters(size_t(hostile.Int(0, 256)));
        f.text2 = Letters(size_t(hostile.Int(0, 256)));
        // The two numbers are where the text lengths stand in the message: 2 + 3 * 4 = 14 for the
        // first, and 14 + 4 + 256 = 274 for the second.
        Reply variant = hostile.Next(CallBackPayload(f), {14, 274});
        // The data sits right before a no-access page: a read past it ends the process.
        GuardedBlock data(variant.payload.size());
        if (!variant.payload.empty())
            memcpy(data.Data(), variant.payload.data(), variant.payload.size());
        // An empty variant passes a null pointer with size 0. The number is the right one, so the
        // handler goes on to look at the data.
        COPYDATASTRUCT cds = {id, DWORD(variant.payload.size()),
                              variant.payload.empty() ? nullptr : data.Data()};
        DWORD_PTR ignored = 0;
        // The send waits until the window has handled the message, so the data outlives its use.
        // The time limit turns a stuck handler into a failed test.
        ASSERT_TRUE(
            SendMessageTimeoutA(window, WM_COPYDATA, 1, LPARAM(&cds), SMTO_NORMAL, 5000, &ignored))
            << "case " << i;
        zem::CallBackMessage m;
        // The decoder settles whether this variant should be accepted, and the deliveries must
        // agree with it. The altered messages therefore need no expected results of their own.
        bool fits = zem::CallBackPayloadDecode(
            zem::MakePayload(variant.payload.data(), variant.payload.size()), &m);
        if (fits) {
            // A variant that fits must reach all three targets. Waiting for fewer could let a late
            // one be counted in the next round.
            ASSERT_TRUE(app_.WaitForDeliveries(3, 5000)) << "case " << i;
            Delivery d = app_.Deliveries()[0];
            // The copy is a C text: it ends at the first zero of the message's text.
            EXPECT_EQ(m.text1Length ? std::string(m.text1, strnlen(m.text1, m.text1Length))
                                    : std::string("<NULL>"),
                      d.text1)
                << "case " << i;
        } else {
            Sleep(20);
            EXPECT_TRUE(app_.Deliveries().empty()) << "case " << i;
        }
        app_.ClearDeliveries();
    }
}

// ---- asiDeregister ----

TEST_F(RegistrationTest, DeregisterRefusesAProcedureThatIsNotCode) {
    // No registration is made in this test, so the refusal depends on the procedure's address
    // alone.
    TestMemory notCode(Memory::kNoAccess, 16);
    const struct {
        const char *name;
        CallBackProc proc;
    } cases[] = {{"null", nullptr},
                 {"no access", reinterpret_cast<CallBackProc>(notCode.As<void>())}};
    for (const auto &c : cases) {
        viewer_.Clear();
        EXPECT_EQ(-12, app_.On([&] { return sw_.asiDeregister(c.proc, 1, 2); })) << c.name;
        std::string p = PointerText(reinterpret_cast<void *>(c.proc));
        // The EXIT line writes asiDeRegister with a capital R and the ENTRY line doesn't. Both are
        // compared letter by letter.
        EXPECT_EQ((Lines{" ENTRY:  asiDeregister(" + p + ",1,2)",
                         "  EXIT:  asiDeRegister(" + p + ",1,2)=>-12"}),
                  viewer_.LinesOf(app_.ThreadId()))
            << c.name;
    }
    EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(RegistrationTest, DeregisterAnsweredZeroEndsTheRegistration) {
    RecordedRequest r = RegisterAll();
    HWND window = CallbackWindowOf(r);
    server_.Script(zem::kFnAsiDeregister, Answer{IntReply(0)});
    EXPECT_EQ(0, app_.On([&] { return sw_.asiDeregister(RecordingProcedure, 0, 0); }));
    RecordedRequest d = RequestsOfApp().back();
    EXPECT_EQ(zem::kFnAsiDeregister, d.function);
    // The deregister record has the same 280 bytes as the register record, but only the window at
    // offset 276 is filled in. The message number stays zero.
    EXPECT_EQ(HexText(WireBytes().Zeros(276).I32(int32_t(uintptr_t(window)))), HexText(d.payload));
    EXPECT_FALSE(IsWindow(window));
    // The next deregistration has no window left to name.
    server_.Script(zem::kFnAsiDeregister, Answer{IntReply(0)});
    // A second call is still sent and not refused by the client. With the window gone its slot is
    // zero too, so the whole record is zeros.
    app_.On([&] { return sw_.asiDeregister(RecordingProcedure, 0, 0); });
    EXPECT_EQ(HexText(Bytes(280, 0)), HexText(RequestsOfApp().back().payload));
}

TEST_F(RegistrationTest, DeregisterNotAnsweredZeroKeepsTheRegistration) {
    RecordedRequest r = RegisterAll();
    UINT id = U32At(r.payload, kOffMsgId);
    HWND window = CallbackWindowOf(r);
    // All but the first case return 0, just as a successful deregistration does, yet the
    // registration stays. Only a reply that really carries the result 0 ends it, so the return
    // value alone doesn't tell the caller which has happened.
    const struct {
        const char *name;
        Reply reply;
        int result;
    } cases[] = {{"refused", IntReply(5), 5},
                 {"no result in the reply", EmptyReply(), 0},
                 {"bare completion", BareReply(0), 0}};
    for (const auto &c : cases) {
        server_.Script(zem::kFnAsiDeregister, Answer{c.reply});
        EXPECT_EQ(c.result, app_.On([&] { return sw_.asiDeregister(RecordingProcedure, 0, 0); }))
            << c.name;
        EXPECT_TRUE(IsWindow(window)) << c.name;
        // Clearing here makes the count of three below belong to this case only. The deliveries
        // show that the window is not merely still there but still working.
        app_.ClearDeliveries();
        ASSERT_TRUE(SendCallBack(window, id, 9, CallBackPayload(kFields))) << c.name;
        EXPECT_TRUE(app_.WaitForDeliveries(3, 5000)) << c.name;
    }
}

} // namespace
} // namespace zemtest
