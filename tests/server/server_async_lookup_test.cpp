// ZEM.exe's asynchronous lookups, with this process as its client: the immediate answer
// with a task handle, the ASYNC_REPLY that follows with its replyParam composed as Windows
// Sockets 1.1 does, requests the server must refuse, and cancels of queued, finished and
// unknown tasks.
#include "server_fixture.h"

#include <memory>

namespace zemtest {
namespace {

using namespace zem;

std::vector<uint8_t> LookupBytes(const AsyncLookupRequest &r) {
    std::vector<uint8_t> out(AsyncLookupRequestSize(r.function));
    out.resize(AsyncLookupRequestEncode(out.data(), out.size(), r));
    return out;
}

AsyncLookupRequest Lookup(uint32_t function, int32_t buflen) {
    AsyncLookupRequest r;
    memset(&r, 0, sizeof r);
    r.function = function;
    r.bufferLength = buflen;
    return r;
}

AsyncLookupRequest HostByName(const char *name, int32_t buflen) {
    AsyncLookupRequest r = Lookup(kFnAsyncGetHostByName, buflen);
    strcpy(r.name, name);
    return r;
}

class AsyncLookupServerTest : public RegisteredServerTest {
  protected:
    // The immediate answer: the task handle (0: no lookup started).
    int32_t Issue(const std::vector<uint8_t> &request, uint32_t function) {
        EXPECT_TRUE(SendData(&client, worker, function, request.data(), request.size()));
        return WaitIntReply(&client, Self(), -12345);
    }
    int32_t Issue(const AsyncLookupRequest &r) { return Issue(LookupBytes(r), r.function); }
    int32_t Cancel(int32_t handle) {
        uint8_t request[kCancelRequestSize];
        CancelRequestEncode(request, handle);
        EXPECT_TRUE(SendData(&client, worker, kFnCancelAsyncRequest, request, sizeof request));
        return WaitIntReply(&client, Self(), -12345);
    }
    bool NextCompletion(DWORD ms, AsyncReply *out, std::vector<uint8_t> *keep) {
        if (!WaitAsyncReply(&client, ms, keep))
            return false;
        return AsyncReplyDecode(MakePayload(keep->data(), keep->size()), out);
    }
};

struct CompletionRow {
    const char *name;
    AsyncLookupRequest request;
    uint32_t param;
    const char *entryName; // NULL: not checked
};

TEST_F(AsyncLookupServerTest, AnswersAHandleAndSendsTheResultWithItsReplyParam) {
    Startup();
    AsyncLookupRequest servHttp = Lookup(kFnAsyncGetServByName, 1024);
    strcpy(servHttp.name, "http");
    strcpy(servHttp.proto, "tcp");
    AsyncLookupRequest servMissing = Lookup(kFnAsyncGetServByName, 1024);
    strcpy(servMissing.name, "no-such-service");
    AsyncLookupRequest proto17 = Lookup(kFnAsyncGetProtoByNumber, 300);
    proto17.number = 17;
    AsyncLookupRequest port80 = Lookup(kFnAsyncGetServByPort, 28);
    port80.number = 0x5000; // 80 in network order
    strcpy(port80.proto, "tcp");
    const CompletionRow rows[] = {
        // Success: the buffer's length in the low word.
        {"host", HostByName("localhost", 1024), WSAMAKEASYNCREPLY(1024, 0), "localhost"},
        {"service", servHttp, WSAMAKEASYNCREPLY(1024, 0), "http"},
        {"protocol", proto17, WSAMAKEASYNCREPLY(300, 0), "udp"},
        // Too small: WSAENOBUFS with the length needed (22 + "http" + "tcp").
        {"service in 28 bytes", port80, WSAMAKEASYNCREPLY(29, WSAENOBUFS), "http"},
        // 32 + "localhost" + 1 = 42.
        {"host in 41 bytes", HostByName("localhost", 41), WSAMAKEASYNCREPLY(42, WSAENOBUFS),
         "localhost"},
        {"host in 42 bytes", HostByName("localhost", 42), WSAMAKEASYNCREPLY(42, 0), "localhost"},
        {"no entry", servMissing, WSAMAKEASYNCREPLY(0, WSANO_DATA), nullptr},
    };
    for (const CompletionRow &row : rows) {
        SCOPED_TRACE(row.name);
        int32_t handle = Issue(row.request);
        EXPECT_GT(handle, 0);
        AsyncReply reply;
        std::vector<uint8_t> keep;
        ASSERT_TRUE(NextCompletion(kWaitMs, &reply, &keep));
        EXPECT_EQ(reply.handle, handle);
        EXPECT_EQ(reply.kind, row.request.function);
        EXPECT_EQ(reply.param, row.param);
        if (!row.entryName)
            continue;
        size_t size = 0;
        ASSERT_EQ(AsyncEntrySize(reply.kind, reply.record, &size), kEntryFound);
        // The record names the entry whatever the caller's buffer can take.
        if (reply.kind == kFnAsyncGetProtoByNumber) {
            ProtocolRecord r;
            ASSERT_EQ(ProtocolRecordDecode(reply.record, &r), kEntryFound);
            EXPECT_STREQ(r.name, row.entryName);
            EXPECT_EQ(r.number, 17);
        } else if (reply.kind == kFnAsyncGetHostByName) {
            HostRecord r;
            ASSERT_EQ(HostRecordDecode(reply.record, &r), kEntryFound);
            EXPECT_STREQ(r.name, row.entryName);
        } else {
            ServiceRecord r;
            ASSERT_EQ(ServiceRecordDecode(reply.record, &r), kEntryFound);
            EXPECT_STREQ(r.name, row.entryName);
            EXPECT_STREQ(r.proto, "tcp");
            EXPECT_EQ(r.port, 0x5000);
        }
    }
}

TEST_F(AsyncLookupServerTest, RequestsThatDoNotFitTheirLayoutStartNoLookup) {
    struct Row {
        const char *name;
        uint32_t function;
        std::vector<uint8_t> payload;
    };
    std::vector<uint8_t> good = LookupBytes(HostByName("localhost", 100));
    std::vector<uint8_t> unterminated = good;
    memset(unterminated.data() + kAsyncNameRequestOffName, 'a', kAsyncNameFieldSize);
    AsyncLookupRequest byAddr = Lookup(kFnAsyncGetHostByAddr, 100);
    byAddr.addressLength = 4;
    std::vector<uint8_t> longAddress = LookupBytes(byAddr);
    PutU32(longAddress.data() + kAsyncAddrRequestOffLength, 513);
    std::vector<uint8_t> negativeAddress = longAddress;
    PutU32(negativeAddress.data() + kAsyncAddrRequestOffLength, uint32_t(-1));
    AsyncLookupRequest serv = Lookup(kFnAsyncGetServByName, 100);
    strcpy(serv.name, "http");
    std::vector<uint8_t> servUnterminated = LookupBytes(serv);
    memset(servUnterminated.data() + kAsyncServNameRequestOffProto, 'p', kAsyncServiceFieldSize);
    const Row rows[] = {
        {"host by name one byte short", kFnAsyncGetHostByName,
         std::vector<uint8_t>(good.begin(), good.end() - 1)},
        {"host by name one byte long", kFnAsyncGetHostByName,
         [&] {
             std::vector<uint8_t> b = good;
             b.push_back(0);
             return b;
         }()},
        {"host by name empty", kFnAsyncGetHostByName, {}},
        {"name without its zero byte", kFnAsyncGetHostByName, unterminated},
        {"address longer than its field", kFnAsyncGetHostByAddr, longAddress},
        {"negative address length", kFnAsyncGetHostByAddr, negativeAddress},
        {"protocol without its zero byte", kFnAsyncGetServByName, servUnterminated},
        {"protocol by number short", kFnAsyncGetProtoByNumber, std::vector<uint8_t>(8)},
        {"service by port short", kFnAsyncGetServByPort, std::vector<uint8_t>(267)},
        // The layout of another kind.
        {"protocol by name in the host-by-address size", kFnAsyncGetProtoByName,
         std::vector<uint8_t>(kAsyncAddrRequestSize)},
    };
    Startup();
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Issue(row.payload, row.function), 0);
        EXPECT_EQ(AskLastError(&client, worker, Self()), WSAEINVAL);
    }
    // A cancel of the wrong size.
    const uint8_t shortCancel[7] = {};
    ASSERT_TRUE(SendData(&client, worker, kFnCancelAsyncRequest, shortCancel, sizeof shortCancel));
    EXPECT_EQ(WaitIntReply(&client, Self(), -12345), -1);
    EXPECT_EQ(AskLastError(&client, worker, Self()), WSAEINVAL);
    // As a scalar.
    ASSERT_TRUE(SendScalar(&client, worker, kFnAsyncGetHostByName, 0));
    EXPECT_EQ(WaitIntReply(&client, Self(), -12345), 0);
    std::vector<uint8_t> none;
    EXPECT_FALSE(WaitAsyncReply(&client, 300, &none)) << "a refused request sent a result";
}

