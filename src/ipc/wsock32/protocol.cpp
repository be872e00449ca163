#include "protocol.h"

namespace zem {

void NoticeEncode(uint8_t out[kNoticeSize], uint32_t window, uint32_t processId) {
    PutU32(out + kNoticeOffWindow, window);
    PutU32(out + kNoticeOffProcess, processId);
}

bool NoticeDecode(Payload p, Notice *out) {
    if (!PayloadHas(p, 0, kNoticeSize))
        return false;
    out->window = GetU32(p.data + kNoticeOffWindow);
    out->processId = GetU32(p.data + kNoticeOffProcess);
    return true;
}

bool ThreadWindowDecode(Payload p, uint32_t *window) {
    if (!PayloadHas(p, kThreadWindowOffWindow, 4))
        return false;
    *window = GetU32(p.data + kThreadWindowOffWindow);
    return true;
}

void StatusEncode(uint8_t out[kStatusReplySize], int32_t result, int32_t error) {
    PutU32(out + kStatusOffResult, uint32_t(result));
    PutU32(out + kStatusOffError, uint32_t(error));
}

static void PutText(uint8_t *field, size_t fieldSize, const char *text) {
    memset(field, 0, fieldSize);
    size_t n = strnlen(text, fieldSize - 1);
    memcpy(field, text, n);
}

static void GetText(char *out, size_t fieldSize, const uint8_t *field) {
    memcpy(out, field, fieldSize);
    out[fieldSize - 1] = '\0';
}

size_t StartupEncode(uint8_t *out, size_t capacity, int32_t result, const StartupData &data) {
    size_t total = kStartupOffVendor + data.vendorLength;
    if (capacity < total)
        return 0;
    PutU32(out + kStartupOffResult, uint32_t(result));
    uint8_t *image = out + kStartupOffData;
    memset(image, 0, kWsaDataImageSize);
    PutU16(image + kWsaDataOffVersion, data.version);
    PutU16(image + kWsaDataOffHighVersion, data.highVersion);
    PutText(image + kWsaDataOffDescription, kWsaDescriptionSize, data.description);
    PutText(image + kWsaDataOffStatus, kWsaStatusSize, data.status);
    PutU16(image + kWsaDataOffMaxSockets, data.maxSockets);
    PutU16(image + kWsaDataOffMaxUdpDg, data.maxUdpDg);
    PutU32(out + kStartupOffVendorLength, uint32_t(data.vendorLength));
    if (data.vendorLength)
        memcpy(out + kStartupOffVendor, data.vendor, data.vendorLength);
    return total;
}

bool StartupDecodeResult(Payload p, int32_t *result) {
    return PayloadI32(p, kStartupOffResult, result);
}

bool StartupDecodeData(Payload p, StartupData *out) {
    int32_t vendorLength = 0;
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
    for (size_t i = 0; i < count; ++i)
        PutU32(out + 4 * i, uint32_t(values[i]));
}

bool IntsDecode(Payload p, int32_t *values, size_t count) {
    if (p.size != 4 * count)
        return false;
    for (size_t i = 0; i < count; ++i)
        values[i] = int32_t(GetU32(p.data + 4 * i));
    return true;
}

void AddressRequestEncode(uint8_t out[kAddressRequestSize], const AddressRequest &r) {
    PutU32(out + kAddressRequestOffSocket, uint32_t(r.s));
    memcpy(out + kAddressRequestOffAddress, r.address, kAddressSize);
    PutU32(out + kAddressRequestOffLength, uint32_t(r.length));
}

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
    if (p.size < kDataRequestHeaderSize)
        return false;
    out->s = int32_t(GetU32(p.data + kDataRequestOffSocket));
    out->length = int32_t(GetU32(p.data + kDataRequestOffLength));
    out->flags = int32_t(GetU32(p.data + kDataRequestOffFlags));
    memcpy(out->address, p.data + kDataRequestOffAddress, kAddressSize);
    out->addressLength = int32_t(GetU32(p.data + kDataRequestOffAddressLength));
    out->hasAddress = int32_t(GetU32(p.data + kDataRequestOffHasAddress));
    out->data = p.data + kDataRequestOffData;
    return out->length >= 0 && size_t(out->length) == p.size - kDataRequestHeaderSize;
}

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
    return out->length >= 0 && size_t(out->length) == p.size - kSetOptRequestHeaderSize;
}

