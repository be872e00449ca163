// The asynchronous lookups through the library and the real server: completions posted to
// the program's window with its handle and the lookup's outcome, and cancels after which
// no completion comes.
#include "e2e_support.h"

namespace zem::e2e {
namespace {

class AsyncLookups : public E2eTest {};

TEST_F(AsyncLookups, CompletionsReachTheWindowWithHandleAndOutcome) {
    Client client;
    ASSERT_TRUE(ClientStart(&client, folder, "async-lookups"));
    EXPECT_EQ(ClientFinish(&client), 0) << client.output;
    const std::vector<std::string> expected = {
        // Success carries the buffer's length (MAXGETHOSTSTRUCT).
        "host localhost: our handle, error 0, length 1024, localhost type 2 length 4 address "
        "127.0.0.1, one address, inside the buffer",
        "serv http tcp: our handle, error 0, length 1024, http port 80 proto tcp",
        "proto 17: our handle, error 0, length 1024, udp number 17",
        "serv no-such-service tcp: our handle, error 11004, length 0", // WSANO_DATA
        // 32 bytes of structure and lists, "localhost" and its zero byte: WSAENOBUFS.
        "host localhost in 20 bytes: our handle, error 10055, length 42, buffer untouched",
        "cleanup 0",
    };
    EXPECT_EQ(ClientLines(client), expected);
}

// Every cancel either wins (0, and its completion never comes) or finds the lookup done
// (WSAEALREADY, its completion delivered before); nothing else.
TEST_F(AsyncLookups, ACancelledLookupNeverCompletes) {
    Client client;
    ASSERT_TRUE(ClientStart(&client, folder, "async-cancel 20"));
    EXPECT_EQ(ClientFinish(&client, 120000), 0) << client.output;
    std::vector<std::string> lines = ClientLinesWith(client, "cancelled ");
    ASSERT_EQ(lines.size(), 1u) << client.output;
    int cancelled = -1, late = -1, after = -1, other = -1;
    ASSERT_EQ(sscanf(lines[0].c_str(),
                     "cancelled %d, too late %d, completed after a cancel %d, other %d", &cancelled,
                     &late, &after, &other),
              4)
        << lines[0];
    EXPECT_EQ(after, 0) << lines[0];
    EXPECT_EQ(other, 0) << lines[0];
    EXPECT_EQ(cancelled + late, 20) << lines[0];
}

// With the server's task threads held by clients that take no results (each can hold only
// half of them, so two), the lookups of another client wait in the queue: each cancel then
// comes in time, and none completes.
TEST_F(AsyncLookups, ACancelledQueuedLookupNeverCompletes) {
    // The server's log shows which tasks ran.
    ASSERT_TRUE(SetEnvironmentVariableA("ZEM_LOG_LEVEL", "2"));
    Pacing stalling, cancelling;
    ASSERT_TRUE(PacingCreate(&stalling));
    ASSERT_TRUE(PacingCreate(&cancelling));
    Client stalled[2], client;
    for (Client &c : stalled) {
        ASSERT_TRUE(ClientStart(&c, folder, "async-stall " + stalling.name));
        ASSERT_TRUE(ClientWaitLine(&c, "stalled")) << c.output;
    }
    // Time for the task threads to take the stalled client's lookups.
    Sleep(500);
    ASSERT_TRUE(ClientStart(&client, folder, "async-cancel 5 " + cancelling.name));
    ASSERT_TRUE(ClientWaitLine(&client, "cancels sent")) << client.output;
    // The stalled clients end, the task threads are free: a lookup still queued would run
    // now and send its result while the client waits for completions.
    SetEvent(stalling.finish);
    for (Client &c : stalled)
        EXPECT_EQ(ClientFinish(&c), 0) << c.output;
    SetEvent(cancelling.go);
    EXPECT_EQ(ClientFinish(&client, 120000), 0) << client.output;
    EXPECT_EQ(
        ClientLinesWith(client, "cancelled "),
        std::vector<std::string>{"cancelled 5, too late 0, completed after a cancel 0, other 0"});
    // In the server too: each was taken off the queue and none ran.
    std::string own = "pid=" + std::to_string(client.pid) + " ";
    int cancels = 0, ran = 0;
    for (const std::string &line :
         zem::testing::Lines(zem::testing::ReadFileText(folder + "\\ZEM.log"))) {
        if (line.find(own) == std::string::npos)
            continue;
        cancels += line.find("cancel of task") != std::string::npos &&
                   line.compare(line.size() - 3, 3, ": 0") == 0;
        ran += line.find(" done: ") != std::string::npos;
    }
    EXPECT_EQ(cancels, 5);
    EXPECT_EQ(ran, 0);
}

} // namespace
} // namespace zem::e2e
