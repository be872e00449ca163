#include "monitor_model.h"

#include "json_reader.h"

#include <stdio.h>

#include <algorithm>
#include <map>

namespace zem {

const char *const kMonitorColumnNames[kMonitorColumns] = {
    "PID",   "Program", "Threads", "Socket", "Type",   "State",
    "Local", "Peer",    "Sent",    "Recv",   "Send/s", "Recv/s",
};

static uint32_t U32(const Json &value) {
    int64_t n = value.Int();
    return n < 0 || n > int64_t(UINT32_MAX) ? 0 : uint32_t(n);
}

static uint64_t U64(const Json &value) {
    int64_t n = value.Int();
    return n < 0 ? 0 : uint64_t(n);
}

static std::string Address(const Json &value) {
    return value.kind == Json::kString ? value.text : "-";
}

bool MonitorParse(const std::string &json, MonitorSnapshot *out, std::string *error) {
    Json doc;
    if (!JsonRead(json, &doc, error))
        return false;
    if (doc.kind != Json::kObject || doc["clients"].kind != Json::kArray) {
        *error = "no clients list: not a status report";
        return false;
    }
    MonitorSnapshot s;
    s.serverPid = U32(doc["pid"]);
    s.version = doc["version"].text;
    s.threads = U32(doc["threads"]);
    s.threadLimit = U32(doc["thread_limit"]);
    s.threadsRefused = U32(doc["threads_refused"]);
    s.truncated = U32(doc["truncated"]);
    for (const Json &c : doc["clients"].items) {
        MonitorProcess p;
        p.pid = U32(c["pid"]);
        p.program = c["program"].kind == Json::kString ? c["program"].text : "";
        p.gone = c["gone"].kind == Json::kBool && c["gone"].boolean;
        p.threads = uint32_t(c["threads"].items.size());
        for (const Json &k : c["sockets"].items) {
            MonitorSocket socket;
            socket.number = U32(k["number"]);
            socket.type = k["type"].text;
            socket.state = k["state"].text;
            socket.local = Address(k["local"]);
            socket.peer = Address(k["peer"]);
            socket.sent = U64(k["sent"]);
            socket.received = U64(k["received"]);
            p.sockets.push_back(socket);
        }
        s.processes.push_back(p);
    }
    *out = s;
    return true;
}

static double Rate(uint64_t now, uint64_t before, uint32_t elapsedMs) {
    if (elapsedMs == 0 || now < before)
        return 0;
    return double(now - before) * 1000.0 / elapsedMs;
}

std::vector<MonitorRow> MonitorRows(const MonitorSnapshot &now, const MonitorSnapshot *before,
                                    uint32_t elapsedMs) {
    std::map<uint32_t, const MonitorSocket *> earlier;
    if (before)
        for (const MonitorProcess &p : before->processes)
            for (const MonitorSocket &s : p.sockets)
                earlier[s.number] = &s;
    std::vector<MonitorRow> rows;
    for (const MonitorProcess &p : now.processes) {
        MonitorRow row = {p.pid, p.program, p.gone, p.threads, false, {}, 0, 0};
        if (p.sockets.empty())
            rows.push_back(row);
        for (const MonitorSocket &s : p.sockets) {
            row.hasSocket = true;
            row.socket = s;
            auto found = earlier.find(s.number);
            bool same = found != earlier.end() && found->second->sent <= s.sent &&
                        found->second->received <= s.received;
            row.sendRate = same ? Rate(s.sent, found->second->sent, elapsedMs) : 0;
            row.receiveRate = same ? Rate(s.received, found->second->received, elapsedMs) : 0;
            rows.push_back(row);
        }
    }
    return rows;
}

// Numbers sort as numbers, the rest as text.
static int Compare(const MonitorRow &a, const MonitorRow &b, int column) {
    auto order = [](double x, double y) { return x < y ? -1 : x > y ? 1 : 0; };
    switch (column) {
    case kMonitorPid:
        return order(a.pid, b.pid);
    case kMonitorThreads:
        return order(a.threads, b.threads);
    case kMonitorSocket:
        return order(a.hasSocket ? a.socket.number : -1.0, b.hasSocket ? b.socket.number : -1.0);
    case kMonitorSent:
        return order(double(a.socket.sent), double(b.socket.sent));
    case kMonitorReceived:
        return order(double(a.socket.received), double(b.socket.received));
    case kMonitorSendRate:
        return order(a.sendRate, b.sendRate);
    case kMonitorReceiveRate:
        return order(a.receiveRate, b.receiveRate);
    }
    return MonitorCell(a, column).compare(MonitorCell(b, column));
}

void MonitorSort(std::vector<MonitorRow> *rows, int column, bool descending) {
    std::stable_sort(rows->begin(), rows->end(), [&](const MonitorRow &a, const MonitorRow &b) {
        int c = Compare(a, b, column);
        return descending ? c > 0 : c < 0;
    });
}

static std::string Bytes(double n) {
    char text[32];
    if (n < 1024)
        snprintf(text, sizeof text, "%.0f B", n);
    else if (n < 1024.0 * 1024)
        snprintf(text, sizeof text, "%.1f KB", n / 1024);
    else if (n < 1024.0 * 1024 * 1024)
        snprintf(text, sizeof text, "%.1f MB", n / (1024.0 * 1024));
    else
        snprintf(text, sizeof text, "%.2f GB", n / (1024.0 * 1024 * 1024));
    return text;
}

std::string MonitorCell(const MonitorRow &row, int column) {
    switch (column) {
    case kMonitorPid:
        return std::to_string(row.pid);
    case kMonitorProgram:
        return (row.program.empty() ? std::string("?") : row.program) +
               (row.gone ? " (ended)" : "");
    case kMonitorThreads:
        return std::to_string(row.threads);
    }
    if (!row.hasSocket)
        return "";
    switch (column) {
    case kMonitorSocket:
        return std::to_string(row.socket.number);
    case kMonitorType:
        return row.socket.type;
    case kMonitorState:
        return row.socket.state;
    case kMonitorLocal:
        return row.socket.local;
    case kMonitorPeer:
        return row.socket.peer;
    case kMonitorSent:
        return Bytes(double(row.socket.sent));
    case kMonitorReceived:
        return Bytes(double(row.socket.received));
    case kMonitorSendRate:
        return Bytes(row.sendRate) + "/s";
    case kMonitorReceiveRate:
        return Bytes(row.receiveRate) + "/s";
    }
    return "";
}

std::string MonitorTotals(const MonitorSnapshot &now, const std::vector<MonitorRow> &rows) {
    size_t sockets = 0;
    uint64_t sent = 0, received = 0;
    double sendRate = 0, receiveRate = 0;
    for (const MonitorRow &r : rows) {
        if (!r.hasSocket)
            continue;
        sockets++;
        sent += r.socket.sent;
        received += r.socket.received;
        sendRate += r.sendRate;
        receiveRate += r.receiveRate;
    }
    char text[320];
    snprintf(text, sizeof text,
             "%u processes, %u threads of %u, %u sockets, sent %s (%s/s), received %s (%s/s), "
             "%u refused",
             unsigned(now.processes.size()), unsigned(now.threads), unsigned(now.threadLimit),
             unsigned(sockets), Bytes(double(sent)).c_str(), Bytes(sendRate).c_str(),
             Bytes(double(received)).c_str(), Bytes(receiveRate).c_str(),
             unsigned(now.threadsRefused));
    std::string out = text;
    if (now.truncated)
        out += ", " + std::to_string(now.truncated) + " not in the report";
    return out;
}

std::string MonitorTable(const MonitorSnapshot &now, const std::vector<MonitorRow> &rows) {
    std::vector<size_t> width(kMonitorColumns);
    for (int c = 0; c < kMonitorColumns; c++)
        width[size_t(c)] = std::string(kMonitorColumnNames[c]).size();
    for (const MonitorRow &r : rows)
        for (int c = 0; c < kMonitorColumns; c++)
            width[size_t(c)] = std::max(width[size_t(c)], MonitorCell(r, c).size());
    std::string out;
    auto add = [&](int c, const std::string &cell) {
        out += cell;
        if (c + 1 < kMonitorColumns)
            out += std::string(width[size_t(c)] - cell.size() + 2, ' ');
    };
    for (int c = 0; c < kMonitorColumns; c++)
        add(c, kMonitorColumnNames[c]);
    out += '\n';
    for (const MonitorRow &r : rows) {
        for (int c = 0; c < kMonitorColumns; c++)
            add(c, MonitorCell(r, c));
        out += '\n';
    }
    char head[96];
    snprintf(head, sizeof head, "server pid %lu, version %s: ", (unsigned long)now.serverPid,
             now.version.c_str());
    return out + head + MonitorTotals(now, rows) + "\n";
}

} // namespace zem
