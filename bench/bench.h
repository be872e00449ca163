// The channel benchmark's internal header: timing, figures and the measured paths.
#pragma once

#include <windows.h>
#include <stddef.h>

#include <vector>

namespace bench {

// ===================== timing and figures (stats.cpp) =====================

double NowMicroseconds();

struct Figures {
    size_t calls;     // calls made in all samples
    size_t perSample; // calls timed together in one sample
    double median;    // microseconds per call
    double p90;
};

// Median and 90th percentile (nearest rank) of per-call times in microseconds.
Figures Summarize(std::vector<double> samples, size_t perSample);
void PrintFigures(const char *label, const Figures &figures);

// ===================== (1) bare request/reply (bare_channel.cpp) =====================

enum class EchoReply {
    AfterRelease, // ReplyMessage first, then the answer: as the server answers
    InsideHandler // the answer while the request's send is still blocked
};

// Starts this program again as the echo helper, times `count` round trips of each form.
// False when the helper cannot be started or stops answering.
bool MeasureBareChannel(size_t count, Figures *afterRelease, Figures *insideHandler);

// The helper side: `--echo-helper PARENT_PID`. Returns the exit status.
int RunEchoHelper(DWORD parentProcessId);

// ===================== (2) (3) (4) library calls (library_calls.cpp) =====================

// WSAGetLastError after WSAStartup through our wsock32.dll (beside this program) and the
// server it talks to; then the cost of a filtered-out _IPC_TRACE line.
bool MeasureOurLibrary(size_t count, size_t traceCalls, Figures *getLastError,
                       double *traceNanoseconds);
// The same call in the platform's own ws2_32.dll.
bool MeasurePlatformLibrary(size_t count, Figures *getLastError);

Figures MeasureSleep1(size_t count);

} // namespace bench
