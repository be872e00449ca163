/*
 * Turns lookup records into the structures an application reads. For an asynchronous lookup,
 * AsyncEntryLayOut first has AsyncEntrySize confirm that there is an entry and how large it is,
 * then decodes the record and writes one block whose pointers are computed from the address the
 * caller names. For a blocking lookup, the Store functions take a decoded record and fill separate
 * arrays with native pointers, cutting texts that are too long. No state is kept here between
 * calls.
 */
#include "entry_layout.h"

namespace zem {

namespace {

// The stored value is an address as the application sees it, not one in `buffer`: with address
// 0x1000 and target 32, the field receives 0x1020.
void PutPointer(uint8_t *buffer, uint32_t address, size_t offset, size_t target) {
    PutU32(buffer + offset, uint32_t(address + target));
}

void PutText(uint8_t *buffer, size_t offset, const char *text, size_t length) {
    memcpy(buffer + offset, text, length);
    buffer[offset + length] = 0;
}

void LayOutHost(uint8_t *b, uint32_t a, const HostRecord &r) {
    PutPointer(b, a, kHostOffName, kHostOffText);
    // The alias pointer leads straight to a zero entry, which makes an empty list. The address
    // list starts at offset 20 with a pointer to the address at 28, and the zero at 24 ends it.
    PutPointer(b, a, kHostOffAliases, kHostOffAliasEnd);
    PutU16(b + kHostOffAddrType, uint16_t(r.addrType));
    PutU16(b + kHostOffLength, uint16_t(r.addrLength));
    PutPointer(b, a, kHostOffAddrList, kHostOffAddrSlot);
    PutU32(b + kHostOffAliasEnd, 0);
    PutPointer(b, a, kHostOffAddrSlot, kHostOffAddress);
    PutU32(b + kHostOffAddrEnd, 0);
    memcpy(b + kHostOffAddress, r.address, kHostRecordAddressSize);
    PutText(b, kHostOffText, r.name, r.nameLength);
}

void LayOutProtocol(uint8_t *b, uint32_t a, const ProtocolRecord &r) {
    PutPointer(b, a, kProtoOffName, kProtoOffText);
    PutPointer(b, a, kProtoOffAliases, kProtoOffAliasEnd);
    PutU16(b + kProtoOffNumber, uint16_t(r.number));
    PutU32(b + kProtoOffAliasEnd, 0);
    PutText(b, kProtoOffText, r.name, r.nameLength);
}

// The port as it travels (network order). Both texts are placed by their lengths, which the
// decoder has checked, not by the zero bytes the server may have left out.
void LayOutService(uint8_t *b, uint32_t a, const ServiceRecord &r) {
    // For "http" the protocol text starts at 20 + 4 + 1 = 25; "tcp" then puts its zero byte at 28.
    size_t protoAt = kServOffText + r.nameLength + 1;
    PutPointer(b, a, kServOffName, kServOffText);
    PutPointer(b, a, kServOffAliases, kServOffAliasEnd);
    PutU16(b + kServOffPort, r.port);
    PutPointer(b, a, kServOffProto, protoAt);
    PutU32(b + kServOffAliasEnd, 0);
    PutText(b, kServOffText, r.name, r.nameLength);
    PutText(b, protoAt, r.proto, r.protoLength);
}

// At most what a 100-byte buffer holds with its zero byte.
size_t StoredLength(size_t length) {
    return length < kEntryTextSize ? length : kEntryTextMax;
}

void TextStore(char out[kEntryTextSize], const char *text, size_t length) {
    length = StoredLength(length);
    memcpy(out, text, length);
    out[length] = '\0';
}

void ListClear(char *list[kEntryListSize]) {
    for (size_t i = 0; i < kEntryListSize; ++i)
        list[i] = nullptr;
}

} // namespace

size_t AsyncEntryLayOut(uint32_t kind, Payload record, uint8_t *buffer, size_t capacity,
                        uint32_t address) {
    size_t needed = 0;
    // Both tests come before the first write. The decoders' results below are not looked at
    // because the record has already passed here.
    if (AsyncEntrySize(kind, record, &needed) != kEntryFound || needed > capacity)
        return 0;
    switch (kind) {
    case kFnAsyncGetHostByAddr:
    case kFnAsyncGetHostByName: {
        HostRecord r;
        HostRecordDecode(record, &r);
        LayOutHost(buffer, address, r);
        break;
    }
    case kFnAsyncGetProtoByNumber:
    case kFnAsyncGetProtoByName: {
        ProtocolRecord r;
        ProtocolRecordDecode(record, &r);
        LayOutProtocol(buffer, address, r);
        break;
    }
    default: { // the service kinds: AsyncEntrySize knows no others
        ServiceRecord r;
        ServiceRecordDecode(record, &r);
        LayOutService(buffer, address, r);
        break;
    }
    }
    return needed;
}

void HostEntryStore(const HostRecord &r, char name[kEntryTextSize],
                    uint8_t slots[kEntryListSize][kHostRecordAddressSize],
                    char *addresses[kEntryListSize], char *aliases[kEntryListSize]) {
    memcpy(slots[0], r.address, kHostRecordAddressSize);
    for (size_t i = 1; i < kEntryListSize; ++i)
        memset(slots[i], 0, kHostRecordAddressSize);
    ListClear(addresses);
    // This points into the caller's own slots, so they must stay in place for as long as the
    // address list is used.
    addresses[0] = reinterpret_cast<char *>(slots[0]);
    ListClear(aliases);
    TextStore(name, r.name, r.nameLength);
}

void ServiceEntryStore(const ServiceRecord &r, char name[kEntryTextSize],
                       char proto[kEntryTextSize], char *aliases[kEntryListSize]) {
    ListClear(aliases);
    TextStore(name, r.name, r.nameLength);
    TextStore(proto, r.proto, r.protoLength);
}

void ProtocolEntryStore(const ProtocolRecord &r, char name[kEntryTextSize],
                        char *aliases[kEntryListSize]) {
    ListClear(aliases);
    TextStore(name, r.name, r.nameLength);
}

} // namespace zem
