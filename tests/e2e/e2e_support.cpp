/*
 * Drives end-to-end tests: client programs run as child processes, named events step some of them
 * through their phases, and the text they print is compared with lines built here. Output gathers
 * in each Client as it is read, so waiting for a line and comparing lines later work on the same
 * text. The server's view comes from a query sent to its window; the reply arrives at a hidden
 * window here and passes through two file-wide variables before it is parsed. Around each test the
 * fixture stops a running server and provides a work folder.
 */
#include "e2e_support.h"

#include "channel_pass.h"

#include "protocol.h"

#include <stdio.h>
#include <string.h>

#include <memory>

namespace zem::e2e {

using namespace zem::testing;

// ---- pacing ----

Pacing::~Pacing() {
    // Null handles are skipped because PacingCreate may have failed after making only some of the
    // events.
    for (HANDLE h : {go, release, finish})
        if (h)
            CloseHandle(h);
}

bool PacingCreate(Pacing *pacing) {
    // The process id separates test programs running at once, the counter separates calls within
    // one: the second call in process 1234 gives "zem-e2e-1234-2".
    static int made;
    char name[64];
    snprintf(name, sizeof name, "zem-e2e-%lu-%d", (unsigned long)GetCurrentProcessId(), ++made);
    pacing->name = name;
    // Manual-reset and initially unset: one SetEvent frees every waiting thread and also lets
    // through a thread that comes to wait later. Clients are given only the base name, so the
    // three suffixes are part of the agreement with them.
    pacing->go = CreateEventA(nullptr, TRUE, FALSE, (pacing->name + "-go").c_str());
    pacing->release = CreateEventA(nullptr, TRUE, FALSE, (pacing->name + "-release").c_str());
    pacing->finish = CreateEventA(nullptr, TRUE, FALSE, (pacing->name + "-finish").c_str());
    // After a failure the handles that were made stay in the Pacing, and its destructor closes
    // them.
    return pacing->go && pacing->release && pacing->finish;
}

// ---- clients ----

namespace {

// This process's environment with wsock32 chosen as `library` says (ours by default), whatever
// the test itself was started with.
std::string ClientEnvironment(const std::vector<std::string> &added, const char *library = "n") {
    const std::string override = std::string("WINEDLLOVERRIDES=wsock32=") + library;
    std::string block;
    char *all = GetEnvironmentStringsA();
    // The block is a run of null-terminated strings closed by an empty one, which ends the loop.
    // The comparison ignores case, as Windows does for variable names, and 17 is the length of the
    // name with its equals sign.
    for (const char *p = all; *p; p += strlen(p) + 1)
        if (_strnicmp(p, "WINEDLLOVERRIDES=", 17) != 0)
            block.append(p).push_back('\0');
    FreeEnvironmentStringsA(all);
    block.append(override).push_back('\0');
    for (const std::string &variable : added)
        block.append(variable).push_back('\0');
    // The string ends with the null of its last entry. The further null that closes the block is
    // std::string's own terminator, so copying only size() bytes would lose it.
    return block;
}

} // namespace

// The entries of environment are whole "NAME=value" strings. The pid is stored only on success;
// status reports are searched by it.
bool ClientStart(Client *client, const std::string &folder, const std::string &arguments,
                 const std::vector<std::string> &environment) {
    if (!client->child.Start("e2e_client.exe", arguments, folder, ClientEnvironment(environment)))
        return false;
    client->pid = client->child.pi.dwProcessId;
    return true;
}

bool ClientStartProgram(Client *client, const char *program, const std::string &folder,
                        const std::string &arguments, const char *library) {
    if (!client->child.Start(program, arguments, folder, ClientEnvironment({}, library)))
        return false;
    client->pid = client->child.pi.dwProcessId;
    return true;
}

namespace {

// Each pass searches the whole output since the start, not just what is new. A line that came
// before the call therefore matches at once, and waiting twice for the same text succeeds twice.
// *line is written only on a match.
bool WaitForLine(Client *client, const std::function<bool(const std::string &)> &matches,
                 std::string *line, DWORD ms) {
    // While the client runs, only lines it has ended count: a read may stop inside a line
    // that is still being written.
    auto found = [&](bool ended) {
        // With "ready\nchec" read so far, a running client offers only "ready"; once it has ended,
        // "chec" counts as a line too.
        size_t end = ended ? client->output.size() : client->output.rfind('\n');
        if (end == std::string::npos)
            return false;
        for (const std::string &l : Lines(client->output.substr(0, end)))
            if (matches(l)) {
                *line = l;
                return true;
            }
        return false;
    };
    // Reading and searching come before the time check, so even a wait of 0 ms looks once.
    for (DWORD start = GetTickCount();; Sleep(5)) {
        client->output += ReadPipe(client->child.out, 0);
        if (found(false))
            return true;
        if (!client->child.Running()) {
            // What it wrote just before it ended.
            client->output += ReadPipe(client->child.out, 0);
            return found(true);
        }
        // Unsigned subtraction keeps the elapsed time right when the tick count wraps round to
        // zero.
        if (GetTickCount() - start >= ms)
            return false;
    }
}

} // namespace

bool ClientWaitLine(Client *client, const std::string &line, DWORD ms) {
    std::string found;
    return WaitForLine(
        client, [&](const std::string &l) { return l == line; }, &found, ms);
}

bool ClientWaitLineStarting(Client *client, const std::string &prefix, std::string *line,
                            DWORD ms) {
    // A line shorter than the prefix does not match, since compare then sees two strings of
    // different length.
    return WaitForLine(
        client, [&](const std::string &l) { return l.compare(0, prefix.size(), prefix) == 0; },
        line, ms);
}

int ClientFinish(Client *client, DWORD ms) {
    int status = client->child.Wait(ms);
    // A status of -1 alone does not show that the client is still there, so Running is asked as
    // well. A client killed here still yields -1, not the 99 it is ended with.
    if (status == -1 && client->child.Running()) {
        TerminateProcess(client->child.pi.hProcess, 99);
        // TerminateProcess returns before the process is gone; the wait lets it end before its
        // last output is read.
        WaitForSingleObject(client->child.pi.hProcess, kStepMs);
    }
    client->output += ReadPipe(client->child.out, 0);
    return status;
}

std::vector<std::string> ClientLines(const Client &client) {
    return Lines(client.output);
}

std::vector<std::string> ClientLinesWith(const Client &client, const std::string &part) {
    std::vector<std::string> found;
    for (const std::string &line : Lines(client.output))
        if (line.find(part) != std::string::npos)
            found.push_back(line);
    return found;
}

// ---- the errors mode ----

std::vector<std::string> OwnCodeLines(int threads, int base, int rounds) {
    // Thread i is expected to report base + i: with base 100 and three threads the codes are 100,
    // 101 and 102. The lines are in thread order, and a comparison with them depends on that
    // order.
    std::vector<std::string> lines;
    char line[160];
    for (int i = 0; i < threads; ++i) {
        snprintf(line, sizeof line,
                 "thread %d: startup 0, after meeting %d, rounds %d, foreign 0 (got 0 for 0)", i,
                 base + i, rounds);
        lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> CleanupLines(int threads) {
    std::vector<std::string> lines;
    for (int i = 0; i < threads; ++i)
        lines.push_back("thread " + std::to_string(i) + ": cleanup 0");
    return lines;
}

// The arguments are told apart by position, for example "errors 4 100 50 zem-e2e-1234-1".
std::string ErrorsArguments(int threads, int base, int rounds, const Pacing &pacing) {
    return "errors " + std::to_string(threads) + " " + std::to_string(base) + " " +
           std::to_string(rounds) + " " + pacing.name;
}

// ---- the echo client ----

std::string EchoClientArguments(int port, const std::string &pacing, const std::vector<int> &sizes,
                                int stream) {
    // Sizes 1 and 100 become "1,100", a single argument. At least one size is needed, because an
    // empty list would leave only two spaces where the argument belongs.
    std::string list;
    for (int size : sizes)
        list += (list.empty() ? "" : ",") + std::to_string(size);
    return "echo-client " + std::to_string(port) + " " + pacing + " " + list + " " +
           std::to_string(stream);
}

std::vector<std::string> EchoClientLines(int port, const std::vector<int> &sizes, int stream) {
    // The expected output in order, from connecting to cleanup; sizes and stream must be the
    // values given to EchoClientArguments.
    std::vector<std::string> lines = {"connected to 127.0.0.1 port " + std::to_string(port)};
    for (int size : sizes)
        lines.push_back("message of " + std::to_string(size) + " bytes: intact");
    lines.push_back("stream of " + std::to_string(stream) +
                    " bytes from a second thread: sent, intact");
    // The peer closes once our sending has ended.
    lines.push_back("shutdown 0, then recv 0");
    lines.push_back("closesocket 0");
    lines.push_back("cleanup 0");
    return lines;
}

long EchoClientBytes(const std::vector<int> &sizes, int stream) {
    // Sizes 1 and 100 with a stream of 1000 give 1101. A long has 32 bits on Windows, which bounds
    // the total.
    long total = stream;
    for (int size : sizes)
        total += size;
    return total;
}

// A failed ASSERT returns from this function only, so a caller with further steps has to check for
// a fatal failure itself. The phases must keep their order: ready, go, checked, release, ended,
// finish.
void RunErrorsClients(const std::string &folder, const std::vector<int> &bases, int threads,
                      int rounds, bool startTogether) {
    // pacing[i], clients[i] and bases[i] belong together, and the later loops rely on the shared
    // index.
    std::vector<std::unique_ptr<Pacing>> pacing;
    std::vector<std::unique_ptr<Client>> clients;
    for (int base : bases) {
        pacing.emplace_back(new Pacing());
        clients.emplace_back(new Client());
        ASSERT_TRUE(PacingCreate(pacing.back().get()));
        ASSERT_TRUE(ClientStart(clients.back().get(), folder,
                                ErrorsArguments(threads, base, rounds, *pacing.back())));
        // Without startTogether the first client is ready before the second is started; with it,
        // the clients' startups may overlap. The wait below finds this "ready" again in the stored
        // output.
        if (!startTogether && clients.size() == 1) {
            ASSERT_TRUE(ClientWaitLine(clients[0].get(), "ready")) << clients[0]->output;
        }
    }
    for (auto &c : clients)
        ASSERT_TRUE(ClientWaitLine(c.get(), "ready")) << c->output;

    // Every thread has started through the library: the server knows each one.
    auto allRegistered = [&](const StatusReport &r) {
        for (auto &c : clients)
            if (!ListsThreads(r, c->pid, threads, threads))
                return false;
        return true;
    };
    StatusReport report = WaitForStatus(allRegistered);
    // WaitForStatus also returns when its time is up, so the condition is tested again on the
    // report it gave.
    EXPECT_TRUE(allRegistered(report)) << report.text;

    // Every thread of every process is let loose at the same moment.
    for (auto &p : pacing)
        SetEvent(p->go);
    for (size_t i = 0; i < clients.size(); ++i) {
        Client *c = clients[i].get();
        ASSERT_TRUE(ClientWaitLine(c, "checked")) << c->output;
        EXPECT_EQ(ClientLinesWith(*c, ": startup "), OwnCodeLines(threads, bases[i], rounds))
            << "process " << i;
    }

    for (auto &p : pacing)
        SetEvent(p->release);
    for (auto &c : clients) {
        ASSERT_TRUE(ClientWaitLine(c.get(), "ended")) << c->output;
        EXPECT_EQ(ClientLinesWith(*c, ": cleanup "), CleanupLines(threads));
    }
    // The threads have ended, their processes still run: the server has let the threads go.
    auto threadsGone = [&](const StatusReport &r) {
        // A process no longer listed passes as well; one still listed must show zero threads,
        // windows, started and gone.
        for (auto &c : clients)
            if (Lists(r, c->pid) && !ListsThreads(r, c->pid, 0, 0))
                return false;
        return true;
    };
    report = WaitForStatus(threadsGone);
    EXPECT_TRUE(threadsGone(report)) << report.text;
    for (auto &c : clients)
        EXPECT_TRUE(c->child.Running()) << "ended too early to tell 653 from the death watch";

    // Held back until now because the check above needs processes that outlive their threads.
    for (auto &p : pacing)
        SetEvent(p->finish);
    for (auto &c : clients)
        EXPECT_EQ(ClientFinish(c.get()), 0) << c->output;
    report = WaitForStatus([](const StatusReport &r) { return r.byPid.empty(); });
    EXPECT_TRUE(report.byPid.empty()) << report.text;
    EXPECT_EQ(report.threads, 0) << report.text;
    EXPECT_EQ(report.windows, 0) << report.text;
}

// ---- status report ----

namespace {

constexpr const char *kReportClassName = "ZEME2EREPORT";

// Written by ReportWndProc and read by QueryStatus; the flag tells a new report from the text of
// the previous one.
std::string reportText;
bool reportArrived;

LRESULT CALLBACK ReportWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_COPYDATA && wParam == kAdminStatusReport) {
        const COPYDATASTRUCT *copy = reinterpret_cast<const COPYDATASTRUCT *>(lParam);
        // The data is valid only while the message is being handled, so it is copied, with cbData
        // giving its length.
        reportText.assign(static_cast<const char *>(copy->lpData), copy->cbData);
        reportArrived = true;
        return TRUE;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

// The window is made on first use and belongs to the thread that made it. Messages reach it only
// while that thread handles them, so status queries must stay on one thread.
HWND ReportWindow() {
    static HWND window;
    if (!window) {
        WNDCLASSA wc = {};
        wc.lpfnWndProc = ReportWndProc;
        wc.hInstance = GetModuleHandleA(nullptr);
        wc.lpszClassName = kReportClassName;
        RegisterClassA(&wc);
        window = CreateWindowExA(0, kReportClassName, kReportClassName, 0, 0, 0, 0, 0, nullptr,
                                 nullptr, wc.hInstance, nullptr);
    }
    return window;
}

void ParseReport(StatusReport *report) {
    for (const std::string &line : Lines(report->text)) {
        const char *l = line.c_str();
        unsigned long pid = 0;
        ProcessStatus p;
        // A process line counts only if all six numbers were read. The later patterns cannot be
        // confused: "threads_refused=2" fails "threads=%d" at the underscore and leaves that field
        // alone. A repeated pid replaces the earlier entry.
        if (sscanf(l, "process %lu started=%d threads=%d windows=%d sockets=%d gone=%d", &pid,
                   &p.started, &p.threads, &p.windows, &p.sockets, &p.gone) == 6)
            report->byPid[DWORD(pid)] = p;
        else if (sscanf(l, "processes=%d", &report->processes) != 1 &&
                 sscanf(l, "threads=%d", &report->threads) != 1 &&
                 sscanf(l, "thread_limit=%d", &report->threadLimit) != 1 &&
                 sscanf(l, "threads_refused=%d", &report->threadsRefused) != 1)
            sscanf(l, "windows=%d", &report->windows);
    }
}

} // namespace

StatusReport QueryStatus() {
    StatusReport report;
    HWND server = FindWindowA(kServerWindowName, kServerWindowName);
    HWND own = ReportWindow();
    if (!server || !own)
        return report;
    uint8_t query[kAdminQuerySize];
    // Window handles have 32 significant bits even in 64-bit processes, so the narrowing loses
    // nothing. The server needs the handle to know where to send its report.
    PutU32(query + kAdminQueryOffWindow, uint32_t(reinterpret_cast<uintptr_t>(own)));
    COPYDATASTRUCT copy = {0, sizeof query, query};
    // Cleared before sending, because SMTO_NORMAL lets this thread receive sent messages while it
    // waits; clearing afterwards could wipe out a report already delivered.
    reportArrived = false;
    DWORD_PTR ignored = 0;
    if (!SendMessageTimeoutA(server, WM_COPYDATA, kAdminStatusQuery,
                             reinterpret_cast<LPARAM>(&copy), SMTO_NORMAL, kStepMs, &ignored))
        return report;
    // The report is sent to our window after the server has let us go.
    for (DWORD start = GetTickCount(); !reportArrived;) {
        MSG msg;
        // A sent message is handed to the window procedure inside PeekMessageA and never comes out
        // in msg, so reportArrived can change even when nothing is dispatched.
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageA(&msg);
        DWORD spent = GetTickCount() - start;
        // Leaving once the time is used up also keeps kStepMs - spent below from wrapping to a
        // huge timeout.
        if (reportArrived || spent >= kStepMs)
            break;
        MsgWaitForMultipleObjectsEx(0, nullptr, kStepMs - spent, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    }
    if (!reportArrived)
        return report;
    report.answered = true;
    report.text = reportText;
    ParseReport(&report);
    return report;
}

// Asks at least once and returns the last report whether or not the condition held. An unanswered
// query never satisfies it. Time is checked only between queries, so a slow one can overrun ms.
StatusReport WaitForStatus(const std::function<bool(const StatusReport &)> &holds, DWORD ms) {
    StatusReport report;
    for (DWORD start = GetTickCount();; Sleep(20)) {
        report = QueryStatus();
        if ((report.answered && holds(report)) || GetTickCount() - start >= ms)
            return report;
    }
}

bool Lists(const StatusReport &report, DWORD pid) {
    return report.byPid.count(pid) != 0;
}

// The match is exact and expects one window per thread: for 4 and 4 the entry must show started=4,
// threads=4, windows=4 and gone=0. Sockets are not looked at, and an unlisted pid gives false.
bool ListsThreads(const StatusReport &report, DWORD pid, int threads, int started) {
    auto found = report.byPid.find(pid);
    return found != report.byPid.end() && found->second.threads == threads &&
           found->second.windows == threads && found->second.started == started &&
           found->second.gone == 0;
}

// ---- fixture ----

namespace {

HWND FindServer() {
    return FindWindowA(kServerWindowName, kServerWindowName);
}

} // namespace

void E2eTest::SetUp() {
    // A server left by an earlier test that failed badly: this one must start without.
    if (HWND left = FindServer())
        CloseAndWaitForProcess(left, kStepMs);
    ASSERT_EQ(FindServer(), nullptr) << "a server is running and does not stop";
    folder = MakeWorkFolder();
    // The library reads .\IPC.INI at load: the clients run here, where there is none (or
    // one that only names the channel of the pass), and the server they start writes its
    // ZEM.log here.
    ASSERT_EQ(GetFileAttributesA((folder + "\\IPC.INI").c_str()), INVALID_FILE_ATTRIBUTES);
    if (zemtest::SharedChannelPass()) {
        FILE *ini = fopen((folder + "\\IPC.INI").c_str(), "w");
        ASSERT_NE(ini, nullptr);
        fprintf(ini, "[WSOCK32]\n%s", zemtest::ChannelIniLine());
        // Buffered text may reach the disk only on closing, so a failed write can show up here
        // first.
        ASSERT_EQ(fclose(ini), 0);
    }
}

void E2eTest::TearDown() {
    // The server is closed before its log is read and the folder removed, as it writes the log
    // there. The result is kept and judged last, so the folder is removed even if the server did
    // not stop.
    HWND server = FindServer();
    bool stopped = !server || CloseAndWaitForProcess(server, kStepMs);
    if (HasFailure()) {
        std::string log = ReadFileText(folder + "\\ZEM.log");
        printf("---- ZEM.log ----\n%s---- end of ZEM.log ----\n", log.c_str());
    }
    RemoveFolder(folder);
    EXPECT_TRUE(stopped) << "the server did not stop when closed";
}

} // namespace zem::e2e
