// ZEM.exe seen from its clients: registration, the startup and error calls, hostile input,
// departed threads and processes, the status report and the command line.
#include <stdio.h>

#include <sstream>

#include "report_json.h"
#include "server_fixture.h"

using namespace zem;
using namespace zemtest;

namespace {

// ---- registration ----

TEST_F(ServerTest, RegistrationAnswersWithAWorkerWindowOfTheServer) {
    // The answer is a window handle made by another process, so the checks that follow use calls
    // that accept foreign windows: IsWindow, GetWindowThreadProcessId and GetClassNameA.
    HWND worker = RegisterThread(Self());
    ASSERT_NE(worker, nullptr);
    EXPECT_TRUE(IsWindow(worker));
    DWORD pid = 0;
    DWORD workerThread = GetWindowThreadProcessId(worker, &pid);
    EXPECT_EQ(pid, server.info.dwProcessId);
    // The worker window must live on a thread other than the main window's. A worker that blocks
    // would otherwise stop the main window from taking notices as well.
    EXPECT_NE(workerThread, GetWindowThreadProcessId(server.window, nullptr));
    char className[64] = {};
    GetClassNameA(worker, className, sizeof className);
    EXPECT_STREQ(className, "ZEM_THRWINDOW");

    // A repeated 651 is answered again, with the same window.
    EXPECT_EQ(RegisterThread(Self()), worker);
    // Two registrations of the same thread still count once. The second argument of ProcessLine is
    // the number of starts, 0 here because no WSAStartup was sent.
    EXPECT_EQ(OwnLine(), ProcessLine(GetCurrentProcessId(), 0, 1, 1));
    EXPECT_TRUE(client.others.empty());
}

TEST_F(ServerTest, EachClientThreadGetsAWorkerThreadOfItsOwn) {
    // A failed ASSERT inside RegisterTwo returns only from that helper. The wrapper ends this test
    // too, so that wa and wb are not used half set.
    ASSERT_NO_FATAL_FAILURE(RegisterTwo());
    EXPECT_NE(wa, wb);
    DWORD ta = GetWindowThreadProcessId(wa, nullptr);
    DWORD tb = GetWindowThreadProcessId(wb, nullptr);
    // Two different windows could still share a thread, so the owning threads are compared as well
    // as the handles.
    EXPECT_NE(ta, tb);
    EXPECT_NE(ta, GetWindowThreadProcessId(server.window, nullptr));
    EXPECT_NE(tb, GetWindowThreadProcessId(server.window, nullptr));
    EXPECT_EQ(OwnLine(), ProcessLine(GetCurrentProcessId(), 0, 2, 2));
}

TEST_F(ServerTest, AStuckClientThreadHoldsUpNoOther) {
    ClientWindow stuck;
    ASSERT_TRUE(ClientStart(&stuck));
    ASSERT_TRUE(SpareStart(&b));
    spareStarted = true;
    // Both registrations have to be done before the freeze, because the stuck window must still
    // take the answer that carries its worker's handle. This thread answers through the stuck
    // window and b through the ordinary client window.
    wa = Register(&stuck, server.window, Self());
    wb = RegisterThread(b.id);
    ASSERT_NE(wa, nullptr);
    ASSERT_NE(wb, nullptr);

    // A's worker is left hanging in the send of its reply to a window that takes nothing.
    ClientFreeze(&stuck);
    // The send itself has to succeed although the answer cannot be delivered yet, so the hang
    // falls on the worker and not on this thread.
    ASSERT_TRUE(SendScalar(&stuck, wa, kFnGetLastError, 0));
    EXPECT_EQ(AskLastError(&client, wb, b.id), 0);
    EXPECT_EQ(OwnLine(), ProcessLine(GetCurrentProcessId(), 0, 2, 2));
    // A registration made during the hang shows that the main window is not held up either, beyond
    // b's existing worker being free.
    SpareThread c;
    ASSERT_TRUE(SpareStart(&c));
    EXPECT_NE(RegisterThread(c.id), nullptr);

    // The held answer is not lost: once the window takes messages again, the 0 asked for before
    // the freeze arrives. Thawing has to come before the wait, which would otherwise find nothing.
    ClientThaw(&stuck);
    EXPECT_EQ(WaitIntReply(&stuck, Self(), -1), 0);
    ClientStop(&stuck);
    SpareStop(&c);
}

// ---- WSAStartup / WSACleanup ----

TEST_F(ServerTest, StartupNegotiatesBetweenVersionOneZeroAndOneOne) {
    struct Row {
        const char *name;
        // The low byte is the major version and the high byte the minor one, as WSAStartup has it:
        // 0x0201 asks for 1.2, not 2.1.
        uint32_t requested; // the scalar argument
        int32_t result;
        // The version granted. Refused rows leave it at 0 and it is not compared for them.
        uint16_t version;
    };
    // The last row sets a bit above the low 16: 0x00010101 has to be read as 0x0101, version 1.1,
    // and not be refused or misread because of the upper half.
    const Row rows[] = {
        {"0.0 is below 1.0", 0x0000, WSAVERNOTSUPPORTED, 0},
        {"0.1 is below 1.0", 0x0100, WSAVERNOTSUPPORTED, 0},
        {"0.255 is below 1.0", 0xFF00, WSAVERNOTSUPPORTED, 0},
        {"1.0 as asked", 0x0001, 0, 0x0001},
        {"1.1 as asked", 0x0101, 0, 0x0101},
        {"1.2 gets 1.1", 0x0201, 0, 0x0101},
        {"2.0 gets 1.1", 0x0002, 0, 0x0101},
        {"2.2 gets 1.1", 0x0202, 0, 0x0101},
        {"only the WORD counts", 0x00010101, 0, 0x0101},
    };
    HWND worker = RegisterThread(Self());
    ASSERT_NE(worker, nullptr);
    // No cleanup is sent between the rows, so the accepted starts add up. Three rows are refused
    // and six accepted, which makes the final count 6.
    int started = 0;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(SendScalar(&client, worker, kFnStartup, row.requested));
        std::vector<uint8_t> reply;
        ASSERT_TRUE(WaitReply(&client, Self(), &reply));
        Payload p = MakePayload(reply.data(), reply.size());
        int32_t result = -1;
        ASSERT_TRUE(StartupDecodeResult(p, &result));
        EXPECT_EQ(result, row.result);
        // A refusal is a bare integer reply with no startup data behind it. Decoding has to stop
        // here, and the row must not raise the count.
        if (row.result != 0) {
            EXPECT_EQ(reply.size(), kIntReplySize);
            continue;
        }
        started++;
        StartupData data;
        ASSERT_TRUE(StartupDecodeData(p, &data));
        // The vendor text is the variable tail of the reply. Its length added to the fixed offset
        // must give the exact size, so neither padding nor truncation goes unnoticed.
        EXPECT_EQ(reply.size(), kStartupOffVendor + data.vendorLength);
        EXPECT_EQ(data.version, row.version);
        // The highest version is 1.1 whatever was asked: a client that requested 1.0 gets 0x0001
        // as its version but still 0x0101 here.
        EXPECT_EQ(data.highVersion, 0x0101);
        EXPECT_NE(std::string(data.description).find("ZEM"), std::string::npos);
        EXPECT_STREQ(data.status, "Running");
        EXPECT_GT(data.maxSockets, 0);
        EXPECT_EQ(data.maxUdpDg, 65467);
        // The library keeps at most 99 vendor characters.
        EXPECT_GT(data.vendorLength, 0u);
        EXPECT_LT(data.vendorLength, 100u);
    }
    // Refusals do not count as starts.
    EXPECT_EQ(OwnLine(), ProcessLine(GetCurrentProcessId(), started, 1, 1));
}

