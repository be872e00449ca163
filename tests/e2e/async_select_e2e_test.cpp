// WSAAsyncSelect through the library and the real server: the whole series of messages each
// socket gets, in order, as the Windows Sockets rules give it (an event is posted once, and
// again only after the call that re-enables it).
#include "e2e_support.h"

namespace zem::e2e {
namespace {

class AsyncSelect : public E2eTest {};

// The accepted sockets inherit FD_ACCEPT | FD_READ | FD_WRITE | FD_CLOSE: one FD_WRITE for
// the new connection, FD_READ for the data, FD_CLOSE for the peer's close, nothing twice.
// The listener's FD_ACCEPT comes again after an accept only because a second connection
// is still waiting.
TEST_F(AsyncSelect, AnAcceptedSocketGetsEachEventOfItsInheritedSelectionOnce) {
    // Every call and its outcome in the server's log, shown when the test fails.
    ASSERT_TRUE(SetEnvironmentVariableA("ZEM_LOG_LEVEL", "2"));
    Client client;
    ASSERT_TRUE(ClientStart(&client, folder, "async-accept"));
    EXPECT_EQ(ClientFinish(&client), 0) << client.output;
    const std::vector<std::string> expected = {
        "select 0",
        "recv 5 hello",
        "peer closesocket 0",
        "closesocket 0 0 0 0",
        "listener: FD_ACCEPT 0, FD_ACCEPT 0",
        "first accepted: FD_WRITE 0, FD_READ 0, FD_CLOSE 0",
        "second accepted: FD_WRITE 0",
        "first peer: none",
        "second peer: none",
        "messages for other sockets: 0",
        "cleanup 0",
    };
    EXPECT_EQ(ClientLines(client), expected);
}

// One FD_CONNECT with the outcome in its high word when the selection was made before the
// connect, or once it had failed; a refused socket gets nothing else, a connected one
// FD_WRITE after it. Selected once its connection is made, a socket hears FD_WRITE only, as
// from the system's library.
TEST_F(AsyncSelect, AConnectGetsOneFdConnectWithItsOutcomeInEitherOrder) {
    ASSERT_TRUE(SetEnvironmentVariableA("ZEM_LOG_LEVEL", "2"));
    struct Row {
        const char *arguments;
        std::vector<std::string> lines;
    };
    const std::string refused = "socket: FD_CONNECT 10061"; // WSAECONNREFUSED
    const std::string connected = "socket: FD_CONNECT 0, FD_WRITE 0";
    const Row rows[] = {
        {"select-first refused", {"select 0", "connect -1, then 10035", "closesocket 0", refused}},
        {"connect-first refused",
         {"FIONBIO 0", "connect -1, then 10035", "outcome known: select 1, failed", "select 0",
          "closesocket 0", refused}},
        {"select-first listening",
         {"select 0", "connect -1, then 10035", "closesocket 0", connected}},
        {"connect-first listening",
         {"FIONBIO 0", "connect -1, then 10035", "outcome known: select 1, connected", "select 0",
          "closesocket 0", "socket: FD_WRITE 0"}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.arguments);
        Client client;
        ASSERT_TRUE(ClientStart(&client, folder, std::string("async-connect ") + row.arguments));
        EXPECT_EQ(ClientFinish(&client), 0) << client.output;
        std::vector<std::string> expected = row.lines;
        expected.push_back("messages for other sockets: 0");
        expected.push_back("cleanup 0");
        EXPECT_EQ(ClientLines(client), expected);
    }
}

// Each event again only after its re-enabling call, and no FD_CONNECT for a datagram
// socket's connect, which is done at once, as the system's library posts none.
TEST_F(AsyncSelect, AnEventComesAgainOnlyAfterTheCallThatReEnablesIt) {
    ASSERT_TRUE(SetEnvironmentVariableA("ZEM_LOG_LEVEL", "2"));
    Client client;
    ASSERT_TRUE(ClientStart(&client, folder, "async-rules"));
    EXPECT_EQ(ClientFinish(&client), 0) << client.output;
    std::vector<std::string> lines = ClientLines(client);
    // How many bytes fit before a send would block is the platform's business.
    for (std::string &line : lines)
        if (line.rfind("send until ", 0) == 0)
            line = "send until ...";
    const std::vector<std::string> expected = {
        "select 0",
        "recv 3 abc",
        "recv 5 defgh",
        "send until ...",
        "the peer took them all",
        "peer closesocket 0",
        "recv 3 end",
        "select 0",
        "connect 0",
        "closesocket 0 0 0",
        "connected: FD_WRITE 0, FD_READ 0, FD_READ 0, FD_WRITE 0, FD_READ 0, FD_CLOSE 0",
        "datagram: FD_WRITE 0",
        "listener: none",
        "messages for other sockets: 0",
        "cleanup 0",
    };
    EXPECT_EQ(lines, expected);
    // The sends stopped at a send that would block.
    EXPECT_EQ(ClientLinesWith(client, "send until -1, then 10035").size(), 1u) << client.output;
}

} // namespace
} // namespace zem::e2e
