#include "lookups_wire.h"

namespace zem {

namespace {

// The layout of one of the six asynchronous requests.
const WireLayout *AsyncLayout(uint32_t function) {
    switch (function) {
    case kFnAsyncGetHostByName:
    case kFnAsyncGetProtoByName:
        return &kAsyncNameLayout;
    case kFnAsyncGetHostByAddr:
        return &kAsyncAddrLayout;
    case kFnAsyncGetProtoByNumber:
        return &kAsyncNumberLayout;
    case kFnAsyncGetServByName:
        return &kAsyncServNameLayout;
    case kFnAsyncGetServByPort:
        return &kAsyncServPortLayout;
    default:
        return nullptr;
    }
}

} // namespace

// ===== database lookups =====

// A length field that reports an entry: 0..99, or -1 for none.
static EntryDecode EntryLength(Payload p, size_t offset, size_t *length) {
    int32_t n = 0;
    if (!PayloadI32(p, offset, &n))
        return kEntryMalformed;
    // This test must precede the range check, which would call -1 malformed. A length of -2 or 100
    // is malformed, while 0 is a found entry with an empty text.
    if (n == kEntryNone)
        return kEntryNotFound;
    if (n < 0 || size_t(n) > kEntryTextMax)
        return kEntryMalformed;
    *length = size_t(n);
    return kEntryFound;
}

// A text's length must be the text's own: a zero byte inside it would make the length say
// one text and the terminator another (the encoder writes neither).
static bool EntryTextWhole(Payload p, size_t offset, size_t length) {
    // The caller must already know that these bytes lie inside the payload, since nothing is
    // checked here.
    return !memchr(p.data + offset, 0, length);
}

// `length` bytes of a 100-byte field, terminated; the rest of `out` zeroed.
static void EntryTextGet(char out[kEntryTextSize], const uint8_t *field, size_t length) {
    // The terminator comes from this clearing, and it survives because EntryLength lets no length
    // above 99 through.
    memset(out, 0, kEntryTextSize);
    memcpy(out, field, length);
}

// At most `length` bytes of the text, cut at its zero byte and at 99.
static void EntryTextPut(uint8_t *lengthField, uint8_t *field, const char *text, size_t length) {
    // The length sent is measured here, not taken from the caller: "tcp" given with length 10 goes
    // out as 3, and a text of 120 characters as 99. This keeps the promise that EntryTextWhole
    // tests on the other side.
    length = strnlen(text, length < kEntryTextMax ? length : kEntryTextMax);
    PutU32(lengthField, uint32_t(length));
    memset(field, 0, kEntryTextSize);
    memcpy(field, text, length);
}

namespace {

// An entry record's texts: where each one's length and field lie, and its members.
struct EntryText {
    size_t lengthAt, textAt;
    size_t text, length; // a char[100] member and a size_t member
};
const EntryText kHostTexts[] = {
    {kHostRecordOffNameLength, kHostRecordOffName, offsetof(HostRecord, name),
     offsetof(HostRecord, nameLength)},
};
const EntryText kServiceTexts[] = {
    {kServiceRecordOffNameLength, kServiceRecordOffName, offsetof(ServiceRecord, name),
     offsetof(ServiceRecord, nameLength)},
    {kServiceRecordOffProtoLength, kServiceRecordOffProto, offsetof(ServiceRecord, proto),
     offsetof(ServiceRecord, protoLength)},
};
const EntryText kProtocolTexts[] = {
    {kProtocolRecordOffNameLength, kProtocolRecordOffName, offsetof(ProtocolRecord, name),
     offsetof(ProtocolRecord, nameLength)},
};

// The first text's length says whether there is an entry at all; then the record must be
// whole and every text as long as its length.
template <size_t N>
EntryDecode EntryRecordDecode(const WireLayout &layout, const EntryText (&texts)[N], Payload p,
                              void *out) {
    size_t lengths[N];
    EntryDecode found = EntryLength(p, texts[0].lengthAt, &lengths[0]);
    if (found != kEntryFound)
        return found;
    if (!PayloadHas(p, 0, layout.size))
        return kEntryMalformed;
    for (size_t i = 1; i < N; ++i)
        if (EntryLength(p, texts[i].lengthAt, &lengths[i]) != kEntryFound)
            return kEntryMalformed;
    for (size_t i = 0; i < N; ++i)
        if (!EntryTextWhole(p, texts[i].textAt, lengths[i]))
            return kEntryMalformed;
    WireDecode(layout, p, out);
    uint8_t *record = static_cast<uint8_t *>(out);
    for (size_t i = 0; i < N; ++i) {
        EntryTextGet(reinterpret_cast<char *>(record + texts[i].text), p.data + texts[i].textAt,
                     lengths[i]);
        memcpy(record + texts[i].length, &lengths[i], sizeof(size_t));
    }
    return kEntryFound;
}

template <size_t N>
void EntryRecordEncode(const WireLayout &layout, const EntryText (&texts)[N], const void *r,
                       uint8_t *out) {
    WireEncode(layout, r, out);
    const uint8_t *record = static_cast<const uint8_t *>(r);
    for (size_t i = 0; i < N; ++i) {
        size_t length = 0;
        memcpy(&length, record + texts[i].length, sizeof length);
        EntryTextPut(out + texts[i].lengthAt, out + texts[i].textAt,
                     reinterpret_cast<const char *>(record + texts[i].text), length);
    }
}

} // namespace

EntryDecode HostRecordDecode(Payload p, HostRecord *out) {
    return EntryRecordDecode(kHostRecordLayout, kHostTexts, p, out);
}

EntryDecode ServiceRecordDecode(Payload p, ServiceRecord *out) {
    return EntryRecordDecode(kServiceRecordLayout, kServiceTexts, p, out);
}

EntryDecode ProtocolRecordDecode(Payload p, ProtocolRecord *out) {
    return EntryRecordDecode(kProtocolRecordLayout, kProtocolTexts, p, out);
}

void HostRecordEncode(uint8_t out[kHostRecordSize], const HostRecord &r) {
    EntryRecordEncode(kHostRecordLayout, kHostTexts, &r, out);
}

void ServiceRecordEncode(uint8_t out[kServiceRecordSize], const ServiceRecord &r) {
    EntryRecordEncode(kServiceRecordLayout, kServiceTexts, &r, out);
}

void ProtocolRecordEncode(uint8_t out[kProtocolRecordSize], const ProtocolRecord &r) {
    EntryRecordEncode(kProtocolRecordLayout, kProtocolTexts, &r, out);
}

void EntryNoneEncode(uint8_t *out, size_t recordSize) {
    memset(out, 0, recordSize);
    // The mark goes into the first four bytes, so the record decoders see it only while the name
    // length is the first field of each record. recordSize must be at least 4.
    PutU32(out, uint32_t(kEntryNone));
}

// The address's first `length` bytes (at most 14), zeros after them.
void HostByAddrRequestEncode(uint8_t out[kHostByAddrRequestSize], int16_t type,
                             const uint8_t *address, size_t length) {
    HostByAddrRequest r = {
        type, int16_t(length < kHostByAddrAddressMax ? length : kHostByAddrAddressMax), {}};
    if (r.length)
        memcpy(r.address, address, size_t(r.length));
    WireEncode(kHostByAddrRequestLayout, &r, out);
}

bool HostByAddrRequestDecode(Payload p, HostByAddrRequest *out) {
    return WireDecode(kHostByAddrRequestLayout, p, out);
}

bool LookupNameDecode(Payload p, char *out, size_t capacity) {
    // The name arrives without a terminator, so one byte of the capacity is reserved: 256 bytes
    // hold a name of up to 255. Capacity 0 is refused first because capacity - 1 would wrap
    // around. A zero byte inside the name is refused, as it would shorten the text unnoticed.
    if (capacity == 0 || p.size > capacity - 1 || (p.size && memchr(p.data, 0, p.size)))
        return false;
    // An empty payload may have a null data pointer; it gives an empty name and true.
    if (p.size)
        memcpy(out, p.data, p.size);
    out[p.size] = '\0';
    return true;
}

// A request text with its zero byte behind it, as the library sends it.
static void RequestTextPut(uint8_t *lengthField, uint8_t *field, const char *text) {
    // Passing the maximum leaves the text's own zero byte as its end, with 99 characters as the
    // limit.
    EntryTextPut(lengthField, field, text, kEntryTextMax);
}

static void RequestProtoPut(uint8_t out[kServiceRecordSize], const char *proto) {
    // A null protocol is sent as kServiceNoProtocol and an empty one as length 0, so the two stay
    // distinct. In the null case the text field is not touched, which is why both callers clear
    // the record first.
    if (proto)
        RequestTextPut(out + kServiceRecordOffProtoLength, out + kServiceRecordOffProto, proto);
    else
        PutU32(out + kServiceRecordOffProtoLength, uint32_t(kServiceNoProtocol));
}

void ServByNameRequestEncode(uint8_t out[kServiceRecordSize], const char *name, const char *proto) {
    memset(out, 0, kServiceRecordSize);
    // The name must not be null; only the protocol may be.
    RequestTextPut(out + kServiceRecordOffNameLength, out + kServiceRecordOffName, name);
    RequestProtoPut(out, proto);
}

void ServByPortRequestEncode(uint8_t out[kServiceRecordSize], uint16_t port, const char *proto) {
    memset(out, 0, kServiceRecordSize);
    PutU16(out + kServiceRecordOffPort, port);
    // The name and its length stay zero, and ServByPortRequestDecode does not read them.
    RequestProtoPut(out, proto);
}

// Sorts the protocol into three cases: a text sets hasProto, an absent one clears it and still
// succeeds, and a malformed one fails. Both callers check the full record size first, which the
// reads of the text field rely on.
static bool RequestProtoGet(Payload p, ServiceRequest *out) {
    size_t length = 0;
    EntryDecode found = EntryLength(p, kServiceRecordOffProtoLength, &length);
    out->hasProto = found == kEntryFound;
    memset(out->proto, 0, kEntryTextSize);
    if (found == kEntryFound) {
        if (!EntryTextWhole(p, kServiceRecordOffProto, length))
            return false;
        EntryTextGet(out->proto, p.data + kServiceRecordOffProto, length);
    }
    return found != kEntryMalformed;
}

bool ServByNameRequestDecode(Payload p, ServiceRequest *out) {
    size_t length = 0;
    // A name length of -1 is refused here, since a lookup by name needs one; an empty name passes.
    if (p.size != kServiceRecordSize ||
        EntryLength(p, kServiceRecordOffNameLength, &length) != kEntryFound ||
        !EntryTextWhole(p, kServiceRecordOffName, length))
        return false;
    EntryTextGet(out->name, p.data + kServiceRecordOffName, length);
    out->port = 0;
    return RequestProtoGet(p, out);
}

bool ServByPortRequestDecode(Payload p, ServiceRequest *out) {
    if (p.size != kServiceRecordSize)
        return false;
    // The unused name is emptied, just as the lookup by name sets the port to 0, so neither leaves
    // old values in the request.
    memset(out->name, 0, kEntryTextSize);
    out->port = GetU16(p.data + kServiceRecordOffPort);
    return RequestProtoGet(p, out);
}

// ===== asynchronous lookups =====

size_t AsyncLookupRequestSize(uint32_t function) {
    const WireLayout *layout = AsyncLayout(function);
    return layout ? layout->size : 0;
}

size_t AsyncLookupRequestEncode(uint8_t *out, size_t capacity, const AsyncLookupRequest &r) {
    const WireLayout *layout = AsyncLayout(r.function);
    if (!layout || capacity < layout->size || !WireEncode(*layout, &r, out))
        return 0;
    return layout->size;
}

bool AsyncLookupRequestDecode(uint32_t function, Payload p, AsyncLookupRequest *out) {
    const WireLayout *layout = AsyncLayout(function);
    memset(out, 0, sizeof *out);
    out->function = function;
    if (!layout || !WireDecode(*layout, p, out))
        return false;
    // Only the address's own bytes; the rest of its field is not read.
    if (layout == &kAsyncAddrLayout)
        memset(out->address + out->addressLength, 0, kAsyncAddressMax - size_t(out->addressLength));
    return true;
}

// A text with its zero byte into a field of its own; false when it does not fit.
// A text that must end inside its field.
void CancelRequestEncode(uint8_t out[kCancelRequestSize], int32_t handle) {
    CancelRequest r = {handle};
    WireEncode(kCancelRequestLayout, &r, out);
}

bool CancelRequestDecode(Payload p, int32_t *handle) {
    CancelRequest r;
    if (!WireDecode(kCancelRequestLayout, p, &r))
        return false;
    *handle = r.handle;
    return true;
}

bool AsyncReplyDecode(Payload p, AsyncReply *out) {
    if (!WireDecode(kAsyncReplyLayout, p, out))
        return false;
    out->record = MakePayload(p.data + kAsyncReplyOffRecord, p.size - kAsyncReplyHeaderSize);
    return true;
}

size_t AsyncReplyEncode(uint8_t *out, size_t capacity, const AsyncReply &reply) {
    size_t total = kAsyncReplyHeaderSize + reply.record.size;
    if (capacity < total)
        return 0;
    WireEncode(kAsyncReplyLayout, &reply, out);
    if (reply.record.size)
        memcpy(out + kAsyncReplyOffRecord, reply.record.data, reply.record.size);
    return total;
}

// A completion's record decoded as its kind's, and the size of the entry it lays out.
template <typename Record>
static EntryDecode EntrySize(EntryDecode (*decode)(Payload, Record *),
                             size_t (*entrySize)(const Record &), Payload record, size_t *size) {
    Record r;
    EntryDecode found = decode(record, &r);
    if (found == kEntryFound)
        *size = entrySize(r);
    return found;
}

EntryDecode AsyncEntrySize(uint32_t kind, Payload record, size_t *size) {
    switch (kind) {
    case kFnAsyncGetHostByAddr:
    case kFnAsyncGetHostByName:
        return EntrySize(HostRecordDecode, AsyncHostEntrySize, record, size);
    case kFnAsyncGetProtoByNumber:
    case kFnAsyncGetProtoByName:
        return EntrySize(ProtocolRecordDecode, AsyncProtoEntrySize, record, size);
    case kFnAsyncGetServByPort:
    case kFnAsyncGetServByName:
        return EntrySize(ServiceRecordDecode, AsyncServEntrySize, record, size);
    default:
        return kEntryMalformed;
    }
}

} // namespace zem
