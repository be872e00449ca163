/*
 * Gives tests a place of their own on disk and puts back the process and profile state they
 * change. Scratch directories, the current directory and the ZEM key of the Windows profile are
 * each held by an object whose constructor makes or saves the state and whose destructor removes
 * or restores it, so such objects must end in the reverse order of their making. Around them stand
 * helpers that write an ini file, run a program with a time limit, wait for a file to appear and
 * pick values out of a report's text.
 */
#include "environment.h"

#include "channel_pass.h"

#include <ctype.h>
#include <stdio.h>
#include <string.h>

namespace zemtest {

namespace {

const char kScratchRoot[] = "C:\\zemtest";

// Empties the directory from the bottom up, since RemoveDirectoryA only removes an empty one.
// Failures are ignored, and a directory that does not exist is no problem.
void RemoveTree(const std::string &dir) {
    WIN32_FIND_DATAA found;
    HANDLE find = FindFirstFileA((dir + "\\*").c_str(), &found);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            std::string name = found.cFileName;
            // Following these two entries would recurse without end.
            if (name == "." || name == "..")
                continue;
            std::string path = dir + "\\" + name;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                RemoveTree(path);
            else {
                // DeleteFileA refuses a read-only file, so the attribute is cleared first.
                SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileA(path.c_str());
            }
        } while (FindNextFileA(find, &found));
        // The open search holds the directory, so it is closed before the removal.
        FindClose(find);
    }
    RemoveDirectoryA(dir.c_str());
}

// Brings a path to one spelling for comparing: "C:/Temp/" becomes "c:\temp".
std::string Trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\\' || s.back() == '/'))
        s.pop_back();
    for (char &c : s) {
        if (c == '/')
            c = '\\';
        c = char(tolower(static_cast<unsigned char>(c)));
    }
    return s;
}

} // namespace

std::string ProgramDir() {
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    std::string s(path, n);
    size_t slash = s.find_last_of("\\/");
    return slash == std::string::npos ? "." : s.substr(0, slash);
}

std::string ProgramDirFile(const std::string &name) {
    return ProgramDir() + "\\" + name;
}

ScratchDir::ScratchDir() {
    static LONG counter;
    CreateDirectoryA(kScratchRoot, nullptr);
    char name[64];
    // The process id keeps programs running side by side apart, the counter the objects within one
    // program: the first is "p1234-1" in process 1234.
    snprintf(name, sizeof name, "%s\\p%lu-%ld", kScratchRoot, GetCurrentProcessId(),
             InterlockedIncrement(&counter));
    path_ = name;
    // Process ids are used again, so an earlier run may have left a directory of this name.
    RemoveTree(path_);
    CreateDirectoryA(path_.c_str(), nullptr);
}

ScratchDir::~ScratchDir() {
    RemoveTree(path_);
}

// Creates one level at a time, as CreateDirectoryA does not make missing parents: "a\b" makes "a",
// then "a\b". A level that is already there does no harm.
std::string ScratchDir::MakeDir(const std::string &relative) const {
    std::string full = path_;
    size_t start = 0;
    while (start <= relative.size()) {
        size_t slash = relative.find('\\', start);
        if (slash == std::string::npos)
            slash = relative.size();
        full += "\\" + relative.substr(start, slash - start);
        CreateDirectoryA(full.c_str(), nullptr);
        start = slash + 1;
    }
    return full;
}

// The current directory belongs to the whole process, so other threads see the change too.
CurrentDirectory::CurrentDirectory(const std::string &dir) {
    char old[MAX_PATH];
    DWORD n = GetCurrentDirectoryA(sizeof old, old);
    previous_.assign(old, n);
    SetCurrentDirectoryA(dir.c_str());
}

CurrentDirectory::~CurrentDirectory() {
    SetCurrentDirectoryA(previous_.c_str());
}

bool WriteIni(const std::string &path, const std::vector<IniKey> &keys) {
    // The file exists even without keys, so "present but empty" can be told apart.
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    std::string text = "[WSOCK32]\r\n";
    for (const IniKey &k : keys)
        text += k.key + "=" + k.value + "\r\n";
    // Comes after the given keys, so every ini file written here follows the channel of the pass.
    text += ChannelIniLine();
    DWORD written = 0;
    BOOL ok = WriteFile(file, text.data(), DWORD(text.size()), &written, nullptr);
    CloseHandle(file);
    return ok && written == text.size();
}

