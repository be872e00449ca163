// The switch-client calls (121 to 139). Each request record is also the layout of its reply:
// the server answers with the record it received, its result (and out-record) filled in.
// Text fields are raw images: the first characters of the text, zero-padded; a text as long
// as its field fills it without terminator. Which length goes into a length field is the
// calling side's rule; the records only carry it.
#pragma once

#include "channel_wire.h"

namespace zem {

// Records the library copies unread between the server and the application; the layouts
// below say what the server puts in them.
constexpr size_t kIpcStatisticsSize = 32;
constexpr size_t kAvailablePathsMax = 20; // entries of the library's table
constexpr size_t kSwitchNameSize = 50;    // the 50-byte name fields of the management records

// ---- PathEntry, 66 bytes ----
// flags: 1 available, 2 connected, 4 selected; number: the position in the configuration,
// from 1; connects: times connected since IPC_INIT; changedBy: the process id of the client
// that last changed its state.
#define ZEM_PATH_ENTRY(F, Z)                                                                       \
    F(PathEntry, kPathEntryOffName, 0, name, Chars, kSwitchNameSize, kWireAny)                     \
    F(PathEntry, kPathEntryOffFlags, 50, flags, U32, 4, kWireAny)                                  \
    F(PathEntry, kPathEntryOffNumber, 54, number, I32, 4, kWireAny)                                \
    F(PathEntry, kPathEntryOffConnects, 58, connects, I32, 4, kWireAny)                            \
    F(PathEntry, kPathEntryOffChangedBy, 62, changedBy, U32, 4, kWireAny)
// The decoder reads the first 66 bytes.
ZEM_WIRE_RECORD_API(PathEntry, ZEM_PATH_ENTRY, kPathEntrySize, 66, PathEntryEncode, PathEntryDecode)

// ---- ErrInfo, 68 bytes ----
// code: the refusal, 0 for none; function: the function number that was refused; detail: a
// line number, or 0; subject: what it was about.
constexpr size_t kErrInfoSubjectSize = 56;
#define ZEM_ERR_INFO(F, Z)                                                                         \
    F(ErrInfoRecord, kErrInfoOffCode, 0, code, I32, 4, kWireAny)                                   \
    F(ErrInfoRecord, kErrInfoOffFunction, 4, function, U32, 4, kWireAny)                           \
    F(ErrInfoRecord, kErrInfoOffDetail, 8, detail, I32, 4, kWireAny)                               \
    F(ErrInfoRecord, kErrInfoOffSubject, 12, subject, Chars, kErrInfoSubjectSize, kWireAny)
// The decoder takes exactly 68 bytes.
ZEM_WIRE_RECORD_API(ErrInfoRecord, ZEM_ERR_INFO, kErrInfoSize, 68, ErrInfoEncode, ErrInfoDecode)

// ---- IpcStatistics, 32 bytes: eight uint32 counters ----
constexpr size_t kIpcStatisticsCounters = 8;
void IpcStatisticsEncode(uint8_t out[kIpcStatisticsSize],
                         const uint32_t counts[kIpcStatisticsCounters]);
bool IpcStatisticsDecode(Payload p, uint32_t counts[kIpcStatisticsCounters]); // exactly 32 bytes

// Zeroes a text field and places the first `count` characters of `text` (at most `width`).
void SwitchTextPut(char *field, size_t width, const char *text, size_t count);

// ---- asiRegister / asiDeregister request, 280 bytes; reply: int32 result at 0 ----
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
constexpr size_t kRegisterReplyOffResult = 0;
constexpr size_t kRegisterReplySize = 4;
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
constexpr size_t kCallBackTextSize = 256;
// A text's length says how many of its field's bytes are sent; the rest are zeros.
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
// False when a text length exceeds its field (nothing is written then).
bool CallBackPayloadEncode(uint8_t out[kCallBackPayloadSize], const CallBackMessage &m);
// False when the payload is shorter than 542 bytes or a text length exceeds 256; bytes
// after the record are ignored.
bool CallBackPayloadDecode(Payload p, CallBackMessage *out);

// ---- the six path calls: request and reply, 263 bytes ----
constexpr size_t kPathNameSize = 255;
#define ZEM_PATH_REQUEST(F, Z)                                                                     \
    F(PathRequest, kPathOffNameLength, 0, nameLength, I32, 4, kWireAny)                            \
    F(PathRequest, kPathOffResult, 4, result, I32, 4, kWireAny)                                    \
    F(PathRequest, kPathOffName, 8, name, Chars, kPathNameSize, kWireAny)
// The decoder takes exactly 263 bytes.
ZEM_WIRE_RECORD_API(PathRequest, ZEM_PATH_REQUEST, kPathRequestSize, 263, PathRequestEncode,
                    PathRequestDecode)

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
#define ZEM_ERROR_GET_REPLY(F, Z)                                                                  \
    F(ErrorGetReply, kErrorGetOffResult, 0, result, I32, 4, kWireAny)                              \
    F(ErrorGetReply, kErrorGetOffErrInfo, 4, errInfo, Bytes, kErrInfoSize, kWireAny)
// The decoder takes exactly 72 bytes.
ZEM_WIRE_RECORD_API(ErrorGetReply, ZEM_ERROR_GET_REPLY, kErrorGetReplySize, 72, ErrorGetReplyEncode,
                    ErrorGetReplyDecode)

// ---- asiErrorText request, 72 bytes; reply: a zero-terminated text ----
#define ZEM_ERROR_TEXT_REQUEST(F, Z)                                                               \
    F(ErrorTextRequest, kErrorTextOffParam, 0, textParam, I32, 4, kWireAny)                        \
    F(ErrorTextRequest, kErrorTextOffErrInfo, 4, errInfo, Bytes, kErrInfoSize, kWireAny)
// The decoder takes exactly 72 bytes.
ZEM_WIRE_RECORD_API(ErrorTextRequest, ZEM_ERROR_TEXT_REQUEST, kErrorTextRequestSize, 72,
                    ErrorTextRequestEncode, ErrorTextRequestDecode)
constexpr size_t kErrorTextMax = 72; // characters the library hands back
// The text and its terminator; returns the size, or 0 when it does not fit.
size_t ErrorTextReplyEncode(uint8_t *out, size_t capacity, const char *text);
// The reply's last byte counts as its terminator. Writes at most kErrorTextMax characters to
// `out`, zero-padded to kErrorTextMax + 1 bytes; returns how many (0: the server has no text).
size_t ErrorTextReplyDecode(Payload p, char out[kErrorTextMax + 1]);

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
// The decoder takes exactly 184 bytes.
ZEM_WIRE_RECORD_API(InitRequest, ZEM_INIT_REQUEST, kInitRequestSize, 184, InitRequestEncode,
                    InitRequestDecode)

// ---- IPC_RESET request and reply, 120 bytes ----
#define ZEM_RESET_REQUEST(F, Z)                                                                    \
    F(ResetRequest, kResetOffPathNameLength, 0, pathNameLength, I32, 4, kWireAny)                  \
    F(ResetRequest, kResetOffRootNodeLength, 4, rootNodeLength, I32, 4, kWireAny)                  \
    F(ResetRequest, kResetOffIpcFlags, 8, ipcFlags, I32, 4, kWireAny)                              \
    F(ResetRequest, kResetOffNodeFlags, 12, nodeFlags, I32, 4, kWireAny)                           \
    F(ResetRequest, kResetOffResult, 16, result, I32, 4, kWireAny)                                 \
    F(ResetRequest, kResetOffPathName, 20, pathName, Chars, kSwitchNameSize, kWireAny)             \
    F(ResetRequest, kResetOffRootNode, 70, rootNode, Chars, kSwitchNameSize, kWireAny)
// The decoder takes exactly 120 bytes.
ZEM_WIRE_RECORD_API(ResetRequest, ZEM_RESET_REQUEST, kResetRequestSize, 120, ResetRequestEncode,
                    ResetRequestDecode)

// ---- IPC_GET_STATISTICS request and reply, 90 bytes ----
#define ZEM_STATISTICS_REQUEST(F, Z)                                                               \
    F(StatisticsRequest, kStatisticsOffResult, 0, result, I32, 4, kWireAny)                        \
    F(StatisticsRequest, kStatisticsOffModNameLength, 4, modNameLength, I32, 4, kWireAny)          \
    F(StatisticsRequest, kStatisticsOffModName, 8, modName, Chars, kSwitchNameSize, kWireAny)      \
    F(StatisticsRequest, kStatisticsOffRecord, 58, statistics, Bytes, kIpcStatisticsSize, kWireAny)
// The decoder takes exactly 90 bytes.
ZEM_WIRE_RECORD_API(StatisticsRequest, ZEM_STATISTICS_REQUEST, kStatisticsRequestSize, 90,
                    StatisticsRequestEncode, StatisticsRequestDecode)

// ---- TEST request and reply, 58 bytes ----
#define ZEM_TEST_REQUEST(F, Z)                                                                     \
    F(TestRequest, kTestOffRootNodeLength, 0, rootNodeLength, I32, 4, kWireAny)                    \
    F(TestRequest, kTestOffResult, 4, result, I32, 4, kWireAny)                                    \
    F(TestRequest, kTestOffRootNode, 8, rootNode, Chars, kSwitchNameSize, kWireAny)
// The decoder takes exactly 58 bytes.
ZEM_WIRE_RECORD_API(TestRequest, ZEM_TEST_REQUEST, kTestRequestSize, 58, TestRequestEncode,
                    TestRequestDecode)

// ---- IPC_SHUTDOWN: no request data; reply: int32 result at 0 (IntReplyEncode) ----
constexpr size_t kShutdownReplyOffResult = 0;
constexpr size_t kShutdownReplySize = 4;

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
// The decoder takes exactly 690 bytes.
ZEM_WIRE_RECORD_API(ZemOptionRequest, ZEM_ZEM_OPTION_REQUEST, kZemOptionRequestSize, 690,
                    ZemOptionRequestEncode, ZemOptionRequestDecode)

} // namespace zem
