// The status report's two forms, written from a picture made here: every field in its
// place, texts that can break neither a line nor the document, and the cut of a report that
// does not fit.
#include <gtest/gtest.h>

#include <sstream>

#include "report_json.h"
#include "server.h"
#include "status_report.h"

using namespace zem;
using namespace zemtest;

namespace {

sockaddr_in Place(const char *dotted, uint16_t port) {
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = inet_addr(dotted);
    a.sin_port = htons(port);
    return a;
}

SocketView Socket(const ProcessRecord *owner, uint32_t number, int type, SocketState state) {
    SocketView s = {};
    s.owner = owner;
    s.number = number;
    s.type = type;
    s.state = state;
    return s;
}

HWND Window(uintptr_t value) {
    return reinterpret_cast<HWND>(value);
}

std::string Write(const Holdings &h, uint32_t format, size_t capacity) {
    std::vector<char> text(capacity, 'x');
    size_t n = StatusReportWrite(h, format, text.data(), capacity);
    EXPECT_LT(n, capacity);
    EXPECT_EQ(text[n], '\0');
    return std::string(text.data(), n);
}

// Two processes: one with two threads and a socket in every state, one that has ended and
// whose image could not be read; two switch registrations.
class StatusReportTest : public ::testing::Test {
  protected:
    void SetUp() override {
        h.serverPid = 40;
        h.version = "1.2.3";
        h.threadLimit = 1700;
        h.threadsRefused = 3;
        h.capture.on = true;
        h.capture.file = "C:\\cap\\a b.pcapng";
        h.capture.packets = 12;
        h.capture.bytes = 5000000000ULL; // beyond 32 bits
        h.capture.drops = 4;
        ProcessView a = {&recordA, 100, 1, 6, false, "my prog \xC3\xA9.exe", {}};
        a.threads = {{200, Window(0x1002C), false}, {204, nullptr, true}};
        ProcessView b = {&recordB, 300, 0, 0, true, "", {}};
        h.processes = {a, b};
        SocketView listening = Socket(&recordA, 1, SOCK_STREAM, kSocketListening);
        listening.hasLocal = true;
        listening.local = Place("127.0.0.1", 5000);
        SocketView connected = Socket(&recordA, 2, SOCK_STREAM, kSocketConnected);
        connected.hasLocal = connected.hasPeer = true;
        connected.local = Place("10.0.0.1", 40000);
        connected.peer = Place("192.168.1.2", 80);
        connected.sent = 5000000000ULL; // beyond 32 bits
        connected.received = 12;
        connected.asyncWindow = Window(0x2002);
        connected.asyncMessage = 0x401;
        connected.asyncEvents = FD_READ | FD_ACCEPT | FD_CLOSE;
        SocketView datagram = Socket(&recordA, 3, SOCK_DGRAM, kSocketBound);
        datagram.hasLocal = true;
        datagram.local = Place("0.0.0.0", 53);
        datagram.sent = 7;
        datagram.received = 9;
        SocketView raw = Socket(&recordA, 5, SOCK_RAW, kSocketCreated);
        SocketView connecting = Socket(&recordA, 8, SOCK_STREAM, kSocketConnecting);
        SocketView ended = Socket(&recordA, 9, SOCK_SEQPACKET, kSocketPeerClosed);
        ended.hasLocal = ended.hasPeer = true;
        ended.local = Place("127.0.0.1", 1);
        ended.peer = Place("127.0.0.1", 65535);
        h.sockets = {listening, connected, datagram, raw, connecting, ended};
        SwitchRegistration r1 = {{100, 200}, 0x3003, 1234, {}, "R\"T\\\tX"};
        SwitchRegistration r2 = {{100, 204}, 0, 7, {}, ""};
        h.registrations = {r1, r2};
    }

