/*
 * Translates the switch messages, such as registration, callbacks, path lists, options and error
 * records, between structs and fixed wire layouts. Integers go through the PutU32 and GetU32
 * family field by field, while names and embedded records are copied as blocks of fixed width.
 * Most decoders demand the exact message size; a few accept longer payloads or cut a list or text
 * down to what arrived. Length fields are mostly passed on without being compared with the width
 * of their text field, so callers must bound them before use. The functions keep no state between
 * calls.
 */
#include "switch_wire.h"

namespace zem {

namespace {

// The cast keeps the bit pattern, so -1 is written as 0xFFFFFFFF and GetI32 turns it back into -1.
// Negative results and counts therefore survive the trip.
void PutI32(uint8_t *out, size_t offset, int32_t v) {
    PutU32(out + offset, uint32_t(v));
}
int32_t GetI32(const uint8_t *in, size_t offset) {
    return int32_t(GetU32(in + offset));
}

} // namespace

void PathEntryEncode(uint8_t out[kPathEntrySize], const PathEntry &e) {
    // The full name field is copied, not just the text up to a terminator, so the caller must have
    // filled all kSwitchNameSize bytes. SwitchTextPut does this by zeroing the rest.
    memcpy(out + kPathEntryOffName, e.name, kSwitchNameSize);
    PutU32(out + kPathEntryOffFlags, e.flags);
    PutU32(out + kPathEntryOffNumber, uint32_t(e.number));
    PutU32(out + kPathEntryOffConnects, uint32_t(e.connects));
    PutU32(out + kPathEntryOffChangedBy, e.changedBy);
}

bool PathEntryDecode(Payload p, PathEntry *out) {
    // Only a minimum size is required, unlike in most decoders here. An entry can thus be decoded
    // from a payload that starts at it and continues with further entries.
    if (!PayloadHas(p, 0, kPathEntrySize))
        return false;
    memcpy(out->name, p.data + kPathEntryOffName, kSwitchNameSize);
    out->flags = GetU32(p.data + kPathEntryOffFlags);
    out->number = int32_t(GetU32(p.data + kPathEntryOffNumber));
    out->connects = int32_t(GetU32(p.data + kPathEntryOffConnects));
    out->changedBy = GetU32(p.data + kPathEntryOffChangedBy);
    return true;
}

void ErrInfoEncode(uint8_t out[kErrInfoSize], const ErrInfoRecord &r) {
    PutU32(out + kErrInfoOffCode, uint32_t(r.code));
    PutU32(out + kErrInfoOffFunction, r.function);
    PutU32(out + kErrInfoOffDetail, uint32_t(r.detail));
    memcpy(out + kErrInfoOffSubject, r.subject, kErrInfoSubjectSize);
}

// Takes a record that stands alone. Messages that embed one copy its kErrInfoSize bytes
// unconverted, so those bytes have to be cut out as a payload of exactly that size before they can
// be decoded here.
bool ErrInfoDecode(Payload p, ErrInfoRecord *out) {
    if (p.size != kErrInfoSize)
        return false;
    out->code = int32_t(GetU32(p.data + kErrInfoOffCode));
    out->function = GetU32(p.data + kErrInfoOffFunction);
    out->detail = int32_t(GetU32(p.data + kErrInfoOffDetail));
    memcpy(out->subject, p.data + kErrInfoOffSubject, kErrInfoSubjectSize);
    return true;
}

void IpcStatisticsEncode(uint8_t out[kIpcStatisticsSize],
                         const uint32_t counts[kIpcStatisticsCounters]) {
    // Counters lie back to back at 4 bytes each, so counter 3 starts at byte 12. Their order in
    // the array is the wire order.
    for (size_t i = 0; i < kIpcStatisticsCounters; i++)
        PutU32(out + 4 * i, counts[i]);
}

bool IpcStatisticsDecode(Payload p, uint32_t counts[kIpcStatisticsCounters]) {
    if (p.size != kIpcStatisticsSize)
        return false;
    for (size_t i = 0; i < kIpcStatisticsCounters; i++)
        counts[i] = GetU32(p.data + 4 * i);
    return true;
}

// Fills a fixed-width text field, cutting text that is too long. With width 8 and count 3, three
// bytes are copied and five stay zero. When count reaches or exceeds width there is no terminator,
// so readers must go by the field width or a separate length. A null text gives an all-zero field.
void SwitchTextPut(char *field, size_t width, const char *text, size_t count) {
    memset(field, 0, width);
    if (text)
        memcpy(field, text, count < width ? count : width);
}

void RegisterRequestEncode(uint8_t out[kRegisterRequestSize], const RegisterRequest &r) {
    // The four parameters have separate offset constants, so each array index is paired with its
    // offset by hand; the decoder must keep the same pairing.
    PutI32(out, kRegisterOffParam1, r.params[0]);
    PutI32(out, kRegisterOffParam2, r.params[1]);
    PutI32(out, kRegisterOffParam3, r.params[2]);
    PutI32(out, kRegisterOffParam4, r.params[3]);
    memcpy(out + kRegisterOffModuleName, r.moduleName, kRegisterModuleNameSize);
    PutU32(out + kRegisterOffMsgId, r.msgId);
    PutU32(out + kRegisterOffWindow, r.window);
}

bool RegisterRequestDecode(Payload p, RegisterRequest *out) {
    if (p.size != kRegisterRequestSize)
        return false;
    out->params[0] = GetI32(p.data, kRegisterOffParam1);
    out->params[1] = GetI32(p.data, kRegisterOffParam2);
    out->params[2] = GetI32(p.data, kRegisterOffParam3);
    out->params[3] = GetI32(p.data, kRegisterOffParam4);
    memcpy(out->moduleName, p.data + kRegisterOffModuleName, kRegisterModuleNameSize);
    out->msgId = GetU32(p.data + kRegisterOffMsgId);
    out->window = GetU32(p.data + kRegisterOffWindow);
    return true;
}

void RegisterReplyEncode(uint8_t out[kRegisterReplySize], int32_t result) {
    PutI32(out, kRegisterReplyOffResult, result);
}

bool RegisterReplyDecode(Payload p, int32_t *result) {
    // The result is read without an exact size test, so extra bytes behind it do not cause a
    // refusal.
    return PayloadI32(p, kRegisterReplyOffResult, result);
}

bool CallBackPayloadEncode(uint8_t out[kCallBackPayloadSize], const CallBackMessage &m) {
    // Both lengths are tested before anything is written, because they drive the copies below. An
    // oversized text returns false and leaves the buffer untouched.
    if (m.text1Length > kCallBackTextSize || m.text2Length > kCallBackTextSize)
        return false;
    // Clearing first is needed because only the used part of each text is copied. Without it, the
    // unused tail of a text field would carry old buffer content onto the wire.
    memset(out, 0, kCallBackPayloadSize);
    PutU16(out + kCallBackOffMsgWord, m.msgWord);
    PutU32(out + kCallBackOffLong1, m.msgLong1);
    PutU32(out + kCallBackOffLong2, m.msgLong2);
    PutU32(out + kCallBackOffLong3, m.msgLong3);
    PutU32(out + kCallBackOffText1Length, m.text1Length);
    memcpy(out + kCallBackOffText1, m.text1, m.text1Length);
    PutU32(out + kCallBackOffText2Length, m.text2Length);
    memcpy(out + kCallBackOffText2, m.text2, m.text2Length);
    PutU32(out + kCallBackOffLong4, m.msgLong4);
    PutU32(out + kCallBackOffLong5, m.msgLong5);
    return true;
}

bool CallBackPayloadDecode(Payload p, CallBackMessage *out) {
    if (!PayloadHas(p, 0, kCallBackPayloadSize))
        return false;
    // The lengths stay in locals until both have passed, so a refused payload leaves the output
    // unchanged.
    uint32_t length1 = GetU32(p.data + kCallBackOffText1Length);
    uint32_t length2 = GetU32(p.data + kCallBackOffText2Length);
    if (length1 > kCallBackTextSize || length2 > kCallBackTextSize)
        return false;
    out->msgWord = GetU16(p.data + kCallBackOffMsgWord);
    out->msgLong1 = GetU32(p.data + kCallBackOffLong1);
    out->msgLong2 = GetU32(p.data + kCallBackOffLong2);
    out->msgLong3 = GetU32(p.data + kCallBackOffLong3);
    out->msgLong4 = GetU32(p.data + kCallBackOffLong4);
    out->msgLong5 = GetU32(p.data + kCallBackOffLong5);
    out->text1Length = length1;
    // The whole field is copied whatever the length says. Only the first text1Length bytes are
    // meaningful, and a text that fills the field has no terminator; the second text works the
    // same way.
    memcpy(out->text1, p.data + kCallBackOffText1, kCallBackTextSize);
    out->text2Length = length2;
    memcpy(out->text2, p.data + kCallBackOffText2, kCallBackTextSize);
    return true;
}

void PathRequestEncode(uint8_t out[kPathRequestSize], const PathRequest &r) {
    // The name is sent at full width and nameLength travels beside it unchecked, so it is up to
    // the caller to make the two agree.
    PutI32(out, kPathOffNameLength, r.nameLength);
    PutI32(out, kPathOffResult, r.result);
    memcpy(out + kPathOffName, r.name, kPathNameSize);
}

bool PathRequestDecode(Payload p, PathRequest *out) {
    if (p.size != kPathRequestSize)
        return false;
    out->nameLength = GetI32(p.data, kPathOffNameLength);
    out->result = GetI32(p.data, kPathOffResult);
    memcpy(out->name, p.data + kPathOffName, kPathNameSize);
    return true;
}

size_t AvailPathsReplyEncode(uint8_t *out, size_t capacity, int32_t count, const uint8_t *entries) {
    // A negative count can serve as a value without entries: -1 is written to the count field as
    // it is, but no entry bytes follow.
    size_t n = count > 0 ? size_t(count) : 0;
    // Dividing the limit instead of multiplying n keeps the test itself from overflowing. Past
    // this point the total below cannot wrap and slip under the capacity test.
    if (n > (SIZE_MAX - kAvailPathsOffEntries) / kPathEntrySize)
        return 0;
    size_t total = kAvailPathsOffEntries + n * kPathEntrySize;
    if (capacity < total)
        return 0;
    PutI32(out, kAvailPathsOffCount, count);
    // With nothing to copy, entries is not touched and may be null.
    if (n)
        memcpy(out + kAvailPathsOffEntries, entries, n * kPathEntrySize);
    return total;
}

bool AvailPathsReplyDecode(Payload p, AvailPathsReply *out) {
    if (!PayloadI32(p, kAvailPathsOffCount, &out->count))
        return false;
    // Integer division drops an incomplete entry at the end. The subtraction relies on the count
    // having been read successfully just above, which refuses payloads too short to hold it.
    size_t whole = (p.size - kAvailPathsOffEntries) / kPathEntrySize;
    size_t claimed = out->count > 0 ? size_t(out->count) : 0;
    out->entries = p.data + kAvailPathsOffEntries;
    // The smaller number wins: a count of 5 with bytes for 3 entries gives 3, and a count of 2
    // with the same bytes gives 2. The count field keeps the claimed value, so loops over entries
    // must use entriesPresent.
    out->entriesPresent = claimed < whole ? claimed : whole;
    return true;
}

void ErrorGetReplyEncode(uint8_t out[kErrorGetReplySize], const ErrorGetReply &r) {
    PutI32(out, kErrorGetOffResult, r.result);
    // The error record is copied as raw bytes, so it must already be in the form ErrInfoEncode
    // produces.
    memcpy(out + kErrorGetOffErrInfo, r.errInfo, kErrInfoSize);
}

bool ErrorGetReplyDecode(Payload p, ErrorGetReply *out) {
    if (p.size != kErrorGetReplySize)
        return false;
    out->result = GetI32(p.data, kErrorGetOffResult);
    memcpy(out->errInfo, p.data + kErrorGetOffErrInfo, kErrInfoSize);
    return true;
}

void ErrorTextRequestEncode(uint8_t out[kErrorTextRequestSize], const ErrorTextRequest &r) {
    PutI32(out, kErrorTextOffParam, r.textParam);
    memcpy(out + kErrorTextOffErrInfo, r.errInfo, kErrInfoSize);
}

bool ErrorTextRequestDecode(Payload p, ErrorTextRequest *out) {
    if (p.size != kErrorTextRequestSize)
        return false;
    out->textParam = GetI32(p.data, kErrorTextOffParam);
    // The embedded record comes out still encoded; its fields are not examined here.
    memcpy(out->errInfo, p.data + kErrorTextOffErrInfo, kErrInfoSize);
    return true;
}

size_t ErrorTextReplyEncode(uint8_t *out, size_t capacity, const char *text) {
    // The terminator is part of the message, so "abc" takes 4 bytes and an empty text takes 1. A
    // return of 0 therefore can only mean that the text did not fit.
    size_t total = strlen(text) + 1;
    if (capacity < total)
        return 0;
    memcpy(out, text, total);
    return total;
}

size_t ErrorTextReplyDecode(Payload p, char out[kErrorTextMax + 1]) {
    // Zeroing the whole buffer supplies the terminator for the copy below and also makes an empty
    // payload yield an empty string.
    memset(out, 0, kErrorTextMax + 1);
    if (p.size == 0)
        return 0;
    // The last byte is the terminator, whatever the server put there.
    size_t n = strnlen(reinterpret_cast<const char *>(p.data), p.size - 1);
    // Longer text is cut so that one zero byte remains at the end of the buffer. The limit of
    // p.size - 1 also applies: five bytes "abcde" without a terminator come out as "abcd".
    if (n > kErrorTextMax)
        n = kErrorTextMax;
    memcpy(out, p.data, n);
    return n;
}

void InitRequestEncode(uint8_t out[kInitRequestSize], const InitRequest &r) {
    PutI32(out, kInitOffCfgFileLength, r.cfgFileLength);
    PutI32(out, kInitOffSectionLength, r.sectionLength);
    // The reserved word is sent as zero, and InitRequestDecode skips it without testing its value.
    PutI32(out, kInitOffReserved, 0);
    PutI32(out, kInitOffResult, r.result);
    memcpy(out + kInitOffCfgFile, r.cfgFile, kSwitchNameSize);
    memcpy(out + kInitOffSection, r.section, kSwitchNameSize);
    memcpy(out + kInitOffErrInfo, r.errInfo, kErrInfoSize);
}

bool InitRequestDecode(Payload p, InitRequest *out) {
    // This exact size test covers all the fixed-width copies below, so none of them needs its own
    // bounds check.
    if (p.size != kInitRequestSize)
        return false;
    out->cfgFileLength = GetI32(p.data, kInitOffCfgFileLength);
    out->sectionLength = GetI32(p.data, kInitOffSectionLength);
    out->result = GetI32(p.data, kInitOffResult);
    memcpy(out->cfgFile, p.data + kInitOffCfgFile, kSwitchNameSize);
    memcpy(out->section, p.data + kInitOffSection, kSwitchNameSize);
    memcpy(out->errInfo, p.data + kInitOffErrInfo, kErrInfoSize);
    return true;
}

void ResetRequestEncode(uint8_t out[kResetRequestSize], const ResetRequest &r) {
    PutI32(out, kResetOffPathNameLength, r.pathNameLength);
    PutI32(out, kResetOffRootNodeLength, r.rootNodeLength);
    PutI32(out, kResetOffIpcFlags, r.ipcFlags);
    PutI32(out, kResetOffNodeFlags, r.nodeFlags);
    PutI32(out, kResetOffResult, r.result);
    // Both names occupy full-width fields, so a shorter path name does not move the root node. The
    // two length fields only describe how much of each is used.
    memcpy(out + kResetOffPathName, r.pathName, kSwitchNameSize);
    memcpy(out + kResetOffRootNode, r.rootNode, kSwitchNameSize);
}

bool ResetRequestDecode(Payload p, ResetRequest *out) {
    if (p.size != kResetRequestSize)
        return false;
    out->pathNameLength = GetI32(p.data, kResetOffPathNameLength);
    out->rootNodeLength = GetI32(p.data, kResetOffRootNodeLength);
    out->ipcFlags = GetI32(p.data, kResetOffIpcFlags);
    out->nodeFlags = GetI32(p.data, kResetOffNodeFlags);
    out->result = GetI32(p.data, kResetOffResult);
    memcpy(out->pathName, p.data + kResetOffPathName, kSwitchNameSize);
    memcpy(out->rootNode, p.data + kResetOffRootNode, kSwitchNameSize);
    return true;
}

void StatisticsRequestEncode(uint8_t out[kStatisticsRequestSize], const StatisticsRequest &r) {
    PutI32(out, kStatisticsOffResult, r.result);
    PutI32(out, kStatisticsOffModNameLength, r.modNameLength);
    memcpy(out + kStatisticsOffModName, r.modName, kSwitchNameSize);
    // The counters are copied as one block with no conversion, so they must already be laid out as
    // IpcStatisticsEncode writes them.
    memcpy(out + kStatisticsOffRecord, r.statistics, kIpcStatisticsSize);
}

bool StatisticsRequestDecode(Payload p, StatisticsRequest *out) {
    if (p.size != kStatisticsRequestSize)
        return false;
    out->result = GetI32(p.data, kStatisticsOffResult);
    out->modNameLength = GetI32(p.data, kStatisticsOffModNameLength);
    memcpy(out->modName, p.data + kStatisticsOffModName, kSwitchNameSize);
    // The block stays in wire form; IpcStatisticsDecode turns such bytes into counter values.
    memcpy(out->statistics, p.data + kStatisticsOffRecord, kIpcStatisticsSize);
    return true;
}

void TestRequestEncode(uint8_t out[kTestRequestSize], const TestRequest &r) {
    PutI32(out, kTestOffRootNodeLength, r.rootNodeLength);
    PutI32(out, kTestOffResult, r.result);
    // The name is copied from a field that must be kSwitchNameSize bytes wide, however small
    // rootNodeLength is.
    memcpy(out + kTestOffRootNode, r.rootNode, kSwitchNameSize);
}

bool TestRequestDecode(Payload p, TestRequest *out) {
    if (p.size != kTestRequestSize)
        return false;
    out->rootNodeLength = GetI32(p.data, kTestOffRootNodeLength);
    out->result = GetI32(p.data, kTestOffResult);
    memcpy(out->rootNode, p.data + kTestOffRootNode, kSwitchNameSize);
    return true;
}

void ZemOptionRequestEncode(uint8_t out[kZemOptionRequestSize], const ZemOptionRequest &r) {
    PutI32(out, kZemOptionOffPathNameLength, r.pathNameLength);
    PutI32(out, kZemOptionOffModNameLength, r.modNameLength);
    PutI32(out, kZemOptionOffOptNameLength, r.optNameLength);
    PutI32(out, kZemOptionOffOptValLength, r.optValLength);
    PutI32(out, kZemOptionOffLength, r.length);
    PutI32(out, kZemOptionOffNdx, r.ndx);
    PutI32(out, kZemOptionOffResult, r.result);
    memcpy(out + kZemOptionOffPathName, r.pathName, kSwitchNameSize);
    memcpy(out + kZemOptionOffModName, r.modName, kSwitchNameSize);
    memcpy(out + kZemOptionOffOptName, r.optName, kSwitchNameSize);
    // The value field has its own width, kZemOptionValueSize, unlike the three names before it.
    // Using the name width here would copy the wrong number of bytes.
    memcpy(out + kZemOptionOffOptVal, r.optVal, kZemOptionValueSize);
}

bool ZemOptionRequestDecode(Payload p, ZemOptionRequest *out) {
    if (p.size != kZemOptionRequestSize)
        return false;
    out->pathNameLength = GetI32(p.data, kZemOptionOffPathNameLength);
    out->modNameLength = GetI32(p.data, kZemOptionOffModNameLength);
    out->optNameLength = GetI32(p.data, kZemOptionOffOptNameLength);
    // The four text lengths may be negative or larger than their fields, as they are returned just
    // as received. Check them before using them to index or copy the texts.
    out->optValLength = GetI32(p.data, kZemOptionOffOptValLength);
    out->length = GetI32(p.data, kZemOptionOffLength);
    out->ndx = GetI32(p.data, kZemOptionOffNdx);
    out->result = GetI32(p.data, kZemOptionOffResult);
    memcpy(out->pathName, p.data + kZemOptionOffPathName, kSwitchNameSize);
    memcpy(out->modName, p.data + kZemOptionOffModName, kSwitchNameSize);
    memcpy(out->optName, p.data + kZemOptionOffOptName, kSwitchNameSize);
    memcpy(out->optVal, p.data + kZemOptionOffOptVal, kZemOptionValueSize);
    return true;
}

} // namespace zem
