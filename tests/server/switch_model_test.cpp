// The switch's rules as plain functions: configuration parsing, path states and their
// announcements, options, registrations, counters and error texts.
#include <gtest/gtest.h>

#include <functional>

#include "switch_model.h"

using namespace zem;

namespace {

// The bait section comes first, so a reader that ignored section headers would return ELSEWHERE as
// a path. The text also mixes CRLF line ends, both comment signs, blanks around = and a blank line
// inside the section, and the tests below rely on all of these being accepted.
const char kConfig[] = "; a site with three paths\r\n"
                       "[other]\r\n"
                       "path=ELSEWHERE\r\n"
                       "[Site_A]\r\n"
                       "Root = NODE1\r\n"
                       "path=ALPHA, available\r\n"
                       "# the backup line is down\r\n"
                       "path=BRAVO,unavailable\r\n"
                       "path = CHARLIE\r\n"
                       "\r\n"
                       "option=ALPHA,ROUTER,TIMEOUT,0,30\r\n"
                       "option=,ROUTER,GREETING,2,hello, world\r\n";

// Uses EXPECT because a googletest ASSERT cannot return from a function that yields a value. After
// a failed parse the test is marked failed but the caller still gets a config, so callers check
// sizes before they index into it.
SwitchConfig Parse(const std::string &text, const std::string &section) {
    SwitchConfig config;
    SwitchError error = {};
    EXPECT_TRUE(SwitchParseConfig(text, section, &config, &error))
        << error.code << " line " << error.detail;
    return config;
}

TEST(SwitchConfigTest, ReadsTheNamedSectionOnly) {
    SwitchConfig c = Parse(kConfig, "SITE_A");
    // The result carries the spelling the caller asked for, although the file writes Site_A.
    // Section lookup ignores case, and so does the key Root.
    EXPECT_EQ(c.section, "SITE_A");
    EXPECT_EQ(c.root, "NODE1");
    ASSERT_EQ(c.paths.size(), 3u);
    EXPECT_EQ(c.paths[0].name, "ALPHA");
    // The blank after the comma is not part of the word. CHARLIE, with no second field at all,
    // ends up with the same flag, so available is the default.
    EXPECT_EQ(c.paths[0].flags, kPathAvailable);
    EXPECT_EQ(c.paths[1].name, "BRAVO");
    EXPECT_EQ(c.paths[1].flags, 0u);
    EXPECT_EQ(c.paths[2].name, "CHARLIE");
    EXPECT_EQ(c.paths[2].flags, kPathAvailable);
    // Numbers start at 1 and count within the section: CHARLIE is the fourth path line of the text
    // but the third of SITE_A.
    EXPECT_EQ(c.paths[2].number, 3);
    ASSERT_EQ(c.options.size(), 2u);
    EXPECT_EQ(c.options[0].path, "ALPHA");
    EXPECT_EQ(c.options[0].module, "ROUTER");
    EXPECT_EQ(c.options[0].name, "TIMEOUT");
    EXPECT_EQ(c.options[0].ndx, 0);
    EXPECT_EQ(c.options[0].value, "30");
    // An option of no path; the value keeps its commas.
    EXPECT_EQ(c.options[1].path, "");
    // The first four commas separate path, module, name and index; everything after the fourth is
    // value. Here that gives an empty path, ROUTER, GREETING, 2 and then the rest with its own
    // comma.
    EXPECT_EQ(c.options[1].ndx, 2);
    EXPECT_EQ(c.options[1].value, "hello, world");

    // Without a root line the section names the root.
    SwitchConfig other = Parse(kConfig, "other");
    EXPECT_EQ(other.root, "other");
    ASSERT_EQ(other.paths.size(), 1u);
    EXPECT_EQ(other.paths[0].name, "ELSEWHERE");
}

TEST(SwitchConfigTest, RefusesAMissingSectionAndNamesTheBadLine) {
    std::string twentyOne = "[S]\n";
    for (int i = 0; i < 21; i++)
        twentyOne += "path=P" + std::to_string(i) + "\n";
    // The line is counted from 1 over the whole text, headers and blank lines included, and is 0
    // when the section itself was not found and no line can be blamed.
    struct Row {
        const char *name;
        std::string text;
        const char *section;
        int32_t code;
        int32_t line;
    };
    // For something given twice, the second occurrence is the bad line. The row without = has a
    // blank line before it, so its answer of 3 shows that blank lines are counted.
    const Row rows[] = {
        {"no such section", kConfig, "SITE_B", kSwitchConfigSection, 0},
        {"an empty section name", kConfig, "", kSwitchConfigSection, 0},
        {"an empty file", "", "S", kSwitchConfigSection, 0},
        {"an unknown key", "[S]\npath=A\nspeed=9\n", "S", kSwitchConfigLine, 3},
        {"a line without =", "[S]\n\npath\n", "S", kSwitchConfigLine, 3},
        {"an unknown availability", "[S]\npath=A,maybe\n", "S", kSwitchConfigLine, 2},
        {"a path twice", "[S]\npath=A\npath=A,unavailable\n", "S", kSwitchConfigLine, 3},
        {"an empty path name", "[S]\npath=\n", "S", kSwitchConfigLine, 2},
        {"a path name of 50", "[S]\npath=" + std::string(50, 'x') + "\n", "S", kSwitchConfigLine,
         2},
        {"a 21st path", twentyOne, "S", kSwitchConfigLine, 22},
        {"an option of four fields", "[S]\noption=A,M,N,0\n", "S", kSwitchConfigLine, 2},
        {"an index that is no number", "[S]\noption=A,M,N,x,1\n", "S", kSwitchConfigLine, 2},
        {"an option twice", "[S]\noption=A,M,N,0,1\noption=A,M,N,0,2\n", "S", kSwitchConfigLine, 3},
        {"a value of 512", "[S]\noption=A,M,N,0," + std::string(512, 'v') + "\n", "S",
         kSwitchConfigLine, 2},
        {"a second root", "[S]\nroot=A\nroot=B\n", "S", kSwitchConfigLine, 3},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        SwitchConfig config;
        // A marker value: a refused parse must leave the caller's config as it was, even when
        // valid lines came before the bad one.
        config.root = "untouched";
        SwitchError error = {};
        EXPECT_FALSE(SwitchParseConfig(row.text, row.section, &config, &error));
        EXPECT_EQ(error.code, row.code);
        EXPECT_EQ(error.detail, row.line);
        // The section goes along as the subject, even when it is empty, because the error text for
        // a bad line quotes it in brackets.
        EXPECT_EQ(error.subject, row.section);
        EXPECT_EQ(config.root, "untouched");
    }
    // The limits themselves are accepted.
    SwitchConfig c = Parse("[S]\npath=" + std::string(49, 'x') + "\noption=,,N,-1," +
                               std::string(511, 'v') + "\n",
                           "S");
    // Counterpart of the refused rows: 49 characters pass where 50 fail, and 511 pass where 512
    // fail. The same option also shows that path and module may be empty and that an index may be
    // negative.
    EXPECT_EQ(c.paths.size(), 1u);
    ASSERT_EQ(c.options.size(), 1u);
    EXPECT_EQ(c.options[0].ndx, -1);
}

// ---- the switch ----

class SwitchStateTest : public ::testing::Test {
  protected:
    // Registration comes before any SwitchInit and must succeed there, since clients have to be
    // known to hear the init announcement.
    void SetUp() override {
        config = Parse(kConfig, "SITE_A");
        // Two clients register; one of them with no window.
        ASSERT_EQ(SwitchRegister(&s, {a, 0x100, 0xC001, {1, 2, 3, 4}, "ROUTER"}), kSwitchOk);
        // The order of registration matters to the tests: deliveries are expected in it, 0x100
        // before 0x200. The third client has window 0 and gets none, yet counts as a registration
        // of PANEL.
        ASSERT_EQ(SwitchRegister(&s, {b, 0x200, 0xC002, {}, "PANEL"}), kSwitchOk);
        ASSERT_EQ(SwitchRegister(&s, {quiet, 0, 0xC003, {}, "PANEL"}), kSwitchOk);
    }
    // Drops the init announcements so that a test counts just its own. An ASSERT leaves only this
    // helper, not the test, which is why callers wrap it in ASSERT_NO_FATAL_FAILURE.
    void Init() {
        ASSERT_EQ(SwitchInit(&s, config, a, &out), kSwitchOk);
        out.clear();
    }
    // Receivers in delivery order, so that one comparison checks both who was told and in which
    // sequence.
    std::vector<uint32_t> Windows() const {
        std::vector<uint32_t> w;
        for (const SwitchDelivery &d : out)
            w.push_back(d.window);
        return w;
    }

