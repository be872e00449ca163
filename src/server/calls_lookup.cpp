// The blocking database lookups (51 to 56). A failed lookup answers with the no-entry
// record and leaves its code as the thread's error, as any refused call does.
#include "lookup.h"
#include "server.h"

namespace zem {

// Copies the record into the reply, so the caller's stack buffer may go out of scope afterwards.
static void ReplyRecord(Reply *reply, const uint8_t *record, size_t size) {
    reply->send = true;
    reply->data.assign(record, record + size);
}

// The shared end of the six lookups. With an error, such as WSAHOST_NOT_FOUND, it returns the code
// and leaves the reply alone; with 0 it sends all `size` bytes. The callers' records start
// uninitialised, so the error must be tested before the record is read. `what` serves the log
// only.
static int32_t Answer(ClientThread *thread, const char *what, int32_t error, const uint8_t *record,
                      size_t size, Reply *reply) {
    LogLine(kLogDebug, thread->pid, thread->tid, "%s: %s (%ld)", what, error ? "no entry" : "found",
            long(error));
    if (error)
        return error;
    ReplyRecord(reply, record, size);
    return 0;
}

static int32_t CallGetHostByName(ClientThread *thread, const Request &request, Reply *reply) {
    // One byte beyond the longest name, for the terminator.
    char name[kLookupNameMax + 1];
    if (!LookupNameDecode(RequestPayload(request), name, sizeof name))
        return WSAEINVAL;
    uint8_t record[kHostRecordSize];
    // The lookup runs as an argument, so the record is already filled when Answer's body starts.
    return Answer(thread, name, LookupHostByName(name, record), record, sizeof record, reply);
}

static int32_t CallGetHostByAddr(ClientThread *thread, const Request &request, Reply *reply) {
    HostByAddrRequest r;
    if (!HostByAddrRequestDecode(RequestPayload(request), &r))
        return WSAEINVAL;
    uint8_t record[kHostRecordSize];
    int32_t error = LookupHostByAddr(r.address, r.length, r.type, record);
    return Answer(thread, "by address", error, record, sizeof record, reply);
}

static int32_t CallGetServByName(ClientThread *thread, const Request &request, Reply *reply) {
    ServiceRequest r;
    if (!ServByNameRequestDecode(RequestPayload(request), &r))
        return WSAEINVAL;
    uint8_t record[kServiceRecordSize];
    // A null protocol stands for a request that named none; hasProto decides, so r.proto is not
    // read otherwise.
    int32_t error = LookupServByName(r.name, r.hasProto ? r.proto : nullptr, record);
    return Answer(thread, r.name, error, record, sizeof record, reply);
}

static int32_t CallGetServByPort(ClientThread *thread, const Request &request, Reply *reply) {
    ServiceRequest r;
    if (!ServByPortRequestDecode(RequestPayload(request), &r))
        return WSAEINVAL;
    uint8_t record[kServiceRecordSize];
    int32_t error = LookupServByPort(r.port, r.hasProto ? r.proto : nullptr, record);
    return Answer(thread, "by port", error, record, sizeof record, reply);
}

static int32_t CallGetProtoByName(ClientThread *thread, const Request &request, Reply *reply) {
    char name[kLookupNameMax + 1];
    if (!LookupNameDecode(RequestPayload(request), name, sizeof name))
        return WSAEINVAL;
    uint8_t record[kProtocolRecordSize];
    return Answer(thread, name, LookupProtoByName(name, record), record, sizeof record, reply);
}

static int32_t CallGetProtoByNumber(ClientThread *thread, const Request &request, Reply *reply) {
    // The request is plain integers, so it is decoded into an array and the number picked out by
    // its index.
    int32_t f[kProtoByNumberRequestFields];
    if (!IntsDecode(RequestPayload(request), f, kProtoByNumberRequestFields))
        return WSAEINVAL;
    uint8_t record[kProtocolRecordSize];
    int32_t error = LookupProtoByNumber(f[kProtoByNumberReqNumber], record);
    return Answer(thread, "by number", error, record, sizeof record, reply);
}

// The library reads no error field: a refusal is the record that reports no entry.
static void ReplyNoEntry(Reply *reply, size_t size) {
    // The size must be that of the call's successful record, so that a refusal and a found entry
    // have the same length on the wire.
    reply->send = true;
    reply->data.resize(size);
    EntryNoneEncode(reply->data.data(), size);
}

// The three refusals differ only in record size and ignore the error code, since the record has no
// place for it.
static void RefuseHost(const Request &, int32_t, Reply *reply) {
    ReplyNoEntry(reply, kHostRecordSize);
}

static void RefuseService(const Request &, int32_t, Reply *reply) {
    ReplyNoEntry(reply, kServiceRecordSize);
}

static void RefuseProtocol(const Request &, int32_t, Reply *reply) {
    ReplyNoEntry(reply, kProtocolRecordSize);
}

// Each refusal must match the record its handler sends: kHostRecordSize for both host calls,
// kProtocolRecordSize for the protocol ones and kServiceRecordSize for the service ones. A new
// lookup needs the same pairing.
static const CallEntry kCalls[] = {
    {kFnGetHostByAddr, "gethostbyaddr", CallGetHostByAddr, RefuseHost, true},
    {kFnGetHostByName, "gethostbyname", CallGetHostByName, RefuseHost, true},
    {kFnGetProtoByName, "getprotobyname", CallGetProtoByName, RefuseProtocol, true},
    {kFnGetProtoByNumber, "getprotobynumber", CallGetProtoByNumber, RefuseProtocol, true},
    {kFnGetServByName, "getservbyname", CallGetServByName, RefuseService, true},
    {kFnGetServByPort, "getservbyport", CallGetServByPort, RefuseService, true},
};
// The count is computed from the table, so a row added above is included without another change.
const CallFamily kLookupCalls = {kCalls, sizeof kCalls / sizeof kCalls[0]};

} // namespace zem
