#include "library_fixture.h"

#include "channel_pass.h"

namespace zemtest {

LibrarySetup DefaultSetup() {
    return LibrarySetup{false, {}, true, true, true};
}

LibrarySetup TraceSetup(const char *letters) {
    return LibrarySetup{true, {IniKey{"TRACE", letters}}, true, true, true};
}

void LibraryTest::SetUp() {
    LibrarySetup setup = Setup();
    // The library reads .\IPC.INI once, at attach.
    cwd_.reset(new CurrentDirectory(dir_.Path()));
    // The shared pass needs an IPC.INI that names its channel, keys or not.
    if (setup.writeIni || SharedChannelPass()) {
        ASSERT_TRUE(WriteIni(dir_.File("IPC.INI"), setup.keys));
    }
    if (setup.viewer) {
        ASSERT_TRUE(viewer_.Start());
    }
    if (setup.server) {
        ASSERT_TRUE(server_.Start());
    }
    log_.Mark();
    if (setup.load)
        Load();
}

void LibraryTest::TearDown() {
    server_.Stop();
    viewer_.Stop();
    cwd_.reset();
}

void LibraryTest::Load() {
    std::string error;
    ASSERT_TRUE(LoadWsock32(LibraryPath(), &lib_, &error)) << error;
}

void LibraryTest::Startup(WORD version) {
    WSADATA data;
    ASSERT_EQ(0, lib_.startup(version, &data));
}

} // namespace zemtest
