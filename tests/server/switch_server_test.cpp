// ZEM.exe's message switch seen through its windows: IPC_INIT from a file, path states with
// their callbacks, options, statistics, error records, and hostile switch requests.
#include <stdio.h>

#include <condition_variable>
#include <mutex>

#include "report_json.h"
#include "server_fixture.h"
#include "switch_model.h"

using namespace zem;
using namespace zemtest;

namespace {

using Bytes = std::vector<uint8_t>;

// Relative: the server resolves it in its working folder, which is ours.
constexpr const char *kConfigName = "switch_test.ini";
// The tests lean on this text's order and line count. BRAVO stands second, so CHARLIE keeps number
// 3 although BRAVO is left out of the list of available paths. The speed= line is the ninth of the
// file, and a test expects that 9 in an error record. A line added above it shifts both the detail
// and the message text.
constexpr const char *kConfigText = "[SITE_A]\r\n"
                                    "root=NODE1\r\n"
                                    "path=ALPHA\r\n"
                                    "path=BRAVO,unavailable\r\n"
                                    "path=CHARLIE,available\r\n"
                                    "option=ALPHA,ROUTER,TIMEOUT,0,30\r\n"
                                    "[BROKEN]\r\n"
                                    "path=ALPHA\r\n"
                                    "speed=fast\r\n";
// Callbacks do not arrive as this window message. They come as WM_COPYDATA, and this number
// travels in dwData, where the first test compares it.
constexpr uint32_t kCallbackMessage = 0xC123;

// Binary mode keeps the \r\n pairs exactly as written. The ASSERT leaves only this function when
// it fails, so a caller has to wrap the call in ASSERT_NO_FATAL_FAILURE to stop as well.
void WriteText(const char *name, const std::string &text) {
    FILE *f = fopen(name, "wb");
    ASSERT_NE(f, nullptr);
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
}

// ---- a callback window: collects every callback message it is sent ----

struct Callback {
    // The server repeats the event number here and in message.msgWord, so both are kept and
    // compared.
    WPARAM wParam;
    ULONG_PTR dwData;
    CallBackMessage message;
    // Own copies of the two texts, cut by the lengths in the message, so that they can be compared
    // as plain strings.
    std::string text1, text2;
};

// Shared by two threads: SinkProc fills it on the window's thread while the test reads it on its
// own. The lock guards got and malformed. SinkProc holds a plain pointer to this object, so the
// window thread must be stopped before the object is destroyed.
struct CallbackSink {
    HWND window = nullptr;
    HANDLE thread = nullptr;
    std::mutex lock;
    std::condition_variable changed;
    std::vector<Callback> got;
    // Counts WM_COPYDATA messages of the wrong size or with an undecodable payload. They are kept
    // out of got, so a test that checks only got would not notice them.
    size_t malformed = 0;
};

// Runs on the sink's own thread. WM_COPYDATA is sent, not posted, so the sender waits until this
// returns, and by then the callback has been stored. This is why a test can look at the list as
// soon as it has the reply to its request.
LRESULT CALLBACK SinkProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // Looked up for every message, because the context may still be null for messages that come
    // early in the window's creation. Those fall through to the default handling.
    CallbackSink *sink = static_cast<CallbackSink *>(WindowContext(window, message, lParam));
    if (message == WM_COPYDATA && sink) {
        // The data behind lpData may be read only until this procedure returns, so everything a
        // test needs is copied out now.
        const COPYDATASTRUCT *copy = reinterpret_cast<const COPYDATASTRUCT *>(lParam);
        Callback c = {wParam, copy->dwData, {}, "", ""};
        std::lock_guard<std::mutex> hold(sink->lock);
        // The size is checked before the decode, so a message that is too long counts as malformed
        // even if its beginning would decode.
        if (copy->cbData == kCallBackPayloadSize &&
            CallBackPayloadDecode(MakePayload(copy->lpData, copy->cbData), &c.message)) {
            c.text1.assign(c.message.text1, c.message.text1Length);
            c.text2.assign(c.message.text2, c.message.text2Length);
            sink->got.push_back(c);
        } else {
            sink->malformed++;
        }
        sink->changed.notify_all();
        return 0;
    }
    // Posts WM_QUIT, which ends a GetMessage loop on this thread; without it the thread would
    // outlive its window.
    if (message == WM_DESTROY)
        PostQuitMessage(0);
    return DefWindowProcA(window, message, wParam, lParam);
}

// ---- request records ----

Bytes PathBytes(const std::string &name) {
    PathRequest r = {};
    // The length leaves out the terminator: "ALPHA" gives 5. The rest of the name field stays zero
    // because the record starts zeroed.
    r.nameLength = int32_t(name.size());
    SwitchTextPut(r.name, kPathNameSize, name.data(), name.size());
    Bytes b(kPathRequestSize);
    PathRequestEncode(b.data(), r);
    return b;
}

// Both lengths leave out the terminator, and an empty name gives length 0, which the failed-init
// test uses. The result and error fields go out as zero; the reply has the same layout with those
// fields filled in.
Bytes InitBytes(const std::string &file, const std::string &section) {
    InitRequest r = {};
    r.cfgFileLength = int32_t(file.size());
    r.sectionLength = int32_t(section.size());
    SwitchTextPut(r.cfgFile, kSwitchNameSize, file.data(), file.size());
    SwitchTextPut(r.section, kSwitchNameSize, section.data(), section.size());
    Bytes b(kInitRequestSize);
    InitRequestEncode(b.data(), r);
    return b;
}

// Serves register and deregister alike, since both take this record. The deregister calls pass
// message 0 and an empty module.
Bytes RegisterBytes(HWND window, uint32_t messageId, const std::string &module) {
    RegisterRequest r = {};
    r.params[0] = 7;
    SwitchTextPut(r.moduleName, kRegisterModuleNameSize, module.data(), module.size());
    r.msgId = messageId;
    // The record has 32 bits for the window. Windows handles carry only 32 significant bits, so
    // the cast loses nothing in a 64-bit build either.
    r.window = uint32_t(reinterpret_cast<uintptr_t>(window));
    Bytes b(kRegisterRequestSize);
    RegisterRequestEncode(b.data(), r);
    return b;
}

