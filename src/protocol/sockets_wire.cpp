/*
 * Converts socket-call messages between structs and byte buffers with fixed field offsets.
 * Encoders fill a buffer the caller supplies; decoders test the payload size before reading fields
 * and return false on a mismatch. Where data of variable length follows a fixed header, the
 * EncodeHeader functions write the header alone, and the matching decoders return pointers into
 * the payload, which must outlive the decoded struct. A false return can leave the output partly
 * filled, so callers must not use it then.
 */
#include "sockets_wire.h"

namespace zem {

void AddressRequestEncode(uint8_t out[kAddressRequestSize], const AddressRequest &r) {
    PutU32(out + kAddressRequestOffSocket, uint32_t(r.s));
    memcpy(out + kAddressRequestOffAddress, r.address, kAddressSize);
    PutU32(out + kAddressRequestOffLength, uint32_t(r.length));
}

// The size must match exactly, so trailing bytes are refused too. The address length is handed
// over as sent and is not compared with kAddressSize; range checks belong to the caller.
bool AddressRequestDecode(Payload p, AddressRequest *out) {
    if (p.size != kAddressRequestSize)
        return false;
    out->s = int32_t(GetU32(p.data + kAddressRequestOffSocket));
    memcpy(out->address, p.data + kAddressRequestOffAddress, kAddressSize);
    out->length = int32_t(GetU32(p.data + kAddressRequestOffLength));
    return true;
}

void AddressReplyEncode(uint8_t out[kAddressReplySize], int32_t result, int32_t error,
                        int32_t addressLength, const uint8_t *address) {
    StatusEncode(out, result, error);
    PutU32(out + kAddressReplyOffLength, uint32_t(addressLength));
    // Without an address the field is still written, as zeros, so the reply keeps its fixed 28
    // bytes and no leftover buffer content is sent.
    if (address)
        memcpy(out + kAddressReplyOffAddress, address, kAddressSize);
    else
        memset(out + kAddressReplyOffAddress, 0, kAddressSize);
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
    // The sign is tested before the cast, since a negative length would turn into a huge size_t.
    // The subtraction cannot wrap because short payloads were refused above. A 40-byte payload
    // passes only with length 4, and a bare 36-byte header only with length 0.
    return out->length >= 0 && size_t(out->length) == p.size - kDataRequestHeaderSize;
}

void DataReplyEncodeHeader(uint8_t out[kDataReplyHeaderSize], int32_t result, int32_t error,
                           int32_t addressLength, const uint8_t *address, int32_t dataLength) {
    // The data reply begins with a complete address reply of 28 bytes, so the data length lands
    // directly behind it at offset 28.
    AddressReplyEncode(out, result, error, addressLength, address);
    PutU32(out + kDataReplyOffDataLength, uint32_t(dataLength));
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
    // Same rule as in DataRequestDecode: a 20-byte payload must announce exactly 4 value bytes.
    // With length 0, value points at the payload's end and must not be read.
    return out->length >= 0 && size_t(out->length) == p.size - kSetOptRequestHeaderSize;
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

bool HostNameReplyDecode(Payload p, const uint8_t **name, size_t *length, int32_t *result) {
    int32_t n = 0;
    // The order matters: n must be known to be non-negative and inside the payload before it is
    // used to locate the result behind the name. For n = 5 the name takes offsets 4 to 8 and the
    // result starts at 9.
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
    // The final 4 bytes hold the result. A 5-byte name needs 4 + 5 + 4 = 13 bytes; no terminator
    // is added.
    size_t total = kHostNameReplyOffName + length + 4;
    if (capacity < total)
        return 0;
    PutU32(out + kHostNameReplyOffLength, uint32_t(length));
    memcpy(out + kHostNameReplyOffName, name, length);
    PutU32(out + kHostNameReplyOffName + length, uint32_t(result));
    return total;
}

static bool FdSetDecode(const uint8_t *in, FdSetImage *out) {
    out->count = GetU32(in + kFdSetOffCount);
    // Bounding the count here lets later code use it as a limit for indexing slots. All 64 slots
    // are copied regardless, so those past count hold whatever was sent.
    if (out->count > kFdSetSlots)
        return false;
    for (size_t i = 0; i < kFdSetSlots; ++i)
        out->slots[i] = GetU32(in + kFdSetOffSlots + 4 * i);
    return true;
}

static void FdSetEncode(uint8_t *out, const FdSetImage &set) {
    PutU32(out + kFdSetOffCount, set.count);
    // The loop covers all slots so that the set fills its 260 bytes. With count 2, slots 0 and 1
    // are copied and the other 62 become zero.
    for (size_t i = 0; i < kFdSetSlots; ++i)
        PutU32(out + kFdSetOffSlots + 4 * i, i < set.count ? set.slots[i] : 0);
}

bool SelectRequestDecode(Payload p, SelectRequest *out) {
    // The order follows SelectSet, so index i selects both the wire offset and the matching entry
    // in sets.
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
    // Both time fields are read even when the flag is 0; hasTimeout tells the caller whether they
    // apply.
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
    // The data length sits inside the error record, at payload offset 16 + 6 = 22. It is unsigned,
    // so no sign test is needed; a 63-byte payload must state 63 - 31 = 32.
    out->dataLength = GetU16(out->error + kIcmpErrorOffDataLength);
    out->data = p.data + kIcmpRequestOffData;
    return size_t(out->dataLength) == p.size - kIcmpRequestHeaderSize;
}

void SetHookRequestEncode(uint8_t out[kSetHookRequestSize], uint32_t window, uint32_t message) {
    // Both reserved words have to be zero, because SetHookRequestDecode refuses anything else.
    PutU32(out + kSetHookOffReserved, 0);
    PutU32(out + kSetHookOffWindow, window);
    PutU32(out + kSetHookOffMessage, message);
    PutU32(out + kSetHookOffReserved2, 0);
}

bool SetHookRequestDecode(Payload p, SetHookRequest *out) {
    // The size test comes first and short-circuits, so the reserved words are read only from a
    // full-sized payload.
    if (p.size != kSetHookRequestSize || GetU32(p.data + kSetHookOffReserved) != 0 ||
        GetU32(p.data + kSetHookOffReserved2) != 0)
        return false;
    out->window = GetU32(p.data + kSetHookOffWindow);
    out->message = GetU32(p.data + kSetHookOffMessage);
    return true;
}

bool SetErrorDecode(Payload p, int32_t *code) {
    if (p.size != kSetErrorSize)
        return false;
    return PayloadI32(p, kSetErrorOffCode, code);
}

} // namespace zem
