// The trace lines of the switch-client calls whose exchange differs from the common one, on
// both sinks: the registration cycles counted from 1, the error calls' reset line in the
// file log, the reply state after each of their waits (a STATE line for asiErrorGet, a
// file-log line for asiErrorText), and the address asiErrorText shows for what it sends.
// Every call runs on one thread that is already known to the server, so the lines are the
// call's own.
#include "channel_pass.h"
#include "registrant.h"

#include <gtest/gtest.h>

#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

namespace zemtest {
namespace {

// The lines of the tests: ENTRY, EXIT, DETAIL, ALARM, WARNING, INFO and STATE.
constexpr const char *kTraceLetters = "EXD!W@S";
constexpr const char *kProgramName = "switch_trace_test";

// "{?}" in an expected line stands for a run of hex digits: a value the test cannot know,
// such as a handle or an address inside the library.
bool Matches(const std::string &expected, const std::string &actual) {
    size_t e = 0, a = 0;
    while (e < expected.size()) {
        if (expected.compare(e, 3, "{?}") == 0) {
            size_t start = a;
            while (a < actual.size() && isxdigit(static_cast<unsigned char>(actual[a])))
                ++a;
            if (a == start)
                return false;
            e += 3;
            continue;
        }
        if (a >= actual.size() || actual[a] != expected[e])
            return false;
        ++a;
        ++e;
    }
    return a == actual.size();
}

std::string Listed(const Lines &lines) {
    std::string out;
    for (const std::string &l : lines)
        out += "    \"" + l + "\"\n";
    return out;
}

void ExpectLines(const Lines &expected, const Lines &actual, const std::string &what) {
    bool same = expected.size() == actual.size();
    for (size_t i = 0; same && i < expected.size(); ++i)
        same = Matches(expected[i], actual[i]);
    EXPECT_TRUE(same) << what << "\nexpected:\n"
                      << Listed(expected) << "actual:\n"
                      << Listed(actual);
}

std::string Hex(uintptr_t v) {
    char text[16];
    snprintf(text, sizeof text, "%lX", (unsigned long)v);
    return text;
}

std::string LowerHex(uintptr_t v) {
    char text[16];
    snprintf(text, sizeof text, "%lx", (unsigned long)v);
    return text;
}

// The COPYDATASTRUCT of the last WM_COPYDATA that reached the subclassed server window, as
// the server's thread saw it.
WNDPROC serverProc;
volatile LONG_PTR seenCopyData;
volatile LONG_PTR seenPayload;

LRESULT CALLBACK CaptureProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_COPYDATA) {
        const COPYDATASTRUCT *cds = reinterpret_cast<const COPYDATASTRUCT *>(lParam);
        seenCopyData = lParam;
        seenPayload = LONG_PTR(cds->lpData);
    }
    return CallWindowProcA(serverProc, window, message, wParam, lParam);
}

class SwitchTraceTest : public SwitchTest {
  protected:
    LibrarySetup Setup() const override { return TraceSetup(kTraceLetters); }

    void SetUp() override {
        SwitchTest::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(app_.Start());
        // The thread's first call announces it; the calls of the tests then write only
        // their own lines.
        server_.Script(zem::kFnAsiIsSelected,
                       Answer{PayloadReply(WireBytes().I32(0).I32(0).Zeros(255))});
        app_.On([&] { return sw_.asiIsSelected("x"); });
        window_ = server_.ThreadWindow(app_.ThreadId());
        ASSERT_NE(nullptr, window_);
        serverProc = reinterpret_cast<WNDPROC>(
            SetWindowLongPtrA(window_, GWLP_WNDPROC, LONG_PTR(CaptureProc)));
        ASSERT_NE(nullptr, serverProc);
        Mark();
    }

    void TearDown() override {
        if (serverProc)
            SetWindowLongPtrA(window_, GWLP_WNDPROC, LONG_PTR(serverProc));
        serverProc = nullptr;
        SwitchTest::TearDown();
    }

    void Mark() {
        viewer_.Clear();
        log_.Mark();
        seenCopyData = 0;
        seenPayload = 0;
    }

    Lines TraceLines() const { return viewer_.LinesOf(app_.ThreadId()); }

    // The thread's file-log lines as label and text.
    Lines LogLines() const {
        Lines out;
        for (const std::string &line : log_.LinesOf(kProgramName, app_.ThreadId())) {
            std::string text = LogLineText(line);
            out.push_back(line.substr(line.size() - text.size() - 9));
        }
        return out;
    }

    // The record lookup and the last line of the registration wait, which every call of a
    // known thread writes first, then `rest`.
    Lines KnownThreadThen(const Lines &rest) const {
        return Join({{"DETAIL : FindThread(0) Current Thread = " + LowerHex(app_.ThreadId()),
                      "DETAIL : Success {?}",
                      "DETAIL : WaitForSingleObject: myThreadInfo->ZEM_THRWINDOW=" +
                          Hex(uintptr_t(window_))},
                     rest});
    }