// Starts belong to the process and error codes to the thread. The test makes two starts on one
// thread, takes them back from two different threads, then sends one cleanup too many.
TEST_F(ServerTest, CleanupCountsTheStartsOfTheWholeProcess) {
    ASSERT_NO_FATAL_FAILURE(RegisterTwo());
    DWORD pid = GetCurrentProcessId();

    // Both starts go through wa, so that the cleanup sent to wb below has no start of its own
    // thread to end.
    for (int i = 0; i < 2; i++) {
        ASSERT_TRUE(SendScalar(&client, wa, kFnStartup, 0x0101));
        ASSERT_EQ(WaitIntReply(&client, Self(), -1), 0);
    }
    EXPECT_EQ(OwnLine(), ProcessLine(pid, 2, 2, 2));

    // One thread's cleanup ends another's start.
    ASSERT_TRUE(SendScalar(&client, wb, kFnCleanup, 0));
    // 99 is neither 0 nor SOCKET_ERROR (-1), the two results expected in this test. The count goes
    // from 2 to 1 here and to 0 with the next cleanup.
    EXPECT_EQ(WaitIntReply(&client, b.id, 99), 0);
    ASSERT_TRUE(SendScalar(&client, wa, kFnCleanup, 0));
    EXPECT_EQ(WaitIntReply(&client, Self(), 99), 0);
    // Running out of starts does not unregister anything: the two threads keep their workers and
    // can go on asking, as the next call does.
    EXPECT_EQ(OwnLine(), ProcessLine(pid, 0, 2, 2));

    // The third cleanup finds the count at 0. It must fail without taking the count below zero,
    // which the last line of the test confirms.
    ASSERT_TRUE(SendScalar(&client, wb, kFnCleanup, 0));
    EXPECT_EQ(WaitIntReply(&client, b.id, 99), SOCKET_ERROR);
    EXPECT_EQ(AskLastError(&client, wb, b.id), WSANOTINITIALISED);
    // The failed cleanup was b's call, so the error shows up for b alone and this thread still
    // reads 0.
    EXPECT_EQ(AskLastError(&client, wa, Self()), 0);
    EXPECT_EQ(OwnLine(), ProcessLine(pid, 0, 2, 2));
}

