// The library under test, loaded by full path and reached only through its export ordinals.
#pragma once

#include <winsock.h>
#include <windows.h>

#include <string>

namespace zemtest {

static_assert(sizeof(WSADATA) == 400, "the platform's WSADATA");

using IpcTraceFn = void(__cdecl *)(const char *tag, int level, int mask, int reserved,
                                   const char *format, ...);
using GetLastErrorFn = int(WINAPI *)();
using SetLastErrorFn = void(WINAPI *)(int code);
using CancelBlockingCallFn = int(WINAPI *)();
using IsBlockingFn = BOOL(WINAPI *)();
using StartupFn = int(WINAPI *)(WORD version, LPWSADATA data);
using CleanupFn = int(WINAPI *)();

enum ExportOrdinal : WORD {
    kOrdIpcTrace = 24,
    kOrdGetLastError = 111,
    kOrdSetLastError = 112,
    kOrdCancelBlockingCall = 113,
    kOrdIsBlocking = 114,
    kOrdStartup = 115,
    kOrdCleanup = 116,
};

struct Wsock32 {
    HMODULE module;
    IpcTraceFn ipcTrace;
    GetLastErrorFn getLastError;
    SetLastErrorFn setLastError;
    CancelBlockingCallFn cancelBlockingCall;
    IsBlockingFn isBlocking;
    StartupFn startup;
    CleanupFn cleanup;
};

std::string LibraryPath(); // wsock32.dll beside the test program

// Loads the library and resolves every export by ordinal; `error` says what failed.
bool LoadWsock32(const std::string &path, Wsock32 *out, std::string *error);

} // namespace zemtest