WinIniZemKey::WinIniZemKey() {
    char value[512];
    // Passed as the default value, so a missing key can be told from one that is present but
    // empty.
    const char absent[] = "<no ZEM key>";
    GetProfileStringA("ASI", "ZEM", absent, value, sizeof value);
    hadKey_ = strcmp(value, absent) != 0;
    oldValue_ = hadKey_ ? value : "";
}

WinIniZemKey::~WinIniZemKey() {
    // A null value deletes the key, which restores the state of a profile that had none.
    WriteProfileStringA("ASI", "ZEM", hadKey_ ? oldValue_.c_str() : nullptr);
    // Three nulls make Windows flush its cached copy of the profile.
    WriteProfileStringA(nullptr, nullptr, nullptr);
}

void WinIniZemKey::Set(const char *value) {
    WriteProfileStringA("ASI", "ZEM", value);
    WriteProfileStringA(nullptr, nullptr, nullptr);
}

bool CopyInto(const std::string &from, const std::string &to) {
    return CopyFileA(from.c_str(), to.c_str(), FALSE) != 0;
}

// The sharing flags let a file be read while another process still has it open for writing. A
// missing file and an offset at or past the end both give an empty string.
std::string ReadFileText(const std::string &path, unsigned long long from) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return std::string();
    LARGE_INTEGER at;
    at.QuadPart = LONGLONG(from);
    SetFilePointerEx(file, at, nullptr, FILE_BEGIN);
    std::string text;
    char buffer[4096];
    DWORD n = 0;
    while (ReadFile(file, buffer, sizeof buffer, &n, nullptr) && n > 0)
        text.append(buffer, n);
    CloseHandle(file);
    return text;
}

// True for a directory as well.
bool FileExists(const std::string &path) {
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool WaitForFile(const std::string &path, DWORD timeoutMs) {
    DWORD start = GetTickCount();
    while (!FileExists(path)) {
        // The unsigned difference stays right when the tick count wraps. The file is looked for
        // before the time, so a limit of 0 still checks once.
        if (GetTickCount() - start >= timeoutMs)
            return false;
        Sleep(10);
    }
    return true;
}

// The first matching line wins. The '=' is part of the prefix, so "port" finds "port=80" but not
// "ports=80". A missing key and an empty value both give an empty string.
std::string ReportValue(const std::string &report, const std::string &key) {
    std::string prefix = key + "=";
    size_t at = 0;
    while (at < report.size()) {
        size_t end = report.find('\n', at);
        if (end == std::string::npos)
            end = report.size();
        std::string line = report.substr(at, end - at);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.compare(0, prefix.size(), prefix) == 0)
            return line.substr(prefix.size());
        at = end + 1;
    }
    return std::string();
}

int RunProgram(const std::string &exe, const std::string &workDir, DWORD timeoutMs,
               const std::string &arguments) {
    STARTUPINFOA startup;
    ZeroMemory(&startup, sizeof startup);
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process;
    std::string commandLine = "\"" + exe + "\"";
    if (!arguments.empty())
        commandLine += " " + arguments;
    // CreateProcessA may write into the command line, so it gets the string's own buffer and not a
    // constant.
    if (!CreateProcessA(exe.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr,
                        workDir.c_str(), &startup, &process))
        return -1;
    CloseHandle(process.hThread);
    // Kept when the time runs out: a program that is ended here gives -1, the same as one that
    // could not be started.
    DWORD code = DWORD(-1);
    if (WaitForSingleObject(process.hProcess, timeoutMs) == WAIT_OBJECT_0)
        GetExitCodeProcess(process.hProcess, &code);
    else
        TerminateProcess(process.hProcess, 99);
    CloseHandle(process.hProcess);
    return int(code);
}

// Compares the spelling only; a relative path and its full form count as different.
bool SameDir(std::string a, std::string b) {
    return Trimmed(a) == Trimmed(b);
}

} // namespace zemtest