// ---- error state and blocking calls ----

TEST_F(ServerTest, ErrorCodesAreKeptPerClientThread) {
    ASSERT_NO_FATAL_FAILURE(RegisterTwo());

    EXPECT_EQ(AskLastError(&client, wa, Self()), 0);
    // Different codes are set on both threads before either is read. With a single shared slot,
    // the second would overwrite the first and the reads below would disagree.
    ASSERT_TRUE(SendSetError(&client, wa, WSAECONNRESET));
    ASSERT_TRUE(SendSetError(&client, wb, WSAEWOULDBLOCK));
    // 112 has no answer: the next reply of each thread is its 111 answer.
    EXPECT_EQ(AskLastError(&client, wa, Self()), WSAECONNRESET);
    EXPECT_EQ(AskLastError(&client, wb, b.id), WSAEWOULDBLOCK);

    // Setting 0 clears this thread only. The next read of b also shows that asking for an error
    // does not reset it, since b's code was already read once above.
    ASSERT_TRUE(SendSetError(&client, wa, 0));
    EXPECT_EQ(AskLastError(&client, wa, Self()), 0);
    EXPECT_EQ(AskLastError(&client, wb, b.id), WSAEWOULDBLOCK);
    // Any answer to a 112 would still be waiting here, as each 111 took exactly one reply.
    EXPECT_EQ(UnreadReplies(&client, Self()), 0u);
    EXPECT_EQ(UnreadReplies(&client, b.id), 0u);
}

TEST_F(ServerTest, NothingBlocksSoNothingCanBeCancelled) {
    HWND worker = RegisterThread(Self());
    ASSERT_NE(worker, nullptr);
    ASSERT_TRUE(SendData(&client, worker, kFnIsBlocking, nullptr, 0));
    EXPECT_EQ(WaitIntReply(&client, Self(), 99), FALSE);
    ASSERT_TRUE(SendData(&client, worker, kFnCancelBlockingCall, nullptr, 0));
    // Cancelling fails because there is never a call to cancel, and the reason, WSAEINVAL, is
    // stored as the thread's last error where the 111 finds it.
    EXPECT_EQ(WaitIntReply(&client, Self(), 99), SOCKET_ERROR);
    EXPECT_EQ(AskLastError(&client, worker, Self()), WSAEINVAL);
}

// ---- hostile input ----

