// The lookups' decoders (lookups_wire.h) fed arbitrary payloads: the first byte picks the
// decoder (and the function of an asynchronous request), the rest is the payload. An
// accepted record or request must encode back to what was read from it: the same lengths,
// texts and numbers, and the encoding of that is stable.
#include "fuzz_support.h"
#include "lookups_wire.h"

using namespace zem;

namespace {

// A decoded entry text: `length` bytes, then zeros to the field's end.
bool TextShape(const char *text, size_t length) {
    // The length is tested first because a length of kEntryTextSize or more would leave the loop
    // below nothing to look at, and the text would pass.
    if (length > kEntryTextMax)
        return false;
    // The scan starts at the length itself, so the first byte after the text must already be zero.
    // Zeros inside the text are not looked for here.
    for (size_t i = length; i < kEntryTextSize; ++i)
        if (text[i] != 0)
            return false;
    return true;
}

bool SameHost(const HostRecord &a, const HostRecord &b) {
    // Whole fields are compared, not just the used bytes, so a stray byte after the name or the
    // address counts as a difference too.
    return a.nameLength == b.nameLength && memcmp(a.name, b.name, kEntryTextSize) == 0 &&
           a.addrType == b.addrType && a.addrLength == b.addrLength &&
           memcmp(a.address, b.address, kHostRecordAddressSize) == 0;
}

bool SameService(const ServiceRecord &a, const ServiceRecord &b) {
    return a.nameLength == b.nameLength && memcmp(a.name, b.name, kEntryTextSize) == 0 &&
           a.port == b.port && a.protoLength == b.protoLength &&
           memcmp(a.proto, b.proto, kEntryTextSize) == 0;
}

bool SameProtocol(const ProtocolRecord &a, const ProtocolRecord &b) {
    return a.nameLength == b.nameLength && memcmp(a.name, b.name, kEntryTextSize) == 0 &&
           a.number == b.number;
}

// The record's first field says whether it reports an entry.
void CheckVerdict(Payload p, EntryDecode found) {
    // Too short to hold the first field, so the field is not read and the only right verdict is
    // malformed.
    if (p.size < 4) {
        FUZZ_CHECK(found == kEntryMalformed);
        return;
    }
    // Read as signed: a word such as 0xFFFFFFF0 becomes -16 and, unless that is kEntryNone, counts
    // as malformed instead of as a huge length. A length in range only rules out "not found",
    // since a short payload or a later field can still make the record malformed.
    int32_t n = int32_t(GetU32(p.data));
    if (n == kEntryNone)
        FUZZ_CHECK(found == kEntryNotFound);
    else if (n < 0 || n > int32_t(kEntryTextMax))
        FUZZ_CHECK(found == kEntryMalformed);
    else
        FUZZ_CHECK(found != kEntryNotFound);
}

void Host(Payload p) {
    HostRecord r;
    EntryDecode found = HostRecordDecode(p, &r);
    CheckVerdict(p, found);
    if (found != kEntryFound)
        return;
    // The payload may be longer than the record but not shorter; the comparisons further down read
    // it at fixed offsets and depend on that.
    FUZZ_CHECK(p.size >= kHostRecordSize && TextShape(r.name, r.nameLength));
    uint8_t out[kHostRecordSize];
    HostRecordEncode(out, r);
    HostRecord again;
    FUZZ_CHECK(HostRecordDecode(MakePayload(out, sizeof out), &again) == kEntryFound);
    FUZZ_CHECK(SameHost(r, again));
    // Stops at the end of the name: a nameLength of 3 compares kHostRecordOffName + 3 bytes. What
    // the input holds in the rest of the field may differ from the zeros of the decoded text.
    FUZZ_CHECK(fuzz::Same(out, p.data, kHostRecordOffName + r.nameLength));
    FUZZ_CHECK(fuzz::Same(out + kHostRecordOffAddrType, p.data + kHostRecordOffAddrType, 4));
    // Only the first four address bytes are held against the input; the others are compared just
    // between the two decoded records, in SameHost.
    FUZZ_CHECK(fuzz::Same(out + kHostRecordOffAddress, p.data + kHostRecordOffAddress, 4));
}

void Service(Payload p) {
    ServiceRecord r;
    EntryDecode found = ServiceRecordDecode(p, &r);
    CheckVerdict(p, found);
    if (found != kEntryFound)
        return;
    FUZZ_CHECK(p.size >= kServiceRecordSize && TextShape(r.name, r.nameLength) &&
               TextShape(r.proto, r.protoLength));
    uint8_t out[kServiceRecordSize];
    ServiceRecordEncode(out, r);
    ServiceRecord again;
    FUZZ_CHECK(ServiceRecordDecode(MakePayload(out, sizeof out), &again) == kEntryFound);
    FUZZ_CHECK(SameService(r, again));
    FUZZ_CHECK(fuzz::Same(out, p.data, kServiceRecordOffName + r.nameLength));
    // One comparison covers the six bytes from the port's offset and the protocol text after them,
    // so a text of 3 bytes makes it 9.
    FUZZ_CHECK(
        fuzz::Same(out + kServiceRecordOffPort, p.data + kServiceRecordOffPort, 6 + r.protoLength));
}

void Protocol(Payload p) {
    ProtocolRecord r;
    EntryDecode found = ProtocolRecordDecode(p, &r);
    CheckVerdict(p, found);
    if (found != kEntryFound)
        return;
    FUZZ_CHECK(p.size >= kProtocolRecordSize && TextShape(r.name, r.nameLength));
    uint8_t out[kProtocolRecordSize];
    ProtocolRecordEncode(out, r);
    ProtocolRecord again;
    FUZZ_CHECK(ProtocolRecordDecode(MakePayload(out, sizeof out), &again) == kEntryFound);
    FUZZ_CHECK(SameProtocol(r, again));
    FUZZ_CHECK(fuzz::Same(out, p.data, kProtocolRecordOffName + r.nameLength));
    FUZZ_CHECK(fuzz::Same(out + kProtocolRecordOffNumber, p.data + kProtocolRecordOffNumber, 2));
}

void LookupName(Payload p) {
    // One byte more than the longest name, for the terminator: the payload carries none, its size
    // being the length.
    char name[kLookupNameMax + 1];
    bool ok = LookupNameDecode(p, name, sizeof name);
    // An empty payload may have a null pointer, which memchr must not be given even with a size of
    // 0.
    bool zero = p.size && memchr(p.data, 0, p.size);
    // Tested in both directions, so wrongly refusing a name fails as well as wrongly accepting
    // one. An empty payload has to be accepted, as the empty name.
    FUZZ_CHECK(ok == (p.size <= kLookupNameMax && !zero));
    if (ok)
        FUZZ_CHECK(strlen(name) == p.size && fuzz::Same(p.data, (const uint8_t *)name, p.size));
}

void HostByAddr(Payload p) {
    HostByAddrRequest r;
    if (!HostByAddrRequestDecode(p, &r))
        return;
    // The length is signed and becomes a size in the calls below, so its range has to be
    // established first.
    FUZZ_CHECK(p.size == kHostByAddrRequestSize && r.length >= 0 &&
               size_t(r.length) <= kHostByAddrAddressMax);
    uint8_t out[kHostByAddrRequestSize];
    HostByAddrRequestEncode(out, r.type, r.address, size_t(r.length));
    // Covers four bytes from the type's offset and the used part of the address: a length of 4
    // compares 8 bytes. Address bytes past the length are left out, here and in the second
    // decoding.
    FUZZ_CHECK(fuzz::Same(out + kHostByAddrRequestOffType, p.data + kHostByAddrRequestOffType,
                          4 + size_t(r.length)));
    HostByAddrRequest again;
    FUZZ_CHECK(HostByAddrRequestDecode(MakePayload(out, sizeof out), &again));
    FUZZ_CHECK(again.type == r.type && again.length == r.length &&
               fuzz::Same(again.address, r.address, size_t(r.length)));
}

// The server takes the request's texts as C strings.
void ServiceRequestRound(Payload p, bool byName) {
    ServiceRequest r;
    bool ok = byName ? ServByNameRequestDecode(p, &r) : ServByPortRequestDecode(p, &r);
    if (!ok)
        return;
    FUZZ_CHECK(p.size == kServiceRecordSize);
    // Both terminators must lie within their fields before the encoders and strcmp run over the
    // texts.
    FUZZ_CHECK(memchr(r.name, 0, kEntryTextSize) && memchr(r.proto, 0, kEntryTextSize));
    uint8_t out[kServiceRecordSize];
    // A missing protocol is passed as null, not as an empty text, so that hasProto can be expected
    // to come back unchanged.
    if (byName)
        ServByNameRequestEncode(out, r.name, r.hasProto ? r.proto : nullptr);
    else
        ServByPortRequestEncode(out, r.port, r.hasProto ? r.proto : nullptr);
    ServiceRequest again;
    Payload q = MakePayload(out, sizeof out);
    FUZZ_CHECK(byName ? ServByNameRequestDecode(q, &again) : ServByPortRequestDecode(q, &again));
    // All four fields are compared in both forms, though one encoder is given no port and the
    // other no name. The decoder therefore has to set the field its form does not use to the same
    // value each time.
    FUZZ_CHECK(strcmp(again.name, r.name) == 0 && again.port == r.port &&
               again.hasProto == r.hasProto && strcmp(again.proto, r.proto) == 0);
    if (!byName)
        FUZZ_CHECK(fuzz::Same(out + kServiceRecordOffPort, p.data + kServiceRecordOffPort, 2));
}

bool SameAsync(const AsyncLookupRequest &a, const AsyncLookupRequest &b) {
    // The lengths are compared before the addresses, so one size serves both. The caller checks
    // the range of the first request's length beforehand, as a negative one would turn into a huge
    // size.
    return a.function == b.function && strcmp(a.name, b.name) == 0 &&
           strcmp(a.proto, b.proto) == 0 && a.addressLength == b.addressLength &&
           fuzz::Same(a.address, b.address, size_t(a.addressLength)) && a.type == b.type &&
           a.number == b.number && a.bufferLength == b.bufferLength;
}

void AsyncRequest(Payload p, uint32_t function) {
    AsyncLookupRequest r;
    if (!AsyncLookupRequestDecode(function, p, &r))
        return;
    size_t size = AsyncLookupRequestSize(function);
    // A size of 0 means the function has no request layout, so accepting a payload for it fails
    // here. It also keeps size - 1 and size - 4 below from wrapping around.
    FUZZ_CHECK(size != 0 && p.size == size);
    FUZZ_CHECK(r.addressLength >= 0 && size_t(r.addressLength) <= kAsyncAddressMax);
    FUZZ_CHECK(memchr(r.name, 0, sizeof r.name) && memchr(r.proto, 0, sizeof r.proto));
    std::vector<uint8_t> out(size);
    // One byte short of the layout must be refused with 0; the next call, with exactly enough
    // room, must report the full size.
    FUZZ_CHECK(AsyncLookupRequestEncode(out.data(), size - 1, r) == 0);
    FUZZ_CHECK(AsyncLookupRequestEncode(out.data(), size, r) == size);
    AsyncLookupRequest again;
    FUZZ_CHECK(AsyncLookupRequestDecode(function, MakePayload(out.data(), size), &again));
    FUZZ_CHECK(SameAsync(r, again));
    // The fixed fields travel unchanged: the buffer length is the last int32 of each.
    FUZZ_CHECK(fuzz::Same(out.data() + size - 4, p.data + size - 4, 4));
}

void Cancel(Payload p) {
    int32_t handle = 0;
    bool ok = CancelRequestDecode(p, &handle);
    FUZZ_CHECK(ok == (p.size == kCancelRequestSize));
    if (!ok)
        return;
    uint8_t out[kCancelRequestSize];
    CancelRequestEncode(out, handle);
    FUZZ_CHECK(fuzz::Same(out + kCancelRequestOffHandle, p.data + kCancelRequestOffHandle, 4));
}

void Completion(Payload p) {
    AsyncReply reply;
    bool ok = AsyncReplyDecode(p, &reply);
    FUZZ_CHECK(ok == (p.size >= kAsyncReplyHeaderSize));
    if (!ok)
        return;
    // The record is a view into the payload, not a copy, so its pointer must be the payload's own.
    // With no record bytes the pointer is left unchecked.
    FUZZ_CHECK(reply.record.size == p.size - kAsyncReplyHeaderSize &&
               (reply.record.size == 0 || reply.record.data == p.data + kAsyncReplyOffRecord));
    std::vector<uint8_t> out(p.size);
    FUZZ_CHECK(out.empty() || AsyncReplyEncode(out.data(), out.size() - 1, reply) == 0);
    FUZZ_CHECK(AsyncReplyEncode(out.data(), out.size(), reply) == p.size);
    // Unlike the entry records, a reply has no slack: every byte of the payload, record included,
    // must come back.
    FUZZ_CHECK(fuzz::Same(out.data(), p.data, p.size));
    size_t needed = 0;
    EntryDecode found = AsyncEntrySize(reply.kind, reply.record, &needed);
    if (found == kEntryFound)
        FUZZ_CHECK(needed > kAsyncProtoEntryTexts &&
                   needed <= kAsyncServEntryTexts + 2 * kEntryTextSize);
    // The kind is taken from the payload and can be any number; outside this range no record may
    // yield an entry, whatever it holds.
    if (reply.kind < kFnAsyncGetHostByAddr || reply.kind > kFnAsyncGetServByName)
        FUZZ_CHECK(found == kEntryMalformed);
}

// The no-entry record reads as no entry in the layout of each kind, whatever its size.
void NoEntry(Payload p) {
    // Sizes from 4 bytes up to a whole service record are tried, so the decoders must recognise
    // the no-entry value even in a record cut short.
    size_t size = p.size < kServiceRecordSize ? p.size : kServiceRecordSize;
    if (size < 4)
        return;
    // Starts from the payload's bytes rather than zeros, so the loop at the end shows that the
    // encoder itself cleared everything after the first four.
    std::vector<uint8_t> out(p.data, p.data + size);
    EntryNoneEncode(out.data(), out.size());
    Payload q = MakePayload(out.data(), out.size());
    HostRecord h;
    ServiceRecord s;
    ProtocolRecord r;
    FUZZ_CHECK(HostRecordDecode(q, &h) == kEntryNotFound &&
               ServiceRecordDecode(q, &s) == kEntryNotFound &&
               ProtocolRecordDecode(q, &r) == kEntryNotFound);
    for (size_t i = 4; i < size; ++i)
        FUZZ_CHECK(out[i] == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0)
        return 0;
    std::vector<uint8_t> bytes = fuzz::Exact(data + 1, size - 1);
    Payload p = MakePayload(bytes.data(), bytes.size());
    // Gives 0 to 18; a first byte of 200, for example, leaves 10 and picks the second asynchronous
    // function.
    uint8_t pick = data[0] % 19;
    switch (pick) {
    case 0:
        Host(p);
        break;
    case 1:
        Service(p);
        break;
    case 2:
        Protocol(p);
        break;
    case 3:
        LookupName(p);
        break;
    case 4:
        HostByAddr(p);
        break;
    case 5:
        ServiceRequestRound(p, true);
        break;
    case 6:
        ServiceRequestRound(p, false);
        break;
    case 7:
        Cancel(p);
        break;
    case 8:
        Completion(p);
        break;
    case 9:
    case 10:
    case 11:
    case 12:
    case 13:
    case 14:
        // Picks 9 to 14 become offsets 0 to 5, which needs the six function numbers to be
        // consecutive.
        AsyncRequest(p, kFnAsyncGetHostByAddr + (pick - 9));
        break;
    case 18:
        NoEntry(p);
        break;
    // Reached by picks 15, 16 and 17, as 18 has its own case.
    default:
        // A function that is none of the six.
        AsyncRequest(p, pick == 15 ? kFnCancelAsyncRequest : pick == 16 ? 0 : kFnGetHostByName);
        // Checked separately because AsyncRequest returns as soon as the decoder refuses, before
        // it asks for the size.
        FUZZ_CHECK(AsyncLookupRequestSize(kFnCancelAsyncRequest) == 0);
        break;
    }
    return 0;
}