// The library's GET rule: each length counts the terminator; `size` is the caller's buffer.
Bytes GetOptionBytes(const std::string &path, const std::string &module, const std::string &name,
                     int32_t ndx, int32_t size) {
    ZemOptionRequest r = {};
    // A worked case: "ALPHA" gives 6, "ROUTER" 7 and "TIMEOUT" 8. An empty name gives 0, not 1, so
    // an absent name differs from one that holds only a terminator.
    r.pathNameLength = path.empty() ? 0 : int32_t(path.size() + 1);
    r.modNameLength = module.empty() ? 0 : int32_t(module.size() + 1);
    r.optNameLength = name.empty() ? 0 : int32_t(name.size() + 1);
    // The limit is one byte less than the field, so the last byte keeps its zero and the name
    // always ends inside its field, as the GET rule needs.
    SwitchTextPut(r.pathName, kSwitchNameSize - 1, path.data(), path.size());
    SwitchTextPut(r.modName, kSwitchNameSize - 1, module.data(), module.size());
    SwitchTextPut(r.optName, kSwitchNameSize - 1, name.data(), name.size());
    // This field works both ways: the request carries the caller's buffer size in it, and the
    // reply carries the length of the option's value.
    r.length = size;
    r.ndx = ndx;
    Bytes b(kZemOptionRequestSize);
    ZemOptionRequestEncode(b.data(), r);
    return b;
}

// The SET rule: lengths without terminator.
Bytes SetOptionBytes(const std::string &path, const std::string &module, const std::string &name,
                     int32_t ndx, const std::string &value) {
    // Here "30" would give a value length of 2, where a GET reply reports 3 for the same text. The
    // limits are the whole field sizes, so a test can fill a field to its last byte and leave no
    // terminator.
    ZemOptionRequest r = {};
    r.pathNameLength = int32_t(path.size());
    r.modNameLength = int32_t(module.size());
    r.optNameLength = int32_t(name.size());
    r.optValLength = int32_t(value.size());
    SwitchTextPut(r.pathName, kSwitchNameSize, path.data(), path.size());
    SwitchTextPut(r.modName, kSwitchNameSize, module.data(), module.size());
    SwitchTextPut(r.optName, kSwitchNameSize, name.data(), name.size());
    SwitchTextPut(r.optVal, kZemOptionValueSize, value.data(), value.size());
    r.ndx = ndx;
    Bytes b(kZemOptionRequestSize);
    ZemOptionRequestEncode(b.data(), r);
    return b;
}

// The name's length leaves out the terminator. An empty module is allowed and makes the length 0;
// the statistics test sends one.
Bytes StatisticsBytes(const std::string &module) {
    StatisticsRequest r = {};
    r.modNameLength = int32_t(module.size());
    SwitchTextPut(r.modName, kSwitchNameSize, module.data(), module.size());
    Bytes b(kStatisticsRequestSize);
    StatisticsRequestEncode(b.data(), r);
    return b;
}

// The root's length is the first field of the record, so the hostile rows can overwrite it at
// offset 0.
Bytes TestBytes(const std::string &root) {
    TestRequest r = {};
    r.rootNodeLength = int32_t(root.size());
    SwitchTextPut(r.rootNode, kSwitchNameSize, root.data(), root.size());
    Bytes b(kTestRequestSize);
    TestRequestEncode(b.data(), r);
    return b;
}

int32_t IntAt(const Bytes &b, size_t offset) {
    // No test expects this value. If the reply is too short for the read and v is left alone, the
    // comparison fails instead of passing as 0.
    int32_t v = -12345;
    PayloadI32(MakePayload(b.data(), b.size()), offset, &v);
    return v;
}

// Gives each test one registered thread and one callback window. The window is created but not yet
// made known to the switch: a test that wants callbacks calls Register first. GoogleTest builds a
// new object for each test, so the sink starts out empty.
class SwitchServerTest : public ServerTest {
  protected:
    // The base set-up comes first, as registering the thread needs the server and the client
    // window. The configuration file is written before any test can ask for an init.
    // ASSERT_NO_FATAL_FAILURE is needed because a failed ASSERT in a called function does not end
    // this one.
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(ServerTest::SetUp());
        ASSERT_NO_FATAL_FAILURE(WriteText(kConfigName, kConfigText));
        worker = RegisterThread(Self());
        ASSERT_NE(worker, nullptr);
        ASSERT_TRUE(WindowThreadStart("ZEMTESTSINK", SinkProc, &sink, &sink.window, &sink.thread));
    }
    // Stops the sink first, so no callback can reach it while the rest is taken down. One test has
    // already stopped the sink by itself, so WindowThreadStop must accept a second call with the
    // same two variables.
    void TearDown() override {
        WindowThreadStop(&sink.window, &sink.thread);
        ServerTest::TearDown();
        DeleteFileA(kConfigName);
    }

    // One full round trip: sends the bytes as they are, malformed or not, and waits for this
    // thread's answer. The checks are EXPECTs, so after a failure the caller goes on with whatever
    // is in reply, possibly nothing, and has to cope with a short one.
    Bytes Call(uint32_t function, const Bytes &data) {
        Bytes reply;
        EXPECT_TRUE(SendData(&client, worker, function, data.data(), data.size()));
        EXPECT_TRUE(WaitReply(&client, Self(), &reply)) << "no reply to " << function;
        return reply;
    }
    // The server answers with a full path record, and the result is read from it. For the Is calls
    // the result is 1 or 0, or an error code when the switch refuses the question; for the others
    // it is a plain result code.
    int32_t PathCall(uint32_t function, const std::string &name) {
        Bytes reply = Call(function, PathBytes(name));
        EXPECT_EQ(reply.size(), kPathRequestSize);
        return IntAt(reply, kPathOffResult);
    }
    // Hands back the whole record rather than the result, because the error record behind it is
    // also compared.
    Bytes Init(const std::string &file, const std::string &section) {
        Bytes reply = Call(kFnIpcInit, InitBytes(file, section));
        EXPECT_EQ(reply.size(), kInitRequestSize);
        return reply;
    }
    // Announces the sink window under the given module name. The answer is a bare number, not a
    // record, hence offset 0.
    int32_t Register(const std::string &module) {
        return IntAt(Call(kFnAsiRegister, RegisterBytes(sink.window, kCallbackMessage, module)), 0);
    }
    ErrInfoRecord ErrInfoOf(const Bytes &reply, size_t offset) {
        ErrInfoRecord r = {};
        EXPECT_GE(reply.size(), offset + kErrInfoSize);
        // The EXPECT above does not stop the function, so the size is tested again before a
        // pointer into the reply is formed. A short reply gives back the zeroed record.
        if (reply.size() >= offset + kErrInfoSize) {
            EXPECT_TRUE(ErrInfoDecode(MakePayload(reply.data() + offset, kErrInfoSize), &r));
        }
        return r;
    }
    // The callbacks received so far; nothing is awaited: they come before the reply.
    std::vector<Callback> Callbacks() {
        // The list is copied under the lock, so the caller can index it freely while the window's
        // thread may still be adding to the original.
        std::lock_guard<std::mutex> hold(sink.lock);
        return sink.got;
    }
    // Asks the server to describe an error record. With textParam 0 the text includes the subject
    // or line number; with 1 it is the bare text of the code. errInfo must hold at least
    // kErrInfoSize bytes, because that many are copied without a check.
    std::string ErrorText(const Bytes &errInfo, int32_t textParam) {
        ErrorTextRequest r = {};
        r.textParam = textParam;
        memcpy(r.errInfo, errInfo.data(), kErrInfoSize);
        Bytes b(kErrorTextRequestSize);
        ErrorTextRequestEncode(b.data(), r);
        Bytes reply = Call(kFnAsiErrorText, b);
        EXPECT_FALSE(reply.empty());
        // An empty reply counts as 1 and so fails here; calling back() on an empty vector would be
        // undefined.
        EXPECT_EQ(reply.empty() ? 1 : reply.back(), 0);
        // The text ends at the first zero, and strnlen keeps the search inside the reply even when
        // the terminator is missing.
        return std::string(reinterpret_cast<const char *>(reply.data()),
                           strnlen(reinterpret_cast<const char *>(reply.data()), reply.size()));
    }
    // The thread's last error record as asiErrorGet gives it (a scalar request).
    Bytes ErrorGet(int32_t *result) {
        // Does not go through Call, because this request carries a number and no data block. The
        // reply is a result followed by the error record.
        Bytes reply;
        EXPECT_TRUE(SendScalar(&client, worker, kFnAsiErrorGet, 0));
        EXPECT_TRUE(WaitReply(&client, Self(), &reply));
        EXPECT_EQ(reply.size(), kErrorGetReplySize);
        *result = IntAt(reply, kErrorGetOffResult);
        // A reply of the wrong size gives a zeroed record of full size, so the result can still be
        // passed to ErrorText, which copies a fixed number of bytes.
        return reply.size() == kErrorGetReplySize
                   ? Bytes(reply.begin() + kErrorGetOffErrInfo, reply.end())
                   : Bytes(kErrInfoSize);
    }

    // The server's window for this thread's requests, filled by SetUp. Call and ErrorGet send to
    // it.
    HWND worker = nullptr;
    CallbackSink sink;
};