TEST_F(ServerTest, HostileRequestsAreDroppedOrRefusedAndTheWorkerGoesOn) {
    // The three outcomes differ in what arrives before the probing 111 answer: nothing, a status
    // reply holding -1 and WSAEOPNOTSUPP, or an integer reply holding the row's value.
    enum Expect { kNoReply, kUnsupported, kIntResult };
    struct Row {
        const char *name;
        uint32_t function;
        // Scalar rows send the number 7 and ignore the payload column.
        bool scalar;
        bool wrongTag; // dwData is not the message id
        std::vector<uint8_t> payload;
        Expect expect;
        int32_t value; // kIntResult
    };
    const std::vector<uint8_t> none;
    // The 112 rows that carry a number use 7, in the scalar or in the first payload bytes. If one
    // of them were wrongly accepted, the 111 that follows would answer 7 instead of 4242.
    const Row rows[] = {
        {"unknown function", 9999, false, false, {1, 2, 3}, kUnsupported, 0},
        {"unknown scalar function", 0, true, false, none, kUnsupported, 0},
        {"a notice number is no function", kNoticeThreadRegister, false, false,
         std::vector<uint8_t>(8), kUnsupported, 0},
        {"111 with a wrong dwData", kFnGetLastError, false, true, none, kNoReply, 0},
        {"116 with a wrong dwData", kFnCleanup, false, true, none, kNoReply, 0},
        {"112 empty", kFnSetLastError, false, false, none, kNoReply, 0},
        {"112 short", kFnSetLastError, false, false, {7, 0}, kNoReply, 0},
        {"112 oversized", kFnSetLastError, false, false, {7, 0, 0, 0, 8, 0, 0, 0}, kNoReply, 0},
        {"112 as a scalar", kFnSetLastError, true, false, none, kNoReply, 0},
        {"115 with data instead of a scalar",
         kFnStartup,
         false,
         false,
         {1, 1, 0, 0},
         kIntResult,
         WSAEINVAL},
        {"111 with a large payload", kFnGetLastError, false, false,
         std::vector<uint8_t>(65536, 0xAB), kIntResult, 4242},
    };
    HWND worker = RegisterThread(Self());
    ASSERT_NE(worker, nullptr);
    // A recognisable error is planted once and never renewed, so a row that disturbs it fails its
    // own check and cannot be hidden by the next one.
    ASSERT_TRUE(SendSetError(&client, worker, 4242));
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        if (row.scalar)
            ASSERT_TRUE(SendScalar(&client, worker, row.function, 7));
        else if (row.wrongTag)
            ASSERT_TRUE(SendDataWithTag(worker, row.function, 0x1234, row.payload.data(),
                                        row.payload.size()));
        else
            ASSERT_TRUE(
                SendData(&client, worker, row.function, row.payload.data(), row.payload.size()));
        // A worker handles its requests in order: whatever the hostile one got comes first.
        ASSERT_TRUE(SendScalar(&client, worker, kFnGetLastError, 0));
        // For a kNoReply row this first reply is already the 111 answer. For the others it is the
        // answer to the hostile request, and the 111 answer is fetched after it.
        std::vector<uint8_t> first;
        ASSERT_TRUE(WaitReply(&client, Self(), &first));
        Payload p = MakePayload(first.data(), first.size());
        int32_t value = 0, error = 0;
        if (row.expect == kUnsupported) {
            ASSERT_EQ(first.size(), kStatusReplySize);
            ASSERT_TRUE(PayloadI32(p, kStatusOffResult, &value));
            // The error code travels inside the status reply. The thread's stored error stays as
            // it was, so a client has to read the code from here.
            ASSERT_TRUE(PayloadI32(p, kStatusOffError, &error));
            EXPECT_EQ(value, -1);
            EXPECT_EQ(error, WSAEOPNOTSUPP);
        } else if (row.expect == kIntResult) {
            ASSERT_TRUE(PayloadI32(p, kIntReplyOffValue, &value));
            EXPECT_EQ(first.size(), kIntReplySize);
            EXPECT_EQ(value, row.value);
        }
        // The second reply overwrites the first in the same vector, which is why the payload view
        // p has to be made again before it is read.
        if (row.expect != kNoReply) {
            ASSERT_TRUE(WaitReply(&client, Self(), &first));
        }
        // The 111 answer: the thread's error is untouched by what was refused.
        p = MakePayload(first.data(), first.size());
        ASSERT_TRUE(PayloadI32(p, kIntReplyOffValue, &value));
        EXPECT_EQ(value, 4242);
        // An empty queue rules out a second, late answer to the same request, which would shift
        // the replies of all later rows by one.
        EXPECT_EQ(UnreadReplies(&client, Self()), 0u);
    }
    // The malformed 115 was refused with WSAEINVAL, so it must not have been counted as a start.
    EXPECT_EQ(OwnLine(), ProcessLine(GetCurrentProcessId(), 0, 1, 1));
}

