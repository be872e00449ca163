// The blocking database lookups: gethostbyname, gethostbyaddr, getservbyname, getservbyport,
// getprotobyname, getprotobynumber. The server resolves; each answer is one entry record,
// copied into the calling thread's hostent, servent or protoent.
#include "entry_layout.h"
#include "internal.h"

#include <string.h>

namespace zem {

namespace {

// Texts longer than the request fields are refused rather than cut: a cut name would
// look up something the caller never asked for.
constexpr size_t kServiceTextMax = kEntryTextMax;

// A text argument as the trace lines show it ("%10.10s" reads at most ten bytes), without
// reading memory the caller does not own.
const char *Shown(const char *text) {
    // The result is never null and can go straight to a string conversion, but just one limited to
    // ten bytes: no more than that is probed, and a longer text need not be readable further on.
    if (!text)
        return "<NULL>";
    return IsBadStringPtrA(text, 10) ? "<BAD>" : text;
}

// A text argument the lookup can send: readable up to its zero byte, at most `longest`
// characters. `length` receives its length.
bool UsableText(const char *text, size_t longest, size_t *length) {
    // The one-byte probe turns away a null pointer. The second probe covers longest + 1 bytes, to
    // leave room for the terminator after a text of full length.
    if (IsBadReadPtr(text, 1) || IsBadStringPtrA(text, longest + 1))
        return false;
    *length = strnlen(text, longest + 1);
    // strnlen stops at longest + 1, which marks a text as too long without measuring it all: with
    // a limit of 5, "abcde" gives 5 and passes, while "abcdef" gives 6 and is refused. An empty
    // text passes with length 0.
    return *length <= longest;
}

// line needs exactly one %d, for the -1. The lookups call this before they fetch the thread's
// record, and return NULL right after it.
void Refuse(const char *line) {
    Trace(kTraceExit, line, -1);
    StoreError(WSAEFAULT);
}

// ---- the copy routines: a decoded record into the thread's entry ----

void RetHost(ThreadInfo *record, const HostRecord &r) {
    // This fills the record's own arrays from the decoded copy and must come first, since the
    // report below reads through addressList[0].
    HostEntryStore(r, record->hostName, record->addressSlots, record->addressList,
                   record->hostAliases);
    if (hostentMode == 1) {
        // The other list mode builds its list inside the slots and is unusable; only its
        // report is kept, of the standard list built above.
        const uint8_t *a = record->addressSlots[0];
        // Bytes above 127 are sign-extended in this report: 200 is read as -56 and printed as
        // 4294967240. The line before it prints the same kind of address from unsigned bytes.
        const signed char *s = reinterpret_cast<const signed char *>(record->addressList[0]);
        uint32_t value = 0;
        // memcpy reads the four bytes without requiring them to be aligned for a uint32_t.
        memcpy(&value, record->addressList[0], sizeof value);
        Trace(kTraceDetail, " addresses[0] =%d.%d.%d.%d", a[0], a[1], a[2], a[3]);
        Trace(kTraceDetail, " %u.%u.%u.%u", unsigned(s[0]), unsigned(s[1]), unsigned(s[2]),
              unsigned(s[3]));
        Trace(kTraceDetail, "  h_addr_list[0]=%lX",
              (unsigned long)(uintptr_t)record->addressList[0]);
        Trace(kTraceDetail, "  m_in.s_addr=%lX", (unsigned long)value);
    }
    // Pointed again in case the caller changed them: the entry always points into the record.
    record->HostEntry.h_name = record->hostName;
    record->HostEntry.h_aliases = record->hostAliases;
    // Type and length come from the decoded record, not from what the entry held, so a caller's
    // change to an earlier result does not carry over.
    record->HostEntry.h_addrtype = r.addrType;
    record->HostEntry.h_length = r.addrLength;
    Trace(kTraceDetail, "myThreadInfo->HostEntry ((%d)name, type,len) ( %10.10s, %d, %d)",
          int(strlen(record->hostName)), record->hostName, int(record->HostEntry.h_addrtype),
          int(record->HostEntry.h_length));
    record->HostEntry.h_addr_list = record->addressList;
    Trace(kTraceDetail, " &myThreadInfo->HostEntry=%p", (void *)&record->HostEntry);
}

void CopySERV(ThreadInfo *record, const ServiceRecord &r) {
    // The strings and the alias list go into the thread's record, and the entry is then pointed at
    // them. An earlier servent of this thread shares that storage and changes with it.
    ServiceEntryStore(r, record->serviceName, record->serviceProtocol, record->serviceAliases);
    record->ServiceEntry.s_name = record->serviceName;
    record->ServiceEntry.s_aliases = record->serviceAliases;
    // The cast keeps the 16 bits and may change the sign: 0x901F is stored as -28641, and reads as
    // 0x901F again through u_short. No byte swap is made here.
    record->ServiceEntry.s_port = short(r.port);
    record->ServiceEntry.s_proto = record->serviceProtocol;
}

void CopyPROTO(ThreadInfo *record, const ProtocolRecord &r) {
    Trace(kTraceDetail, "CopyPROTO");
    Trace(kTraceDetail, "memcpy");
    // The same scheme as CopySERV: the text is stored in the record first, then the pointers are
    // set again, so a protoent handed out earlier on this thread shows the new data.
    ProtocolEntryStore(r, record->protocolName, record->protocolAliases);
    record->ProtocolEntry.p_name = record->protocolName;
    record->ProtocolEntry.p_aliases = record->protocolAliases;
    record->ProtocolEntry.p_proto = r.number;
}

// ---- the shared sequence ----

enum EntryKind { kHost, kService, kProtocol };

// One constant of this type describes each public lookup. kind must fit the reply that function
// brings, because TakeEntry picks its decoder by kind and does not work it out from the bytes.
struct LookupCall {
    uint32_t function;
    EntryKind kind;
    RequestTexts texts;
};

// The reply as the entry of its kind; NULL when it reports none. A record cut short or
// with a length outside 0..99 counts as none: nothing of it is copied.
void *TakeEntry(ThreadInfo *record, EntryKind kind, Payload reply) {
    // Starting as malformed means that a kind without a case would be reported as unusable and
    // give NULL.
    EntryDecode found = kEntryMalformed;
    void *result = nullptr;
    const char *none = nullptr;
    switch (kind) {
    case kHost: {
        // r is a local decoded copy, used up before the case ends. The pointer handed out is to
        // the record's HostEntry, so it outlives both r and the reply.
        HostRecord r;
        found = HostRecordDecode(reply, &r);
        none = "Hostent=NULL";
        // The thread's entry is written only for a found record, so a failed lookup leaves the
        // data of the previous one intact. The other two kinds work the same way.
        if (found == kEntryFound) {
            Trace(kTraceDetail, "RetHost((%d)name, addrtype, length) (%10.10s, %d,%d)",
                  int(r.nameLength), r.name, int(r.addrType), int(r.addrLength));
            RetHost(record, r);
            // gethostbyname and gethostbyaddr share this one entry, so either call overwrites the
            // result of the other on the same thread. Services and protocols have entries of their
            // own.
            result = &record->HostEntry;
        }
        break;
    }
    case kService: {
        ServiceRecord r;
        found = ServiceRecordDecode(reply, &r);
        none = "SERVent=NULL";
        if (found == kEntryFound) {
            Trace(kTraceDetail, "SERVent((%d)name, (%d)proto) (%10.10s, %10.10s)",
                  int(r.nameLength), int(r.protoLength), r.name, r.proto);
            CopySERV(record, r);
            result = &record->ServiceEntry;
        }
        break;
    }
    case kProtocol: {
        ProtocolRecord r;
        found = ProtocolRecordDecode(reply, &r);
        none = "PROTO=NULL";
        if (found == kEntryFound) {
            Trace(kTraceDetail, "PROTO((%d)name, type) (%10.10s, %d)", int(r.nameLength), r.name,
                  int(r.number));
            CopyPROTO(record, r);
            result = &record->ProtocolEntry;
        }
        break;
    }
    }
    // An unusable record is told apart from a proper reply of "no such entry" by this warning
    // alone; the caller receives NULL for both.
    if (found == kEntryMalformed)
        Trace(kTraceWarning, "entry record unusable (%d bytes)", int(reply.size));
    if (!result)
        Trace(kTraceDetail, none);
    return result;
}

// Sends the request, waits once, and turns an answer into the thread's entry.
void *Lookup(ThreadInfo *record, const LookupCall &call, const void *payload, size_t size) {
    void *result = nullptr;
    bool taken = false;
    {
        // The inner block ends the Answer's life before the final traces. result may be used after
        // it because it points into record and not into the reply.
        Answer answer = Transact(
            record, Request::Data(call.function, payload, size, kFormSingleWait, call.texts));
        if (answer.HasData()) {
            result = TakeEntry(record, call.kind, answer.Data());
            // Set even when TakeEntry found no entry: it means that an answer came, while result
            // says whether it held anything.
            taken = true;
        }
    }
    // Written once the reply is consumed, as the entry is the thread's own now.
    if (taken) {
        if (call.kind == kService)
            Trace(kTraceDetail, "&myThreadInfo->ServiceEntry=%p, result=%p",
                  (void *)&record->ServiceEntry, result);
        else
            Trace(kTraceDetail, "&myThreadInfo->HostEntry=%p, result=%p",
                  (void *)&record->HostEntry, result);
    }
    return result;
}

// The initializers follow the member order of LookupCall: function, kind, texts. These texts have
// no reset line, in keeping with kBeforeSendNone.
const LookupCall kHostByName = {
    kFnGetHostByName,
    kHost,
    {nullptr, nullptr, kBeforeSendNone, "gethostbyname SENDMessage=>%d", "while(%d)"}};
// Same kind as kHostByName, since both replies are host records; only the function number and the
// trace text differ.
const LookupCall kHostByAddr = {
    kFnGetHostByAddr,
    kHost,
    {nullptr, nullptr, kBeforeSendNone, "gethostbyaddr SENDMessage ==> %d", "while(%d)"}};
const LookupCall kServByName = {
    kFnGetServByName,
    kService,
    {nullptr, nullptr, kBeforeSendNone, "getservbyname SENDMessage=>%d", "while(%d)"}};
const LookupCall kServByPort = {
    kFnGetServByPort,
    kService,
    {nullptr, nullptr, kBeforeSendNone, "getservbyport SENDMessage=>%d", "while(%d)"}};
const LookupCall kProtoByName = {
    kFnGetProtoByName,
    kProtocol,
    {nullptr, nullptr, kBeforeSendNone, "getprotobyname SendMessage ==> %d", "while(%d)"}};
const LookupCall kProtoByNumber = {
    kFnGetProtoByNumber,
    kProtocol,
    {nullptr, nullptr, kBeforeSendNone, "getprotobynumber SendMessage ==> %d", "while(%d)"}};

} // namespace

} // namespace zem

