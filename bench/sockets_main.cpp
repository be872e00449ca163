// bench_sockets.exe: real traffic over 127.0.0.1, the same code once through the platform's
// ws2_32.dll and once through our wsock32.dll and the server, in one run: (a) 1-byte round
// trips, (b) bulk transfer in 64 KB calls, (c) many threads in two processes against one.
// Prints figures, the bare request/reply they rest on, and the targets; the check is for
// reading.
#include "bench.h"
#include "protocol.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

using bench::Figures;
using bench::SocketsLibrary;

const char kUsage[] =
    "usage: bench_sockets.exe [--count N] [--bare-count N] [--bulk-samples N]\n"
    "                         [--bulk-chunks N] [--load-ms N] [--trials N] [--only abc]\n"
    "                         [--peer-port N]\n"
    "  --count N         timed 1-byte round trips per library (default 1000)\n"
    "  --bare-count N    timed bare request/replies per size (default 1000)\n"
    "  --bulk-samples N  timed bulk transfers per library (default 11)\n"
    "  --bulk-chunks N   64 KB sends per bulk transfer (default 128)\n"
    "  --load-ms N       length of one many-threads or one-thread trial (default 1500)\n"
    "  --trials N        trials of each (default 3)\n"
    "  --only LETTERS    the measures to run, of a, b and c (default abc)\n"
    "  --peer-port N     use the echo peer listening on 127.0.0.1:N (scripts/bench.sh starts\n"
    "                    one outside Wine); without it a copy of this program on ws2_32.dll\n"
    "Run it beside wsock32.dll, zem_util.dll and ZEM.exe, under Wine with\n"
    "WINEDLLOVERRIDES=wsock32=n (scripts/bench.sh does all this).\n"
    "Exit status: 0 when every figure was measured, 1 when one could not be, 2 bad usage.\n";

constexpr size_t kSleepCount = 500;
constexpr size_t kOneByte = 1;
constexpr size_t kBulkBytes = bench::kTransferBytes;
// The library's payloads around the data: a send's request, a receive's request and reply.
constexpr size_t kSendRequestHeader = zem::kDataRequestHeaderSize;
// Four bytes a field.
constexpr size_t kReceiveRequestBytes = zem::kReceiveRequestFields * 4;
constexpr size_t kReceiveReplyHeader = zem::kDataReplyHeaderSize;
constexpr size_t kStatusReply = zem::kStatusReplySize;

// Targets: (a) at most two mandated sleeps, 1.5 times two bare request/replies and the
// direct round trip; (b) at least 80% of one 64 KB call per sleep, bare request/reply and
// direct send; (c) many threads at least 6 times one.
constexpr double kBareFactor = 1.5;
constexpr double kBulkShare = 0.8;
constexpr double kLoadRatio = 6.0;

// (c): 8 client threads in 2 processes over 100 connections.
const bench::LoadSettings kLoadShape = {100, 8, 2, 1500, 3};

// The defaults here are also written out in kUsage, as text, so a changed default must be changed
// in both places.
struct Settings {
    size_t count = 1000;
    size_t bareCount = 1000;
    size_t bulkSamples = 11;
    size_t bulkChunks = 128;
    bench::LoadSettings load = kLoadShape;
    const char *only = "abc";
    size_t peerPort = 0; // 0: start a peer of our own
};