// Nothing is registered before the rows run, so a report of no processes after each one shows that
// the notice created nothing.
TEST_F(ServerTest, HostileNoticesCreateNothingAndTheServerGoesOn) {
    struct Row {
        const char *name;
        WPARAM notice;
        DWORD tid;
        std::vector<uint8_t> data;
    };
    DWORD pid = GetCurrentProcessId();
    DWORD serverPid = server.info.dwProcessId;
    // Builds a well-formed notice from any window and process id, so a row can be wrong in its
    // meaning and not in its layout. Window handles carry only 32 significant bits on Windows, so
    // the cast loses nothing.
    auto notice = [](HWND window, DWORD processId) {
        std::vector<uint8_t> data(kNoticeSize);
        NoticeEncode(data.data(), uint32_t(reinterpret_cast<uintptr_t>(window)), processId);
        return data;
    };
    // The buffer must be large enough for both fields, as they are written without a size check.
    // Bytes beyond them stay zero: asking for kAdminQueryFormatSize + 4 yields a valid query with
    // four extra bytes.
    auto query = [](HWND window, uint32_t format, size_t size) {
        std::vector<uint8_t> data(size);
        PutU32(data.data() + kAdminQueryOffWindow, uint32_t(reinterpret_cast<uintptr_t>(window)));
        PutU32(data.data() + kAdminQueryOffFormat, format);
        return data;
    };
    // Some rows are consistent except for one item. For the thread of another process, the window
    // and the process id both belong to the server, and only the thread id, this thread's, does
    // not fit.
    const Row rows[] = {
        {"651 without data", kNoticeThreadRegister, Self(), {}},
        {"651 with half the data", kNoticeThreadRegister, Self(), {1, 2, 3, 4}},
        {"651 naming no window", kNoticeThreadRegister, Self(), notice(nullptr, pid)},
        {"651 with a window of another process", kNoticeThreadRegister, Self(),
         notice(server.window, pid)},
        {"651 with a thread of another process", kNoticeThreadRegister, Self(),
         notice(server.window, serverPid)},
        {"651 with a thread that does not exist", kNoticeThreadRegister, 0,
         notice(client.window, pid)},
        {"653 for an unknown thread", kNoticeThreadGone, Self(), notice(client.window, pid)},
        {"653 with half the data", kNoticeThreadGone, Self(), {1, 2}},
        {"an unknown notice", 999, Self(), notice(client.window, pid)},
        {"700 with a short window", kAdminStatusQuery, 0, {1, 2}},
        {"700 asking for a form of report that does not exist", kAdminStatusQuery, 0,
         query(client.window, 7, kAdminQueryFormatSize)},
        {"700 with a field too many", kAdminStatusQuery, 0,
         query(client.window, kStatusJson, kAdminQueryFormatSize + 4)},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(
            SendNotice(server.window, row.notice, row.tid, row.data.data(), row.data.size()));
        // The main window handles its notices in order: the report comes after this one.
        std::string report = Status();
        EXPECT_TRUE(HasLine(report, "processes=0")) << report;
    }
    {
        // The lists are read under the client's lock. The inner block ends before RegisterThread,
        // which needs the same client to receive its answer.
        std::lock_guard<std::mutex> hold(client.lock);
        // The process count alone would miss a server that answered without registering. No window
        // may have been handed out, and no report may be left over from the refused queries.
        EXPECT_TRUE(client.threadWindows.empty());
        EXPECT_TRUE(client.reports.empty());
    }
    HWND worker = RegisterThread(Self());
    ASSERT_NE(worker, nullptr);
    EXPECT_EQ(AskLastError(&client, worker, Self()), 0);
}

// ---- departures ----

