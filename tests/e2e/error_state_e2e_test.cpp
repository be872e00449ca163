// Each thread's error code lives in the server under that thread. Threads and processes
// that set and read codes at the same time through the library never see each other's,
// and the server lists a thread while it lives and lets it go when it ends (notice 653),
// before its process has ended. A program reads the code of a failed call with
// GetLastError as well.
#include "e2e_support.h"

namespace zem::e2e {
namespace {

constexpr int kThreads = 8;
constexpr int kRounds = 100;

class ErrorState : public E2eTest {};

TEST_F(ErrorState, ThreadsOfOneProcessEachSeeOnlyTheirOwnCodes) {
    RunErrorsClients(folder, {20000}, kThreads, kRounds, false);
}

TEST_F(ErrorState, TwoProcessesAtOnceEachSeeOnlyTheirOwnCodes) {
    RunErrorsClients(folder, {20000, 40000}, kThreads, kRounds, false);
}

// Each failed call leaves as the thread's Win32 last error the code WSAGetLastError then
// gives; a call that succeeds leaves the program's own value.
TEST_F(ErrorState, GetLastErrorAfterAFailedCallOfEachFamilyGivesItsCode) {
    Client client;
    ASSERT_TRUE(ClientStart(&client, folder, "last-error"));
    EXPECT_EQ(ClientFinish(&client), 0) << client.output;
    const std::vector<std::string> expected = {
        "before startup socket: -1, GetLastError 10093, WSAGetLastError 10093",
        "startup: ok, GetLastError untouched",
        "socket: ok, GetLastError untouched",
        "connection: connect to a closed port: -1, GetLastError 10061, WSAGetLastError 10061",
        "transfer: recv on an unconnected socket: -1, GetLastError 10057, WSAGetLastError 10057",
        "transfer: recv of a datagram larger than the buffer: -1, GetLastError 10040, "
        "WSAGetLastError 10040",
        "options: getsockopt SO_TYPE: ok, GetLastError untouched",
        "options: getsockopt on a closed socket: -1, GetLastError 10038, WSAGetLastError 10038",
        "select: a closed socket: -1, GetLastError 10038, WSAGetLastError 10038",
        "lookups: gethostbyname of an unreadable name: 0, GetLastError 10014, "
        "WSAGetLastError 10014",
        // The answer to a lookup carries no code: the server keeps it, the program's own
        // value stays.
        "lookups: getservbyname no-such-service: NULL, GetLastError untouched, "
        "WSAGetLastError 11004",
        "async: WSAAsyncSelect on a closed socket: -1, GetLastError 10038, WSAGetLastError 10038",
        "async: WSAAsyncGetHostByName without a buffer: 0, GetLastError 10014, "
        "WSAGetLastError 10014",
        "error state: WSASetLastError 10036: 0, GetLastError 10036, WSAGetLastError 10036",
        "error state: WSAGetLastError: ok, GetLastError untouched",
        "cleanup 0",
    };
    EXPECT_EQ(ClientLines(client), expected);
}

} // namespace
} // namespace zem::e2e
