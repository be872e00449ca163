/*
 * Turns the structures that the library and ZEM.exe exchange into flat byte images at fixed
 * offsets, and back. Encoders write into a buffer the caller owns; where the length varies they
 * take its capacity and return the bytes used, or 0 when the image cannot be made. Decoders report
 * a malformed payload through their return value, and after a refusal the output may be partly
 * filled, so it counts only after success. Several decoded structures point into the payload
 * instead of copying it and must not outlive its bytes. No state is kept between calls, but the
 * encoder and decoder of one image share its offsets and checks and have to change together.
 */
#include "protocol.h"

namespace zem {

// Both fields go out as 32 bits, so the caller has already narrowed the window handle.
void NoticeEncode(uint8_t out[kNoticeSize], uint32_t window, uint32_t processId) {
    PutU32(out + kNoticeOffWindow, window);
    PutU32(out + kNoticeOffProcess, processId);
}

bool NoticeDecode(Payload p, Notice *out) {
    // Asks for at least kNoticeSize bytes, not exactly that many: a longer payload passes and its
    // tail is ignored.
    if (!PayloadHas(p, 0, kNoticeSize))
        return false;
    out->window = GetU32(p.data + kNoticeOffWindow);
    out->processId = GetU32(p.data + kNoticeOffProcess);
    return true;
}

bool ThreadWindowDecode(Payload p, uint32_t *window) {
    // The 4 is the width of the one field that is read; whatever follows it is ignored.
    if (!PayloadHas(p, kThreadWindowOffWindow, 4))
        return false;
    *window = GetU32(p.data + kThreadWindowOffWindow);
    return true;
}

// Writes the head common to the address, data, option, ioctl and select replies: their encoders
// come through here first and then add their own fields. Moving either field therefore changes all
// of those replies.
void StatusEncode(uint8_t out[kStatusReplySize], int32_t result, int32_t error) {
    PutU32(out + kStatusOffResult, uint32_t(result));
    PutU32(out + kStatusOffError, uint32_t(error));
}

// Zeroes the whole field, then copies at most fieldSize - 1 bytes, so a zero always ends the text
// and no old buffer bytes travel behind it. In a field of 8, a text of 10 characters goes out as
// its first 7 and a zero. fieldSize must not be 0, since fieldSize - 1 would wrap.
static void PutText(uint8_t *field, size_t fieldSize, const char *text) {
    memset(field, 0, fieldSize);
    size_t n = strnlen(text, fieldSize - 1);
    memcpy(field, text, n);
}

// Copies the field whole and then forces its last byte to zero, so a field that arrives without a
// terminator still gives a string that ends inside it, at the cost of its last character. `out`
// must hold fieldSize bytes.
static void GetText(char *out, size_t fieldSize, const uint8_t *field) {
    memcpy(out, field, fieldSize);
    out[fieldSize - 1] = '\0';
}

// The vendor bytes come last because only their length varies: the total is their offset plus that
// length. When the capacity is too small nothing is written and 0 is returned.
size_t StartupEncode(uint8_t *out, size_t capacity, int32_t result, const StartupData &data) {
    size_t total = kStartupOffVendor + data.vendorLength;
    if (capacity < total)
        return 0;
    PutU32(out + kStartupOffResult, uint32_t(result));
    uint8_t *image = out + kStartupOffData;
    // Clears any byte of the image that no field below covers, so the buffer's earlier contents do
    // not leave with the reply.
    memset(image, 0, kWsaDataImageSize);
    PutU16(image + kWsaDataOffVersion, data.version);
    PutU16(image + kWsaDataOffHighVersion, data.highVersion);
    PutText(image + kWsaDataOffDescription, kWsaDescriptionSize, data.description);
    PutText(image + kWsaDataOffStatus, kWsaStatusSize, data.status);
    PutU16(image + kWsaDataOffMaxSockets, data.maxSockets);
    PutU16(image + kWsaDataOffMaxUdpDg, data.maxUdpDg);
    PutU32(out + kStartupOffVendorLength, uint32_t(data.vendorLength));
    // With no vendor bytes the pointer may be null, and memcpy must not be given a null pointer
    // even for zero bytes.
    if (data.vendorLength)
        memcpy(out + kStartupOffVendor, data.vendor, data.vendorLength);
    return total;
}

// Reads the result alone, so a reply that carries no data image, which StartupDecodeData refuses,
// can still tell how the call ended.
bool StartupDecodeResult(Payload p, int32_t *result) {
    return PayloadI32(p, kStartupOffResult, result);
}

bool StartupDecodeData(Payload p, StartupData *out) {
    int32_t vendorLength = 0;
    // The order of the tests matters: the vendor length is read, then refused when negative, and
    // only then cast. A length of -1 cast first would become the largest size_t. All tests come
    // before the first store, so a refused payload leaves `out` as it was.
    if (!PayloadHas(p, kStartupOffData, kWsaDataImageSize) ||
        !PayloadI32(p, kStartupOffVendorLength, &vendorLength) || vendorLength < 0 ||
        !PayloadHas(p, kStartupOffVendor, size_t(vendorLength)))
        return false;
    const uint8_t *image = p.data + kStartupOffData;
    out->version = GetU16(image + kWsaDataOffVersion);
    out->highVersion = GetU16(image + kWsaDataOffHighVersion);
    GetText(out->description, kWsaDescriptionSize, image + kWsaDataOffDescription);
    GetText(out->status, kWsaStatusSize, image + kWsaDataOffStatus);
    out->maxSockets = GetU16(image + kWsaDataOffMaxSockets);
    out->maxUdpDg = GetU16(image + kWsaDataOffMaxUdpDg);
    // A pointer into the payload, with no terminator added: use it only with vendorLength and only
    // while the payload's bytes exist.
    out->vendor = p.data + kStartupOffVendor;
    out->vendorLength = size_t(vendorLength);
    return true;
}

// ===================== server side: encoders and decoders used by ZEM.exe =====================

void ThreadWindowEncode(uint8_t out[kThreadWindowSize], uint32_t window) {
    PutU32(out + kThreadWindowOffWindow, window);
}

void IntReplyEncode(uint8_t out[kIntReplySize], int32_t value) {
    PutU32(out + kIntReplyOffValue, uint32_t(value));
}

bool SetErrorDecode(Payload p, int32_t *code) {
    // The size must match exactly, so a longer payload is refused although its code could be read
    // just as well.
    if (p.size != kSetErrorSize)
        return false;
    return PayloadI32(p, kSetErrorOffCode, code);
}

bool AdminQueryDecode(Payload p, uint32_t *window) {
    if (p.size != kAdminQuerySize)
        return false;
    *window = GetU32(p.data + kAdminQueryOffWindow);
    return true;
}

// ===================== sockets calls =====================

void IntsEncode(uint8_t *out, const int32_t *values, size_t count) {
    // The values lie four bytes apart with no count in front, so the reader has to know how many
    // to expect. `out` must hold 4 * count bytes.
    for (size_t i = 0; i < count; ++i)
        PutU32(out + 4 * i, uint32_t(values[i]));
}

bool IntsDecode(Payload p, int32_t *values, size_t count) {
    // The size is the only check that both ends mean the same number of values: for a count of 3,
    // 12 bytes pass, while 8 or 16 are refused.
    if (p.size != 4 * count)
        return false;
    for (size_t i = 0; i < count; ++i)
        values[i] = int32_t(GetU32(p.data + 4 * i));
    return true;
}

void AddressRequestEncode(uint8_t out[kAddressRequestSize], const AddressRequest &r) {
    PutU32(out + kAddressRequestOffSocket, uint32_t(r.s));
    // The address field is copied at its full size whatever r.length says, so the image has one
    // fixed length and r.address must have kAddressSize readable bytes.
    memcpy(out + kAddressRequestOffAddress, r.address, kAddressSize);
    PutU32(out + kAddressRequestOffLength, uint32_t(r.length));
}

// The length is handed on as it was sent, a negative one or one above kAddressSize included.
// Whoever uses it together with the address has to bound it first.
bool AddressRequestDecode(Payload p, AddressRequest *out) {
    if (p.size != kAddressRequestSize)
        return false;
    out->s = int32_t(GetU32(p.data + kAddressRequestOffSocket));
    memcpy(out->address, p.data + kAddressRequestOffAddress, kAddressSize);
    out->length = int32_t(GetU32(p.data + kAddressRequestOffLength));
    return true;
}

void DataRequestEncodeHeader(uint8_t out[kDataRequestHeaderSize], const DataRequest &r) {
    PutU32(out + kDataRequestOffSocket, uint32_t(r.s));
    PutU32(out + kDataRequestOffLength, uint32_t(r.length));
    PutU32(out + kDataRequestOffFlags, uint32_t(r.flags));
    memcpy(out + kDataRequestOffAddress, r.address, kAddressSize);
    PutU32(out + kDataRequestOffAddressLength, uint32_t(r.addressLength));
    PutU32(out + kDataRequestOffHasAddress, uint32_t(r.hasAddress));
}

bool DataRequestDecode(Payload p, DataRequest *out) {
    // Besides covering the fixed reads, this keeps the subtraction in the last line from wrapping
    // below zero.
    if (p.size < kDataRequestHeaderSize)
        return false;
    out->s = int32_t(GetU32(p.data + kDataRequestOffSocket));
    out->length = int32_t(GetU32(p.data + kDataRequestOffLength));
    out->flags = int32_t(GetU32(p.data + kDataRequestOffFlags));
    memcpy(out->address, p.data + kDataRequestOffAddress, kAddressSize);
    out->addressLength = int32_t(GetU32(p.data + kDataRequestOffAddressLength));
    out->hasAddress = int32_t(GetU32(p.data + kDataRequestOffHasAddress));
    // Not a copy: the data stays in the payload and is gone when the payload is.
    out->data = p.data + kDataRequestOffData;
    // The claimed length must equal the bytes behind the header. If 8 bytes follow, a length of 8
    // passes, while 7 or 10 is refused. The sign is tested before the cast, as a negative length
    // would turn into a huge one. The fields of `out` are already filled at this point, even when
    // the answer is false.
    return out->length >= 0 && size_t(out->length) == p.size - kDataRequestHeaderSize;
}

// Header only, as for a data request: the caller puts r.length bytes of option value behind it at
// kSetOptRequestOffValue.
void SetOptRequestEncodeHeader(uint8_t out[kSetOptRequestHeaderSize], const SetOptRequest &r) {
    PutU32(out + kSetOptRequestOffSocket, uint32_t(r.s));
    PutU32(out + kSetOptRequestOffLevel, uint32_t(r.level));
    PutU32(out + kSetOptRequestOffName, uint32_t(r.name));
    PutU32(out + kSetOptRequestOffLength, uint32_t(r.length));
}

bool SetOptRequestDecode(Payload p, SetOptRequest *out) {
    if (p.size < kSetOptRequestHeaderSize)
        return false;
    out->s = int32_t(GetU32(p.data + kSetOptRequestOffSocket));
    out->level = int32_t(GetU32(p.data + kSetOptRequestOffLevel));
    out->name = int32_t(GetU32(p.data + kSetOptRequestOffName));
    out->length = int32_t(GetU32(p.data + kSetOptRequestOffLength));
    out->value = p.data + kSetOptRequestOffValue;
    // The same exact match as in DataRequestDecode. A length of 0 with nothing behind the header
    // passes; `value` then points at the payload's end and must not be read.
    return out->length >= 0 && size_t(out->length) == p.size - kSetOptRequestHeaderSize;
}

bool HostNameReplyDecode(Payload p, const uint8_t **name, size_t *length, int32_t *result) {
    int32_t n = 0;
    // The result lies behind the name, so its place depends on the name's length: after a name of
    // 5 bytes it is read at kHostNameReplyOffName + 5. The length is therefore read, tested for
    // its sign and checked against the payload before it is used as an offset. The name is given
    // back as a pointer into the payload, without a terminator.
    if (!PayloadI32(p, kHostNameReplyOffLength, &n) || n < 0 ||
        !PayloadHas(p, kHostNameReplyOffName, size_t(n)) ||
        !PayloadI32(p, kHostNameReplyOffName + size_t(n), result))
        return false;
    *name = p.data + kHostNameReplyOffName;
    *length = size_t(n);
    return true;
}

size_t HostNameReplyEncode(uint8_t *out, size_t capacity, const char *name, size_t length,
                           int32_t result) {
    // The 4 is the result that follows the name: a name of 5 bytes needs kHostNameReplyOffName +
    // 9. The name's zero byte is not sent unless the caller counts it in `length`.
    size_t total = kHostNameReplyOffName + length + 4;
    if (capacity < total)
        return 0;
    PutU32(out + kHostNameReplyOffLength, uint32_t(length));
    memcpy(out + kHostNameReplyOffName, name, length);
    PutU32(out + kHostNameReplyOffName + length, uint32_t(result));
    return total;
}

} // namespace zem

