// State and helpers shared by the switch-client families.
#pragma once

// The exports come from the definition file, not from import declarations.
#define SWITCH_CLIENT_API
#include "switch_client.h"

#include "internal.h"

namespace zem {

constexpr int32_t kSwitchBadPointer = -6;
constexpr int32_t kSwitchNoRecord = -12;
constexpr int32_t kSwitchNoReply = -5;

// What the trace lines show for a text argument.
inline const char *Shown(const char *text) {
    return text ? text : "<NULL>";
}

// A text argument the library may read: NULL, or readable up to its terminator. Probing
// the whole text, not its first byte, keeps a text that runs into an unreadable page from
// faulting inside the library.
bool TextArgumentOk(const char *text);
// As above, but only the first `limit` characters are ever read; `length` receives the
// length up to `limit` + 1, so a caller can tell a text that is too long.
bool TextArgumentOk(const char *text, size_t limit, size_t *length);
// Readable and writable for `size` bytes.
bool OutArgumentOk(void *p, size_t size);

// One argument check of a call and the EXIT line that reports its failure.
struct ArgumentCheck {
    bool ok;
    const char *exitLine;
};
// Writes the EXIT line of the first failed check; true when one failed. The checks are
// probes without side effects, so they may all be made before the first is looked at.
bool Refused(const ArgumentCheck *checks, size_t count);
template <size_t N> bool Refused(const ArgumentCheck (&checks)[N]) {
    return Refused(checks, N);
}

} // namespace zem