using namespace zem;

extern "C" hostent *WSAAPI gethostbyname(const char *name) {
    LastErrorScope scope;
    Trace(kTraceEntry, "gethostbyname(%10.10s)", Shown(name));
    if (NotStarted()) {
        Trace(kTraceExit, " gethostbyname ()=>NULL");
        return nullptr;
    }
    size_t length = 0;
    // Nothing is sent for a name that is unreadable or too long. length is set for the request
    // below, which relies on it because the name travels without a terminator.
    if (!UsableText(name, kLookupNameMax, &length)) {
        Refuse("gethostbyname(fails - bad name pointer)=>%d");
        return nullptr;
    }
    ThreadInfo *record = CallRecord("gethostbyname(FindThread Failed)=>%d", -1);
    if (!record)
        return nullptr;
    void *result = nullptr;
    // The caller's own characters are the payload, with no fixed-size buffer between: "localhost"
    // is sent as 9 bytes, without its zero byte.
    if (record->ZEM_THRWINDOW)
        result = Lookup(record, kHostByName, name, length);
    Trace(kTraceExit, "gethostbyname(%10.10s)=>%p", Shown(name), result);
    return static_cast<hostent *>(result);
}

extern "C" hostent *WSAAPI gethostbyaddr(const char *addr, int len, int type) {
    LastErrorScope scope;
    Trace(kTraceEntry, "gethostbyaddr(%d,%d)", len, type);
    if (NotStarted()) {
        Trace(kTraceExit, " gethostbyaddr ()=>NULL");
        return nullptr;
    }
    // The request has room for 14 address bytes; a longer address is refused, not cut.
    if (len < 0 || size_t(len) > kHostByAddrAddressMax || IsBadReadPtr(addr, UINT_PTR(len))) {
        // The length is tested for being negative before it is cast, and for its upper limit
        // before the memory is probed. A length of 0 passes even with a null addr, as a probe of
        // zero bytes succeeds.
        Refuse("gethostbyaddr(fails - bad name pointer)=>%d");
        return nullptr;
    }
    ThreadInfo *record = CallRecord("gethostbyaddr(FindThread Failed)=>%d", -1);
    if (!record)
        return nullptr;
    void *result = nullptr;
    if (record->ZEM_THRWINDOW) {
        // The request has a fixed size whatever len is, and the length bound checked above is what
        // keeps the address inside it. type is narrowed to its low 16 bits.
        uint8_t payload[kHostByAddrRequestSize];
        HostByAddrRequestEncode(payload, int16_t(type), reinterpret_cast<const uint8_t *>(addr),
                                size_t(len));
        result = Lookup(record, kHostByAddr, payload, sizeof payload);
    }
    Trace(kTraceExit, "gethostbyaddr( ,%d,%d) ==> %p", len, type, result);
    return static_cast<hostent *>(result);
}

