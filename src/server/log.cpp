// The server's own log: one line per event, appended to the file named by ZEM_LOG.
#include "server.h"

#include <stdarg.h>
#include <stdio.h>

namespace zem {

static CRITICAL_SECTION logLock;
static HANDLE logFile = INVALID_HANDLE_VALUE;
static LogLevel logLevel = kLogInfo;

static const char *LevelName(LogLevel level) {
    switch (level) {
    case kLogError:
        return "ERROR";
    case kLogInfo:
        return "INFO ";
    case kLogDebug:
        return "DEBUG";
    }
    return "?    ";
}

void LogOpen() {
    InitializeCriticalSection(&logLock);
    char path[MAX_PATH];
    DWORD n = GetEnvironmentVariableA("ZEM_LOG", path, sizeof path);
    if (n == 0 || n >= sizeof path)
        lstrcpynA(path, "ZEM.log", sizeof path);
    char level[16];
    bool badLevel = false;
    n = GetEnvironmentVariableA("ZEM_LOG_LEVEL", level, sizeof level);
    if (n > 0 && n < sizeof level) {
        if (level[0] >= '0' && level[0] <= '2' && level[1] == '\0')
            logLevel = LogLevel(level[0] - '0');
        else
            badLevel = true;
    }
    // Shared for reading and writing, so the log can be read while the server runs.
    logFile = CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (badLevel)
        LogLine(kLogError, 0, 0, "ZEM_LOG_LEVEL \"%s\" is not 0, 1 or 2; using 1", level);
}

bool LogDebugOn() {
    return logLevel >= kLogDebug;
}

void LogClose() {
    LockHold hold(&logLock);
    if (logFile != INVALID_HANDLE_VALUE)
        CloseHandle(logFile);
    logFile = INVALID_HANDLE_VALUE;
}

void LogLine(LogLevel level, uint32_t pid, uint32_t tid, const char *format, ...) {
    if (level > logLevel || logFile == INVALID_HANDLE_VALUE)
        return;
    DWORD savedError = GetLastError();
    SYSTEMTIME t;
    GetLocalTime(&t);
    char line[1024];
    int head = snprintf(line, sizeof line, "%04u-%02u-%02u %02u:%02u:%02u.%03u %s pid=%lu tid=%lu ",
                        unsigned(t.wYear), unsigned(t.wMonth), unsigned(t.wDay), unsigned(t.wHour),
                        unsigned(t.wMinute), unsigned(t.wSecond), unsigned(t.wMilliseconds),
                        LevelName(level), (unsigned long)pid, (unsigned long)tid);
    if (head < 0)
        head = 0;
    size_t used = size_t(head) < sizeof line ? size_t(head) : sizeof line - 1;
    va_list args;
    va_start(args, format);
    int body = vsnprintf(line + used, sizeof line - used, format, args);
    va_end(args);
    if (body > 0)
        used += size_t(body) < sizeof line - used ? size_t(body) : sizeof line - used - 1;
    // A cut line still ends with its line break.
    if (used > sizeof line - 3)
        used = sizeof line - 3;
    line[used++] = '\r';
    line[used++] = '\n';
    {
        LockHold hold(&logLock);
        if (logFile != INVALID_HANDLE_VALUE) {
            DWORD written = 0;
            WriteFile(logFile, line, DWORD(used), &written, nullptr);
        }
    }
    SetLastError(savedError);
}

} // namespace zem
