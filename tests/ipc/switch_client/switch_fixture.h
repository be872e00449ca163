// The switch-client exports resolved by ordinal, typed by the public header, and the fixture
// of their tests: the library against the fake server with the ENTRY, EXIT, DETAIL, ALARM,
// WARNING and INFO lines on, each call on a thread of its own.
#pragma once

// First: once gtest is included, its TEST macro hides the export of that name.
#include "switch_client.h"
namespace zemtest {
using TestExportFn = decltype(&::TEST);
}

#include <string>
#include <vector>

#include "protocol.h"
#include "sockets_fixture.h"

namespace zemtest {

struct SwitchApi {
    decltype(&::asiRegister) asiRegister;
    decltype(&::asiDeregister) asiDeregister;
    decltype(&::asiIsConnected) asiIsConnected;
    decltype(&::asiIsSelected) asiIsSelected;
    decltype(&::asiIsAvailable) asiIsAvailable;
    decltype(&::asiSelect) asiSelect;
    decltype(&::asiConnect) asiConnect;
    decltype(&::asiDisconnect) asiDisconnect;
    decltype(&::asiAvailPaths) asiAvailPaths;
    decltype(&::IPC_INIT) IPC_INIT;
    decltype(&::IPC_RESET) IPC_RESET;
    decltype(&::IPC_SHUTDOWN) IPC_SHUTDOWN;
    decltype(&::IPC_GET_STATISTICS) IPC_GET_STATISTICS;
    TestExportFn test;
    decltype(&::ZEM_GET_OPTION) ZEM_GET_OPTION;
    decltype(&::ZEM_SET_OPTION) ZEM_SET_OPTION;
    decltype(&::asiErrorGet) asiErrorGet;
    decltype(&::asiErrorText) asiErrorText;
};

bool LoadSwitchApi(HMODULE module, SwitchApi *out, std::string *error);

constexpr const char *kSwitchTraceLetters = "EXD!W@";

// A text of `n` characters 'a', 'b', ... (wrapping after 'z').
std::string Letters(size_t n);
// A name field of `width` bytes holding the first characters of `text`, zero-padded.
Bytes Field(const std::string &text, size_t width);
// What "%10.10s" makes of a text.
std::string Shown10(const std::string &text);

class SwitchTest : public SocketsTest {
  protected:
    LibrarySetup Setup() const override { return TraceSetup(kSwitchTraceLetters); }
    void SetUp() override;

    // The one request a call sent, or a failure.
    static RecordedRequest OnlyRequest(const CallOutcome &out);

    SwitchApi sw_{};
};

// Memory kinds a pointer the library reads (or writes) must be refused for.
extern const Memory kBadMemory[4];

} // namespace zemtest
