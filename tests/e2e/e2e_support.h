// Test side of the end-to-end tests. The test programs link no sockets library: the
// library under test is loaded only by e2e_client.exe, an ordinary Windows Sockets 1.1
// program run as a child in a work folder of the test. Loading it starts the real server,
// so the test itself decides when a server may run: none before a test, none after it.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "test_child.h"

namespace zem::e2e {

// Any one step of a client or of the server; generous, a slow machine must not fail.
constexpr DWORD kStepMs = 30000;

// ---- pacing: named manual-reset events a client waits on ----

struct Pacing {
    std::string name; // handed to the client; the events are <name>-go, -release, -finish
    HANDLE go = nullptr;
    HANDLE release = nullptr;
    HANDLE finish = nullptr;
    ~Pacing();
};
bool PacingCreate(Pacing *pacing);

// ---- e2e_client.exe as a child ----

struct Client {
    zem::testing::Child child;
    std::string output; // everything read from its stdout so far
    DWORD pid = 0;
};
// Starts it in `folder`, with our wsock32.dll in place of Wine's built-in one and
// `environment` ("NAME=value" each) added; a server its library launches inherits them.
bool ClientStart(Client *client, const std::string &folder, const std::string &arguments,
                 const std::vector<std::string> &environment = {});
// Any program of the folder, with wsock32 as `library` chooses: "n" ours, "b" the system's.
bool ClientStartProgram(Client *client, const char *program, const std::string &folder,
                        const std::string &arguments, const char *library);
// Reads until a line equal to `line` has come; false when the client ended or `ms` passed
// first.
bool ClientWaitLine(Client *client, const std::string &line, DWORD ms = kStepMs);
// The same for the first line that begins with `prefix`, stored in *line.
bool ClientWaitLineStarting(Client *client, const std::string &prefix, std::string *line,
                            DWORD ms = kStepMs);
// Waits for its end and reads the rest; the exit status, or -1 when it did not end, and
// then it is ended: a hung client must not hold on to what the test looks at next.
int ClientFinish(Client *client, DWORD ms = kStepMs);
std::vector<std::string> ClientLines(const Client &client);
// Its lines that contain `part`, in order.
std::vector<std::string> ClientLinesWith(const Client &client, const std::string &part);

// ---- what "e2e_client errors THREADS BASE ROUNDS" prints when all went well ----

// Thread i set codes BASE + i, then BASE + round * 64 + i, and read back only its own.
std::vector<std::string> OwnCodeLines(int threads, int base, int rounds);
std::vector<std::string> CleanupLines(int threads);
std::string ErrorsArguments(int threads, int base, int rounds, const Pacing &pacing);

// ---- what "e2e_client echo-client" prints when every byte came back ----

std::string EchoClientArguments(int port, const std::string &pacing, const std::vector<int> &sizes,
                                int stream);
std::vector<std::string> EchoClientLines(int port, const std::vector<int> &sizes, int stream);
// Bytes sent (and so echoed) by one such run.
long EchoClientBytes(const std::vector<int> &sizes, int stream);

// Runs "e2e_client errors" in one process per base, their calls all at once, and checks
// each step: every thread listed by the server while it lives, every code its own, every
// thread let go by the server when it ends while its process still runs, and nothing left
// once the processes have ended. `startTogether`: all processes are started at the same
// moment, with no server yet; otherwise the first one brings the server up and the others
// start once it runs.
void RunErrorsClients(const std::string &folder, const std::vector<int> &bases, int threads,
                      int rounds, bool startTogether);

// ---- the server's status report (admin query 700, answered with 701) ----

struct ProcessStatus {
    int started = -1;
    int threads = -1;
    int windows = -1;
    int sockets = -1;
    int gone = -1;
};

struct StatusReport {
    bool answered = false;
    int processes = -1;
    int threads = -1;
    int windows = -1;
    int threadLimit = -1;
    int threadsRefused = -1;
    std::map<DWORD, ProcessStatus> byPid;
    std::string text;
};
StatusReport QueryStatus();
// Asks again until `holds` is true of the report or `ms` has passed; the last report.
StatusReport WaitForStatus(const std::function<bool(const StatusReport &)> &holds,
                           DWORD ms = kStepMs);
bool Lists(const StatusReport &report, DWORD pid);
// The process is listed with exactly these counts.
bool ListsThreads(const StatusReport &report, DWORD pid, int threads, int started);

// ---- the fixture: a work folder, and no server before or after the test ----

class E2eTest : public ::testing::Test {
  protected:
    void SetUp() override;
    // Stops the server; on failure prints the server's log first.
    void TearDown() override;
    std::string folder;
};

} // namespace zem::e2e
