// _IPC_TRACE (ordinal 24) and the file log: labels, the message to the viewer, the 200-byte
// cut, viewers that come and go, hostile text pointers, and the file-log line header.
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <regex>
#include <string>
#include <vector>

#include "case_name.h"
#include "environment.h"
#include "library_fixture.h"
#include "log_tail.h"
#include "pages.h"
#include "trace_levels.h"
#include "worker.h"

namespace zemtest {
namespace {

// Letters a to z over and over, so Pattern(28) ends in "zab". There is no NUL inside, so "%s"
// passes on the whole length, and a lost or shifted character shows up in the comparison.
std::string Pattern(size_t length) {
    std::string s;
    for (size_t i = 0; i < length; ++i)
        s += char('a' + i % 26);
    return s;
}

// ---- labels ----

class TraceLabelTest : public LibraryTest, public ::testing::WithParamInterface<TraceLevel> {
  protected:
    // With every letter enabled the library's mask lets each level of kTraceLevels through, so a
    // missing text can't be blamed on the filter.
    LibrarySetup Setup() const override { return TraceSetup(kAllTraceLetters); }
};

TEST_P(TraceLabelTest, TextIsLabelThenFormattedArgumentsWithoutTerminator) {
    const TraceLevel &level = GetParam();
    // The mask argument is not the filter: the library's own mask is.
    lib_.ipcTrace("WSOCK32", int(level.bit), 0, 0, "value=%d text=%s", 42, "abc");
    // This thread's texts only: with every letter on, the listener's own lines may arrive
    // meanwhile (late, on a busy machine). A text under another thread's id is not found.
    std::vector<TraceText> texts = viewer_.TextsOf(Me());
    ASSERT_EQ(1u, texts.size());
    EXPECT_EQ(std::string(level.label) + "value=42 text=abc", texts[0].bytes);
    EXPECT_EQ(uintptr_t(RegisterWindowMessageA("WSOCK32")), texts[0].dwData);
}

INSTANTIATE_TEST_SUITE_P(Levels, TraceLabelTest, ::testing::ValuesIn(kTraceLevels), CaseName());

class TraceTest : public LibraryTest {
  protected:
    LibrarySetup Setup() const override { return TraceSetup("EXW"); }
};

TEST_F(TraceTest, MessageIdIsRegisteredUnderTheCallersTagAndNamesTheCallingThread) {
    // The call runs on a second thread so that its id differs from the test's own. A library that
    // reported some fixed thread would fail the threadId check below.
    Worker other([&] { lib_.ipcTrace("OTHERAPP", kLevelWarning, 0, 0, "from %s", "worker"); });
    // The join has to come before the texts are read; until then the worker may not have made its
    // call.
    ASSERT_TRUE(other.Join(10000));
    std::vector<TraceText> texts = viewer_.Texts();
    ASSERT_EQ(1u, texts.size());
    EXPECT_EQ("WARNING: from worker", texts[0].bytes);
    EXPECT_EQ(other.ThreadId(), texts[0].threadId);
    EXPECT_EQ(uintptr_t(RegisterWindowMessageA("OTHERAPP")), texts[0].dwData);
}

// ---- the 200-byte cut ----

class TraceCutTest : public LibraryTest, public ::testing::WithParamInterface<size_t> {
  protected:
    LibrarySetup Setup() const override { return TraceSetup("W"); }
};

TEST_P(TraceCutTest, LongTextGoesOutAs199CharactersAndTerminator) {
    // The label "WARNING: " takes 9 of these characters, so a parameter below 9 would wrap the
    // unsigned subtraction on the next line. The smallest value used is 10, which leaves a body of
    // one letter.
    size_t total = GetParam(); // label included
    std::string body = Pattern(total - 9);
    lib_.ipcTrace("WSOCK32", kLevelWarning, 0, 0, "%s", body.c_str());
    std::string full = "WARNING: " + body;
    std::vector<TraceText> texts = viewer_.Texts();
    ASSERT_EQ(1u, texts.size());
    // Exactly 200 characters still go out whole and without a terminator. At 201 the text is cut
    // to 199 characters plus a NUL, which is 200 bytes again, so the last byte tells the two cases
    // apart.
    if (total <= 200) {
        EXPECT_EQ(full, texts[0].bytes);
    } else {
        EXPECT_EQ(full.substr(0, 199) + std::string(1, '\0'), texts[0].bytes);
    }
}

// The values sit on both sides of the limit: 199 and 200 are sent whole, 201 is the first to be
// cut, and 600 (a body of 591 letters) is far beyond it.
INSTANTIATE_TEST_SUITE_P(Lengths, TraceCutTest,
                         ::testing::Values(size_t(10), size_t(199), size_t(200), size_t(201),
                                           size_t(202), size_t(264), size_t(600)));

// ---- a level made of two bits ----

struct CombinedCase {
    // The mask given to TraceSetup, and also the text by which a case is shown, as this struct has
    // no name field.
    const char *letters;
    const char *label; // NULL: nothing is sent
};

// googletest finds this by argument-dependent lookup and prints the letters in failure messages in
// place of the raw bytes of the struct.
void PrintTo(const CombinedCase &c, std::ostream *os) {
    *os << c.letters;
}
std::string CaseText(const CombinedCase &c) {
    return c.letters;
}

class TraceCombinedLevelTest : public LibraryTest,
                               public ::testing::WithParamInterface<CombinedCase> {
  protected:
    // The mask differs from case to case. Reading the parameter here works because googletest sets
    // it before it constructs the fixture.
    LibrarySetup Setup() const override { return TraceSetup(GetParam().letters); }
};

TEST_P(TraceCombinedLevelTest, LabelIsTheFirstEnabledBitInTableOrder) {
    // One call carries both bits. Under "XW" both are enabled and the exit label wins, under "W"
    // the warning bit is the one left, and under "E" neither bit matches and nothing goes out.
    lib_.ipcTrace("WSOCK32", kLevelWarning | kLevelExit, 0, 0, "both");
    std::vector<TraceText> texts = viewer_.Texts();
    // The return keeps the code below from indexing an empty vector.
    if (!GetParam().label) {
        EXPECT_TRUE(texts.empty());
        return;
    }
    ASSERT_EQ(1u, texts.size());
    EXPECT_EQ(std::string(GetParam().label) + "both", texts[0].bytes);
}

// "XW" and "X" expect the same label, which shows that enabling the warning bit as well does not
// change the choice.
INSTANTIATE_TEST_SUITE_P(Masks, TraceCombinedLevelTest,
                         ::testing::Values(CombinedCase{"XW", "  EXIT:  "},
                                           CombinedCase{"W", "WARNING: "},
                                           CombinedCase{"X", "  EXIT:  "},
                                           CombinedCase{"E", nullptr}),
                         CaseName());

// ---- viewers that come and go ----

class TraceViewerLaterTest : public LibraryTest {
  protected:
    // The common trace setup without its viewer, so that the test decides when the first one
    // starts.
    LibrarySetup Setup() const override {
        LibrarySetup s = TraceSetup("W");
        s.viewer = false;
        return s;
    }
};

TEST_F(TraceViewerLaterTest, ViewerStartedOrRestartedLaterGetsTheNextLine) {
    lib_.ipcTrace("WSOCK32", kLevelWarning, 0, 0, "nobody listens");
    ASSERT_TRUE(viewer_.Start());
    lib_.ipcTrace("WSOCK32", kLevelWarning, 0, 0, "first viewer");
    // The exact list also proves that "nobody listens" was dropped: a line kept back until a
    // viewer appeared would stand in front of this one.
    EXPECT_EQ(std::vector<std::string>{"WARNING: first viewer"}, MyLines());

    // The first viewer has to be gone before the second starts. Otherwise the line below could
    // still reach the old one, and the test would not show that the library finds a new viewer.
    viewer_.Stop();
    TraceCapture restarted;
    ASSERT_TRUE(restarted.Start());
    lib_.ipcTrace("WSOCK32", kLevelWarning, 0, 0, "second viewer");
    // Read from the second capture itself, since that is where the line must arrive.
    EXPECT_EQ(std::vector<std::string>{"WARNING: second viewer"}, restarted.LinesOf(Me()));
}

// ---- hostile text pointers ----

enum class TextAt { kGood, kNull, kNoAccess, kReserved, kReadOnly, kUnterminated };

// Each case puts one of the two texts in a bad or read-only place and leaves the other good, so a
// failure points to a single check.
struct PointerCase {
    const char *name;
    TextAt tag;
    TextAt format;
    // True for the read-only places: the library needs to read the texts, not write them.
    bool sent;
};

void PrintTo(const PointerCase &c, std::ostream *os) {
    *os << c.name;
}

// Puts `text` where `at` says and returns the pointer to hand over.
class PlacedText {
  public:
    // An unterminated text gets a block without room for the NUL: "PROBETAG" takes 8 bytes there
    // and 9 otherwise. A reader looking for the end of the string then has to leave the block.
    PlacedText(const std::string &text, TextAt at)
        : block_(text.size() + (at == TextAt::kUnterminated ? 0 : 1)), at_(at) {
        // The text is copied before the protection changes, because writing to a read-only or
        // no-access page would fault in the test itself. The size comes from the block, so the NUL
        // is copied just when there is room for it.
        memcpy(block_.Data(), text.c_str(), block_.Size());
        if (at == TextAt::kReadOnly)
            block_.Protect(PAGE_READONLY);
        if (at == TextAt::kNoAccess)
            block_.Protect(PAGE_NOACCESS);
    }
    // The null and reserved places ignore block_, which is filled all the same. The other places
    // differ in how the constructor sized or protected the block, so they share one return.
    const char *Get() const {
        switch (at_) {
        case TextAt::kNull:
            return nullptr;
        case TextAt::kReserved:
            return static_cast<const char *>(reserved_.Address());
        default:
            return reinterpret_cast<const char *>(block_.Data());
        }
    }