// ===================== server side: sockets =====================
namespace zem {

// A null address gives a zeroed field, so the reply keeps its fixed size and carries no old buffer
// bytes. A given address is read for all of kAddressSize, whatever addressLength says.
void AddressReplyEncode(uint8_t out[kAddressReplySize], int32_t result, int32_t error,
                        int32_t addressLength, const uint8_t *address) {
    StatusEncode(out, result, error);
    PutU32(out + kAddressReplyOffLength, uint32_t(addressLength));
    if (address)
        memcpy(out + kAddressReplyOffAddress, address, kAddressSize);
    else
        memset(out + kAddressReplyOffAddress, 0, kAddressSize);
}

// A data reply begins with a complete address reply, so a reader of the address fields can treat
// both alike. The data itself is appended by the caller behind this header.
void DataReplyEncodeHeader(uint8_t out[kDataReplyHeaderSize], int32_t result, int32_t error,
                           int32_t addressLength, const uint8_t *address, int32_t dataLength) {
    AddressReplyEncode(out, result, error, addressLength, address);
    PutU32(out + kDataReplyOffDataLength, uint32_t(dataLength));
}

// The option's value is not written here; the caller appends it behind the header.
void OptionReplyEncodeHeader(uint8_t out[kOptionReplyHeaderSize], int32_t result, int32_t error,
                             int32_t length) {
    StatusEncode(out, result, error);
    PutU32(out + kOptionReplyOffLength, uint32_t(length));
}

void IoctlReplyEncode(uint8_t out[kIoctlReplySize], int32_t result, int32_t error, int32_t value) {
    StatusEncode(out, result, error);
    PutU32(out + kIoctlReplyOffValue, uint32_t(value));
}

static bool FdSetDecode(const uint8_t *in, FdSetImage *out) {
    out->count = GetU32(in + kFdSetOffCount);
    // The count comes from the sender and later serves as a loop bound over the slots, so anything
    // above kFdSetSlots is refused. A count equal to kFdSetSlots is a full set and passes. All
    // slots are then copied, and those from `count` on have no meaning.
    if (out->count > kFdSetSlots)
        return false;
    for (size_t i = 0; i < kFdSetSlots; ++i)
        out->slots[i] = GetU32(in + kFdSetOffSlots + 4 * i);
    return true;
}

static void FdSetEncode(uint8_t *out, const FdSetImage &set) {
    PutU32(out + kFdSetOffCount, set.count);
    // The image has all its slots whatever the count: with a count of 2, slots 0 and 1 are sent
    // and the others go out as zero instead of what the caller's array held there. The count
    // itself must not exceed kFdSetSlots, or FdSetDecode refuses the set.
    for (size_t i = 0; i < kFdSetSlots; ++i)
        PutU32(out + kFdSetOffSlots + 4 * i, i < set.count ? set.slots[i] : 0);
}

bool SelectRequestDecode(Payload p, SelectRequest *out) {
    // Runs parallel to out->sets, so its order has to follow kSelectRead, kSelectWrite and
    // kSelectExcept, the indexes SelectReplyEncode uses.
    static const size_t offsets[kSelectSets] = {kSelectRequestOffRead, kSelectRequestOffWrite,
                                                kSelectRequestOffExcept};
    if (p.size != kSelectRequestSize)
        return false;
    uint8_t flag = p.data[kSelectRequestOffHasTimeout];
    // Only 0 and 1 are valid. Any other value marks the request as malformed and is not taken as
    // true.
    if (flag > 1)
        return false;
    out->nfds = int32_t(GetU32(p.data + kSelectRequestOffNfds));
    for (size_t i = 0; i < kSelectSets; ++i)
        if (!FdSetDecode(p.data + offsets[i], &out->sets[i]))
            return false;
    // Both numbers are read with or without a timeout and their range is not checked; they count
    // only when hasTimeout is set.
    out->seconds = int32_t(GetU32(p.data + kSelectRequestOffSeconds));
    out->microseconds = int32_t(GetU32(p.data + kSelectRequestOffMicroseconds));
    out->hasTimeout = flag == 1;
    return true;
}

void SelectReplyEncode(uint8_t out[kSelectReplySize], int32_t result, int32_t error,
                       const FdSetImage sets[kSelectSets]) {
    StatusEncode(out, result, error);
    FdSetEncode(out + kSelectReplyOffRead, sets[kSelectRead]);
    FdSetEncode(out + kSelectReplyOffWrite, sets[kSelectWrite]);
    FdSetEncode(out + kSelectReplyOffExcept, sets[kSelectExcept]);
}

bool IcmpRequestDecode(Payload p, IcmpRequest *out) {
    if (p.size < kIcmpRequestHeaderSize)
        return false;
    // The destination, the error block and the data all remain pointers into the payload, so the
    // decoded request must be used up before the payload goes.
    out->dest = p.data + kIcmpRequestOffDest;
    out->error = p.data + kIcmpRequestOffError;
    out->timeout = int32_t(GetU32(p.data + kIcmpRequestOffTimeout));
    // The data length is taken from inside the error block, not from a field beside the timeout,
    // so the size test above has to come before it.
    out->dataLength = GetU16(out->error + kIcmpErrorOffDataLength);
    out->data = p.data + kIcmpRequestOffData;
    // The 16-bit length must match the bytes behind the header exactly. It is read unsigned, so
    // unlike the data and option requests it needs no test for a negative value.
    return size_t(out->dataLength) == p.size - kIcmpRequestHeaderSize;
}

} // namespace zem