// Reads options strictly as name and value pairs. An unknown name, a name without its value or a
// value out of range makes the whole command line bad; a repeated option takes its last value.
// Fields not named keep their defaults.
bool ParseSettings(int argc, char **argv, Settings *s) {
    for (int i = 1; i < argc; ++i) {
        if (i + 1 >= argc)
            return false;
        const char *name = argv[i];
        const char *value = argv[++i];
        // Fresh for each option, so it is nonzero below only when this option was --load-ms.
        size_t ms = 0;
        // Stays false when no name matches, which is how unknown options are refused.
        bool ok = false;
        if (strcmp(name, "--count") == 0)
            ok = bench::ParseCount(value, 10, &s->count);
        else if (strcmp(name, "--bare-count") == 0)
            ok = bench::ParseCount(value, 10, &s->bareCount);
        else if (strcmp(name, "--bulk-samples") == 0)
            ok = bench::ParseCount(value, 1, &s->bulkSamples);
        else if (strcmp(name, "--bulk-chunks") == 0)
            ok = bench::ParseCount(value, 1, &s->bulkChunks) && s->bulkChunks <= 16384;
        else if (strcmp(name, "--load-ms") == 0)
            ok = bench::ParseCount(value, 100, &ms) && ms <= 600000;
        else if (strcmp(name, "--trials") == 0)
            ok = bench::ParseCount(value, 1, &s->load.trials);
        else if (strcmp(name, "--only") == 0)
            ok = *value && strspn(value, "abc") == strlen(value);
        else if (strcmp(name, "--peer-port") == 0)
            ok = bench::ParseCount(value, 1, &s->peerPort) && s->peerPort <= 0xFFFF;
        // Keeps the pointer into argv, which lives as long as the process, so nothing is copied.
        // The letters may come in any order or repeat: "ca" passes, while "abd" and an empty value
        // do not.
        if (ok && strcmp(name, "--only") == 0)
            s->only = value;
        if (!ok)
            return false;
        if (ms)
            s->load.milliseconds = DWORD(ms);
    }
    return true;
}

// The copies of this program: the bare channel's helper, the echo peer, a client process.
bool RunAsCopy(int argc, char **argv, int *status) {
    // Returns true when the arguments have the form of a copy's command line, with its exit status
    // in *status. Bad values in such a line still return true, with status 2, so a broken copy
    // never goes on to run the whole benchmark. The argument count must match exactly as well as
    // the name.
    SocketsLibrary library;
    size_t threads = 0, connections = 0, ms = 0, port = 0;
    if (argc == 3 && strcmp(argv[1], "--echo-helper") == 0) {
        *status = bench::RunEchoHelper(DWORD(strtoul(argv[2], nullptr, 10)));
    } else if (argc == 4 && strcmp(argv[1], "--echo-peer") == 0) {
        *status = bench::ParseSocketsLibrary(argv[2], &library)
                      ? bench::RunEchoPeer(library, DWORD(strtoul(argv[3], nullptr, 10)))
                      : 2;
    } else if (argc == 8 && strcmp(argv[1], "--load-client") == 0) {
        // The order is library, port, threads, connections, milliseconds, then one string passed
        // on unread. bench_modes.exe takes the same order in its own main, so a change here has to
        // be made there too. The chain stops at the first bad value, and RunLoadClient then does
        // not run.
        bool ok = bench::ParseSocketsLibrary(argv[2], &library) &&
                  bench::ParseCount(argv[3], 1, &port) && port <= 0xFFFF &&
                  bench::ParseCount(argv[4], 1, &threads) &&
                  bench::ParseCount(argv[5], 1, &connections) && bench::ParseCount(argv[6], 1, &ms);
        *status = ok ? bench::RunLoadClient(library, u_short(port), threads, connections, DWORD(ms),
                                            argv[7])
                     : 2;
    } else {
        return false;
    }
    return true;
}

const char *Verdict(bool pass) {
    return pass ? "PASS" : "FAIL";
}

// ---- the bare channel at the sizes the library sends and answers ----

struct BareSizes {
    // Request and reply are payload sizes in bytes.
    const char *label;
    size_t request;
    size_t reply;
};

// Indexes both kBareSizes and the array of figures that MeasureBare fills, so the order here must
// be that of the rows below. kBareCount has to stay last, since it gives the arrays their length.
enum BareIndex { kBareSend1, kBareRecv1, kBareSend64K, kBareRecv64K, kBareCount };

