// Real TCP connections between Windows Sockets 1.1 programs through the library: both ends
// ours, each in a process of its own, their sockets held by the server for them.
#include "e2e_support.h"

#include <stdlib.h>

namespace zem::e2e {
namespace {

class Sockets : public E2eTest {};

// Around the echo server's 8192-byte buffer, and far above it.
const std::vector<int> kSizes = {1, 100, 8192, 8193, 65536, 200000};
constexpr int kStream = 1 << 20;

bool HoldsSockets(const StatusReport &r, DWORD pid, int sockets) {
    auto found = r.byPid.find(pid);
    return found != r.byPid.end() && found->second.sockets == sockets;
}

TEST_F(Sockets, TcpEchoWithBothEndsThroughTheLibrary) {
    // Every call and its outcome in the server's log, shown when the test fails.
    ASSERT_TRUE(SetEnvironmentVariableA("ZEM_LOG_LEVEL", "2"));
    Pacing serverPacing, clientPacing;
    ASSERT_TRUE(PacingCreate(&serverPacing));
    ASSERT_TRUE(PacingCreate(&clientPacing));
    Client echoServer, echoClient;
    ASSERT_TRUE(ClientStart(&echoServer, folder, "echo-serve " + serverPacing.name));
    std::string listening;
    ASSERT_TRUE(ClientWaitLineStarting(&echoServer, "listening ", &listening)) << echoServer.output;
    int port = atoi(listening.c_str() + 10);
    ASSERT_GT(port, 0) << listening;
    ASSERT_TRUE(ClientStart(&echoClient, folder,
                            EchoClientArguments(port, clientPacing.name, kSizes, kStream)));
    // The connection completes in the backlog: the client's word comes first, and its
    // output tells why when it does not.
    std::string connected;
    ASSERT_TRUE(ClientWaitLineStarting(&echoClient, "connected ", &connected)) << echoClient.output;
    ASSERT_TRUE(ClientWaitLine(&echoServer, "accepted from 127.0.0.1")) << echoServer.output;

    // Each process holds its own: the listening and the accepted socket, the connected one.
    auto holding = [&](const StatusReport &r) {
        return HoldsSockets(r, echoServer.pid, 2) && HoldsSockets(r, echoClient.pid, 1);
    };
    StatusReport report = WaitForStatus(holding);
    EXPECT_TRUE(holding(report)) << report.text;

    SetEvent(serverPacing.go);
    SetEvent(clientPacing.go);
    EXPECT_EQ(ClientFinish(&echoClient), 0) << echoClient.output;
    EXPECT_EQ(ClientFinish(&echoServer), 0) << echoServer.output;
    EXPECT_EQ(ClientLines(echoClient), EchoClientLines(port, kSizes, kStream));
    const std::vector<std::string> served = {
        listening,
        "accepted from 127.0.0.1",
        "echoed " + std::to_string(EchoClientBytes(kSizes, kStream)) +
            " bytes until the peer ended its sending",
        "closesocket 0 0",
        "cleanup 0",
    };
    EXPECT_EQ(ClientLines(echoServer), served);

    report = WaitForStatus([](const StatusReport &r) { return r.byPid.empty(); });
    EXPECT_TRUE(report.byPid.empty()) << report.text;
}

// The server's own error reaches the program through WSAGetLastError.
TEST_F(Sockets, ConnectToAPortNobodyListensOnIsRefused) {
    Client client;
    ASSERT_TRUE(ClientStart(&client, folder, "refused"));
    EXPECT_EQ(ClientFinish(&client), 0) << client.output;
    const std::vector<std::string> expected = {
        "connect to a closed port: -1, then 10061", // WSAECONNREFUSED
        "closesocket 0",
        "cleanup 0",
    };
    EXPECT_EQ(ClientLines(client), expected);
}

} // namespace
} // namespace zem::e2e
