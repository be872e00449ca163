// WSAStartup and the calls that need no socket, as a Windows Sockets 1.1 program sees them
// through the library and the real server.
#include "e2e_support.h"

#include "protocol.h"

#include <stdio.h>

namespace zem::e2e {
namespace {

class Startup : public E2eTest {};

constexpr int kVersionNotSupported = 10092; // WSAVERNOTSUPPORTED

struct Negotiation {
    int major, minor; // asked for
    int result;
    int useMajor, useMinor; // wVersion on success
};

// The server offers 1.0 to 1.1. The major version is the low byte: a high minor must not
// lift a major of 0, and a minor above what is offered is not refused.
const Negotiation kNegotiations[] = {
    {1, 1, 0, 1, 1},
    {1, 0, 0, 1, 0},
    {2, 2, 0, 1, 1},
    {2, 0, 0, 1, 1},
    {1, 2, 0, 1, 1},
    {0, 0, kVersionNotSupported, 0, 0},
    {0, 9, kVersionNotSupported, 0, 0},
};

TEST_F(Startup, NegotiatesTheVersionAndEndsNotStarted) {
    std::string arguments = "startup";
    std::vector<std::string> expected;
    char line[160];
    for (const Negotiation &n : kNegotiations) {
        snprintf(line, sizeof line, " 0x%02X%02X", n.minor, n.major);
        arguments += line;
        // Every case ends with the library not started again: a refusal leaves nothing
        // started, and one cleanup ends one start.
        if (n.result == 0)
            snprintf(line, sizeof line,
                     "startup %d.%d: result 0, version %d.%d, high 1.1, texts usable, "
                     "cleanup 0, then 10093",
                     n.major, n.minor, n.useMajor, n.useMinor);
        else
            snprintf(line, sizeof line, "startup %d.%d: result %d, data untouched, then 10093",
                     n.major, n.minor, n.result);
        expected.push_back(line);
    }
    Client client;
    ASSERT_TRUE(ClientStart(&client, folder, arguments));
    EXPECT_EQ(ClientFinish(&client), 0) << client.output;
    EXPECT_EQ(ClientLines(client), expected);
}

TEST_F(Startup, CallsBeforeStartWhileStartedAndAfterCleanup) {
    Client client;
    ASSERT_TRUE(ClientStart(&client, folder, "blocking"));
    EXPECT_EQ(ClientFinish(&client), 0) << client.output;
    const std::vector<std::string> expected = {
        // Nothing is started: no call reaches the server.
        "before: WSAGetLastError 10093",
        "before: WSAIsBlocking 0",
        "before: WSACancelBlockingCall -1",
        "before: WSACleanup -1",
        // The code 5 set before the start was dropped.
        "started: WSAStartup 0",
        "started: WSAGetLastError 0",
        "started: WSAIsBlocking 0",
        // Nothing blocks, so there is nothing to cancel.
        "started: WSACancelBlockingCall -1, then 10022",
        "nested: WSAStartup 0",
        "nested: WSACleanup 0, then 77",
        "nested: WSACleanup 0",
        "after: WSAGetLastError 10093",
        "after: WSAIsBlocking 0",
        "after: WSACancelBlockingCall -1",
        "after: WSACleanup -1",
    };
    EXPECT_EQ(ClientLines(client), expected);
    // The library started the server; it outlives its client.
    EXPECT_NE(FindWindowA(kServerWindowName, kServerWindowName), nullptr);
}

} // namespace
} // namespace zem::e2e