    ProcessRecord recordA, recordB;
    Holdings h;
};

TEST_F(StatusReportTest, TextListsEveryRecordOnALineOfItsOwn) {
    const char *expected = "pid=40\n"
                           "version=1.2.3\n"
                           "processes=2\n"
                           "threads=2\n"
                           "windows=1\n"
                           "registrations=2\n"
                           "thread_limit=1700\n"
                           "threads_refused=3\n"
                           "capture=on\n"
                           "capture_file=C:\\cap\\a b.pcapng\n"
                           "capture_packets=12\n"
                           "capture_bytes=5000000000\n"
                           "capture_drops=4\n"
                           "process 100 started=1 threads=2 windows=1 sockets=6 gone=0\n"
                           "  program my prog \xC3\xA9.exe\n"
                           "  thread 200 window=0001002C ending=0\n"
                           "  thread 204 window=00000000 ending=1\n"
                           "  socket 1 type=stream state=listening local=127.0.0.1:5000 peer=- "
                           "sent=0 received=0\n"
                           "  socket 2 type=stream state=connected local=10.0.0.1:40000 "
                           "peer=192.168.1.2:80 sent=5000000000 received=12 async=00002002 "
                           "message=1025 events=read,accept,close\n"
                           "  socket 3 type=dgram state=bound local=0.0.0.0:53 peer=- sent=7 "
                           "received=9\n"
                           "  socket 5 type=raw state=created local=- peer=- sent=0 received=0\n"
                           "  socket 8 type=stream state=connecting local=- peer=- sent=0 "
                           "received=0\n"
                           "  socket 9 type=5 state=closed-by-peer local=127.0.0.1:1 "
                           "peer=127.0.0.1:65535 sent=0 received=0\n"
                           "process 300 started=0 threads=0 windows=0 sockets=0 gone=1\n"
                           "  program ?\n"
                           "registration pid=100 tid=200 window=00003003 message=1234 "
                           "module=R\"T\\?X\n"
                           "registration pid=100 tid=204 window=00000000 message=7 module=\n";
    EXPECT_EQ(Write(h, kStatusText, kStatusReportMax), expected);
}

TEST_F(StatusReportTest, JsonCarriesTheSameWithNumbersAsNumbersAndEscapedStrings) {
    std::string text = Write(h, kStatusJson, kStatusReportMax);
    // A control character never stands in a string as it is.
    EXPECT_EQ(text.find('\t'), std::string::npos);
    EXPECT_NE(text.find("\"R\\\"T\\\\\\u0009X\""), std::string::npos) << text;
    Json doc;
    std::string error;
    ASSERT_TRUE(JsonRead(text, &doc, &error)) << error << "\n" << text;
    EXPECT_EQ(doc["pid"].Int(), 40);
    EXPECT_EQ(doc["version"].text, "1.2.3");
    EXPECT_EQ(doc["processes"].Int(), 2);
    EXPECT_EQ(doc["threads"].Int(), 2);
    EXPECT_EQ(doc["windows"].Int(), 1);
    EXPECT_EQ(doc["thread_limit"].Int(), 1700);
    EXPECT_EQ(doc["threads_refused"].Int(), 3);
    const Json &capture = doc["capture"];
    EXPECT_EQ(capture.kind, Json::kObject);
    EXPECT_TRUE(capture["on"].boolean);
    EXPECT_EQ(capture["file"].text, "C:\\cap\\a b.pcapng");
    EXPECT_EQ(capture["packets"].Int(), 12);
    EXPECT_EQ(capture["bytes"].Int(), 5000000000LL);
    EXPECT_EQ(capture["drops"].Int(), 4);
    EXPECT_EQ(doc["truncated"].Int(), 0);

    const Json &clients = doc["clients"];
    ASSERT_EQ(clients.items.size(), 2u);
    const Json &a = clients[size_t(0)];
    EXPECT_EQ(a["pid"].Int(), 100);
    EXPECT_EQ(a["program"].text, "my prog \xC3\xA9.exe");
    EXPECT_EQ(a["started"].Int(), 1);
    EXPECT_EQ(a["gone"].kind, Json::kBool);
    EXPECT_FALSE(a["gone"].boolean);
    ASSERT_EQ(a["threads"].items.size(), 2u);
    EXPECT_EQ(a["threads"][size_t(0)]["tid"].Int(), 200);
    EXPECT_EQ(a["threads"][size_t(0)]["window"].Int(), 0x1002C);
    EXPECT_FALSE(a["threads"][size_t(0)]["ending"].boolean);
    EXPECT_EQ(a["threads"][size_t(1)]["window"].Int(), 0);
    EXPECT_TRUE(a["threads"][size_t(1)]["ending"].boolean);

    struct Row {
        int number;
        const char *type, *state, *local, *peer; // NULL: null
        int64_t sent, received;
    };
    const Row rows[] = {
        {1, "stream", "listening", "127.0.0.1:5000", nullptr, 0, 0},
        {2, "stream", "connected", "10.0.0.1:40000", "192.168.1.2:80", 5000000000LL, 12},
        {3, "dgram", "bound", "0.0.0.0:53", nullptr, 7, 9},
        {5, "raw", "created", nullptr, nullptr, 0, 0},
        {8, "stream", "connecting", nullptr, nullptr, 0, 0},
        {9, "5", "closed-by-peer", "127.0.0.1:1", "127.0.0.1:65535", 0, 0},
    };
    const Json &sockets = a["sockets"];
    EXPECT_EQ(sockets.items.size(), sizeof rows / sizeof rows[0]);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.number);
        const Json &s = JsonFind(sockets, "number", row.number);
        ASSERT_EQ(s.kind, Json::kObject);
        EXPECT_EQ(s["type"].text, row.type);
        EXPECT_EQ(s["state"].text, row.state);
        for (auto field : {std::make_pair("local", row.local), std::make_pair("peer", row.peer)}) {
            if (field.second)
                EXPECT_EQ(s[field.first].text, field.second) << field.first;
            else
                EXPECT_TRUE(s[field.first].IsNull()) << field.first;
        }
        EXPECT_EQ(s["sent"].Int(), row.sent);
        EXPECT_EQ(s["received"].Int(), row.received);
        EXPECT_EQ(s["async"].IsNull(), row.number != 2);
    }
    const Json &async = JsonFind(sockets, "number", 2)["async"];
    EXPECT_EQ(async["window"].Int(), 0x2002);
    EXPECT_EQ(async["message"].Int(), 0x401);
    EXPECT_EQ(async["mask"].Int(), FD_READ | FD_ACCEPT | FD_CLOSE);
    ASSERT_EQ(async["events"].items.size(), 3u);
    EXPECT_EQ(async["events"][size_t(0)].text, "read");
    EXPECT_EQ(async["events"][size_t(1)].text, "accept");
    EXPECT_EQ(async["events"][size_t(2)].text, "close");

    const Json &b = clients[size_t(1)];
    EXPECT_EQ(b["pid"].Int(), 300);
    EXPECT_TRUE(b["program"].IsNull());
    EXPECT_TRUE(b["gone"].boolean);
    EXPECT_TRUE(b["threads"].items.empty() && b["threads"].kind == Json::kArray);
    EXPECT_TRUE(b["sockets"].items.empty() && b["sockets"].kind == Json::kArray);

    const Json &registrations = doc["registrations"];
    ASSERT_EQ(registrations.items.size(), 2u);
    EXPECT_EQ(registrations[size_t(0)]["pid"].Int(), 100);
    EXPECT_EQ(registrations[size_t(0)]["tid"].Int(), 200);
    EXPECT_EQ(registrations[size_t(0)]["module"].text, "R\"T\\\tX");
    EXPECT_EQ(registrations[size_t(0)]["window"].Int(), 0x3003);
    EXPECT_EQ(registrations[size_t(0)]["message"].Int(), 1234);
    EXPECT_EQ(registrations[size_t(1)]["module"].kind, Json::kString);
    EXPECT_EQ(registrations[size_t(1)]["module"].text, "");
}

