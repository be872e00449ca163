// Configuration read at attach: the TRACE letters of IPC.INI and the WIN.INI key that names
// the configuration file. Each test is a process of its own, so each loads the library with
// its own files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "case_name.h"
#include "environment.h"
#include "library_fixture.h"
#include "trace_levels.h"
#include "worker.h"

namespace zemtest {
namespace {

// The levels an _IPC_TRACE call of every level gets through to the viewer.
uint32_t LevelsThatPass(const Wsock32 &lib, const TraceCapture &viewer) {
    // Sends one probe per level and sets that level's bit when this thread's line count has grown.
    // The result can be compared directly with a configured mask.
    uint32_t passed = 0;
    for (const TraceLevel &level : kTraceLevels) {
        // Only this thread's texts: the listener writes lines of its own.
        size_t before = viewer.LinesOf(GetCurrentThreadId()).size();
        lib.ipcTrace("WSOCK32", int(level.bit), 0, 0, "probe");
        if (viewer.LinesOf(GetCurrentThreadId()).size() > before)
            passed |= level.bit;
    }
    return passed;
}

// ---- TRACE letters ----

struct LettersCase {
    const char *name;
    // Kept apart from the value so that a missing key and an empty one are separate cases; both
    // end at the default 0x7F00.
    bool present;        // the key exists at all
    const char *letters; // its value
    uint32_t mask;
};

void PrintTo(const LettersCase &c, std::ostream *os) {
    *os << c.name;
}

class TraceLettersTest : public LibraryTest, public ::testing::WithParamInterface<LettersCase> {
  protected:
    // googletest sets the parameter before it builds the fixture, so GetParam already works when
    // the setup is asked for.
    LibrarySetup Setup() const override {
        LibrarySetup s = DefaultSetup();
        s.writeIni = true;
        if (GetParam().present)
            s.keys.push_back(IniKey{"TRACE", GetParam().letters});
        return s;
    }
};

TEST_P(TraceLettersTest, SelectTheLevelsThatReachTheViewer) {
    EXPECT_EQ(GetParam().mask, LevelsThatPass(lib_, viewer_));
}

// Letters add up: E is 0x1, X is 0x2 and ! is 0x1000, so "x-E- -X!" gives 0x1003, its other
// characters being skipped. D and A share 0x4, which is why the All row reaches its mask without
// an A. A value with no known letter gives 0, not the default that an empty value gives.
INSTANTIATE_TEST_SUITE_P(
    Values, TraceLettersTest,
    ::testing::Values(
        LettersCase{"NoKey", false, "", 0x7F00}, LettersCase{"EmptyValue", true, "", 0x7F00},
        LettersCase{"E", true, "E", 0x1}, LettersCase{"X", true, "X", 0x2},
        LettersCase{"D", true, "D", 0x4}, LettersCase{"A", true, "A", 0x4},
        LettersCase{"P", true, "P", 0x8}, LettersCase{"S", true, "S", 0x10},
        LettersCase{"F", true, "F", 0x100}, LettersCase{"M", true, "M", 0x200},
        LettersCase{"C", true, "C", 0x400}, LettersCase{"Star", true, "*", 0x800},
        LettersCase{"Bang", true, "!", 0x1000}, LettersCase{"W", true, "W", 0x2000},
        LettersCase{"Question", true, "?", 0x4000}, LettersCase{"At", true, "@", 0x8000},
        LettersCase{"B", true, "B", 0x10000}, LettersCase{"H", true, "H", 0x20000},
        LettersCase{"I", true, "I", 0x40000}, LettersCase{"N", true, "N", 0x100000},
        LettersCase{"EX", true, "EX", 0x3}, LettersCase{"AnywhereInText", true, "x-E- -X!", 0x1003},
        LettersCase{"LowerCase", true, "exd", 0}, LettersCase{"NoKnownLetter", true, "zq#1", 0},
        LettersCase{"All", true, "EXDPSFMC*!W?@BHIN", 0x17FF1F}),
    CaseName());

// The library's own lines follow the same mask on both sinks.

class EntryExitOnlyTest : public LibraryTest {
  protected:
    LibrarySetup Setup() const override { return TraceSetup("EX"); }
};

TEST_F(EntryExitOnlyTest, CallsWriteOnlyTheirEntryAndExitLines) {
    Startup();
    // getLastError does ask the server, as the 10035 in its exit line shows, yet none of the
    // request's DETAIL lines may appear at this mask.
    server_.Script(111, Answer{IntReply(10035)});
    lib_.getLastError();
    EXPECT_EQ((std::vector<std::string>{
                  " ENTRY:  WSAStartup(257,)", "  EXIT:  WSAStartup(257,)=> 0",
                  " ENTRY:  WSAGetLastError()", "  EXIT:  WSAGetLastError()=>10035"}),
              MyLines());
    EXPECT_EQ(4u, viewer_.Texts().size()) << "no other thread writes at these levels";
    EXPECT_TRUE(log_.LinesNamed("wsock32_config_test").empty());
}

class SilentTest : public LibraryTest {
  protected:
    // Lower-case letters are unknown ones, so the mask is 0 and not the default.
    LibrarySetup Setup() const override { return TraceSetup("ex"); }
};

TEST_F(SilentTest, LowerCaseLettersSilenceBothSinks) {
    WSADATA data;
    // The failing call comes first, so that the silence covers an error path as well as a success.
    EXPECT_EQ(WSAEFAULT, lib_.startup(0x0101, nullptr));
    EXPECT_EQ(0, lib_.startup(0x0101, &data));
    lib_.getLastError();
    Worker other([&] { lib_.getLastError(); });
    // The second thread must be done before the sinks are inspected, or its lines could arrive
    // after the check.
    ASSERT_TRUE(other.Join(10000));
    EXPECT_TRUE(viewer_.Texts().empty());
    EXPECT_TRUE(log_.LinesNamed("wsock32_config_test").empty());
}

// ---- WIN.INI names the configuration file ----

enum class ZemKey { kAbsent, kEmpty, kOtherFile };
std::string CaseText(ZemKey key) {
    return key == ZemKey::kAbsent ? "Absent" : key == ZemKey::kEmpty ? "Empty" : "OtherFile";
}

class WinIniTest : public LibraryTest, public ::testing::WithParamInterface<ZemKey> {
  protected:
    LibrarySetup Setup() const override {
        LibrarySetup s = TraceSetup("W");
        // The configuration is read at attach, so loading has to wait until the test has set the
        // WIN.INI key.
        s.load = false;
        return s;
    }
};

TEST_P(WinIniTest, KeyZemNamesTheFileAndDefaultsToIpcIniHere) {
    WinIniZemKey key;
    std::string other = dir_.MakeDir("elsewhere") + "\\other.ini";
    // The two files hold different letters, E here and W in the default one, so the level that
    // passes tells which file was read.
    ASSERT_TRUE(WriteIni(other, {IniKey{"TRACE", "E"}}));
    switch (GetParam()) {
    case ZemKey::kAbsent:
        // Null stands for no key at all, as opposed to the empty value below; both must fall back
        // to the default file.
        key.Set(nullptr);
        break;
    case ZemKey::kEmpty:
        key.Set("");
        break;
    case ZemKey::kOtherFile:
        key.Set(other.c_str());
        break;
    }
    // Only now is the library attached, with the key and both files in place.
    Load();
    uint32_t expected = GetParam() == ZemKey::kOtherFile ? 0x1u : 0x2000u;
    EXPECT_EQ(expected, LevelsThatPass(lib_, viewer_));
}

INSTANTIATE_TEST_SUITE_P(Keys, WinIniTest,
                         ::testing::Values(ZemKey::kAbsent, ZemKey::kEmpty, ZemKey::kOtherFile),
                         CaseName());

} // namespace
} // namespace zemtest
