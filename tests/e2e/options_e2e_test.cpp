// Socket options as a Windows Sockets 1.1 program sees them through the library and the real
// server: every option at every length, on both kinds of socket, against what the Windows
// Sockets documentation gives (getsockopt, setsockopt, the SOL_SOCKET and IPPROTO_IP option
// tables); and the options whose values hold pointers of the server's process.
#include "e2e_support.h"

#include <stdint.h>

namespace zem::e2e {
namespace {

class Options : public E2eTest {};

constexpr int kLongestTry = 12;  // e2e_client's, beyond every option's size
constexpr int kFault = 10014;    // WSAEFAULT
constexpr int kNoOption = 10042; // WSAENOPROTOOPT

enum Sockets { kAny, kStream, kMessage };
constexpr uint8_t kGet = 1, kSet = 2, kGetSet = 3;

// A value pattern: hex digits of the value's bytes in memory order; '?' is any digit, '%' is
// 0 or 1 (a BOOL's low digit).
struct Documented {
    const char *name;
    int level;
    uint32_t number; // as winsock.h has it
    int size;        // 0: refused, as Windows refuses it or as an option not served
    uint8_t uses;
    Sockets sockets;
    const char *onStream; // what a new socket reads
    const char *onMessage;
    const char *setValue; // nullptr: nothing to set
    const char *readBack; // after the set
};

constexpr int SOL = 0xffff;
// 239.255.77.1 on the interface 127.0.0.1.
const char *const kMembership = "efff4d017f000001";

// clang-format off
const Documented kDocumented[] = {
    // Defaults are those of the documentation; ? where it says "implementation dependent".
    {"SO_DEBUG",            SOL, 0x0001,     4, kGetSet, kAny,     "00000000", "00000000", "01000000", "0%000000"},
    {"SO_ACCEPTCONN",       SOL, 0x0002,     4, kGet,    kStream,  "00000000", nullptr,    "01000000", nullptr},
    {"SO_REUSEADDR",        SOL, 0x0004,     4, kGetSet, kAny,     "00000000", "00000000", "01000000", "01000000"},
    {"SO_KEEPALIVE",        SOL, 0x0008,     4, kGetSet, kStream,  "00000000", nullptr,    "01000000", "01000000"},
    // Accepted and ignored on AF_INET; a constant may be read back.
    {"SO_DONTROUTE",        SOL, 0x0010,     4, kGetSet, kAny,     "00000000", "00000000", "01000000", "0%000000"},
    {"SO_BROADCAST",        SOL, 0x0020,     4, kGetSet, kMessage, nullptr,    "00000000", "01000000", "01000000"},
    {"SO_USELOOPBACK",      SOL, 0x0040,     0, 0,       kAny,     nullptr,    nullptr,    "01000000", nullptr},
    // l_onoff 0, l_linger whatever the system keeps.
    {"SO_LINGER",           SOL, 0x0080,     4, kGetSet, kStream,  "0000????", nullptr,    "01000500", "01000500"},
    {"SO_DONTLINGER",       SOL, 0xffffff7f, 4, kGetSet, kStream,  "01000000", nullptr,    "00000000", "00000000"},
    {"SO_OOBINLINE",        SOL, 0x0100,     4, kGetSet, kStream,  "00000000", nullptr,    "01000000", "01000000"},
    {"SO_SNDBUF",           SOL, 0x1001,     4, kGetSet, kAny,     "????????", "????????", "00800000", "00800000"},
    {"SO_RCVBUF",           SOL, 0x1002,     4, kGetSet, kAny,     "????????", "????????", "00800000", "00800000"},
    {"SO_SNDLOWAT",         SOL, 0x1003,     0, 0,       kAny,     nullptr,    nullptr,    "01000000", nullptr},
    {"SO_RCVLOWAT",         SOL, 0x1004,     0, 0,       kAny,     nullptr,    nullptr,    "01000000", nullptr},
    {"SO_SNDTIMEO",         SOL, 0x1005,     4, kGetSet, kAny,     "00000000", "00000000", "dc050000", "dc050000"},
    {"SO_RCVTIMEO",         SOL, 0x1006,     4, kGetSet, kAny,     "00000000", "00000000", "c4090000", "c4090000"},
    {"SO_ERROR",            SOL, 0x1007,     4, kGet,    kAny,     "00000000", "00000000", "00000000", nullptr},
    {"SO_TYPE",             SOL, 0x1008,     4, kGet,    kAny,     "01000000", "02000000", "01000000", nullptr},
    {"SO_EXCLUSIVEADDRUSE", SOL, 0xfffffffb, 4, kGetSet, kAny,     "00000000", "00000000", "01000000", "01000000"},
    // Not connected.
    {"SO_CONNECT_TIME",     SOL, 0x700c,     4, kGet,    kStream,  "ffffffff", nullptr,    "00000000", nullptr},
    {"TCP_NODELAY",         6,   1,          4, kGetSet, kStream,  "0%000000", nullptr,    "01000000", "01000000"},
    {"IP_MULTICAST_IF",     0,   2,          4, kGetSet, kMessage, nullptr,    "00000000", "7f000001", "7f000001"},
    {"IP_MULTICAST_TTL",    0,   3,          4, kGetSet, kMessage, nullptr,    "01000000", "05000000", "05000000"},
    {"IP_MULTICAST_LOOP",   0,   4,          4, kGetSet, kMessage, nullptr,    "01000000", "00000000", "00000000"},
    {"IP_ADD_MEMBERSHIP",   0,   5,          8, kSet,    kMessage, nullptr,    nullptr,    kMembership, nullptr},
    {"IP_DROP_MEMBERSHIP",  0,   6,          8, kSet,    kMessage, nullptr,    nullptr,    kMembership, nullptr},
    {"IP_TTL",              0,   7,          4, kGetSet, kAny,     "??000000", "??000000", "21000000", "21000000"},
    // "Do not use": what the system makes of a TOS is its own.
    {"IP_TOS",              0,   8,          4, kGetSet, kAny,     "00000000", "00000000", "10000000", "??000000"},
    {"IP_DONTFRAGMENT",     0,   9,          4, kGetSet, kMessage, nullptr,    "00000000", "01000000", "01000000"},
    // Not served: 1.1 lists IP_OPTIONS as unsupported, the rest are Winsock 2's or nobody's.
    {"IP_OPTIONS",          0,   1,          0, 0,       kAny,     nullptr,    nullptr,    "00",       nullptr},
    {"SO_BSP_STATE",        SOL, 0x1009,     0, 0,       kAny,     nullptr,    nullptr,    nullptr,    nullptr},
    {"SO_MAX_MSG_SIZE",     SOL, 0x2003,     0, 0,       kAny,     nullptr,    nullptr,    nullptr,    nullptr},
    {"SO_PROTOCOL_INFOA",   SOL, 0x2004,     0, 0,       kAny,     nullptr,    nullptr,    nullptr,    nullptr},
    {"SO_CONDITIONAL_ACCEPT", SOL, 0x3002,   0, 0,       kAny,     nullptr,    nullptr,    "01000000", nullptr},
    {"SOL_SOCKET 0x7777",   SOL, 0x7777,     0, 0,       kAny,     nullptr,    nullptr,    "01000000", nullptr},
    {"IPPROTO_UDP 1",       17,  1,          0, 0,       kAny,     nullptr,    nullptr,    "01000000", nullptr},
};
// clang-format on

bool Matches(const std::string &pattern, const std::string &line) {
    if (pattern.size() != line.size())
        return false;
    for (size_t i = 0; i < pattern.size(); ++i) {
        char p = pattern[i], c = line[i];
        bool digit = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
        if (p == '?' ? !digit : p == '%' ? (c != '0' && c != '1') : p != c)
            return false;
    }
    return true;
}

struct Case {
    const Documented *option;
    bool stream;
    std::string label; // TYPE:LEVEL:NAME
    std::string argument;
};

std::string Number(uint32_t n) {
    char text[16];
    snprintf(text, sizeof text, "0x%x", n);
    return text;
}

std::vector<Case> Cases() {
    std::vector<Case> cases;
    for (const Documented &d : kDocumented)
        for (bool stream : {true, false}) {
            // A membership to drop is one the socket holds.
            bool joinFirst = d.level == 0 && d.number == 6;
            std::string type = stream ? "s" : joinFirst ? "dj" : "d";
            Case c{&d, stream, type + ":" + std::to_string(d.level) + ":" + Number(d.number), ""};
            c.argument = c.label + ":" + (d.setValue ? d.setValue : "-");
            cases.push_back(c);
        }
    return cases;
}

// What the documentation makes of each getsockopt and setsockopt e2e_client does for a case.
std::vector<std::string> Expected(const Case &c) {
    const Documented &d = *c.option;
    bool applies = d.size > 0 && (d.sockets == kAny || (d.sockets == kStream) == c.stream);
    bool gets = applies && (d.uses & kGet);
    bool sets = applies && (d.uses & kSet);
    std::vector<std::string> lines;
    auto error = [](bool served) { return served ? kFault : kNoOption; };
    for (int length = 0; length <= kLongestTry; ++length) {
        std::string line = "get " + c.label + " L=" + std::to_string(length) + " -> ";
        if (gets && length >= d.size)
            line += "0 0 optlen=" + std::to_string(d.size) +
                    " value=" + (c.stream ? d.onStream : d.onMessage) + " beyond=untouched";
        else
            line += "-1 " + std::to_string(error(gets)) + " optlen=" + std::to_string(length);
        lines.push_back(line);
    }
    lines.push_back("get " + c.label + " NULL -> -1 " + std::to_string(error(gets)));
    if (!d.setValue)
        return lines;
    for (int length = 0; length <= kLongestTry; ++length) {
        std::string line = "set " + c.label + " L=" + std::to_string(length) + " -> ";
        if (!sets || length < d.size)
            line += "-1 " + std::to_string(error(sets));
        else if (gets)
            line += "0 0 read 0 0 optlen=" + std::to_string(d.size) + " value=" + d.readBack +
                    " beyond=untouched";
        else
            line += "0 0 read -1 " + std::to_string(kNoOption) + " optlen=16";
        lines.push_back(line);
    }
    lines.push_back("set " + c.label + " NULL -> -1 " + std::to_string(error(sets)));
    return lines;
}

TEST_F(Options, EveryOptionAtEveryLengthAsTheDocumentationGivesIt) {
    std::vector<Case> cases = Cases();
    std::string arguments = "options";
    for (const Case &c : cases)
        arguments += " " + c.argument;
    Client client;
    ASSERT_TRUE(ClientStart(&client, folder, arguments));
    // Read as it comes: the output is more than a pipe holds. Some five thousand calls.
    ASSERT_TRUE(ClientWaitLine(&client, "cleanup 0", 8 * kStepMs)) << client.output;
    ASSERT_EQ(ClientFinish(&client), 0) << client.output;
    std::vector<std::string> seen;
    for (const std::string &line : ClientLines(client))
        if (line.rfind("get ", 0) == 0 || line.rfind("set ", 0) == 0)
            seen.push_back(line);
    size_t next = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.option->name) +
                     (c.stream ? " on a stream socket" : " on a datagram socket"));
        for (const std::string &want : Expected(c)) {
            ASSERT_LT(next, seen.size()) << "missing: " << want;
            EXPECT_TRUE(Matches(want, seen[next])) << "want " << want << "\n got " << seen[next];
            ++next;
        }
    }
    EXPECT_EQ(next, seen.size());
}

// Their bytes would be the server's pointers: a program that follows them faults.
TEST_F(Options, OptionsHoldingPointersAreRefusedAndTheProgramGoesOn) {
    Client client;
    ASSERT_TRUE(ClientStart(&client, folder, "held-options"));
    EXPECT_EQ(ClientFinish(&client), 0) << client.output;
    const std::vector<std::string> expected = {
        "SO_BSP_STATE: -1 10042",
        "SO_PROTOCOL_INFOA: -1 10042",
        "SO_PROTOCOL_INFOW: -1 10042",
        "still running: SO_TYPE 0 1",
        "closesocket 0",
        "cleanup 0",
    };
    EXPECT_EQ(ClientLines(client), expected);
}

} // namespace
} // namespace zem::e2e