// Each size is a protocol header plus the data: a 36-byte send header and 1 byte make the 37 B of
// the first label, and with 65536 bytes they make 65572 B. The labels are plain text and do not
// follow the constants, so a changed header size needs new labels as well.
const BareSizes kBareSizes[kBareCount] = {
    {"(1) bare, as send 1 B: 37 B, answer 8 B", kSendRequestHeader + kOneByte, kStatusReply},
    {"(1) bare, as recv 1 B: 16 B, answer 33 B", kReceiveRequestBytes,
     kReceiveReplyHeader + kOneByte},
    {"(1) bare, as send 64 KB: 65572 B, answer 8 B", kSendRequestHeader + kBulkBytes, kStatusReply},
    {"(1) bare, as recv 64 KB: 16 B, answer 65568 B", kReceiveRequestBytes,
     kReceiveReplyHeader + kBulkBytes},
};

// Fills one entry of out per row and stops at the first failure, leaving the later entries as the
// caller set them. The result is true only when all rows were measured, and the checks in main
// rely on that before they use any entry.
bool MeasureBare(size_t count, Figures out[kBareCount]) {
    if (!bench::BareChannelOpen()) {
        printf("(1) bare request/reply: not measured\n");
        return false;
    }
    bool ok = true;
    for (int i = 0; i < kBareCount && ok; ++i) {
        ok = bench::BareRequestReply(bench::EchoReply::AfterRelease, kBareSizes[i].request,
                                     kBareSizes[i].reply, count, &out[i]);
        if (ok)
            bench::PrintFigures(kBareSizes[i].label, out[i]);
        else
            printf("%s: not measured\n", kBareSizes[i].label);
    }
    // Reached after a failed row too, so a channel that was opened is closed on both outcomes.
    bench::BareChannelClose();
    return ok;
}

// ---- one library: peer, (a), (b), (c) ----

struct LibraryFigures {
    // False both when a measure failed and when --only left it out. main tells the two apart by
    // looking at the letters again before it sets the exit status.
    bool roundTripOk, bulkOk, loadOk;
    Figures roundTrip;  // microseconds
    Figures bulk;       // MB/s
    Figures oneThread;  // round trips per second
    Figures allThreads; // round trips per second
};

// Rates: the samples in the calls column, then the median.
void PrintRate(const char *label, const char *unit, const Figures &f) {
    // The widths are those of the heading printed in main. The p90 column is given up to the unit,
    // as a rate is shown by its median alone.
    printf("%-52s %9zu %10.1f %s\n", label, f.calls, f.median, unit);
}

