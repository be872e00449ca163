// Writes the seed corpus of every fuzz target from the encoders' own outputs (and, for the
// layouts whose encoders live with their callers, from their named offsets): one file per
// valid input, its first byte the target's choice of decoder. Run once by
// `scripts/fuzz.sh --seed`; its output is checked in under fuzz/corpus/<target>/.
#include <sys/stat.h>

#include "channel_wire.h"
#include "fuzz_support.h"
#include "lookups_wire.h"
#include "slot_wire.h"
#include "sockets_wire.h"
#include "switch_wire.h"

using namespace zem;

namespace {

std::string root;

struct Bytes {
    std::vector<uint8_t> v;
    Bytes &U8(uint8_t b) {
        v.push_back(b);
        return *this;
    }
    Bytes &U16(uint16_t x) { return U8(uint8_t(x)).U8(uint8_t(x >> 8)); }
    Bytes &U32(uint32_t x) { return U16(uint16_t(x)).U16(uint16_t(x >> 16)); }
    Bytes &Raw(const void *p, size_t n) {
        const uint8_t *b = static_cast<const uint8_t *>(p);
        v.insert(v.end(), b, b + n);
        return *this;
    }
    // A text as fuzz::Reader::Text reads it: its length, then its bytes.
    Bytes &Text(const std::string &s) { return U8(uint8_t(s.size())).Raw(s.data(), s.size()); }
};

void Save(const char *target, const std::string &name, const std::vector<uint8_t> &bytes) {
    std::string dir = root + "/" + target;
    mkdir(dir.c_str(), 0755);
    std::string path = dir + "/seed-" + name;
    FILE *f = fopen(path.c_str(), "wb");
    FUZZ_CHECK(f != nullptr);
    FUZZ_CHECK(bytes.empty() || fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size());
    fclose(f);
}

// The target's choice byte, then the payload.
void SaveWire(const char *target, const std::string &name, uint8_t pick, const void *payload,
              size_t size) {
    Save(target, name, Bytes().U8(pick).Raw(payload, size).v);
}

void Channel() {
    const char *t = "fuzz_channel_wire";
    uint8_t b[512];
    NoticeEncode(b, 0x10024, 264);
    SaveWire(t, "notice", 0, b, kNoticeSize);
    ThreadWindowEncode(b, 0x2003A);
    SaveWire(t, "thread-window", 1, b, kThreadWindowSize);
    PutU32(b + kAdminQueryOffWindow, 0x10050);
    SaveWire(t, "admin-text", 2, b, kAdminQuerySize);
    PutU32(b + kAdminQueryOffFormat, kStatusJson);
    SaveWire(t, "admin-json", 2, b, kAdminQueryFormatSize);
    const int32_t ints[4] = {7, -1, 0x7FFFFFFF, 10035};
    for (size_t n = 1; n <= 4; ++n) {
        IntsEncode(b, ints, n);
        SaveWire(t, "ints-" + std::to_string(n), uint8_t(2 + n), b, 4 * n);
    }
    StartupData d = {};
    d.version = 0x0101;
    d.highVersion = 0x0101;
    strcpy(d.description, "ZEM sockets");
    strcpy(d.status, "Running");
    d.maxSockets = 1024;
    d.maxUdpDg = 65467;
    const uint8_t vendor[] = {'v', 'e', 'n'};
    d.vendor = vendor;
    d.vendorLength = sizeof vendor;
    size_t n = StartupEncode(b, sizeof b, 0, d);
    SaveWire(t, "startup", 7, b, n);
    // The reply envelopes' values.
    IntsEncode(b, ints, 2);
    SaveWire(t, "replies", 8, b, 8);
    CaptureStart capture = {256, 3, "C:\\captures\\a.pcapng"};
    n = CaptureStartEncode(capture, b);
    SaveWire(t, "capture-start", 9, b, n);
}

void Sockets() {
    const char *t = "fuzz_sockets_wire";
    uint8_t b[1024];
    AddressRequest a = {3, {2, 0, 0x13, 0x88, 127, 0, 0, 1}, 16};
    AddressRequestEncode(b, a);
    SaveWire(t, "address", 0, b, kAddressRequestSize);
    DataRequest d = {3, 5, 0, {2, 0, 0, 53, 10, 0, 0, 1}, 16, 1, nullptr};
    DataRequestEncodeHeader(b, d);
    memcpy(b + kDataRequestOffData, "hello", 5);
    SaveWire(t, "data", 1, b, kDataRequestHeaderSize + 5);
    SetOptRequest o = {3, 0xFFFF, 4, 4, nullptr};
    SetOptRequestEncodeHeader(b, o);
    PutU32(b + kSetOptRequestOffValue, 1);
    SaveWire(t, "setopt", 2, b, kSetOptRequestHeaderSize + 4);
    size_t n = HostNameReplyEncode(b, sizeof b, "workstation", 11, 0);
    SaveWire(t, "hostname", 3, b, n);
    // The select request's encoder is the library's: its fields by their offsets.
    memset(b, 0, kSelectRequestSize);
    PutU32(b + kSelectRequestOffNfds, 2);
    PutU32(b + kSelectRequestOffRead + kFdSetOffCount, 2);
    PutU32(b + kSelectRequestOffRead + kFdSetOffSlots, 3);
    PutU32(b + kSelectRequestOffRead + kFdSetOffSlots + 4, 4);
    PutU32(b + kSelectRequestOffWrite + kFdSetOffCount, 1);
    PutU32(b + kSelectRequestOffWrite + kFdSetOffSlots, 3);
    PutU32(b + kSelectRequestOffMicroseconds, 500000);
    b[kSelectRequestOffHasTimeout] = 1;
    SaveWire(t, "select", 4, b, kSelectRequestSize);
    // So is the ICMP request's.
    memset(b, 0, kIcmpRequestHeaderSize + 3);
    b[kIcmpRequestOffDest] = 2;
    PutU16(b + kIcmpRequestOffError + kIcmpErrorOffDataLength, 3);
    PutU32(b + kIcmpRequestOffTimeout, 1000);
    memcpy(b + kIcmpRequestOffData, "abc", 3);
    SaveWire(t, "icmp", 5, b, kIcmpRequestHeaderSize + 3);
    SetHookRequestEncode(b, 0x3001E, 0xC123);
    SaveWire(t, "sethook", 6, b, kSetHookRequestSize);
    IntReplyEncode(b, 10054);
    SaveWire(t, "seterror", 7, b, kSetErrorSize);
    // The replies' values and an address.
    const int32_t values[4] = {-1, 10035, 16, 5};
    IntsEncode(b, values, 4);
    memcpy(b + 16, a.address, kAddressSize);
    SaveWire(t, "replies", 8, b, 16 + kAddressSize);
}

HostRecord Host(const char *name) {
    HostRecord r = {};
    strcpy(r.name, name);
    r.nameLength = strlen(name);
    r.addrType = 2;
    r.addrLength = 4;
    const uint8_t address[4] = {127, 0, 0, 1};
    memcpy(r.address, address, 4);
    return r;
}

ServiceRecord Service(const char *name, uint16_t port, const char *proto) {
    ServiceRecord r = {};
    strcpy(r.name, name);
    r.nameLength = strlen(name);
    r.port = port;
    strcpy(r.proto, proto);
    r.protoLength = strlen(proto);
    return r;
}

ProtocolRecord Protocol(const char *name, int16_t number) {
    ProtocolRecord r = {};
    strcpy(r.name, name);
    r.nameLength = strlen(name);
    r.number = number;
    return r;
}

// The three records of every kind of completion: {kind, record bytes}.
std::vector<std::pair<uint32_t, std::vector<uint8_t>>> Records() {
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> out;
    uint8_t b[kServiceRecordSize];
    HostRecordEncode(b, Host("localhost"));
    out.push_back({kFnAsyncGetHostByName, {b, b + kHostRecordSize}});
    HostRecordEncode(b, Host(std::string(99, 'h').c_str()));
    out.push_back({kFnAsyncGetHostByAddr, {b, b + kHostRecordSize}});
    ProtocolRecordEncode(b, Protocol("udp", 17));
    out.push_back({kFnAsyncGetProtoByName, {b, b + kProtocolRecordSize}});
    ProtocolRecordEncode(b, Protocol("", -3));
    out.push_back({kFnAsyncGetProtoByNumber, {b, b + kProtocolRecordSize}});
    ServiceRecordEncode(b, Service("ftp", 0x1500, "tcp"));
    out.push_back({kFnAsyncGetServByName, {b, b + kServiceRecordSize}});
    ServiceRecordEncode(
        b, Service(std::string(99, 's').c_str(), 0x3500, std::string(99, 'p').c_str()));
    out.push_back({kFnAsyncGetServByPort, {b, b + kServiceRecordSize}});
    EntryNoneEncode(b, kHostRecordSize);
    out.push_back({kFnAsyncGetHostByName, {b, b + kHostRecordSize}});
    return out;
}

void Lookups() {
    const char *t = "fuzz_lookups_wire";
    uint8_t b[1024];
    HostRecordEncode(b, Host("gateway.example"));
    SaveWire(t, "host", 0, b, kHostRecordSize);
    ServiceRecordEncode(b, Service("domain", 0x3500, "udp"));
    SaveWire(t, "service", 1, b, kServiceRecordSize);
    ProtocolRecordEncode(b, Protocol("tcp", 6));
    SaveWire(t, "protocol", 2, b, kProtocolRecordSize);
    EntryNoneEncode(b, kHostRecordSize);
    SaveWire(t, "host-none", 0, b, kHostRecordSize);
    SaveWire(t, "name", 3, "localhost", 9);
    const uint8_t address[] = {10, 1, 2, 3};
    HostByAddrRequestEncode(b, 2, address, sizeof address);
    SaveWire(t, "host-by-addr", 4, b, kHostByAddrRequestSize);
    ServByNameRequestEncode(b, "ftp", "tcp");
    SaveWire(t, "serv-by-name", 5, b, kServiceRecordSize);
    ServByNameRequestEncode(b, "ntp", nullptr);
    SaveWire(t, "serv-by-name-no-proto", 5, b, kServiceRecordSize);
    ServByPortRequestEncode(b, 0x1500, "tcp");
    SaveWire(t, "serv-by-port", 6, b, kServiceRecordSize);
    CancelRequestEncode(b, 0x4242);
    SaveWire(t, "cancel", 7, b, kCancelRequestSize);
    ServiceRecordEncode(b, Service("domain", 0x3500, "udp"));
    SaveWire(t, "no-entry", 18, b, kServiceRecordSize);
    int i = 0;
    for (const auto &record : Records()) {
        AsyncReply reply = {AsyncReplyParam(512, 0), 0x4242, record.first,
                            MakePayload(record.second.data(), record.second.size())};
        size_t n = AsyncReplyEncode(b, sizeof b, reply);
        SaveWire(t, "completion-" + std::to_string(i++), 8, b, n);
    }
    for (uint32_t f = kFnAsyncGetHostByAddr; f <= kFnAsyncGetServByName; ++f) {
        AsyncLookupRequest r = {};
        r.function = f;
        strcpy(r.name, "gateway");
        strcpy(r.proto, f == kFnAsyncGetServByPort ? "" : "tcp");
        memcpy(r.address, address, sizeof address);
        r.addressLength = sizeof address;
        r.type = 2;
        r.number = 0x1500;
        r.bufferLength = 1024;
        size_t n = AsyncLookupRequestEncode(b, sizeof b, r);
        FUZZ_CHECK(n != 0);
        SaveWire(t, "async-" + std::to_string(f), uint8_t(9 + f - kFnAsyncGetHostByAddr), b, n);
    }
}

void SwitchWire() {
    const char *t = "fuzz_switch_wire";
    uint8_t b[1024];
    PathEntry e = {};
    SwitchTextPut(e.name, kSwitchNameSize, "ALPHA", 5);
    e.flags = 3;
    e.number = 1;
    e.connects = 2;
    e.changedBy = 264;
    PathEntryEncode(b, e);
    SaveWire(t, "path-entry", 0, b, kPathEntrySize);
    ErrInfoRecord err = {-108, kFnIpcInit, 7, {}};
    SwitchTextPut(err.subject, kErrInfoSubjectSize, "SITE_A", 6);
    ErrInfoEncode(b, err);
    SaveWire(t, "errinfo", 1, b, kErrInfoSize);
    const uint32_t counts[kIpcStatisticsCounters] = {10, 1, 2, 3, 4, 5, 0, 1};
    IpcStatisticsEncode(b, counts);
    SaveWire(t, "statistics", 2, b, kIpcStatisticsSize);
    RegisterRequest reg = {{1, 2, 3, 4}, {}, 0xC100, 0x10030};
    SwitchTextPut(reg.moduleName, kRegisterModuleNameSize, "ROUTER", 6);
    RegisterRequestEncode(b, reg);
    SaveWire(t, "register", 3, b, kRegisterRequestSize);
    RegisterReplyEncode(b, -113);
    SaveWire(t, "register-reply", 4, b, kRegisterReplySize);
    CallBackMessage m = {};
    m.msgWord = 3;
    m.msgLong1 = 3;
    m.msgLong2 = 9;
    m.text1Length = 5;
    memcpy(m.text1, "ALPHA", 5);
    m.text2Length = 6;
    memcpy(m.text2, "ROUTER", 6);
    FUZZ_CHECK(CallBackPayloadEncode(b, m));
    SaveWire(t, "callback", 5, b, kCallBackPayloadSize);
    PathRequest path = {5, 0, {}};
    SwitchTextPut(path.name, kPathNameSize, "ALPHA", 5);
    PathRequestEncode(b, path);
    SaveWire(t, "path", 6, b, kPathRequestSize);
    uint8_t entries[2 * kPathEntrySize];
    PathEntryEncode(entries, e);
    PathEntryEncode(entries + kPathEntrySize, e);
    size_t n = AvailPathsReplyEncode(b, sizeof b, 2, entries);
    SaveWire(t, "avail-paths", 7, b, n);
    ErrorGetReply get = {0, {}};
    ErrInfoEncode(get.errInfo, err);
    ErrorGetReplyEncode(b, get);
    SaveWire(t, "error-get", 8, b, kErrorGetReplySize);
    ErrorTextRequest text = {0, {}};
    ErrInfoEncode(text.errInfo, err);
    ErrorTextRequestEncode(b, text);
    SaveWire(t, "error-text-request", 9, b, kErrorTextRequestSize);
    n = ErrorTextReplyEncode(b, sizeof b, "bad configuration line 7 in [SITE_A]");
    SaveWire(t, "error-text", 10, b, n);
    InitRequest init = {8, 6, 0, {}, {}, {}};
    SwitchTextPut(init.cfgFile, kSwitchNameSize, "site.ini", 8);
    SwitchTextPut(init.section, kSwitchNameSize, "SITE_A", 6);
    InitRequestEncode(b, init);
    SaveWire(t, "init", 11, b, kInitRequestSize);
    ResetRequest reset = {5, 0, 3, 0, 0, {}, {}};
    SwitchTextPut(reset.pathName, kSwitchNameSize, "ALPHA", 5);
    ResetRequestEncode(b, reset);
    SaveWire(t, "reset", 12, b, kResetRequestSize);
    StatisticsRequest stats = {0, 6, {}, {}};
    SwitchTextPut(stats.modName, kSwitchNameSize, "ROUTER", 6);
    StatisticsRequestEncode(b, stats);
    SaveWire(t, "statistics-request", 13, b, kStatisticsRequestSize);
    TestRequest test = {5, 0, {}};
    SwitchTextPut(test.rootNode, kSwitchNameSize, "NODE1", 5);
    TestRequestEncode(b, test);
    SaveWire(t, "test", 14, b, kTestRequestSize);
    ZemOptionRequest option = {5, 6, 7, 2, 0, 0, 0, {}, {}, {}, {}};
    SwitchTextPut(option.pathName, kSwitchNameSize, "ALPHA", 5);
    SwitchTextPut(option.modName, kSwitchNameSize, "ROUTER", 6);
    SwitchTextPut(option.optName, kSwitchNameSize, "TIMEOUT", 7);
    SwitchTextPut(option.optVal, kZemOptionValueSize, "30", 2);
    ZemOptionRequestEncode(b, option);
    SaveWire(t, "option", 15, b, kZemOptionRequestSize);
    SaveWire(t, "text-put", 16, "\x32\x05ALPHA", 7);
}

// Slots as fuzz_slot_wire reads them. Requests are written by the library's writer (the
// target's step 4, SlotPutRequest), answers and headers are read back from what the
// worker's writers (SlotPutAnswer, SlotInitialise) put into a slot.
void SlotWire() {
    const char *t = "fuzz_slot_wire";
    const uint16_t capacity = 256;
    // A request as the library writes it: in turn (delta 0) or not, then a look of the worker.
    auto put = [](Bytes &b, int8_t delta, uint32_t function, bool scalar, uint32_t argument,
                  const std::string &data) {
        b.U8(4).U8(uint8_t(delta)).U32(function).U8(scalar).U32(argument);
        b.U16(uint16_t(data.size())).Raw(data.data(), data.size());
        b.U8(0);
    };
    uint8_t code[kSetErrorSize];
    PutU32(code, 10035);
    const std::string codeText(reinterpret_cast<const char *>(code), sizeof code);
    Bytes turns;
    turns.U8(0).U16(capacity).U8(1).U32(0);
    put(turns, 0, kFnSetLastError, false, 0, codeText);
    put(turns, 0, kFnGetLastError, false, 0, "");
    put(turns, 0, kFnStartup, true, 0x0101, "");
    Save(t, "take-in-turn", turns.v);
    Bytes out;
    out.U8(0).U16(capacity).U8(1).U32(41);
    put(out, -2, kFnSetLastError, false, 0, codeText); // goes back
    put(out, 5, kFnSetLastError, false, 0, codeText);  // jumps ahead
    put(out, 0, kFnSetLastError, false, 0, codeText);  // in turn again
    Save(t, "take-out-of-turn", out.v);
    // In turn, then header words the library never writes: an unknown kind, a length beyond
    // the slot, a scalar with data; each uses its number up.
    Bytes words;
    words.U8(0).U16(capacity).U8(0).U32(7).U32(3);
    put(words, 0, kFnSend, false, 0, std::string(40, 'd'));
    words.U8(1).U8(kSlotOffKind / 4).U32(2).U8(2).U8(0).U8(0);
    words.U8(1).U8(kSlotOffKind / 4).U32(kSlotKindData);
    words.U8(1).U8(kSlotOffRequestLength / 4).U32(capacity + 1).U8(2).U8(0).U8(0);
    words.U8(1).U8(kSlotOffKind / 4).U32(kSlotKindScalar);
    words.U8(1).U8(kSlotOffRequestLength / 4).U32(4).U8(2).U8(0).U8(0);
    words.U8(3).U16(8).U8(4).Raw("data", 4).U8(0);
    Save(t, "take-hostile-words", words.v);

    // Answers: status, length and data as the worker publishes them.
    struct Answer {
        const char *name;
        uint32_t status;
        std::string data;
    } answers[] = {
        {"answered", kSlotAnswered, std::string("\x00\x00\x00\x00\x00\x00\x00\x00", 8)},
        {"no-answer", kSlotNoAnswer, ""},
        {"refused", kSlotRefused, ""},
        {"too-large", kSlotAnswered, std::string(capacity + 1, 'r')},
    };
    for (const Answer &a : answers) {
        std::vector<uint8_t> slot(kSlotHeaderSize + capacity, 0);
        SlotPutAnswer(slot.data(), capacity, 9, a.status, a.data.data(), a.data.size());
        Bytes read;
        read.U8(1).U16(capacity).U32(9).U8(1);
        read.U32(SlotLoad(slot.data(), kSlotOffStatus));
        read.U32(SlotLoad(slot.data(), kSlotOffAnswerLength));
        read.Raw(slot.data() + kSlotOffData, SlotLoad(slot.data(), kSlotOffAnswerLength));
        Save(t, std::string("answer-") + a.name, read.v);
        Bytes write;
        write.U8(2).U16(capacity).U32(9).U8(1).U8(uint8_t(a.status));
        write.U16(uint16_t(a.data.size())).Raw(a.data.data(), a.data.size());
        Save(t, std::string("put-answer-") + a.name, write.v);
    }

    uint8_t b[64];
    SlotAskEncode(b, SlotAsk{kSlotVersion, {0x12345678, 0x9ABCDEF0}});
    SaveWire(t, "ask", 3, b, kSlotAskSize);
    SlotGrantEncode(b, SlotGrant{0, 0, 0x40, 0x44, 0x48, uint32_t(kSlotCapacity), 0});
    SaveWire(t, "grant", 4, b, kSlotGrantSize);
    StatusEncode(b, -1, 10055);
    SaveWire(t, "grant-refused", 4, b, kStatusReplySize);

    const uint32_t nonce[2] = {0x12345678, 0x9ABCDEF0};
    std::vector<uint8_t> slot(kSlotHeaderSize + capacity, 0);
    SlotInitialise(slot.data(), nonce, capacity);
    Bytes header;
    header.U8(5).U16(uint16_t(slot.size())).U32(nonce[0]).U32(nonce[1]).U8(1);
    header.Raw(slot.data(), kSlotHeaderSize);
    Save(t, "header", header.v);

    Bytes spin;
    spin.U8(6);
    for (uint32_t wait : {30u, 30u, 120u, 5000u, 5000u, 5000u, 40u, 40u, 40u, 40u})
        spin.U32(wait * 16);
    Save(t, "spin", spin.v);
}

void EntryLayout() {
    const char *t = "fuzz_entry_layout";
    static const uint32_t kinds[] = {kFnAsyncGetHostByAddr,    kFnAsyncGetHostByName,
                                     kFnAsyncGetProtoByNumber, kFnAsyncGetProtoByName,
                                     kFnAsyncGetServByPort,    kFnAsyncGetServByName};
    int i = 0;
    for (const auto &record : Records()) {
        uint8_t pick = 0;
        while (kinds[pick] != record.first)
            pick++;
        // Async: a buffer that holds the entry, then one that is too small.
        for (uint8_t size : {uint8_t(255), uint8_t(40)}) {
            Bytes in;
            in.U8(0)
                .U8(pick)
                .U8(size)
                .U32(0x00A41000)
                .Raw(record.second.data(), record.second.size());
            Save(t, "async-" + std::to_string(i++), in.v);
        }
        // Blocking: the decoded record into the thread's storage.
        uint8_t kind = pick < 2 ? 0 : pick < 4 ? 2 : 1;
        Bytes in;
        in.U8(1).U8(0).U8(kind).U8(0).U8(0).Raw(record.second.data(), record.second.size());
        Save(t, "blocking-" + std::to_string(i++), in.v);
    }
}

// Calls as fuzz_switch_model reads them: caller, call, the call's choices.
void SwitchModel() {
    const char *t = "fuzz_switch_model";
    Bytes init;
    // caller 1/10, call 0 (init): section "S", 4 lines: root=ROOT, path=ALPHA,
    // path=BRAVO,unavailable, option=ALPHA,MOD,CHARLIE,0,value.
    init.U8(0).U8(0).U8(1).U8(4);
    init.U8(0).U8(8);
    init.U8(1).U8(0).U8(0);
    init.U8(1).U8(1).U8(2);
    init.U8(3).U8(0).U8(9).U8(2).U8(2).Text("value");
    init.U8(1); // not the raw text
    Bytes s = init;
    // register 1/10 with window 1 and module MOD; connect ALPHA; select ALPHA; TEST the root;
    // reset everything; statistics; shutdown.
    s.U8(0).U8(12).U8(1).U32(0xC100).U8(9);
    s.U8(0).U8(4).U8(0);
    s.U8(0).U8(6).U8(0);
    s.U8(3).U8(9).U8(1);
    s.U8(0).U8(8).U8(1).U8(1).U8(7).U8(1);
    s.U8(0).U8(18).U8(1);
    s.U8(0).U8(2);
    Save(t, "init-connect-select", s.v);
    Bytes o = init;
    // set and get an option, a text and a refusal.
    o.U8(0).U8(10).U8(0).U8(9).U8(2).U8(1).Text("v2").U8(1);
    o.U8(0).U8(11).U8(0).U8(9).U8(2).U8(1);
    o.U8(0).U8(19).U8(1).U8(8).U32(kFnIpcInit).U32(7).Text("S").U8(0);
    Save(t, "options-error-text", o.v);
}

// A connection between two sockets of ours: opened from both ends, data both ways (more than
// a segment), a FIN, an abortive close, and a datagram to a foreign peer.
void CaptureFlows() {
    Bytes c;
    c.Text("pid=1 program=p.exe tid=2 socket=3").U32(1700000000);
    // Each call: socket, local, peer, way (1 sent), length, the call, its own choices.
    c.U8(0).U8(0).U8(1).U8(1).U32(0).U8(0).U8(1).U8(1);
    c.U8(1).U8(1).U8(0).U8(1).U32(0).U8(0).U8(0).U8(1);
    c.U8(0).U8(0).U8(0).U8(1).U32(140000).U8(2);
    c.U8(1).U8(0).U8(0).U8(0).U32(140000).U8(2);
    c.U8(0).U8(0).U8(0).U8(1).U32(0).U8(3);
    c.U8(1).U8(0).U8(0).U8(1).U32(0).U8(5).U8(1);
    c.U8(0).U8(0).U8(2).U8(1).U32(100).U8(6);
    Save("fuzz_capture_flows", "pair-and-datagram", c.v);
}

// A picture as fuzz_status_report reads it.
void StatusReport() {
    const char *t = "fuzz_status_report";
    for (uint8_t format = 0; format < 2; ++format) {
        for (bool cut : {false, true}) {
            Bytes b;
            b.U8(format);
            if (cut)
                b.U8(0).U8(200);
            else
                b.U8(1).U16(2000);
            b.U32(276).Text("0.9.0");
            b.U8(2);
            b.U32(264).U32(1).U16(3).U8(0).Text("echo_demo.exe").U8(2);
            b.U32(268).U8(1).U32(0x10048).U8(0);
            b.U32(272).U8(0).U8(1);
            b.U32(300).U32(0).U16(0).U8(1).Text("").U8(0);
            b.U8(2);
            // owner, number, type, state, hasLocal, hasPeer, local, peer, sent (and its shift),
            // received, async window, message, events.
            b.U8(0).U32(1).U8(0).U8(2).U8(1).U8(0).U32(0x0100007F).U16(0x5000).U32(0).U16(0);
            b.U32(0).U8(0).U32(0).U32(0).U32(0).U8(1).U8(0x21);
            b.U8(0).U32(4).U8(1).U8(4).U8(1).U8(1).U32(0x0100007F).U16(0x5001);
            b.U32(0x0100007F).U16(0x5000).U32(75).U8(0).U32(11).U32(0x10050).U32(1025);
            b.U8(1).U8(0x21);
            b.U8(1);
            b.U32(264).U32(268).U32(0x10060).U32(0xC143).Text("ROUTER");
            Save(t, std::string(format ? "json" : "text") + (cut ? "-cut" : ""), b.v);
        }
    }
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: seed_corpus CORPUS_DIR\n");
        return 2;
    }
    root = argv[1];
    mkdir(root.c_str(), 0755);
    Channel();
    Sockets();
    Lookups();
    SwitchWire();
    SlotWire();
    EntryLayout();
    SwitchModel();
    StatusReport();
    CaptureFlows();
    return 0;
}
