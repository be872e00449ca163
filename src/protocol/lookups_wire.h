// The database lookups (51 to 56) and their asynchronous forms (102 to 108): the entry
// records the server answers with, the requests and the completion the server posts.
#pragma once

#include "channel_wire.h"

namespace zem {

// ===== database lookups =====

// The entry records (HostRecord, ServiceRecord, ProtocolRecord) are described in
// wire_records.h; their texts are coded here.

enum EntryDecode {
    kEntryFound,
    kEntryNotFound,  // name length -1
    kEntryMalformed, // shorter than the record, a length outside 0..99, or a text with a
                     // zero byte inside its length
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

// gethostbyaddr (51): HostByAddrRequest (wire_records.h).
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
// or 0..99, with no zero byte inside the text it measures.
bool ServByNameRequestDecode(Payload p, ServiceRequest *out);
bool ServByPortRequestDecode(Payload p, ServiceRequest *out);

// getprotobynumber (54): int32 number (IntsEncode / IntsDecode).
enum : size_t { kProtoByNumberReqNumber, kProtoByNumberRequestFields };
static_assert(kProtoByNumberRequestFields == 1, "layout");

// ===== asynchronous lookups =====

// Requests 102 to 107: AsyncLookupRequest and a layout for each kind (wire_records.h).
// 108: CancelRequest (wire_records.h).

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

// ASYNC_REPLY (654), server to library: AsyncReply (wire_records.h).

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
