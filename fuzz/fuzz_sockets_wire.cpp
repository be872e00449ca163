// The sockets calls' decoders (sockets_wire.h) fed arbitrary payloads: the first byte picks
// the decoder, the rest is the payload. What one accepts must encode back to its bytes; the
// layouts whose encoders live with their callers are put back here by their named offsets.
#include "fuzz_support.h"
#include "sockets_wire.h"

using namespace zem;

namespace {

// A pointer the decoder hands out, with `width` bytes behind it, inside the payload.
bool Inside(Payload p, const uint8_t *at, size_t width) {
    return at >= p.data && size_t(at - p.data) <= p.size && width <= p.size - size_t(at - p.data);
}

void Address(Payload p) {
    AddressRequest r;
    bool ok = AddressRequestDecode(p, &r);
    FUZZ_CHECK(ok == (p.size == kAddressRequestSize));
    if (!ok)
        return;
    uint8_t out[kAddressRequestSize];
    AddressRequestEncode(out, r);
    FUZZ_CHECK(fuzz::Same(out, p.data, p.size));
}

void Data(Payload p) {
    DataRequest r;
    if (!DataRequestDecode(p, &r))
        return;
    FUZZ_CHECK(r.length >= 0 && Inside(p, r.data, size_t(r.length)));
    std::vector<uint8_t> out(kDataRequestHeaderSize + size_t(r.length));
    DataRequestEncodeHeader(out.data(), r);
    memcpy(out.data() + kDataRequestOffData, r.data, size_t(r.length));
    FUZZ_CHECK(out.size() == p.size && fuzz::Same(out.data(), p.data, p.size));
}

void SetOpt(Payload p) {
    SetOptRequest r;
    if (!SetOptRequestDecode(p, &r))
        return;
    FUZZ_CHECK(r.length >= 0 && Inside(p, r.value, size_t(r.length)));
    std::vector<uint8_t> out(kSetOptRequestHeaderSize + size_t(r.length));
    SetOptRequestEncodeHeader(out.data(), r);
    memcpy(out.data() + kSetOptRequestOffValue, r.value, size_t(r.length));
    FUZZ_CHECK(out.size() == p.size && fuzz::Same(out.data(), p.data, p.size));
}

// The reply's fields end with the result; bytes after it are not read.
void HostName(Payload p) {
    const uint8_t *name = nullptr;
    size_t length = 0;
    int32_t result = 0;
    if (!HostNameReplyDecode(p, &name, &length, &result))
        return;
    FUZZ_CHECK(Inside(p, name, length));
    std::vector<uint8_t> out(kHostNameReplyOffName + length + 4);
    FUZZ_CHECK(HostNameReplyEncode(out.data(), out.size() - 1, reinterpret_cast<const char *>(name),
                                   length, result) == 0);
    FUZZ_CHECK(HostNameReplyEncode(out.data(), out.size(), reinterpret_cast<const char *>(name),
                                   length, result) == out.size());
    FUZZ_CHECK(out.size() <= p.size && fuzz::Same(out.data(), p.data, out.size()));
}

void Select(Payload p) {
    SelectRequest r;
    if (!SelectRequestDecode(p, &r))
        return;
    FUZZ_CHECK(p.size == kSelectRequestSize);
    static const size_t offsets[kSelectSets] = {kSelectRequestOffRead, kSelectRequestOffWrite,
                                                kSelectRequestOffExcept};
    uint8_t out[kSelectRequestSize];
    PutU32(out + kSelectRequestOffNfds, uint32_t(r.nfds));
    for (size_t i = 0; i < kSelectSets; ++i) {
        FUZZ_CHECK(r.sets[i].count <= kFdSetSlots);
        PutU32(out + offsets[i] + kFdSetOffCount, r.sets[i].count);
        for (size_t j = 0; j < kFdSetSlots; ++j)
            PutU32(out + offsets[i] + kFdSetOffSlots + 4 * j, r.sets[i].slots[j]);
    }
    PutU32(out + kSelectRequestOffSeconds, uint32_t(r.seconds));
    PutU32(out + kSelectRequestOffMicroseconds, uint32_t(r.microseconds));
    out[kSelectRequestOffHasTimeout] = r.hasTimeout ? 1 : 0;
    FUZZ_CHECK(fuzz::Same(out, p.data, p.size));
    // The reply carries the counted slots and zeros after them.
    uint8_t reply[kSelectReplySize];
    SelectReplyEncode(reply, 1, 0, r.sets);
    FUZZ_CHECK(GetU32(reply + kSelectReplyOffWrite) == r.sets[kSelectWrite].count);
    for (size_t j = r.sets[kSelectExcept].count; j < kFdSetSlots; ++j)
        FUZZ_CHECK(GetU32(reply + kSelectReplyOffExcept + kFdSetOffSlots + 4 * j) == 0);
}

void Icmp(Payload p) {
    IcmpRequest r;
    if (!IcmpRequestDecode(p, &r))
        return;
    FUZZ_CHECK(Inside(p, r.dest, kAddressSize) && Inside(p, r.error, kIcmpErrorSize) &&
               Inside(p, r.data, r.dataLength));
    FUZZ_CHECK(p.size == kIcmpRequestHeaderSize + r.dataLength);
    FUZZ_CHECK(r.dest == p.data + kIcmpRequestOffDest && r.error == p.data + kIcmpRequestOffError &&
               r.data == p.data + kIcmpRequestOffData);
    FUZZ_CHECK(uint32_t(r.timeout) == GetU32(p.data + kIcmpRequestOffTimeout));
}

void SetHook(Payload p) {
    SetHookRequest r;
    if (!SetHookRequestDecode(p, &r))
        return;
    uint8_t out[kSetHookRequestSize];
    SetHookRequestEncode(out, r.window, r.message);
    FUZZ_CHECK(p.size == kSetHookRequestSize && fuzz::Same(out, p.data, p.size));
}

void SetError(Payload p) {
    int32_t code = 0;
    bool ok = SetErrorDecode(p, &code);
    FUZZ_CHECK(ok == (p.size == kSetErrorSize));
    if (ok)
        FUZZ_CHECK(uint32_t(code) == GetU32(p.data));
}

// The replies' headers have encoders only (the library reads them where it uses them): the
// fields are read back by their offsets.
void Replies(Payload p) {
    int32_t v[4] = {};
    if (p.size < 16 + kAddressSize || !IntsDecode(MakePayload(p.data, 16), v, 4))
        return;
    const uint8_t *address = (v[3] & 1) ? p.data + 16 : nullptr;
    uint8_t out[kDataReplyHeaderSize];
    DataReplyEncodeHeader(out, v[0], v[1], v[2], address, v[3]);
    FUZZ_CHECK(GetU32(out + kStatusOffResult) == uint32_t(v[0]) &&
               GetU32(out + kStatusOffError) == uint32_t(v[1]) &&
               GetU32(out + kAddressReplyOffLength) == uint32_t(v[2]) &&
               GetU32(out + kDataReplyOffDataLength) == uint32_t(v[3]));
    uint8_t zeros[kAddressSize] = {};
    FUZZ_CHECK(fuzz::Same(out + kAddressReplyOffAddress, address ? address : zeros, kAddressSize));
    uint8_t option[kOptionReplyHeaderSize], ioctl[kIoctlReplySize];
    OptionReplyEncodeHeader(option, v[0], v[1], v[2]);
    FUZZ_CHECK(GetU32(option + kOptionReplyOffLength) == uint32_t(v[2]) &&
               fuzz::Same(option, out, kStatusReplySize));
    IoctlReplyEncode(ioctl, v[0], v[1], v[3]);
    FUZZ_CHECK(GetU32(ioctl + kIoctlReplyOffValue) == uint32_t(v[3]) &&
               fuzz::Same(ioctl, out, kStatusReplySize));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0)
        return 0;
    std::vector<uint8_t> bytes = fuzz::Exact(data + 1, size - 1);
    Payload p = MakePayload(bytes.data(), bytes.size());
    switch (data[0] % 9) {
    case 0:
        Address(p);
        break;
    case 1:
        Data(p);
        break;
    case 2:
        SetOpt(p);
        break;
    case 3:
        HostName(p);
        break;
    case 4:
        Select(p);
        break;
    case 5:
        Icmp(p);
        break;
    case 6:
        SetHook(p);
        break;
    case 7:
        SetError(p);
        break;
    default:
        Replies(p);
        break;
    }
    return 0;
}