TEST_F(SwitchServerTest, InitListsPathsAndEveryStateChangeIsCalledBackBeforeTheReply) {
    // Registering comes before the init, so that the init itself is the first event called back.
    ASSERT_EQ(Register("ROUTER"), kSwitchOk);
    Bytes init = Init(kConfigName, "SITE_A");
    EXPECT_EQ(IntAt(init, kInitOffResult), kSwitchOk);
    EXPECT_EQ(ErrInfoOf(init, kInitOffErrInfo).code, 0);

    Bytes list = Call(kFnAsiAvailPaths, {});
    AvailPathsReply avail;
    ASSERT_TRUE(AvailPathsReplyDecode(MakePayload(list.data(), list.size()), &avail));
    // Three paths are configured, but BRAVO is marked unavailable, so two are listed. ALPHA has no
    // mark at all and counts as available.
    ASSERT_EQ(avail.count, 2);
    ASSERT_EQ(avail.entriesPresent, 2u);
    EXPECT_EQ(list.size(), kAvailPathsOffEntries + 2 * kPathEntrySize);
    PathEntry alpha, charlie;
    ASSERT_TRUE(PathEntryDecode(MakePayload(avail.entries, kPathEntrySize), &alpha));
    ASSERT_TRUE(
        PathEntryDecode(MakePayload(avail.entries + kPathEntrySize, kPathEntrySize), &charlie));
    EXPECT_STREQ(alpha.name, "ALPHA");
    EXPECT_EQ(alpha.flags, kPathAvailable);
    EXPECT_EQ(alpha.number, 1);
    EXPECT_STREQ(charlie.name, "CHARLIE");
    // Numbers follow the order in the file, not the place in this list: CHARLIE is the second
    // entry but has number 3.
    EXPECT_EQ(charlie.number, 3);

    // A configured path that is unavailable answers 0, which is no error. DELTA, further down, is
    // not configured at all and gets an error code.
    EXPECT_EQ(PathCall(kFnAsiIsAvailable, "BRAVO"), 0);
    EXPECT_EQ(PathCall(kFnAsiConnect, "BRAVO"), kSwitchNotAvailable);
    // Selecting needs a connection first. The same call succeeds two lines on, once ALPHA has been
    // connected.
    EXPECT_EQ(PathCall(kFnAsiSelect, "ALPHA"), kSwitchNotConnected);
    EXPECT_EQ(PathCall(kFnAsiConnect, "ALPHA"), kSwitchOk);
    EXPECT_EQ(PathCall(kFnAsiSelect, "ALPHA"), kSwitchOk);
    EXPECT_EQ(PathCall(kFnAsiIsConnected, "ALPHA"), 1);
    EXPECT_EQ(PathCall(kFnAsiIsSelected, "ALPHA"), 1);
    EXPECT_EQ(PathCall(kFnAsiIsSelected, "CHARLIE"), 0);
    EXPECT_EQ(PathCall(kFnAsiIsConnected, "DELTA"), kSwitchUnknownPath);

    std::vector<Callback> got = Callbacks();
    // Of the calls above only the init, the connect of ALPHA and its select changed anything. The
    // two refused calls and the queries must not add a callback.
    ASSERT_EQ(got.size(), 3u);
    const uint16_t events[] = {kEventInit, kEventConnected, kEventSelected};
    const char *texts[] = {"SITE_A", "ALPHA", "ALPHA"};
    // The flags describe the path after the change and add up: the select event still carries the
    // available and connected bits. The init event concerns no path and has none.
    const uint32_t flags[] = {0, kPathAvailable | kPathConnected,
                              kPathAvailable | kPathConnected | kPathSelected};
    for (size_t i = 0; i < got.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].dwData, kCallbackMessage);
        EXPECT_EQ(got[i].wParam, events[i]);
        EXPECT_EQ(got[i].message.msgWord, events[i]);
        EXPECT_EQ(got[i].text1, texts[i]);
        EXPECT_EQ(got[i].text2, "ROUTER");
        EXPECT_EQ(got[i].message.msgLong1, flags[i]);
        EXPECT_EQ(got[i].message.msgLong2, i + 1); // the server's announcement count
        EXPECT_EQ(got[i].message.msgLong3, GetCurrentProcessId());
        EXPECT_EQ(got[i].message.msgLong5, Self());
    }
    EXPECT_EQ(sink.malformed, 0u);

    // The list shows the new state; TEST reaches the one registration.
    list = Call(kFnAsiAvailPaths, {});
    // Decoded afresh, since avail still describes the earlier reply.
    ASSERT_TRUE(AvailPathsReplyDecode(MakePayload(list.data(), list.size()), &avail));
    ASSERT_TRUE(PathEntryDecode(MakePayload(avail.entries, kPathEntrySize), &alpha));
    EXPECT_EQ(alpha.flags, kPathAvailable | kPathConnected | kPathSelected);
    EXPECT_EQ(alpha.connects, 1);
    EXPECT_EQ(alpha.changedBy, GetCurrentProcessId());
    // The result is the number of registrations the test message was announced to, so 1 here.
    // NODE9 is not the configured root and is refused without a callback, which makes the total
    // below 3 + 1 = 4.
    EXPECT_EQ(IntAt(Call(kFnTest, TestBytes("NODE1")), kTestOffResult), 1);
    EXPECT_EQ(IntAt(Call(kFnTest, TestBytes("NODE9")), kTestOffResult), kSwitchUnknownNode);
    EXPECT_EQ(Callbacks().size(), 4u);

    // After a shutdown the switch answers no path call; the sockets side still does.
    ASSERT_TRUE(SendData(&client, worker, kFnIpcShutdown, nullptr, 0));
    EXPECT_EQ(WaitIntReply(&client, Self(), -12345), kSwitchOk);
    // The shutdown is itself announced. The registration also outlives it, as the first deregister
    // below still succeeds.
    EXPECT_EQ(Callbacks().back().message.msgWord, kEventShutdown);
    EXPECT_EQ(PathCall(kFnAsiIsConnected, "ALPHA"), kSwitchNotInitialised);
    EXPECT_EQ(IntAt(Call(kFnAsiAvailPaths, {}), 0), kSwitchNotInitialised);
    EXPECT_EQ(AskLastError(&client, worker, Self()), 0);

    // Deregistered, the thread gets no more callbacks.
    EXPECT_EQ(IntAt(Call(kFnAsiDeregister, RegisterBytes(sink.window, 0, "")), 0), kSwitchOk);
    // The second deregister finds nothing left to remove, which is an error and not a silent
    // success.
    EXPECT_EQ(IntAt(Call(kFnAsiDeregister, RegisterBytes(sink.window, 0, "")), 0),
              kSwitchNotRegistered);
    size_t before = Callbacks().size();
    // An init after a shutdown starts the switch again, and its init event now has nobody to go
    // to.
    EXPECT_EQ(IntAt(Init(kConfigName, "SITE_A"), kInitOffResult), kSwitchOk);
    EXPECT_EQ(Callbacks().size(), before);
}

