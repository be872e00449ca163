// wsa_info.exe end to end: our wsock32.dll, the real ZEM.exe it starts, and the viewer
// receiving its trace; and that the example notices a library that behaves otherwise.
#include "example_test.h"
#include "protocol.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <regex>
#include <string>
#include <vector>

namespace {

using namespace zem::testing;

constexpr DWORD kRunTimeoutMs = 60000;

using WsaInfo = ExampleTest;

TEST_F(WsaInfo, EveryStepPassesThroughLibraryAndServer) {
    TracedRun run;
    RunTraced("wsa_info.exe", "EX", kRunTimeoutMs, &run);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("wsa_info: 6 of 6 steps behaved"), std::string::npos) << run.out;
    EXPECT_TRUE(run.server) << "the library did not start the server";

    // Every call's entry and exit, in order, all from the program's one thread.
    const char *expected[] = {
        " ENTRY:  WSAStartup(257,)",
        "  EXIT:  WSAStartup(257,)=> 0",
        " ENTRY:  WSASetLastError(10035)",
        "  EXIT:  WSASetLastError()",
        " ENTRY:  WSAGetLastError()",
        "  EXIT:  WSAGetLastError()=>10035",
        " ENTRY:  WSAIsBlocking()",
        "  EXIT:  WSAIsBlocking ()=> 0",
        " ENTRY:  WSASetLastError(0)",
        "  EXIT:  WSASetLastError()",
        " ENTRY:  WSACancelBlockingCall()",
        "  EXIT:  WSACancelBlockingCall ()=>-1",
        " ENTRY:  WSAGetLastError()",
        "  EXIT:  WSAGetLastError()=>10022",
        " ENTRY:  WSACleanup()",
        "  EXIT:  WSACleanup() => 0",
        " ENTRY:  WSAGetLastError()",
        "  EXIT:   WSAGetLastError ()=>10093",
    };
    std::vector<std::string> lines = Lines(run.trace);
    ASSERT_EQ(lines.size(), sizeof expected / sizeof expected[0]) << run.trace;
    const std::regex shape(R"(^\[\d\d:\d\d:\d\d\.\d\d\d\] \[([0-9A-F]{8})\] WSOCK32 (.*)$)");
    std::string thread;
    for (size_t i = 0; i < lines.size(); ++i) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(lines[i], m, shape)) << lines[i];
        EXPECT_EQ(m[2].str(), expected[i]);
        if (i == 0)
            thread = m[1].str();
        EXPECT_EQ(m[1].str(), thread) << lines[i];
    }
}

TEST_F(WsaInfo, EachCheckCatchesItsFault) {
    // The program beside a stand-in library that misbehaves in one way at a time.
    ASSERT_TRUE(CopyInto(ProgramFolder() + "wsa_info.exe", folder, "wsa_info.exe"));
    ASSERT_TRUE(CopyInto(ProgramFolder() + "fake_wsock32\\wsock32.dll", folder, "wsock32.dll"));
    const std::string standIn = "szDescription  \"stand-in\"";
    // The description fills its field: shown to the field's end and no further.
    const std::string unterminated = "szDescription  \"" + std::string(257, 'D') + "\"\r\n";
    const FaultCase cases[] = {
        {"none", 0, "YYYYYY", standIn},
        {"startup-error", 1, "N-----", "result         10091"},
        {"version-2.0", 1, "N-----", "wVersion       2.0"},
        {"unterminated", 1, "N-----", unterminated},
        {"lost-error", 1, "YNYNYY", standIn},
        {"blocking", 1, "YYNYYY", standIn},
        {"cancel-succeeds", 1, "YYYNYY", standIn},
        {"cleanup-fails", 1, "YYYYNN", standIn},
        {"no-error-after-cleanup", 1, "YYYYYN", standIn},
    };
    for (const FaultCase &c : cases)
        RunFaultCase("wsa_info.exe", "wsa_info", c, kRunTimeoutMs);
}

} // namespace
