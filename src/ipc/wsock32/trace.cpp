// The two trace sinks: lines to the viewer window and the shared file log.
#include "internal.h"

#include <stdio.h>
#include <string.h>

namespace zem {

namespace {

// Filters trace text by traceMask and sends it to one of two sinks. Trace and the exported
// _IPC_TRACE pass their arguments on to TraceToViewer, while WriteLogLine builds a whole line
// itself and appends it to the log file. The process name is cached here, filled in by the first
// file line.
const char kLogPath[] = "c:\\progra~1\\extra\\wsock32.log";

// "777" until the first file line of the process derives it.
char processName[250] = "777";

// The name is the path's last part up to its first dot: "c:\a\my.app.exe" gives "my". Without a
// usable path, the process id in hex stands in.
void DeriveProcessName() {
    char path[257];
    DWORD n = GetModuleFileNameA(nullptr, path, 256);
    // A return of 256 means the path was cut to fit.
    if (n == 0 || n >= 256) {
        snprintf(processName, sizeof processName, "%8.8lX", (unsigned long)CurrentProcessId());
        return;
    }
    path[n] = '\0';
    const char *base = strrchr(path, '\\');
    base = base ? base + 1 : path;
    size_t len = strcspn(base, ".");
    if (len >= sizeof processName)
        len = sizeof processName - 1;
    memcpy(processName, base, len);
    processName[len] = '\0';
}

} // namespace

void Trace(uint32_t level, const char *format, ...) {
    if ((level & traceMask) == 0)
        return;
    va_list args;
    va_start(args, format);
    TraceToViewer(kTraceTag, level, traceMask, format, args);
    va_end(args);
}

void WriteLogLine(uint32_t level, const char *format, ...) {
    if ((level & traceMask) == 0)
        return;
    const char *label = TraceFileLabel(level);
    if (label == nullptr)
        return;
    // The file calls below can change the thread's last error, so it is put back at the end and
    // callers can log before reading it.
    DWORD lastError = GetLastError();
    SYSTEMTIME now;
    GetLocalTime(&now);
    if (strcmp(processName, "777") == 0)
        DeriveProcessName();
    char header[64];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat"
    snprintf(header, sizeof header, "DLL32: [%2.2d:%2.2d:%2.2d.%3.3d] [%8.8s|%08.8lX] ", now.wHour,
             now.wMinute, now.wSecond, now.wMilliseconds, processName,
             (unsigned long)GetCurrentThreadId());
#pragma GCC diagnostic pop
    char line[kTraceTextMax + 64];
    // The label is itself the format, taking the header as its argument. snprintf returns the
    // untruncated length, hence the clamp.
    int n = snprintf(line, sizeof line, label, header);
    size_t used = n < 0 ? 0 : (size_t(n) < sizeof line ? size_t(n) : sizeof line - 1);
    va_list args;
    va_start(args, format);
    used += FormatBounded(line + used, sizeof line - used, format, args);
    va_end(args);
    // The 64 spare bytes leave room for the newline, which may replace the terminator because
    // fwrite is given the length.
    if (used > kTraceTextMax)
        used = kTraceTextMax;
    line[used++] = '\n';
    FILE *file = fopen(kLogPath, "a+");
    if (file) {
        fwrite(line, 1, used, file);
        fclose(file);
    }
    SetLastError(lastError);
}

// Call straight after the wait: the WAIT_FAILED line reads the thread's last error.
void LogWaitResult(DWORD waitResult) {
    switch (waitResult) {
    case WAIT_OBJECT_0:
        Trace(kTraceDetail, "WaitForSingleObject()=>WAIT_OBJECT_0");
        break;
    case WAIT_ABANDONED:
        Trace(kTraceAlarm, "WaitForSingleObject()=>WAIT_ABANDONED");
        break;
    case WAIT_TIMEOUT:
        Trace(kTraceDetail, "WaitForSingleObject()=>WAIT_TIMEOUT");
        break;
    case WAIT_FAILED:
        Trace(kTraceFatal, "WaitForSingleObject()=>WAIT_FAIL error=%ld", (long)GetLastError());
        break;
    default:
        break;
    }
}

} // namespace zem

// Exported for other programs too; the filter is always the library's own mask.
extern "C" void __cdecl _IPC_TRACE(const char *tag, int level, int mask, int reserved,
                                   const char *format, ...) {
    (void)mask;
    (void)reserved;
    if ((uint32_t(level) & zem::traceMask) == 0)
        return;
    // Foreign callers may pass anything; a bad text is dropped, never read.
    DWORD lastError = GetLastError();
    bool bad = IsBadStringPtrA(tag, 256) || IsBadStringPtrA(format, 4096);
    SetLastError(lastError);
    if (bad)
        return;
    va_list args;
    va_start(args, format);
    zem::TraceToViewer(tag, uint32_t(level), zem::traceMask, format, args);
    va_end(args);
}
