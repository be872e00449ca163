// A stand-in wsock32.dll for wsa_info's test: a plain in-process Windows Sockets 1.1 error
// and startup state that misbehaves in one chosen way (ZEM_FAKE_WSOCK_FAULT), so the test
// can show that each of the example's checks notices its fault.
#define WINSOCK_API_LINKAGE
#include <winsock.h>
#include <windows.h>

#include <string.h>

namespace {

enum class Fault {
    None,
    StartupError,       // WSAStartup fails
    Version20,          // offers 2.0 to a caller that asked for 1.1
    Unterminated,       // szDescription fills its field without a terminator
    LostError,          // WSAGetLastError forgets what was set
    Blocking,           // WSAIsBlocking says a call blocks
    CancelSucceeds,     // WSACancelBlockingCall cancels nothing and says 0
    CleanupFails,       // WSACleanup returns SOCKET_ERROR
    NoErrorAfterCleanup // WSAGetLastError after cleanup says 0
};

struct FaultName {
    const char *name;
    Fault fault;
};

const FaultName kFaults[] = {
    {"startup-error", Fault::StartupError}, {"version-2.0", Fault::Version20},
    {"unterminated", Fault::Unterminated},  {"lost-error", Fault::LostError},
    {"blocking", Fault::Blocking},          {"cancel-succeeds", Fault::CancelSucceeds},
    {"cleanup-fails", Fault::CleanupFails}, {"no-error-after-cleanup", Fault::NoErrorAfterCleanup},
};

int startedCount;
int lastError;

Fault CurrentFault() {
    char value[64];
    DWORD n = GetEnvironmentVariableA("ZEM_FAKE_WSOCK_FAULT", value, sizeof value);
    if (n == 0 || n >= sizeof value)
        return Fault::None;
    for (const FaultName &f : kFaults)
        if (strcmp(value, f.name) == 0)
            return f.fault;
    return Fault::None;
}

} // namespace

extern "C" {

int WINAPI WSAStartup(WORD version, LPWSADATA data) {
    Fault fault = CurrentFault();
    if (fault == Fault::StartupError)
        return WSASYSNOTREADY;
    memset(data, 0, sizeof *data);
    data->wVersion = fault == Fault::Version20 ? MAKEWORD(2, 0) : version;
    data->wHighVersion = fault == Fault::Version20 ? MAKEWORD(2, 0) : MAKEWORD(1, 1);
    if (fault == Fault::Unterminated)
        memset(data->szDescription, 'D', sizeof data->szDescription);
    else
        strcpy(data->szDescription, "stand-in");
    strcpy(data->szSystemStatus, "Running");
    data->iMaxSockets = 64;
    data->iMaxUdpDg = 512;
    ++startedCount;
    return 0;
}

int WINAPI WSACleanup(void) {
    if (startedCount == 0 || CurrentFault() == Fault::CleanupFails) {
        lastError = WSAENETDOWN;
        return SOCKET_ERROR;
    }
    --startedCount;
    return 0;
}

void WINAPI WSASetLastError(int code) {
    lastError = code;
}

int WINAPI WSAGetLastError(void) {
    Fault fault = CurrentFault();
    if (startedCount == 0)
        return fault == Fault::NoErrorAfterCleanup ? 0 : WSANOTINITIALISED;
    return fault == Fault::LostError ? 0 : lastError;
}

BOOL WINAPI WSAIsBlocking(void) {
    return CurrentFault() == Fault::Blocking;
}

int WINAPI WSACancelBlockingCall(void) {
    if (CurrentFault() == Fault::CancelSucceeds)
        return 0;
    lastError = WSAEINVAL;
    return SOCKET_ERROR;
}

} // extern "C"
