// Test side of ZEM.exe: starts the built server and talks its window protocol directly,
// the way the library does, so the tests see exactly what the server sends.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <stdint.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "protocol.h"

namespace zemtest {

constexpr DWORD kWaitMs = 5000;

// ---- the server process ----

struct ServerProcess {
    PROCESS_INFORMATION info;
    HWND window;
};
// Starts ZEM.exe from the test program's folder and waits for its main window. A server
// left over from an earlier run is closed first.
bool ServerStart(ServerProcess *server);
// WM_CLOSE, then the exit code; -1 when it did not end in time.
int ServerStop(ServerProcess *server);
// Runs ZEM.exe with `arguments` to its end, its standard output into *output (may be NULL).
// Returns the exit code, or -1 when it did not end in time.
int RunServerCommand(const char *arguments, std::string *output);

// The client process zem_server_child.exe of the same folder, whose first argument is a
// ready event: run to its end with its output (as RunServerCommand), or started and left
// running once it has said it is ready (false when it did not, and then it is ended).
int RunChild(const char *arguments, std::string *output);
bool ChildStart(const char *arguments, PROCESS_INFORMATION *info);

// ---- the library side of this process ----

// A hidden window of class `className` (registered here) on a thread of its own running
// its message loop; `context` is its creation parameter.
bool WindowThreadStart(const char *className, WNDPROC procedure, void *context, HWND *window,
                       HANDLE *thread);
void WindowThreadStop(HWND *window, HANDLE *thread);
// In such a window's procedure: the context (NULL before WM_NCCREATE has stored it).
void *WindowContext(HWND window, UINT message, LPARAM lParam);

// A reply window on its own thread, like the library's, collecting what the server sends.
struct ClientWindow {
    HWND window;
    HANDLE thread;
    UINT messageId; // "ZEMWINSOCK32"
    std::mutex lock;
    std::condition_variable changed;
    std::map<DWORD, std::vector<HWND>> threadWindows;          // every 652, by thread id
    std::map<DWORD, std::vector<uint8_t>> lastThreadWindow;    // the last 652's bytes
    std::map<DWORD, std::vector<int32_t>> refusals;            // the errors of refusing 652s
    std::map<DWORD, std::deque<std::vector<uint8_t>>> replies; // unread replies, by thread id
    std::map<DWORD, size_t> overtaking;            // replies among them sent as overtaking ones
    std::deque<std::string> reports;               // 701 texts
    std::deque<std::vector<uint8_t>> asyncReplies; // 654 payloads, unread
    std::vector<WPARAM> others;                    // any other WM_COPYDATA kind
    HANDLE thaw;
};
bool ClientStart(ClientWindow *client);
void ClientStop(ClientWindow *client);
// Makes the reply window stop taking messages until thawed, like a hung client.
void ClientFreeze(ClientWindow *client);
void ClientThaw(ClientWindow *client);

// A live thread of this process, so that its id passes the server's checks. The thread reads
// the record, so it stays where it is until the thread is stopped.
struct SpareThread {
    HANDLE thread;
    DWORD id;
    HANDLE quit;
    HWND leaveServer; // set by SpareLeave: the thread's last act is a 653 for itself to it
    HWND leaveWindow; // the library window that 653 names
};
bool SpareStart(SpareThread *spare);
void SpareStop(SpareThread *spare);
// Stops the thread the way the library's thread detach ends one: it sends 653 for itself
// just before it ends. True when the notice went out and the thread has ended.
bool SpareLeave(SpareThread *spare, HWND server, HWND libraryWindow);

// Notices at the server's main window. The plain form sends the 8-byte {window, pid}.
bool SendNotice(HWND server, WPARAM notice, DWORD tid, const void *data, size_t size);
bool SendNotice(HWND server, WPARAM notice, DWORD tid, HWND libraryWindow, DWORD pid);
// 651 for `tid` of this process and wait for the next 652 for it: the worker window, or
// NULL when none came in time or it was a refusal (its error in `refusals`). Like the library, it
// holds the lock that its reply window needs to store the 652 while it sends the 651.
HWND Register(ClientWindow *client, HWND server, DWORD tid);
// The same with a 651 of the given bytes (a notice that asks for the shared slot too).
HWND RegisterWith(ClientWindow *client, HWND server, DWORD tid, const void *notice, size_t size);

// Requests at a worker window: WM_COPYDATA with dwData = the message id unless told
// otherwise, or the message "ZEMWINSOCK32" itself with a scalar.
bool SendData(ClientWindow *client, HWND worker, uint32_t function, const void *data, size_t size);
bool SendDataWithTag(HWND worker, uint32_t function, ULONG_PTR dwData, const void *data,
                     size_t size);
bool SendScalar(ClientWindow *client, HWND worker, uint32_t function, uint32_t argument);
// 112 with a 4-byte code.
bool SendSetError(ClientWindow *client, HWND worker, int32_t code);

// The next unread reply for `tid`; false when none came in time.
bool WaitReply(ClientWindow *client, DWORD tid, std::vector<uint8_t> *reply);
size_t UnreadReplies(ClientWindow *client, DWORD tid);
// The next unread ASYNC_REPLY (654) payload; false when none came within `ms`.
bool WaitAsyncReply(ClientWindow *client, DWORD ms, std::vector<uint8_t> *reply);
// The int32 at offset 0 of the next reply; `fallback` when there is none or it is short.
int32_t WaitIntReply(ClientWindow *client, DWORD tid, int32_t fallback);
// 111 as the library sends it, and its answer (-12345 when none came).
int32_t AskLastError(ClientWindow *client, HWND worker, DWORD tid);

// ---- the status report ----

// The report as the server sends it; a format other than text is asked for with the
// query's second field.
bool QueryStatus(ClientWindow *client, HWND server, std::string *report,
                 uint32_t format = zem::kStatusText);
// Queries until `line` is (or, with present false, is not) a whole line of the report.
bool WaitStatusLine(ClientWindow *client, HWND server, const std::string &line, bool present,
                    std::string *report);
bool HasLine(const std::string &report, const std::string &line);
// "process <pid> started=<s> threads=<t> windows=<w> sockets=<n> gone=0"
std::string ProcessLine(DWORD pid, int started, int threads, int windows, int sockets = 0);
// The line of that process, or "" when the report has none.
std::string FindProcessLine(const std::string &report, DWORD pid);

} // namespace zemtest