    std::string SendTarget(int function, UINT message, uintptr_t lParam) const {
        return SendTargetShowing(function, message, Hex(lParam));
    }
    std::string SendTargetShowing(int function, UINT message, const std::string &lParam) const {
        return "DETAIL:  SendMessage to " + Hex(uintptr_t(window_)) +
               " Msg=" + std::to_string(message) + ", wParam=" + std::to_string(function) +
               " lParam=" + lParam + " ";
    }
    // A request with data shows the address of its COPYDATASTRUCT, the one the server's
    // window saw. Through the shared slot no window sees it: any address then.
    std::string CopyDataTarget(int function) const {
        return SharedChannelPass() ? SendTargetShowing(function, WM_COPYDATA, "{?}")
                                   : SendTarget(function, WM_COPYDATA, uintptr_t(seenCopyData));
    }

    Registrant app_;
    HWND window_ = nullptr;
};

const Bytes kRecord = Counting(68, 0x20);

Bytes ErrorGetReply(int32_t result) {
    return WireBytes().I32(result).Raw(kRecord);
}

// A procedure address that asiDeregister accepts.
void WINAPI SomeProcedure(WPARAM, CallBackRecord *) {}

struct TraceCase {
    const char *name;
    uint32_t function;
    Reply reply;
    int result;
    std::function<int()> call;
    // Expected lines on the two sinks, made once the call has run.
    std::function<Lines()> trace;
    std::function<Lines()> log;
};

TEST_F(SwitchTraceTest, EachCallWritesItsLinesOnBothSinks) {
    const std::string null = PointerText(nullptr);
    const std::string proc = PointerText(reinterpret_cast<void *>(SomeProcedure));
    const std::string msgId = Hex(RegisterWindowMessageA("CALLBACKMSG"));
    ErrInfo info;
    memcpy(info.bytes, kRecord.data(), kRecord.size());
    const std::string infoText = PointerText(&info);
    char *text = nullptr;
    const TraceCase cases[] = {
        {"asiRegister", zem::kFnAsiRegister, IntReply(7), 7,
         [&] { return sw_.asiRegister(1, 2, 3, 4, "mod", nullptr, nullptr, 0, nullptr, nullptr); },
         [&] {
             return Lines{" ENTRY:  asiRegister",
                          "DETAIL:  asiRegister(1,2,3,4, ," + null + "...)",
                          "DETAIL:   REMEMBER CallBackFunction myFunction=" + null +
                              "[&()={?},*()=" + null + "] ThrCb=" + null + " [*()=" + null + "]",
                          "DETAIL:  ResetEvent()=>1  SENDMessage",
                          "DETAIL:   SENDMessage=>1",
                          kWaitObject,
                          "DETAIL:  while(1)",
                          "  EXIT:  asiRegister(1,2,3,4,...)=>7"};
         },
         [&] {
             return KnownThreadThen(
                 {"DETAIL : RegisterClass(CALLBACKAS)=>{?}",
                  "INFO   : CALLBACK WINDOW WAS CREATED={?} RegMsgID=" + msgId + " "});
         }},
        // The registration above made a callback window, which this one closes.
        {"asiDeregister", zem::kFnAsiDeregister, IntReply(0), 0,
         [&] { return sw_.asiDeregister(SomeProcedure, 0x12, 0x34); },
         [&] {
             return Lines{" ENTRY:  asiDeregister(" + proc + ",12,34)",
                          "DETAIL:  ResetEvent()=>1  SENDMessage",
                          "DETAIL:   SENDMessage=>1",
                          kWaitObject,
                          "DETAIL:  while(1)",
                          "DETAIL:   CloseWindow()=>1",
                          "  EXIT:  asiDeRegister(" + proc + ",12,34)=>0"};
         },
         [&] { return KnownThreadThen({}); }},
        {"asiErrorGet", zem::kFnAsiErrorGet, PayloadReply(ErrorGetReply(0)), 0,
         [&] { return sw_.asiErrorGet(&info); },
         [&] {
             return Lines{" ENTRY:  asiErrorGet",
                          "DETAIL:  asiErrorGet(" + infoText + ")",
                          SendTarget(138, server_.ZemMessageId(), 0),
                          "DETAIL:  asiErrorGet SENDMessage=>1",
                          kWaitObject,
                          " STATE:  myThreadInfo={?}, size_copydata =72,  inProgress=0",
                          "DETAIL:  asiErrorget()=>0",
                          "  EXIT:  asiErrorGet  => 0"};
         },
         [&] { return KnownThreadThen({"DETAIL :  ResetEvent({?})=>1"}); }},
        {"asiErrorText", zem::kFnAsiErrorText, PayloadReply(WireBytes().Text("disk full").U8(0)), 0,
         [&] {
             text = sw_.asiErrorText(&info, 5);
             return 0;
         },
         [&] {
             return Lines{" ENTRY:  asiErrorText",
                          "DETAIL:  asiErrorText(" + infoText + ",5)",
                          CopyDataTarget(139),
                          "DETAIL:  asiErrorText SENDMessage=>1",
                          kWaitObject,
                          "  EXIT:  asiErrorText==>" + PointerText(text) + ":disk full"};
         },
         [&] {
             return KnownThreadThen(
                 {"DETAIL :  ResetEvent({?})=>1",
                  "DETAIL : myThreadInfo={?}, size_copydata =10,  inProgress=0"});
         }},
    };
    for (const TraceCase &c : cases) {
        Mark();
        server_.Script(c.function, Answer{c.reply});
        EXPECT_EQ(c.result, app_.On(c.call)) << c.name;
        ExpectLines(c.trace(), TraceLines(), std::string(c.name) + ": trace window");
        ExpectLines(c.log(), LogLines(), std::string(c.name) + ": file log");
    }
    // What asiErrorText showed is the description of the data, not the data.
    if (!SharedChannelPass()) {
        EXPECT_NE(0, seenCopyData);
        EXPECT_NE(seenPayload, seenCopyData);
    }
    ASSERT_NE(nullptr, text);
    HeapFree(GetProcessHeap(), 0, text);
}