TEST_F(StatusReportTest, ANameCannotBreakALine) {
    h.processes[0].program = "a\nprocess 1 started=9\r";
    h.registrations[0].module = "m\nregistration pid=1";
    std::string text = Write(h, kStatusText, kStatusReportMax);
    EXPECT_NE(text.find("\n  program a?process 1 started=9?\n"), std::string::npos) << text;
    EXPECT_NE(text.find(" module=m?registration pid=1\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("\nprocess 1 "), std::string::npos) << text;
}

// 30 processes of 20 sockets each and 5 registrations, cut at sizes from nothing to all:
// each form keeps its items whole, in order, and says how many it left out.
TEST(StatusReportCut, ItemsAreWholeAndCountedAtEverySize) {
    constexpr size_t kProcesses = 30, kSocketsEach = 20, kRegistrations = 5;
    std::vector<ProcessRecord> records(kProcesses);
    Holdings h;
    h.serverPid = 1;
    h.version = "0.0.0";
    for (size_t p = 0; p < kProcesses; ++p) {
        h.processes.push_back({&records[p],
                               uint32_t(1000 + p),
                               1,
                               int32_t(kSocketsEach),
                               false,
                               "client.exe",
                               {{uint32_t(5000 + p), Window(0x100 + p), false}}});
        for (size_t s = 0; s < kSocketsEach; ++s)
            h.sockets.push_back(Socket(&records[p], uint32_t(1 + p * kSocketsEach + s), SOCK_STREAM,
                                       kSocketCreated));
    }
    for (size_t r = 0; r < kRegistrations; ++r)
        h.registrations.push_back({{uint32_t(1000 + r), uint32_t(5000 + r)}, 0, 1, {}, "M"});
    const size_t all = kProcesses + kRegistrations;

    for (size_t capacity : {size_t(10), size_t(64), size_t(65), size_t(200), size_t(1000),
                            size_t(4000), size_t(9000), size_t(30000), kStatusReportMax}) {
        SCOPED_TRACE(capacity);
        std::string text = Write(h, kStatusText, capacity);
        if (text.empty()) {
            EXPECT_LE(capacity, 200u) << "only a report without room for its head is empty";
        } else {
            size_t processes = 0, sockets = 0, registrations = 0, next = 1000;
            unsigned left = 0;
            std::istringstream lines(text);
            std::string line;
            while (std::getline(lines, line)) {
                unsigned long pid = 0;
                if (sscanf(line.c_str(), "process %lu ", &pid) == 1) {
                    EXPECT_EQ(pid, next++);
                    processes++;
                }
                sockets += line.rfind("  socket ", 0) == 0;
                registrations += line.rfind("registration ", 0) == 0;
                if (line.rfind("truncated=", 0) == 0)
                    left = unsigned(atoi(line.c_str() + 10));
            }
            EXPECT_EQ(text.back(), '\n');
            EXPECT_EQ(sockets, processes * kSocketsEach);
            EXPECT_TRUE(registrations == 0 || processes == kProcesses);
            EXPECT_EQ(processes + registrations + left, all) << text;
            EXPECT_EQ(left == 0, capacity == kStatusReportMax);
        }

        std::string json = Write(h, kStatusJson, capacity);
        if (json.empty()) {
            EXPECT_LE(capacity, 200u);
            continue;
        }
        Json doc;
        std::string error;
        ASSERT_TRUE(JsonRead(json, &doc, &error)) << error << "\n" << json;
        const Json &clients = doc["clients"];
        for (size_t i = 0; i < clients.items.size(); ++i) {
            EXPECT_EQ(clients[i]["pid"].Int(), int64_t(1000 + i));
            EXPECT_EQ(clients[i]["sockets"].items.size(), kSocketsEach);
        }
        size_t registrations = doc["registrations"].items.size();
        EXPECT_TRUE(registrations == 0 || clients.items.size() == kProcesses);
        EXPECT_EQ(clients.items.size() + registrations + size_t(doc["truncated"].Int()), all);
        EXPECT_EQ(doc["truncated"].Int() == 0, capacity == kStatusReportMax);
    }
}

} // namespace
