// The entry layouts (entry_layout.h) fed arbitrary records and buffer lengths. An
// asynchronous entry is written whole or not at all, never past the buffer, and every pointer
// in it points inside it; a blocking lookup's entry stays inside the thread's storage.
#include "entry_layout.h"
#include "fuzz_support.h"

using namespace zem;

namespace {

constexpr uint8_t kFill = 0xA5;

struct Buffer {
    std::vector<uint8_t> bytes;
    uint32_t address; // where the application would see bytes[0]
    size_t size;

    // The 32-bit pointer at `offset` as an offset into the buffer; the check stops the run
    // when it points elsewhere.
    size_t Target(size_t offset, size_t width) const {
        uint32_t at = GetU32(bytes.data() + offset);
        FUZZ_CHECK(at - address < size && width <= size - (at - address));
        return at - address;
    }
};

// A zero-terminated text inside the entry, equal to the record's bytes.
void CheckText(const Buffer &b, size_t at, const char *text, size_t length) {
    FUZZ_CHECK(length < b.size - at);
    FUZZ_CHECK(fuzz::Same(b.bytes.data() + at, (const uint8_t *)text, length));
    FUZZ_CHECK(b.bytes[at + length] == 0);
}

void CheckHost(const Buffer &b, const HostRecord &r) {
    FUZZ_CHECK(b.Target(kHostOffName, 1) == kHostOffText);
    CheckText(b, kHostOffText, r.name, r.nameLength);
    FUZZ_CHECK(GetU32(b.bytes.data() + b.Target(kHostOffAliases, 4)) == 0);
    FUZZ_CHECK(GetU16(b.bytes.data() + kHostOffAddrType) == uint16_t(r.addrType));
    FUZZ_CHECK(GetU16(b.bytes.data() + kHostOffLength) == uint16_t(r.addrLength));
    size_t list = b.Target(kHostOffAddrList, 8);
    size_t address = b.Target(list, kHostRecordAddressSize);
    FUZZ_CHECK(fuzz::Same(b.bytes.data() + address, r.address, kHostRecordAddressSize));
    FUZZ_CHECK(GetU32(b.bytes.data() + list + 4) == 0);
}

void CheckProtocol(const Buffer &b, const ProtocolRecord &r) {
    FUZZ_CHECK(b.Target(kProtoOffName, 1) == kProtoOffText);
    CheckText(b, kProtoOffText, r.name, r.nameLength);
    FUZZ_CHECK(GetU32(b.bytes.data() + b.Target(kProtoOffAliases, 4)) == 0);
    FUZZ_CHECK(GetU16(b.bytes.data() + kProtoOffNumber) == uint16_t(r.number));
    FUZZ_CHECK(b.bytes[kProtoOffNumber + 2] == kFill && b.bytes[kProtoOffNumber + 3] == kFill);
}

void CheckService(const Buffer &b, const ServiceRecord &r) {
    size_t name = b.Target(kServOffName, 1);
    CheckText(b, name, r.name, r.nameLength);
    size_t proto = b.Target(kServOffProto, 1);
    CheckText(b, proto, r.proto, r.protoLength);
    FUZZ_CHECK(proto == name + r.nameLength + 1);
    FUZZ_CHECK(GetU32(b.bytes.data() + b.Target(kServOffAliases, 4)) == 0);
    FUZZ_CHECK(GetU16(b.bytes.data() + kServOffPort) == r.port);
    FUZZ_CHECK(b.bytes[kServOffPort + 2] == kFill && b.bytes[kServOffPort + 3] == kFill);
}

void Async(fuzz::Reader &in) {
    static const uint32_t kinds[] = {kFnAsyncGetHostByAddr,    kFnAsyncGetHostByName,
                                     kFnAsyncGetProtoByNumber, kFnAsyncGetProtoByName,
                                     kFnAsyncGetServByPort,    kFnAsyncGetServByName,
                                     kFnCancelAsyncRequest,    kFnGetHostByName};
    uint32_t kind = kinds[in.Pick(8)];
    Buffer b;
    b.size = in.U8();
    b.address = in.U32();
    // A buffer of a 32-bit process does not wrap around its address space.
    if (uint64_t(b.address) + b.size > 0x100000000ull)
        b.address = uint32_t(0x100000000ull - b.size);
    std::vector<uint8_t> record = in.Rest();
    Payload p = MakePayload(record.data(), record.size());
    b.bytes.assign(b.size, kFill);
    std::vector<uint8_t> before = b.bytes;
    size_t written = AsyncEntryLayOut(kind, p, b.bytes.data(), b.size, b.address);
    size_t needed = 0;
    EntryDecode found = AsyncEntrySize(kind, p, &needed);
    if (found != kEntryFound || needed > b.size) {
        // Refused whole.
        FUZZ_CHECK(written == 0 && b.bytes == before);
        return;
    }
    FUZZ_CHECK(written == needed);
    for (size_t i = written; i < b.size; ++i)
        FUZZ_CHECK(b.bytes[i] == kFill);
    switch (kind) {
    case kFnAsyncGetHostByAddr:
    case kFnAsyncGetHostByName: {
        HostRecord r;
        FUZZ_CHECK(HostRecordDecode(p, &r) == kEntryFound);
        CheckHost(b, r);
        break;
    }
    case kFnAsyncGetProtoByNumber:
    case kFnAsyncGetProtoByName: {
        ProtocolRecord r;
        FUZZ_CHECK(ProtocolRecordDecode(p, &r) == kEntryFound);
        CheckProtocol(b, r);
        break;
    }
    default: {
        ServiceRecord r;
        FUZZ_CHECK(ServiceRecordDecode(p, &r) == kEntryFound);
        CheckService(b, r);
        break;
    }
    }
}

// The thread's storage, each part in a heap block of its own size.
struct Storage {
    std::vector<char> name = std::vector<char>(kEntryTextSize, char(kFill));
    std::vector<char> proto = std::vector<char>(kEntryTextSize, char(kFill));
    std::vector<uint8_t> slots =
        std::vector<uint8_t>(kEntryListSize * kHostRecordAddressSize, kFill);
    std::vector<char *> addresses = std::vector<char *>(kEntryListSize, (char *)&kFill);
    std::vector<char *> aliases = std::vector<char *>(kEntryListSize, (char *)&kFill);

