// WSAStartup (115) and WSACleanup (116): version negotiation and the per-process count.
#include "sockets.h"

namespace zem {

// This server speaks Windows Sockets 1.0 and 1.1.
constexpr uint16_t kLowestVersion = 0x0001;  // 1.0
constexpr uint16_t kHighestVersion = 0x0101; // 1.1
constexpr const char *kDescription = "ZEM.exe socket server (window-message transport)";
constexpr const char *kSystemStatus = "Running";
constexpr const char *kVendorText = "ZEM socket server for the wsock32 replacement";

static uint32_t VersionOrder(uint16_t version) {
    // Major in the low byte, minor in the high byte.
    return (uint32_t(LOBYTE(version)) << 8) | HIBYTE(version);
}

int32_t StartupNegotiate(uint16_t requested, uint16_t *version) {
    if (VersionOrder(requested) < VersionOrder(kLowestVersion))
        return WSAVERNOTSUPPORTED;
    *version =
        VersionOrder(requested) < VersionOrder(kHighestVersion) ? requested : kHighestVersion;
    return 0;
}

static int32_t CallStartup(ClientThread *thread, const Request &request, Reply *reply) {
    // The version travels only as the scalar argument.
    if (!request.scalar) {
        LogLine(kLogError, thread->pid, thread->tid, "WSAStartup sent with data: refused");
        ReplyInt(reply, WSAEINVAL);
        return 0;
    }
    // The version is a WORD; the high half of the argument carries nothing.
    uint16_t requested = LOWORD(request.argument);
    uint16_t version = 0;
    int32_t result = StartupNegotiate(requested, &version);
    if (result != 0) {
        LogLine(kLogInfo, thread->pid, thread->tid, "WSAStartup(%04X) refused: %ld",
                unsigned(requested), long(result));
        // Only the result of a refusal is read.
        ReplyInt(reply, result);
        return 0;
    }
    StartupData data = {};
    data.version = version;
    data.highVersion = kHighestVersion;
    lstrcpynA(data.description, kDescription, sizeof data.description);
    lstrcpynA(data.status, kSystemStatus, sizeof data.status);
    data.maxSockets = kMaxSocketsPerProcess;
    data.maxUdpDg = kMaxUdpDatagram;
    data.vendor = reinterpret_cast<const uint8_t *>(kVendorText);
    data.vendorLength = lstrlenA(kVendorText);
    reply->send = true;
    reply->data.resize(kStartupOffVendor + data.vendorLength);
    StartupEncode(reply->data.data(), reply->data.size(), 0, data);
    ProcessStartedAdd(thread->process);
    LogLine(kLogInfo, thread->pid, thread->tid, "WSAStartup(%04X) => version %04X",
            unsigned(requested), unsigned(version));
    return 0;
}

// WSAStartup answers its error code as its result.
static void RefuseStartup(const Request &, int32_t error, Reply *reply) {
    ReplyInt(reply, error);
}

static int32_t CallCleanup(ClientThread *thread, const Request &, Reply *reply) {
    int32_t left = 0;
    if (!ProcessStartedTake(thread->process, &left))
        return WSANOTINITIALISED;
    LogLine(kLogInfo, thread->pid, thread->tid, "WSACleanup, %ld starts left", long(left));
    // The last cleanup of a process ends its use of Windows Sockets: its sockets close.
    if (left == 0)
        SocketsCloseProcess(thread->process);
    ReplyInt(reply, 0);
    return 0;
}

static const CallEntry kCalls[] = {
    {kFnStartup, "WSAStartup", CallStartup, RefuseStartup, false},
    {kFnCleanup, "WSACleanup", CallCleanup, RefuseInt, false},
};
const CallFamily kStartupCalls = {kCalls, sizeof kCalls / sizeof kCalls[0]};

} // namespace zem
