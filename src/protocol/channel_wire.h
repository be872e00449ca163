// The channel between the library and the server: window and message names, notices,
// function numbers, little-endian put/get, the bounded payload reader and the envelopes
// every call shares (status and int32 replies, int32-field requests, the start-up reply).
#pragma once

#include "wire_records.h"

namespace zem {

// ---- names shared by both processes ----
constexpr const char *kZemMessageName = "ZEMWINSOCK32";
constexpr const char *kServerWindowName = "ZEM32WINDOW"; // class and title
constexpr const char *kTraceWindowName = "Trace Window"; // class and title of the viewer
constexpr const char *kTraceTag = "WSOCK32";

// ---- notices (wParam of WM_COPYDATA) ----
constexpr uint32_t kNoticeThreadRegister = 651; // library -> server main window
constexpr uint32_t kNoticeThreadWindow = 652;   // server -> library window
constexpr uint32_t kNoticeThreadGone = 653;     // library -> server main window
constexpr uint32_t kAsyncReply = 654;           // server -> library window
// Server -> library window, WM_COPYDATA: a reply (dwData = thread id, the call's payload) to
// a request that the server answered while the same thread's blocking call was still
// waiting. It overtakes that call's reply, so it must not be taken for it.
constexpr uint32_t kOvertakingReply = 655;
// Server administration (our own numbers, main window only).
constexpr uint32_t kAdminStatusQuery = 700;  // data: int32 window to answer [, int32 format]
constexpr uint32_t kAdminStatusReport = 701; // server -> that window: the report's text
// Capture of the traffic: the send's result is 1 when the server did what was asked.
constexpr uint32_t kAdminCaptureStart = 702; // data: CaptureStart
constexpr uint32_t kAdminCaptureStop = 703;  // no data

// ---- function numbers ----
enum Function : uint32_t {
    kFnAccept = 1,
    kFnBind = 2,
    kFnCloseSocket = 3,
    kFnConnect = 4,
    kFnGetPeerName = 5,
    kFnGetSockName = 6,
    kFnGetSockOpt = 7,
    kFnIoctlSocket = 12,
    kFnListen = 13,
    kFnRecv = 16,
    kFnRecvFrom = 17,
    kFnSelect = 18,
    kFnSend = 19,
    kFnSendTo = 20,
    kFnSetSockOpt = 21,
    kFnShutdown = 22,
    kFnSocket = 23,
    kFnGetHostByAddr = 51,
    kFnGetHostByName = 52,
    kFnGetProtoByName = 53,
    kFnGetProtoByNumber = 54,
    kFnGetServByName = 55,
    kFnGetServByPort = 56,
    kFnGetHostName = 57,
    kFnAsyncSelect = 101,
    kFnAsyncGetHostByAddr = 102,
    kFnAsyncGetHostByName = 103,
    kFnAsyncGetProtoByNumber = 104,
    kFnAsyncGetProtoByName = 105,
    kFnAsyncGetServByPort = 106,
    kFnAsyncGetServByName = 107,
    kFnCancelAsyncRequest = 108,
    kFnSetBlockingHook = 109,
    kFnUnhookBlockingHook = 110,
    kFnGetLastError = 111,
    kFnSetLastError = 112,
    kFnCancelBlockingCall = 113,
    kFnIsBlocking = 114,
    kFnStartup = 115,
    kFnCleanup = 116,
    // The switch-client calls (switch_wire.h).
    kFnAsiIsConnected = 121,
    kFnAsiIsSelected = 122,
    kFnAsiIsAvailable = 123,
    kFnAsiSelect = 124,
    kFnAsiConnect = 125,
    kFnAsiDisconnect = 126,
    kFnAsiAvailPaths = 127,
    kFnAsiRegister = 128,
    kFnAsiDeregister = 129,
    kFnZemGetOption = 131,
    kFnZemSetOption = 132,
    kFnIpcGetStatistics = 133,
    kFnIpcShutdown = 134,
    kFnTest = 135,
    kFnIpcReset = 136,
    kFnIpcInit = 137,
    kFnAsiErrorGet = 138,
    kFnAsiErrorText = 139,
    kFnIcmpMessage = 660,
};

// ---- notices 651 / 653: {int32 library window, int32 process id} ----
void NoticeEncode(uint8_t out[kNoticeSize], uint32_t window, uint32_t processId);
bool NoticeDecode(Payload p, Notice *out);

// ---- notice 652: int32 per-thread server window in the first 4 bytes ----
constexpr size_t kThreadWindowOffWindow = 0;
constexpr size_t kThreadWindowSize = 4;
void ThreadWindowEncode(uint8_t out[kThreadWindowSize], uint32_t window);
bool ThreadWindowDecode(Payload p, uint32_t *window);

// ---- notice 652 as a refusal: {int32 window 0, int32 Windows Sockets error} ----
// The server has no worker for the thread (it holds as many client threads as it may, or
// a worker could not be made). The thread's calls fail with the error until a later call
// registers it. Any other 652 that names no window is no answer: the thread announces
// itself again.
constexpr size_t kThreadRefusalOffError = 4;
constexpr size_t kThreadRefusalSize = 8;
void ThreadRefusalEncode(uint8_t out[kThreadRefusalSize], int32_t error);
// The error of a refusal; false for any other 652 (a window, a size other than 8, error 0).
bool ThreadRefusalDecode(Payload p, int32_t *error);

// ---- admin query 700: int32 window that receives the 701 report, optionally followed by
// the report's format (a query of 4 bytes asks for the text) ----
constexpr size_t kAdminQueryOffWindow = 0;
constexpr size_t kAdminQuerySize = 4;
constexpr size_t kAdminQueryOffFormat = 4;
constexpr size_t kAdminQueryFormatSize = 8;
enum StatusFormat : uint32_t { kStatusText = 0, kStatusJson = 1 };
// False for any other size, or for a format that is neither of the above.
bool AdminQueryDecode(Payload p, uint32_t *window, uint32_t *format);

// ---- capture start 702: uint32 size limit of a file in KB (0: none), uint32 files kept
// (0: all), then the file's full path (1 to 259 bytes, no NUL) ----
constexpr size_t kCaptureStartOffSizeKb = 0;
constexpr size_t kCaptureStartOffFiles = 4;
constexpr size_t kCaptureStartOffPath = 8;
constexpr size_t kCaptureStartMaxPath = 259;
constexpr size_t kCaptureStartMaxSize = kCaptureStartOffPath + kCaptureStartMaxPath;
struct CaptureStart {
    uint32_t sizeKb;
    uint32_t files;
    char path[kCaptureStartMaxPath + 1]; // terminated
};
// The request's length; 0 when the path is empty or too long.
size_t CaptureStartEncode(const CaptureStart &start, uint8_t out[kCaptureStartMaxSize]);
// False for a payload shorter than the fields, an empty or too long path, or one with a NUL.
bool CaptureStartDecode(Payload p, CaptureStart *start);

// ---- server status report 701 (text or JSON, UTF-8) ----
// Room for about a thousand sockets with all their details; WM_COPYDATA carries it whole.
constexpr size_t kStatusReportMax = 256 * 1024;

// ---- StatusReply {int32 result, int32 error} and the calls' call-specific tail ----
constexpr size_t kStatusOffResult = 0;
constexpr size_t kStatusOffError = 4;
constexpr size_t kStatusReplySize = 8;
void StatusEncode(uint8_t out[kStatusReplySize], int32_t result, int32_t error);

// ---- single int32 replies (WSACleanup, WSAGetLastError, WSACancelBlockingCall, WSAIsBlocking)
constexpr size_t kIntReplyOffValue = 0;
constexpr size_t kIntReplySize = 4;
void IntReplyEncode(uint8_t out[kIntReplySize], int32_t value);

// ---- requests made only of int32 fields; each call names its fields' indexes ----
void IntsEncode(uint8_t *out, const int32_t *values, size_t count);
// False unless the payload is exactly `count` int32 fields.
bool IntsDecode(Payload p, int32_t *values, size_t count);

// ---- WSAStartup reply ----
// int32 result, 398-byte WSADATA image, int32 vendor length n, n vendor bytes.
constexpr size_t kStartupOffResult = 0;
constexpr size_t kStartupOffData = 4;
constexpr size_t kStartupOffVendorLength = kStartupOffData + kWsaDataImageSize; // 402
constexpr size_t kStartupOffVendor = kStartupOffVendorLength + 4;               // 406
// Writes a whole reply into out (capacity bytes); returns its size, or 0 when it does not fit.
size_t StartupEncode(uint8_t *out, size_t capacity, int32_t result, const StartupData &data);
// Result only: false when the payload has no result field.
bool StartupDecodeResult(Payload p, int32_t *result);
// The data of a successful reply: false when the image or the vendor text is cut short.
bool StartupDecodeData(Payload p, StartupData *out);

} // namespace zem