TEST_F(ServerTest, ThreadGoneEndsItsWorkerOnlyOnceTheThreadHasEnded) {
    ASSERT_NO_FATAL_FAILURE(RegisterTwo());
    DWORD pid = GetCurrentProcessId();
    // One start gives the process a state of its own, so the later checks can tell a lost thread
    // from a process that was dropped and registered anew.
    ASSERT_TRUE(SendScalar(&client, wa, kFnStartup, 0x0101));
    ASSERT_EQ(WaitIntReply(&client, Self(), -1), 0);
    // State of each worker, to show it is the same worker that answers afterwards.
    ASSERT_TRUE(SendSetError(&client, wa, WSAECONNRESET));
    ASSERT_TRUE(SendSetError(&client, wb, WSAEWOULDBLOCK));

    // Any program of the desktop can send these: none of them ends a running thread's worker.
    struct Row {
        const char *name;
        DWORD tid;
        HWND libraryWindow;
        DWORD pid;
    };
    // The first two rows each falsify one field. The last two are exact copies of a genuine 653,
    // so only the state of the thread itself can show that they are premature.
    const Row rows[] = {
        {"653 naming another process", b.id, client.window, pid + 4},
        {"653 naming another window", b.id, server.window, pid},
        {"653 as the library sends it, b running", b.id, client.window, pid},
        {"653 as the library sends it, this thread running", Self(), client.window, pid},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(
            SendNotice(server.window, kNoticeThreadGone, row.tid, row.libraryWindow, row.pid));
        // A recreated worker would answer 0. Getting the planted codes back proves that neither
        // worker was replaced.
        EXPECT_EQ(AskLastError(&client, wb, b.id), WSAEWOULDBLOCK);
        EXPECT_EQ(AskLastError(&client, wa, Self()), WSAECONNRESET);
        // Still registered: a repeated 651 is answered with the same window, not a new one.
        EXPECT_EQ(RegisterThread(b.id), wb);
        EXPECT_EQ(OwnLine(), ProcessLine(pid, 1, 2, 2));
    }
    // The rows name b three times and this thread once, yet one such line is expected for each.
    // That matches the rows whose window and process id are genuine.
    EXPECT_EQ(LogCount(b.id, "653 for a running thread"), 1);
    EXPECT_EQ(LogCount(Self(), "653 for a running thread"), 1);

    // The server's own "process ended" and "thread ended" messages (WM_APP + 1 and + 5) can
    // be posted by anyone too: it believes only the handles.
    ASSERT_TRUE(PostMessageA(server.window, WM_APP + 1, pid, 0));
    ASSERT_TRUE(PostMessageA(server.window, WM_APP + 5, b.id, 0));
    ASSERT_TRUE(PostMessageA(server.window, WM_APP + 5, Self(), 0));
    // Posted messages come after sent ones: give them time to be handled.
    Sleep(300);
    EXPECT_EQ(AskLastError(&client, wb, b.id), WSAEWOULDBLOCK);
    EXPECT_EQ(AskLastError(&client, wa, Self()), WSAECONNRESET);
    EXPECT_EQ(OwnLine(), ProcessLine(pid, 1, 2, 2));

    // b's 653 as its last act, as the library's thread detach sends it: the worker ends
    // once the thread has.
    ASSERT_NO_FATAL_FAILURE(EndB(true));
    std::string report;
    EXPECT_TRUE(WaitStatusLine(&client, server.window, ProcessLine(pid, 1, 1, 1), true, &report))
        << report;
    // The window is checked only after the status line has shown the lower count. Right after EndB
    // the worker might still be closing.
    EXPECT_FALSE(IsWindow(wb));
    EXPECT_EQ(LogCount(b.id, "thread gone"), 1);
    EXPECT_EQ(LogCount(Self(), "thread gone"), 0);
    // The process keeps its start; the other thread is served as before.
    EXPECT_EQ(AskLastError(&client, wa, Self()), WSAECONNRESET);
    EXPECT_EQ(OwnLine(), ProcessLine(pid, 1, 1, 1));
}

// A thread that never sends 653 (a program's thread the library does not see end, or one
// named in a 651 that never asks anything, like the library's listener) still has its worker
// ended once it has ended.
TEST_F(ServerTest, AThreadThatEndsWithoutANoticeIsNoLongerCounted) {
    struct Row {
        const char *name;
        bool asks;
    };
    const Row rows[] = {
        {"a thread that never asks", false},
        {"a thread that asks", true},
    };
    DWORD pid = GetCurrentProcessId();
    // This thread registers first and stays, so the process remains in the report when b ends and
    // the expected line is one thread, not a missing process.
    wa = RegisterThread(Self());
    ASSERT_NE(wa, nullptr);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(SpareStart(&b));
        spareStarted = true;
        wb = RegisterThread(b.id);
        ASSERT_NE(wb, nullptr);
        if (row.asks) {
            EXPECT_EQ(AskLastError(&client, wb, b.id), 0);
        }
        EXPECT_EQ(OwnLine(), ProcessLine(pid, 0, 2, 2));
        // Kept aside because b is ended and then started again in the next round, while the log is
        // still searched for the old thread.
        DWORD tid = b.id;
        ASSERT_NO_FATAL_FAILURE(EndB(false));
        // Taken after EndB, so only the server's reaction is measured. The unsigned subtraction
        // below also holds when the tick counter wraps: from 0xFFFFFF00 to 0x00000100 it gives 512
        // ms.
        DWORD ended = GetTickCount();
        std::string report;
        EXPECT_TRUE(
            WaitStatusLine(&client, server.window, ProcessLine(pid, 0, 1, 1), true, &report))
            << report;
        // Moments, not the ten seconds the wait allows.
        EXPECT_LT(GetTickCount() - ended, 2000u);
        EXPECT_FALSE(IsWindow(wb));
        EXPECT_EQ(LogCount(tid, "thread gone"), 1);
        EXPECT_EQ(AskLastError(&client, wa, Self()), 0);
    }
    // Two spare threads came and went. A leftover from either round would raise this total above
    // this thread's own 1.
    EXPECT_TRUE(HasLine(Status(), "threads=1"));
}