TEST_F(AsyncLookupServerTest, BeforeStartupNoLookupIsStarted) {
    EXPECT_EQ(Issue(HostByName("localhost", 100)), 0);
    EXPECT_EQ(AskLastError(&client, worker, Self()), WSANOTINITIALISED);
    std::vector<uint8_t> none;
    EXPECT_FALSE(WaitAsyncReply(&client, 300, &none));
}

// A client whose reply window takes nothing holds the task threads with the results it
// does not take: the lookups of this client then wait in the queue, where a cancel takes
// them off before they run.
TEST_F(AsyncLookupServerTest, ACancelledQueuedLookupSendsNothing) {
    Startup();
    // One more than a process may have running at once (half the 32 task threads): the
    // test's clients are one process, so its next lookups wait in the queue.
    constexpr int kHeld = 17;
    ClientWindow hung;
    ASSERT_TRUE(ClientStart(&hung));
    std::unique_ptr<SpareThread[]> spares(new SpareThread[kHeld]);
    std::vector<HWND> workers;
    for (int i = 0; i < kHeld; ++i) {
        ASSERT_TRUE(SpareStart(&spares[i]));
        HWND w = Register(&hung, server.window, spares[i].id);
        ASSERT_NE(w, nullptr);
        ASSERT_TRUE(SendScalar(&hung, w, kFnStartup, 0x0101));
        std::vector<uint8_t> reply;
        ASSERT_TRUE(WaitReply(&hung, spares[i].id, &reply));
        workers.push_back(w);
    }
    ClientFreeze(&hung);
    std::vector<uint8_t> held = LookupBytes(HostByName("localhost", 100));
    for (HWND w : workers)
        ASSERT_TRUE(SendData(&hung, w, kFnAsyncGetHostByName, held.data(), held.size()));
    Sleep(500); // for the task threads to take them

    int32_t cancelled = Issue(HostByName("localhost", 100));
    int32_t kept = Issue(HostByName("localhost", 100));
    ASSERT_GT(cancelled, 0);
    ASSERT_GT(kept, 0);
    EXPECT_EQ(Cancel(cancelled), 0);
    ClientThaw(&hung);

    AsyncReply reply;
    std::vector<uint8_t> keep;
    ASSERT_TRUE(NextCompletion(10000, &reply, &keep));
    EXPECT_EQ(reply.handle, kept);
    EXPECT_FALSE(NextCompletion(1000, &reply, &keep)) << "task " << reply.handle << " completed";
    // Neither is pending any more: one was never run, the other has finished.
    EXPECT_EQ(Cancel(cancelled), -1);
    EXPECT_EQ(AskLastError(&client, worker, Self()), WSAEINVAL);
    EXPECT_EQ(Cancel(kept), -1);
    EXPECT_EQ(AskLastError(&client, worker, Self()), WSAEALREADY);
    // Only its own tasks can a process cancel: an unknown handle is invalid.
    EXPECT_EQ(Cancel(0x7FFF0000), -1);
    EXPECT_EQ(AskLastError(&client, worker, Self()), WSAEINVAL);

    for (int i = 0; i < kHeld; ++i)
        SpareStop(&spares[i]);
    ClientStop(&hung);
}

} // namespace
} // namespace zemtest
