// The library against a peer that is neither ours nor Wine's: a Python echo server on
// 127.0.0.1, a plain Linux socket, started around this test program by with_echo_peer.sh
// (its test launcher), which hands over the peer's port and log.
#include "e2e_support.h"

#include <stdlib.h>

namespace zem::e2e {
namespace {

class EchoPeer : public E2eTest {};

const std::vector<int> kSizes = {1, 100, 8192, 8193, 65536, 200000};
constexpr int kStream = 1 << 20;

TEST_F(EchoPeer, EveryByteCrossesToAPlainSocketAndBack) {
    const char *port = getenv("ZEM_E2E_PEER_PORT");
    const char *log = getenv("ZEM_E2E_PEER_LOG");
    ASSERT_TRUE(port && log) << "no echo peer: run this program through with_echo_peer.sh";
    Client client;
    ASSERT_TRUE(
        ClientStart(&client, folder, EchoClientArguments(atoi(port), "-", kSizes, kStream)));
    EXPECT_EQ(ClientFinish(&client), 0) << client.output;
    EXPECT_EQ(ClientLines(client), EchoClientLines(atoi(port), kSizes, kStream));

    // The peer counted them too: the bytes went through a real connection.
    const std::string echoed = "echoed " + std::to_string(EchoClientBytes(kSizes, kStream));
    std::vector<std::string> peerLines;
    for (DWORD start = GetTickCount(); GetTickCount() - start < kStepMs; Sleep(20)) {
        peerLines = zem::testing::Lines(zem::testing::ReadFileText(log));
        if (!peerLines.empty())
            break;
    }
    EXPECT_EQ(peerLines, std::vector<std::string>{echoed});
}

} // namespace
} // namespace zem::e2e
