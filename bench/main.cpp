// bench_channel.exe: what one forwarded call costs, against the bare channel it rides on
// and against the platform's own library. Prints figures; the check is for reading.
#include "bench.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

// Picks a mode from the command line, runs the measures one after another and prints their
// figures, ratios and checks. Two special modes, the echo helper and the bare run of forwarded
// calls, return before any of that. A measure that fails clears its own flag and the rest still
// run; the flags then decide which comparisons can be printed and what the exit status is. The
// last measure takes its samples in interleaved rounds and gives the verdicts.
const char kUsage[] =
    "usage: bench_channel.exe [--count N] [--trace-calls N] | --calls-only N\n"
    "  --count N        timed calls of each request/reply measure (default 3000)\n"
    "  --trace-calls N  calls of the filtered-out trace line (default 1000000)\n"
    "  --calls-only N   N forwarded calls and nothing else, for counting requests\n"
    "Run it beside wsock32.dll, zem_util.dll and ZEM.exe, under Wine with\n"
    "WINEDLLOVERRIDES=wsock32=n (scripts/bench.sh does all this).\n"
    "Exit status: 0 when every figure was measured, 1 when one could not be, 2 bad usage.\n";

constexpr size_t kSleepCount = 1000;
constexpr size_t kInterleavedRounds = 30;
// MeasureInterleaved derives its smaller samples from this: 50 gives 50 / 2 + 1 = 26 sleeps and 50
// / 10 + 1 = 6 timed first calls in a round.
constexpr size_t kPerRound = 50;

struct Settings {
    size_t count = 3000;
    // MeasureOurLibrary splits this over ten batches, so the default times 100000 trace calls in
    // each.
    size_t traceCalls = 1000000;
};

