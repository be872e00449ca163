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
constexpr uint32_t kAdminStatusQuery = 700; // data: int32 window to answer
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
inline uint16_t GetU16(const uint8_t *p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t GetU32(const uint8_t *p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) |
           (uint32_t(p[3]) << 24);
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
constexpr size_t kStartupOffVendor = kStartupOffVendorLength + 4;              // 406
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

constexpr size_t kSocketRequestFields = 3;   // af, type, protocol
constexpr size_t kListenRequestFields = 2;   // s, backlog
constexpr size_t kAcceptRequestFields = 2;   // s, value at addrlen (or 0)
constexpr size_t kCloseRequestFields = 1;    // s
constexpr size_t kShutdownRequestFields = 2; // s, how
constexpr size_t kReceiveRequestFields = 4;  // s, len, flags, value at fromlen (or 0)
constexpr size_t kGetOptRequestFields = 4;   // s, level, optname, value at optlen
constexpr size_t kNameRequestFields = 2;     // getpeername/getsockname: s, value at namelen
constexpr size_t kIoctlRequestFields = 3;    // s, cmd, value at argp
constexpr size_t kHostNameRequestFields = 1; // namelen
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
inline uint32_t AsyncReplyError(uint32_t param) { return param >> 16; }
inline uint32_t AsyncReplyLength(uint32_t param) { return param & 0xFFFFu; }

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
