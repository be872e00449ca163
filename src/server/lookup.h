// The database lookups, answered with the platform's resolver and databases (so the hosts
// file and "localhost" work), each result laid out as the entry record the library reads.
// Any thread may call them: the platform keeps its results per thread, and each function
// copies what it needs out of them before it returns.
#pragma once

#include <stdint.h>

#include "protocol.h"

namespace zem {

// Each writes its whole record into `out` and returns 0, or returns the Windows Sockets
// error code of the failure with the no-entry record in `out`.
int32_t LookupHostByName(const char *name, uint8_t out[kHostRecordSize]);
int32_t LookupHostByAddr(const uint8_t *address, int length, int type,
                         uint8_t out[kHostRecordSize]);
// `proto` NULL: any protocol. `port` in network order, as s_port holds it.
int32_t LookupServByName(const char *name, const char *proto, uint8_t out[kServiceRecordSize]);
int32_t LookupServByPort(uint16_t port, const char *proto, uint8_t out[kServiceRecordSize]);
int32_t LookupProtoByName(const char *name, uint8_t out[kProtocolRecordSize]);
int32_t LookupProtoByNumber(int32_t number, uint8_t out[kProtocolRecordSize]);

} // namespace zem
