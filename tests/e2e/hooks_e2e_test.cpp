// A blocking hook through the library and the real server: it runs on the program's own
// thread at a steady pace while a call blocks, it sees the call as blocking and can cancel
// it, and after the unhook it runs no more.
#include "e2e_support.h"

#include <stdio.h>

namespace zem::e2e {
namespace {

class Hooks : public E2eTest {};

// The server's pace: one message each 20 ms at most.
constexpr int kHookIntervalMs = 20;

struct SelectLine {
    int result = -2;
    int calls = -1;
    int ms = -1;
};

bool ParseSelect(const std::string &line, const char *label, SelectLine *out) {
    std::string format = std::string(label) + ": select %d, hook calls %d in %d ms";
    return sscanf(line.c_str(), format.c_str(), &out->result, &out->calls, &out->ms) == 3;
}

TEST_F(Hooks, HookRunsWhileACallBlocksCancelsItAndStopsAfterUnhook) {
    Client client;
    ASSERT_TRUE(ClientStart(&client, folder, "hook"));
    EXPECT_EQ(ClientFinish(&client), 0) << client.output;
    std::vector<std::string> lines = ClientLines(client);
    ASSERT_EQ(lines.size(), 10u) << client.output;

    EXPECT_EQ(lines[0], "outside a call: blocking 0");
    EXPECT_EQ(lines[1], "hook set, previous given");

    SelectLine hooked;
    ASSERT_TRUE(ParseSelect(lines[2], "hooked", &hooked)) << lines[2];
    EXPECT_EQ(hooked.result, 0);
    EXPECT_GE(hooked.calls, 3) << lines[2];
    EXPECT_LE(hooked.calls, hooked.ms / kHookIntervalMs + 1) << lines[2];

    EXPECT_EQ(lines[3], "recv -1, then 10004"); // WSAEINTR
    EXPECT_EQ(lines[4], "inside the hook: blocking 1, cancel 0");
    EXPECT_EQ(lines[5], "hook calls until recv ended 3");
    EXPECT_EQ(lines[6], "unhook 0");

    SelectLine unhooked;
    ASSERT_TRUE(ParseSelect(lines[7], "unhooked", &unhooked)) << lines[7];
    EXPECT_EQ(unhooked.result, 0);
    EXPECT_EQ(unhooked.calls, 0);
    EXPECT_GE(unhooked.ms, 250);
    EXPECT_EQ(lines[8], "closesocket 0 0 0");
    EXPECT_EQ(lines[9], "cleanup 0");
}

} // namespace
} // namespace zem::e2e