  private:
    // The pointer from Get() leads into memory held by these members, so a PlacedText must outlive
    // the call it is used in.
    GuardedBlock block_;
    ReservedRange reserved_;
    TextAt at_;
};

class TracePointerTest : public LibraryTest, public ::testing::WithParamInterface<PointerCase> {
  protected:
    LibrarySetup Setup() const override { return TraceSetup("W"); }
};

TEST_P(TracePointerTest, BadTextIsDroppedAndReadOnlyTextIsSent) {
    const PointerCase &c = GetParam();
    PlacedText tag("PROBETAG", c.tag);
    PlacedText format("probe %d", c.format);
    // The 7 fills the "%d" of the format, giving "probe 7" in the cases where the text is sent.
    lib_.ipcTrace(tag.Get(), kLevelWarning, 0, 0, format.Get(), 7);
    if (c.sent) {
        std::vector<TraceText> texts = viewer_.Texts();
        ASSERT_EQ(1u, texts.size());
        EXPECT_EQ("WARNING: probe 7", texts[0].bytes);
        EXPECT_EQ(uintptr_t(RegisterWindowMessageA("PROBETAG")), texts[0].dwData);
    } else {
        // Texts from all threads count here, not just those of the calling thread.
        EXPECT_TRUE(viewer_.Texts().empty());
    }
    // The library still works after the rejected call.
    viewer_.Clear();
    lib_.ipcTrace("WSOCK32", kLevelWarning, 0, 0, "after");
    // The capture was cleared just before, so the list holds this one line whether or not the case
    // above sent anything.
    EXPECT_EQ(std::vector<std::string>{"WARNING: after"}, MyLines());
}

INSTANTIATE_TEST_SUITE_P(
    Pointers, TracePointerTest,
    ::testing::Values(PointerCase{"NullTag", TextAt::kNull, TextAt::kGood, false},
                      PointerCase{"NoAccessTag", TextAt::kNoAccess, TextAt::kGood, false},
                      PointerCase{"ReservedTag", TextAt::kReserved, TextAt::kGood, false},
                      PointerCase{"UnterminatedTag", TextAt::kUnterminated, TextAt::kGood, false},
                      PointerCase{"ReadOnlyTag", TextAt::kReadOnly, TextAt::kGood, true},
                      PointerCase{"NullFormat", TextAt::kGood, TextAt::kNull, false},
                      PointerCase{"NoAccessFormat", TextAt::kGood, TextAt::kNoAccess, false},
                      PointerCase{"ReservedFormat", TextAt::kGood, TextAt::kReserved, false},
                      PointerCase{"UnterminatedFormat", TextAt::kGood, TextAt::kUnterminated,
                                  false},
                      PointerCase{"ReadOnlyFormat", TextAt::kGood, TextAt::kReadOnly, true}),
    CaseName());

// ---- the file log ----

class FileLogTest : public LibraryTest {
  protected:
    // "S" enables the STATE lines, the level that the header pattern below expects.
    LibrarySetup Setup() const override { return TraceSetup("S"); }
};

// Seconds of the day between a header's time and now, either way round midnight.
int SecondsApart(int hour, int minute, int second) {
    SYSTEMTIME now;
    GetLocalTime(&now);
    int a = hour * 3600 + minute * 60 + second;
    int b = now.wHour * 3600 + now.wMinute * 60 + now.wSecond;
    int d = a > b ? a - b : b - a;
    // More than half a day apart means that midnight lies between the two times. A header of
    // 23:59:58 is second 86398 and a clock of 00:00:01 is second 1: the difference of 86397
    // becomes 86400 - 86397 = 3.
    return d > 43200 ? 86400 - d : d;
}

TEST_F(FileLogTest, LinesCarryTimeNameAndThreadHeaderAndTheListenerStartsInOrder) {
    // This is the last of the listener's five starting lines. Waiting for it before reading the
    // log ensures that the other four are there too, as the listener writes them from another
    // thread.
    ASSERT_TRUE(log_.WaitForLine(
        [](const std::string &l) { return LogLineText(l).find("WSOCK32WINDOW WAS CREATED ") == 0; },
        10000));
    std::vector<std::string> lines = log_.LinesNamed("wsock32_trace_test");
    ASSERT_FALSE(lines.empty());

    // The program's name is cut to the 8 characters of its field.
    const std::regex header(
        R"(^DLL32: \[(\d\d):(\d\d):(\d\d)\.(\d\d\d)\] \[wsock32_\|([0-9A-F]{8})\]  STATE  : (.*)$)");
    // The match keeps iterators into the string it was made from, so the groups may be read just
    // as long as that line exists. Groups 1 to 4 are the time, 5 is the thread in hex and 6 is the
    // text.
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[0], m, header)) << lines[0];
    EXPECT_EQ("DLL_PROCESS_ATTACH ", m[6].str());
    EXPECT_EQ(Me(), std::stoul(m[5].str(), nullptr, 16)) << "attach runs on the loading thread";
    EXPECT_LE(SecondsApart(std::stoi(m[1].str()), std::stoi(m[2].str()), std::stoi(m[3].str())), 5);