    // Googletest builds a new fixture for each test, so state, registrations and counters never
    // carry over from one test to the next.
    SwitchState s;
    SwitchConfig config;
    std::vector<SwitchDelivery> out;
    // Each caller is a process id and a thread id. b and quiet share process 20 but differ in
    // thread, which lets the tests tell dropping a process from deregistering a thread.
    const SwitchCaller a = {10, 11}, b = {20, 21}, quiet = {20, 22};
};

// The clients are already registered here, so the refusals come from the missing init alone. That
// answer also takes precedence over others: the option M/N does not exist, yet the result is not
// an unknown option.
TEST_F(SwitchStateTest, NothingWorksBeforeInit) {
    EXPECT_EQ(SwitchQuery(s, "ALPHA", kPathAvailable), kSwitchNotInitialised);
    EXPECT_EQ(SwitchConnect(&s, "ALPHA", a, &out), kSwitchNotInitialised);
    EXPECT_EQ(SwitchDisconnect(&s, "ALPHA", a, &out), kSwitchNotInitialised);
    EXPECT_EQ(SwitchSelect(&s, "ALPHA", a, &out), kSwitchNotInitialised);
    std::vector<SwitchPath> paths;
    EXPECT_EQ(SwitchAvailable(s, &paths), kSwitchNotInitialised);
    EXPECT_EQ(SwitchReset(&s, "", "", 0, 0, a, &out), kSwitchNotInitialised);
    EXPECT_EQ(SwitchTest(&s, "NODE1", a, &out), kSwitchNotInitialised);
    EXPECT_EQ(SwitchShutdown(&s, a, &out), kSwitchNotInitialised);
    std::string value;
    EXPECT_EQ(SwitchSetOption(&s, {"", "M", "N", 0, "v"}), kSwitchNotInitialised);
    EXPECT_EQ(SwitchGetOption(s, {"", "M", "N", 0, ""}, &value), kSwitchNotInitialised);
    // A refused call must not announce anything.
    EXPECT_TRUE(out.empty());
}

TEST_F(SwitchStateTest, InitAnnouncesTheSectionToEveryWindow) {
    // Called directly instead of through Init(), which would clear the very announcements this
    // test reads.
    ASSERT_EQ(SwitchInit(&s, config, a, &out), kSwitchOk);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(Windows(), (std::vector<uint32_t>{0x100, 0x200}));
    EXPECT_EQ(out[0].event, kEventInit);
    // Each delivery carries the message id its receiver registered with, so two clients can be
    // told of one event under different ids.
    EXPECT_EQ(out[0].messageId, 0xC001u);
    EXPECT_EQ(out[1].messageId, 0xC002u);
    EXPECT_EQ(out[0].text1, "SITE_A");
    EXPECT_EQ(out[0].text2, "ROUTER"); // the module of the client that caused it
    EXPECT_EQ(out[0].causePid, 10u);
    EXPECT_EQ(out[0].causeTid, 11u);
    // The sequence number belongs to the event, not to the delivery: both windows see the same
    // one.
    EXPECT_EQ(out[0].sequence, out[1].sequence);
    std::vector<SwitchPath> paths;
    // The return value is the number of paths on success and an error code otherwise. BRAVO is
    // left out because it is marked unavailable, so CHARLIE moves up to index 1.
    EXPECT_EQ(SwitchAvailable(s, &paths), 2);
    ASSERT_EQ(paths.size(), 2u);
    EXPECT_EQ(paths[0].name, "ALPHA");
    EXPECT_EQ(paths[1].name, "CHARLIE");
}

TEST_F(SwitchStateTest, PathsMoveThroughTheirStatesAndEveryChangeIsAnnounced) {
    ASSERT_NO_FATAL_FAILURE(Init());
    // The steps form one story: each runs on the state the earlier ones left, so inserting or
    // reordering a step changes what the later ones must expect.
    struct Step {
        const char *name;
        // Connect, disconnect and select share this signature, which is what lets one table drive
        // all three.
        int32_t (*call)(SwitchState *, const std::string &, SwitchCaller,
                        std::vector<SwitchDelivery> *);
        const char *path;
        int32_t result;
        // The announcements, one per changed path: event, path, state before and after.
        std::vector<std::tuple<uint16_t, std::string, uint32_t, uint32_t>> changes;
    };
    const uint32_t av = kPathAvailable, co = kPathConnected, se = kPathSelected;
    // When the selection moves, the path losing it is announced first and keeps its connection.
    // Disconnecting a selected path is a single change from av | co | se to av, without a separate
    // deselected event.
    const Step steps[] = {
        {"select before connect", SwitchSelect, "ALPHA", kSwitchNotConnected, {}},
        {"connect an unavailable path", SwitchConnect, "BRAVO", kSwitchNotAvailable, {}},
        {"connect an unknown path", SwitchConnect, "DELTA", kSwitchUnknownPath, {}},
        {"names are exact", SwitchConnect, "alpha", kSwitchUnknownPath, {}},
        {"disconnect before connect", SwitchDisconnect, "ALPHA", kSwitchNotConnected, {}},
        {"connect", SwitchConnect, "ALPHA", kSwitchOk, {{kEventConnected, "ALPHA", av, av | co}}},
        {"connect again changes nothing", SwitchConnect, "ALPHA", kSwitchOk, {}},
        {"select",
         SwitchSelect,
         "ALPHA",
         kSwitchOk,
         {{kEventSelected, "ALPHA", av | co, av | co | se}}},
        {"select again changes nothing", SwitchSelect, "ALPHA", kSwitchOk, {}},
        {"connect a second",
         SwitchConnect,
         "CHARLIE",
         kSwitchOk,
         {{kEventConnected, "CHARLIE", av, av | co}}},
        {"selecting it takes the selection from the first",
         SwitchSelect,
         "CHARLIE",
         kSwitchOk,
         {{kEventDeselected, "ALPHA", av | co | se, av | co},
          {kEventSelected, "CHARLIE", av | co, av | co | se}}},
        {"disconnect ends the selection too",
         SwitchDisconnect,
         "CHARLIE",
         kSwitchOk,
         {{kEventDisconnected, "CHARLIE", av | co | se, av}}},
    };
    uint32_t lastSequence = 0;
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        // Cleared for each step so that the size check sees the announcements of this call alone.
        out.clear();
        EXPECT_EQ(step.call(&s, step.path, b, &out), step.result);
        // Each change goes to both windows, one after the other.
        ASSERT_EQ(out.size(), step.changes.size() * 2);
        for (size_t i = 0; i < step.changes.size(); i++) {
            for (size_t k = 0; k < 2; k++) {
                // Deliveries are grouped by change, then by window. When CHARLIE takes the
                // selection, out[0] and out[1] tell of ALPHA, out[2] and out[3] of CHARLIE.
                const SwitchDelivery &d = out[2 * i + k];
                EXPECT_EQ(d.event, std::get<0>(step.changes[i]));
                EXPECT_EQ(d.text1, std::get<1>(step.changes[i]));
                EXPECT_EQ(d.previous, std::get<2>(step.changes[i]));
                EXPECT_EQ(d.flags, std::get<3>(step.changes[i]));
                // The module of the caller b, not of the receiver: the window of ROUTER is told
                // PANEL as well.
                EXPECT_EQ(d.text2, "PANEL");
                EXPECT_EQ(d.window, k == 0 ? 0x100u : 0x200u);
                EXPECT_GT(d.sequence, lastSequence);
            }
            // Updated after both windows were checked, because the two deliveries of one change
            // may carry the same number; the next change must have a higher one.
            lastSequence = out[2 * i].sequence;
        }
    }
    // For a known path the query answers 1 or 0 for the asked bit. An unknown path gives an error
    // code instead of 0, so callers must not treat the result as a plain boolean.
    EXPECT_EQ(SwitchQuery(s, "ALPHA", kPathConnected), 1);
    EXPECT_EQ(SwitchQuery(s, "ALPHA", kPathSelected), 0);
    EXPECT_EQ(SwitchQuery(s, "CHARLIE", kPathConnected), 0);
    EXPECT_EQ(SwitchQuery(s, "BRAVO", kPathAvailable), 0);
    EXPECT_EQ(SwitchQuery(s, "DELTA", kPathAvailable), kSwitchUnknownPath);
    std::vector<SwitchPath> paths;
    ASSERT_EQ(SwitchAvailable(s, &paths), 2);
    // Connecting ALPHA a second time changed nothing and is not counted. CHARLIE keeps its count
    // of 1 after the disconnect, so this is a total of connections made, not of those open.
    EXPECT_EQ(paths[0].connects, 1);
    EXPECT_EQ(paths[1].connects, 1);
    // Init was done by a with pid 10, so 20 here shows that the caller of the latest change is
    // recorded.
    EXPECT_EQ(paths[1].changedBy, b.pid);
}

