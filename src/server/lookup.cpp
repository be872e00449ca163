#include "lookup.h"

#include <winsock2.h>
#include <windows.h>

#include <string.h>

namespace zem {

namespace {

// The platform's code for the failure; a platform that set none still gets a code.
int32_t Failure(int32_t fallback, uint8_t *out, size_t recordSize) {
    int32_t error = WSAGetLastError();
    EntryNoneEncode(out, recordSize);
    return error ? error : fallback;
}

int32_t HostAnswer(const hostent *h, uint8_t out[kHostRecordSize]) {
    if (!h)
        return Failure(WSAHOST_NOT_FOUND, out, kHostRecordSize);
    HostRecord r = {};
    if (h->h_name) {
        r.nameLength = strnlen(h->h_name, kEntryTextMax);
        memcpy(r.name, h->h_name, r.nameLength);
    }
    r.addrType = h->h_addrtype;
    r.addrLength = h->h_length;
    // The record has room for the first address's first four bytes only.
    if (h->h_addr_list && h->h_addr_list[0] && h->h_length > 0) {
        size_t n = size_t(h->h_length) < kHostRecordAddressSize ? size_t(h->h_length)
                                                                : kHostRecordAddressSize;
        memcpy(r.address, h->h_addr_list[0], n);
    }
    HostRecordEncode(out, r);
    return 0;
}

void CopyText(char out[kEntryTextSize], size_t *length, const char *text) {
    *length = text ? strnlen(text, kEntryTextMax) : 0;
    memcpy(out, text ? text : "", *length);
    out[*length] = '\0';
}

int32_t ServiceAnswer(const servent *s, uint8_t out[kServiceRecordSize]) {
    if (!s)
        return Failure(WSANO_DATA, out, kServiceRecordSize);
    ServiceRecord r = {};
    CopyText(r.name, &r.nameLength, s->s_name);
    r.port = uint16_t(s->s_port);
    CopyText(r.proto, &r.protoLength, s->s_proto);
    ServiceRecordEncode(out, r);
    return 0;
}

int32_t ProtocolAnswer(const protoent *p, uint8_t out[kProtocolRecordSize]) {
    if (!p)
        return Failure(WSANO_DATA, out, kProtocolRecordSize);
    ProtocolRecord r = {};
    CopyText(r.name, &r.nameLength, p->p_name);
    r.number = p->p_proto;
    ProtocolRecordEncode(out, r);
    return 0;
}

} // namespace

// Each starts from no error: a failure the platform gives no code for must not report an
// older one.
int32_t LookupHostByName(const char *name, uint8_t out[kHostRecordSize]) {
    WSASetLastError(0);
    return HostAnswer(gethostbyname(name), out);
}

int32_t LookupHostByAddr(const uint8_t *address, int length, int type,
                         uint8_t out[kHostRecordSize]) {
    WSASetLastError(0);
    return HostAnswer(gethostbyaddr(reinterpret_cast<const char *>(address), length, type), out);
}

int32_t LookupServByName(const char *name, const char *proto, uint8_t out[kServiceRecordSize]) {
    WSASetLastError(0);
    return ServiceAnswer(getservbyname(name, proto), out);
}

int32_t LookupServByPort(uint16_t port, const char *proto, uint8_t out[kServiceRecordSize]) {
    WSASetLastError(0);
    return ServiceAnswer(getservbyport(int(port), proto), out);
}

int32_t LookupProtoByName(const char *name, uint8_t out[kProtocolRecordSize]) {
    WSASetLastError(0);
    return ProtocolAnswer(getprotobyname(name), out);
}

int32_t LookupProtoByNumber(int32_t number, uint8_t out[kProtocolRecordSize]) {
    WSASetLastError(0);
    return ProtocolAnswer(getprotobynumber(number), out);
}

} // namespace zem
