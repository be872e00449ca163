// What the monitor shows, read from the server's status report (--status --json) alone: a
// row for every socket of every client process (a process without sockets has one row of
// its own), the rates from two reports, and the totals. Shared by the monitor window and
// --status --watch; plain records so that a test can build them from a report's text.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace zem {

struct MonitorSocket {
    uint32_t number;
    std::string type, state, local, peer; // "-" for an address it has not got
    uint64_t sent, received;
};

struct MonitorProcess {
    uint32_t pid;
    std::string program; // "" when the server could not see it
    bool gone;
    uint32_t threads;
    std::vector<MonitorSocket> sockets;
};

struct MonitorSnapshot {
    uint32_t serverPid = 0;
    std::string version;
    uint32_t threads = 0;
    uint32_t threadLimit = 0;
    uint32_t threadsRefused = 0;
    uint32_t truncated = 0; // processes the report had no room for
    std::vector<MonitorProcess> processes;
};

struct MonitorRow {
    uint32_t pid;
    std::string program;
    bool gone;
    uint32_t threads;
    bool hasSocket;
    MonitorSocket socket;
    double sendRate, receiveRate; // bytes a second since the report before
};

enum MonitorColumn {
    kMonitorPid,
    kMonitorProgram,
    kMonitorThreads,
    kMonitorSocket,
    kMonitorType,
    kMonitorState,
    kMonitorLocal,
    kMonitorPeer,
    kMonitorSent,
    kMonitorReceived,
    kMonitorSendRate,
    kMonitorReceiveRate,
    kMonitorColumns
};
extern const char *const kMonitorColumnNames[kMonitorColumns];

// False, with the reason, when `json` is not a status report.
bool MonitorParse(const std::string &json, MonitorSnapshot *out, std::string *error);
// The rows of `now`; rates against `before`, taken `elapsedMs` earlier (none: rates 0). A
// socket whose counts went down is a new one under an old number: its rate is 0.
std::vector<MonitorRow> MonitorRows(const MonitorSnapshot &now, const MonitorSnapshot *before,
                                    uint32_t elapsedMs);
// Stable: rows equal in `column` keep their order.
void MonitorSort(std::vector<MonitorRow> *rows, int column, bool descending);
std::string MonitorCell(const MonitorRow &row, int column);
// Processes, threads and the limit, sockets, bytes and rates, refusals.
std::string MonitorTotals(const MonitorSnapshot &now, const std::vector<MonitorRow> &rows);
// The rows as a table of aligned columns under a head line, and the totals: --watch.
std::string MonitorTable(const MonitorSnapshot &now, const std::vector<MonitorRow> &rows);

} // namespace zem