extern "C" servent *WSAAPI getservbyname(const char *name, const char *proto) {
    LastErrorScope scope;
    Trace(kTraceEntry, "getservbyname(%10.10s, %p)", Shown(name), (const void *)proto);
    if (NotStarted()) {
        Trace(kTraceExit, " getservbyname ()=>NULL");
        return nullptr;
    }
    size_t length = 0;
    // Here length is just a by-product: the encoder gets the bare pointers, so it is this check
    // that guarantees a terminator within the limit.
    if (!UsableText(name, kServiceTextMax, &length)) {
        Refuse("getservbyaddr(fails - bad name pointer)=>%d");
        return nullptr;
    }
    // A null proto is allowed and goes on to the encoder as null; by the sockets convention it
    // means any protocol. Reusing length is harmless, as its value is not read in this function.
    if (proto && !UsableText(proto, kServiceTextMax, &length)) {
        Refuse("getservbyname(fails - bad protocol pointer)=>%d");
        return nullptr;
    }
    ThreadInfo *record = CallRecord("getservbyname(FindThread Failed)=>%d", -1);
    if (!record)
        return nullptr;
    void *result = nullptr;
    if (record->ZEM_THRWINDOW) {
        uint8_t payload[kServiceRecordSize];
        ServByNameRequestEncode(payload, name, proto);
        result = Lookup(record, kServByName, payload, sizeof payload);
    }
    Trace(kTraceExit, "getservbyname(%10.10s, %p) ==> %p", Shown(name), (const void *)proto,
          result);
    return static_cast<servent *>(result);
}

