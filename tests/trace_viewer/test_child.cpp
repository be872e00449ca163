#include "test_child.h"

#include <stdio.h>

namespace zem::testing {

std::string ProgramFolder() {
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    std::string s(path, n);
    return s.substr(0, s.find_last_of('\\') + 1);
}

std::string ReadPipe(HANDLE pipe, DWORD ms, const char *until) {
    std::string got;
    DWORD start = GetTickCount();
    for (;;) {
        DWORD available = 0;
        if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr))
            break;
        if (available > 0) {
            std::vector<char> buffer(available);
            DWORD read = 0;
            if (!ReadFile(pipe, buffer.data(), available, &read, nullptr))
                break;
            got.append(buffer.data(), read);
            continue;
        }
        if (!until || got.find(until) != std::string::npos || GetTickCount() - start >= ms)
            break;
        Sleep(5);
    }
    return got;
}

std::string ReadFileText(const std::string &path) {
    std::string text;
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return text;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0)
        text.append(buffer, n);
    fclose(f);
    return text;
}

std::vector<std::string> Lines(const std::string &text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

bool Child::Start(const std::string &program, const std::string &arguments,
                  const std::string &folder, const std::string &environment) {
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE outWrite, errWrite;
    if (!CreatePipe(&out, &outWrite, &inherit, 1 << 16))
        return false;
    if (!CreatePipe(&err, &errWrite, &inherit, 1 << 16)) {
        CloseHandle(outWrite);
        return false;
    }
    SetHandleInformation(out, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(err, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = outWrite;
    si.hStdError = errWrite;
    bool fullPath = program.find_first_of("\\:") != std::string::npos;
    std::string command =
        "\"" + (fullPath ? program : ProgramFolder() + program) + "\" " + arguments;
    std::string block = environment;
    if (!block.empty())
        block.push_back('\0');
    BOOL ok = CreateProcessA(nullptr, &command[0], nullptr, nullptr, TRUE, 0,
                             block.empty() ? nullptr : &block[0],
                             folder.empty() ? nullptr : folder.c_str(), &si, &pi);
    CloseHandle(outWrite);
    CloseHandle(errWrite);
    return ok != FALSE;
}

int Child::Wait(DWORD ms) {
    if (!pi.hProcess || WaitForSingleObject(pi.hProcess, ms) != WAIT_OBJECT_0)
        return -1;
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    return int(code);
}

bool Child::Running() const {
    return pi.hProcess && WaitForSingleObject(pi.hProcess, 0) == WAIT_TIMEOUT;
}

Child::~Child() {
    if (Running()) {
        TerminateProcess(pi.hProcess, 99);
        WaitForSingleObject(pi.hProcess, kChildTimeoutMs);
    }
    for (HANDLE h : {pi.hProcess, pi.hThread, out, err})
        if (h)
            CloseHandle(h);
}

int RunProgram(const std::string &program, const std::string &arguments, std::string *errText) {
    Child child;
    if (!child.Start(program, arguments))
        return -2;
    int status = child.Wait();
    if (errText)
        *errText = ReadPipe(child.err, 0);
    return status;
}

HWND WaitForWindow(const char *name, DWORD ms) {
    DWORD start = GetTickCount();
    HWND w;
    while ((w = FindWindowA(name, name)) == nullptr && GetTickCount() - start < ms)
        Sleep(5);
    return w;
}

bool CloseAndWaitForProcess(HWND window, DWORD ms) {
    DWORD processId = 0;
    GetWindowThreadProcessId(window, &processId);
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, processId);
    if (!process)
        return false;
    PostMessageA(window, WM_CLOSE, 0, 0);
    bool ended = WaitForSingleObject(process, ms) == WAIT_OBJECT_0;
    CloseHandle(process);
    return ended;
}

std::string MakeWorkFolder() {
    char temp[MAX_PATH], name[MAX_PATH];
    GetTempPathA(sizeof temp, temp);
    GetTempFileNameA(temp, "zem", 0, name);
    DeleteFileA(name);
    CreateDirectoryA(name, nullptr);
    return name;
}

void RemoveFolder(const std::string &folder) {
    WIN32_FIND_DATAA found;
    HANDLE h = FindFirstFileA((folder + "\\*").c_str(), &found);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
                DeleteFileA((folder + "\\" + found.cFileName).c_str());
        } while (FindNextFileA(h, &found));
        FindClose(h);
    }
    RemoveDirectoryA(folder.c_str());
}

} // namespace zem::testing
