#include "bench.h"

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <math.h>

namespace bench {

double NowMicroseconds() {
    static LARGE_INTEGER frequency;
    if (frequency.QuadPart == 0)
        QueryPerformanceFrequency(&frequency);
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return double(now.QuadPart) * 1e6 / double(frequency.QuadPart);
}

Figures Summarize(std::vector<double> samples, size_t perSample) {
    Figures f = {samples.size() * perSample, perSample, 0, 0};
    if (samples.empty())
        return f;
    std::sort(samples.begin(), samples.end());
    size_t n = samples.size();
    f.median = n % 2 ? samples[n / 2] : (samples[n / 2 - 1] + samples[n / 2]) / 2;
    size_t rank = size_t(ceil(0.9 * double(n)));
    f.p90 = samples[rank == 0 ? 0 : rank - 1];
    return f;
}

void PrintFigures(const char *label, const Figures &f) {
    printf("%-52s %9zu %10.3f %10.3f", label, f.calls, f.median, f.p90);
    if (f.perSample > 1)
        printf("   (timed %zu calls at a time)", f.perSample);
    printf("\n");
}

bool ParseCount(const char *text, size_t minimum, size_t *out) {
    char *end = nullptr;
    unsigned long long v = strtoull(text, &end, 10);
    if (end == text || *end != '\0' || v < minimum || v > 100000000ULL)
        return false;
    *out = size_t(v);
    return true;
}

const char *WineVersion() {
    typedef const char *(__cdecl * VersionFn)(void);
    VersionFn version = reinterpret_cast<VersionFn>(
        GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version"));
    return version ? version() : "none (not Wine)";
}

} // namespace bench