    // The listener's start, all from one other thread.
    char registered[64], windowClass[64];
    // The registered id can be computed here as well, so this line is later compared in full and
    // not just by its start.
    snprintf(registered, sizeof registered, "RegisterWindowMessage(ZEMWINSOCK32)=>%X",
             RegisterWindowMessageA("ZEMWINSOCK32"));
    // The class name ends in the process id as eight hex digits. The value after "=>" is not known
    // in advance, so the text stops there.
    snprintf(windowClass, sizeof windowClass, "RegisterClass(WSOCK32%08lX)=>",
             (unsigned long)GetCurrentProcessId());
    // Starts of lines, in the order in which they must appear; the handle values that follow them
    // differ from run to run.
    const std::vector<std::string> expectedStarts = {
        registered, windowClass,
        "MotifyMutex  = ", "ThreadQueueMutex  = ", "WSOCK32WINDOW WAS CREATED "};
    std::vector<std::string> listener;
    std::string listenerThread;
    for (const std::string &line : lines) {
        ASSERT_LE(line.size(), 200u) << line;
        // Lines of the loading thread, such as the attach line, are skipped. The match is tested
        // first because m[5] has a meaning just after a successful match.
        if (!std::regex_match(line, m, header) || std::stoul(m[5].str(), nullptr, 16) == Me())
            continue;
        // The first foreign thread is taken as the listener, and every later line that gets this
        // far must carry the same id.
        if (listenerThread.empty())
            listenerThread = m[5].str();
        EXPECT_EQ(listenerThread, m[5].str()) << line;
        listener.push_back(m[6].str());
    }
    // Checked before the loop, which indexes both vectors with the same counter.
    ASSERT_EQ(expectedStarts.size(), listener.size());
    for (size_t i = 0; i < listener.size(); ++i)
        EXPECT_EQ(0u, listener[i].find(expectedStarts[i])) << listener[i];
    EXPECT_EQ(std::string(registered), listener[0]);
    // RegisterClass returns 0 on failure, so a line ending in "=>0" would mean that the listener
    // has no class for its window.
    EXPECT_NE(std::string(windowClass) + "0", listener[1]) << "the class was registered";
}