// The lines of the waits and cycles, in order.
Lines CycleLines(const Lines &lines, const std::string &cycleStart) {
    Lines out;
    for (const std::string &l : lines)
        if (l == kWaitObject || l == kWaitTimeout ||
            l.compare(0, cycleStart.size(), cycleStart) == 0)
            out.push_back(l);
    return out;
}

TEST_F(SwitchTraceTest, RegistrationCyclesAreCountedFromOne) {
    // The answer comes during the second wait of five seconds.
    const struct {
        const char *name;
        uint32_t function;
        std::function<int()> call;
    } cases[] = {
        {"asiRegister", zem::kFnAsiRegister,
         [&] {
             return sw_.asiRegister(0, 0, 0, 0, nullptr, nullptr, nullptr, 0, nullptr, nullptr);
         }},
        {"asiDeregister", zem::kFnAsiDeregister,
         [&] { return sw_.asiDeregister(SomeProcedure, 0, 0); }},
    };
    for (const auto &c : cases) {
        Mark();
        server_.Script(c.function, Answer{After(6000, IntReply(5))});
        EXPECT_EQ(5, app_.On(c.call)) << c.name;
        ExpectLines(Lines{kWaitTimeout, "DETAIL:  while(1)", kWaitObject, "DETAIL:  while(2)"},
                    CycleLines(TraceLines(), "DETAIL:  while("), c.name);
    }
}

TEST_F(SwitchTraceTest, ErrorCallsShowTheReplyStateAfterEachWait) {
    ErrInfo info;
    Mark();
    server_.Script(zem::kFnAsiErrorGet, Answer{After(6000, PayloadReply(ErrorGetReply(0)))});
    EXPECT_EQ(0, app_.On([&] { return sw_.asiErrorGet(&info); }));
    ExpectLines(Lines{kWaitTimeout, " STATE:  myThreadInfo={?}, size_copydata =0,  inProgress=1",
                      kWaitObject, " STATE:  myThreadInfo={?}, size_copydata =72,  inProgress=0"},
                CycleLines(TraceLines(), " STATE:  "), "asiErrorGet: trace window");

    Mark();
    server_.Script(zem::kFnAsiErrorText,
                   Answer{After(6000, PayloadReply(WireBytes().Text("late").U8(0)))});
    char *text = nullptr;
    app_.On([&] {
        text = sw_.asiErrorText(nullptr, 0);
        return 0;
    });
    ASSERT_NE(nullptr, text);
    EXPECT_STREQ("late", text);
    // The state goes to the file log only.
    ExpectLines(Lines{" ENTRY:  asiErrorText",
                      "DETAIL:  asiErrorText(" + PointerText(nullptr) + ",0)", CopyDataTarget(139),
                      "DETAIL:  asiErrorText SENDMessage=>1", kWaitTimeout, kWaitObject,
                      "  EXIT:  asiErrorText==>" + PointerText(text) + ":late"},
                TraceLines(), "asiErrorText: trace window");
    HeapFree(GetProcessHeap(), 0, text);
    ExpectLines(KnownThreadThen({"DETAIL :  ResetEvent({?})=>1",
                                 "DETAIL : myThreadInfo={?}, size_copydata =0,  inProgress=1",
                                 "DETAIL : myThreadInfo={?}, size_copydata =5,  inProgress=0"}),
                LogLines(), "asiErrorText: file log");
}

} // namespace
} // namespace zemtest