TEST_F(SwitchStateTest, ShutdownEndsTheSwitchButKeepsRegistrationsAndCounters) {
    ASSERT_NO_FATAL_FAILURE(Init());
    ASSERT_EQ(SwitchConnect(&s, "ALPHA", a, &out), kSwitchOk);
    SwitchCount(&s, "ROUTER", kCountRequests);
    out.clear();
    ASSERT_EQ(SwitchShutdown(&s, b, &out), kSwitchOk);
    // One event per window, although ALPHA was still connected: shutdown does not announce a
    // disconnect for each path.
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].event, kEventShutdown);
    EXPECT_EQ(out[0].text1, "SITE_A");
    EXPECT_EQ(SwitchQuery(s, "ALPHA", kPathConnected), kSwitchNotInitialised);
    uint32_t counts[kCounterCount];
    ASSERT_EQ(SwitchStatistics(s, "ROUTER", counts), kSwitchOk);
    // The connect and the shutdown did not count themselves. Requests rise only through
    // SwitchCount, so whoever serves a request has to call it.
    EXPECT_EQ(counts[kCountRequests], 1u);
    EXPECT_EQ(counts[kCountRegistrations], 1u);
    // A new init starts from the file again: nothing stays connected.
    ASSERT_NO_FATAL_FAILURE(Init());
    EXPECT_EQ(SwitchQuery(s, "ALPHA", kPathConnected), 0);
}

