// The socket options the server serves, as Windows Sockets 1.1 programs name them: one
// table (options_table.cpp) with each option's level, number, size and kind, and the rules
// by which getsockopt and setsockopt refuse a call before the platform sees it.
//
// Only what the table names reaches the platform, always with the option's own size: a
// value the server hands over is plain bytes, never a pointer or a handle of its process.
#pragma once

#include <stdint.h>

namespace zem {

enum OptionKind : uint8_t {
    kOptionBool,       // a DWORD, nonzero for TRUE; answered as 0 or 1
    kOptionInt,        // a DWORD or int
    kOptionLinger,     // struct linger: two u_shorts
    kOptionTimeout,    // a DWORD of milliseconds, also the server's own bound on a blocking call
    kOptionInAddr,     // an in_addr
    kOptionMembership, // an ip_mreq: group and interface
};

enum OptionUse : uint8_t { kOptionGet = 1, kOptionSet = 2 };

enum OptionSockets : uint8_t {
    kAnySockets,
    kStreamSockets,  // SOCK_STREAM only
    kMessageSockets, // every type but SOCK_STREAM
};

enum OptionAnswer : uint8_t {
    kPlatformAnswers, // forwarded under the platform's number
    kServerIgnores,   // accepted and not used; read back as FALSE
    kRefused,         // the system refuses it as well
};

struct OptionEntry {
    const char *name;
    int32_t level;
    int32_t number;   // as the program names it
    int32_t platform; // as the platform's ws2_32 names it
    int32_t size;     // bytes of the value, both ways
    OptionKind kind;
    uint8_t uses; // OptionUse bits
    OptionSockets sockets;
    OptionAnswer answer;
};

// No option value is larger.
constexpr int32_t kOptionMaxSize = 8;

// The entry of the option as the program names it; NULL when the server does not serve it.
const OptionEntry *OptionFind(int32_t level, int32_t number);

// 0 when the call may go on, else its error: WSAENOPROTOOPT for an option not served, not
// served for that use or not for that type of socket; WSAEFAULT when `length` (the
// caller's optlen) is shorter than the value.
int32_t OptionRefusal(const OptionEntry *option, OptionUse use, int socketType, int32_t length);

} // namespace zem
