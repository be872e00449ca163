// The entries the library lays out for the application: an asynchronous lookup's in the
// caller's buffer, a blocking lookup's in the thread's own storage. No platform header: the
// pointers inside a laid-out entry are 32-bit addresses of the application's process, which
// the caller names, so the same bytes come out wherever this is built (and fuzzed).
#pragma once

#include "lookups_wire.h"

namespace zem {

// ---- asynchronous lookups: the Windows Sockets structure, its lists, then the texts ----

// Host entry (kinds 102, 103).
constexpr size_t kHostOffName = 0;
constexpr size_t kHostOffAliases = 4;
constexpr size_t kHostOffAddrType = 8;
constexpr size_t kHostOffLength = 10;
constexpr size_t kHostOffAddrList = 12;
constexpr size_t kHostOffAliasEnd = 16;
constexpr size_t kHostOffAddrSlot = 20;
constexpr size_t kHostOffAddrEnd = 24;
constexpr size_t kHostOffAddress = 28;
constexpr size_t kHostOffText = 32;
static_assert(kHostOffText == kAsyncHostEntryTexts, "layout");

// Protocol entry (kinds 104, 105); bytes 10 and 11 are left as they were.
constexpr size_t kProtoOffName = 0;
constexpr size_t kProtoOffAliases = 4;
constexpr size_t kProtoOffNumber = 8;
constexpr size_t kProtoOffAliasEnd = 12;
constexpr size_t kProtoOffText = 16;
static_assert(kProtoOffText == kAsyncProtoEntryTexts, "layout");

// Service entry (kinds 106, 107); bytes 10 and 11 are left as they were, the protocol text
// follows the name's zero byte.
constexpr size_t kServOffName = 0;
constexpr size_t kServOffAliases = 4;
constexpr size_t kServOffPort = 8;
constexpr size_t kServOffProto = 12;
constexpr size_t kServOffAliasEnd = 16;
constexpr size_t kServOffText = 20;
static_assert(kServOffText == kAsyncServEntryTexts, "layout");

// Lays out the entry that the record of a completion of `kind` reports, in `buffer` of
// `capacity` bytes, whose first byte the application sees at `address`. Returns the entry's
// size (AsyncEntrySize); 0, with nothing written, when the kind is not a lookup's, the record
// reports no entry or is malformed, or the entry does not fit.
size_t AsyncEntryLayOut(uint32_t kind, Payload record, uint8_t *buffer, size_t capacity,
                        uint32_t address);

// ---- blocking lookups: the thread's storage that its hostent, servent and protoent use ----

constexpr size_t kEntryListSize = 5; // pointers in each address and alias list

// One 4-byte address in slot 0, whatever length the server reported, and the address list
// {slot 0, NULL...}; no aliases; the name terminated.
void HostEntryStore(const HostRecord &r, char name[kEntryTextSize],
                    uint8_t slots[kEntryListSize][kHostRecordAddressSize],
                    char *addresses[kEntryListSize], char *aliases[kEntryListSize]);
void ServiceEntryStore(const ServiceRecord &r, char name[kEntryTextSize],
                       char proto[kEntryTextSize], char *aliases[kEntryListSize]);
void ProtocolEntryStore(const ProtocolRecord &r, char name[kEntryTextSize],
                        char *aliases[kEntryListSize]);

} // namespace zem
