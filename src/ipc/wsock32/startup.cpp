// WSAStartup and WSACleanup: the process-wide started count and the server's WSADATA.
#include "internal.h"

#include <string.h>

namespace zem {

volatile LONG startedCount;

namespace {

char vendorInfo[100];

const RequestTexts kStartupTexts = {
    "ResetEvent failed %d",
    "SendMessage to %lX Msg=%d, wParam=%d lParam=%X ",
    kBeforeSendTarget,
    "WSAStartup SENDMessage=>%d",
    nullptr,
};

const RequestTexts kCleanupTexts = {
    nullptr, nullptr, kBeforeSendNone, "WSACleanup SENDMessage=>%d", "while(%d)",
};

// Takes one start back unless none is left; false when there was none.
bool DropStart() {
    for (;;) {
        LONG count = startedCount;
        if (count <= 0)
            return false;
        if (InterlockedCompareExchange(&startedCount, count - 1, count) == count)
            return true;
    }
}

// Copies a successful reply into the caller's structure; false when it is cut short.
bool FillWsaData(Payload reply, LPWSADATA data) {
    StartupData decoded;
    if (!StartupDecodeData(reply, &decoded))
        return false;
    data->wVersion = decoded.version;
    data->wHighVersion = decoded.highVersion;
    static_assert(sizeof data->szDescription == kWsaDescriptionSize, "layout");
    static_assert(sizeof data->szSystemStatus == kWsaStatusSize, "layout");
    memcpy(data->szDescription, decoded.description, kWsaDescriptionSize);
    memcpy(data->szSystemStatus, decoded.status, kWsaStatusSize);
    data->iMaxSockets = decoded.maxSockets;
    data->iMaxUdpDg = decoded.maxUdpDg;
    // Longer vendor texts are cut to what the field holds.
    size_t n =
        decoded.vendorLength < sizeof vendorInfo - 1 ? decoded.vendorLength : sizeof vendorInfo - 1;
    memcpy(vendorInfo, decoded.vendor, n);
    vendorInfo[n] = '\0';
    data->lpVendorInfo = vendorInfo;
    return true;
}

} // namespace

} // namespace zem

using namespace zem;

extern "C" int WSAAPI WSAStartup(WORD wVersionRequested, LPWSADATA lpWSAData) {
    LastErrorScope scope;
    int32_t result = -1;
    Trace(kTraceEntry, "WSAStartup(%d,)", int(wVersionRequested));
    // The whole structure: its vendor pointer lies beyond the 398 bytes of the image.
    if (IsBadWritePtr(lpWSAData, sizeof(WSADATA))) {
        Trace(kTraceExit, "WSAStartup() - bad lpWSAData pointer");
        return WSAEFAULT;
    }
    // A program outlives its server: start-up goes on with the one running now.
    ReconnectServer();
    ThreadInfo *record = CallRecord("WSAStartup(FindThread Failed)=>%d", WSASYSNOTREADY);
    if (!record)
        return WSASYSNOTREADY;
    InterlockedIncrement(&startedCount);
    if (record->ZEM_THRWINDOW) {
        Answer answer = Transact(
            record, Request::Scalar(kFnStartup, wVersionRequested, kFormSlowCycle, kStartupTexts));
        Payload reply = answer.Data();
        StartupDecodeResult(reply, &result);
        Trace(kTraceDetail, "WSAStartup()=>%d", int(result));
        if (result == 0) {
            if (FillWsaData(reply, lpWSAData)) {
                Trace(kTraceDetail, "wVersion=%X, wHighVersion=%X", unsigned(lpWSAData->wVersion),
                      unsigned(lpWSAData->wHighVersion));
                Trace(kTraceDetail, "vendor=%10.10s", lpWSAData->lpVendorInfo);
            } else {
                result = -1;
            }
        }
    } else if (record->refused) {
        // The server has no room for the thread: the refusal's error is the answer.
        result = record->localError;
    }
    if (result != 0)
        DropStart();
    Trace(kTraceExit, "WSAStartup(%d,)=> %d", int(wVersionRequested), int(result));
    return result;
}

extern "C" int WSAAPI WSACleanup(void) {
    LastErrorScope scope;
    int32_t result = -1;
    Trace(kTraceEntry, "WSACleanup()");
    if (NotStarted()) {
        Trace(kTraceExit, "WSACleanup( ) => %d", -1);
        return -1;
    }
    ThreadInfo *record = CallRecord("WSACleanup(FindThread Failed)=>%d");
    if (!record)
        return -1;
    // Another thread may have taken the last start meanwhile: then there is nothing to end.
    if (!DropStart()) {
        Trace(kTraceExit, "WSACleanup( ) => %d", -1);
        return -1;
    }
    if (record->ZEM_THRWINDOW) {
        Answer answer =
            Transact(record, Request::Scalar(kFnCleanup, 0, kFormSlowCycle, kCleanupTexts));
        result = answer.Int(result);
    }
    Trace(kTraceExit, "WSACleanup() => %d", int(result));
    return result;
}