extern "C" servent *WSAAPI getservbyport(int port, const char *proto) {
    LastErrorScope scope;
    Trace(kTraceEntry, "getservbyport(%d, %p)", port, (const void *)proto);
    if (NotStarted()) {
        Trace(kTraceExit, " getservbyport()=>NULL");
        return nullptr;
    }
    size_t length = 0;
    // The same rule as in getservbyname: proto may be null, but one that is given must be readable
    // and fit the field.
    if (proto && !UsableText(proto, kServiceTextMax, &length)) {
        Refuse("getservbyname(fails - bad protocol pointer)=>%d");
        return nullptr;
    }
    ThreadInfo *record = CallRecord("getservbyport(FindThread Failed)=>%d", 0);
    if (!record)
        return nullptr;
    void *result = nullptr;
    if (record->ZEM_THRWINDOW) {
        // The request takes the size of a whole service record, like that of getservbyname.
        // Narrowing the port makes sign extension irrelevant: -28641 and 36895 both give 0x901F.
        uint8_t payload[kServiceRecordSize];
        // The low 16 bits as the caller gave them: already in network order.
        ServByPortRequestEncode(payload, uint16_t(port), proto);
        result = Lookup(record, kServByPort, payload, sizeof payload);
    }
    Trace(kTraceExit, "getservbyport(%d, %10.10s) ==> %p", port, Shown(proto), result);
    return static_cast<servent *>(result);
}

extern "C" protoent *WSAAPI getprotobyname(const char *name) {
    LastErrorScope scope;
    Trace(kTraceEntry, "getprotobyname(%p)", (const void *)name);
    if (NotStarted()) {
        Trace(kTraceExit, " getprotobyname()=>NULL");
        return nullptr;
    }
    size_t length = 0;
    // The limit is the one for host names, kLookupNameMax, not the shorter-field limit used for
    // services, because this name is also sent as bare bytes.
    if (!UsableText(name, kLookupNameMax, &length)) {
        Refuse("getprotobyname(fails - bad name pointer)=>%d");
        return nullptr;
    }
    ThreadInfo *record = CallRecord("getprotobyname(FindThread Failed)=>%d", 0);
    if (!record)
        return nullptr;
    void *result = nullptr;
    // As in gethostbyname, the name goes out with its length and no terminator, straight from the
    // caller's memory.
    if (record->ZEM_THRWINDOW)
        result = Lookup(record, kProtoByName, name, length);
    Trace(kTraceExit, "getprotobyname(%10.10s) ==> %p", Shown(name), result);
    return static_cast<protoent *>(result);
}

extern "C" protoent *WSAAPI getprotobynumber(int number) {
    LastErrorScope scope;
    Trace(kTraceEntry, "getprotobynumber(%d)", number);
    if (NotStarted()) {
        Trace(kTraceExit, " getprotobynumber (%d)=>NULL", number);
        return nullptr;
    }
    ThreadInfo *record = CallRecord("getprotobynumber(FindThread Failed)=>%d", 0);
    if (!record)
        return nullptr;
    void *result = nullptr;
    if (record->ZEM_THRWINDOW) {
        // Each field takes four bytes, so buffer and array are sized from the same constant and
        // grow together.
        uint8_t payload[4 * kProtoByNumberRequestFields];
        int32_t fields[kProtoByNumberRequestFields] = {};
        // The number is sent unchecked; a negative or unknown one is left for the server to
        // answer.
        fields[kProtoByNumberReqNumber] = number;
        IntsEncode(payload, fields, kProtoByNumberRequestFields);
        result = Lookup(record, kProtoByNumber, payload, sizeof payload);
    }
    Trace(kTraceExit, "getprotobynumber(%d) ==> %p", number, result);
    return static_cast<protoent *>(result);
}
