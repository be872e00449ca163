// Argument checks shared by the switch-client calls.
#include "switch_internal.h"

#include <string.h>

namespace zem {

bool TextArgumentOk(const char *text) {
    // The largest possible limit lets the probe run on to the terminator.
    return text == nullptr || !IsBadStringPtrA(text, ~UINT_PTR(0));
}

bool TextArgumentOk(const char *text, size_t limit, size_t *length) {
    *length = 0;
    if (text == nullptr)
        return true;
    // One character beyond the limit is allowed for: with a limit of 8, a text of 20 gives 9,
    // while one of exactly 8 gives 8.
    if (IsBadStringPtrA(text, limit + 1))
        return false;
    *length = strnlen(text, limit + 1);
    return true;
}

bool OutArgumentOk(void *p, size_t size) {
    return !IsBadReadPtr(p, size) && !IsBadWritePtr(p, size);
}

bool Refused(const ArgumentCheck *checks, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (!checks[i].ok) {
            Trace(kTraceExit, checks[i].exitLine);
            return true;
        }
    }
    return false;
}

} // namespace zem
