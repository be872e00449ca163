// Wire protocol between the library and the server: message numbers, function numbers,
// payload offsets and bounded encoders/decoders. Shared by the library, ZEM.exe and the
// test fake server, so both ends read the same layout.
//
// Every integer on the wire is little-endian; handles and ids travel as 32-bit values.
// Decoders check the length they were given before they read; none reads past the end.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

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
// Server administration (our own numbers, main window only).
constexpr uint32_t kAdminStatusQuery = 700;  // data: int32 window to answer
constexpr uint32_t kAdminStatusReport = 701; // server -> that window: text report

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
    kFnIcmpMessage = 660,
};

// ---- little-endian put/get ----
inline void PutU16(uint8_t *p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
inline void PutU32(uint8_t *p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}
inline uint16_t GetU16(const uint8_t *p) {
    return uint16_t(p[0] | (p[1] << 8));
}
inline uint32_t GetU32(const uint8_t *p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// A received payload. Every read names its offset and fails, instead of reading, when the
// field does not lie wholly inside the payload.
struct Payload {
    const uint8_t *data;
    size_t size;
};
inline Payload MakePayload(const void *data, size_t size) {
    Payload p = {static_cast<const uint8_t *>(data), data ? size : 0};
    return p;
}
inline bool PayloadHas(Payload p, size_t offset, size_t width) {
    return offset <= p.size && width <= p.size - offset;
}
inline bool PayloadI32(Payload p, size_t offset, int32_t *out) {
    if (!PayloadHas(p, offset, 4))
        return false;
    *out = int32_t(GetU32(p.data + offset));
    return true;
}
inline bool PayloadU16(Payload p, size_t offset, uint16_t *out) {
    if (!PayloadHas(p, offset, 2))
        return false;
    *out = GetU16(p.data + offset);
    return true;
}

// ---- notices 651 / 653: {int32 library window, int32 process id} ----
constexpr size_t kNoticeOffWindow = 0;
constexpr size_t kNoticeOffProcess = 4;
constexpr size_t kNoticeSize = 8;
struct Notice {
    uint32_t window;
    uint32_t processId;
};
void NoticeEncode(uint8_t out[kNoticeSize], uint32_t window, uint32_t processId);
bool NoticeDecode(Payload p, Notice *out);

// ---- notice 652: int32 per-thread server window in the first 4 bytes ----
constexpr size_t kThreadWindowOffWindow = 0;
constexpr size_t kThreadWindowSize = 4;
bool ThreadWindowDecode(Payload p, uint32_t *window);

// ---- StatusReply {int32 result, int32 error} and the calls' call-specific tail ----
constexpr size_t kStatusOffResult = 0;
constexpr size_t kStatusOffError = 4;
constexpr size_t kStatusReplySize = 8;
void StatusEncode(uint8_t out[kStatusReplySize], int32_t result, int32_t error);

// ---- single int32 replies (WSACleanup, WSAGetLastError, WSACancelBlockingCall, WSAIsBlocking)
constexpr size_t kIntReplyOffValue = 0;
constexpr size_t kIntReplySize = 4;

// ---- WSASetLastError request: int32 error code ----
constexpr size_t kSetErrorOffCode = 0;
constexpr size_t kSetErrorSize = 4;

// ---- WSAStartup reply ----
// int32 result, 398-byte WSADATA image, int32 vendor length n, n vendor bytes.
constexpr size_t kStartupOffResult = 0;
constexpr size_t kStartupOffData = 4;
constexpr size_t kWsaDataImageSize = 398;
constexpr size_t kStartupOffVendorLength = kStartupOffData + kWsaDataImageSize; // 402
constexpr size_t kStartupOffVendor = kStartupOffVendorLength + 4;               // 406
// Offsets inside the WSADATA image.
constexpr size_t kWsaDataOffVersion = 0;
constexpr size_t kWsaDataOffHighVersion = 2;
constexpr size_t kWsaDataOffDescription = 4;
constexpr size_t kWsaDescriptionSize = 257;
constexpr size_t kWsaDataOffStatus = 261;
constexpr size_t kWsaStatusSize = 129;
constexpr size_t kWsaDataOffMaxSockets = 390;
constexpr size_t kWsaDataOffMaxUdpDg = 392;
constexpr size_t kWsaDataOffVendorInfo = 394;
static_assert(kWsaDataOffStatus == kWsaDataOffDescription + kWsaDescriptionSize, "layout");
static_assert(kWsaDataOffMaxSockets == kWsaDataOffStatus + kWsaStatusSize, "layout");
static_assert(kWsaDataOffVendorInfo + 4 == kWsaDataImageSize, "layout");

struct StartupData {
    uint16_t version;
    uint16_t highVersion;
    char description[kWsaDescriptionSize]; // always terminated after decoding
    char status[kWsaStatusSize];           // always terminated after decoding
    uint16_t maxSockets;
    uint16_t maxUdpDg;
    const uint8_t *vendor; // points into the payload; not terminated
    size_t vendorLength;
};
// Writes a whole reply into out (capacity bytes); returns its size, or 0 when it does not fit.
size_t StartupEncode(uint8_t *out, size_t capacity, int32_t result, const StartupData &data);
// Result only: false when the payload has no result field.
bool StartupDecodeResult(Payload p, int32_t *result);
// The data of a successful reply: false when the image or the vendor text is cut short.
bool StartupDecodeData(Payload p, StartupData *out);

// ---- server status report (text) ----
constexpr size_t kStatusReportMax = 16384;

// ===================== server side: encoders and decoders used by ZEM.exe =====================

// Notice 652 from the server: the per-thread window in the first 4 bytes.
void ThreadWindowEncode(uint8_t out[kThreadWindowSize], uint32_t window);
// Single int32 replies.
void IntReplyEncode(uint8_t out[kIntReplySize], int32_t value);
// WSASetLastError request: false unless the payload is exactly the 4-byte code.
bool SetErrorDecode(Payload p, int32_t *code);
// Admin query 700: int32 window that receives the 701 report.
constexpr size_t kAdminQueryOffWindow = 0;
constexpr size_t kAdminQuerySize = 4;
bool AdminQueryDecode(Payload p, uint32_t *window);

// ===================== sockets calls =====================

constexpr size_t kAddressSize = 16; // a sockaddr travels as exactly 16 bytes

// Requests made only of int32 fields; each call names its fields' indexes.
void IntsEncode(uint8_t *out, const int32_t *values, size_t count);
// False unless the payload is exactly `count` int32 fields.
bool IntsDecode(Payload p, int32_t *values, size_t count);

constexpr size_t kSocketRequestFields = 3;      // af, type, protocol
constexpr size_t kListenRequestFields = 2;      // s, backlog
constexpr size_t kAcceptRequestFields = 2;      // s, value at addrlen (or 0)
constexpr size_t kCloseRequestFields = 1;       // s
constexpr size_t kShutdownRequestFields = 2;    // s, how
constexpr size_t kReceiveRequestFields = 4;     // s, len, flags, value at fromlen (or 0)
constexpr size_t kGetOptRequestFields = 4;      // s, level, optname, value at optlen
constexpr size_t kNameRequestFields = 2;        // getpeername/getsockname: s, value at namelen
constexpr size_t kIoctlRequestFields = 3;       // s, cmd, value at argp
constexpr size_t kHostNameRequestFields = 1;    // namelen
constexpr size_t kAsyncSelectRequestFields = 4; // s, hWnd, wMsg, lEvent

// bind / connect: int32 s, 16 address bytes, int32 namelen.
constexpr size_t kAddressRequestOffSocket = 0;
constexpr size_t kAddressRequestOffAddress = 4;
constexpr size_t kAddressRequestOffLength = 20;
constexpr size_t kAddressRequestSize = 24;
struct AddressRequest {
    int32_t s;
    uint8_t address[kAddressSize];
    int32_t length;
};
void AddressRequestEncode(uint8_t out[kAddressRequestSize], const AddressRequest &r);
bool AddressRequestDecode(Payload p, AddressRequest *out);

// send / sendto: 36-byte header, then the data.
constexpr size_t kDataRequestOffSocket = 0;
constexpr size_t kDataRequestOffLength = 4;
constexpr size_t kDataRequestOffFlags = 8;
constexpr size_t kDataRequestOffAddress = 12;
constexpr size_t kDataRequestOffAddressLength = 28;
constexpr size_t kDataRequestOffHasAddress = 32;
constexpr size_t kDataRequestOffData = 36;
constexpr size_t kDataRequestHeaderSize = 36;
struct DataRequest {
    int32_t s;
    int32_t length;
    int32_t flags;
    uint8_t address[kAddressSize];
    int32_t addressLength;
    int32_t hasAddress;
    const uint8_t *data; // decoding: points into the payload, `length` bytes
};
// Writes the header; the caller copies the data behind it.
void DataRequestEncodeHeader(uint8_t out[kDataRequestHeaderSize], const DataRequest &r);
// False when the header is short or `length` disagrees with the data that follow.
bool DataRequestDecode(Payload p, DataRequest *out);

// setsockopt: int32 s, level, optname, optlen, then optlen bytes.
constexpr size_t kSetOptRequestOffSocket = 0;
constexpr size_t kSetOptRequestOffLevel = 4;
constexpr size_t kSetOptRequestOffName = 8;
constexpr size_t kSetOptRequestOffLength = 12;
constexpr size_t kSetOptRequestOffValue = 16;
constexpr size_t kSetOptRequestHeaderSize = 16;
struct SetOptRequest {
    int32_t s;
    int32_t level;
    int32_t name;
    int32_t length;
    const uint8_t *value; // decoding: points into the payload
};
void SetOptRequestEncodeHeader(uint8_t out[kSetOptRequestHeaderSize], const SetOptRequest &r);
bool SetOptRequestDecode(Payload p, SetOptRequest *out);

// select: int32 nfds, three 260-byte sets, timeval, 1-byte timeout flag.
constexpr size_t kFdSetSize = 260;
constexpr size_t kFdSetSlots = 64;
constexpr size_t kSelectRequestOffNfds = 0;
constexpr size_t kSelectRequestOffRead = 4;
constexpr size_t kSelectRequestOffWrite = 264;
constexpr size_t kSelectRequestOffExcept = 524;
constexpr size_t kSelectRequestOffSeconds = 784;
constexpr size_t kSelectRequestOffMicroseconds = 788;
constexpr size_t kSelectRequestOffHasTimeout = 792;
constexpr size_t kSelectRequestSize = 793;
// select reply: StatusReply, then the three result sets.
constexpr size_t kSelectReplyOffRead = 8;
constexpr size_t kSelectReplyOffWrite = 268;
constexpr size_t kSelectReplyOffExcept = 528;
constexpr size_t kSelectReplySize = 788;
static_assert(kSelectRequestOffExcept + kFdSetSize == kSelectRequestOffSeconds, "layout");
static_assert(kSelectReplyOffExcept + kFdSetSize == kSelectReplySize, "layout");

// AddressReply (accept, getpeername, getsockname): StatusReply, int32 length, 16 bytes.
constexpr size_t kAddressReplyOffLength = 8;
constexpr size_t kAddressReplyOffAddress = 12;
constexpr size_t kAddressReplySize = 28;

// DataReply (recv, recvfrom): AddressReply, int32 data length, data.
constexpr size_t kDataReplyOffDataLength = 28;
constexpr size_t kDataReplyOffData = 32;
constexpr size_t kDataReplyHeaderSize = 32;

// OptionReply (getsockopt): StatusReply, int32 length, value.
constexpr size_t kOptionReplyOffLength = 8;
constexpr size_t kOptionReplyOffValue = 12;
constexpr size_t kOptionReplyHeaderSize = 12;

// ioctlsocket reply: StatusReply, int32 argument value after the command.
constexpr size_t kIoctlReplyOffValue = 8;
constexpr size_t kIoctlReplySize = 12;

// HostNameReply (gethostname): int32 L, L name bytes, int32 result; no error field.
constexpr size_t kHostNameReplyOffLength = 0;
constexpr size_t kHostNameReplyOffName = 4;
// The name and result of a reply; false when L is negative or runs past the payload.
bool HostNameReplyDecode(Payload p, const uint8_t **name, size_t *length, int32_t *result);
// Returns the size written, or 0 when it does not fit.
size_t HostNameReplyEncode(uint8_t *out, size_t capacity, const char *name, size_t length,
                           int32_t result);

// ICMP_MESSAGE: 16-byte destination, 11-byte error record, int32 timeout, attached data.
constexpr size_t kIcmpRequestOffDest = 0;
constexpr size_t kIcmpRequestOffError = 16;
constexpr size_t kIcmpErrorSize = 11;
constexpr size_t kIcmpErrorOffDataLength = 6; // inside the error record, uint16
constexpr size_t kIcmpRequestOffTimeout = 27;
constexpr size_t kIcmpRequestOffData = 31;
constexpr size_t kIcmpRequestHeaderSize = 31;

} // namespace zem

// ===================== server side: sockets =====================
namespace zem {

// AddressReply; `address` may be NULL for 16 zero bytes.
void AddressReplyEncode(uint8_t out[kAddressReplySize], int32_t result, int32_t error,
                        int32_t addressLength, const uint8_t *address);
// DataReply header; the caller puts `dataLength` bytes at kDataReplyOffData.
void DataReplyEncodeHeader(uint8_t out[kDataReplyHeaderSize], int32_t result, int32_t error,
                           int32_t addressLength, const uint8_t *address, int32_t dataLength);
// OptionReply header; the caller puts `length` bytes at kOptionReplyOffValue.
void OptionReplyEncodeHeader(uint8_t out[kOptionReplyHeaderSize], int32_t result, int32_t error,
                             int32_t length);
void IoctlReplyEncode(uint8_t out[kIoctlReplySize], int32_t result, int32_t error, int32_t value);

// A descriptor set as it travels: int32 count, then 64 socket slots of 4 bytes.
constexpr size_t kFdSetOffCount = 0;
constexpr size_t kFdSetOffSlots = 4;
static_assert(kFdSetOffSlots + 4 * kFdSetSlots == kFdSetSize, "layout");
struct FdSetImage {
    uint32_t count; // at most kFdSetSlots after decoding
    uint32_t slots[kFdSetSlots];
};
enum SelectSet { kSelectRead = 0, kSelectWrite = 1, kSelectExcept = 2, kSelectSets = 3 };
struct SelectRequest {
    int32_t nfds;
    FdSetImage sets[kSelectSets];
    int32_t seconds;
    int32_t microseconds;
    bool hasTimeout;
};
// False unless the payload is exactly kSelectRequestSize bytes, no count exceeds the 64 slots
// and the timeout flag is 0 or 1.
bool SelectRequestDecode(Payload p, SelectRequest *out);
void SelectReplyEncode(uint8_t out[kSelectReplySize], int32_t result, int32_t error,
                       const FdSetImage sets[kSelectSets]);

// ICMP_MESSAGE request; the pointers point into the payload.
struct IcmpRequest {
    const uint8_t *dest;  // kAddressSize bytes
    const uint8_t *error; // kIcmpErrorSize bytes
    int32_t timeout;
    const uint8_t *data;
    uint16_t dataLength;
};
// False when the header is short or the record's data length disagrees with what follows.
bool IcmpRequestDecode(Payload p, IcmpRequest *out);

} // namespace zem

// ===================== blocking hooks =====================
namespace zem {

constexpr const char *kHookMessageName = "SETBLOCKINGHOOK";
constexpr const char *kHookWindowName = "BLOCKINGHOOK32"; // class and title

// Server -> library window, WM_COPYDATA: a reply (dwData = thread id, the call's payload) to
// a request that the server answered while the same thread's blocking call was still
// waiting. It overtakes that call's reply, so it must not be taken for it.
constexpr uint32_t kOvertakingReply = 655;

// WSASetBlockingHook request: int32 0, int32 hook window, int32 message id, int32 0.
constexpr size_t kSetHookOffReserved = 0;
constexpr size_t kSetHookOffWindow = 4;
constexpr size_t kSetHookOffMessage = 8;
constexpr size_t kSetHookOffReserved2 = 12;
constexpr size_t kSetHookRequestSize = 16;
struct SetHookRequest {
    uint32_t window;
    uint32_t message;
};
void SetHookRequestEncode(uint8_t out[kSetHookRequestSize], uint32_t window, uint32_t message);
// False unless the payload is exactly 16 bytes with both reserved fields 0.
bool SetHookRequestDecode(Payload p, SetHookRequest *out);

} // namespace zem

// ===== switch client wire =====
// Records of the switch-client calls. Each request record is also the layout of its reply:
// the server answers with the record it received, its result (and out-record) filled in.
// Text fields are raw images: the first characters of the text, zero-padded; a text as long
// as its field fills it without terminator. Which length goes into a length field is the
// calling side's rule; the records only carry it.
namespace zem {

enum SwitchFunction : uint32_t {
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
};

// Records the library copies unread between the server and the application.
constexpr size_t kErrInfoSize = 68;
constexpr size_t kIpcStatisticsSize = 32;
constexpr size_t kPathEntrySize = 66;
constexpr size_t kAvailablePathsMax = 20; // entries of the library's table

// Zeroes a text field and places the first `count` characters of `text` (at most `width`).
void SwitchTextPut(char *field, size_t width, const char *text, size_t count);

// ---- asiRegister / asiDeregister request, 280 bytes; reply: int32 result at 0 ----
constexpr size_t kRegisterOffParam1 = 0;
constexpr size_t kRegisterOffParam2 = 4;
constexpr size_t kRegisterOffParam3 = 8;
constexpr size_t kRegisterOffParam4 = 12;
constexpr size_t kRegisterOffModuleName = 16;
constexpr size_t kRegisterModuleNameSize = 256;
constexpr size_t kRegisterOffMsgId = 272;
constexpr size_t kRegisterOffWindow = 276;
constexpr size_t kRegisterRequestSize = 280;
constexpr size_t kRegisterReplyOffResult = 0;
constexpr size_t kRegisterReplySize = 4;
static_assert(kRegisterOffMsgId == kRegisterOffModuleName + kRegisterModuleNameSize, "layout");
struct RegisterRequest {
    int32_t params[4];
    char moduleName[kRegisterModuleNameSize]; // field image
    uint32_t msgId;
    uint32_t window; // the registering thread's callback window
};
void RegisterRequestEncode(uint8_t out[kRegisterRequestSize], const RegisterRequest &r);
bool RegisterRequestDecode(Payload p, RegisterRequest *out); // exactly 280 bytes
void RegisterReplyEncode(uint8_t out[kRegisterReplySize], int32_t result);
bool RegisterReplyDecode(Payload p, int32_t *result); // false when no result field

// ---- callback message (server -> callback window), 542 bytes ----
constexpr size_t kCallBackOffMsgWord = 0;
constexpr size_t kCallBackOffLong1 = 2;
constexpr size_t kCallBackOffLong2 = 6;
constexpr size_t kCallBackOffLong3 = 10;
constexpr size_t kCallBackOffText1Length = 14;
constexpr size_t kCallBackOffText1 = 18;
constexpr size_t kCallBackTextSize = 256;
constexpr size_t kCallBackOffText2Length = 274;
constexpr size_t kCallBackOffText2 = 278;
constexpr size_t kCallBackOffLong4 = 534;
constexpr size_t kCallBackOffLong5 = 538;
constexpr size_t kCallBackPayloadSize = 542;
static_assert(kCallBackOffText2Length == kCallBackOffText1 + kCallBackTextSize, "layout");
static_assert(kCallBackOffLong4 == kCallBackOffText2 + kCallBackTextSize, "layout");
struct CallBackMessage {
    uint16_t msgWord;
    uint32_t msgLong1, msgLong2, msgLong3, msgLong4, msgLong5;
    uint32_t text1Length; // at most kCallBackTextSize
    char text1[kCallBackTextSize];
    uint32_t text2Length;
    char text2[kCallBackTextSize];
};
// False when a text length exceeds its field (nothing is written then).
bool CallBackPayloadEncode(uint8_t out[kCallBackPayloadSize], const CallBackMessage &m);
// False when the payload is shorter than 542 bytes or a text length exceeds 256; bytes
// after the record are ignored.
bool CallBackPayloadDecode(Payload p, CallBackMessage *out);

// ---- the six path calls: request and reply, 263 bytes ----
constexpr size_t kPathOffNameLength = 0;
constexpr size_t kPathOffResult = 4;
constexpr size_t kPathOffName = 8;
constexpr size_t kPathNameSize = 255;
constexpr size_t kPathRequestSize = 263;
static_assert(kPathOffName + kPathNameSize == kPathRequestSize, "layout");
struct PathRequest {
    int32_t nameLength;
    int32_t result;
    char name[kPathNameSize]; // field image
};
void PathRequestEncode(uint8_t out[kPathRequestSize], const PathRequest &r);
bool PathRequestDecode(Payload p, PathRequest *out); // exactly 263 bytes

// ---- asiAvailPaths reply: int32 pathCount, then pathCount entries of 66 bytes ----
constexpr size_t kAvailPathsOffCount = 0;
constexpr size_t kAvailPathsOffEntries = 4;
// Writes count entries from `entries`; returns the size, or 0 when it does not fit.
size_t AvailPathsReplyEncode(uint8_t *out, size_t capacity, int32_t count, const uint8_t *entries);
struct AvailPathsReply {
    int32_t count;          // as the server sent it
    const uint8_t *entries; // points into the payload
    size_t entriesPresent;  // whole entries the payload holds, never more than a positive count
};
bool AvailPathsReplyDecode(Payload p, AvailPathsReply *out); // false when no count field

// ---- asiErrorGet reply, 72 bytes ----
constexpr size_t kErrorGetOffResult = 0;
constexpr size_t kErrorGetOffErrInfo = 4;
constexpr size_t kErrorGetReplySize = 72;
static_assert(kErrorGetOffErrInfo + kErrInfoSize == kErrorGetReplySize, "layout");
struct ErrorGetReply {
    int32_t result;
    uint8_t errInfo[kErrInfoSize];
};
void ErrorGetReplyEncode(uint8_t out[kErrorGetReplySize], const ErrorGetReply &r);
bool ErrorGetReplyDecode(Payload p, ErrorGetReply *out); // exactly 72 bytes

// ---- asiErrorText request, 72 bytes; reply: a zero-terminated text ----
constexpr size_t kErrorTextOffParam = 0;
constexpr size_t kErrorTextOffErrInfo = 4;
constexpr size_t kErrorTextRequestSize = 72;
constexpr size_t kErrorTextMax = 72; // characters the library hands back
struct ErrorTextRequest {
    int32_t textParam;
    uint8_t errInfo[kErrInfoSize];
};
void ErrorTextRequestEncode(uint8_t out[kErrorTextRequestSize], const ErrorTextRequest &r);
bool ErrorTextRequestDecode(Payload p, ErrorTextRequest *out); // exactly 72 bytes
// The text and its terminator; returns the size, or 0 when it does not fit.
size_t ErrorTextReplyEncode(uint8_t *out, size_t capacity, const char *text);
// The reply's last byte counts as its terminator. Writes at most kErrorTextMax characters to
// `out`, zero-padded to kErrorTextMax + 1 bytes; returns how many (0: the server has no text).
size_t ErrorTextReplyDecode(Payload p, char out[kErrorTextMax + 1]);

// ---- IPC_INIT request and reply, 184 bytes ----
constexpr size_t kInitOffCfgFileLength = 0;
constexpr size_t kInitOffSectionLength = 4;
constexpr size_t kInitOffReserved = 8;
constexpr size_t kInitOffResult = 12;
constexpr size_t kInitOffCfgFile = 16;
constexpr size_t kInitOffSection = 66;
constexpr size_t kInitOffErrInfo = 116;
constexpr size_t kInitRequestSize = 184;
constexpr size_t kSwitchNameSize = 50; // the 50-byte name fields of the management records
static_assert(kInitOffErrInfo + kErrInfoSize == kInitRequestSize, "layout");
struct InitRequest {
    int32_t cfgFileLength;
    int32_t sectionLength;
    int32_t result;
    char cfgFile[kSwitchNameSize];
    char section[kSwitchNameSize];
    uint8_t errInfo[kErrInfoSize];
};
void InitRequestEncode(uint8_t out[kInitRequestSize], const InitRequest &r);
bool InitRequestDecode(Payload p, InitRequest *out); // exactly 184 bytes

// ---- IPC_RESET request and reply, 120 bytes ----
constexpr size_t kResetOffPathNameLength = 0;
constexpr size_t kResetOffRootNodeLength = 4;
constexpr size_t kResetOffIpcFlags = 8;
constexpr size_t kResetOffNodeFlags = 12;
constexpr size_t kResetOffResult = 16;
constexpr size_t kResetOffPathName = 20;
constexpr size_t kResetOffRootNode = 70;
constexpr size_t kResetRequestSize = 120;
struct ResetRequest {
    int32_t pathNameLength;
    int32_t rootNodeLength;
    int32_t ipcFlags;
    int32_t nodeFlags;
    int32_t result;
    char pathName[kSwitchNameSize];
    char rootNode[kSwitchNameSize];
};
void ResetRequestEncode(uint8_t out[kResetRequestSize], const ResetRequest &r);
bool ResetRequestDecode(Payload p, ResetRequest *out); // exactly 120 bytes

// ---- IPC_GET_STATISTICS request and reply, 90 bytes ----
constexpr size_t kStatisticsOffResult = 0;
constexpr size_t kStatisticsOffModNameLength = 4;
constexpr size_t kStatisticsOffModName = 8;
constexpr size_t kStatisticsOffRecord = 58;
constexpr size_t kStatisticsRequestSize = 90;
static_assert(kStatisticsOffRecord + kIpcStatisticsSize == kStatisticsRequestSize, "layout");
struct StatisticsRequest {
    int32_t result;
    int32_t modNameLength;
    char modName[kSwitchNameSize];
    uint8_t statistics[kIpcStatisticsSize];
};
void StatisticsRequestEncode(uint8_t out[kStatisticsRequestSize], const StatisticsRequest &r);
bool StatisticsRequestDecode(Payload p, StatisticsRequest *out); // exactly 90 bytes

// ---- TEST request and reply, 58 bytes ----
constexpr size_t kTestOffRootNodeLength = 0;
constexpr size_t kTestOffResult = 4;
constexpr size_t kTestOffRootNode = 8;
constexpr size_t kTestRequestSize = 58;
struct TestRequest {
    int32_t rootNodeLength;
    int32_t result;
    char rootNode[kSwitchNameSize];
};
void TestRequestEncode(uint8_t out[kTestRequestSize], const TestRequest &r);
bool TestRequestDecode(Payload p, TestRequest *out); // exactly 58 bytes

// ---- IPC_SHUTDOWN: no request data; reply: int32 result at 0 (IntReplyEncode) ----
constexpr size_t kShutdownReplyOffResult = 0;
constexpr size_t kShutdownReplySize = 4;

// ---- ZEM_GET_OPTION / ZEM_SET_OPTION request and reply, 690 bytes ----
constexpr size_t kZemOptionOffPathNameLength = 0;
constexpr size_t kZemOptionOffModNameLength = 4;
constexpr size_t kZemOptionOffOptNameLength = 8;
constexpr size_t kZemOptionOffOptValLength = 12;
constexpr size_t kZemOptionOffLength = 16;
constexpr size_t kZemOptionOffNdx = 20;
constexpr size_t kZemOptionOffResult = 24;
constexpr size_t kZemOptionOffPathName = 28;
constexpr size_t kZemOptionOffModName = 78;
constexpr size_t kZemOptionOffOptName = 128;
constexpr size_t kZemOptionOffOptVal = 178;
constexpr size_t kZemOptionValueSize = 512;
constexpr size_t kZemOptionRequestSize = 690;
static_assert(kZemOptionOffOptVal + kZemOptionValueSize == kZemOptionRequestSize, "layout");
struct ZemOptionRequest {
    int32_t pathNameLength;
    int32_t modNameLength;
    int32_t optNameLength;
    int32_t optValLength;
    int32_t length; // request: the caller's buffer size (GET); reply: the value's length
    int32_t ndx;
    int32_t result;
    char pathName[kSwitchNameSize];
    char modName[kSwitchNameSize];
    char optName[kSwitchNameSize];
    char optVal[kZemOptionValueSize]; // request: text; reply: `length` value bytes
};
void ZemOptionRequestEncode(uint8_t out[kZemOptionRequestSize], const ZemOptionRequest &r);
bool ZemOptionRequestDecode(Payload p, ZemOptionRequest *out); // exactly 690 bytes

} // namespace zem

// ----- server additions -----
// The server's own layouts of the records that the library copies unread: what a path
// entry, an error record and the statistics hold.
namespace zem {

// ---- PathEntry, 66 bytes ----
constexpr size_t kPathEntryOffName = 0; // char[50], terminated
constexpr size_t kPathEntryOffFlags = 50;
constexpr size_t kPathEntryOffNumber = 54;
constexpr size_t kPathEntryOffConnects = 58;
constexpr size_t kPathEntryOffChangedBy = 62;
static_assert(kPathEntryOffChangedBy + 4 == kPathEntrySize, "layout");
struct PathEntry {
    char name[kSwitchNameSize]; // field image
    uint32_t flags;             // 1 available, 2 connected, 4 selected
    int32_t number;             // position in the configuration, from 1
    int32_t connects;           // times connected since IPC_INIT
    uint32_t changedBy;         // process id of the client that last changed its state
};
void PathEntryEncode(uint8_t out[kPathEntrySize], const PathEntry &e);
bool PathEntryDecode(Payload p, PathEntry *out); // the first 66 bytes

// ---- ErrInfo, 68 bytes ----
constexpr size_t kErrInfoOffCode = 0;
constexpr size_t kErrInfoOffFunction = 4;
constexpr size_t kErrInfoOffDetail = 8;
constexpr size_t kErrInfoOffSubject = 12;
constexpr size_t kErrInfoSubjectSize = 56;
static_assert(kErrInfoOffSubject + kErrInfoSubjectSize == kErrInfoSize, "layout");
struct ErrInfoRecord {
    int32_t code;                      // the refusal, 0 for none
    uint32_t function;                 // the function number that was refused
    int32_t detail;                    // a line number, or 0
    char subject[kErrInfoSubjectSize]; // field image: what it was about
};
void ErrInfoEncode(uint8_t out[kErrInfoSize], const ErrInfoRecord &r);
bool ErrInfoDecode(Payload p, ErrInfoRecord *out); // exactly 68 bytes

// ---- IpcStatistics, 32 bytes: eight uint32 counters ----
constexpr size_t kIpcStatisticsCounters = 8;
void IpcStatisticsEncode(uint8_t out[kIpcStatisticsSize],
                         const uint32_t counts[kIpcStatisticsCounters]);
bool IpcStatisticsDecode(Payload p, uint32_t counts[kIpcStatisticsCounters]); // exactly 32 bytes

} // namespace zem

// ===== database lookup wire =====
namespace zem {

// Every entry record starts with a name length; -1 says no entry was found. Texts sit in
// 100-byte fields, so a length that reports an entry lies in 0..99 (room for the zero).
constexpr int32_t kEntryNone = -1;
constexpr size_t kEntryTextSize = 100;
constexpr size_t kEntryTextMax = kEntryTextSize - 1;

// HostRecord (reply to 51 and 52).
constexpr size_t kHostRecordOffNameLength = 0;
constexpr size_t kHostRecordOffName = 4;
constexpr size_t kHostRecordOffAddrType = 104;
constexpr size_t kHostRecordOffAddrLength = 106;
constexpr size_t kHostRecordOffSpare = 108; // 10 bytes nobody reads
constexpr size_t kHostRecordOffAddress = 118;
constexpr size_t kHostRecordAddressSize = 4;
constexpr size_t kHostRecordSize = 122;
static_assert(kHostRecordOffName + kEntryTextSize == kHostRecordOffAddrType, "layout");
static_assert(kHostRecordOffAddress + kHostRecordAddressSize == kHostRecordSize, "layout");

// ServiceRecord (reply to 55 and 56; also the layout of their requests).
constexpr size_t kServiceRecordOffNameLength = 0;
constexpr size_t kServiceRecordOffName = 4;
constexpr size_t kServiceRecordOffPort = 104;
constexpr size_t kServiceRecordOffProtoLength = 106; // unaligned
constexpr size_t kServiceRecordOffProto = 110;
constexpr size_t kServiceRecordSize = 210;
static_assert(kServiceRecordOffName + kEntryTextSize == kServiceRecordOffPort, "layout");
static_assert(kServiceRecordOffProto + kEntryTextSize == kServiceRecordSize, "layout");

// ProtocolRecord (reply to 53 and 54).
constexpr size_t kProtocolRecordOffNameLength = 0;
constexpr size_t kProtocolRecordOffName = 4;
constexpr size_t kProtocolRecordOffNumber = 104;
constexpr size_t kProtocolRecordSize = 106;
static_assert(kProtocolRecordOffName + kEntryTextSize == kProtocolRecordOffNumber, "layout");

// Decoded entries: texts always zero-terminated, lengths within 0..99.
struct HostRecord {
    char name[kEntryTextSize];
    size_t nameLength;
    int16_t addrType;
    int16_t addrLength;
    uint8_t address[kHostRecordAddressSize]; // network order
};
struct ServiceRecord {
    char name[kEntryTextSize];
    size_t nameLength;
    uint16_t port; // s_port as it travels: network order, unchanged
    char proto[kEntryTextSize];
    size_t protoLength;
};
struct ProtocolRecord {
    char name[kEntryTextSize];
    size_t nameLength;
    int16_t number;
};

enum EntryDecode {
    kEntryFound,
    kEntryNotFound,  // name length -1
    kEntryMalformed, // shorter than the record, or a length outside 0..99
};
// A malformed record is a lookup without entry as much as -1 is; the two are told apart
// only for the trace.
EntryDecode HostRecordDecode(Payload p, HostRecord *out);
EntryDecode ServiceRecordDecode(Payload p, ServiceRecord *out);
EntryDecode ProtocolRecordDecode(Payload p, ProtocolRecord *out);

// Encoders write the whole fixed record; texts longer than 99 bytes are cut to 99.
void HostRecordEncode(uint8_t out[kHostRecordSize], const HostRecord &r);
void ServiceRecordEncode(uint8_t out[kServiceRecordSize], const ServiceRecord &r);
void ProtocolRecordEncode(uint8_t out[kProtocolRecordSize], const ProtocolRecord &r);
// The no-entry record of any kind: name length -1, the rest zero.
void EntryNoneEncode(uint8_t *out, size_t recordSize);

// ---- requests ----
// gethostbyname (52), getprotobyname (53): the name's characters, no terminator. Names up
// to this length are sent (the asynchronous requests' field holds as many).
constexpr size_t kLookupNameMax = 511;
// Copies the text into out (capacity bytes, terminated); false when it is longer than
// capacity - 1 or holds a zero byte.
bool LookupNameDecode(Payload p, char *out, size_t capacity);

// gethostbyaddr (51): 122 bytes; 0..103 reserved (sent as zeros).
constexpr size_t kHostByAddrRequestOffType = 104;
constexpr size_t kHostByAddrRequestOffLength = 106;
constexpr size_t kHostByAddrRequestOffAddress = 108;
constexpr size_t kHostByAddrAddressMax = 14;
constexpr size_t kHostByAddrRequestSize = 122;
static_assert(kHostByAddrRequestOffAddress + kHostByAddrAddressMax == kHostByAddrRequestSize,
              "layout");
struct HostByAddrRequest {
    int16_t type;
    int16_t length; // 0..14 after decoding
    uint8_t address[kHostByAddrAddressMax];
};
// `length` must be at most kHostByAddrAddressMax.
void HostByAddrRequestEncode(uint8_t out[kHostByAddrRequestSize], int16_t type,
                             const uint8_t *address, size_t length);
// False unless the payload is exactly 122 bytes and the length is 0..14.
bool HostByAddrRequestDecode(Payload p, HostByAddrRequest *out);

// getservbyname (55) and getservbyport (56): a ServiceRecord image. The protocol length
// is -1 when the caller gave no protocol; texts are followed by a zero byte, so they hold
// at most 99 characters. Unused fields are sent as zeros.
constexpr int32_t kServiceNoProtocol = -1;
struct ServiceRequest {
    char name[kEntryTextSize]; // getservbyname only
    uint16_t port;             // getservbyport only
    bool hasProto;
    char proto[kEntryTextSize];
};
// `proto` NULL: no protocol. Texts must be at most 99 characters (longer ones are cut).
void ServByNameRequestEncode(uint8_t out[kServiceRecordSize], const char *name, const char *proto);
void ServByPortRequestEncode(uint8_t out[kServiceRecordSize], uint16_t port, const char *proto);
// False unless the payload is exactly 210 bytes and each length read is -1 (protocol only)
// or 0..99.
bool ServByNameRequestDecode(Payload p, ServiceRequest *out);
bool ServByPortRequestDecode(Payload p, ServiceRequest *out);

// getprotobynumber (54): int32 number (IntsEncode / IntsDecode).
constexpr size_t kProtoByNumberRequestFields = 1;

} // namespace zem

// ===== asynchronous lookup wire =====
namespace zem {

// Requests 102 to 107 and the cancel 108. The first four bytes of each are reserved (sent
// as zeros); texts are zero-terminated inside their fields, the bytes after the zero unused.
constexpr size_t kAsyncRequestOffReserved = 0;

// 103 (host by name) and 105 (protocol by name).
constexpr size_t kAsyncNameRequestOffName = 4;
constexpr size_t kAsyncNameFieldSize = 512; // at most 511 characters
constexpr size_t kAsyncNameRequestOffBufferLength = 516;
constexpr size_t kAsyncNameRequestSize = 520;
static_assert(kAsyncNameRequestOffName + kAsyncNameFieldSize == kAsyncNameRequestOffBufferLength,
              "layout");

// 102 (host by address).
constexpr size_t kAsyncAddrRequestOffAddress = 4;
constexpr size_t kAsyncAddressMax = 512;
constexpr size_t kAsyncAddrRequestOffLength = 516;
constexpr size_t kAsyncAddrRequestOffType = 520;
constexpr size_t kAsyncAddrRequestOffBufferLength = 524;
constexpr size_t kAsyncAddrRequestSize = 528;
static_assert(kAsyncAddrRequestOffAddress + kAsyncAddressMax == kAsyncAddrRequestOffLength,
              "layout");

// 104 (protocol by number).
constexpr size_t kAsyncNumberRequestOffNumber = 4;
constexpr size_t kAsyncNumberRequestOffBufferLength = 8;
constexpr size_t kAsyncNumberRequestSize = 12;

// 107 (service by name): name and protocol of at most 255 characters each.
constexpr size_t kAsyncServiceFieldSize = 256;
constexpr size_t kAsyncServNameRequestOffName = 4;
constexpr size_t kAsyncServNameRequestOffProto = 260;
constexpr size_t kAsyncServNameRequestOffBufferLength = 516;
constexpr size_t kAsyncServNameRequestSize = 520;
static_assert(kAsyncServNameRequestOffProto + kAsyncServiceFieldSize ==
                  kAsyncServNameRequestOffBufferLength,
              "layout");

// 106 (service by port): the port as passed (network order), then the protocol.
constexpr size_t kAsyncServPortRequestOffPort = 4;
constexpr size_t kAsyncServPortRequestOffProto = 8;
constexpr size_t kAsyncServPortRequestOffBufferLength = 264;
constexpr size_t kAsyncServPortRequestSize = 268;
static_assert(kAsyncServPortRequestOffProto + kAsyncServiceFieldSize ==
                  kAsyncServPortRequestOffBufferLength,
              "layout");

// 108: int32 task handle.
constexpr size_t kCancelRequestOffHandle = 4;
constexpr size_t kCancelRequestSize = 8;

// One request of the six kinds; each kind uses the fields its layout has.
struct AsyncLookupRequest {
    uint32_t function;                  // 102..107
    char name[kAsyncNameFieldSize];     // 103, 105, 107; terminated
    char proto[kAsyncServiceFieldSize]; // 106, 107; empty for none; terminated
    uint8_t address[kAsyncAddressMax];  // 102
    int32_t addressLength;              // 102: 0..512
    int32_t type;                       // 102
    int32_t number;                     // 104: the protocol number; 106: the port
    int32_t bufferLength;
};
// The payload size of a function's request, 0 for a function that is not one of the six.
size_t AsyncLookupRequestSize(uint32_t function);
// Writes the whole request into out (capacity bytes); returns its size, or 0 when the
// function is not one of the six, out is too small, or a text or address overflows its
// field.
size_t AsyncLookupRequestEncode(uint8_t *out, size_t capacity, const AsyncLookupRequest &r);
// False unless the payload is exactly the function's size, every text is terminated inside
// its field and the address length is 0..512.
bool AsyncLookupRequestDecode(uint32_t function, Payload p, AsyncLookupRequest *out);
void CancelRequestEncode(uint8_t out[kCancelRequestSize], int32_t handle);
// False unless the payload is exactly 8 bytes.
bool CancelRequestDecode(Payload p, int32_t *handle);

// The immediate answer of 102 to 108 is a single int32 (IntReplyEncode): the task handle
// (0: no lookup started), or the cancel's result.

// ASYNC_REPLY (654), server to library: replyParam, task handle, kind, entry record.
constexpr size_t kAsyncReplyOffParam = 0;
constexpr size_t kAsyncReplyOffHandle = 4;
constexpr size_t kAsyncReplyOffKind = 8;
constexpr size_t kAsyncReplyOffRecord = 12;
constexpr size_t kAsyncReplyHeaderSize = 12;

// lParam of the completion: the length in the low word, a Windows Sockets error in the high.
inline uint32_t AsyncReplyParam(uint32_t length, uint32_t error) {
    return (length & 0xFFFFu) | ((error & 0xFFFFu) << 16);
}
inline uint32_t AsyncReplyError(uint32_t param) {
    return param >> 16;
}
inline uint32_t AsyncReplyLength(uint32_t param) {
    return param & 0xFFFFu;
}

struct AsyncReply {
    uint32_t param;
    int32_t handle;
    uint32_t kind;
    Payload record; // the rest of the payload, possibly empty
};
// False when the payload is shorter than the 12-byte header.
bool AsyncReplyDecode(Payload p, AsyncReply *out);
// Returns the size written, or 0 when it does not fit.
size_t AsyncReplyEncode(uint8_t *out, size_t capacity, const AsyncReply &reply);

// The entry a completion lays out in the caller's buffer: the structure and its lists,
// then the texts with their zero bytes.
constexpr size_t kAsyncHostEntryTexts = 32;
constexpr size_t kAsyncProtoEntryTexts = 16;
constexpr size_t kAsyncServEntryTexts = 20;
inline size_t AsyncHostEntrySize(const HostRecord &r) {
    return kAsyncHostEntryTexts + r.nameLength + 1;
}
inline size_t AsyncProtoEntrySize(const ProtocolRecord &r) {
    return kAsyncProtoEntryTexts + r.nameLength + 1;
}
inline size_t AsyncServEntrySize(const ServiceRecord &r) {
    return kAsyncServEntryTexts + r.nameLength + 1 + r.protoLength + 1;
}
// The size of the entry the record of a completion of `kind` lays out, decoding it as that
// kind's record; *size is set only when the record reports an entry. Kinds other than
// 102..107 are kEntryMalformed.
EntryDecode AsyncEntrySize(uint32_t kind, Payload record, size_t *size);

} // namespace zem