// Runs the chosen measures for one library, from opening it to cleaning up. The measures are
// independent: one that fails prints "not measured" and leaves its flag false, and the next still
// runs.
LibraryFigures MeasureLibrary(SocketsLibrary library, const Settings &settings) {
    bool roundTrip = strchr(settings.only, 'a') != nullptr;
    bool bulk = strchr(settings.only, 'b') != nullptr;
    bool load = strchr(settings.only, 'c') != nullptr;
    // All flags start false, so the early return below reports every measure as not done.
    LibraryFigures f = {};
    const char *name = bench::SocketsLibraryName(library);
    bench::SocketsApi api;
    bench::EchoPeer peer = {};
    // The peer is the same for both runs and never goes through our library: the figures
    // are the client's, and (a)'s budget counts the client's two transactions only. One
    // outside Wine adds nothing to the wine server that the measured side shares.
    bool ownPeer = settings.peerPort == 0;
    peer.port = u_short(settings.peerPort);
    // The library is opened first, and a peer is started only if that worked and no --peer-port
    // was given. The peer runs on the platform's library even while ours is being measured.
    if (!bench::OpenSocketsApi(library, "bench_sockets", &api) ||
        (ownPeer && !bench::StartEchoPeer(SocketsLibrary::Platform, &peer))) {
        printf("     %s: not measured\n", name);
        return f;
    }
    char label[96];
    if (roundTrip) {
        f.roundTripOk = bench::MeasureRoundTrip(api, peer.port, settings.count, &f.roundTrip);
        snprintf(label, sizeof label, "(a) 1-byte round trip, %s", name);
        if (f.roundTripOk)
            bench::PrintFigures(label, f.roundTrip);
        else
            printf("%s: not measured\n", label);
    }
    if (bulk) {
        f.bulkOk =
            bench::MeasureBulk(api, peer.port, settings.bulkSamples, settings.bulkChunks, &f.bulk);
        snprintf(label, sizeof label, "(b) bulk in 64 KB calls, %s", name);
        if (f.bulkOk)
            PrintRate(label, "MB/s", f.bulk);
        else
            printf("%s: not measured\n", label);
    }
    if (load) {
        f.loadOk =
            bench::MeasureLoad(api, library, peer.port, settings.load, &f.oneThread, &f.allThreads);
        if (f.loadOk) {
            snprintf(label, sizeof label, "(c) 1 thread, %s", name);
            PrintRate(label, "round trips/s", f.oneThread);
            snprintf(label, sizeof label, "(c) %zu threads in %zu processes, %s",
                     settings.load.threads, settings.load.processes, name);
            PrintRate(label, "round trips/s", f.allThreads);
        } else {
            printf("(c) round trips from many threads, %s: not measured\n", name);
        }
    }
    // Must come before cleanup, since stopping the peer is given this library's table to work
    // with. A peer named by --peer-port is not ours to stop and is left running.
    if (ownPeer)
        bench::StopEchoPeer(api, &peer);
    api.cleanup();
    return f;
}

} // namespace