// ===================== blocking hooks =====================
namespace zem {

void SetHookRequestEncode(uint8_t out[kSetHookRequestSize], uint32_t window, uint32_t message) {
    // Both reserved words have to go out as zero: the decoder refuses a request in which either is
    // set.
    PutU32(out + kSetHookOffReserved, 0);
    PutU32(out + kSetHookOffWindow, window);
    PutU32(out + kSetHookOffMessage, message);
    PutU32(out + kSetHookOffReserved2, 0);
}

bool SetHookRequestDecode(Payload p, SetHookRequest *out) {
    // The size is tested first and the || stops there, so the reserved words are read only from a
    // payload long enough to hold them.
    if (p.size != kSetHookRequestSize || GetU32(p.data + kSetHookOffReserved) != 0 ||
        GetU32(p.data + kSetHookOffReserved2) != 0)
        return false;
    out->window = GetU32(p.data + kSetHookOffWindow);
    out->message = GetU32(p.data + kSetHookOffMessage);
    return true;
}

} // namespace zem

// ===== switch client wire =====
namespace zem {

namespace {

// The conversion to unsigned keeps the bits: -1 travels as 0xFFFFFFFF, and GetI32 turns it back
// into -1.
void PutI32(uint8_t *out, size_t offset, int32_t v) {
    PutU32(out + offset, uint32_t(v));
}
int32_t GetI32(const uint8_t *in, size_t offset) {
    return int32_t(GetU32(in + offset));
}

} // namespace

// Fills a fixed field with `count` bytes, cut to the width and padded with zeros. Unlike PutText
// it reserves no byte for a terminator and does not stop at a zero: with a width of 4 and a count
// of 6, four bytes are copied and no zero ends them. A null text leaves the field all zero.
void SwitchTextPut(char *field, size_t width, const char *text, size_t count) {
    memset(field, 0, width);
    if (text)
        memcpy(field, text, count < width ? count : width);
}

void RegisterRequestEncode(uint8_t out[kRegisterRequestSize], const RegisterRequest &r) {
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
    // A raw copy of the field: no zero is added, so the name has to be read with
    // kRegisterModuleNameSize as its bound.
    memcpy(out->moduleName, p.data + kRegisterOffModuleName, kRegisterModuleNameSize);
    out->msgId = GetU32(p.data + kRegisterOffMsgId);
    out->window = GetU32(p.data + kRegisterOffWindow);
    return true;
}

void RegisterReplyEncode(uint8_t out[kRegisterReplySize], int32_t result) {
    PutI32(out, kRegisterReplyOffResult, result);
}

bool RegisterReplyDecode(Payload p, int32_t *result) {
    return PayloadI32(p, kRegisterReplyOffResult, result);
}

// The image has its full fixed size however short the texts are. A text longer than its field
// makes the call fail before anything is written; it is not cut.
bool CallBackPayloadEncode(uint8_t out[kCallBackPayloadSize], const CallBackMessage &m) {
    if (m.text1Length > kCallBackTextSize || m.text2Length > kCallBackTextSize)
        return false;
    // The texts are copied only for their own length below, so this is what fills the rest of
    // their fields.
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
    uint32_t length1 = GetU32(p.data + kCallBackOffText1Length);
    uint32_t length2 = GetU32(p.data + kCallBackOffText2Length);
    // Both lengths are judged before anything is stored, so a refused message leaves `out`
    // unchanged. A text of exactly kCallBackTextSize passes and fills its field with no zero
    // behind it, so readers must go by the lengths.
    if (length1 > kCallBackTextSize || length2 > kCallBackTextSize)
        return false;
    out->msgWord = GetU16(p.data + kCallBackOffMsgWord);
    out->msgLong1 = GetU32(p.data + kCallBackOffLong1);
    out->msgLong2 = GetU32(p.data + kCallBackOffLong2);
    out->msgLong3 = GetU32(p.data + kCallBackOffLong3);
    out->msgLong4 = GetU32(p.data + kCallBackOffLong4);
    out->msgLong5 = GetU32(p.data + kCallBackOffLong5);
    out->text1Length = length1;
    // The whole field is copied, not just length1 bytes. What lies behind the length is whatever
    // the sender put there.
    memcpy(out->text1, p.data + kCallBackOffText1, kCallBackTextSize);
    out->text2Length = length2;
    memcpy(out->text2, p.data + kCallBackOffText2, kCallBackTextSize);
    return true;
}

void PathRequestEncode(uint8_t out[kPathRequestSize], const PathRequest &r) {
    PutI32(out, kPathOffNameLength, r.nameLength);
    PutI32(out, kPathOffResult, r.result);
    memcpy(out + kPathOffName, r.name, kPathNameSize);
}

bool PathRequestDecode(Payload p, PathRequest *out) {
    if (p.size != kPathRequestSize)
        return false;
    // Not compared with kPathNameSize here: a reader must bound it before using it as the length
    // of the name.
    out->nameLength = GetI32(p.data, kPathOffNameLength);
    out->result = GetI32(p.data, kPathOffResult);
    memcpy(out->name, p.data + kPathOffName, kPathNameSize);
    return true;
}

size_t AvailPathsReplyEncode(uint8_t *out, size_t capacity, int32_t count, const uint8_t *entries) {
    // The count is sent as given, but only a positive one brings entries. A count of -1 gives an
    // image of kAvailPathsOffEntries bytes with -1 in its count field.
    size_t n = count > 0 ? size_t(count) : 0;
    // The limit of the sum below, solved for n. Without it the product could wrap where size_t has
    // 32 bits, the small total would pass the capacity test, and memcpy would get a length
    // unrelated to n.
    if (n > (SIZE_MAX - kAvailPathsOffEntries) / kPathEntrySize)
        return 0;
    size_t total = kAvailPathsOffEntries + n * kPathEntrySize;
    if (capacity < total)
        return 0;
    PutI32(out, kAvailPathsOffCount, count);
    // `entries` may be null when there are none. Otherwise it holds n entries already encoded back
    // to back, as PathEntryEncode makes them.
    if (n)
        memcpy(out + kAvailPathsOffEntries, entries, n * kPathEntrySize);
    return total;
}

bool AvailPathsReplyDecode(Payload p, AvailPathsReply *out) {
    if (!PayloadI32(p, kAvailPathsOffCount, &out->count))
        return false;
    // The division drops an incomplete entry at the end, so only whole entries are counted.
    size_t whole = (p.size - kAvailPathsOffEntries) / kPathEntrySize;
    size_t claimed = out->count > 0 ? size_t(out->count) : 0;
    out->entries = p.data + kAvailPathsOffEntries;
    // The count the sender claims and the entries that really arrived are kept apart. A count of 5
    // with bytes for 3 entries gives count 5 and entriesPresent 3; loops over `entries` must use
    // entriesPresent.
    out->entriesPresent = claimed < whole ? claimed : whole;
    return true;
}

void ErrorGetReplyEncode(uint8_t out[kErrorGetReplySize], const ErrorGetReply &r) {
    PutI32(out, kErrorGetOffResult, r.result);
    // The error block travels here as plain bytes; ErrInfoEncode and ErrInfoDecode deal with the
    // fields inside such a block.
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
    memcpy(out->errInfo, p.data + kErrorTextOffErrInfo, kErrInfoSize);
    return true;
}

size_t ErrorTextReplyEncode(uint8_t *out, size_t capacity, const char *text) {
    // The terminator is part of the size: a text of 3 characters needs and returns 4, and an empty
    // one returns 1, so a return of 0 can only mean that the buffer is too small.
    size_t total = strlen(text) + 1;
    if (capacity < total)
        return 0;
    memcpy(out, text, total);
    return total;
}

size_t ErrorTextReplyDecode(Payload p, char out[kErrorTextMax + 1]) {
    // Clearing all of `out` first means it is a terminated string on every path, also after an
    // empty payload, which gives an empty text and 0.
    memset(out, 0, kErrorTextMax + 1);
    if (p.size == 0)
        return 0;
    // The last byte is the terminator, whatever the server put there.
    size_t n = strnlen(reinterpret_cast<const char *>(p.data), p.size - 1);
    // Cutting here leaves the last byte of `out` as the zero written above.
    if (n > kErrorTextMax)
        n = kErrorTextMax;
    memcpy(out, p.data, n);
    return n;
}

void InitRequestEncode(uint8_t out[kInitRequestSize], const InitRequest &r) {
    PutI32(out, kInitOffCfgFileLength, r.cfgFileLength);
    PutI32(out, kInitOffSectionLength, r.sectionLength);
    // The decoder does not read this word; writing zero keeps old buffer bytes out of the request.
    PutI32(out, kInitOffReserved, 0);
    PutI32(out, kInitOffResult, r.result);
    memcpy(out + kInitOffCfgFile, r.cfgFile, kSwitchNameSize);
    memcpy(out + kInitOffSection, r.section, kSwitchNameSize);
    memcpy(out + kInitOffErrInfo, r.errInfo, kErrInfoSize);
}

// Names are copied whole and their lengths are passed on beside them unchecked, so a length below
// 0 or above kSwitchNameSize arrives as it was sent. The reset, statistics, test and option
// requests below follow the same rule: bound the length before using it on the field.
bool InitRequestDecode(Payload p, InitRequest *out) {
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
    // Copied as an opaque block; IpcStatisticsEncode and IpcStatisticsDecode convert its counters.
    memcpy(out + kStatisticsOffRecord, r.statistics, kIpcStatisticsSize);
}

bool StatisticsRequestDecode(Payload p, StatisticsRequest *out) {
    if (p.size != kStatisticsRequestSize)
        return false;
    out->result = GetI32(p.data, kStatisticsOffResult);
    out->modNameLength = GetI32(p.data, kStatisticsOffModNameLength);
    memcpy(out->modName, p.data + kStatisticsOffModName, kSwitchNameSize);
    memcpy(out->statistics, p.data + kStatisticsOffRecord, kIpcStatisticsSize);
    return true;
}

void TestRequestEncode(uint8_t out[kTestRequestSize], const TestRequest &r) {
    PutI32(out, kTestOffRootNodeLength, r.rootNodeLength);
    PutI32(out, kTestOffResult, r.result);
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
    // The value field has a size of its own, while the three names share kSwitchNameSize.
    memcpy(out + kZemOptionOffOptVal, r.optVal, kZemOptionValueSize);
}

bool ZemOptionRequestDecode(Payload p, ZemOptionRequest *out) {
    if (p.size != kZemOptionRequestSize)
        return false;
    out->pathNameLength = GetI32(p.data, kZemOptionOffPathNameLength);
    out->modNameLength = GetI32(p.data, kZemOptionOffModNameLength);
    out->optNameLength = GetI32(p.data, kZemOptionOffOptNameLength);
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

// ----- server additions -----
namespace zem {

// Makes one element of the array that AvailPathsReplyEncode sends: entry i belongs at i *
// kPathEntrySize from the array's start.
void PathEntryEncode(uint8_t out[kPathEntrySize], const PathEntry &e) {
    memcpy(out + kPathEntryOffName, e.name, kSwitchNameSize);
    PutU32(out + kPathEntryOffFlags, e.flags);
    PutU32(out + kPathEntryOffNumber, uint32_t(e.number));
    PutU32(out + kPathEntryOffConnects, uint32_t(e.connects));
    PutU32(out + kPathEntryOffChangedBy, e.changedBy);
}

bool PathEntryDecode(Payload p, PathEntry *out) {
    // At least one entry's bytes are required, not exactly one, so the payload may start at an
    // entry that has others behind it.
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

bool ErrInfoDecode(Payload p, ErrInfoRecord *out) {
    if (p.size != kErrInfoSize)
        return false;
    out->code = int32_t(GetU32(p.data + kErrInfoOffCode));
    out->function = GetU32(p.data + kErrInfoOffFunction);
    out->detail = int32_t(GetU32(p.data + kErrInfoOffDetail));
    // Copied without adding a zero, so the subject has to be read within kErrInfoSubjectSize.
    memcpy(out->subject, p.data + kErrInfoOffSubject, kErrInfoSubjectSize);
    return true;
}

// The counters lie back to back, four bytes each. The loops run by kIpcStatisticsCounters while
// the decoder's size test uses kIpcStatisticsSize, so the size must stay four times the number of
// counters.
void IpcStatisticsEncode(uint8_t out[kIpcStatisticsSize],
                         const uint32_t counts[kIpcStatisticsCounters]) {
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

} // namespace zem

// ===== database lookup wire =====
namespace zem {

// A length field that reports an entry: 0..99, or -1 for none.
static EntryDecode EntryLength(Payload p, size_t offset, size_t *length) {
    int32_t n = 0;
    if (!PayloadI32(p, offset, &n))
        return kEntryMalformed;
    // Has to come before the test for negative values, which would otherwise report the -1 of a
    // missing entry as malformed. Traced through: 12 is found with *length 12, -1 is not found,
    // and -2 or 100 is malformed. *length is set only when an entry is found.
    if (n == kEntryNone)
        return kEntryNotFound;
    if (n < 0 || size_t(n) > kEntryTextMax)
        return kEntryMalformed;
    *length = size_t(n);
    return kEntryFound;
}

// `length` bytes of a 100-byte field, terminated; the rest of `out` zeroed.
static void EntryTextGet(char out[kEntryTextSize], const uint8_t *field, size_t length) {
    // The length must be at most 99, which EntryLength guarantees for lengths it accepts, so at
    // least one of these zeros remains as the terminator.
    memset(out, 0, kEntryTextSize);
    memcpy(out, field, length);
}

// At most `length` bytes of the text, cut at its zero byte and at 99.
static void EntryTextPut(uint8_t *lengthField, uint8_t *field, const char *text, size_t length) {
    // The bound is applied before the text is searched, so a text without a zero is not read
    // beyond it. The stored length is that of the bytes really copied: a text of 3 characters with
    // a length of 10 stores 3, and one of 150 with a length of 150 stores 99.
    length = strnlen(text, length < kEntryTextMax ? length : kEntryTextMax);
    PutU32(lengthField, uint32_t(length));
    memset(field, 0, kEntryTextSize);
    memcpy(field, text, length);
}

EntryDecode HostRecordDecode(Payload p, HostRecord *out) {
    size_t length = 0;
    // The length field is judged before the full record size is demanded, so an answer saying that
    // nothing was found is understood even when it is shorter than a record. The service and
    // protocol records are decoded in the same order.
    EntryDecode found = EntryLength(p, kHostRecordOffNameLength, &length);
    if (found != kEntryFound)
        return found;
    if (!PayloadHas(p, 0, kHostRecordSize))
        return kEntryMalformed;
    EntryTextGet(out->name, p.data + kHostRecordOffName, length);
    out->nameLength = length;
    out->addrType = int16_t(GetU16(p.data + kHostRecordOffAddrType));
    // Passed on as sent, possibly negative or larger than the address field, which is always
    // copied whole. Bound it before using it on the address.
    out->addrLength = int16_t(GetU16(p.data + kHostRecordOffAddrLength));
    memcpy(out->address, p.data + kHostRecordOffAddress, kHostRecordAddressSize);
    return kEntryFound;
}

EntryDecode ServiceRecordDecode(Payload p, ServiceRecord *out) {
    size_t nameLength = 0, protoLength = 0;
    EntryDecode found = EntryLength(p, kServiceRecordOffNameLength, &nameLength);
    if (found != kEntryFound)
        return found;
    // Once a name is present the rest of the record must be there too. The protocol's length must
    // also report an entry: kEntryNone, which a request may carry there, makes an answer
    // malformed. An empty protocol with length 0 passes.
    if (!PayloadHas(p, 0, kServiceRecordSize) ||
        EntryLength(p, kServiceRecordOffProtoLength, &protoLength) != kEntryFound)
        return kEntryMalformed;
    EntryTextGet(out->name, p.data + kServiceRecordOffName, nameLength);
    out->nameLength = nameLength;
    out->port = GetU16(p.data + kServiceRecordOffPort);
    EntryTextGet(out->proto, p.data + kServiceRecordOffProto, protoLength);
    out->protoLength = protoLength;
    return kEntryFound;
}

EntryDecode ProtocolRecordDecode(Payload p, ProtocolRecord *out) {
    size_t length = 0;
    EntryDecode found = EntryLength(p, kProtocolRecordOffNameLength, &length);
    if (found != kEntryFound)
        return found;
    if (!PayloadHas(p, 0, kProtocolRecordSize))
        return kEntryMalformed;
    EntryTextGet(out->name, p.data + kProtocolRecordOffName, length);
    out->nameLength = length;
    out->number = int16_t(GetU16(p.data + kProtocolRecordOffNumber));
    return kEntryFound;
}

void HostRecordEncode(uint8_t out[kHostRecordSize], const HostRecord &r) {
    memset(out, 0, kHostRecordSize);
    // The length on the wire is worked out from the text, so it can be smaller than r.nameLength
    // when the name holds an earlier zero or is longer than 99.
    EntryTextPut(out + kHostRecordOffNameLength, out + kHostRecordOffName, r.name, r.nameLength);
    PutU16(out + kHostRecordOffAddrType, uint16_t(r.addrType));
    PutU16(out + kHostRecordOffAddrLength, uint16_t(r.addrLength));
    memcpy(out + kHostRecordOffAddress, r.address, kHostRecordAddressSize);
}

void ServiceRecordEncode(uint8_t out[kServiceRecordSize], const ServiceRecord &r) {
    memset(out, 0, kServiceRecordSize);
    EntryTextPut(out + kServiceRecordOffNameLength, out + kServiceRecordOffName, r.name,
                 r.nameLength);
    PutU16(out + kServiceRecordOffPort, r.port);
    EntryTextPut(out + kServiceRecordOffProtoLength, out + kServiceRecordOffProto, r.proto,
                 r.protoLength);
}

void ProtocolRecordEncode(uint8_t out[kProtocolRecordSize], const ProtocolRecord &r) {
    memset(out, 0, kProtocolRecordSize);
    EntryTextPut(out + kProtocolRecordOffNameLength, out + kProtocolRecordOffName, r.name,
                 r.nameLength);
    PutU16(out + kProtocolRecordOffNumber, uint16_t(r.number));
}

// Puts the marker at offset 0, so it serves only records that begin with their name length. Their
// decoders then answer kEntryNotFound. `out` must have room for at least the four bytes of the
// marker, and recordSize bytes are cleared.
void EntryNoneEncode(uint8_t *out, size_t recordSize) {
    memset(out, 0, recordSize);
    PutU32(out, uint32_t(kEntryNone));
}

// The whole payload is the name, sent without a terminator, which is added here. An empty payload
// succeeds and gives an empty string.
bool LookupNameDecode(Payload p, char *out, size_t capacity) {
    // The capacity is tested for 0 first because capacity - 1 would wrap. With a capacity of 100,
    // up to 99 bytes fit. A zero inside the payload is refused, as the resulting string would end
    // there and stand for a shorter name than the one sent. The size test in front of memchr keeps
    // a null pointer of an empty payload away from it.
    if (capacity == 0 || p.size > capacity - 1 || (p.size && memchr(p.data, 0, p.size)))
        return false;
    if (p.size)
        memcpy(out, p.data, p.size);
    out[p.size] = '\0';
    return true;
}

void HostByAddrRequestEncode(uint8_t out[kHostByAddrRequestSize], int16_t type,
                             const uint8_t *address, size_t length) {
    // A longer address is cut without an error, and the length sent is the cut one, so it always
    // agrees with the bytes in the field.
    if (length > kHostByAddrAddressMax)
        length = kHostByAddrAddressMax;
    memset(out, 0, kHostByAddrRequestSize);
    PutU16(out + kHostByAddrRequestOffType, uint16_t(type));
    PutU16(out + kHostByAddrRequestOffLength, uint16_t(length));
    if (length)
        memcpy(out + kHostByAddrRequestOffAddress, address, length);
}

bool HostByAddrRequestDecode(Payload p, HostByAddrRequest *out) {
    if (p.size != kHostByAddrRequestSize)
        return false;
    out->type = int16_t(GetU16(p.data + kHostByAddrRequestOffType));
    out->length = int16_t(GetU16(p.data + kHostByAddrRequestOffLength));
    // The sign is tested before the cast. Shorter lengths pass, 0 included, and it is for the
    // caller to judge whether the length suits the type.
    if (out->length < 0 || size_t(out->length) > kHostByAddrAddressMax)
        return false;
    // Takes the full field; only the first `length` bytes belong to the address.
    memcpy(out->address, p.data + kHostByAddrRequestOffAddress, kHostByAddrAddressMax);
    return true;
}

// A request text with its zero byte behind it, as the library sends it.
static void RequestTextPut(uint8_t *lengthField, uint8_t *field, const char *text) {
    // Passing the largest length lets the text's own zero decide where it ends; a text of more
    // than 99 characters is cut there.
    EntryTextPut(lengthField, field, text, kEntryTextMax);
}

// A null protocol and an empty one differ on the wire: null sends kServiceNoProtocol as the length
// and leaves the text field alone, while an empty text sends 0. The record must already be
// cleared, since nothing is written to the text field in the null case.
static void RequestProtoPut(uint8_t out[kServiceRecordSize], const char *proto) {
    if (proto)
        RequestTextPut(out + kServiceRecordOffProtoLength, out + kServiceRecordOffProto, proto);
    else
        PutU32(out + kServiceRecordOffProtoLength, uint32_t(kServiceNoProtocol));
}

void ServByNameRequestEncode(uint8_t out[kServiceRecordSize], const char *name, const char *proto) {
    memset(out, 0, kServiceRecordSize);
    RequestTextPut(out + kServiceRecordOffNameLength, out + kServiceRecordOffName, name);
    RequestProtoPut(out, proto);
}

void ServByPortRequestEncode(uint8_t out[kServiceRecordSize], uint16_t port, const char *proto) {
    // The name's length and text stay zero in a request by port; ServByPortRequestDecode does not
    // read them.
    memset(out, 0, kServiceRecordSize);
    PutU16(out + kServiceRecordOffPort, port);
    RequestProtoPut(out, proto);
}

// The caller must have checked the payload against kServiceRecordSize: the length field is read
// through a checked access, but the text is then copied with no further test.
static bool RequestProtoGet(Payload p, ServiceRequest *out) {
    size_t length = 0;
    EntryDecode found = EntryLength(p, kServiceRecordOffProtoLength, &length);
    out->hasProto = found == kEntryFound;
    memset(out->proto, 0, kEntryTextSize);
    if (found == kEntryFound)
        EntryTextGet(out->proto, p.data + kServiceRecordOffProto, length);
    // A missing protocol is a valid request: it returns true with hasProto false and an empty
    // text. Only a length that is neither kEntryNone nor 0 to 99 makes the request fail.
    return found != kEntryMalformed;
}

bool ServByNameRequestDecode(Payload p, ServiceRequest *out) {
    size_t length = 0;
    // The name is required here, so kEntryNone is refused just like a malformed length. A name of
    // length 0 passes.
    if (p.size != kServiceRecordSize ||
        EntryLength(p, kServiceRecordOffNameLength, &length) != kEntryFound)
        return false;
    EntryTextGet(out->name, p.data + kServiceRecordOffName, length);
    // A port in the record is ignored for a lookup by name; zero keeps an old value of `out` from
    // being taken for one.
    out->port = 0;
    return RequestProtoGet(p, out);
}

bool ServByPortRequestDecode(Payload p, ServiceRequest *out) {
    if (p.size != kServiceRecordSize)
        return false;
    memset(out->name, 0, kEntryTextSize);
    out->port = GetU16(p.data + kServiceRecordOffPort);
    return RequestProtoGet(p, out);
}

} // namespace zem

// ===== asynchronous lookup wire =====
namespace zem {

// The answer 0 means an unknown function, and the encoder and decoder below rely on it: they stop
// on 0, which is why their default branches can stand for kFnAsyncGetServByPort alone. A function
// added here needs a case of its own in both, or it would be handled as a lookup by port.
size_t AsyncLookupRequestSize(uint32_t function) {
    switch (function) {
    case kFnAsyncGetHostByName:
    case kFnAsyncGetProtoByName:
        return kAsyncNameRequestSize;
    case kFnAsyncGetHostByAddr:
        return kAsyncAddrRequestSize;
    case kFnAsyncGetProtoByNumber:
        return kAsyncNumberRequestSize;
    case kFnAsyncGetServByName:
        return kAsyncServNameRequestSize;
    case kFnAsyncGetServByPort:
        return kAsyncServPortRequestSize;
    default:
        return 0;
    }
}

// A text with its zero byte into a field of its own; false when it does not fit.
static bool AsyncTextPut(uint8_t *field, size_t fieldSize, const char *text) {
    // A result equal to fieldSize means that no zero was found within the field. In a field of 8,
    // 7 characters fit and 8 are refused. Only the characters are copied; the terminator is there
    // because the caller cleared the image beforehand.
    size_t n = strnlen(text, fieldSize);
    if (n == fieldSize)
        return false;
    memcpy(field, text, n);
    return true;
}

// A text that must end inside its field.
static bool AsyncTextGet(char *out, size_t fieldSize, const uint8_t *field) {
    // With a zero known to be inside the field, the plain copy is a terminated string. A field
    // without one is refused, where GetText would cut it.
    if (!memchr(field, 0, fieldSize))
        return false;
    memcpy(out, field, fieldSize);
    return true;
}

size_t AsyncLookupRequestEncode(uint8_t *out, size_t capacity, const AsyncLookupRequest &r) {
    size_t size = AsyncLookupRequestSize(r.function);
    if (size == 0 || capacity < size)
        return 0;
    // Supplies the terminators that AsyncTextPut does not write, and zeros behind an address
    // shorter than its field.
    memset(out, 0, size);
    bool ok = true;
    // The buffer length lies at a different offset in each layout. Each case picks the offset and
    // the one store after the switch uses it, so a case that forgot to set it would overwrite the
    // start of the image.
    size_t bufferLengthAt = 0;
    switch (r.function) {
    case kFnAsyncGetHostByName:
    case kFnAsyncGetProtoByName:
        ok = AsyncTextPut(out + kAsyncNameRequestOffName, kAsyncNameFieldSize, r.name);
        bufferLengthAt = kAsyncNameRequestOffBufferLength;
        break;
    case kFnAsyncGetHostByAddr:
        // Tested before the copy, as a negative length cast to size_t would be enormous. The
        // remaining fields are written even when this fails, but the function then returns 0.
        ok = r.addressLength >= 0 && size_t(r.addressLength) <= kAsyncAddressMax;
        if (ok)
            memcpy(out + kAsyncAddrRequestOffAddress, r.address, size_t(r.addressLength));
        PutU32(out + kAsyncAddrRequestOffLength, uint32_t(r.addressLength));
        PutU32(out + kAsyncAddrRequestOffType, uint32_t(r.type));
        bufferLengthAt = kAsyncAddrRequestOffBufferLength;
        break;
    case kFnAsyncGetProtoByNumber:
        PutU32(out + kAsyncNumberRequestOffNumber, uint32_t(r.number));
        bufferLengthAt = kAsyncNumberRequestOffBufferLength;
        break;
    case kFnAsyncGetServByName:
        ok = AsyncTextPut(out + kAsyncServNameRequestOffName, kAsyncServiceFieldSize, r.name) &&
             AsyncTextPut(out + kAsyncServNameRequestOffProto, kAsyncServiceFieldSize, r.proto);
        bufferLengthAt = kAsyncServNameRequestOffBufferLength;
        break;
    default: // kFnAsyncGetServByPort
        // The port is taken from `number`, the member a protocol lookup by number uses too, and
        // travels as 32 bits.
        PutU32(out + kAsyncServPortRequestOffPort, uint32_t(r.number));
        ok = AsyncTextPut(out + kAsyncServPortRequestOffProto, kAsyncServiceFieldSize, r.proto);
        bufferLengthAt = kAsyncServPortRequestOffBufferLength;
        break;
    }
    PutU32(out + bufferLengthAt, uint32_t(r.bufferLength));
    // When a text or address did not fit, the buffer has been partly written all the same; 0 tells
    // the caller not to send it.
    return ok ? size : 0;
}

bool AsyncLookupRequestDecode(uint32_t function, Payload p, AsyncLookupRequest *out) {
    size_t size = AsyncLookupRequestSize(function);
    if (size == 0 || p.size != size)
        return false;
    // Fields that this kind of lookup does not carry then read as zero, and a short address is
    // followed by zeros.
    memset(out, 0, sizeof *out);
    out->function = function;
    const uint8_t *d = p.data;
    switch (function) {
    case kFnAsyncGetHostByName:
    case kFnAsyncGetProtoByName:
        out->bufferLength = int32_t(GetU32(d + kAsyncNameRequestOffBufferLength));
        return AsyncTextGet(out->name, kAsyncNameFieldSize, d + kAsyncNameRequestOffName);
    case kFnAsyncGetHostByAddr:
        out->addressLength = int32_t(GetU32(d + kAsyncAddrRequestOffLength));
        out->type = int32_t(GetU32(d + kAsyncAddrRequestOffType));
        out->bufferLength = int32_t(GetU32(d + kAsyncAddrRequestOffBufferLength));
        // The length comes from the sender, so it is bounded before it sets the size of the copy.
        // The other numbers are passed on without a range check.
        if (out->addressLength < 0 || size_t(out->addressLength) > kAsyncAddressMax)
            return false;
        memcpy(out->address, d + kAsyncAddrRequestOffAddress, size_t(out->addressLength));
        return true;
    case kFnAsyncGetProtoByNumber:
        out->number = int32_t(GetU32(d + kAsyncNumberRequestOffNumber));
        out->bufferLength = int32_t(GetU32(d + kAsyncNumberRequestOffBufferLength));
        return true;
    case kFnAsyncGetServByName:
        out->bufferLength = int32_t(GetU32(d + kAsyncServNameRequestOffBufferLength));
        return AsyncTextGet(out->name, kAsyncServiceFieldSize, d + kAsyncServNameRequestOffName) &&
               AsyncTextGet(out->proto, kAsyncServiceFieldSize, d + kAsyncServNameRequestOffProto);
    default: // kFnAsyncGetServByPort
        out->number = int32_t(GetU32(d + kAsyncServPortRequestOffPort));
        out->bufferLength = int32_t(GetU32(d + kAsyncServPortRequestOffBufferLength));
        return AsyncTextGet(out->proto, kAsyncServiceFieldSize, d + kAsyncServPortRequestOffProto);
    }
}

void CancelRequestEncode(uint8_t out[kCancelRequestSize], int32_t handle) {
    // Sent as zero, but unlike the reserved words of a hook request it is not checked by the
    // decoder.
    PutU32(out + kAsyncRequestOffReserved, 0);
    PutU32(out + kCancelRequestOffHandle, uint32_t(handle));
}

bool CancelRequestDecode(Payload p, int32_t *handle) {
    if (p.size != kCancelRequestSize)
        return false;
    return PayloadI32(p, kCancelRequestOffHandle, handle);
}

bool AsyncReplyDecode(Payload p, AsyncReply *out) {
    if (!PayloadHas(p, 0, kAsyncReplyHeaderSize))
        return false;
    out->param = GetU32(p.data + kAsyncReplyOffParam);
    out->handle = int32_t(GetU32(p.data + kAsyncReplyOffHandle));
    out->kind = GetU32(p.data + kAsyncReplyOffKind);
    // Everything behind the header is the record, still encoded and still inside the payload. It
    // may be empty, and the size test above keeps the subtraction from wrapping. AsyncEntrySize
    // takes it together with `kind`.
    out->record = MakePayload(p.data + kAsyncReplyOffRecord, p.size - kAsyncReplyHeaderSize);
    return true;
}

size_t AsyncReplyEncode(uint8_t *out, size_t capacity, const AsyncReply &reply) {
    // The record must already be encoded, for instance by HostRecordEncode. A reply without one is
    // the header alone.
    size_t total = kAsyncReplyHeaderSize + reply.record.size;
    if (capacity < total)
        return 0;
    PutU32(out + kAsyncReplyOffParam, reply.param);
    PutU32(out + kAsyncReplyOffHandle, uint32_t(reply.handle));
    PutU32(out + kAsyncReplyOffKind, reply.kind);
    if (reply.record.size)
        memcpy(out + kAsyncReplyOffRecord, reply.record.data, reply.record.size);
    return total;
}

// Decodes the record to learn how large the entry built from it will be. The function number in
// `kind` chooses the record's form, and the two lookups for the same sort of entry share one.
// *size is written only for kEntryFound, so the caller has to look at the return value first. An
// unknown kind keeps the initial value and counts as malformed.
EntryDecode AsyncEntrySize(uint32_t kind, Payload record, size_t *size) {
    EntryDecode found = kEntryMalformed;
    switch (kind) {
    case kFnAsyncGetHostByAddr:
    case kFnAsyncGetHostByName: {
        HostRecord r;
        found = HostRecordDecode(record, &r);
        if (found == kEntryFound)
            *size = AsyncHostEntrySize(r);
        break;
    }
    case kFnAsyncGetProtoByNumber:
    case kFnAsyncGetProtoByName: {
        ProtocolRecord r;
        found = ProtocolRecordDecode(record, &r);
        if (found == kEntryFound)
            *size = AsyncProtoEntrySize(r);
        break;
    }
    case kFnAsyncGetServByPort:
    case kFnAsyncGetServByName: {
        ServiceRecord r;
        found = ServiceRecordDecode(record, &r);
        if (found == kEntryFound)
            *size = AsyncServEntrySize(r);
        break;
    }
    default:
        break;
    }
    return found;
}

} // namespace zem
