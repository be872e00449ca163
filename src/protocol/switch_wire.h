// The switch-client calls (121 to 139). Each request record is also the layout of its reply:
// the server answers with the record it received, its result (and out-record) filled in.
// Text fields are raw images: the first characters of the text, zero-padded; a text as long
// as its field fills it without terminator. Which length goes into a length field is the
// calling side's rule; the records only carry it.
#pragma once

#include "channel_wire.h"

namespace zem {

// The records (PathEntry, ErrInfoRecord, RegisterRequest, CallBackMessage, PathRequest,
// ErrorGetReply, ErrorTextRequest, InitRequest, ResetRequest, StatisticsRequest, TestRequest
// and ZemOptionRequest) are described in wire_records.h; below, what their calls add.
// The library copies ErrInfo and IpcStatistics records unread between the server and the
// application.
constexpr size_t kAvailablePathsMax = 20; // entries of the library's table

// ---- IpcStatistics, 32 bytes: eight uint32 counters ----
constexpr size_t kIpcStatisticsCounters = 8;
void IpcStatisticsEncode(uint8_t out[kIpcStatisticsSize],
                         const uint32_t counts[kIpcStatisticsCounters]);
bool IpcStatisticsDecode(Payload p, uint32_t counts[kIpcStatisticsCounters]); // exactly 32 bytes

// Zeroes a text field and places the first `count` characters of `text` (at most `width`).
void SwitchTextPut(char *field, size_t width, const char *text, size_t count);

// ---- asiRegister / asiDeregister reply: int32 result at 0 ----
constexpr size_t kRegisterReplyOffResult = 0;
constexpr size_t kRegisterReplySize = 4;
void RegisterReplyEncode(uint8_t out[kRegisterReplySize], int32_t result);
bool RegisterReplyDecode(Payload p, int32_t *result); // false when no result field

// ---- callback message (server -> callback window) ----
// False when a text length exceeds its field (nothing is written then).
bool CallBackPayloadEncode(uint8_t out[kCallBackPayloadSize], const CallBackMessage &m);
// False when the payload is shorter than 542 bytes or a text length exceeds 256; bytes
// after the record are ignored.
bool CallBackPayloadDecode(Payload p, CallBackMessage *out);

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

// ---- asiErrorText reply: a zero-terminated text ----
constexpr size_t kErrorTextMax = 72; // characters the library hands back
// The text and its terminator; returns the size, or 0 when it does not fit.
size_t ErrorTextReplyEncode(uint8_t *out, size_t capacity, const char *text);
// The reply's last byte counts as its terminator. Writes at most kErrorTextMax characters to
// `out`, zero-padded to kErrorTextMax + 1 bytes; returns how many (0: the server has no text).
size_t ErrorTextReplyDecode(Payload p, char out[kErrorTextMax + 1]);

// ---- IPC_SHUTDOWN: no request data; reply: int32 result at 0 (IntReplyEncode) ----
constexpr size_t kShutdownReplyOffResult = 0;
constexpr size_t kShutdownReplySize = 4;

} // namespace zem