TEST_F(SwitchServerTest, AFailedInitAnswersWithAnErrorRecordAndChangesNothing) {
    ASSERT_EQ(IntAt(Init(kConfigName, "SITE_A"), kInitOffResult), kSwitchOk);
    // Gives the running switch a state that a new init would lose. Each row checks afterwards that
    // ALPHA is still connected.
    ASSERT_EQ(PathCall(kFnAsiConnect, "ALPHA"), kSwitchOk);
    // A name that exists but cannot be read as a file. The result is not checked, so a folder left
    // behind by a broken run does no harm.
    CreateDirectoryA("switch_test.dir", nullptr);
    struct Row {
        const char *name;
        Bytes request;
        int32_t code;
        int32_t detail;
        // The name the record should blame: the file for a file error, the section for a section
        // or line error.
        const char *subject;
        // The full wording, or null where only the code and the subject matter.
        const char *text;
    };
    Bytes cut = InitBytes(std::string(50, 'f'), "SITE_A");
    PutU32(cut.data() + kInitOffCfgFileLength, 49); // a longer name, cut to its field
    const Row rows[] = {
        {"no such file", InitBytes("missing.ini", "SITE_A"), kSwitchConfigFile, 0, "missing.ini",
         "configuration file cannot be read: missing.ini"},
        {"no file name", InitBytes("", "SITE_A"), kSwitchConfigFile, 0, "",
         "configuration file cannot be read"},
        {"a folder", InitBytes("switch_test.dir", "SITE_A"), kSwitchConfigFile, 0,
         "switch_test.dir", nullptr},
        {"a device", InitBytes("NUL", "SITE_A"), kSwitchConfigFile, 0, "NUL", nullptr},
        {"a console", InitBytes("CON", "SITE_A"), kSwitchConfigFile, 0, "CON", nullptr},
        {"a pipe", InitBytes("\\\\.\\pipe\\switch", "SITE_A"), kSwitchConfigFile, 0,
         "\\\\.\\pipe\\switch", nullptr},
        {"a share", InitBytes("\\\\host\\share\\a.ini", "SITE_A"), kSwitchConfigFile, 0,
         "\\\\host\\share\\a.ini", nullptr},
        {"a stream", InitBytes("switch_test.ini:x", "SITE_A"), kSwitchConfigFile, 0,
         "switch_test.ini:x", nullptr},
        {"a wildcard", InitBytes("switch_*.ini", "SITE_A"), kSwitchConfigFile, 0, "switch_*.ini",
         nullptr},
        {"a cut name", cut, kSwitchTooLong, 0, "", nullptr},
        {"no such section", InitBytes(kConfigName, "SITE_B"), kSwitchConfigSection, 0, "SITE_B",
         "configuration section not found: SITE_B"},
        {"no section name", InitBytes(kConfigName, ""), kSwitchConfigSection, 0, "", nullptr},
        {"a bad line", InitBytes(kConfigName, "BROKEN"), kSwitchConfigLine, 9, "BROKEN",
         "bad configuration line 9 in [BROKEN]"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Bytes reply = Call(kFnIpcInit, row.request);
        ASSERT_EQ(reply.size(), kInitRequestSize);
        EXPECT_EQ(IntAt(reply, kInitOffResult), row.code);
        ErrInfoRecord info = ErrInfoOf(reply, kInitOffErrInfo);
        EXPECT_EQ(info.code, row.code);
        EXPECT_EQ(info.function, kFnIpcInit);
        EXPECT_EQ(info.detail, row.detail);
        if (row.code != kSwitchTooLong) {
            EXPECT_STREQ(info.subject, row.subject);
        }

        // asiErrorGet gives the same record; asiErrorText describes it.
        int32_t result = 0;
        // Asking for the record does not use it up or replace it. Each row's refusal overwrites
        // the one before, so the bytes must match this row's reply.
        Bytes record = ErrorGet(&result);
        EXPECT_EQ(result, kSwitchOk);
        EXPECT_EQ(record, Bytes(reply.begin() + kInitOffErrInfo, reply.end()));
        std::string text = ErrorText(record, 0);
        if (row.text) {
            EXPECT_EQ(text, row.text);
        }
        EXPECT_EQ(ErrorText(record, 1), SwitchResultText(row.code));

        // The switch that ran goes on as it was.
        EXPECT_EQ(PathCall(kFnAsiIsConnected, "ALPHA"), 1);
    }
    RemoveDirectoryA("switch_test.dir");
    // A record without an error has no text.
    EXPECT_EQ(ErrorText(Bytes(kErrInfoSize), 0), "");
}

TEST_F(SwitchServerTest, ErrorGetBeforeAnyRefusalHasNoRecord) {
    int32_t result = 0;
    Bytes record = ErrorGet(&result);
    EXPECT_EQ(result, kSwitchNoRecord);
    EXPECT_EQ(record, Bytes(kErrInfoSize));
    // Success does not make a record; a refusal does.
    ASSERT_EQ(IntAt(Init(kConfigName, "SITE_A"), kInitOffResult), kSwitchOk);
    // Two things must hold here: the successful init made no record, and neither did the first
    // ErrorGet, although it was answered with kSwitchNoRecord.
    ErrorGet(&result);
    EXPECT_EQ(result, kSwitchNoRecord);
    // CHARLIE exists and is available but was never connected, so the disconnect is refused with a
    // known subject for the text below.
    ASSERT_EQ(PathCall(kFnAsiDisconnect, "CHARLIE"), kSwitchNotConnected);
    record = ErrorGet(&result);
    EXPECT_EQ(result, kSwitchOk);
    EXPECT_EQ(ErrorText(record, 0), "the path is not connected: CHARLIE");
}

TEST_F(SwitchServerTest, OptionsFollowTheLengthRuleOfTheirTwoCalls) {
    ASSERT_EQ(IntAt(Init(kConfigName, "SITE_A"), kInitOffResult), kSwitchOk);
    // Sends a GET and unpacks the reply: the result is returned, the length and the value go out
    // through the pointers. strnlen stops at the field's end if the value has no terminator.
    auto get = [&](const Bytes &request, int32_t *length, std::string *value) {
        Bytes reply = Call(kFnZemGetOption, request);
        ZemOptionRequest r = {};
        EXPECT_TRUE(ZemOptionRequestDecode(MakePayload(reply.data(), reply.size()), &r));
        *length = r.length;
        value->assign(r.optVal, strnlen(r.optVal, sizeof r.optVal));
        return r.result;
    };
    int32_t length = 0;
    std::string value;
    // The default from the file; its length counts the terminator.
    EXPECT_EQ(get(GetOptionBytes("ALPHA", "ROUTER", "TIMEOUT", 0, 100), &length, &value),
              kSwitchOk);
    // "30" has two characters, and the terminator makes it 3.
    EXPECT_EQ(length, 3);
    EXPECT_EQ(value, "30");

    const std::string longValue = "a value of some thirty letters";
    Bytes set = SetOptionBytes("ALPHA", "ROUTER", "GREETING", 2, longValue);
    EXPECT_EQ(IntAt(Call(kFnZemSetOption, set), kZemOptionOffResult), kSwitchOk);
    // A buffer of 10: still the whole length, and the result says all is well.
    EXPECT_EQ(get(GetOptionBytes("ALPHA", "ROUTER", "GREETING", 2, 10), &length, &value),
              kSwitchOk);
    // The text has 30 characters, so the length is 31 although the request gave a buffer of 10.
    // The record also carries the whole text: the given size cuts neither the reply nor the
    // reported length.
    EXPECT_EQ(length, int32_t(longValue.size() + 1));
    EXPECT_EQ(value, longValue);
    // The index is part of an option's key. The value was stored under 2, so index 1 is unknown
    // and reports length 0.
    EXPECT_EQ(get(GetOptionBytes("ALPHA", "ROUTER", "GREETING", 1, 100), &length, &value),
              kSwitchUnknownOption);
    EXPECT_EQ(length, 0);

    // SET lengths must match their texts: a cut or a lie is refused and stores nothing.
    struct Row {
        const char *name;
        Bytes request;
        int32_t result;
    };
    Bytes lyingName = SetOptionBytes("ALPHA", "ROUTER", "GREETING", 2, "x");
    // "GREETING" has 8 letters, but the record now claims 4.
    PutU32(lyingName.data() + kZemOptionOffOptNameLength, 4);
    // 512 letters leave no room for a terminator, so the server cannot tell a value that just fits
    // from one that was cut.
    Bytes fullValue = SetOptionBytes("ALPHA", "ROUTER", "GREETING", 2, std::string(512, 'v'));
    Bytes negative = SetOptionBytes("ALPHA", "ROUTER", "GREETING", 2, "x");
    // The field is a signed number, so these bits are read back as -1.
    PutU32(negative.data() + kZemOptionOffOptValLength, uint32_t(-1));
    const Row rows[] = {
        {"a name length that is not the name's", lyingName, kSwitchTooLong},
        {"a value that fills its field", fullValue, kSwitchTooLong},
        {"a name that fills its field",
         SetOptionBytes("ALPHA", "ROUTER", std::string(50, 'n'), 2, "x"), kSwitchTooLong},
        {"a negative length", negative, kSwitchBadRequest},
        {"a short record", Bytes(set.begin(), set.end() - 1), kSwitchBadRequest},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Even the record that is one byte short is answered with a record long enough to hold the
        // result at its usual place.
        EXPECT_EQ(IntAt(Call(kFnZemSetOption, row.request), kZemOptionOffResult), row.result);
        // Reads the same path, module, name and index that the rows aim at. Had the server stored
        // an "x" from a refused row, it would show here.
        EXPECT_EQ(get(GetOptionBytes("ALPHA", "ROUTER", "GREETING", 2, 100), &length, &value),
                  kSwitchOk);
        EXPECT_EQ(value, longValue);
    }
}

TEST_F(SwitchServerTest, StatisticsCountTheRequestsOfEachModule) {
    // The init and connect requests built here name no module. They count for ROUTER because this
    // thread is registered under that name.
    ASSERT_EQ(Register("ROUTER"), kSwitchOk);
    ASSERT_EQ(IntAt(Init(kConfigName, "SITE_A"), kInitOffResult), kSwitchOk);
    ASSERT_EQ(PathCall(kFnAsiConnect, "ALPHA"), kSwitchOk);
    ASSERT_EQ(PathCall(kFnAsiConnect, "BRAVO"), kSwitchNotAvailable);
    ASSERT_EQ(IntAt(Call(kFnZemGetOption, GetOptionBytes("ALPHA", "ROUTER", "TIMEOUT", 0, 10)),
                    kZemOptionOffResult),
              kSwitchOk);
    // Fills counts from the record inside the reply and returns the result, so the caller can
    // check both from one request.
    auto stats = [&](const std::string &module, uint32_t counts[kIpcStatisticsCounters]) {
        Bytes reply = Call(kFnIpcGetStatistics, StatisticsBytes(module));
        EXPECT_EQ(reply.size(), kStatisticsRequestSize);
        EXPECT_TRUE(IpcStatisticsDecode(
            MakePayload(reply.data() + kStatisticsOffRecord, kIpcStatisticsSize), counts));
        return IntAt(reply, kStatisticsOffResult);
    };
    uint32_t c[kIpcStatisticsCounters] = {};
    ASSERT_EQ(stats("ROUTER", c), kSwitchOk);
    // register, init, two connects, one get; the statistics request itself comes after.
    EXPECT_EQ(c[kCountRequests], 5u);
    // The connect of the unavailable BRAVO. It is counted as a request as well, but not as a path
    // change.
    EXPECT_EQ(c[kCountFailed], 1u);
    EXPECT_EQ(c[kCountPathChanges], 1u);
    EXPECT_EQ(c[kCountOptionGets], 1u);
    EXPECT_EQ(c[kCountCallbacks], 2u); // init and connected
    EXPECT_EQ(c[kCountRegistrations], 1u);
    ASSERT_EQ(stats("ROUTER", c), kSwitchOk);
    // One more than before: the first statistics request has been counted by now.
    EXPECT_EQ(c[kCountRequests], 6u);
    ASSERT_EQ(stats("", c), kSwitchOk);
    // An empty module name is answered too, and the count now includes both earlier statistics
    // requests.
    EXPECT_EQ(c[kCountRequests], 7u);
    // Puts a wrong value in first, so that the 0 below has to come from the reply and cannot be
    // left over. An unknown module must answer with cleared counters, not only with an error.
    c[0] = 99;
    EXPECT_EQ(stats("NOBODY", c), kSwitchUnknownModule);
    EXPECT_EQ(c[0], 0u);
}

TEST_F(SwitchServerTest, ResetDisconnectsAndRestoresDefaults) {
    // An empty module name is accepted for a registration, and callbacks arrive all the same.
    ASSERT_EQ(Register(""), kSwitchOk);
    ASSERT_EQ(IntAt(Init(kConfigName, "SITE_A"), kInitOffResult), kSwitchOk);
    ASSERT_EQ(PathCall(kFnAsiConnect, "ALPHA"), kSwitchOk);
    // Moves the option away from the file's default of 30, so that a reset has something to
    // restore.
    ASSERT_EQ(IntAt(Call(kFnZemSetOption, SetOptionBytes("ALPHA", "ROUTER", "TIMEOUT", 0, "99")),
                    kZemOptionOffResult),
              kSwitchOk);
    // Builds and sends a reset for one path under one root node and returns its result. The flags
    // choose what is reset.
    auto reset = [&](const std::string &path, const std::string &root, int32_t flags) {
        ResetRequest r = {};
        r.pathNameLength = int32_t(path.size());
        r.rootNodeLength = int32_t(root.size());
        SwitchTextPut(r.pathName, kSwitchNameSize, path.data(), path.size());
        SwitchTextPut(r.rootNode, kSwitchNameSize, root.data(), root.size());
        r.ipcFlags = flags;
        Bytes b(kResetRequestSize);
        ResetRequestEncode(b.data(), r);
        Bytes reply = Call(kFnIpcReset, b);
        EXPECT_EQ(reply.size(), kResetRequestSize);
        return IntAt(reply, kResetOffResult);
    };
    // The path and flags are valid but the node is not the configured root. Both this and the
    // unknown flag value below must be refused as a whole, which the connection check after them
    // confirms.
    EXPECT_EQ(reset("ALPHA", "NODE2", kResetAll), kSwitchUnknownNode);
    EXPECT_EQ(reset("ALPHA", "NODE1", 64), kSwitchBadFlags);
    EXPECT_EQ(PathCall(kFnAsiIsConnected, "ALPHA"), 1);
    size_t before = Callbacks().size();
    EXPECT_EQ(reset("ALPHA", "NODE1", kResetDisconnect | kResetOptions), kSwitchOk);
    EXPECT_EQ(PathCall(kFnAsiIsConnected, "ALPHA"), 0);
    // Exactly one more event, for the disconnect. Restoring the options is not announced.
    ASSERT_EQ(Callbacks().size(), before + 1);
    EXPECT_EQ(Callbacks().back().message.msgWord, kEventDisconnected);
    Bytes reply = Call(kFnZemGetOption, GetOptionBytes("ALPHA", "ROUTER", "TIMEOUT", 0, 10));
    EXPECT_STREQ(reinterpret_cast<const char *>(reply.data() + kZemOptionOffOptVal), "30");
}

TEST_F(SwitchServerTest, CallbacksGoOnlyToWindowsOfTheRegisteringProcess) {
    // The window exists but belongs to the server, not to the process that asks.
    Bytes foreign = RegisterBytes(server.window, kCallbackMessage, "X");
    EXPECT_EQ(IntAt(Call(kFnAsiRegister, foreign), 0), kSwitchBadWindow);
    // A handle value taken to name no window at all; it gets the same answer as a foreign one.
    Bytes gone = RegisterBytes(reinterpret_cast<HWND>(uintptr_t(0x7FFF0)), 1, "X");
    EXPECT_EQ(IntAt(Call(kFnAsiRegister, gone), 0), kSwitchBadWindow);
    ASSERT_EQ(IntAt(Init(kConfigName, "SITE_A"), kInitOffResult), kSwitchOk);
    // Zero registrations were reached, so neither refused request left one behind. That is a count
    // and not an error.
    EXPECT_EQ(IntAt(Call(kFnTest, TestBytes("NODE1")), kTestOffResult), 0);
}

TEST_F(SwitchServerTest, AWindowFoundGoneTakesItsRegistrationAlong) {
    ASSERT_EQ(Register("ROUTER"), kSwitchOk);
    ASSERT_EQ(IntAt(Init(kConfigName, "SITE_A"), kInitOffResult), kSwitchOk);
    // Destroys the window without deregistering, so the server can find out only when it next
    // tries to deliver.
    WindowThreadStop(&sink.window, &sink.thread);
    // Announced to the registration, but not delivered; then the registration is gone.
    EXPECT_EQ(IntAt(Call(kFnTest, TestBytes("NODE1")), kTestOffResult), 1);
    EXPECT_EQ(IntAt(Call(kFnTest, TestBytes("NODE1")), kTestOffResult), 0);
    // The module's counters stay readable after its registration has gone.
    Bytes reply = Call(kFnIpcGetStatistics, StatisticsBytes("ROUTER"));
    uint32_t c[kIpcStatisticsCounters] = {};
    ASSERT_TRUE(IpcStatisticsDecode(
        MakePayload(reply.data() + kStatisticsOffRecord, kIpcStatisticsSize), c));
    EXPECT_EQ(c[kCountCallbacks], 1u); // the init
    // The failed delivery is counted apart and does not raise the number of callbacks, which stays
    // at the one from the init.
    EXPECT_EQ(c[kCountLostCallbacks], 1u);
    EXPECT_EQ(c[kCountRegistrations], 0u);
}

TEST_F(SwitchServerTest, AnyRecordIsDescribedWithinItsBounds) {
    struct Row {
        const char *name;
        int32_t code;
        int32_t detail;
        std::string subject; // up to the whole 56 bytes, terminated or not
        std::string text;
    };
    // Fills the subject to its last byte, so a server that looked for a terminator would run past
    // the record. The expected text holds the whole subject and nothing behind it.
    const std::string full(kErrInfoSubjectSize, 's');
    const Row rows[] = {
        {"a subject without terminator", kSwitchUnknownPath, 0, full, "no such path: " + full},
        {"a line number", kSwitchConfigLine, 12, "S", "bad configuration line 12 in [S]"},
        {"a code of no one's", 77, 0, "x", "unknown error 77"},
        {"no error", 0, 5, "x", ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // No init comes first: describing a record does not need a running switch. The zeroed
        // record also ends the shorter subjects.
        ErrInfoRecord r = {};
        r.code = row.code;
        r.detail = row.detail;
        // Copies with no limit of its own, so a row's subject must not be longer than the field.
        memcpy(r.subject, row.subject.data(), row.subject.size());
        Bytes record(kErrInfoSize);
        ErrInfoEncode(record.data(), r);
        EXPECT_EQ(ErrorText(record, 0), row.text);
    }
}

TEST_F(SwitchServerTest, AThreadThatLeavesTakesItsRegistrationAlong) {
    ASSERT_NO_FATAL_FAILURE(RegisterTwo());
    // wa is this thread's worker (registered in SetUp already); b registers too.
    ASSERT_EQ(Register("A"), kSwitchOk);
    // Both threads name the same sink window. That is allowed, as the window belongs to their
    // common process, and the switch counts two registrations.
    Bytes reg = RegisterBytes(sink.window, kCallbackMessage, "B");
    // Sent through b's own worker window with the reply awaited for b. Call cannot do this, as it
    // is tied to this thread and its worker.
    ASSERT_TRUE(SendData(&client, wb, kFnAsiRegister, reg.data(), reg.size()));
    ASSERT_EQ(WaitIntReply(&client, b.id, -1), kSwitchOk);
    ASSERT_EQ(IntAt(Init(kConfigName, "SITE_A"), kInitOffResult), kSwitchOk);
    EXPECT_EQ(IntAt(Call(kFnTest, TestBytes("NODE1")), kTestOffResult), 2);

    // A 653 while b runs takes nothing away; b's own 653 as it ends does.
    ASSERT_TRUE(
        SendNotice(server.window, kNoticeThreadGone, b.id, client.window, GetCurrentProcessId()));
    EXPECT_EQ(IntAt(Call(kFnTest, TestBytes("NODE1")), kTestOffResult), 2);
    ASSERT_NO_FATAL_FAILURE(EndB(true));
    std::string report;
    // The server handles the end of b in its own time. Waiting for its status to show the change
    // keeps the last TEST from running ahead of it.
    EXPECT_TRUE(WaitStatusLine(&client, server.window, ProcessLine(GetCurrentProcessId(), 0, 1, 1),
                               true, &report))
        << report;
    EXPECT_EQ(IntAt(Call(kFnTest, TestBytes("NODE1")), kTestOffResult), 1);
}

TEST_F(SwitchServerTest, TheStatusReportListsEachRegistration) {
    // A quote and a backslash: the JSON document must escape them, the text takes them.
    const std::string module = "ROUTER \"A\\B\"";
    ASSERT_EQ(Register(module), kSwitchOk);
    char line[160];
    // Rebuilds the report's line character by character, so a change in the server's format must
    // be made here too. The module name goes in raw, with its quotes and backslash.
    snprintf(line, sizeof line, "registration pid=%lu tid=%lu window=%08lX message=%lu module=%s",
             (unsigned long)GetCurrentProcessId(), (unsigned long)Self(),
             (unsigned long)reinterpret_cast<uintptr_t>(sink.window),
             (unsigned long)kCallbackMessage, module.c_str());
    std::string report = Status();
    EXPECT_TRUE(HasLine(report, "registrations=1")) << report;
    EXPECT_TRUE(HasLine(report, line)) << report;

    std::string text;
    ASSERT_TRUE(QueryStatus(&client, server.window, &text, kStatusJson));
    Json doc;
    std::string error;
    ASSERT_TRUE(JsonRead(text, &doc, &error)) << error << "\n" << text;
    const Json &registrations = doc["registrations"];
    // Has to be an ASSERT, because the next line takes the first element.
    ASSERT_EQ(registrations.items.size(), 1u) << text;
    // The cast picks the index form. A bare 0 is also a null pointer constant and could be taken
    // for a text key.
    const Json &r = registrations[size_t(0)];
    EXPECT_EQ(r["pid"].Int(), int64_t(GetCurrentProcessId()));
    EXPECT_EQ(r["tid"].Int(), int64_t(Self()));
    // Compared with the unescaped name, since reading the JSON has undone the escapes.
    EXPECT_EQ(r["module"].text, module);
    EXPECT_EQ(r["window"].Int(), int64_t(reinterpret_cast<uintptr_t>(sink.window)));
    EXPECT_EQ(r["message"].Int(), int64_t(kCallbackMessage));

    EXPECT_EQ(IntAt(Call(kFnAsiDeregister, RegisterBytes(sink.window, 0, "")), 0), kSwitchOk);
    report = Status();
    EXPECT_TRUE(HasLine(report, "registrations=0")) << report;
    // The leading line break and the trailing space keep the search from matching the
    // "registrations=0" line, which must still be there.
    EXPECT_EQ(report.find("\nregistration "), std::string::npos) << report;
}

TEST_F(SwitchServerTest, HostileSwitchRequestsGetADefinedAnswerAndChangeNothing) {
    ASSERT_EQ(Register("ROUTER"), kSwitchOk);
    ASSERT_EQ(IntAt(Init(kConfigName, "SITE_A"), kInitOffResult), kSwitchOk);
    ASSERT_EQ(PathCall(kFnAsiConnect, "ALPHA"), kSwitchOk);
    // The init and the connect of ALPHA have been called back by now. This is the mark each row is
    // held against.
    size_t callbacks = Callbacks().size();

    // Takes the record by value, so the caller's bytes stay whole and one good record can serve
    // several rows.
    auto with = [](Bytes b, size_t offset, int32_t value) {
        PutU32(b.data() + offset, uint32_t(value));
        return b;
    };
    Bytes longPath = PathBytes(std::string(255, 'p'));
    Bytes alpha = PathBytes("ALPHA");
    struct Row {
        const char *name;
        uint32_t function;
        Bytes request;
        // The answer has the full size of its kind whatever the request's size was, so a client
        // can read the result even after sending nothing.
        size_t replySize;
        size_t resultOffset;
        int32_t result;
    };
    // Most of the path rows ask for a disconnect, so a request wrongly obeyed would cost ALPHA its
    // connection and send a callback. One row says 3 for the five letters of "ALPHA": that must
    // end as an unknown path, not as a disconnect of ALPHA.
    const Row rows[] = {
        {"path call empty",
         kFnAsiDisconnect,
         {},
         kPathRequestSize,
         kPathOffResult,
         kSwitchBadRequest},
        {"path call short", kFnAsiDisconnect, Bytes(alpha.begin(), alpha.end() - 1),
         kPathRequestSize, kPathOffResult, kSwitchBadRequest},
        {"path call oversized", kFnAsiDisconnect, Bytes(kPathRequestSize + 1), kPathRequestSize,
         kPathOffResult, kSwitchBadRequest},
        {"path name length negative", kFnAsiDisconnect, with(PathBytes("ALPHA"), 0, -1),
         kPathRequestSize, kPathOffResult, kSwitchBadRequest},
        {"path name length beyond the field", kFnAsiDisconnect, with(PathBytes("ALPHA"), 0, 256),
         kPathRequestSize, kPathOffResult, kSwitchTooLong},
        {"path name cut", kFnAsiDisconnect, with(longPath, 0, 200), kPathRequestSize,
         kPathOffResult, kSwitchTooLong},
        {"path name shorter than its length says", kFnAsiDisconnect, with(PathBytes("ALPHA"), 0, 3),
         kPathRequestSize, kPathOffResult, kSwitchUnknownPath},
        {"avail paths with data", kFnAsiAvailPaths, {1}, 4, 0, kSwitchBadRequest},
        {"shutdown with data", kFnIpcShutdown, {0, 0, 0, 0}, 4, 0, kSwitchBadRequest},
        {"init short", kFnIpcInit, Bytes(kInitRequestSize - 1), kInitRequestSize, kInitOffResult,
         kSwitchBadRequest},
        {"init negative length", kFnIpcInit,
         with(InitBytes(kConfigName, "SITE_A"), kInitOffCfgFileLength, -3), kInitRequestSize,
         kInitOffResult, kSwitchBadRequest},
        {"init section beyond its field", kFnIpcInit,
         with(InitBytes(kConfigName, "SITE_A"), kInitOffSectionLength, 60), kInitRequestSize,
         kInitOffResult, kSwitchTooLong},
        {"reset short", kFnIpcReset, Bytes(10), kResetRequestSize, kResetOffResult,
         kSwitchBadRequest},
        {"test short", kFnTest, Bytes(57), kTestRequestSize, kTestOffResult, kSwitchBadRequest},
        {"test root cut", kFnTest, with(TestBytes(std::string(50, 'r')), 0, 70), kTestRequestSize,
         kTestOffResult, kSwitchTooLong},
        {"statistics oversized", kFnIpcGetStatistics, Bytes(91), kStatisticsRequestSize,
         kStatisticsOffResult, kSwitchBadRequest},
        {"register short", kFnAsiRegister, Bytes(279), 4, 0, kSwitchBadRequest},
        {"deregister empty", kFnAsiDeregister, {}, 4, 0, kSwitchBadRequest},
        {"get option short", kFnZemGetOption, Bytes(100), kZemOptionRequestSize,
         kZemOptionOffResult, kSwitchBadRequest},
        {"get option name unterminated", kFnZemGetOption,
         [] {
             // Starts from a good request and overwrites the whole name field, terminator
             // included, so that the name has no end inside its field.
             Bytes b = GetOptionBytes("ALPHA", "ROUTER", "TIMEOUT", 0, 10);
             memset(b.data() + kZemOptionOffOptName, 'n', kSwitchNameSize);
             return b;
         }(),
         kZemOptionRequestSize, kZemOptionOffResult, kSwitchTooLong},
        {"set option empty",
         kFnZemSetOption,
         {},
         kZemOptionRequestSize,
         kZemOptionOffResult,
         kSwitchBadRequest},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Bytes reply = Call(row.function, row.request);
        EXPECT_EQ(reply.size(), row.replySize);
        EXPECT_EQ(IntAt(reply, row.resultOffset), row.result);
        // Nothing changed: ALPHA is still connected, the option still there, no callback.
        EXPECT_EQ(PathCall(kFnAsiIsConnected, "ALPHA"), 1);
        // Exact equality: a refused request must not even announce itself.
        EXPECT_EQ(Callbacks().size(), callbacks);
    }
    // An error text of a malformed request is empty.
    Bytes reply = Call(kFnAsiErrorText, Bytes(10));
    // One zero byte, which is an empty text with its terminator. The round brackets matter, since
    // braces would make two bytes, 1 and 0.
    EXPECT_EQ(reply, Bytes(1, 0));
    // After all the refusals the switch still runs and the option from the file can still be read.
    EXPECT_EQ(IntAt(Call(kFnZemGetOption, GetOptionBytes("ALPHA", "ROUTER", "TIMEOUT", 0, 10)),
                    kZemOptionOffResult),
              kSwitchOk);
    // Refused switch requests must not show up as the thread's last sockets error.
    EXPECT_EQ(AskLastError(&client, worker, Self()), 0);
}

} // namespace