TEST_F(ServerTest, AKilledClientProcessLeavesNothingBehind) {
    PROCESS_INFORMATION child = {};
    ASSERT_TRUE(ChildStart("", &child)) << "the child did not get registered";

    // The child has one start and two threads. Checking this before the kill ensures that the
    // empty report later means removal and not that nothing was ever there.
    std::string report = Status();
    EXPECT_TRUE(HasLine(report, ProcessLine(child.dwProcessId, 1, 2, 2))) << report;
    // Termination gives the child no chance to send a 653 or a cleanup, so the server has to
    // notice the end by itself.
    ASSERT_TRUE(TerminateProcess(child.hProcess, 9));
    // TerminateProcess only starts the termination, so the handle is waited on before the server
    // is expected to react.
    WaitForSingleObject(child.hProcess, kWaitMs);
    EXPECT_TRUE(WaitStatusLine(&client, server.window, "processes=0", true, &report)) << report;
    EXPECT_EQ(FindProcessLine(report, child.dwProcessId), "");
    EXPECT_TRUE(HasLine(report, "threads=0")) << report;
    EXPECT_TRUE(HasLine(report, "windows=0")) << report;
    // The handles are closed only after the report is checked. While one is open, Windows cannot
    // give the child's process id to another process, so the search above cannot hit a stranger.
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);

    HWND worker = RegisterThread(Self());
    ASSERT_NE(worker, nullptr);
    EXPECT_EQ(AskLastError(&client, worker, Self()), 0);
}

// ---- one server per desktop, the command line ----

TEST_F(ServerTest, ASecondServerExitsAtOnce) {
    // The second instance has to leave with code 4, and the window found by name must still be the
    // first server's. The registration afterwards shows that the first one kept working.
    EXPECT_EQ(RunServerCommand("", nullptr), 4);
    EXPECT_EQ(FindWindowA(kServerWindowName, kServerWindowName), server.window);
    HWND worker = RegisterThread(Self());
    ASSERT_NE(worker, nullptr);
}

TEST_F(ServerTest, StatusAndStopFromTheCommandLine) {
    HWND worker = RegisterThread(Self());
    ASSERT_NE(worker, nullptr);
    ASSERT_TRUE(SendScalar(&client, worker, kFnStartup, 0x0101));
    ASSERT_EQ(WaitIntReply(&client, Self(), -1), 0);
    std::string own = ProcessLine(GetCurrentProcessId(), 1, 1, 1);

    std::string outPath = TestName() + ".status.txt";
    // A file left by an earlier run could satisfy the checks even if nothing were written now, so
    // it is removed first.
    DeleteFileA(outPath.c_str());
    std::string printed;
    EXPECT_EQ(RunServerCommand(("--status --out " + outPath).c_str(), &printed), 0);
    std::string written = ReadWholeFile(outPath);
    EXPECT_TRUE(HasLine(written, "processes=1")) << written;
    EXPECT_TRUE(HasLine(written, own)) << written;
    // With --out the report goes to the file alone.
    EXPECT_EQ(printed, "");

    EXPECT_EQ(RunServerCommand("--status", &printed), 0);
    // The two reports come from separate runs of the command and are compared whole, so the text
    // may not hold anything that changes between two queries, such as a time.
    EXPECT_EQ(printed, written);

    EXPECT_EQ(RunServerCommand("--bogus", &printed), 3);
    EXPECT_NE(printed.find("usage:"), std::string::npos) << printed;

    EXPECT_EQ(RunServerCommand("--stop", &printed), 0);
    // A timeout of 0 does not wait: --stop must return only once the server process has ended, not
    // merely after asking it to.
    EXPECT_EQ(WaitForSingleObject(server.info.hProcess, 0), WAIT_OBJECT_0);
    EXPECT_EQ(RunServerCommand("--status", &printed), 1);
    EXPECT_NE(printed.find("no server running"), std::string::npos) << printed;
}

