// What the examples' end-to-end tests share: a scratch folder per test, environments with
// one variable replaced, and reading the step verdicts an example prints.
#pragma once

#include "test_child.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>

namespace zem::testing {

// This process's environment with one variable replaced.
std::string EnvironmentWith(const std::string &name, const std::string &value);
bool CopyInto(const std::string &from, const std::string &folder, const char *name);
// Writes IPC.INI into the folder with the given TRACE letters and any further lines.
bool WriteTraceIni(const std::string &folder, const char *letters, const char *more = "");

// One letter a step, from the "step N:" headers and their "    ok" / "    NOT OK" lines:
// Y ok, N not ok, - not run.
std::string StepVerdicts(const std::string &out, int steps);
// The summary line an example prints: "<name>: N of M steps behaved".
std::string StepSummary(const char *name, const std::string &verdicts);

// What a program run through our library with the viewer showed.
struct TracedRun {
    int status = -1;     // -1 when it did not end in time
    std::string out;     // what it printed
    bool server = false; // the server its library started was still running after it
    std::string trace;   // the lines the viewer received, once the viewer has ended
};

// One run of an example beside a stand-in library with one fault.
struct FaultCase {
    const char *fault;    // ZEM_FAKE_WSOCK_FAULT
    int status;           // the exit status
    const char *verdicts; // as StepVerdicts reads them
    std::string shows;    // what the run must print: proof of who answered, or the check
};

// Starts with no server and no trace viewer on the desktop, in a scratch folder; whatever
// failed, neither outlives the test.
class ExampleTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;
    // Runs a program of the test's folder in `folder` with our library beside it (not
    // Wine's built-in one, whatever this test was given) and TRACE set to `letters`, with
    // the viewer writing to a file; then ends the server and the viewer.
    void RunTraced(const char *program, const char *letters, DWORD ms, TracedRun *run,
                   const char *moreIni = "");
    // Runs `program` (a copy in `folder`, named `name` in its summary) with the case's
    // fault and checks its status, step verdicts, summary and what it shows.
    void RunFaultCase(const char *program, const char *name, const FaultCase &c, DWORD ms);
    std::string folder;
};

} // namespace zem::testing
