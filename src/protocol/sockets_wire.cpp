#include "sockets_wire.h"

namespace zem {

bool SelectRequestDecode(Payload p, SelectRequest *out) {
    return WireDecode(kSelectRequestLayout, p, out);
}

bool IcmpRequestDecode(Payload p, IcmpRequest *out) {
    return WireDecode(kIcmpRequestLayout, p, out);
}

void SetHookRequestEncode(uint8_t out[kSetHookRequestSize], uint32_t window, uint32_t message) {
    SetHookRequest r = {window, message};
    WireEncode(kSetHookRequestLayout, &r, out);
}

bool SetHookRequestDecode(Payload p, SetHookRequest *out) {
    return WireDecode(kSetHookRequestLayout, p, out);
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

void DataReplyEncodeHeader(uint8_t out[kDataReplyHeaderSize], int32_t result, int32_t error,
                           int32_t addressLength, const uint8_t *address, int32_t dataLength) {
    // The data reply begins with a complete address reply of 28 bytes, so the data length lands
    // directly behind it at offset 28.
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

// The counted slots, and zeros after them.
void SelectReplyEncode(uint8_t out[kSelectReplySize], int32_t result, int32_t error,
                       const FdSetImage sets[kSelectSets]) {
    static const size_t offsets[kSelectSets] = {kSelectReplyOffRead, kSelectReplyOffWrite,
                                                kSelectReplyOffExcept};
    StatusEncode(out, result, error);
    for (size_t i = 0; i < kSelectSets; ++i) {
        FdSetImage set = sets[i];
        for (size_t j = set.count; j < kFdSetSlots; ++j)
            set.slots[j] = 0;
        WireEncode(kFdSetImageLayout, &set, out + offsets[i]);
    }
}

bool SetErrorDecode(Payload p, int32_t *code) {
    if (p.size != kSetErrorSize)
        return false;
    return PayloadI32(p, kSetErrorOffCode, code);
}

} // namespace zem