bool HostNameReplyDecode(Payload p, const uint8_t **name, size_t *length, int32_t *result) {
    int32_t n = 0;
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

void AddressReplyEncode(uint8_t out[kAddressReplySize], int32_t result, int32_t error,
                        int32_t addressLength, const uint8_t *address) {
    StatusEncode(out, result, error);
    PutU32(out + kAddressReplyOffLength, uint32_t(addressLength));
    if (address)
        memcpy(out + kAddressReplyOffAddress, address, kAddressSize);
    else
        memset(out + kAddressReplyOffAddress, 0, kAddressSize);
}

void DataReplyEncodeHeader(uint8_t out[kDataReplyHeaderSize], int32_t result, int32_t error,
                           int32_t addressLength, const uint8_t *address, int32_t dataLength) {
    AddressReplyEncode(out, result, error, addressLength, address);
    PutU32(out + kDataReplyOffDataLength, uint32_t(dataLength));
}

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
    if (out->count > kFdSetSlots)
        return false;
    for (size_t i = 0; i < kFdSetSlots; ++i)
        out->slots[i] = GetU32(in + kFdSetOffSlots + 4 * i);
    return true;
}

static void FdSetEncode(uint8_t *out, const FdSetImage &set) {
    PutU32(out + kFdSetOffCount, set.count);
    for (size_t i = 0; i < kFdSetSlots; ++i)
        PutU32(out + kFdSetOffSlots + 4 * i, i < set.count ? set.slots[i] : 0);
}

bool SelectRequestDecode(Payload p, SelectRequest *out) {
    static const size_t offsets[kSelectSets] = {kSelectRequestOffRead, kSelectRequestOffWrite,
                                                kSelectRequestOffExcept};
    if (p.size != kSelectRequestSize)
        return false;
    uint8_t flag = p.data[kSelectRequestOffHasTimeout];
    if (flag > 1)
        return false;
    out->nfds = int32_t(GetU32(p.data + kSelectRequestOffNfds));
    for (size_t i = 0; i < kSelectSets; ++i)
        if (!FdSetDecode(p.data + offsets[i], &out->sets[i]))
            return false;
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
    out->dest = p.data + kIcmpRequestOffDest;
    out->error = p.data + kIcmpRequestOffError;
    out->timeout = int32_t(GetU32(p.data + kIcmpRequestOffTimeout));
    out->dataLength = GetU16(out->error + kIcmpErrorOffDataLength);
    out->data = p.data + kIcmpRequestOffData;
    return size_t(out->dataLength) == p.size - kIcmpRequestHeaderSize;
}

} // namespace zem

