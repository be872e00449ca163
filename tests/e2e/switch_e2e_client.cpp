// switch_e2e_client: a message-switch client program, bound by name to the switch-client
// exports of our wsock32.dll, that the end-to-end tests run against the real server. It
// prints what it saw, one fact a line, and leaves the judging to the tests.
//
//   switch_e2e_client run CFG SECTION   the whole round (RunRound)
//   switch_e2e_client init CFG SECTION  IPC_INIT only
//   switch_e2e_client wait              registers, says "ready", takes callbacks until killed
//   switch_e2e_client test ROOT         TEST once
//
// Exit status: 0 ran to its end, 2 bad command line, 3 no callback window.
#include <winsock.h>
#include <windows.h>

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "protocol.h"
#include "switch_client.h"

namespace {

constexpr const char *kCallbackName = "SWITCH_E2E_CALLBACK";
constexpr DWORD kWaitLimitMs = 60000;
UINT callbackMessage;

void Say(const char *format, ...) __attribute__((format(gnu_printf, 1, 2)));
void Say(const char *format, ...) {
    va_list args;
    va_start(args, format);
    vprintf(format, args);
    va_end(args);
    putchar('\n');
    fflush(stdout);
}

const char *Text(const char *text) {
    return text ? text : "(null)";
}

// ---- the three deliveries ----

void WINAPI OnCallback(WPARAM wParam, CallBackRecord *record) {
    Say("callback proc %u word=%u text1=%s text2=%s flags=%lu seq=%lu", unsigned(wParam),
        unsigned(record->msgWord), Text(record->msgText1), Text(record->msgText2),
        (unsigned long)record->msgLong1, (unsigned long)record->msgLong2);
}

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (callbackMessage && message == callbackMessage) {
        const CallBackRecord *record = reinterpret_cast<const CallBackRecord *>(lParam);
        Say("callback window %u word=%u text1=%s", unsigned(wParam), unsigned(record->msgWord),
            Text(record->msgText1));
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

HWND MakeWindow() {
    WNDCLASSA wc = {};
    wc.lpfnWndProc = WindowProc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "SWITCHE2ECLIENT";
    RegisterClassA(&wc);
    return CreateWindowExA(0, wc.lpszClassName, wc.lpszClassName, 0, 0, 0, 0, 0, nullptr, nullptr,
                           wc.hInstance, nullptr);
}

// Takes the thread's messages for `ms`: thread deliveries come as posted messages.
void Pump(DWORD ms) {
    DWORD start = GetTickCount();
    for (;;) {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (!msg.hwnd && msg.message == callbackMessage)
                Say("callback thread %u", unsigned(msg.wParam));
            else
                DispatchMessageA(&msg);
        }
        DWORD gone = GetTickCount() - start;
        if (gone >= ms)
            return;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, ms - gone, QS_ALLINPUT);
    }
}

int Register(const char *module, HWND window) {
    UINT value = 0;
    int rc = asiRegister(1, 2, 3, 4, module, OnCallback, window, GetCurrentThreadId(), &value,
                         kCallbackName);
    callbackMessage = value;
    Say("register %d same-message=%d", rc, value == RegisterWindowMessageA(kCallbackName) ? 1 : 0);
    return rc;
}

void SayErrInfo(const char *what, const ErrInfo &info) {
    zem::ErrInfoRecord r;
    if (!zem::ErrInfoDecode(zem::MakePayload(info.bytes, sizeof info.bytes), &r)) {
        Say("%s undecodable", what);
        return;
    }
    Say("%s code=%ld function=%lu subject=%.*s", what, long(r.code), (unsigned long)r.function,
        int(strnlen(r.subject, sizeof r.subject)), r.subject);
}

// ---- the round ----