TEST_F(SwitchStateTest, ResetActsOnTheChosenPathOrAllAndChecksItsArguments) {
    ASSERT_NO_FATAL_FAILURE(Init());
    ASSERT_EQ(SwitchConnect(&s, "ALPHA", a, &out), kSwitchOk);
    ASSERT_EQ(SwitchConnect(&s, "CHARLIE", a, &out), kSwitchOk);
    ASSERT_EQ(SwitchSelect(&s, "CHARLIE", a, &out), kSwitchOk);
    // Both options now differ from the file, 30 and "hello, world", so a reset that reaches them
    // can be told from one that does not.
    ASSERT_EQ(SwitchSetOption(&s, {"ALPHA", "ROUTER", "TIMEOUT", 0, "99"}), kSwitchOk);
    ASSERT_EQ(SwitchSetOption(&s, {"", "ROUTER", "GREETING", 2, "bye"}), kSwitchOk);
    SwitchCount(&s, "ROUTER", kCountRequests);
    out.clear();

    struct Row {
        const char *name;
        const char *path, *root;
        int32_t ipcFlags, nodeFlags, result;
    };
    // Flag value 1 is accepted in the last two rows, so these fail on root and path and not on the
    // flags. Any node flag given here is refused.
    const Row refused[] = {
        {"unknown flag", "", "", 8, 0, kSwitchBadFlags},
        {"node flags", "", "", 1, 1, kSwitchBadFlags},
        {"another root", "", "NODE2", 1, 0, kSwitchUnknownNode},
        {"unknown path", "DELTA", "", 1, 0, kSwitchUnknownPath},
    };
    for (const Row &row : refused) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(SwitchReset(&s, row.path, row.root, row.ipcFlags, row.nodeFlags, a, &out),
                  row.result);
        EXPECT_TRUE(out.empty());
        // Arguments are checked before anything is done: after each refusal ALPHA is still
        // connected.
        EXPECT_EQ(SwitchQuery(s, "ALPHA", kPathConnected), 1);
    }

    // One path: only it is disconnected and only its options go back.
    ASSERT_EQ(SwitchReset(&s, "ALPHA", "NODE1", kResetDisconnect | kResetOptions, 0, a, &out),
              kSwitchOk);
    // One changed path told to two windows. CHARLIE was connected and selected too, and must
    // appear neither here nor in the next query as changed.
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].event, kEventDisconnected);
    EXPECT_EQ(out[0].text1, "ALPHA");
    EXPECT_EQ(SwitchQuery(s, "CHARLIE", kPathSelected), 1);
    std::string value;
    ASSERT_EQ(SwitchGetOption(s, {"ALPHA", "ROUTER", "TIMEOUT", 0, ""}, &value), kSwitchOk);
    EXPECT_EQ(value, "30");
    ASSERT_EQ(SwitchGetOption(s, {"", "ROUTER", "GREETING", 2, ""}, &value), kSwitchOk);
    // An option without a path does not belong to ALPHA, so resetting ALPHA leaves the changed
    // value in place.
    EXPECT_EQ(value, "bye");

    // All of it.
    out.clear();
    // An empty path means all paths, and an empty root is accepted as this switch's own.
    ASSERT_EQ(SwitchReset(&s, "", "", kResetAll, 0, a, &out), kSwitchOk);
    // ALPHA was disconnected by the reset before, so CHARLIE is the one path left to change: one
    // event, two windows.
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].text1, "CHARLIE");
    EXPECT_EQ(SwitchQuery(s, "CHARLIE", kPathSelected), 0);
    ASSERT_EQ(SwitchGetOption(s, {"", "ROUTER", "GREETING", 2, ""}, &value), kSwitchOk);
    EXPECT_EQ(value, "hello, world");
    uint32_t counts[kCounterCount];
    ASSERT_EQ(SwitchStatistics(s, "ROUTER", counts), kSwitchOk);
    EXPECT_EQ(counts[kCountRequests], 0u);
    EXPECT_EQ(counts[kCountRegistrations], 1u); // a state, not a counter
}

