/*
 * Binds the switch client's functions for the tests and gives them shared helpers for texts and
 * requests. SetUp first lets the socket fixture load the library, then fills the function table by
 * ordinal, so a test body starts with every entry resolved or does not run at all.
 */
#include "switch_fixture.h"

#include "ordinal_resolver.h"

#include <stdio.h>
#include <string.h>

namespace zemtest {

const Memory kBadMemory[4] = {Memory::kNull, Memory::kNoAccess, Memory::kReserved, Memory::kShort};

bool LoadSwitchApi(HMODULE module, SwitchApi *out, std::string *error) {
    // Each ordinal must match the function its slot is typed for; the result is read after the
    // last lookup.
    OrdinalResolver resolve{module, error, true};
    resolve(1122, &out->test);
    resolve(1123, &out->asiAvailPaths);
    resolve(1124, &out->asiIsConnected);
    resolve(1125, &out->asiIsSelected);
    resolve(1126, &out->asiIsAvailable);
    resolve(1127, &out->asiSelect);
    resolve(1128, &out->asiConnect);
    resolve(1129, &out->asiDisconnect);
    resolve(1130, &out->asiRegister);
    resolve(1131, &out->asiDeregister);
    resolve(1132, &out->ZEM_GET_OPTION);
    resolve(1133, &out->ZEM_SET_OPTION);
    resolve(1134, &out->IPC_GET_STATISTICS);
    resolve(1135, &out->IPC_SHUTDOWN);
    resolve(1136, &out->IPC_RESET);
    resolve(1137, &out->IPC_INIT);
    resolve(1138, &out->asiErrorGet);
    resolve(1139, &out->asiErrorText);
    return resolve.ok;
}

std::string Letters(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i)
        s += char('a' + i % 26);
    return s;
}

Bytes Field(const std::string &text, size_t width) {
    Bytes b(width, 0);
    // A text as long as the field or longer fills it and leaves no terminator.
    memcpy(b.data(), text.data(), text.size() < width ? text.size() : width);
    return b;
}

std::string Shown10(const std::string &text) {
    char out[16];
    // Pads on the left and cuts at 10: "abc" becomes seven spaces and "abc".
    snprintf(out, sizeof out, "%10.10s", text.c_str());
    return out;
}

void SwitchTest::SetUp() {
    SocketsTest::SetUp();
    // A failed ASSERT in the base only leaves the base's SetUp, so it has to be checked here
    // before lib_ is used.
    if (HasFatalFailure())
        return;
    std::string error;
    ASSERT_TRUE(LoadSwitchApi(lib_.module, &sw_, &error)) << error;
}

RecordedRequest SwitchTest::OnlyRequest(const CallOutcome &out) {
    EXPECT_EQ(1u, out.requests.size());
    // The expectation above does not stop the test, so an empty list gives a default request
    // instead of an index out of range.
    return out.requests.empty() ? RecordedRequest{} : out.requests[0];
}

} // namespace zemtest