// Measures the sleep and the bare channel first, then each library in full, one after the other.
// The ratios and checks at the end are all worked out from these medians.
int main(int argc, char **argv) {
    int copyStatus = 0;
    // Has to come before ParseSettings, which would refuse a copy's arguments as bad usage.
    if (RunAsCopy(argc, argv, &copyStatus))
        return copyStatus;
    Settings settings;
    if (!ParseSettings(argc, argv, &settings)) {
        fputs(kUsage, stderr);
        return 2;
    }
    // Without buffering each line appears as soon as it is printed, also when the output goes to a
    // file or pipe, and keeps its place among the messages on stderr.
    setvbuf(stdout, nullptr, _IONBF, 0);
    printf("bench_sockets: Wine %s; over 127.0.0.1; microseconds per call, (b) in MB/s "
           "(10^6 bytes),\n(c) in round trips per second summed over threads; for (b) and (c) "
           "the calls column counts samples\n",
           bench::WineVersion());
    if (settings.peerPort)
        printf("the echo peer listens on 127.0.0.1:%zu (outside this run's libraries)\n",
               settings.peerPort);
    else
        printf("the echo peer, another process, always uses ws2_32.dll\n");
    printf("(c): %zu client threads in %zu processes over %zu connections, %lu ms trials\n",
           settings.load.threads, settings.load.processes, settings.load.connections,
           static_cast<unsigned long>(settings.load.milliseconds));
    printf("%-52s %9s %10s %10s\n", "", "calls", "median", "p90");

    // The cost of one Sleep(1) as it really is on this machine. Checks (a) and (b) build their
    // limits on this measured median instead of a nominal 1000 us.
    Figures sleep1 = bench::MeasureSleep1(kSleepCount);
    bench::PrintFigures("    Sleep(1)", sleep1);
    Figures bare[kBareCount] = {};
    bool bareOk = MeasureBare(settings.bareCount, bare);
    LibraryFigures platform = MeasureLibrary(SocketsLibrary::Platform, settings);
    LibraryFigures ours = MeasureLibrary(SocketsLibrary::Ours, settings);

    printf("\n");
    if (platform.roundTripOk && ours.roundTripOk)
        printf("ratio (a) ours/platform = %.2f\n",
               ours.roundTrip.median / platform.roundTrip.median);
    if (platform.bulkOk && ours.bulkOk)
        printf("ratio (b) ours/platform = %.3f\n", ours.bulk.median / platform.bulk.median);
    // Kept outside the blocks because check (c) below uses oursLoad again; it is read only under
    // the same loadOk that sets it.
    double platformLoad = 0, oursLoad = 0;
    if (platform.loadOk) {
        platformLoad = platform.allThreads.median / platform.oneThread.median;
        printf("ratio (c) platform, %zu threads / 1 thread = %.2f\n", settings.load.threads,
               platformLoad);
    }
    if (ours.loadOk) {
        oursLoad = ours.allThreads.median / ours.oneThread.median;
        printf("ratio (c) ours, %zu threads / 1 thread = %.2f\n", settings.load.threads, oursLoad);
    }

    // The limit mixes three sources, so the check is printed only when all of them were measured;
    // with --only b, for instance, it is left out.
    if (bareOk && platform.roundTripOk && ours.roundTripOk) {
        // With a sleep of 1100 us, bare medians of 50 and 50 us and a direct round trip of 60 us,
        // the limit is 2 x 1100 + 1.5 x 100 + 60 = 2410 us.
        double limit = 2 * sleep1.median +
                       kBareFactor * (bare[kBareSend1].median + bare[kBareRecv1].median) +
                       platform.roundTrip.median;
        printf("check (a) %.1f us <= 2 x Sleep(1) %.1f + %.1f x bare (send 1 B %.1f + recv 1 B "
               "%.1f) + direct %.1f = %.1f us: %s\n",
               ours.roundTrip.median, sleep1.median, kBareFactor, bare[kBareSend1].median,
               bare[kBareRecv1].median, platform.roundTrip.median, limit,
               Verdict(ours.roundTrip.median <= limit));
    }
    // Here a higher figure is better, so the limit is a floor, where check (a) has a ceiling.
    if (bareOk && platform.bulkOk && ours.bulkOk) {
        // The slower of the two 64 KB transactions sets the pace of the stream.
        double bare64 = bare[kBareSend64K].median > bare[kBareRecv64K].median
                            ? bare[kBareSend64K].median
                            : bare[kBareRecv64K].median;
        // One direct 64 KB call's share of the platform's own stream.
        double directSend = double(kBulkBytes) / platform.bulk.median;
        // Bytes per microsecond are the same as MB/s of 10^6 bytes, so no conversion is needed.
        // With a sleep of 1100 us, a bare 64 KB of 150 us and a direct stream of 1000 MB/s (65.5
        // us per call), the floor is 0.8 x 65536 / 1315.5 = 39.9 MB/s.
        double limit = kBulkShare * double(kBulkBytes) / (sleep1.median + bare64 + directSend);
        printf("check (b) %.1f MB/s >= %.0f%% x 64 KB / (Sleep(1) %.1f + bare 64 KB %.1f + "
               "direct 64 KB send %.1f us) = %.1f MB/s: %s\n",
               ours.bulk.median, kBulkShare * 100, sleep1.median, bare64, directSend, limit,
               Verdict(ours.bulk.median >= limit));
    }
    if (ours.loadOk)
        printf("check (c) ours %zu threads / 1 thread = %.2f >= %.0f: %s\n", settings.load.threads,
               oursLoad, kLoadRatio, Verdict(oursLoad >= kLoadRatio));

    // The status tells whether the figures exist, not whether they are good: a FAIL verdict still
    // exits with 0. The bare figures are always required, whatever --only says, while each library
    // measure counts only if its letter was asked for.
    bool all = bareOk;
    if (strchr(settings.only, 'a'))
        all &= platform.roundTripOk && ours.roundTripOk;
    if (strchr(settings.only, 'b'))
        all &= platform.bulkOk && ours.bulkOk;
    if (strchr(settings.only, 'c'))
        all &= platform.loadOk && ours.loadOk;
    return all ? 0 : 1;
}