TEST_F(SwitchStateTest, TestReachesEveryWindowAndCountsThem) {
    ASSERT_NO_FATAL_FAILURE(Init());
    EXPECT_EQ(SwitchTest(&s, "NODE2", a, &out), kSwitchUnknownNode);
    // Unlike SwitchReset, this call needs the root by name; an empty one is not taken as a
    // default.
    EXPECT_EQ(SwitchTest(&s, "", a, &out), kSwitchUnknownNode);
    EXPECT_TRUE(out.empty());
    // The result is the number of windows reached: two of the three registrations, since quiet has
    // none.
    EXPECT_EQ(SwitchTest(&s, "NODE1", a, &out), 2);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].event, kEventTest);
    EXPECT_EQ(out[0].text1, "NODE1");
}

TEST_F(SwitchStateTest, OptionsAreKeyedByPathModuleNameAndIndex) {
    ASSERT_NO_FATAL_FAILURE(Init());
    std::string value;
    ASSERT_EQ(SwitchGetOption(s, {"ALPHA", "ROUTER", "TIMEOUT", 0, ""}, &value), kSwitchOk);
    EXPECT_EQ(value, "30");
    // Each key differs from the stored one in a single part, so a lookup that ignored any of the
    // four would find the option and fail here. The third row shows that option names are compared
    // with case.
    const SwitchOption misses[] = {
        {"", "ROUTER", "TIMEOUT", 0, ""},
        {"ALPHA", "PANEL", "TIMEOUT", 0, ""},
        {"ALPHA", "ROUTER", "timeout", 0, ""},
        {"ALPHA", "ROUTER", "TIMEOUT", 1, ""},
    };
    for (const SwitchOption &key : misses) {
        SCOPED_TRACE(key.path + "/" + key.module + "/" + key.name);
        // Refilled for each key, because a miss must leave the caller's string alone.
        value = "untouched";
        EXPECT_EQ(SwitchGetOption(s, key, &value), kSwitchUnknownOption);
        EXPECT_EQ(value, "untouched");
    }
    // A new index adds an option next to index 0, while the following call replaces the value of
    // an existing key. Both are read back to show that neither touched the other.
    ASSERT_EQ(SwitchSetOption(&s, {"ALPHA", "ROUTER", "TIMEOUT", 1, "45"}), kSwitchOk);
    ASSERT_EQ(SwitchSetOption(&s, {"ALPHA", "ROUTER", "TIMEOUT", 0, "31"}), kSwitchOk);
    ASSERT_EQ(SwitchGetOption(s, {"ALPHA", "ROUTER", "TIMEOUT", 1, ""}, &value), kSwitchOk);
    EXPECT_EQ(value, "45");
    ASSERT_EQ(SwitchGetOption(s, {"ALPHA", "ROUTER", "TIMEOUT", 0, ""}, &value), kSwitchOk);
    EXPECT_EQ(value, "31");
    // What does not fit a field is refused, and the old value stays.
    EXPECT_EQ(SwitchSetOption(&s, {"ALPHA", "ROUTER", "TIMEOUT", 0, std::string(512, 'v')}),
              kSwitchTooLong);
    EXPECT_EQ(SwitchSetOption(&s, {"ALPHA", "ROUTER", std::string(50, 'n'), 0, "1"}),
              kSwitchTooLong);
    // An empty name gets the same code as one that is too long, so kSwitchTooLong really means a
    // length outside the allowed range.
    EXPECT_EQ(SwitchSetOption(&s, {"ALPHA", "ROUTER", "", 0, "1"}), kSwitchTooLong);
    ASSERT_EQ(SwitchGetOption(s, {"ALPHA", "ROUTER", "TIMEOUT", 0, ""}, &value), kSwitchOk);
    EXPECT_EQ(value, "31");
    // Path, module and value may all be empty; the name is the one text that must be there.
    ASSERT_EQ(SwitchSetOption(&s, {"", "", "EMPTY", 0, ""}), kSwitchOk);
    ASSERT_EQ(SwitchGetOption(s, {"", "", "EMPTY", 0, ""}, &value), kSwitchOk);
    EXPECT_EQ(value, "");
}

