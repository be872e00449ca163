// echo_demo.exe end to end: its traffic through our wsock32.dll and the real ZEM.exe, seen
// in the trace; the same program against the platform's own library; and that the example
// notices a library that behaves otherwise.
#include "example_test.h"
#include "protocol.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

namespace {

using namespace zem::testing;

constexpr DWORD kRunTimeoutMs = 90000;
const char kAllBehaved[] = "echo_demo: 6 of 6 steps behaved";
// The lines the client sends, as their byte counts.
const int kLineBytes[] = {26, 14, 47};

using EchoDemo = ExampleTest;

struct TraceLine {
    std::string thread;
    std::string text; // the level label and the call's own text
};

std::vector<TraceLine> ParseTrace(const std::string &text) {
    const std::regex shape(R"(^\[\d\d:\d\d:\d\d\.\d\d\d\] \[([0-9A-F]{8})\] WSOCK32 (.*)$)");
    std::vector<TraceLine> lines;
    for (const std::string &line : Lines(text)) {
        std::smatch m;
        if (std::regex_match(line, m, shape))
            lines.push_back({m[1].str(), m[2].str()});
    }
    return lines;
}

// The first line matching `pattern`; its captures in `m`.
const TraceLine *Find(const std::vector<TraceLine> &lines, const std::string &pattern,
                      std::smatch *m) {
    const std::regex re(pattern);
    for (const TraceLine &line : lines)
        if (std::regex_match(line.text, *m, re))
            return &line;
    return nullptr;
}

// The texts of one thread's lines, in order.
std::vector<std::string> ThreadTexts(const std::vector<TraceLine> &lines,
                                     const std::string &thread) {
    std::vector<std::string> texts;
    for (const TraceLine &line : lines)
        if (line.thread == thread)
            texts.push_back(line.text);
    return texts;
}

// `wanted` appear among `texts` in this order (others may come between).
bool InOrder(const std::vector<std::string> &texts, const std::vector<std::string> &wanted) {
    size_t next = 0;
    for (const std::string &text : texts)
        if (next < wanted.size() && text == wanted[next])
            ++next;
    return next == wanted.size();
}

std::vector<std::string> Sends(const std::string &socket) {
    std::vector<std::string> texts;
    for (int n : kLineBytes)
        texts.push_back("  EXIT:  send (" + socket + ",," + std::to_string(n) +
                        ",0)=" + std::to_string(n));
    return texts;
}

TEST_F(EchoDemo, TrafficPassesThroughLibraryAndServer) {
    TracedRun run;
    RunTraced("echo_demo.exe", "EX", kRunTimeoutMs, &run);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find(kAllBehaved), std::string::npos) << run.out;
    ASSERT_TRUE(run.server) << "the library did not start the server";

    const std::string &trace = run.trace;
    std::vector<TraceLine> lines = ParseTrace(trace);
    std::smatch m;
    // The client thread connected, the main thread accepted: two threads, two sockets.
    const TraceLine *connected = Find(lines, R"(  EXIT:  connect\((\d+),,\)=>0)", &m);
    ASSERT_NE(connected, nullptr) << trace;
    const std::string client = m[1].str();
    const TraceLine *accepted = Find(lines, R"(  EXIT:  accept\(\) ==> (\d+))", &m);
    ASSERT_NE(accepted, nullptr) << trace;
    const std::string served = m[1].str();
    EXPECT_NE(connected->thread, accepted->thread);
    EXPECT_NE(client, served);

    // Each line went out on the client's socket and came back on the accepted one, with
    // the counts the server reported; then the client's shutdown reached the server as 0.
    EXPECT_TRUE(InOrder(ThreadTexts(lines, connected->thread), Sends(client))) << trace;
    std::vector<std::string> echo = Sends(served);
    echo.push_back("  EXIT:  recv (" + served + ")=>0");
    EXPECT_TRUE(InOrder(ThreadTexts(lines, accepted->thread), echo)) << trace;