// A program named my.client.exe shows as "my", cut at the first period and padded.
TEST_F(FileLogTest, DottedProgramNameIsCutAtFirstPeriodAndPaddedLeft) {
    // The program and its libraries go to one directory, the settings and the report to another,
    // which is the one handed to RunProgram.
    std::string app = dir_.MakeDir("app");
    std::string work = dir_.MakeDir("work");
    ASSERT_TRUE(CopyInto(ProgramDirFile("zem_load_child.exe"), app + "\\my.client.exe"));
    ASSERT_TRUE(CopyInto(LibraryPath(), app + "\\wsock32.dll"));
    ASSERT_TRUE(CopyInto(ProgramDirFile("zem_util.dll"), app + "\\zem_util.dll"));
    ASSERT_TRUE(WriteIni(work + "\\IPC.INI", {IniKey{"TRACE", "S"}}));
    // Set before the child starts, so that the child's lines come after the mark.
    log_.Mark();

    ASSERT_EQ(0, RunProgram(app + "\\my.client.exe", work, 30000));
    std::string report = ReadFileText(work + "\\child.txt");
    // The child reports its thread id in hex. The log is then searched by name and thread
    // together, which singles out the lines of the thread that loaded the library.
    DWORD childThread = DWORD(std::stoul(ReportValue(report, "thread"), nullptr, 16));
    std::vector<std::string> lines = log_.LinesOf("my", childThread);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(0u, lines[0].find("DLL32: [")) << lines[0];
    // The name field is 8 characters wide, so "my" stands behind six spaces.
    EXPECT_NE(std::string::npos, lines[0].find("] [      my|")) << lines[0];
    EXPECT_EQ("DLL_PROCESS_ATTACH ", LogLineText(lines[0]));
}

} // namespace
} // namespace zemtest
