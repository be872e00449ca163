// Socket options whose values hold pointers of the server's process, as a Windows Sockets 1.1
// program sees them through the library and the real server. Every other option, at every
// length and in every state, is compared with the system's library (differential_e2e_test.cpp).
#include "e2e_support.h"

#include <stdint.h>

namespace zem::e2e {
namespace {

class Options : public E2eTest {};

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