    // The datagrams: two whole ones through recvfrom, the cut one as -1, and a select that
    // ran out its 300 ms with nothing ready.
    std::vector<std::string> main = ThreadTexts(lines, accepted->thread);
    const std::regex whole(R"(  EXIT:  recvfrom \(\d+,,128,0\) => 11)");
    EXPECT_EQ(std::count_if(main.begin(), main.end(),
                            [&](const std::string &t) { return std::regex_match(t, whole); }),
              2)
        << trace;
    EXPECT_NE(Find(lines, R"(  EXIT:  recv \(\d+\)=>-1)", &m), nullptr) << trace;
    EXPECT_NE(Find(lines, R"(  EXIT:  select \(0 ,[^,]*,[^,]*,[^,]*, \(0,300000\)\)=>0)", &m),
              nullptr)
        << trace;
}

// The lines of each calling thread with the values that differ from run to run (thread
// ids, ports, handles: every run of three or more digits) masked; sorted, for the threads
// of two runs need not start in the same order. The listener's lines are left out: it
// serves both threads of the example, so how their answers interleave there is timing.
std::vector<std::vector<std::string>> ThreadSequences(const std::vector<TraceLine> &lines) {
    const std::regex varying("(ThrId=|TrdID = )[0-9A-Fa-f]+|[0-9A-Fa-f]{3,}");
    const std::regex anyNumber("\\b[0-9A-Fa-f]+\\b");
    std::vector<std::string> order;
    for (const TraceLine &line : lines)
        if (std::find(order.begin(), order.end(), line.thread) == order.end())
            order.push_back(line.thread);
    std::vector<std::vector<std::string>> sequences;
    for (const std::string &thread : order) {
        std::vector<std::string> texts = ThreadTexts(lines, thread);
        bool listener = std::any_of(texts.begin(), texts.end(), [](const std::string &t) {
            return t.find("Wsock32WndProc") != std::string::npos;
        });
        if (listener)
            continue;
        for (std::string &text : texts) {
            // Ports are converted in every width: a conversion's values are masked whole.
            bool conversion =
                text.find("ntoh") != std::string::npos || text.find("hton") != std::string::npos;
            text = std::regex_replace(text, conversion ? anyNumber : varying, "#");
        }
        sequences.push_back(texts);
    }
    std::sort(sequences.begin(), sequences.end());
    return sequences;
}

// FASTWAIT=1 changes how long a call pauses, nothing it shows: the same lines, in the same
// order on every thread, as without it.
TEST_F(EchoDemo, FastWaitWritesTheSameTraceLines) {
    TracedRun slow, fast;
    RunTraced("echo_demo.exe", "EXD", kRunTimeoutMs, &slow);
    RunTraced("echo_demo.exe", "EXD", kRunTimeoutMs, &fast, "FASTWAIT=1\n");
    ASSERT_EQ(0, slow.status) << slow.out;
    ASSERT_EQ(0, fast.status) << fast.out;
    std::vector<TraceLine> slowLines = ParseTrace(slow.trace), fastLines = ParseTrace(fast.trace);
    ASSERT_FALSE(slowLines.empty());
    std::vector<std::vector<std::string>> a = ThreadSequences(slowLines),
                                          b = ThreadSequences(fastLines);
    ASSERT_EQ(a.size(), b.size());
    for (size_t t = 0; t < a.size(); ++t) {
        size_t i = 0;
        while (i < a[t].size() && i < b[t].size() && a[t][i] == b[t][i])
            ++i;
        EXPECT_TRUE(i == a[t].size() && i == b[t].size())
            << "thread " << t << " differs at line " << i << ": "
            << (i < a[t].size() ? a[t][i] : "(end)") << " | "
            << (i < b[t].size() ? b[t][i] : "(end)");
    }
}