int RunRound(const char *cfg, const char *section) {
    HWND window = MakeWindow();
    if (!window)
        return 3;
    Register("ROUTER", window);

    // A failed IPC_INIT, its record, and the record's text.
    ErrInfo failed;
    memset(&failed, 0xEE, sizeof failed);
    Say("init-missing %d", IPC_INIT("missing.ini", section, &failed));
    SayErrInfo("init-record", failed);
    ErrInfo last;
    memset(&last, 0, sizeof last);
    int rc = asiErrorGet(&last);
    Say("errorget %d same=%d", rc, memcmp(&last, &failed, sizeof last) == 0 ? 1 : 0);
    char *text = asiErrorText(&last, 0);
    Say("errortext %s", Text(text));
    if (text)
        HeapFree(GetProcessHeap(), 0, text);

    ErrInfo ok;
    Say("init %d", IPC_INIT(cfg, section, &ok));
    PathEntry *paths = nullptr;
    int n = asiAvailPaths(&paths);
    Say("paths %d", n);
    for (int i = 0; paths && i < n; i++) {
        zem::PathEntry e;
        if (zem::PathEntryDecode(zem::MakePayload(paths[i].bytes, sizeof paths[i].bytes), &e))
            Say("path %.*s flags=%lu", int(strnlen(e.name, sizeof e.name)), e.name,
                (unsigned long)e.flags);
    }
    Say("connect %d", asiConnect("ALPHA"));
    Say("select %d", asiSelect("ALPHA"));
    Say("connected %d selected %d available-bravo %d", asiIsConnected("ALPHA"),
        asiIsSelected("ALPHA"), asiIsAvailable("BRAVO"));

    // An option: set, read back whole, then into a buffer too small for it.
    const char *value = "a value of some thirty letters";
    Say("set %d", ZEM_SET_OPTION("ALPHA", "ROUTER", "GREETING", value, 0));
    char buffer[100] = {};
    int length = sizeof buffer;
    rc = ZEM_GET_OPTION("ALPHA", "ROUTER", "GREETING", buffer, &length, 0);
    Say("get %d length=%d value=%s", rc, length, buffer);
    char small[10];
    memset(small, '#', sizeof small - 1);
    small[sizeof small - 1] = '\0';
    length = sizeof small;
    rc = ZEM_GET_OPTION("ALPHA", "ROUTER", "GREETING", small, &length, 0);
    Say("get-small %d length=%d value=%s", rc, length, small);

    IpcStatistics statistics;
    rc = IPC_GET_STATISTICS(&statistics, "ROUTER");
    uint32_t counts[zem::kIpcStatisticsCounters] = {};
    zem::IpcStatisticsDecode(zem::MakePayload(statistics.bytes, sizeof statistics.bytes), counts);
    Say("statistics %d requests=%lu failed=%lu changes=%lu sets=%lu gets=%lu registrations=%lu", rc,
        (unsigned long)counts[0], (unsigned long)counts[1], (unsigned long)counts[2],
        (unsigned long)counts[3], (unsigned long)counts[4], (unsigned long)counts[7]);

    // The switch side ends; the sockets side goes on.
    Say("shutdown %d", IPC_SHUTDOWN());
    Say("after-shutdown %d", asiIsConnected("ALPHA"));
    WSADATA data;
    rc = WSAStartup(MAKEWORD(1, 1), &data);
    Say("wsastartup %d", rc);
    if (rc == 0)
        WSACleanup();

    Pump(500);
    Say("done");
    DestroyWindow(window);
    return 0;
}

int Wait() {
    HWND window = MakeWindow();
    if (!window)
        return 3;
    Register("WAITER", window);
    Say("ready");
    Pump(kWaitLimitMs);
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    if (argc == 4 && strcmp(argv[1], "run") == 0)
        return RunRound(argv[2], argv[3]);
    if (argc == 4 && strcmp(argv[1], "init") == 0) {
        ErrInfo info;
        Say("init %d", IPC_INIT(argv[2], argv[3], &info));
        return 0;
    }
    if (argc == 2 && strcmp(argv[1], "wait") == 0)
        return Wait();
    if (argc == 3 && strcmp(argv[1], "test") == 0) {
        Say("test %d", TEST(argv[2]));
        return 0;
    }
    return 2;
}