    uint8_t (*Slots())[kHostRecordAddressSize] {
        return reinterpret_cast<uint8_t(*)[kHostRecordAddressSize]>(slots.data());
    }
};

void CheckStored(const std::vector<char> &text, const char *from, size_t length) {
    size_t n = length < kEntryTextSize ? length : kEntryTextMax;
    FUZZ_CHECK(fuzz::Same((const uint8_t *)text.data(), (const uint8_t *)from, n) && text[n] == 0);
}

void CheckNoAliases(const Storage &s) {
    for (char *a : s.aliases)
        FUZZ_CHECK(a == nullptr);
}

void CopyName(char name[kEntryTextSize], Payload p) {
    if (p.size)
        memcpy(name, p.data, p.size < kEntryTextSize ? p.size : kEntryTextSize);
}

// A record as the copy routines get it: decoded, or any lengths at all.
void Blocking(fuzz::Reader &in) {
    bool raw = in.U8() & 1;
    size_t kind = in.Pick(3);
    size_t length1 = in.U8(), length2 = in.U8();
    std::vector<uint8_t> bytes = in.Rest();
    Payload p = MakePayload(bytes.data(), bytes.size());
    Storage s;
    if (kind == 0) {
        HostRecord r = {};
        if (raw) {
            CopyName(r.name, p);
            r.nameLength = length1;
        } else if (HostRecordDecode(p, &r) != kEntryFound) {
            return;
        }
        HostEntryStore(r, s.name.data(), s.Slots(), s.addresses.data(), s.aliases.data());
        CheckStored(s.name, r.name, r.nameLength);
        CheckNoAliases(s);
        FUZZ_CHECK(s.addresses[0] == reinterpret_cast<char *>(s.slots.data()));
        for (size_t i = 1; i < kEntryListSize; ++i)
            FUZZ_CHECK(s.addresses[i] == nullptr);
        FUZZ_CHECK(fuzz::Same(s.slots.data(), r.address, kHostRecordAddressSize));
        for (size_t i = kHostRecordAddressSize; i < s.slots.size(); ++i)
            FUZZ_CHECK(s.slots[i] == 0);
    } else if (kind == 1) {
        ServiceRecord r = {};
        if (raw) {
            CopyName(r.name, p);
            r.nameLength = length1;
            r.protoLength = length2;
        } else if (ServiceRecordDecode(p, &r) != kEntryFound) {
            return;
        }
        ServiceEntryStore(r, s.name.data(), s.proto.data(), s.aliases.data());
        CheckStored(s.name, r.name, r.nameLength);
        CheckStored(s.proto, r.proto, r.protoLength);
        CheckNoAliases(s);
    } else {
        ProtocolRecord r = {};
        if (raw) {
            CopyName(r.name, p);
            r.nameLength = length1;
        } else if (ProtocolRecordDecode(p, &r) != kEntryFound) {
            return;
        }
        ProtocolEntryStore(r, s.name.data(), s.aliases.data());
        CheckStored(s.name, r.name, r.nameLength);
        CheckNoAliases(s);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Reader in(data, size);
    if (in.U8() & 1)
        Blocking(in);
    else
        Async(in);
    return 0;
}
