// A program that loads the library from its own folder and reports what happened to
// "child.txt" in its working directory: the load, its main thread and the processes it has
// started by then (a launched server shows there). With the argument "startup" it then
// also calls WSAStartup(1.1) and reports its result.
#include <winsock.h>
#include <windows.h>
#include <tlhelp32.h>

#include <stdio.h>
#include <string.h>

static int CountChildProcesses() {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return -1;
    PROCESSENTRY32 entry;
    entry.dwSize = sizeof entry;
    int count = 0;
    DWORD self = GetCurrentProcessId();
    for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry))
        count += entry.th32ParentProcessID == self;
    CloseHandle(snapshot);
    return count;
}

int main(int argc, char **argv) {
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    char *slash = strrchr(path, '\\');
    if (n == 0 || !slash)
        return 3;
    strcpy(slash + 1, "wsock32.dll");
    HMODULE library = LoadLibraryA(path);
    DWORD error = library ? 0 : GetLastError();
    int children = CountChildProcesses();
    int startup = -99;
    if (library && argc > 1 && strcmp(argv[1], "startup") == 0) {
        typedef int(WINAPI * Startup)(WORD, WSADATA *);
        Startup call = reinterpret_cast<Startup>(
            reinterpret_cast<void *>(GetProcAddress(library, "WSAStartup")));
        WSADATA data;
        startup = call ? call(MAKEWORD(1, 1), &data) : -98;
    }
    FILE *report = fopen("child.tmp", "w");
    if (!report)
        return 4;
    fprintf(report, "loaded=%d\nerror=%lu\nthread=%08lX\nchildren=%d\nstartup=%d\n",
            library ? 1 : 0, (unsigned long)error, (unsigned long)GetCurrentThreadId(), children,
            startup);
    fclose(report);
    MoveFileExA("child.tmp", "child.txt", MOVEFILE_REPLACE_EXISTING);
    return library ? 0 : 2;
}
