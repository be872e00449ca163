// The socket options the server serves, as Windows Sockets 1.1 programs name them: one
// table (options_table.cpp) with each option's level, number and kind, and the rule by which
// getsockopt and setsockopt refuse a call before the platform sees it.
//
// Only what the table names reaches the platform: a value the server hands over is plain
// bytes, never a pointer or a handle of its process. What the table names goes to the
// platform with the caller's own length, so that lengths, socket types and states are
// answered as the system's library answers them: it checks them the same way.
#pragma once

#include <stdint.h>

namespace zem {

enum OptionKind : uint8_t {
    kOptionPlain,    // bytes the platform reads and writes as they are
    kOptionTimeout,  // a DWORD of milliseconds, also the server's own bound on a blocking call
    kOptionReadOnly, // read only: a set fails without an error code
};

enum OptionUse : uint8_t { kOptionGet = 1, kOptionSet = 2 };

struct OptionEntry {
    const char *name;
    int32_t level;
    int32_t number;   // as the program names it
    int32_t platform; // as the platform's ws2_32 names it
    OptionKind kind;
};

// The server's room for a value read from the platform: more than every served option.
constexpr int32_t kOptionMaxSize = 64;

// The entry of the option as the program names it; NULL when the server does not serve it.
const OptionEntry *OptionFind(int32_t level, int32_t number);

// 0 when the call may go on to the platform, else its error as the system's library gives
// it: a getsockopt without room (`length`, the caller's optlen, not above 0) WSAEFAULT; an
// option not served WSAENOPROTOOPT at a level the system knows, WSAEINVAL at any other.
int32_t OptionRefusal(const OptionEntry *option, int32_t level, OptionUse use, int32_t length);

} // namespace zem
