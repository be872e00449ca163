// Copies of this program that the sockets measures start (the echo peer, the second client
// process), each with its stdout on a pipe of ours.
#include "bench.h"

#include <stdio.h>

namespace bench {

namespace {

// Starts another copy of the running program and reads its stdout line by line under a time limit.
// StartSelf fills a SelfChild with the process handles and the pipe's read end, ReadChildLine
// gathers bytes in its pending text until TakeLine can cut out a line, and EndChild stops the
// process and closes the handles.
constexpr DWORD kPollMs = 5;

// Takes one line out of `pending` when it holds a whole one.
bool TakeLine(std::string *pending, std::string *line) {
    size_t end = pending->find('\n');
    if (end == std::string::npos)
        return false;
    *line = pending->substr(0, end);
    if (!line->empty() && line->back() == '\r')
        line->pop_back();
    pending->erase(0, end + 1);
    return true;
}

} // namespace

bool StartSelf(const std::string &arguments, SelfChild *child) {
    *child = SelfChild();
    char self[MAX_PATH];
    GetModuleFileNameA(nullptr, self, sizeof self);
    std::string command = "\"" + std::string(self) + "\" " + arguments;
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE write = nullptr;
    if (!CreatePipe(&child->out, &write, &inherit, 1 << 16))
        return false;
    // Both pipe ends were created inheritable; the child needs just the write end, so the read end
    // is withdrawn before CreateProcessA.
    SetHandleInformation(child->out, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = write;
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    BOOL started = CreateProcessA(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                  &si, &child->pi);
    // The child has its own copy of the write end. With ours left open, the pipe would not break
    // at the child's exit and PeekNamedPipe would go on succeeding.
    CloseHandle(write);
    if (!started) {
        fprintf(stderr, "bench: cannot start %s (error %lu)\n", command.c_str(),
                static_cast<unsigned long>(GetLastError()));
        CloseHandle(child->out);
        *child = SelfChild();
    }
    return started != FALSE;
}

bool ReadChildLine(SelfChild *child, DWORD ms, std::string *line) {
    DWORD start = GetTickCount();
    for (;;) {
        if (TakeLine(&child->pending, line))
            return true;
        DWORD available = 0;
        // ReadFile on an empty pipe would block and ignore ms, so peek first.
        if (!PeekNamedPipe(child->out, nullptr, 0, nullptr, &available, nullptr))
            return false; // the child has ended and its output is all read
        if (available > 0) {
            char buffer[512];
            DWORD read = 0;
            if (!ReadFile(child->out, buffer, sizeof buffer < available ? sizeof buffer : available,
                          &read, nullptr))
                return false;
            child->pending.append(buffer, read);
            continue;
        }
        // Unsigned subtraction survives the tick count's wrap: from 0xFFFFFFF0 to 0x10 gives 32
        // ms.
        if (GetTickCount() - start >= ms)
            return false;
        Sleep(kPollMs);
    }
}

void EndChild(SelfChild *child, DWORD ms) {
    if (child->pi.hProcess) {
        if (WaitForSingleObject(child->pi.hProcess, ms) != WAIT_OBJECT_0) {
            TerminateProcess(child->pi.hProcess, 1);
            // TerminateProcess does not wait for the process to be gone, so wait again; ms can be
            // spent twice.
            WaitForSingleObject(child->pi.hProcess, ms);
        }
        CloseHandle(child->pi.hProcess);
        CloseHandle(child->pi.hThread);
    }
    if (child->out)
        CloseHandle(child->out);
    *child = SelfChild();
}

} // namespace bench
