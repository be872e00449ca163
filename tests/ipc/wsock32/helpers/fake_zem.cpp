// Stands in for ZEM.exe in the launch tests: it records how it was started (start-up
// flags, show state, command line, working directory, its standard handles, its process id)
// to "launch.txt" beside itself and ends, leaving no server window behind: at once, or,
// while a test holds the event named kStayEvent, once the test sets it.
#include <windows.h>

#include <stdio.h>
#include <string.h>

static const char kStayEvent[] = "zem-fake-zem-stay";
static const DWORD kStayMs = 60000;

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    STARTUPINFOA startup;
    GetStartupInfoA(&startup);
    char cwd[MAX_PATH];
    GetCurrentDirectoryA(sizeof cwd, cwd);
    char dir[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, dir, sizeof dir);
    char *slash = strrchr(dir, '\\');
    if (n == 0 || !slash)
        return 3;
    slash[1] = '\0';
    char temp[MAX_PATH + 16], final[MAX_PATH + 16];
    snprintf(temp, sizeof temp, "%slaunch.tmp", dir);
    snprintf(final, sizeof final, "%slaunch.txt", dir);
    FILE *report = fopen(temp, "w");
    if (!report)
        return 4;
    fprintf(report, "flags=%lu\nshow=%u\ncmdline=%s\ncwd=%s\n", (unsigned long)startup.dwFlags,
            unsigned(startup.wShowWindow), GetCommandLineA(), cwd);
    fprintf(report, "stdin=%p\nstdout=%p\nstderr=%p\npid=%lu\n", GetStdHandle(STD_INPUT_HANDLE),
            GetStdHandle(STD_OUTPUT_HANDLE), GetStdHandle(STD_ERROR_HANDLE),
            (unsigned long)GetCurrentProcessId());
    fclose(report);
    MoveFileExA(temp, final, MOVEFILE_REPLACE_EXISTING);
    HANDLE stay = OpenEventA(SYNCHRONIZE, FALSE, kStayEvent);
    if (stay) {
        WaitForSingleObject(stay, kStayMs);
        CloseHandle(stay);
    }
    return 0;
}