TEST_F(SwitchStateTest, RegistrationsAreOnePerThreadAndGoWithTheirThreadOrProcess) {
    ASSERT_NO_FATAL_FAILURE(Init());
    // A second registration of a replaces its first: one window, the new one.
    ASSERT_EQ(SwitchRegister(&s, {a, 0x101, 0xC00A, {}, "ROUTER"}), kSwitchOk);
    ASSERT_EQ(SwitchTest(&s, "NODE1", a, &out), 2);
    EXPECT_EQ(Windows(), (std::vector<uint32_t>{0x101, 0x200}));
    EXPECT_EQ(out[0].messageId, 0xC00Au);

    // The two threads of process 20 go with it; a stays.
    SwitchDropProcess(&s, 20);
    out.clear();
    ASSERT_EQ(SwitchTest(&s, "NODE1", a, &out), 1);
    uint32_t counts[kCounterCount];
    // The module stays known after its last client has gone: its counters remain, with zero
    // registrations, and the call does not answer unknown module.
    ASSERT_EQ(SwitchStatistics(s, "PANEL", counts), kSwitchOk);
    EXPECT_EQ(counts[kCountRegistrations], 0u);
    EXPECT_EQ(SwitchDeregister(&s, b), kSwitchNotRegistered);

    // A window that went away takes only its own registration.
    SwitchDropWindow(&s, a, 0x100);
    EXPECT_EQ(SwitchTest(&s, "NODE1", a, &out), 1);
    SwitchDropWindow(&s, a, 0x101);
    // With no window left the test still succeeds, with a count of 0 and no error.
    EXPECT_EQ(SwitchTest(&s, "NODE1", a, &out), 0);
    EXPECT_EQ(SwitchDeregister(&s, a), kSwitchNotRegistered);

    // An empty module name is allowed when registering, but one of 50 characters is not.
    ASSERT_EQ(SwitchRegister(&s, {b, 0x300, 1, {}, ""}), kSwitchOk);
    EXPECT_EQ(SwitchDeregister(&s, b), kSwitchOk);
    EXPECT_EQ(SwitchDeregister(&s, b), kSwitchNotRegistered);
    EXPECT_EQ(SwitchRegister(&s, {b, 0x300, 1, {}, std::string(50, 'm')}), kSwitchTooLong);
}

