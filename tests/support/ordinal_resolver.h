// Takes a library's exports by ordinal, as programs built against the system library may
// bind them; the first missing one is named in *error.
#pragma once

#include <windows.h>

#include <string>

namespace zemtest {

struct OrdinalResolver {
    HMODULE module;
    std::string *error;
    bool ok;

    template <typename Fn> void operator()(WORD ordinal, Fn *out) {
        FARPROC p = GetProcAddress(module, MAKEINTRESOURCEA(ordinal));
        if (!p && ok) {
            *error = "no export at ordinal " + std::to_string(ordinal);
            ok = false;
        }
        *out = reinterpret_cast<Fn>(reinterpret_cast<void *>(p));
    }
};

} // namespace zemtest