// ===== database lookup wire =====
namespace zem {

// A length field that reports an entry: 0..99, or -1 for none.
static EntryDecode EntryLength(Payload p, size_t offset, size_t *length) {
    int32_t n = 0;
    if (!PayloadI32(p, offset, &n))
        return kEntryMalformed;
    if (n == kEntryNone)
        return kEntryNotFound;
    if (n < 0 || size_t(n) > kEntryTextMax)
        return kEntryMalformed;
    *length = size_t(n);
    return kEntryFound;
}

// `length` bytes of a 100-byte field, terminated; the rest of `out` zeroed.
static void EntryTextGet(char out[kEntryTextSize], const uint8_t *field, size_t length) {
    memset(out, 0, kEntryTextSize);
    memcpy(out, field, length);
}

// At most `length` bytes of the text, cut at its zero byte and at 99.
static void EntryTextPut(uint8_t *lengthField, uint8_t *field, const char *text, size_t length) {
    length = strnlen(text, length < kEntryTextMax ? length : kEntryTextMax);
    PutU32(lengthField, uint32_t(length));
    memset(field, 0, kEntryTextSize);
    memcpy(field, text, length);
}

EntryDecode HostRecordDecode(Payload p, HostRecord *out) {
    size_t length = 0;
    EntryDecode found = EntryLength(p, kHostRecordOffNameLength, &length);
    if (found != kEntryFound)
        return found;
    if (!PayloadHas(p, 0, kHostRecordSize))
        return kEntryMalformed;
    EntryTextGet(out->name, p.data + kHostRecordOffName, length);
    out->nameLength = length;
    out->addrType = int16_t(GetU16(p.data + kHostRecordOffAddrType));
    out->addrLength = int16_t(GetU16(p.data + kHostRecordOffAddrLength));
    memcpy(out->address, p.data + kHostRecordOffAddress, kHostRecordAddressSize);
    return kEntryFound;
}

EntryDecode ServiceRecordDecode(Payload p, ServiceRecord *out) {
    size_t nameLength = 0, protoLength = 0;
    EntryDecode found = EntryLength(p, kServiceRecordOffNameLength, &nameLength);
    if (found != kEntryFound)
        return found;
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

void EntryNoneEncode(uint8_t *out, size_t recordSize) {
    memset(out, 0, recordSize);
    PutU32(out, uint32_t(kEntryNone));
}

bool LookupNameDecode(Payload p, char *out, size_t capacity) {
    if (capacity == 0 || p.size > capacity - 1 || (p.size && memchr(p.data, 0, p.size)))
        return false;
    if (p.size)
        memcpy(out, p.data, p.size);
    out[p.size] = '\0';
    return true;
}

void HostByAddrRequestEncode(uint8_t out[kHostByAddrRequestSize], int16_t type,
                             const uint8_t *address, size_t length) {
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
    if (out->length < 0 || size_t(out->length) > kHostByAddrAddressMax)
        return false;
    memcpy(out->address, p.data + kHostByAddrRequestOffAddress, kHostByAddrAddressMax);
    return true;
}

// A request text with its zero byte behind it, as the library sends it.
static void RequestTextPut(uint8_t *lengthField, uint8_t *field, const char *text) {
    EntryTextPut(lengthField, field, text, kEntryTextMax);
}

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
    memset(out, 0, kServiceRecordSize);
    PutU16(out + kServiceRecordOffPort, port);
    RequestProtoPut(out, proto);
}

static bool RequestProtoGet(Payload p, ServiceRequest *out) {
    size_t length = 0;
    EntryDecode found = EntryLength(p, kServiceRecordOffProtoLength, &length);
    out->hasProto = found == kEntryFound;
    memset(out->proto, 0, kEntryTextSize);
    if (found == kEntryFound)
        EntryTextGet(out->proto, p.data + kServiceRecordOffProto, length);
    return found != kEntryMalformed;
}

bool ServByNameRequestDecode(Payload p, ServiceRequest *out) {
    size_t length = 0;
    if (p.size != kServiceRecordSize ||
        EntryLength(p, kServiceRecordOffNameLength, &length) != kEntryFound)
        return false;
    EntryTextGet(out->name, p.data + kServiceRecordOffName, length);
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
    size_t n = strnlen(text, fieldSize);
    if (n == fieldSize)
        return false;
    memcpy(field, text, n);
    return true;
}

// A text that must end inside its field.
static bool AsyncTextGet(char *out, size_t fieldSize, const uint8_t *field) {
    if (!memchr(field, 0, fieldSize))
        return false;
    memcpy(out, field, fieldSize);
    return true;
}

size_t AsyncLookupRequestEncode(uint8_t *out, size_t capacity, const AsyncLookupRequest &r) {
    size_t size = AsyncLookupRequestSize(r.function);
    if (size == 0 || capacity < size)
        return 0;
    memset(out, 0, size);
    bool ok = true;
    size_t bufferLengthAt = 0;
    switch (r.function) {
    case kFnAsyncGetHostByName:
    case kFnAsyncGetProtoByName:
        ok = AsyncTextPut(out + kAsyncNameRequestOffName, kAsyncNameFieldSize, r.name);
        bufferLengthAt = kAsyncNameRequestOffBufferLength;
        break;
    case kFnAsyncGetHostByAddr:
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
        PutU32(out + kAsyncServPortRequestOffPort, uint32_t(r.number));
        ok = AsyncTextPut(out + kAsyncServPortRequestOffProto, kAsyncServiceFieldSize, r.proto);
        bufferLengthAt = kAsyncServPortRequestOffBufferLength;
        break;
    }
    PutU32(out + bufferLengthAt, uint32_t(r.bufferLength));
    return ok ? size : 0;
}

bool AsyncLookupRequestDecode(uint32_t function, Payload p, AsyncLookupRequest *out) {
    size_t size = AsyncLookupRequestSize(function);
    if (size == 0 || p.size != size)
        return false;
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
    out->record = MakePayload(p.data + kAsyncReplyOffRecord, p.size - kAsyncReplyHeaderSize);
    return true;
}

size_t AsyncReplyEncode(uint8_t *out, size_t capacity, const AsyncReply &reply) {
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
