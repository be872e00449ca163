// The monitor's rows, read from reports that the server's own report writer made from a
// picture built here: every field in its place, the rates between two reports, the order of
// a column, and the table of --status --watch.
#include <gtest/gtest.h>

#include "monitor_model.h"
#include "server.h"
#include "status_report.h"

#include <sstream>

using namespace zem;

namespace {

sockaddr_in Place(const char *dotted, uint16_t port) {
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = inet_addr(dotted);
    a.sin_port = htons(port);
    return a;
}

// Two processes: one with two threads and three sockets, one ended without sockets.
struct Picture {
    ProcessRecord *a = reinterpret_cast<ProcessRecord *>(0x10);
    ProcessRecord *b = reinterpret_cast<ProcessRecord *>(0x20);
    Holdings h;
    Picture() {
        h.serverPid = 40;
        h.version = "1.2.3";
        h.threadLimit = 1700;
        h.threadsRefused = 3;
        ProcessView pa = {a, 100, 1, 3, false, "echo.exe", {}};
        pa.threads = {{200, nullptr, false}, {204, nullptr, false}};
        ProcessView pb = {b, 300, 0, 0, true, "", {}};
        pb.threads = {{301, nullptr, true}};
        h.processes = {pa, pb};
        h.sockets = {Socket(1, SOCK_STREAM, kSocketListening),
                     Socket(2, SOCK_STREAM, kSocketConnected), Socket(5, SOCK_DGRAM, kSocketBound)};
        h.sockets[0].hasLocal = true;
        h.sockets[0].local = Place("0.0.0.0", 7000);
        h.sockets[1].hasLocal = h.sockets[1].hasPeer = true;
        h.sockets[1].local = Place("127.0.0.1", 50001);
        h.sockets[1].peer = Place("127.0.0.1", 7000);
        h.sockets[1].sent = 1000;
        h.sockets[1].received = 5000000;
    }
    SocketView Socket(uint32_t number, int type, SocketState state) {
        SocketView s = {};
        s.owner = a;
        s.number = number;
        s.type = type;
        s.state = state;
        return s;
    }
    MonitorSnapshot Read() {
        std::vector<char> text(1 << 16);
        size_t n = StatusReportWrite(h, kStatusJson, text.data(), text.size());
        MonitorSnapshot s;
        std::string error;
        EXPECT_TRUE(MonitorParse(std::string(text.data(), n), &s, &error)) << error;
        return s;
    }
};

std::vector<std::string> RowCells(const MonitorRow &row) {
    std::vector<std::string> cells;
    for (int c = 0; c < kMonitorColumns; c++)
        cells.push_back(MonitorCell(row, c));
    return cells;
}

TEST(MonitorModel, EveryProcessAndSocketOfTheReportIsARow) {
    Picture p;
    MonitorSnapshot s = p.Read();
    EXPECT_EQ(s.serverPid, 40u);
    EXPECT_EQ(s.version, "1.2.3");
    EXPECT_EQ(s.threads, 3u);
    EXPECT_EQ(s.threadLimit, 1700u);
    EXPECT_EQ(s.threadsRefused, 3u);
    std::vector<MonitorRow> rows = MonitorRows(s, nullptr, 0);
    ASSERT_EQ(rows.size(), 4u);
    typedef std::vector<std::string> Cells;
    EXPECT_EQ(RowCells(rows[0]), (Cells{"100", "echo.exe", "2", "1", "stream", "listening",
                                        "0.0.0.0:7000", "-", "0 B", "0 B", "0 B/s", "0 B/s"}));
    EXPECT_EQ(RowCells(rows[1]),
              (Cells{"100", "echo.exe", "2", "2", "stream", "connected", "127.0.0.1:50001",
                     "127.0.0.1:7000", "1000 B", "4.8 MB", "0 B/s", "0 B/s"}));
    EXPECT_EQ(RowCells(rows[2]), (Cells{"100", "echo.exe", "2", "5", "dgram", "bound", "-", "-",
                                        "0 B", "0 B", "0 B/s", "0 B/s"}));
    // A process without sockets has a row of its own.
    EXPECT_EQ(RowCells(rows[3]),
              (Cells{"300", "? (ended)", "1", "", "", "", "", "", "", "", "", ""}));
}

TEST(MonitorModel, RatesComeFromTwoReports) {
    Picture p;
    MonitorSnapshot before = p.Read();
    p.h.sockets[1].sent += 3000; // 6000 B/s over 500 ms
    p.h.sockets[1].received += 512;
    // Number 5 closed and opened again: smaller counts under the same number.
    p.h.sockets[2].sent = 0;
    MonitorSnapshot b5 = before;
    b5.processes[0].sockets[2].sent = 900;
    std::vector<MonitorRow> rows = MonitorRows(p.Read(), &b5, 500);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_DOUBLE_EQ(rows[1].sendRate, 6000);
    EXPECT_DOUBLE_EQ(rows[1].receiveRate, 1024);
    EXPECT_EQ(MonitorCell(rows[1], kMonitorSendRate), "5.9 KB/s");
    EXPECT_DOUBLE_EQ(rows[2].sendRate, 0);
    EXPECT_DOUBLE_EQ(rows[0].sendRate, 0);
    std::string totals = MonitorTotals(p.Read(), rows);
    EXPECT_EQ(totals, "2 processes, 3 threads of 1700, 3 sockets, sent 3.9 KB (5.9 KB/s), "
                      "received 4.8 MB (1.0 KB/s), 3 refused");
}

TEST(MonitorModel, ColumnsSortAsNumbersOrTextsAndKeepTiesInOrder) {
    Picture p;
    std::vector<MonitorRow> rows = MonitorRows(p.Read(), nullptr, 0);
    auto sockets = [&] {
        std::string out;
        for (const MonitorRow &r : rows)
            out += (r.hasSocket ? std::to_string(r.socket.number) : "-") + " ";
        return out;
    };
    struct Case {
        int column;
        bool descending;
        const char *order;
    } cases[] = {
        {kMonitorSocket, true, "5 2 1 - "},   {kMonitorSocket, false, "- 1 2 5 "},
        {kMonitorReceived, true, "2 - 1 5 "}, {kMonitorState, false, "- 5 2 1 "},
        {kMonitorPid, true, "- 5 2 1 "},      {kMonitorPid, false, "5 2 1 - "},
    };
    // Each sort starts from the order the one before left.
    for (const Case &c : cases) {
        MonitorSort(&rows, c.column, c.descending);
        EXPECT_EQ(sockets(), c.order) << kMonitorColumnNames[c.column] << " " << c.descending;
    }
}

TEST(MonitorModel, TheWatchTableAlignsItsColumns) {
    Picture p;
    MonitorSnapshot s = p.Read();
    std::string table = MonitorTable(s, MonitorRows(s, nullptr, 0));
    std::istringstream in(table);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    ASSERT_EQ(lines.size(), 6u); // head, four rows, totals
    EXPECT_EQ(lines[0].compare(0, 5, "PID  "), 0) << lines[0];
    // Every row's Socket and Peer start under their heads.
    size_t socketAt = lines[0].find("Socket"), peerAt = lines[0].find("Peer");
    EXPECT_EQ(lines[2].compare(socketAt, 2, "2 "), 0) << lines[2];
    EXPECT_EQ(lines[2].compare(peerAt, 14, "127.0.0.1:7000"), 0) << lines[2];
    EXPECT_EQ(lines[5],
              "server pid 40, version 1.2.3: " + MonitorTotals(s, MonitorRows(s, nullptr, 0)));
}

TEST(MonitorModel, WhatIsNoReportIsRefused) {
    MonitorSnapshot s;
    std::string error;
    for (const char *text : {"", "{", "[]", "{\"pid\":1}", "no server running\n"}) {
        EXPECT_FALSE(MonitorParse(text, &s, &error)) << text;
        EXPECT_FALSE(error.empty()) << text;
        error.clear();
    }
}

} // namespace