TEST_F(ServerTest, StatusAsJsonAndTheVersionFromTheCommandLine) {
    HWND worker = RegisterThread(Self());
    ASSERT_NE(worker, nullptr);
    std::string printed;
    EXPECT_EQ(RunServerCommand("--status --json", &printed), 0);
    Json doc;
    std::string error;
    // Parsing must succeed before any field is read. The raw output is added to the failure
    // message, as the parser's error alone would not show what was printed.
    ASSERT_TRUE(JsonRead(printed, &doc, &error)) << error << "\n" << printed;
    EXPECT_EQ(doc["pid"].Int(), int64_t(server.info.dwProcessId));
    EXPECT_EQ(doc["processes"].Int(), 1);
    const Json &own = JsonFind(doc["clients"], "pid", GetCurrentProcessId());
    // The window appears in JSON as a plain number. It has to equal the handle the client was
    // given, found by process id first and then by thread id.
    EXPECT_EQ(JsonFind(own["threads"], "tid", Self())["window"].Int(),
              int64_t(reinterpret_cast<uintptr_t>(worker)));

    // --version prints the version that the running server reports.
    std::string version = doc["version"].text;
    EXPECT_FALSE(version.empty());
    // The text report and the JSON report must name the same version, and the --version output
    // below is compared with that same string.
    EXPECT_TRUE(HasLine(Status(), "version=" + version));
    EXPECT_EQ(RunServerCommand("--version", &printed), 0);
    EXPECT_EQ(printed, "ZEM.exe " + version + "\n");

    // --json is a form of the status only.
    for (const char *arguments : {"--json", "--stop --json", "--version --json"}) {
        EXPECT_EQ(RunServerCommand(arguments, &printed), 3) << arguments;
    }
    EXPECT_TRUE(IsWindow(server.window));
}

// ---- the log ----

class ServerLogTest : public ServerTest, public ::testing::WithParamInterface<const char *> {
  protected:
    // The level is set before the base SetUp runs, because the server it brings up has to start
    // with that level.
    void SetUp() override {
        logLevel = GetParam();
        ServerTest::SetUp();
    }
};

TEST_P(ServerLogTest, LinesNameTheClientAndFollowTheLevel) {
    HWND worker = RegisterThread(Self());
    ASSERT_NE(worker, nullptr);
    // This request is dropped without a reply and accounts for the ERROR line. The valid 111 after
    // it accounts for the DEBUG line and, being handled later, shows that the bad one has been
    // dealt with.
    ASSERT_TRUE(SendDataWithTag(worker, kFnGetLastError, 0x1234, nullptr, 0));
    EXPECT_EQ(AskLastError(&client, worker, Self()), 0);
    // The whole log, written out by a clean end.
    ASSERT_EQ(ServerStop(&server), 0);

    std::string log = ReadWholeFile(logPath);
    char who[64];
    // The space at the end is part of the match: without it, tid=12 would also be found in a line
    // for tid=123. Two ids of up to ten digits need at most 31 characters with the terminator, so
    // 64 is enough.
    snprintf(who, sizeof who, "pid=%lu tid=%lu ", (unsigned long)GetCurrentProcessId(),
             (unsigned long)Self());
    // Level, client and text must all stand on the same line. Searching the whole log for each
    // would accept pieces taken from unrelated lines.
    auto logged = [&](const char *level, const char *text) {
        std::istringstream lines(log);
        for (std::string line; std::getline(lines, line);)
            if (line.find(level) != std::string::npos && line.find(who) != std::string::npos &&
                line.find(text) != std::string::npos)
                return true;
        return false;
    };
    // The parameter is a one-digit string, so "1" becomes 1: the INFO line must then be present
    // and the DEBUG line absent. Comparing with EXPECT_EQ checks both directions, while the ERROR
    // line is required at each level.
    int level = GetParam()[0] - '0';
    EXPECT_TRUE(logged("ERROR", "dropped: dwData is not the message id")) << log;
    EXPECT_EQ(logged("INFO", "thread registered"), level >= 1) << log;
    EXPECT_EQ(logged("DEBUG", "WSAGetLastError (111)"), level >= 2) << log;
}

// Each value is a separate run with a fresh fixture, so the three levels do not share a server.
INSTANTIATE_TEST_SUITE_P(Levels, ServerLogTest, ::testing::Values("0", "1", "2"));

} // namespace