// Runs without Init on purpose of its assertions: counting and statistics must work on a switch
// that has not been initialised.
TEST_F(SwitchStateTest, StatisticsArePerModuleWithTheirSumUnderNoName) {
    SwitchCount(&s, SwitchModuleOf(s, a), kCountRequests);
    SwitchCount(&s, SwitchModuleOf(s, b), kCountRequests);
    SwitchCount(&s, SwitchModuleOf(s, quiet), kCountFailed);
    // A thread that never registered is still counted. Its request shows up in the sum below: one
    // of ROUTER, one of PANEL and this one make 3.
    SwitchCount(&s, SwitchModuleOf(s, {99, 99}), kCountRequests); // not registered
    uint32_t counts[kCounterCount];
    ASSERT_EQ(SwitchStatistics(s, "PANEL", counts), kSwitchOk);
    EXPECT_EQ(counts[kCountRequests], 1u);
    EXPECT_EQ(counts[kCountFailed], 1u);
    EXPECT_EQ(counts[kCountRegistrations], 2u);
    ASSERT_EQ(SwitchStatistics(s, "", counts), kSwitchOk);
    EXPECT_EQ(counts[kCountRequests], 3u);
    EXPECT_EQ(counts[kCountRegistrations], 3u);
    // A marker that must be overwritten: on an unknown module the counts are cleared, whereas
    // SwitchGetOption leaves its output alone on a miss.
    counts[0] = 77;
    EXPECT_EQ(SwitchStatistics(s, "NOBODY", counts), kSwitchUnknownModule);
    EXPECT_EQ(counts[0], 0u);
}

