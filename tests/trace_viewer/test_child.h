// Test support for the programs of this project: start one beside the test with its
// output on pipes, read files and pipes, stop a program through its window.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace zem::testing {

constexpr DWORD kChildTimeoutMs = 10000;

// The folder of the running test program, with a trailing backslash.
std::string ProgramFolder();

// A new empty folder under the temporary folder.
std::string MakeWorkFolder();
// The folder and the files in it.
void RemoveFolder(const std::string &folder);

// Everything the pipe holds now; or, with `until`, what arrives within `ms` until that
// text has shown up.
std::string ReadPipe(HANDLE pipe, DWORD ms, const char *until = nullptr);
std::string ReadFileText(const std::string &path);
// Lines without their line ends (LF or CRLF).
std::vector<std::string> Lines(const std::string &text);

// A program of the test's folder, with its stdout and stderr on pipes. Ended at
// destruction if it still runs.
struct Child {
    PROCESS_INFORMATION pi = {};
    HANDLE out = nullptr;
    HANDLE err = nullptr;

    // `program`: a file name in the test's folder, or a full path. `folder`: working
    // folder, or empty for the test's. `environment`: NUL-terminated NAME=VALUE strings
    // one after the other, or empty for the test's own.
    bool Start(const std::string &program, const std::string &arguments,
               const std::string &folder = "", const std::string &environment = "");
    // The exit status, or -1 when it did not end within `ms`.
    int Wait(DWORD ms = kChildTimeoutMs);
    bool Running() const;
    ~Child();
};

// Runs a program of the test's folder to its end; its stderr goes to `errText`.
int RunProgram(const std::string &program, const std::string &arguments,
               std::string *errText = nullptr);

// Waits until a top-level window of that class and title exists (NULL after `ms`).
HWND WaitForWindow(const char *name, DWORD ms = kChildTimeoutMs);
// Closes a window of another process with WM_CLOSE and waits until that process ends.
bool CloseAndWaitForProcess(HWND window, DWORD ms = kChildTimeoutMs);

} // namespace zem::testing