bool ParseSettings(int argc, char **argv, Settings *s) {
    for (int i = 1; i < argc; ++i) {
        // A flag in last place has no value to take, so it falls through to the final branch and
        // is refused like an unknown one.
        bool more = i + 1 < argc;
        if (strcmp(argv[i], "--count") == 0 && more) {
            if (!bench::ParseCount(argv[++i], 10, &s->count))
                return false;
        } else if (strcmp(argv[i], "--trace-calls") == 0 && more) {
            if (!bench::ParseCount(argv[++i], 1000, &s->traceCalls))
                return false;
        } else {
            return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char **argv) {
    // Checked before ParseSettings, which would refuse this flag. The helper's result becomes the
    // exit status of the process.
    if (argc == 3 && strcmp(argv[1], "--echo-helper") == 0)
        return bench::RunEchoHelper(DWORD(strtoul(argv[2], nullptr, 10)));
    size_t callsOnly = 0;
    // A count that ParseCount refuses does not end here: control goes on to ParseSettings, which
    // does not know this flag, and the run ends with the usage text and status 2.
    if (argc == 3 && strcmp(argv[1], "--calls-only") == 0 &&
        bench::ParseCount(argv[2], 1, &callsOnly))
        return bench::MakeForwardedCalls(callsOnly) ? 0 : 1;
    Settings settings;
    if (!ParseSettings(argc, argv, &settings)) {
        fputs(kUsage, stderr);
        return 2;
    }
    // Unbuffered, so each figure shows as soon as it is printed, even when stdout is a pipe or a
    // later measure stalls.
    setvbuf(stdout, nullptr, _IONBF, 0);
    printf("bench_channel: Wine %s; microseconds per call\n", bench::WineVersion());
    printf("%-52s %9s %10s %10s\n", "", "calls", "median", "p90");

    bench::Figures bare = {}, bareInside = {}, ours = {}, platform = {};
    double traceNs = 0;
    bool bareOk = bench::MeasureBareChannel(settings.count, &bare, &bareInside);
    if (bareOk) {
        bench::PrintFigures("(1)  bare request/reply, answer after ReplyMessage", bare);
        bench::PrintFigures("(1b) bare request/reply, answer inside the handler", bareInside);
    } else {
        printf("(1)  bare request/reply: not measured\n");
    }
    bench::FirstCallFigures first = {};
    bool oursOk =
        bench::MeasureOurLibrary(settings.count, settings.traceCalls, &ours, &traceNs, &first);
    if (oursOk)
        bench::PrintFigures("(2)  WSAGetLastError, our wsock32.dll + ZEM.exe", ours);
    if (oursOk && first.measured) {
        bench::PrintFigures("(5)  a new thread: CreateThread to its first instruction",
                            first.threadStart);
        bench::PrintFigures("(5b) a new thread's first WSAGetLastError (registration too)",
                            first.firstCall);
    } else
        printf("(2)  WSAGetLastError through our library: not measured\n");
    bool platformOk = bench::MeasurePlatformLibrary(settings.count, &platform);
    if (platformOk)
        bench::PrintFigures("(3)  WSAGetLastError, the platform's ws2_32.dll", platform);
    else
        printf("(3)  WSAGetLastError in ws2_32.dll: not measured\n");
    bench::Figures sleep1 = bench::MeasureSleep1(kSleepCount);
    bench::PrintFigures("     Sleep(1)", sleep1);
    if (oursOk)
        printf("(4)  _IPC_TRACE, level outside the mask: %.1f ns per call (%zu calls)\n", traceNs,
               settings.traceCalls);

    if (bareOk && oursOk) {
        printf("\nratio (2)/(1) = %.2f\n", ours.median / bare.median);
        // A platform median of zero cannot be a divisor, so that ratio is left out.
        if (platformOk && platform.median > 0)
            printf("ratio (2)/(3) = %.0f\n", ours.median / platform.median);
        // Sleep(1) is taken off before the comparison. With medians of 1100 for ours, 1000 for the
        // sleep and 100 for the bare channel, the overhead is 100 against a limit of 150: PASS.
        double overhead = ours.median - sleep1.median;
        double limit = 1.5 * bare.median;
        printf("check (2) - Sleep(1) = %.1f us <= 1.5 x (1) = %.1f us: %s\n", overhead, limit,
               overhead <= limit ? "PASS" : "FAIL");
        // Under FASTWAIT=1 a new thread's first call must cost no more than three bare
        // request/replies beyond the thread's own start (read in that mode's run).
        if (first.measured) {
            // The thread's start stands on both sides, so the outcome rests on the first call
            // against three bare medians; adding it just shows the whole cost.
            double cost = first.threadStart.median + first.firstCall.median;
            double firstLimit = first.threadStart.median + 3 * bare.median;
            printf("check (5) start + first call = %.1f us <= start + 3 x (1) = %.1f us: %s\n",
                   cost, firstLimit, cost <= firstLimit ? "PASS" : "FAIL");
        }
    }
    // The verdicts, each from ratios of samples taken together.
    bench::InterleavedFigures mixed = {};
    bool mixedOk = bench::MeasureInterleaved(kInterleavedRounds, kPerRound, &mixed);
    if (mixedOk) {
        printf("\ninterleaved, %zu rounds of %zu calls each, medians of the rounds' ratios:\n",
               mixed.rounds, kPerRound);
        printf("verdict (2)/(1) = %.2f\n", mixed.callOverBare.median);
        // The subtraction and division were done inside each round, before the median, so this can
        // differ from the same sum worked out on the medians above.
        double overhead = mixed.overheadOverBare.median;
        printf("verdict ((2) - Sleep(1))/(1) = %.2f <= 1.50: %s\n", overhead,
               overhead <= 1.5 ? "PASS" : "FAIL");
        double first = mixed.firstOverBare.median;
        printf("verdict (5b)/(1) = %.2f <= 3.00 (under FASTWAIT=1): %s\n", first,
               first <= 3.0 ? "PASS" : "FAIL");
    } else {
        printf("interleaved verdicts: not measured\n");
    }
    // A FAIL in a check or verdict leaves the status alone; it is 1 only when one of these four
    // measures did not complete.
    return bareOk && oursOk && platformOk && mixedOk ? 0 : 1;
}
