// Which channel a test program's run is for. CTest runs some programs a second time with
// ZEM_TEST_CHANNEL=shared: their IPC.INI files then ask for the shared channel, and the fake
// server offers slots, so the same tables run through the slot.
#pragma once

#include <windows.h>

#include <string.h>

namespace zemtest {

inline bool SharedChannelPass() {
    char value[16] = {};
    DWORD n = GetEnvironmentVariableA("ZEM_TEST_CHANNEL", value, sizeof value);
    return n > 0 && n < sizeof value && strcmp(value, "shared") == 0;
}

// The IPC.INI line of the pass ("" for the window channel), with its line end.
inline const char *ChannelIniLine() {
    return SharedChannelPass() ? "CHANNEL=shared\r\n" : "";
}

} // namespace zemtest
