// The sockets calls: connection, transfer, options, select, asynchronous select, ICMP
// messages, blocking hooks and the error state.
#pragma once

#include "channel_wire.h"

namespace zem {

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

// The records (bind and connect's AddressRequest, send's DataRequest, setsockopt's
// SetOptRequest, select's SelectRequest and FdSetImage, IcmpRequest and SetHookRequest) are
// described in wire_records.h; below, what their calls add.

// ---- AddressReply (accept, getpeername, getsockname): StatusReply, int32 length, 16 bytes ----
constexpr size_t kAddressReplyOffLength = 8;
constexpr size_t kAddressReplyOffAddress = 12;
constexpr size_t kAddressReplySize = 28;
// `address` may be NULL for 16 zero bytes.
void AddressReplyEncode(uint8_t out[kAddressReplySize], int32_t result, int32_t error,
                        int32_t addressLength, const uint8_t *address);

// ---- DataReply (recv, recvfrom): AddressReply, int32 data length, data ----
constexpr size_t kDataReplyOffDataLength = 28;
constexpr size_t kDataReplyOffData = 32;
constexpr size_t kDataReplyHeaderSize = 32;
// The header; the caller puts `dataLength` bytes at kDataReplyOffData.
void DataReplyEncodeHeader(uint8_t out[kDataReplyHeaderSize], int32_t result, int32_t error,
                           int32_t addressLength, const uint8_t *address, int32_t dataLength);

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

// ---- select reply: StatusReply, then the three result sets ----
constexpr size_t kSelectReplyOffRead = 8;
constexpr size_t kSelectReplyOffWrite = 268;
constexpr size_t kSelectReplyOffExcept = 528;
constexpr size_t kSelectReplySize = 788;
static_assert(kSelectReplyOffExcept + kFdSetSize == kSelectReplySize, "layout");

// False unless the payload is exactly kSelectRequestSize bytes, no count exceeds the 64 slots
// and the timeout flag is 0 or 1.
bool SelectRequestDecode(Payload p, SelectRequest *out);
void SelectReplyEncode(uint8_t out[kSelectReplySize], int32_t result, int32_t error,
                       const FdSetImage sets[kSelectSets]);

// ---- ICMP_MESSAGE ----
// False when the header is short or the record's data length disagrees with what follows.
bool IcmpRequestDecode(Payload p, IcmpRequest *out);

// ---- blocking hooks ----
constexpr const char *kHookMessageName = "SETBLOCKINGHOOK";
constexpr const char *kHookWindowName = "BLOCKINGHOOK32"; // class and title

// WSASetBlockingHook request.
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
