// The message switch end to end: switch_e2e_client.exe, bound to our wsock32.dll, against
// the real server that the library starts, with a configuration file in the work folder
// (the server's working folder too, so the relative name finds it).
#include "e2e_support.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>

namespace zem::e2e {
namespace {

constexpr const char *kConfig = "[SITE_A]\r\n"
                                "root=NODE1\r\n"
                                "path=ALPHA\r\n"
                                "path=BRAVO,unavailable\r\n"
                                "path=CHARLIE\r\n";

// Our library over Wine's built-in one, whatever the test was started with.
std::string SwitchClientEnvironment() {
    std::string block;
    char *all = GetEnvironmentStringsA();
    for (const char *p = all; *p; p += strlen(p) + 1)
        if (_strnicmp(p, "WINEDLLOVERRIDES=", 17) != 0)
            block.append(p).push_back('\0');
    FreeEnvironmentStringsA(all);
    block.append("WINEDLLOVERRIDES=wsock32=n").push_back('\0');
    return block;
}

class SwitchE2e : public E2eTest {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(E2eTest::SetUp());
        FILE *f = fopen((folder + "\\switch.ini").c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fputs(kConfig, f);
        fclose(f);
    }
    bool Start(Client *client, const std::string &arguments) {
        if (!client->child.Start("switch_e2e_client.exe", arguments, folder,
                                 SwitchClientEnvironment()))
            return false;
        client->pid = client->child.pi.dwProcessId;
        return true;
    }
    // Runs a client to its end and gives its one line that starts with `prefix`.
    std::string RunFor(const std::string &arguments, const std::string &prefix) {
        Client c;
        EXPECT_TRUE(Start(&c, arguments));
        EXPECT_EQ(ClientFinish(&c), 0) << c.output;
        std::vector<std::string> lines = ClientLinesWith(c, prefix);
        return lines.empty() ? "" : lines.front();
    }
};

TEST_F(SwitchE2e, AClientInitialisesUsesPathsAndOptionsAndGetsItsCallbacksThreeWays) {
    Client c;
    ASSERT_TRUE(Start(&c, "run switch.ini SITE_A"));
    ASSERT_EQ(ClientFinish(&c), 0) << c.output;
    const std::vector<std::string> expected = {
        "register 0 same-message=1",
        // The failed IPC_INIT: its record, the same record from asiErrorGet, and its words.
        "init-missing -106",
        "init-record code=-106 function=137 subject=missing.ini",
        "errorget 0 same=1",
        "errortext configuration file cannot be read: missing.ini",
        "init 0",
        "paths 2",
        "path ALPHA flags=1",
        "path CHARLIE flags=1",
        "connect 0",
        "select 0",
        "connected 1 selected 1 available-bravo 0",
        "set 0",
        "get 0 length=31 value=a value of some thirty letters",
        // Too small: nothing copied, the needed length told, the result still the server's.
        "get-small 0 length=31 value=#########",
        // register, two inits, the error record and text, avail, connect, select, three
        // queries, set, two gets; one refused; two path changes.
        "statistics 0 requests=14 failed=1 changes=2 sets=1 gets=2 registrations=1",
        "shutdown 0",
        "after-shutdown -101",
        "wsastartup 0",
        "done",
    };
    std::vector<std::string> facts;
    for (const std::string &line : ClientLines(c))
        if (line.compare(0, 9, "callback ") != 0)
            facts.push_back(line);
    EXPECT_EQ(facts, expected) << c.output;

    // Each change came by procedure and by window while the client was inside its call,
    // and as a thread message; in the order of the changes.
    EXPECT_EQ(ClientLinesWith(c, "callback proc "),
              (std::vector<std::string>{
                  "callback proc 1 word=1 text1=SITE_A text2=ROUTER flags=0 seq=1",
                  "callback proc 3 word=3 text1=ALPHA text2=ROUTER flags=3 seq=2",
                  "callback proc 5 word=5 text1=ALPHA text2=ROUTER flags=7 seq=3",
                  "callback proc 2 word=2 text1=SITE_A text2=ROUTER flags=0 seq=4",
              }))
        << c.output;
    EXPECT_EQ(ClientLinesWith(c, "callback window "), (std::vector<std::string>{
                                                          "callback window 1 word=1 text1=SITE_A",
                                                          "callback window 3 word=3 text1=ALPHA",
                                                          "callback window 5 word=5 text1=ALPHA",
                                                          "callback window 2 word=2 text1=SITE_A",
                                                      }))
        << c.output;
    EXPECT_EQ(ClientLinesWith(c, "callback thread "),
              (std::vector<std::string>{"callback thread 1", "callback thread 3",
                                        "callback thread 5", "callback thread 2"}))
        << c.output;
    // The procedure ran inside the calls: its line comes before the call's own.
    std::vector<std::string> lines = ClientLines(c);
    auto at = [&](const std::string &line) {
        return std::find(lines.begin(), lines.end(), line) - lines.begin();
    };
    EXPECT_LT(at("callback proc 3 word=3 text1=ALPHA text2=ROUTER flags=3 seq=2"), at("connect 0"));
}

TEST_F(SwitchE2e, TheRegistrationsOfAnEndedProcessAreDropped) {
    Client waiter;
    ASSERT_TRUE(Start(&waiter, "wait"));
    ASSERT_TRUE(ClientWaitLine(&waiter, "ready")) << waiter.output;
    ASSERT_EQ(RunFor("init switch.ini SITE_A", "init "), "init 0");
    EXPECT_EQ(RunFor("test NODE1", "test "), "test 1");
    std::string line;
    EXPECT_TRUE(ClientWaitLineStarting(&waiter, "callback proc 7 ", &line)) << waiter.output;
    EXPECT_EQ(line, "callback proc 7 word=7 text1=NODE1 text2=(null) flags=0 seq=2");

    ASSERT_TRUE(TerminateProcess(waiter.child.pi.hProcess, 9));
    ASSERT_EQ(WaitForSingleObject(waiter.child.pi.hProcess, kStepMs), WAIT_OBJECT_0);
    StatusReport report =
        WaitForStatus([&](const StatusReport &r) { return r.answered && !Lists(r, waiter.pid); });
    ASSERT_FALSE(Lists(report, waiter.pid)) << report.text;
    EXPECT_EQ(RunFor("test NODE1", "test "), "test 0");
    EXPECT_EQ(RunFor("test NODE9", "test "), "test -111");
}

} // namespace
} // namespace zem::e2e
