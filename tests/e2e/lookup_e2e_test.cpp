// The blocking database lookups through the library and the real server, which answers
// them from the platform's resolver and databases.
#include "e2e_support.h"

namespace zem::e2e {
namespace {

class Lookups : public E2eTest {};

// The entries the program sees are the platform's, and a lookup without entry leaves the
// server's code for WSAGetLastError.
TEST_F(Lookups, EntriesComeFromThePlatformAndMissesLeaveTheirCode) {
    Client client;
    ASSERT_TRUE(ClientStart(&client, folder, "lookups"));
    EXPECT_EQ(ClientFinish(&client), 0) << client.output;
    const std::vector<std::string> expected = {
        "gethostbyname localhost: localhost type 2 length 4 address 127.0.0.1, one address",
        // Both host lookups fill the thread's one host entry.
        "gethostbyaddr 127.0.0.1: localhost, the same entry",
        "getservbyname http tcp: http port 80 proto tcp",
        "getservbyport 80 tcp: http port 80 proto tcp",
        "getservbyname domain any: domain port 53 proto tcp",
        "getprotobyname tcp: tcp number 6",
        "getprotobynumber 17: udp number 17",
        "getservbyname no-such-service tcp: NULL, then 11004", // WSANO_DATA
        "getprotobyname no-such-protocol: NULL, then 11004",
        "cleanup 0",
    };
    EXPECT_EQ(ClientLines(client), expected);
}

} // namespace
} // namespace zem::e2e
