/*
 * Packs and unpacks the requests and replies of the database lookups, both blocking and
 * asynchronous. Host, service and protocol records have a fixed size and carry each text with its
 * length, and the name's length field also tells whether an entry was found. Asynchronous requests
 * use another layout for each function, with texts that end at a zero byte. An asynchronous reply
 * is a header followed by a record: AsyncReplyDecode exposes that record as a view, and
 * AsyncEntrySize picks the record decoder by the reply's kind. Lengths are checked before the
 * bytes they describe are read.
 */
#include "lookups_wire.h"

namespace zem {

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

EntryDecode HostRecordDecode(Payload p, HostRecord *out) {
    size_t length = 0;
    // The name length is judged before the full size is required, so a reply that says -1 counts
    // as not found even if the rest of the record is absent. The caller's record is written only
    // when an entry is found.
    EntryDecode found = EntryLength(p, kHostRecordOffNameLength, &length);
    if (found != kEntryFound)
        return found;
    // The size test has to come first, because the search for a zero byte reads inside the name
    // field.
    if (!PayloadHas(p, 0, kHostRecordSize) || !EntryTextWhole(p, kHostRecordOffName, length))
        return kEntryMalformed;
    EntryTextGet(out->name, p.data + kHostRecordOffName, length);
    out->nameLength = length;
    out->addrType = int16_t(GetU16(p.data + kHostRecordOffAddrType));
    out->addrLength = int16_t(GetU16(p.data + kHostRecordOffAddrLength));
    // The whole address field is copied, whatever addrLength says.
    memcpy(out->address, p.data + kHostRecordOffAddress, kHostRecordAddressSize);
    return kEntryFound;
}

EntryDecode ServiceRecordDecode(Payload p, ServiceRecord *out) {
    size_t nameLength = 0, protoLength = 0;
    EntryDecode found = EntryLength(p, kServiceRecordOffNameLength, &nameLength);
    if (found != kEntryFound)
        return found;
    // A found service must have a protocol: -1 in that length makes the record malformed here,
    // whereas a request may leave its protocol out.
    if (!PayloadHas(p, 0, kServiceRecordSize) ||
        EntryLength(p, kServiceRecordOffProtoLength, &protoLength) != kEntryFound ||
        !EntryTextWhole(p, kServiceRecordOffName, nameLength) ||
        !EntryTextWhole(p, kServiceRecordOffProto, protoLength))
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
    if (!PayloadHas(p, 0, kProtocolRecordSize) ||
        !EntryTextWhole(p, kProtocolRecordOffName, length))
        return kEntryMalformed;
    EntryTextGet(out->name, p.data + kProtocolRecordOffName, length);
    out->nameLength = length;
    // The cast restores the sign: -1 is sent as 0xFFFF and comes back as -1.
    out->number = int16_t(GetU16(p.data + kProtocolRecordOffNumber));
    return kEntryFound;
}

void HostRecordEncode(uint8_t out[kHostRecordSize], const HostRecord &r) {
    // Clearing the record first keeps bytes that no field covers from carrying old memory into the
    // message.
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
    // This length is never negative, so an empty protocol goes out as 0 and the decoder still
    // accepts the record.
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
    // The mark goes into the first four bytes, so the record decoders see it only while the name
    // length is the first field of each record. recordSize must be at least 4.
    PutU32(out, uint32_t(kEntryNone));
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

void HostByAddrRequestEncode(uint8_t out[kHostByAddrRequestSize], int16_t type,
                             const uint8_t *address, size_t length) {
    // An address that is too long is cut, and the length sent is the cut one, so the decoder's
    // limit holds.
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
    // The length may be smaller than the address field but not larger or negative. It has already
    // been stored when this fails, so the output counts only after true.
    if (out->length < 0 || size_t(out->length) > kHostByAddrAddressMax)
        return false;
    memcpy(out->address, p.data + kHostByAddrRequestOffAddress, kHostByAddrAddressMax);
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
    // A text that fills the field leaves no room for its zero byte: a field of 8 takes 7
    // characters and refuses 8. The zero itself is not copied, so the field must have been cleared
    // beforehand.
    if (n == fieldSize)
        return false;
    memcpy(field, text, n);
    return true;
}

// A text that must end inside its field.
static bool AsyncTextGet(char *out, size_t fieldSize, const uint8_t *field) {
    // Once a zero byte is known to be there, the copy of the whole field is certain to be
    // terminated.
    if (!memchr(field, 0, fieldSize))
        return false;
    memcpy(out, field, fieldSize);
    return true;
}

size_t AsyncLookupRequestEncode(uint8_t *out, size_t capacity, const AsyncLookupRequest &r) {
    size_t size = AsyncLookupRequestSize(r.function);
    if (size == 0 || capacity < size)
        return 0;
    // This clearing also supplies the zero bytes that AsyncTextPut leaves out.
    memset(out, 0, size);
    bool ok = true;
    // Each case sets where its layout keeps the buffer length, so that the value is written once
    // after the switch.
    size_t bufferLengthAt = 0;
    switch (r.function) {
    case kFnAsyncGetHostByName:
    case kFnAsyncGetProtoByName:
        ok = AsyncTextPut(out + kAsyncNameRequestOffName, kAsyncNameFieldSize, r.name);
        bufferLengthAt = kAsyncNameRequestOffBufferLength;
        break;
    case kFnAsyncGetHostByAddr:
        // The sign is tested before the cast, and the copy waits for the result: a length of -1
        // would otherwise ask memcpy for an enormous size.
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
    // A refused request may already have been written in part, so the buffer's content counts only
    // when the size is not 0.
    return ok ? size : 0;
}

bool AsyncLookupRequestDecode(uint32_t function, Payload p, AsyncLookupRequest *out) {
    size_t size = AsyncLookupRequestSize(function);
    // The payload does not name its function, so the caller supplies it, and the size must match
    // that function's layout exactly.
    if (size == 0 || p.size != size)
        return false;
    // Fields that the function does not use stay zero. Clearing by memset requires the request to
    // remain plain data.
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
        // The length comes from the sender and sets the size of the copy below, so it is checked
        // first. The other fields are already filled at this point and mean nothing after false.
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
    // A function newly added to AsyncLookupRequestSize needs its own case here and in the encoder,
    // or it would be handled as a lookup by port.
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
    // Only the size and the handle matter; the reserved field is not looked at.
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
    // The record is a view, so the payload's buffer must stay alive while it is used. The size
    // cannot wrap because the header was checked above. A bare header gives an empty record, which
    // AsyncEntrySize reports as malformed.
    out->record = MakePayload(p.data + kAsyncReplyOffRecord, p.size - kAsyncReplyHeaderSize);
    return true;
}

// The record is copied as raw bytes and is not compared with the kind, so the caller must pair
// them correctly.
size_t AsyncReplyEncode(uint8_t *out, size_t capacity, const AsyncReply &reply) {
    size_t total = kAsyncReplyHeaderSize + reply.record.size;
    if (capacity < total)
        return 0;
    PutU32(out + kAsyncReplyOffParam, reply.param);
    PutU32(out + kAsyncReplyOffHandle, uint32_t(reply.handle));
    PutU32(out + kAsyncReplyOffKind, reply.kind);
    // An empty record may have a null data pointer, which must not reach memcpy.
    if (reply.record.size)
        memcpy(out + kAsyncReplyOffRecord, reply.record.data, reply.record.size);
    return total;
}

// Decodes the record into a local only to measure the entry. The size is written for a found entry
// alone, so the caller must look at the result before using it.
EntryDecode AsyncEntrySize(uint32_t kind, Payload record, size_t *size) {
    // This start value is the answer for a kind that no case handles.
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
