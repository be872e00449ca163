// Stands in for ZEM.exe in the launch tests: it records how it was started (start-up
// flags, show state, command line, working directory) to "launch.txt" beside itself and
// ends at once, leaving no server window behind.
#include <windows.h>

#include <stdio.h>
#include <string.h>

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
    fclose(report);
    MoveFileExA(temp, final, MOVEFILE_REPLACE_EXISTING);
    return 0;
}
