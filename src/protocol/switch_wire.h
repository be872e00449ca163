// The switch-client calls (121 to 139). Each request record is also the layout of its reply:
// the server answers with the record it received, its result (and out-record) filled in.
// Text fields are raw images: the first characters of the text, zero-padded; a text as long
// as its field fills it without terminator. Which length goes into a length field is the
// calling side's rule; the records only carry it.
#pragma once

#include "channel_wire.h"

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

// Records the library copies unread between the server and the application; the layouts
// below say what the server puts in them.
constexpr size_t kErrInfoSize = 68;
constexpr size_t kIpcStatisticsSize = 32;
constexpr size_t kPathEntrySize = 66;
constexpr size_t kAvailablePathsMax = 20; // entries of the library's table
constexpr size_t kSwitchNameSize = 50;    // the 50-byte name fields of the management records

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