// CHANNEL=shared changes the road of every request and answer, nothing a calling thread
// shows: the same lines, in the same order on every calling thread, as by window messages.
// The listener's lines are not compared (ThreadSequences leaves them out): through the slot
// no answer reaches the library window, so the lines it writes for each answer that does
// are not there; what it still writes (registration, completions) is not a calling thread's.
// Each thread's slot comes with its registration's 652, so not even a grant is a window answer.
TEST_F(EchoDemo, SharedChannelWritesTheSameTraceLines) {
    TracedRun window, shared;
    RunTraced("echo_demo.exe", "EXD", kRunTimeoutMs, &window);
    RunTraced("echo_demo.exe", "EXD", kRunTimeoutMs, &shared, "CHANNEL=shared\n");
    ASSERT_EQ(0, window.status) << window.out;
    ASSERT_EQ(0, shared.status) << shared.out;
    std::vector<TraceLine> windowLines = ParseTrace(window.trace),
                           sharedLines = ParseTrace(shared.trace);
    ASSERT_FALSE(windowLines.empty());
    std::vector<std::vector<std::string>> a = ThreadSequences(windowLines),
                                          b = ThreadSequences(sharedLines);
    ASSERT_EQ(a.size(), b.size());
    // The shared run went through the slots, granted with each thread's registration: its
    // listener wrote no answer's lines at all, the window run's one for every call; both
    // wrote the lines of each thread's 652.
    auto count = [](const std::vector<TraceLine> &lines, const char *text) {
        return size_t(std::count_if(lines.begin(), lines.end(), [&](const TraceLine &l) {
            return l.text.find(text) != std::string::npos;
        }));
    };
    EXPECT_EQ(count(sharedLines, "COPYDATA ZEMMessage"), 0u);
    EXPECT_GT(count(windowLines, "COPYDATA ZEMMessage"), 10 * b.size());
    EXPECT_EQ(count(sharedLines, "COPYDATA New Thread"), count(windowLines, "COPYDATA New Thread"));
    EXPECT_EQ(count(sharedLines, "COPYDATA ThrWND="), count(windowLines, "COPYDATA ThrWND="));
    for (size_t t = 0; t < a.size(); ++t) {
        size_t i = 0;
        while (i < a[t].size() && i < b[t].size() && a[t][i] == b[t][i])
            ++i;
        EXPECT_TRUE(i == a[t].size() && i == b[t].size())
            << "thread " << t << " differs at line " << i << ": "
            << (i < a[t].size() ? a[t][i] : "(end)") << " | "
            << (i < b[t].size() ? b[t][i] : "(end)");
    }
}

TEST_F(EchoDemo, BehavesTheSameWithThePlatformLibrary) {
    // The program alone in its folder with the platform's library: its checks hold there
    // too, so they ask nothing of ours that Windows Sockets 1.1 does not.
    ASSERT_TRUE(CopyInto(ProgramFolder() + "echo_demo.exe", folder, "echo_demo.exe"));
    Child program;
    ASSERT_TRUE(program.Start(folder + "\\echo_demo.exe", "", folder,
                              EnvironmentWith("WINEDLLOVERRIDES", "wsock32=b")));
    int status = program.Wait(kRunTimeoutMs);
    std::string out = ReadPipe(program.out, 0);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find(kAllBehaved), std::string::npos) << out;
    EXPECT_EQ(FindWindowA(zem::kServerWindowName, zem::kServerWindowName), nullptr)
        << "our library was loaded after all";
}

TEST_F(EchoDemo, EachCheckCatchesItsFault) {
    // The program beside a stand-in that passes everything to the platform's library but
    // gets one thing wrong at a time.
    ASSERT_TRUE(CopyInto(ProgramFolder() + "echo_demo.exe", folder, "echo_demo.exe"));
    ASSERT_TRUE(CopyInto(ProgramFolder() + "fault_sockets\\wsock32.dll", folder, "wsock32.dll"));
    // The shown text is the failed check's, or for "none" the summary.
    const FaultCase cases[] = {
        {"none", 0, "YYYYYY", kAllBehaved},
        {"port-zero", 1, "YN----", "the port the system chose"},
        {"echo-corrupt", 1, "YYNYYY", "echo DIFFERS"},
        {"no-peer-address", 1, "YYNYYY", "accept names the peer"},
        {"no-orderly-close", 1, "YYNYYY", "the client's shutdown reads as 0 bytes"},
        {"sender-lost", 1, "YYYN--", "recvfrom names the sender"},
        {"no-message-size", 1, "YYYN--", "SOCKET_ERROR with WSAEMSGSIZE"},
        {"select-keeps-sets", 1, "YYYYNY", "the set is emptied"},
        {"select-early", 1, "YYYYNY", "it waited for the timeout"},
        {"cleanup-fails", 1, "YYYYYN", "WSACleanup returns 0"},
    };
    for (const FaultCase &c : cases)
        RunFaultCase("echo_demo.exe", "echo_demo", c, kRunTimeoutMs);
}

} // namespace