TEST(SwitchErrorTextTest, SaysWhatWentWrongAndAboutWhat) {
    struct Row {
        SwitchError error;
        bool brief;
        const char *text;
    };
    // Success gives no text even with a subject set. Otherwise the subject follows after a colon
    // unless brief is asked or it is empty, a bad line weaves line and section into the sentence,
    // and an unknown code is printed as its number without the subject.
    const Row rows[] = {
        {{kSwitchOk, 137, 0, "x"}, false, ""},
        {{kSwitchConfigFile, 137, 0, "site.ini"},
         false,
         "configuration file cannot be read: site.ini"},
        {{kSwitchConfigFile, 137, 0, "site.ini"}, true, "configuration file cannot be read"},
        {{kSwitchConfigLine, 137, 7, "SITE_A"}, false, "bad configuration line 7 in [SITE_A]"},
        {{kSwitchUnknownPath, 125, 0, ""}, false, "no such path"},
        {{-9999, 125, 0, "x"}, false, "unknown error -9999"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(SwitchErrorText(row.error, row.brief), row.text);
    }
    // Every code the switch gives has words of its own.
    for (int32_t code = kSwitchBadWindow; code <= kSwitchNotInitialised; code++)
        EXPECT_NE(SwitchResultText(code), nullptr) << code;
}

// The consistency check holds after every call of a working day on the switch.
TEST(SwitchCheckTest, HoldsAfterEveryCall) {
    // SwitchCheck answers with an empty string for a consistent state, and a state that has seen
    // no call yet must already pass.
    SwitchState s;
    std::vector<SwitchDelivery> out;
    const SwitchCaller a = {10, 11}, b = {20, 21};
    EXPECT_EQ(SwitchCheck(s), "");
    // The lambdas share s and out by reference and run in order. Their results are ignored, since
    // the check has to hold whether a call is carried out or refused.
    const std::function<void()> steps[] = {
        [&] {
            SwitchRegister(&s, {a, 0x100, 7, {}, "ROUTER"});
        },
        [&] {
            SwitchRegister(&s, {b, 0x200, 8, {}, ""});
        },
        [&] { SwitchInit(&s, Parse(kConfig, "SITE_A"), a, &out); },
        [&] { SwitchConnect(&s, "ALPHA", a, &out); },
        [&] { SwitchConnect(&s, "CHARLIE", b, &out); },
        [&] { SwitchSelect(&s, "ALPHA", a, &out); },
        [&] { SwitchSelect(&s, "CHARLIE", b, &out); },
        [&] {
            SwitchSetOption(&s, {"ALPHA", "ROUTER", "TIMEOUT", 0, "60"});
        },
        [&] {
            SwitchSetOption(&s, {"", "", "NEW", 1, "x"});
        },
        [&] { SwitchCount(&s, "ROUTER", kCountRequests); },
        [&] { SwitchReset(&s, "ALPHA", "", kResetAll, 0, b, &out); },
        [&] {
            // The same thread returns under another module, so its registration has to move from
            // the count of ROUTER to that of OTHER for the check to hold.
            SwitchRegister(&s, {a, 0x100, 7, {}, "OTHER"});
        },
        [&] { SwitchDisconnect(&s, "CHARLIE", a, &out); },
        [&] { SwitchDropProcess(&s, 20); },
        [&] { SwitchInit(&s, Parse(kConfig, "other"), b, &out); },
        [&] { SwitchShutdown(&s, a, &out); },
        [&] { SwitchDeregister(&s, a); },
    };
    int n = 0;
    for (const auto &step : steps) {
        step();
        // The step number in the message counts from 0, so step 2 is the first init.
        EXPECT_EQ(SwitchCheck(s), "") << "after step " << n;
        n++;
    }
}

// Each rule of the check is seen broken: a state that breaks it is named, not passed.
TEST(SwitchCheckTest, NamesEachBrokenRule) {
    // The common starting point of all rows: one registration, ALPHA at index 0 connected once,
    // BRAVO at 1 unavailable and CHARLIE at 2 available but not connected. The rows rely on these
    // positions.
    SwitchState good;
    std::vector<SwitchDelivery> out;
    SwitchRegister(&good, {{10, 11}, 0x100, 7, {}, "ROUTER"});
    SwitchInit(&good, Parse(kConfig, "SITE_A"), {10, 11}, &out);
    SwitchConnect(&good, "ALPHA", {10, 11}, &out);
    // Without this the rows would prove nothing, because a state that is already inconsistent
    // gives a message whatever a row does to it.
    ASSERT_EQ(SwitchCheck(good), "");
    struct Row {
        const char *name;
        std::function<void(SwitchState *)> breakIt;
    };
    const Row rows[] = {
        {"paths left after shutdown",
         [](SwitchState *s) {
             // Flag and config are reset as after a shutdown while the paths stay behind, which
             // makes the leftover paths the contradiction.
             s->initialised = false;
             s->config = SwitchConfig();
         }},
        {"a path not in the file", [](SwitchState *s) { s->paths[1].name = "DELTA"; }},
        {"a path lost", [](SwitchState *s) { s->paths.pop_back(); }},
        {"an unavailable path made available",
         [](SwitchState *s) { s->paths[1].flags |= kPathAvailable; }},
        {"an unknown state bit", [](SwitchState *s) { s->paths[0].flags |= 8; }},
        {"selected without a connection",
         [](SwitchState *s) { s->paths[2].flags |= kPathSelected; }},
        {"connected without availability",
         [](SwitchState *s) {
             s->paths[1].flags = kPathConnected;
             // Counted as connected once, so that the missing count, a rule with its own row, is
             // not what gets reported.
             s->paths[1].connects = 1;
         }},
        {"two selected",
         [](SwitchState *s) {
             s->paths[0].flags |= kPathSelected;
             // CHARLIE is made properly connected and counted as well, leaving the second
             // selection as the thing that is wrong.
             s->paths[2].flags |= kPathConnected | kPathSelected;
             s->paths[2].connects = 1;
         }},
        {"connected but never counted", [](SwitchState *s) { s->paths[0].connects = 0; }},
        {"an option twice", [](SwitchState *s) { s->options.push_back(s->options[0]); }},
        {"an option value too long",
         [](SwitchState *s) { s->options[0].value.assign(kSwitchMaxValue + 1, 'v'); }},
        {"a root node too long", [](SwitchState *s) { s->config.root.assign(50, 'r'); }},
        {"a thread registered twice",
         [](SwitchState *s) { s->registrations.push_back(s->registrations[0]); }},
        {"registrations miscounted",
         [](SwitchState *s) { s->counters[0].counts[kCountRegistrations] = 2; }},
        {"a module's counters twice",
         [](SwitchState *s) { s->counters.push_back(s->counters[0]); }},
        {"a registration without counters", [](SwitchState *s) { s->counters.clear(); }},
    };
    for (const Row &row : rows) {
        // Each row works on its own copy, so the damage done by one does not reach the next.
        SwitchState s = good;
        row.breakIt(&s);
        // Any message passes, whichever rule it names. A new row should therefore avoid breaking
        // other rules by accident, or it may pass without testing its own.
        EXPECT_NE(SwitchCheck(s), "") << row.name;
    }
}

} // namespace
