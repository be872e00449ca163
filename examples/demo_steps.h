// The examples' step runner: each step prints what it saw and says whether the library
// behaved. When a required step fails, the steps after it would say nothing, so the run
// stops there.
#pragma once

#include <winsock.h>

#include <stdio.h>

struct Step {
    const char *name;
    bool (*run)();
    bool required;
};

// Runs the steps and prints the verdict; 0 only when every step passed. A start the steps
// left open (*started) is taken back, whatever failed.
inline int RunSteps(const char *program, const Step *steps, int count, const bool *started) {
    int passed = 0;
    for (int i = 0; i < count; ++i) {
        printf("step %d: %s\n", i + 1, steps[i].name);
        bool ok = steps[i].run();
        printf("    %s\n", ok ? "ok" : "NOT OK");
        if (ok)
            ++passed;
        else if (steps[i].required)
            break;
    }
    if (*started)
        WSACleanup();
    printf("%s: %d of %d steps behaved as Windows Sockets 1.1 says\n", program, passed, count);
    return passed == count ? 0 : 1;
}
