// The common test fixture: a fresh working directory with its own IPC.INI, the fake server
// and the viewer running, the log file marked, then the library loaded by full path.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "environment.h"
#include "fake_server.h"
#include "library.h"
#include "log_tail.h"
#include "trace_capture.h"

namespace zemtest {

struct LibrarySetup {
    bool writeIni; // write .\IPC.INI (section WSOCK32) with `keys`
    std::vector<IniKey> keys;
    bool server; // the fake "ZEM32WINDOW" exists before the library loads
    bool viewer; // the "Trace Window" exists before the library loads
    bool load;   // load the library in SetUp
};

// A Win32 last error the program has before a call: no platform or sockets call sets it,
// so a call that stores no code is seen to leave it as it was.
constexpr DWORD kProgramLastError = 0xDEADBEEF;

LibrarySetup DefaultSetup();                  // no IPC.INI, server and viewer running
LibrarySetup TraceSetup(const char *letters); // IPC.INI with TRACE=letters

class LibraryTest : public ::testing::Test {
  protected:
    virtual LibrarySetup Setup() const { return DefaultSetup(); }
    void SetUp() override;
    void TearDown() override;

    void Load();
    // A WSAStartup that must succeed.
    void Startup(WORD version = 0x0101);
    static DWORD Me() { return GetCurrentThreadId(); }
    std::vector<std::string> MyLines() const { return viewer_.LinesOf(Me()); }

    ScratchDir dir_;
    std::unique_ptr<CurrentDirectory> cwd_;
    LogTail log_;
    FakeServer server_;
    TraceCapture viewer_;
    Wsock32 lib_{};
};

} // namespace zemtest
