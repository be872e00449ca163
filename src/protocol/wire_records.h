// Every fixed record of the wire, each described once: a table of its fields (wire_record.h),
// from which come its named offsets, its struct where every member travels, its layout and
// the layout's checks. The calls' headers declare what each record is for; the encoders and
// decoders are the layout's walks.
#pragma once

#include "wire_record.h"

namespace zem {

// ===== the channel =====

// ---- notices 651 / 653: {int32 library window, int32 process id} ----
#define ZEM_NOTICE(F, Z)                                                                           \
    F(Notice, kNoticeOffWindow, 0, window, U32, 4, kWireAny)                                       \
    F(Notice, kNoticeOffProcess, 4, processId, U32, 4, kWireAny)
ZEM_WIRE_RECORD(Notice, ZEM_NOTICE, kNoticeSize, 8, kWireAtLeast, 0)

// ---- the WSADATA image of the WSAStartup reply ----
// Its texts are cut to fit with their zero byte; its vendor-info pointer travels as zeros.
constexpr size_t kWsaDataImageSize = 398;
constexpr size_t kWsaDescriptionSize = 257;
constexpr size_t kWsaStatusSize = 129;
constexpr size_t kWsaDataOffVendorInfo = 394;
#define ZEM_WSA_DATA(F, Z)                                                                         \
    F(StartupData, kWsaDataOffVersion, 0, version, U16, 2, kWireAny)                               \
    F(StartupData, kWsaDataOffHighVersion, 2, highVersion, U16, 2, kWireAny)                       \
    F(StartupData, kWsaDataOffDescription, 4, description, CutText, kWsaDescriptionSize, kWireAny) \
    F(StartupData, kWsaDataOffStatus, 261, status, CutText, kWsaStatusSize, kWireAny)              \
    F(StartupData, kWsaDataOffMaxSockets, 390, maxSockets, U16, 2, kWireAny)                       \
    F(StartupData, kWsaDataOffMaxUdpDg, 392, maxUdpDg, U16, 2, kWireAny)                           \
    Z(kWsaDataOffVendorInfo, 4, kWireAny)
ZEM_WIRE_OFFSETS(ZEM_WSA_DATA)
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
ZEM_WIRE_LAYOUT(kWsaDataLayout, ZEM_WSA_DATA, kWsaDataImageSize, kWireAtLeast, 0)

// ===== the sockets calls =====

constexpr size_t kAddressSize = 16; // a sockaddr travels as exactly 16 bytes

// ---- bind / connect: int32 s, 16 address bytes, int32 namelen ----
#define ZEM_ADDRESS_REQUEST(F, Z)                                                                  \
    F(AddressRequest, kAddressRequestOffSocket, 0, s, I32, 4, kWireAny)                            \
    F(AddressRequest, kAddressRequestOffAddress, 4, address, Bytes, kAddressSize, kWireAny)        \
    F(AddressRequest, kAddressRequestOffLength, 20, length, I32, 4, kWireAny)
ZEM_WIRE_RECORD(AddressRequest, ZEM_ADDRESS_REQUEST, kAddressRequestSize, 24, kWireExact, 0)
ZEM_WIRE_API(AddressRequest, AddressRequestEncode, AddressRequestDecode)

// ---- send / sendto: 36-byte header, then `length` bytes of data ----
// data: decoding, points into the payload.
#define ZEM_DATA_REQUEST(F, Z)                                                                     \
    F(DataRequest, kDataRequestOffSocket, 0, s, I32, 4, kWireAny)                                  \
    F(DataRequest, kDataRequestOffLength, 4, length, I32, 4, kWireAny)                             \
    F(DataRequest, kDataRequestOffFlags, 8, flags, I32, 4, kWireAny)                               \
    F(DataRequest, kDataRequestOffAddress, 12, address, Bytes, kAddressSize, kWireAny)             \
    F(DataRequest, kDataRequestOffAddressLength, 28, addressLength, I32, 4, kWireAny)              \
    F(DataRequest, kDataRequestOffHasAddress, 32, hasAddress, I32, 4, kWireAny)                    \
    F(DataRequest, kDataRequestOffData, 36, data, Tail, 0, kWireAny)
ZEM_WIRE_RECORD(DataRequest, ZEM_DATA_REQUEST, kDataRequestHeaderSize, 36, kWireHeader, 1)
// Writes the header (the caller copies the data behind it); the decoder refuses a header that
// is short or a `length` that disagrees with the data that follow.
ZEM_WIRE_API(DataRequest, DataRequestEncodeHeader, DataRequestDecode)

// ---- setsockopt: int32 s, level, optname, optlen, then optlen bytes ----
// value: decoding, points into the payload.
#define ZEM_SET_OPT_REQUEST(F, Z)                                                                  \
    F(SetOptRequest, kSetOptRequestOffSocket, 0, s, I32, 4, kWireAny)                              \
    F(SetOptRequest, kSetOptRequestOffLevel, 4, level, I32, 4, kWireAny)                           \
    F(SetOptRequest, kSetOptRequestOffName, 8, name, I32, 4, kWireAny)                             \
    F(SetOptRequest, kSetOptRequestOffLength, 12, length, I32, 4, kWireAny)                        \
    F(SetOptRequest, kSetOptRequestOffValue, 16, value, Tail, 0, kWireAny)
ZEM_WIRE_RECORD(SetOptRequest, ZEM_SET_OPT_REQUEST, kSetOptRequestHeaderSize, 16, kWireHeader, 3)
ZEM_WIRE_API(SetOptRequest, SetOptRequestEncodeHeader, SetOptRequestDecode)

// ---- a descriptor set as select's request and reply carry it ----
// int32 count (at most the 64 slots), then 64 socket slots of 4 bytes.
constexpr size_t kFdSetSlots = 64;
#define ZEM_FD_SET(F, Z)                                                                           \
    F(FdSetImage, kFdSetOffCount, 0, count, U32, 4, WireRange(0, kFdSetSlots))                     \
    F(FdSetImage, kFdSetOffSlots, 4, slots, U32s, 4 * kFdSetSlots, kWireAny)
ZEM_WIRE_RECORD(FdSetImage, ZEM_FD_SET, kFdSetSize, 260, kWireExact, 0)

// ---- select: int32 nfds, three sets, timeval, 1-byte timeout flag (0 or 1) ----
enum SelectSet { kSelectRead = 0, kSelectWrite = 1, kSelectExcept = 2, kSelectSets = 3 };
#define ZEM_SELECT_REQUEST(F, Z)                                                                   \
    F(SelectRequest, kSelectRequestOffNfds, 0, nfds, I32, 4, kWireAny)                             \
    F(SelectRequest, kSelectRequestOffRead, 4, sets[kSelectRead], Nested, kFdSetSize,              \
      kFdSetImageLayout)                                                                           \
    F(SelectRequest, kSelectRequestOffWrite, 264, sets[kSelectWrite], Nested, kFdSetSize,          \
      kFdSetImageLayout)                                                                           \
    F(SelectRequest, kSelectRequestOffExcept, 524, sets[kSelectExcept], Nested, kFdSetSize,        \
      kFdSetImageLayout)                                                                           \
    F(SelectRequest, kSelectRequestOffSeconds, 784, seconds, I32, 4, kWireAny)                     \
    F(SelectRequest, kSelectRequestOffMicroseconds, 788, microseconds, I32, 4, kWireAny)           \
    F(SelectRequest, kSelectRequestOffHasTimeout, 792, hasTimeout, Flag, 1, WireRange(0, 1))
ZEM_WIRE_OFFSETS(ZEM_SELECT_REQUEST)
constexpr size_t kSelectRequestSize = 793;
struct SelectRequest {
    int32_t nfds;
    FdSetImage sets[kSelectSets];
    int32_t seconds;
    int32_t microseconds;
    bool hasTimeout;
};
ZEM_WIRE_LAYOUT(kSelectRequestLayout, ZEM_SELECT_REQUEST, kSelectRequestSize, kWireExact, 0)

// ---- ICMP_MESSAGE: 16-byte destination, 11-byte error record, int32 timeout, attached data ----
// The error record's uint16 at 6 counts the data; the pointers point into the payload.
constexpr size_t kIcmpErrorSize = 11;
constexpr size_t kIcmpErrorOffDataLength = 6;
#define ZEM_ICMP_REQUEST(F, Z)                                                                     \
    F(IcmpRequest, kIcmpRequestOffDest, 0, dest, Tail, 0, kWireAny)                                \
    F(IcmpRequest, kIcmpRequestOffError, 16, error, Tail, 0, kWireAny)                             \
    F(IcmpRequest, kIcmpRequestOffDataLength, 22, dataLength, U16, 2, kWireAny)                    \
    F(IcmpRequest, kIcmpRequestOffTimeout, 27, timeout, I32, 4, kWireAny)                          \
    F(IcmpRequest, kIcmpRequestOffData, 31, data, Tail, 0, kWireAny)
ZEM_WIRE_OFFSETS(ZEM_ICMP_REQUEST)
constexpr size_t kIcmpRequestHeaderSize = 31;
static_assert(kIcmpRequestOffError + kIcmpErrorOffDataLength == kIcmpRequestOffDataLength &&
                  kIcmpRequestOffError + kIcmpErrorSize == kIcmpRequestOffTimeout,
              "layout");
struct IcmpRequest {
    const uint8_t *dest;  // kAddressSize bytes
    const uint8_t *error; // kIcmpErrorSize bytes
    int32_t timeout;
    const uint8_t *data;
    uint16_t dataLength;
};
ZEM_WIRE_LAYOUT(kIcmpRequestLayout, ZEM_ICMP_REQUEST, kIcmpRequestHeaderSize, kWireHeader, 2)

// ---- WSASetBlockingHook request: int32 0, int32 hook window, int32 message id, int32 0 ----
constexpr size_t kSetHookOffReserved = 0;
constexpr size_t kSetHookOffReserved2 = 12;
#define ZEM_SET_HOOK_REQUEST(F, Z)                                                                 \
    Z(kSetHookOffReserved, 4, WireIs(0))                                                           \
    F(SetHookRequest, kSetHookOffWindow, 4, window, U32, 4, kWireAny)                              \
    F(SetHookRequest, kSetHookOffMessage, 8, message, U32, 4, kWireAny)                            \
    Z(kSetHookOffReserved2, 4, WireIs(0))
ZEM_WIRE_RECORD(SetHookRequest, ZEM_SET_HOOK_REQUEST, kSetHookRequestSize, 16, kWireExact, 0)

// ===== the database lookups =====

// ---- the entry records ----
// Every entry record starts with a name length; -1 says no entry was found. Texts sit in
// 100-byte fields, so a length that reports an entry lies in 0..99 (room for the zero). The
// lengths and texts are coded by lookups_wire.cpp (a text is as long as its length says,
// with no zero byte inside); the tables place them and every other field. Decoded entries:
// texts always zero-terminated, lengths within 0..99.
constexpr int32_t kEntryNone = -1;
constexpr size_t kEntryTextSize = 100;
constexpr size_t kEntryTextMax = kEntryTextSize - 1;

// HostRecord (reply to 51 and 52).
constexpr size_t kHostRecordOffNameLength = 0;
constexpr size_t kHostRecordOffName = 4;
constexpr size_t kHostRecordOffSpare = 108; // 10 bytes nobody reads
constexpr size_t kHostRecordAddressSize = 4;
#define ZEM_HOST_RECORD(F, Z)                                                                      \
    Z(kHostRecordOffNameLength, 4, kWireAny)                                                       \
    Z(kHostRecordOffName, kEntryTextSize, kWireAny)                                                \
    F(HostRecord, kHostRecordOffAddrType, 104, addrType, I16, 2, kWireAny)                         \
    F(HostRecord, kHostRecordOffAddrLength, 106, addrLength, I16, 2, kWireAny)                     \
    Z(kHostRecordOffSpare, 10, kWireAny)                                                           \
    F(HostRecord, kHostRecordOffAddress, 118, address, Bytes, kHostRecordAddressSize, kWireAny)
ZEM_WIRE_OFFSETS(ZEM_HOST_RECORD)
constexpr size_t kHostRecordSize = 122;
struct HostRecord {
    char name[kEntryTextSize];
    size_t nameLength;
    int16_t addrType;
    int16_t addrLength;
    uint8_t address[kHostRecordAddressSize]; // network order
};
ZEM_WIRE_LAYOUT(kHostRecordLayout, ZEM_HOST_RECORD, kHostRecordSize, kWireAtLeast, 0)

// ServiceRecord (reply to 55 and 56; also the layout of their requests).
constexpr size_t kServiceRecordOffNameLength = 0;
constexpr size_t kServiceRecordOffName = 4;
constexpr size_t kServiceRecordOffProtoLength = 106; // unaligned
constexpr size_t kServiceRecordOffProto = 110;
#define ZEM_SERVICE_RECORD(F, Z)                                                                   \
    Z(kServiceRecordOffNameLength, 4, kWireAny)                                                    \
    Z(kServiceRecordOffName, kEntryTextSize, kWireAny)                                             \
    F(ServiceRecord, kServiceRecordOffPort, 104, port, U16, 2, kWireAny)                           \
    Z(kServiceRecordOffProtoLength, 4, kWireAny)                                                   \
    Z(kServiceRecordOffProto, kEntryTextSize, kWireAny)
ZEM_WIRE_OFFSETS(ZEM_SERVICE_RECORD)
constexpr size_t kServiceRecordSize = 210;
struct ServiceRecord {
    char name[kEntryTextSize];
    size_t nameLength;
    uint16_t port; // s_port as it travels: network order, unchanged
    char proto[kEntryTextSize];
    size_t protoLength;
};
ZEM_WIRE_LAYOUT(kServiceRecordLayout, ZEM_SERVICE_RECORD, kServiceRecordSize, kWireAtLeast, 0)

// ProtocolRecord (reply to 53 and 54).
constexpr size_t kProtocolRecordOffNameLength = 0;
constexpr size_t kProtocolRecordOffName = 4;
#define ZEM_PROTOCOL_RECORD(F, Z)                                                                  \
    Z(kProtocolRecordOffNameLength, 4, kWireAny)                                                   \
    Z(kProtocolRecordOffName, kEntryTextSize, kWireAny)                                            \
    F(ProtocolRecord, kProtocolRecordOffNumber, 104, number, I16, 2, kWireAny)
ZEM_WIRE_OFFSETS(ZEM_PROTOCOL_RECORD)
constexpr size_t kProtocolRecordSize = 106;
struct ProtocolRecord {
    char name[kEntryTextSize];
    size_t nameLength;
    int16_t number;
};
ZEM_WIRE_LAYOUT(kProtocolRecordLayout, ZEM_PROTOCOL_RECORD, kProtocolRecordSize, kWireAtLeast, 0)

// ---- gethostbyaddr (51): 122 bytes; 0..103 reserved (sent as zeros), a length of 0..14 ----
constexpr size_t kHostByAddrAddressMax = 14;
#define ZEM_HOST_BY_ADDR_REQUEST(F, Z)                                                             \
    Z(0, 104, kWireAny)                                                                            \
    F(HostByAddrRequest, kHostByAddrRequestOffType, 104, type, I16, 2, kWireAny)                   \
    F(HostByAddrRequest, kHostByAddrRequestOffLength, 106, length, I16, 2,                         \
      WireRange(0, kHostByAddrAddressMax))                                                         \
    F(HostByAddrRequest, kHostByAddrRequestOffAddress, 108, address, Bytes, kHostByAddrAddressMax, \
      kWireAny)
ZEM_WIRE_RECORD(HostByAddrRequest, ZEM_HOST_BY_ADDR_REQUEST, kHostByAddrRequestSize, 122,
                kWireExact, 0)

// ---- the asynchronous requests 102 to 107 ----
// The first four bytes of each are reserved (sent as zeros); texts are zero-terminated
// inside their fields, the bytes after the zero unused. One struct serves the six kinds; each
// kind's layout names the members it uses.
constexpr size_t kAsyncRequestOffReserved = 0;
constexpr size_t kAsyncNameFieldSize = 512;    // at most 511 characters
constexpr size_t kAsyncAddressMax = 512;       // address bytes, as many as the length says
constexpr size_t kAsyncServiceFieldSize = 256; // at most 255 characters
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

// 103 (host by name) and 105 (protocol by name).
#define ZEM_ASYNC_NAME_REQUEST(F, Z)                                                               \
    Z(kAsyncRequestOffReserved, 4, kWireAny)                                                       \
    F(AsyncLookupRequest, kAsyncNameRequestOffName, 4, name, Text, kAsyncNameFieldSize, kWireAny)  \
    F(AsyncLookupRequest, kAsyncNameRequestOffBufferLength, 516, bufferLength, I32, 4, kWireAny)
ZEM_WIRE_OFFSETS(ZEM_ASYNC_NAME_REQUEST)
constexpr size_t kAsyncNameRequestSize = 520;
ZEM_WIRE_LAYOUT(kAsyncNameLayout, ZEM_ASYNC_NAME_REQUEST, kAsyncNameRequestSize, kWireExact, 0)

// 102 (host by address).
#define ZEM_ASYNC_ADDR_REQUEST(F, Z)                                                               \
    Z(kAsyncRequestOffReserved, 4, kWireAny)                                                       \
    F(AsyncLookupRequest, kAsyncAddrRequestOffAddress, 4, address, Counted, kAsyncAddressMax,      \
      addressLength)                                                                               \
    F(AsyncLookupRequest, kAsyncAddrRequestOffLength, 516, addressLength, I32, 4,                  \
      WireRange(0, kAsyncAddressMax))                                                              \
    F(AsyncLookupRequest, kAsyncAddrRequestOffType, 520, type, I32, 4, kWireAny)                   \
    F(AsyncLookupRequest, kAsyncAddrRequestOffBufferLength, 524, bufferLength, I32, 4, kWireAny)
ZEM_WIRE_OFFSETS(ZEM_ASYNC_ADDR_REQUEST)
constexpr size_t kAsyncAddrRequestSize = 528;
ZEM_WIRE_LAYOUT(kAsyncAddrLayout, ZEM_ASYNC_ADDR_REQUEST, kAsyncAddrRequestSize, kWireExact, 0)

// 104 (protocol by number).
#define ZEM_ASYNC_NUMBER_REQUEST(F, Z)                                                             \
    Z(kAsyncRequestOffReserved, 4, kWireAny)                                                       \
    F(AsyncLookupRequest, kAsyncNumberRequestOffNumber, 4, number, I32, 4, kWireAny)               \
    F(AsyncLookupRequest, kAsyncNumberRequestOffBufferLength, 8, bufferLength, I32, 4, kWireAny)
ZEM_WIRE_OFFSETS(ZEM_ASYNC_NUMBER_REQUEST)
constexpr size_t kAsyncNumberRequestSize = 12;
ZEM_WIRE_LAYOUT(kAsyncNumberLayout, ZEM_ASYNC_NUMBER_REQUEST, kAsyncNumberRequestSize, kWireExact,
                0)

// 107 (service by name): name and protocol.
#define ZEM_ASYNC_SERV_NAME_REQUEST(F, Z)                                                          \
    Z(kAsyncRequestOffReserved, 4, kWireAny)                                                       \
    F(AsyncLookupRequest, kAsyncServNameRequestOffName, 4, name, Text, kAsyncServiceFieldSize,     \
      kWireAny)                                                                                    \
    F(AsyncLookupRequest, kAsyncServNameRequestOffProto, 260, proto, Text, kAsyncServiceFieldSize, \
      kWireAny)                                                                                    \
    F(AsyncLookupRequest, kAsyncServNameRequestOffBufferLength, 516, bufferLength, I32, 4, kWireAny)
ZEM_WIRE_OFFSETS(ZEM_ASYNC_SERV_NAME_REQUEST)
constexpr size_t kAsyncServNameRequestSize = 520;
ZEM_WIRE_LAYOUT(kAsyncServNameLayout, ZEM_ASYNC_SERV_NAME_REQUEST, kAsyncServNameRequestSize,
                kWireExact, 0)

// 106 (service by port): the port as passed (network order), then the protocol.
#define ZEM_ASYNC_SERV_PORT_REQUEST(F, Z)                                                          \
    Z(kAsyncRequestOffReserved, 4, kWireAny)                                                       \
    F(AsyncLookupRequest, kAsyncServPortRequestOffPort, 4, number, I32, 4, kWireAny)               \
    F(AsyncLookupRequest, kAsyncServPortRequestOffProto, 8, proto, Text, kAsyncServiceFieldSize,   \
      kWireAny)                                                                                    \
    F(AsyncLookupRequest, kAsyncServPortRequestOffBufferLength, 264, bufferLength, I32, 4, kWireAny)
ZEM_WIRE_OFFSETS(ZEM_ASYNC_SERV_PORT_REQUEST)
constexpr size_t kAsyncServPortRequestSize = 268;
ZEM_WIRE_LAYOUT(kAsyncServPortLayout, ZEM_ASYNC_SERV_PORT_REQUEST, kAsyncServPortRequestSize,
                kWireExact, 0)

// ---- the cancel 108: int32 0, int32 task handle ----
#define ZEM_CANCEL_REQUEST(F, Z)                                                                   \
    Z(kAsyncRequestOffReserved, 4, kWireAny)                                                       \
    F(CancelRequest, kCancelRequestOffHandle, 4, handle, I32, 4, kWireAny)
ZEM_WIRE_RECORD(CancelRequest, ZEM_CANCEL_REQUEST, kCancelRequestSize, 8, kWireExact, 0)

// ---- ASYNC_REPLY (654), server to library: replyParam, task handle, kind, entry record ----
#define ZEM_ASYNC_REPLY(F, Z)                                                                      \
    F(AsyncReply, kAsyncReplyOffParam, 0, param, U32, 4, kWireAny)                                 \
    F(AsyncReply, kAsyncReplyOffHandle, 4, handle, I32, 4, kWireAny)                               \
    F(AsyncReply, kAsyncReplyOffKind, 8, kind, U32, 4, kWireAny)
ZEM_WIRE_OFFSETS(ZEM_ASYNC_REPLY)
constexpr size_t kAsyncReplyOffRecord = 12;
constexpr size_t kAsyncReplyHeaderSize = 12;
struct AsyncReply {
    uint32_t param;
    int32_t handle;
    uint32_t kind;
    Payload record; // the rest of the payload, possibly empty
};
ZEM_WIRE_LAYOUT(kAsyncReplyLayout, ZEM_ASYNC_REPLY, kAsyncReplyHeaderSize, kWireAtLeast, 0)

// ===== the switch-client calls =====
// Text fields are raw images: the first characters of the text, zero-padded; a text as long
// as its field fills it without terminator.

constexpr size_t kSwitchNameSize = 50; // the 50-byte name fields of the management records
constexpr size_t kIpcStatisticsSize = 32;

// ---- PathEntry, 66 bytes ----
// flags: 1 available, 2 connected, 4 selected; number: the position in the configuration,
// from 1; connects: times connected since IPC_INIT; changedBy: the process id of the client
// that last changed its state. The decoder reads the first 66 bytes.
#define ZEM_PATH_ENTRY(F, Z)                                                                       \
    F(PathEntry, kPathEntryOffName, 0, name, Chars, kSwitchNameSize, kWireAny)                     \
    F(PathEntry, kPathEntryOffFlags, 50, flags, U32, 4, kWireAny)                                  \
    F(PathEntry, kPathEntryOffNumber, 54, number, I32, 4, kWireAny)                                \
    F(PathEntry, kPathEntryOffConnects, 58, connects, I32, 4, kWireAny)                            \
    F(PathEntry, kPathEntryOffChangedBy, 62, changedBy, U32, 4, kWireAny)
ZEM_WIRE_RECORD(PathEntry, ZEM_PATH_ENTRY, kPathEntrySize, 66, kWireAtLeast, 0)
ZEM_WIRE_API(PathEntry, PathEntryEncode, PathEntryDecode)

// ---- ErrInfo, 68 bytes ----
// code: the refusal, 0 for none; function: the function number that was refused; detail: a
// line number, or 0; subject: what it was about.
constexpr size_t kErrInfoSubjectSize = 56;
#define ZEM_ERR_INFO(F, Z)                                                                         \
    F(ErrInfoRecord, kErrInfoOffCode, 0, code, I32, 4, kWireAny)                                   \
    F(ErrInfoRecord, kErrInfoOffFunction, 4, function, U32, 4, kWireAny)                           \
    F(ErrInfoRecord, kErrInfoOffDetail, 8, detail, I32, 4, kWireAny)                               \
    F(ErrInfoRecord, kErrInfoOffSubject, 12, subject, Chars, kErrInfoSubjectSize, kWireAny)
ZEM_WIRE_RECORD(ErrInfoRecord, ZEM_ERR_INFO, kErrInfoSize, 68, kWireExact, 0)
ZEM_WIRE_API(ErrInfoRecord, ErrInfoEncode, ErrInfoDecode)

// ---- asiRegister / asiDeregister request, 280 bytes ----
constexpr size_t kRegisterModuleNameSize = 256;
#define ZEM_REGISTER_REQUEST(F, Z)                                                                 \
    F(RegisterRequest, kRegisterOffParam1, 0, params[0], I32, 4, kWireAny)                         \
    F(RegisterRequest, kRegisterOffParam2, 4, params[1], I32, 4, kWireAny)                         \
    F(RegisterRequest, kRegisterOffParam3, 8, params[2], I32, 4, kWireAny)                         \
    F(RegisterRequest, kRegisterOffParam4, 12, params[3], I32, 4, kWireAny)                        \
    F(RegisterRequest, kRegisterOffModuleName, 16, moduleName, Bytes, kRegisterModuleNameSize,     \
      kWireAny)                                                                                    \
    F(RegisterRequest, kRegisterOffMsgId, 272, msgId, U32, 4, kWireAny)                            \
    F(RegisterRequest, kRegisterOffWindow, 276, window, U32, 4, kWireAny)
ZEM_WIRE_OFFSETS(ZEM_REGISTER_REQUEST)
constexpr size_t kRegisterRequestSize = 280;
struct RegisterRequest {
    int32_t params[4];
    char moduleName[kRegisterModuleNameSize]; // field image
    uint32_t msgId;
    uint32_t window; // the registering thread's callback window
};
ZEM_WIRE_LAYOUT(kRegisterRequestLayout, ZEM_REGISTER_REQUEST, kRegisterRequestSize, kWireExact, 0)
ZEM_WIRE_API(RegisterRequest, RegisterRequestEncode, RegisterRequestDecode)

// ---- callback message (server -> callback window), 542 bytes ----
// A text's length (at most its field) says how many of its field's bytes are sent; the rest
// are zeros.
constexpr size_t kCallBackTextSize = 256;
#define ZEM_CALL_BACK(F, Z)                                                                        \
    F(CallBackMessage, kCallBackOffMsgWord, 0, msgWord, U16, 2, kWireAny)                          \
    F(CallBackMessage, kCallBackOffLong1, 2, msgLong1, U32, 4, kWireAny)                           \
    F(CallBackMessage, kCallBackOffLong2, 6, msgLong2, U32, 4, kWireAny)                           \
    F(CallBackMessage, kCallBackOffLong3, 10, msgLong3, U32, 4, kWireAny)                          \
    F(CallBackMessage, kCallBackOffText1Length, 14, text1Length, U32, 4,                           \
      WireRange(0, kCallBackTextSize))                                                             \
    F(CallBackMessage, kCallBackOffText1, 18, text1, Counted, kCallBackTextSize, text1Length)      \
    F(CallBackMessage, kCallBackOffText2Length, 274, text2Length, U32, 4,                          \
      WireRange(0, kCallBackTextSize))                                                             \
    F(CallBackMessage, kCallBackOffText2, 278, text2, Counted, kCallBackTextSize, text2Length)     \
    F(CallBackMessage, kCallBackOffLong4, 534, msgLong4, U32, 4, kWireAny)                         \
    F(CallBackMessage, kCallBackOffLong5, 538, msgLong5, U32, 4, kWireAny)
ZEM_WIRE_OFFSETS(ZEM_CALL_BACK)
constexpr size_t kCallBackPayloadSize = 542;
struct CallBackMessage {
    uint16_t msgWord;
    uint32_t msgLong1, msgLong2, msgLong3, msgLong4, msgLong5;
    uint32_t text1Length; // at most kCallBackTextSize
    char text1[kCallBackTextSize];
    uint32_t text2Length;
    char text2[kCallBackTextSize];
};
ZEM_WIRE_LAYOUT(kCallBackLayout, ZEM_CALL_BACK, kCallBackPayloadSize, kWireAtLeast, 0)

// ---- the six path calls: request and reply, 263 bytes ----
constexpr size_t kPathNameSize = 255;
#define ZEM_PATH_REQUEST(F, Z)                                                                     \
    F(PathRequest, kPathOffNameLength, 0, nameLength, I32, 4, kWireAny)                            \
    F(PathRequest, kPathOffResult, 4, result, I32, 4, kWireAny)                                    \
    F(PathRequest, kPathOffName, 8, name, Chars, kPathNameSize, kWireAny)
ZEM_WIRE_RECORD(PathRequest, ZEM_PATH_REQUEST, kPathRequestSize, 263, kWireExact, 0)
ZEM_WIRE_API(PathRequest, PathRequestEncode, PathRequestDecode)

// ---- asiErrorGet reply, 72 bytes ----
#define ZEM_ERROR_GET_REPLY(F, Z)                                                                  \
    F(ErrorGetReply, kErrorGetOffResult, 0, result, I32, 4, kWireAny)                              \
    F(ErrorGetReply, kErrorGetOffErrInfo, 4, errInfo, Bytes, kErrInfoSize, kWireAny)
ZEM_WIRE_RECORD(ErrorGetReply, ZEM_ERROR_GET_REPLY, kErrorGetReplySize, 72, kWireExact, 0)
ZEM_WIRE_API(ErrorGetReply, ErrorGetReplyEncode, ErrorGetReplyDecode)

// ---- asiErrorText request, 72 bytes ----
#define ZEM_ERROR_TEXT_REQUEST(F, Z)                                                               \
    F(ErrorTextRequest, kErrorTextOffParam, 0, textParam, I32, 4, kWireAny)                        \
    F(ErrorTextRequest, kErrorTextOffErrInfo, 4, errInfo, Bytes, kErrInfoSize, kWireAny)
ZEM_WIRE_RECORD(ErrorTextRequest, ZEM_ERROR_TEXT_REQUEST, kErrorTextRequestSize, 72, kWireExact, 0)
ZEM_WIRE_API(ErrorTextRequest, ErrorTextRequestEncode, ErrorTextRequestDecode)

// ---- IPC_INIT request and reply, 184 bytes ----
constexpr size_t kInitOffReserved = 8;
#define ZEM_INIT_REQUEST(F, Z)                                                                     \
    F(InitRequest, kInitOffCfgFileLength, 0, cfgFileLength, I32, 4, kWireAny)                      \
    F(InitRequest, kInitOffSectionLength, 4, sectionLength, I32, 4, kWireAny)                      \
    Z(kInitOffReserved, 4, kWireAny)                                                               \
    F(InitRequest, kInitOffResult, 12, result, I32, 4, kWireAny)                                   \
    F(InitRequest, kInitOffCfgFile, 16, cfgFile, Chars, kSwitchNameSize, kWireAny)                 \
    F(InitRequest, kInitOffSection, 66, section, Chars, kSwitchNameSize, kWireAny)                 \
    F(InitRequest, kInitOffErrInfo, 116, errInfo, Bytes, kErrInfoSize, kWireAny)
ZEM_WIRE_RECORD(InitRequest, ZEM_INIT_REQUEST, kInitRequestSize, 184, kWireExact, 0)
ZEM_WIRE_API(InitRequest, InitRequestEncode, InitRequestDecode)

// ---- IPC_RESET request and reply, 120 bytes ----
#define ZEM_RESET_REQUEST(F, Z)                                                                    \
    F(ResetRequest, kResetOffPathNameLength, 0, pathNameLength, I32, 4, kWireAny)                  \
    F(ResetRequest, kResetOffRootNodeLength, 4, rootNodeLength, I32, 4, kWireAny)                  \
    F(ResetRequest, kResetOffIpcFlags, 8, ipcFlags, I32, 4, kWireAny)                              \
    F(ResetRequest, kResetOffNodeFlags, 12, nodeFlags, I32, 4, kWireAny)                           \
    F(ResetRequest, kResetOffResult, 16, result, I32, 4, kWireAny)                                 \
    F(ResetRequest, kResetOffPathName, 20, pathName, Chars, kSwitchNameSize, kWireAny)             \
    F(ResetRequest, kResetOffRootNode, 70, rootNode, Chars, kSwitchNameSize, kWireAny)
ZEM_WIRE_RECORD(ResetRequest, ZEM_RESET_REQUEST, kResetRequestSize, 120, kWireExact, 0)
ZEM_WIRE_API(ResetRequest, ResetRequestEncode, ResetRequestDecode)

// ---- IPC_GET_STATISTICS request and reply, 90 bytes ----
#define ZEM_STATISTICS_REQUEST(F, Z)                                                               \
    F(StatisticsRequest, kStatisticsOffResult, 0, result, I32, 4, kWireAny)                        \
    F(StatisticsRequest, kStatisticsOffModNameLength, 4, modNameLength, I32, 4, kWireAny)          \
    F(StatisticsRequest, kStatisticsOffModName, 8, modName, Chars, kSwitchNameSize, kWireAny)      \
    F(StatisticsRequest, kStatisticsOffRecord, 58, statistics, Bytes, kIpcStatisticsSize, kWireAny)
ZEM_WIRE_RECORD(StatisticsRequest, ZEM_STATISTICS_REQUEST, kStatisticsRequestSize, 90, kWireExact,
                0)
ZEM_WIRE_API(StatisticsRequest, StatisticsRequestEncode, StatisticsRequestDecode)

// ---- TEST request and reply, 58 bytes ----
#define ZEM_TEST_REQUEST(F, Z)                                                                     \
    F(TestRequest, kTestOffRootNodeLength, 0, rootNodeLength, I32, 4, kWireAny)                    \
    F(TestRequest, kTestOffResult, 4, result, I32, 4, kWireAny)                                    \
    F(TestRequest, kTestOffRootNode, 8, rootNode, Chars, kSwitchNameSize, kWireAny)
ZEM_WIRE_RECORD(TestRequest, ZEM_TEST_REQUEST, kTestRequestSize, 58, kWireExact, 0)
ZEM_WIRE_API(TestRequest, TestRequestEncode, TestRequestDecode)

// ---- ZEM_GET_OPTION / ZEM_SET_OPTION request and reply, 690 bytes ----
// length: in the request the caller's buffer size (GET), in the reply the value's length;
// optVal: in the request a text, in the reply `length` value bytes.
constexpr size_t kZemOptionValueSize = 512;
#define ZEM_ZEM_OPTION_REQUEST(F, Z)                                                               \
    F(ZemOptionRequest, kZemOptionOffPathNameLength, 0, pathNameLength, I32, 4, kWireAny)          \
    F(ZemOptionRequest, kZemOptionOffModNameLength, 4, modNameLength, I32, 4, kWireAny)            \
    F(ZemOptionRequest, kZemOptionOffOptNameLength, 8, optNameLength, I32, 4, kWireAny)            \
    F(ZemOptionRequest, kZemOptionOffOptValLength, 12, optValLength, I32, 4, kWireAny)             \
    F(ZemOptionRequest, kZemOptionOffLength, 16, length, I32, 4, kWireAny)                         \
    F(ZemOptionRequest, kZemOptionOffNdx, 20, ndx, I32, 4, kWireAny)                               \
    F(ZemOptionRequest, kZemOptionOffResult, 24, result, I32, 4, kWireAny)                         \
    F(ZemOptionRequest, kZemOptionOffPathName, 28, pathName, Chars, kSwitchNameSize, kWireAny)     \
    F(ZemOptionRequest, kZemOptionOffModName, 78, modName, Chars, kSwitchNameSize, kWireAny)       \
    F(ZemOptionRequest, kZemOptionOffOptName, 128, optName, Chars, kSwitchNameSize, kWireAny)      \
    F(ZemOptionRequest, kZemOptionOffOptVal, 178, optVal, Chars, kZemOptionValueSize, kWireAny)
ZEM_WIRE_RECORD(ZemOptionRequest, ZEM_ZEM_OPTION_REQUEST, kZemOptionRequestSize, 690, kWireExact, 0)
ZEM_WIRE_API(ZemOptionRequest, ZemOptionRequestEncode, ZemOptionRequestDecode)

// ===== the shared channel's slot =====

// ---- asking for a slot ----
// Request: version, then a nonce the server writes into the slot's header. Only the worker
// that received the request knows it, so a grant that names anything else is not believed.
// The decoder takes exactly one request.
#define ZEM_SLOT_ASK(F, Z)                                                                         \
    F(SlotAsk, kSlotAskOffVersion, 0, version, U32, 4, kWireAny)                                   \
    F(SlotAsk, kSlotAskOffNonce, 4, nonce, U32s, 8, kWireAny)
ZEM_WIRE_RECORD(SlotAsk, ZEM_SLOT_ASK, kSlotAskSize, 12, kWireExact, 0)
ZEM_WIRE_API(SlotAsk, SlotAskEncode, SlotAskDecode)

// Reply: a StatusReply (result 0 when granted), then the handles as they are valid in the
// asking process, the slot's data capacity, and the value a request's send returns on
// this worker (the library shows it where it shows that value, so the lines are the same).
// The decoder refuses a reply shorter than a grant; a refusal is a grant with a result
// other than 0.
#define ZEM_SLOT_GRANT(F, Z)                                                                       \
    F(SlotGrant, kSlotGrantOffResult, 0, result, I32, 4, kWireAny)                                 \
    F(SlotGrant, kSlotGrantOffError, 4, error, I32, 4, kWireAny)                                   \
    F(SlotGrant, kSlotGrantOffSection, 8, section, U32, 4, kWireAny)                               \
    F(SlotGrant, kSlotGrantOffRequestEvent, 12, requestEvent, U32, 4, kWireAny)                    \
    F(SlotGrant, kSlotGrantOffAnswerEvent, 16, answerEvent, U32, 4, kWireAny)                      \
    F(SlotGrant, kSlotGrantOffCapacity, 20, capacity, U32, 4, kWireAny)                            \
    F(SlotGrant, kSlotGrantOffAck, 24, ack, U32, 4, kWireAny)
ZEM_WIRE_RECORD(SlotGrant, ZEM_SLOT_GRANT, kSlotGrantSize, 28, kWireAtLeast, 0)
ZEM_WIRE_API(SlotGrant, SlotGrantEncode, SlotGrantDecode)

// ---- a slot asked for and granted with the registration itself ----
// Notice 651 of a thread under the shared channel: the notice, then the ask. A server that
// does not know it reads the notice and answers a plain 652; the thread then asks by request.
#define ZEM_SLOT_NOTICE(F, Z)                                                                      \
    F(SlotNotice, kSlotNoticeOffWindow, 0, window, U32, 4, kWireAny)                               \
    F(SlotNotice, kSlotNoticeOffProcess, 4, processId, U32, 4, kWireAny)                           \
    F(SlotNotice, kSlotNoticeOffVersion, 8, version, U32, 4, kWireAny)                             \
    F(SlotNotice, kSlotNoticeOffNonce, 12, nonce, U32s, 8, kWireAny)
ZEM_WIRE_RECORD(SlotNotice, ZEM_SLOT_NOTICE, kSlotNoticeSize, 20, kWireExact, 0)
ZEM_WIRE_API(SlotNotice, SlotNoticeEncode, SlotNoticeDecode)

// Its answer 652: the worker's window, then the grant (a granted one only; a worker that
// could not make the slot answers a plain 652). A library that reads only the window reads
// the first 4 bytes.
#define ZEM_THREAD_WINDOW_GRANT(F, Z)                                                              \
    F(ThreadWindowGrant, kWindowGrantOffWindow, 0, window, U32, 4, kWireAny)                       \
    F(ThreadWindowGrant, kWindowGrantOffSection, 4, section, U32, 4, kWireAny)                     \
    F(ThreadWindowGrant, kWindowGrantOffRequestEvent, 8, requestEvent, U32, 4, kWireAny)           \
    F(ThreadWindowGrant, kWindowGrantOffAnswerEvent, 12, answerEvent, U32, 4, kWireAny)            \
    F(ThreadWindowGrant, kWindowGrantOffCapacity, 16, capacity, U32, 4, kWireAny)                  \
    F(ThreadWindowGrant, kWindowGrantOffAck, 20, ack, U32, 4, kWireAny)
ZEM_WIRE_RECORD(ThreadWindowGrant, ZEM_THREAD_WINDOW_GRANT, kThreadWindowGrantSize, 24, kWireExact,
                0)
ZEM_WIRE_API(ThreadWindowGrant, ThreadWindowGrantEncode, ThreadWindowGrantDecode)

} // namespace zem
