// The sockets calls: connection, transfer, options, select, asynchronous select, ICMP
// messages, blocking hooks and the error state.
#pragma once

#include "channel_wire.h"

namespace zem {

constexpr size_t kAddressSize = 16; // a sockaddr travels as exactly 16 bytes

// ---- requests of int32 fields (IntsEncode / IntsDecode), by field index ----
// The server takes the socket of every request that has one from index 0.
enum : size_t { kSocketReqFamily, kSocketReqType, kSocketReqProtocol, kSocketRequestFields };
enum : size_t { kListenReqSocket, kListenReqBacklog, kListenRequestFields };
enum : size_t {
    kAcceptReqSocket,
    kAcceptReqCapacity, // value at addrlen (or 0)
    kAcceptRequestFields
};
enum : size_t { kCloseReqSocket, kCloseRequestFields };
enum : size_t { kShutdownReqSocket, kShutdownReqHow, kShutdownRequestFields };
enum : size_t {
    kReceiveReqSocket,
    kReceiveReqLength,
    kReceiveReqFlags,
    kReceiveReqFromCapacity, // value at fromlen (or 0)
    kReceiveRequestFields
};
enum : size_t {
    kGetOptReqSocket,
    kGetOptReqLevel,
    kGetOptReqName,
    kGetOptReqCapacity, // value at optlen
    kGetOptRequestFields
};
// getpeername / getsockname.
enum : size_t {
    kNameReqSocket,
    kNameReqCapacity, // value at namelen
    kNameRequestFields
};
enum : size_t {
    kIoctlReqSocket,
    kIoctlReqCommand,
    kIoctlReqArgument, // value at argp
    kIoctlRequestFields
};
enum : size_t {
    kHostNameReqCapacity, // namelen
    kHostNameRequestFields
};
enum : size_t {
    kAsyncSelectReqSocket,
    kAsyncSelectReqWindow,
    kAsyncSelectReqMessage,
    kAsyncSelectReqEvents,
    kAsyncSelectRequestFields
};
static_assert(kSocketRequestFields == 3 && kListenRequestFields == 2 && kAcceptRequestFields == 2 &&
                  kCloseRequestFields == 1 && kShutdownRequestFields == 2 &&
                  kReceiveRequestFields == 4 && kGetOptRequestFields == 4 &&
                  kNameRequestFields == 2 && kIoctlRequestFields == 3 &&
                  kHostNameRequestFields == 1 && kAsyncSelectRequestFields == 4,
              "layout");

// ---- bind / connect: int32 s, 16 address bytes, int32 namelen ----
#define ZEM_ADDRESS_REQUEST(F, Z)                                                                  \
    F(AddressRequest, kAddressRequestOffSocket, 0, s, I32, 4, kWireAny)                            \
    F(AddressRequest, kAddressRequestOffAddress, 4, address, Bytes, kAddressSize, kWireAny)        \
    F(AddressRequest, kAddressRequestOffLength, 20, length, I32, 4, kWireAny)
ZEM_WIRE_RECORD_API(AddressRequest, ZEM_ADDRESS_REQUEST, kAddressRequestSize, 24,
                    AddressRequestEncode, AddressRequestDecode)

// ---- AddressReply (accept, getpeername, getsockname): StatusReply, int32 length, 16 bytes ----
constexpr size_t kAddressReplyOffLength = 8;
constexpr size_t kAddressReplyOffAddress = 12;
constexpr size_t kAddressReplySize = 28;
// `address` may be NULL for 16 zero bytes.
void AddressReplyEncode(uint8_t out[kAddressReplySize], int32_t result, int32_t error,
                        int32_t addressLength, const uint8_t *address);

// ---- send / sendto: 36-byte header, then the data ----
// data: decoding, points into the payload, `length` bytes.
#define ZEM_DATA_REQUEST(F, Z)                                                                     \
    F(DataRequest, kDataRequestOffSocket, 0, s, I32, 4, kWireAny)                                  \
    F(DataRequest, kDataRequestOffLength, 4, length, I32, 4, kWireAny)                             \
    F(DataRequest, kDataRequestOffFlags, 8, flags, I32, 4, kWireAny)                               \
    F(DataRequest, kDataRequestOffAddress, 12, address, Bytes, kAddressSize, kWireAny)             \
    F(DataRequest, kDataRequestOffAddressLength, 28, addressLength, I32, 4, kWireAny)              \
    F(DataRequest, kDataRequestOffHasAddress, 32, hasAddress, I32, 4, kWireAny)                    \
    F(DataRequest, kDataRequestOffData, 36, data, Tail, 0, kWireAny)
// Writes the header; the caller copies the data behind it.
// False when the header is short or `length` disagrees with the data that follow.
ZEM_WIRE_RECORD_API(DataRequest, ZEM_DATA_REQUEST, kDataRequestHeaderSize, 36,
                    DataRequestEncodeHeader, DataRequestDecode)

// ---- DataReply (recv, recvfrom): AddressReply, int32 data length, data ----
constexpr size_t kDataReplyOffDataLength = 28;
constexpr size_t kDataReplyOffData = 32;
constexpr size_t kDataReplyHeaderSize = 32;
// The header; the caller puts `dataLength` bytes at kDataReplyOffData.
void DataReplyEncodeHeader(uint8_t out[kDataReplyHeaderSize], int32_t result, int32_t error,
                           int32_t addressLength, const uint8_t *address, int32_t dataLength);

// ---- setsockopt: int32 s, level, optname, optlen, then optlen bytes ----
// value: decoding, points into the payload.
#define ZEM_SET_OPT_REQUEST(F, Z)                                                                  \
    F(SetOptRequest, kSetOptRequestOffSocket, 0, s, I32, 4, kWireAny)                              \
    F(SetOptRequest, kSetOptRequestOffLevel, 4, level, I32, 4, kWireAny)                           \
    F(SetOptRequest, kSetOptRequestOffName, 8, name, I32, 4, kWireAny)                             \
    F(SetOptRequest, kSetOptRequestOffLength, 12, length, I32, 4, kWireAny)                        \
    F(SetOptRequest, kSetOptRequestOffValue, 16, value, Tail, 0, kWireAny)
ZEM_WIRE_RECORD_API(SetOptRequest, ZEM_SET_OPT_REQUEST, kSetOptRequestHeaderSize, 16,
                    SetOptRequestEncodeHeader, SetOptRequestDecode)

// ---- OptionReply (getsockopt): StatusReply, int32 length, value ----
constexpr size_t kOptionReplyOffLength = 8;
constexpr size_t kOptionReplyOffValue = 12;
constexpr size_t kOptionReplyHeaderSize = 12;
// The header; the caller puts `length` bytes at kOptionReplyOffValue.
void OptionReplyEncodeHeader(uint8_t out[kOptionReplyHeaderSize], int32_t result, int32_t error,
                             int32_t length);

// ---- ioctlsocket reply: StatusReply, int32 argument value after the command ----
constexpr size_t kIoctlReplyOffValue = 8;
constexpr size_t kIoctlReplySize = 12;
void IoctlReplyEncode(uint8_t out[kIoctlReplySize], int32_t result, int32_t error, int32_t value);

// ---- HostNameReply (gethostname): int32 L, L name bytes, int32 result; no error field ----
constexpr size_t kHostNameReplyOffLength = 0;
constexpr size_t kHostNameReplyOffName = 4;
// The name and result of a reply; false when L is negative or runs past the payload.
bool HostNameReplyDecode(Payload p, const uint8_t **name, size_t *length, int32_t *result);
// Returns the size written, or 0 when it does not fit.
size_t HostNameReplyEncode(uint8_t *out, size_t capacity, const char *name, size_t length,
                           int32_t result);

// ---- select: int32 nfds, three 260-byte sets, timeval, 1-byte timeout flag ----
constexpr size_t kFdSetSize = 260;
constexpr size_t kFdSetSlots = 64;
// The sets are FdSetImage records (below); the timeout flag is 0 or 1.
#define ZEM_SELECT_REQUEST(F, Z)                                                                   \
    F(SelectRequest, kSelectRequestOffNfds, 0, nfds, I32, 4, kWireAny)                             \
    F(SelectRequest, kSelectRequestOffRead, 4, sets[kSelectRead], Nested, kFdSetSize,              \
      kFdSetLayout)                                                                                \
    F(SelectRequest, kSelectRequestOffWrite, 264, sets[kSelectWrite], Nested, kFdSetSize,          \
      kFdSetLayout)                                                                                \
    F(SelectRequest, kSelectRequestOffExcept, 524, sets[kSelectExcept], Nested, kFdSetSize,        \
      kFdSetLayout)                                                                                \
    F(SelectRequest, kSelectRequestOffSeconds, 784, seconds, I32, 4, kWireAny)                     \
    F(SelectRequest, kSelectRequestOffMicroseconds, 788, microseconds, I32, 4, kWireAny)           \
    F(SelectRequest, kSelectRequestOffHasTimeout, 792, hasTimeout, Flag, 1, WireRange(0, 1))
ZEM_WIRE_OFFSETS(ZEM_SELECT_REQUEST)
constexpr size_t kSelectRequestSize = 793;
// select reply: StatusReply, then the three result sets.
constexpr size_t kSelectReplyOffRead = 8;
constexpr size_t kSelectReplyOffWrite = 268;
constexpr size_t kSelectReplyOffExcept = 528;
constexpr size_t kSelectReplySize = 788;
static_assert(kSelectReplyOffExcept + kFdSetSize == kSelectReplySize, "layout");

// A descriptor set as it travels: int32 count (at most the 64 slots), then 64 socket slots
// of 4 bytes.
#define ZEM_FD_SET(F, Z)                                                                           \
    F(FdSetImage, kFdSetOffCount, 0, count, U32, 4, WireRange(0, kFdSetSlots))                     \
    F(FdSetImage, kFdSetOffSlots, 4, slots, U32s, 4 * kFdSetSlots, kWireAny)
ZEM_WIRE_RECORD(FdSetImage, ZEM_FD_SET)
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

// ---- ICMP_MESSAGE: 16-byte destination, 11-byte error record, int32 timeout, attached data ----
// The error record's uint16 at 6 counts the data after the header.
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
// The pointers point into the payload.
struct IcmpRequest {
    const uint8_t *dest;  // kAddressSize bytes
    const uint8_t *error; // kIcmpErrorSize bytes
    int32_t timeout;
    const uint8_t *data;
    uint16_t dataLength;
};
// False when the header is short or the record's data length disagrees with what follows.
bool IcmpRequestDecode(Payload p, IcmpRequest *out);

// ---- blocking hooks ----
constexpr const char *kHookMessageName = "SETBLOCKINGHOOK";
constexpr const char *kHookWindowName = "BLOCKINGHOOK32"; // class and title

// WSASetBlockingHook request: int32 0, int32 hook window, int32 message id, int32 0.
constexpr size_t kSetHookOffReserved = 0;
constexpr size_t kSetHookOffReserved2 = 12;
#define ZEM_SET_HOOK_REQUEST(F, Z)                                                                 \
    Z(kSetHookOffReserved, 4, WireIs(0))                                                           \
    F(SetHookRequest, kSetHookOffWindow, 4, window, U32, 4, kWireAny)                              \
    F(SetHookRequest, kSetHookOffMessage, 8, message, U32, 4, kWireAny)                            \
    Z(kSetHookOffReserved2, 4, WireIs(0))
ZEM_WIRE_RECORD(SetHookRequest, ZEM_SET_HOOK_REQUEST)
constexpr size_t kSetHookRequestSize = 16;
void SetHookRequestEncode(uint8_t out[kSetHookRequestSize], uint32_t window, uint32_t message);
// False unless the payload is exactly 16 bytes with both reserved fields 0.
bool SetHookRequestDecode(Payload p, SetHookRequest *out);

// ---- WSASetLastError request: int32 error code ----
// (WSAGetLastError answers with a single int32 reply.)
constexpr size_t kSetErrorOffCode = 0;
constexpr size_t kSetErrorSize = 4;
// False unless the payload is exactly the 4-byte code.
bool SetErrorDecode(Payload p, int32_t *code);

} // namespace zem
