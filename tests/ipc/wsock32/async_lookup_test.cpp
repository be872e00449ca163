// The asynchronous lookups and WSACancelAsyncRequest against the fake server: the requests
// they send, the entries a completion lays out in the caller's buffer (offsets, and
// pointers into the same buffer), the message posted to the caller's window, the pending
// list (one handle twice, cancels of unknown handles and with nothing pending), a
// completion that comes before its request is listed, entries too large for the buffer,
// refused arguments, and completions a hostile server might send: none may write outside
// the caller's buffer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "case_name.h"
#include "hostile_replies.h"
#include "protocol.h"
#include "sockets_fixture.h"

namespace zemtest {
namespace {

// The wParam that marks a WM_COPYDATA as a completion. AsyncReply stamps it on what the server
// sends and CompletionsSent counts by it, so both must use the same value.
constexpr uint32_t kAsyncReply = 654;
// Must lie within the range TargetWindow::Next peeks, WM_USER to 0x7FFF. This one is 0x400 + 0x155
// = 0x555, and a test may add a small offset to tell two requests apart.
constexpr UINT kDoneMessage = WM_USER + 0x155;
constexpr int kBufferSize = 256;

// The functions under test, filled in by SetUp from the library's export ordinals. Ordinals 102 to
// 107 are also the numbers that name the kind of lookup in requests and completions, and 108 is
// the cancel.
struct AsyncApi {
    HANDLE(WINAPI *hostByAddr)(HWND, u_int, const char *, int, int, char *, int);
    HANDLE(WINAPI *hostByName)(HWND, u_int, const char *, char *, int);
    HANDLE(WINAPI *protoByNumber)(HWND, u_int, int, char *, int);
    HANDLE(WINAPI *protoByName)(HWND, u_int, const char *, char *, int);
    HANDLE(WINAPI *servByPort)(HWND, u_int, int, const char *, char *, int);
    HANDLE(WINAPI *servByName)(HWND, u_int, const char *, const char *, char *, int);
    int(WINAPI *cancel)(HANDLE);
};

// Fn is deduced from the field that receives the pointer, so nothing checks the export against
// that signature: a wrong ordinal or field type shows up only when the call is made. A missing
// export leaves the field null and returns false.
template <typename Fn> bool Resolve(HMODULE module, WORD ordinal, Fn *out) {
    FARPROC p = GetProcAddress(module, MAKEINTRESOURCEA(ordinal));
    *out = reinterpret_cast<Fn>(reinterpret_cast<void *>(p));
    return p != nullptr;
}

// A window of the test's thread that receives the completions.
class TargetWindow {
  public:
    // Runs once for each test, as the fixture owns one. From the second test on, RegisterClassA
    // fails because the class already exists; the result is ignored and the window is made from
    // the class registered earlier. The window belongs to the constructing thread, and only that
    // thread can read its messages, so Next must be called there.
    TargetWindow() {
        WNDCLASSA wc = {};
        wc.lpfnWndProc = DefWindowProcA;
        wc.hInstance = GetModuleHandleA(nullptr);
        wc.lpszClassName = "ZEMASYNCTARGET";
        RegisterClassA(&wc);
        window_ = CreateWindowExA(0, wc.lpszClassName, "", 0, 0, 0, 0, 0, nullptr, nullptr,
                                  wc.hInstance, nullptr);
    }
    ~TargetWindow() { Destroy(); }
    TargetWindow(const TargetWindow &) = delete;
    TargetWindow &operator=(const TargetWindow &) = delete;
    HWND Handle() const { return window_; }
    // May be called more than once: a test destroys the window early and the destructor comes here
    // again. Handle() returns null afterwards, so a request made after this names no window, while
    // one made before it keeps the old handle.
    void Destroy() {
        if (window_)
            DestroyWindow(window_);
        window_ = nullptr;
    }
    // Every message posted to it, whichever window it was posted to: a destroyed window's
    // messages are not ours to see, so a vanished target is read from the thread's queue.
    bool Next(MSG *out, DWORD ms) {
        // Elapsed time is an unsigned difference, which stays right when the tick count wraps. The
        // queue is peeked before the time is checked, so with ms = 0 a message already waiting is
        // still returned.
        DWORD start = GetTickCount();
        for (;;) {
            // The null window takes messages of any window of this thread, and those posted to the
            // thread itself. The lower bound keeps system messages such as WM_PAINT and WM_TIMER
            // out of the result.
            if (PeekMessageA(out, nullptr, WM_USER, 0x7FFF, PM_REMOVE))
                return true;
            DWORD spent = GetTickCount() - start;
            if (spent >= ms)
                return false;
            // Waits only for what is left of ms, then peeks again. MWMO_INPUTAVAILABLE makes the
            // wait return for a message that is already in the queue, so one posted between the
            // peek and this call is not slept through.
            MsgWaitForMultipleObjectsEx(0, nullptr, ms - spent, QS_POSTMESSAGE,
                                        MWMO_INPUTAVAILABLE);
        }
    }

  private:
    HWND window_ = nullptr;
};

// The lParam of a completion message: buffer length in the low word, error in the high word.
// Param(256, 0) is 256, and Param(48, WSAENOBUFS) is 0x27470030, as 10055 is 0x2747 and 48 is
// 0x30. Each half keeps only 16 bits.
uint32_t Param(uint32_t length, uint32_t error) {
    return uint32_t(WSAMAKEASYNCREPLY(length, error));
}

// ---- entry records as the server sends them ----

Bytes TextField(const std::string &text, size_t size) {
    // Pads with zeros up to size, but also cuts a longer text. A text of exactly size characters
    // gets no zero byte, so a field of 100 holds at most 99 characters with their terminator.
    Bytes b(text.begin(), text.end());
    b.resize(size, 0);
    return b;
}

// Layout: name length at 0, name at 4, type at 104, address length at 106, ten filler bytes at
// 108, address at 118. With a four-byte address the record has 122 bytes. The filler 0xEE belongs
// nowhere in the expected entry, so a copy from the wrong offset shows up in the comparison.
Bytes HostRecordBytes(const std::string &name, uint16_t type, uint16_t length, const Bytes &addr) {
    return WireBytes()
        .I32(int32_t(name.size()))
        .Raw(TextField(name, 100))
        .U16(type)
        .U16(length)
        .Fill(10, 0xEE)
        .Raw(addr);
}

// Name length at 0, name at 4, number at 104: 106 bytes in all. The hostile cases cut it at 105,
// in the middle of the number.
Bytes ProtoRecordBytes(const std::string &name, uint16_t number) {
    return WireBytes().I32(int32_t(name.size())).Raw(TextField(name, 100)).U16(number);
}

// Name length at 0, name at 4, port at 104, protocol length at 106, protocol at 110: 210 bytes in
// all. Hostile cases patch the lengths at 0 and 106 by these offsets, so a change of layout must
// be carried over to them.
Bytes ServRecordBytes(const std::string &name, uint16_t port, const std::string &proto) {
    return WireBytes()
        .I32(int32_t(name.size()))
        .Raw(TextField(name, 100))
        .U16(port)
        .I32(int32_t(proto.size()))
        .Raw(TextField(proto, 100));
}

// A header of 12 bytes, then the record: the lParam to post at 0, the request's handle at 4, the
// kind at 8. The kind stands in the completion itself and need not match the call that made the
// request; several tests use that.
Bytes Completion(uint32_t param, int32_t handle, uint32_t kind, const Bytes &record) {
    return WireBytes().I32(int32_t(param)).I32(handle).I32(int32_t(kind)).Raw(record);
}

Reply AsyncReply(const Bytes &completion) {
    return WithWParam(kAsyncReply, PayloadReply(completion));
}

// ---- entries as they must stand in the caller's buffer (filled with 0xCC before) ----

Bytes HostEntry(uint32_t base, const std::string &name, uint16_t type, uint16_t length,
                const Bytes &addr) {
    // A 32-bit hostent at offset 0, 16 bytes long, then what it points to: the null ending the
    // aliases at 16, the address list at 20 (one pointer, one null), the address at 28 and the
    // name at 32. The name's place is fixed because the address takes four bytes here, whatever
    // `length` says. The whole takes 33 bytes plus the name.
    return WireBytes()
        .I32(int32_t(base + 32))
        .I32(int32_t(base + 16))
        .U16(type)
        .U16(length)
        .I32(int32_t(base + 20))
        .I32(0)
        .I32(int32_t(base + 28))
        .I32(0)
        .Raw(addr)
        .Text(name)
        .U8(0);
}

Bytes ProtoEntry(uint32_t base, const std::string &name, uint16_t number) {
    // A protoent of 12 bytes, the null ending the aliases at 12, the name at 16: 17 bytes plus the
    // name. The two bytes after the number are structure padding and must keep the buffer's 0xCC,
    // so an entry copied as one block with zeroed padding would fail.
    return WireBytes()
        .I32(int32_t(base + 16))
        .I32(int32_t(base + 12))
        .U16(number)
        .Fill(2, 0xCC)
        .I32(0)
        .Text(name)
        .U8(0);
}

Bytes ServEntry(uint32_t base, const std::string &name, uint16_t port, const std::string &proto) {
    // A servent of 16 bytes, the null ending the aliases at 16, the name at 20 and the protocol
    // right behind the name's zero byte. That makes s_proto the one pointer that depends on a
    // length: 21 + 3 = 24 for "ftp", 21 + 6 = 27 for "domain". The whole takes 22 bytes plus both
    // texts.
    return WireBytes()
        .I32(int32_t(base + 20))
        .I32(int32_t(base + 16))
        .U16(port)
        .Fill(2, 0xCC)
        .I32(int32_t(base + 21 + name.size()))
        .I32(0)
        .Text(name)
        .U8(0)
        .Text(proto)
        .U8(0);
}

Bytes Padded(Bytes entry, size_t size) {
    // Fills up with the value the buffer had before the call, so that comparing the whole buffer
    // also proves nothing was written behind the entry.
    entry.resize(size, 0xCC);
    return entry;
}

// ---- the requests ----

Bytes NameRequest(const std::string &name, int32_t buflen) {
    // Four zero bytes, the name in a field of 512, then the buffer length: 520 bytes. The leading
    // zeros open every request these tests expect, the cancel's too.
    return WireBytes().Zeros(4).Raw(TextField(name, 512)).I32(buflen);
}

using Issue = std::function<HANDLE(const AsyncApi &, HWND, UINT, char *, int)>;

// One lookup from call to finished buffer: the call to make, the request it must send, the record
// the server answers with and the entry that must result.
struct LayoutCase {
    const char *name;
    // Export ordinal, function number of the request and kind of the completion, all in one.
    uint32_t kind;
    Issue issue;
    Bytes request; // for a buffer of kBufferSize
    Bytes record;
    // A function and not plain bytes, because the entry holds pointers into a buffer whose address
    // is known only when the test runs.
    std::function<Bytes(uint32_t base)> entry;
};

// Found by gtest when it prints a parameter; a failure then names the case and does not dump the
// bytes of the structure.
void PrintTo(const LayoutCase &c, std::ostream *os) {
    *os << c.name;
}

const Bytes kAddress = {10, 1, 2, 3};

std::vector<LayoutCase> LayoutCases() {
    // The entry lambdas capture this by value, since they run long after this function has
    // returned.
    const std::string host = "gateway.example";
    return {
        {"HostByName", 103,
         [](const AsyncApi &a, HWND w, UINT m, char *b, int n) {
             return a.hostByName(w, m, "gateway", b, n);
         },
         NameRequest("gateway", kBufferSize), HostRecordBytes(host, 2, 4, kAddress),
         [=](uint32_t base) { return HostEntry(base, host, 2, 4, kAddress); }},
        // The record's address length is reported; the entry still has one 4-byte address.
        {"HostByAddr", 102,
         [](const AsyncApi &a, HWND w, UINT m, char *b, int n) {
             // Five bytes, so that a length fixed at four would be noticed: the request must carry
             // all five, then 507 zeros to fill its field of 512, then the 5 itself. The array
             // lives only as long as the call, so the library cannot put off reading it.
             const char addr[] = {10, 1, 2, 3, 9};
             return a.hostByAddr(w, m, addr, 5, 2, b, n);
         },
         WireBytes().Zeros(4).Raw(Bytes{10, 1, 2, 3, 9}).Zeros(507).I32(5).I32(2).I32(kBufferSize),
         HostRecordBytes(host, 2, 16, kAddress),
         [=](uint32_t base) { return HostEntry(base, host, 2, 16, kAddress); }},
        {"ProtoByName", 105,
         [](const AsyncApi &a, HWND w, UINT m, char *b, int n) {
             // The record's number comes back in p_proto, which has 16 bits.
             return a.protoByName(w, m, "udp", b, n);
         },
         NameRequest("udp", kBufferSize), ProtoRecordBytes("udp", 17),
         [](uint32_t base) { return ProtoEntry(base, "udp", 17); }},
        // Any number is sent as it is, negative ones too.
        {"ProtoByNumber", 104,
         [](const AsyncApi &a, HWND w, UINT m, char *b, int n) {
             // The request carries -3 as a 32-bit number. The record returns its low 16 bits,
             // 0xFFFD, with an empty name; p_name must then still point at a zero byte at buffer +
             // 16, and the entry has 17 bytes.
             return a.protoByNumber(w, m, -3, b, n);
         },
         WireBytes().Zeros(4).I32(-3).I32(kBufferSize), ProtoRecordBytes("", 0xFFFD),
         [](uint32_t base) { return ProtoEntry(base, "", 0xFFFD); }},
        // A three-letter name: s_name at buffer + 20, s_proto at buffer + 24.
        {"ServByName", 107,
         [](const AsyncApi &a, HWND w, UINT m, char *b, int n) {
             // Name and protocol have a field of 256 bytes each, half of what a host name gets.
             // 0x1500 is stored as the bytes 00 15, which is port 21 in network order.
             return a.servByName(w, m, "ftp", "tcp", b, n);
         },
         WireBytes()
             .Zeros(4)
             .Raw(TextField("ftp", 256))
             .Raw(TextField("tcp", 256))
             .I32(kBufferSize),
         ServRecordBytes("ftp", 0x1500, "tcp"),
         [](uint32_t base) { return ServEntry(base, "ftp", 0x1500, "tcp"); }},
        // No protocol: an empty text.
        {"ServByNameWithoutProtocol", 107,
         [](const AsyncApi &a, HWND w, UINT m, char *b, int n) {
             // A null protocol is a valid argument and not a refused one. The record still names a
             // protocol, which must reach the entry.
             return a.servByName(w, m, "ntp", nullptr, b, n);
         },
         WireBytes().Zeros(4).Raw(TextField("ntp", 256)).Zeros(256).I32(kBufferSize),
         ServRecordBytes("ntp", 0x7B00, "udp"),
         [](uint32_t base) { return ServEntry(base, "ntp", 0x7B00, "udp"); }},
        // The port as passed, in network order; the entry's s_port unchanged from the record.
        {"ServByPort", 106,
         [](const AsyncApi &a, HWND w, UINT m, char *b, int n) {
             // Passed and sent as a 32-bit number without swapping its bytes; it comes before the
             // protocol's field, not after it.
             return a.servByPort(w, m, 0x1500, "tcp", b, n);
         },
         WireBytes().Zeros(4).I32(0x1500).Raw(TextField("tcp", 256)).I32(kBufferSize),
         ServRecordBytes("ftp", 0x1500, "tcp"),
         [](uint32_t base) { return ServEntry(base, "ftp", 0x1500, "tcp"); }},
        {"ServByPortWithoutProtocol", 106,
         [](const AsyncApi &a, HWND w, UINT m, char *b, int n) {
             // 0x3500 is port 53 in network order. The six letters of "domain" move s_proto to
             // buffer + 27, so a place fixed for three-letter names would fail here.
             return a.servByPort(w, m, 0x3500, nullptr, b, n);
         },
         WireBytes().Zeros(4).I32(0x3500).Zeros(256).I32(kBufferSize),
         ServRecordBytes("domain", 0x3500, "udp"),
         [](uint32_t base) { return ServEntry(base, "domain", 0x3500, "udp"); }},
    };
}

// Common ground for the tests below. A typical test calls Startup, makes a request with a scripted
// handle, pushes a completion for that handle, then looks at the posted message, the buffer and
// its fences. gtest builds a new fixture for each test, so the window and the function pointers
// are never shared between two.
class AsyncLookupTest : public SocketsTest {
  protected:
    void SetUp() override {
        SocketsTest::SetUp();
        // A failed ASSERT in the base's SetUp only leaves that function. Without this check the
        // code below would go on with a library that may not be loaded.
        if (HasFatalFailure())
            return;
        HMODULE m = lib_.module;
        ASSERT_TRUE(Resolve(m, 102, &async_.hostByAddr) && Resolve(m, 103, &async_.hostByName) &&
                    Resolve(m, 104, &async_.protoByNumber) &&
                    Resolve(m, 105, &async_.protoByName) && Resolve(m, 106, &async_.servByPort) &&
                    Resolve(m, 107, &async_.servByName) && Resolve(m, 108, &async_.cancel));
        // Checked here because a constructor cannot use ASSERT: the window was created with the
        // fixture, before SetUp ran.
        ASSERT_TRUE(target_.Handle() != nullptr);
    }

    // A host-by-name request answered with `handle`, posting kDoneMessage (+ `offset`).
    int RequestHost(char *buf, int buflen, int32_t handle, UINT offset = 0) {
        // The answer is scripted before the call, because the call waits for it. The request is a
        // host lookup in every case; tests that need another kind of entry choose it in the
        // completion, which works because the delivery goes by the completion's kind.
        server_.Script(103, Answer{IntReply(handle)});
        CallOutcome out = Call([&] {
            return int(intptr_t(async_.hostByName(target_.Handle(), kDoneMessage + offset,
                                                  "gateway", buf, buflen)));
        });
        return out.result;
    }

    // Returns what the library returned. The server's answer to function 108 is scripted by the
    // caller beforehand where it matters; pass `outcome` to look at the request, the stored error
    // or the trace as well.
    int Cancel(int32_t handle, CallOutcome *outcome = nullptr) {
        CallOutcome out = Call([&] { return async_.cancel(reinterpret_cast<HANDLE>(handle)); });
        if (outcome)
            *outcome = out;
        return out.result;
    }

    // Counts completions already delivered, not those merely queued; Push waits on that
    // difference.
    size_t CompletionsSent() const {
        size_t n = 0;
        for (const SentMessage &s : server_.Sent())
            n += s.message == WM_COPYDATA && s.wParam == kAsyncReply && s.delivered;
        return n;
    }

    // Pushes a completion and returns once the library window has taken it.
    void Push(const Bytes &completion) {
        // Taken before the push: a quick delivery would otherwise be part of the starting count,
        // and the loop would wait its full 10 seconds for one that has already happened.
        size_t before = CompletionsSent();
        server_.Push(AsyncReply(completion));
        DWORD start = GetTickCount();
        // Sleep pumps no messages, so a delivery that needed this thread to handle a message would
        // not get through here and the wait would run out.
        while (CompletionsSent() <= before && GetTickCount() - start < 10000)
            Sleep(1);
        // ASSERT leaves only this helper. The calling test goes on after a failed push, so its
        // later checks may fail as a consequence.
        ASSERT_GT(CompletionsSent(), before) << "the completion was not delivered";
    }

    // The delivery lines (on whichever thread), in order.
    Lines DeliveryLines() const {
        // Picks the lines by the text ASYNC_REPLY from everything traced so far in the test. The
        // list only grows, so a test with several completions must remember the earlier size or
        // look at the last line.
        Lines lines;
        for (const TraceText &t : viewer_.Texts()) {
            std::string text = t.bytes.c_str();
            if (text.find("ASYNC_REPLY") != std::string::npos)
                lines.push_back(text);
        }
        return lines;
    }

    // A pass costs the full 200 ms, since the absence of a message can only be waited for. A
    // message that does turn up is taken from the queue.
    void ExpectNoMessage() {
        MSG m;
        EXPECT_FALSE(target_.Next(&m, 200)) << "message " << m.message << " was posted";
    }

    AsyncApi async_{};
    // Declared here and so created before SetUp, on the thread that runs the test body; that is
    // also the thread whose queue Next reads.
    TargetWindow target_;
};

class AsyncLayoutTest : public AsyncLookupTest, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(AsyncLayoutTest, SendsTheRequestAndLaysTheEntryOutInTheCallersBuffer) {
    const LayoutCase &c = GetParam();
    Startup();
    // Starts out filled with 0xCC, the value Padded and the entry builders assume for bytes nobody
    // has written.
    FencedBuffer buf(kBufferSize);
    server_.Script(c.kind, Answer{IntReply(0x4242)});
    CallOutcome out = Call([&] {
        return int(
            intptr_t(c.issue(async_, target_.Handle(), kDoneMessage, buf.Chars(), kBufferSize)));
    });
    EXPECT_EQ(0x4242, out.result);
    // ASSERT and not EXPECT, because the next lines index the request.
    ASSERT_EQ(1u, out.requests.size());
    EXPECT_EQ(c.kind, out.requests[0].function);
    EXPECT_EQ(RequestKind::kCopyData, out.requests[0].kind);
    EXPECT_EQ(HexText(c.request), HexText(out.requests[0].payload));
    // Nothing is written before the completion.
    EXPECT_EQ(HexText(Bytes(kBufferSize, 0xCC)), HexText(buf.Contents()));

    // The server claims success with the full buffer length. When the entry fits, this value must
    // reach the window unchanged as lParam.
    uint32_t param = Param(kBufferSize, 0);
    Push(Completion(param, 0x4242, c.kind, c.record));
    MSG m;
    ASSERT_TRUE(target_.Next(&m, 5000));
    EXPECT_EQ(target_.Handle(), m.hwnd);
    EXPECT_EQ(kDoneMessage, m.message);
    EXPECT_EQ(0x4242u, m.wParam);
    EXPECT_EQ(param, uint32_t(m.lParam));
    // Entry pointers are 32 bits wide, as on the 32-bit platform the library is for, so the
    // buffer's address is taken as 32 bits as well.
    uint32_t base = uint32_t(uintptr_t(buf.Data()));
    EXPECT_EQ(HexText(Padded(c.entry(base), kBufferSize)), HexText(buf.Contents()));
    EXPECT_TRUE(buf.FencesIntact());
}

INSTANTIATE_TEST_SUITE_P(Kinds, AsyncLayoutTest, ::testing::ValuesIn(LayoutCases()), CaseName());

// What an application reads through the Windows Sockets structures.
TEST_F(AsyncLookupTest, EntriesReadThroughTheWindowsSocketsStructures) {
    Startup();
    // Three requests of different kinds are pending at once, and each completion must find its own
    // buffer by its handle: 11, 12 or 13.
    FencedBuffer host(kBufferSize), serv(kBufferSize), proto(kBufferSize);
    ASSERT_EQ(11, RequestHost(host.Chars(), kBufferSize, 11));
    server_.Script(107, Answer{IntReply(12)});
    Call([&] {
        return int(intptr_t(async_.servByName(target_.Handle(), kDoneMessage, "ftp", "tcp",
                                              serv.Chars(), kBufferSize)));
    });
    server_.Script(104, Answer{IntReply(13)});
    Call([&] {
        return int(intptr_t(
            async_.protoByNumber(target_.Handle(), kDoneMessage, 6, proto.Chars(), kBufferSize)));
    });
    Push(Completion(Param(kBufferSize, 0), 11, 103,
                    HostRecordBytes("gateway.example", AF_INET, 4, kAddress)));
    Push(Completion(Param(kBufferSize, 0), 12, 107, ServRecordBytes("ftp", 0x1500, "tcp")));
    Push(Completion(Param(kBufferSize, 0), 13, 104, ProtoRecordBytes("tcp", 6)));

    // The buffers are read without waiting for the posted messages. This relies on Push returning
    // only after the library has handled the completion.
    const hostent *h = reinterpret_cast<const hostent *>(host.Data());
    EXPECT_STREQ("gateway.example", h->h_name);
    EXPECT_EQ(nullptr, h->h_aliases[0]);
    EXPECT_EQ(AF_INET, h->h_addrtype);
    EXPECT_EQ(4, h->h_length);
    ASSERT_NE(nullptr, h->h_addr_list[0]);
    // Compared as four bytes, because an address has no terminator and may contain zeros.
    EXPECT_EQ(HexText(kAddress), HexText(Bytes(h->h_addr_list[0], h->h_addr_list[0] + 4)));
    EXPECT_EQ(nullptr, h->h_addr_list[1]);

    const servent *s = reinterpret_cast<const servent *>(serv.Data());
    // Checks the pointers themselves, not only the texts behind them: both must point into this
    // buffer and not into memory of the library. With the three letters of "ftp" and a zero byte,
    // the protocol starts at 20 + 4 = 24.
    EXPECT_EQ(serv.Chars() + 20, s->s_name);
    EXPECT_EQ(serv.Chars() + 24, s->s_proto);
    EXPECT_STREQ("ftp", s->s_name);
    EXPECT_STREQ("tcp", s->s_proto);
    EXPECT_EQ(nullptr, s->s_aliases[0]);
    EXPECT_EQ(0x1500, uint16_t(s->s_port)); // port 21 in network order

    const protoent *p = reinterpret_cast<const protoent *>(proto.Data());
    EXPECT_STREQ("tcp", p->p_name);
    EXPECT_EQ(nullptr, p->p_aliases[0]);
    EXPECT_EQ(6, p->p_proto);
}

TEST_F(AsyncLookupTest, RequestAndDeliveryLines) {
    Startup();
    FencedBuffer buf(kBufferSize);
    server_.Script(103, Answer{IntReply(0x4242)});
    CallOutcome out = Call([&] {
        return int(intptr_t(async_.hostByName(target_.Handle(), kDoneMessage, "gateway",
                                              buf.Chars(), kBufferSize)));
    });
    // The handle is traced in decimal: 0x4242 is 16962. The extra parentheses keep the commas
    // inside the braces from splitting the macro's arguments.
    EXPECT_EQ((Lines{" ENTRY:  WSAAsyncGetHostByName(256)", "DETAIL:   SENDMessage=>1", kWaitObject,
                     "DETAIL:  while()", "DETAIL:  WSAAsyncGetHostByName issuing wait",
                     "DETAIL:  WSAAsyncGetHostByName releasing wait",
                     "  EXIT:  WSAAsyncGetHostByName()=> 16962"}),
              out.lines);
    uint32_t param = Param(kBufferSize, 0);
    Push(Completion(param, 0x4242, 103, HostRecordBytes("gateway", 2, 4, kAddress)));
    char address[16];
    // Offset 28 is where HostEntry puts the four address bytes, so the trace shows the address of
    // the address, in hex without leading zeros. The lParam at the end of the last line is
    // decimal, here 256.
    snprintf(address, sizeof address, "%x", unsigned(uintptr_t(buf.Data()) + 28));
    EXPECT_EQ((Lines{"DETAIL:  COPYDATA ASYNC_REPLY entered user handle = 16962",
                     std::string("DETAIL:  wsaasyncgethostbyname ASYNC_REPLY ") + address,
                     "DETAIL:  COPYDATA wsaasyncgethostbyname ASYNC_REPLY PostMessage done " +
                         std::to_string(int(param))}),
              DeliveryLines());
}

// Each kind's delivery lines, for a window that has gone (the message is posted anyway).
TEST_F(AsyncLookupTest, DeliveryLinesOfEachKindToAVanishedWindow) {
    // A trailing '@' in a middle line stands for the address of buffer + 28, which is not known
    // until the row runs.
    struct Row {
        uint32_t kind;
        Bytes record;
        Lines middle; // between the arrival line and the posted line
        const char *posted;
    };
    // The wording differs from kind to kind, as in which lines carry COPYDATA. The texts are
    // compared exactly, so they must not be evened out here.
    const Row rows[] = {
        {103,
         HostRecordBytes("gateway", 2, 4, kAddress),
         {" ALARM:  wsaasyncgethostbyname ASYNC_REPLY user window is invalid",
          "DETAIL:  wsaasyncgethostbyname ASYNC_REPLY @"},
         "DETAIL:  COPYDATA wsaasyncgethostbyname ASYNC_REPLY PostMessage done "},
        {102,
         HostRecordBytes("gateway", 2, 4, kAddress),
         {" ALARM:  wsaasyncgethostbyaddr ASYNC_REPLY user window is invalid",
          "DETAIL:  wsaasyncgethostbyaddr ASYNC_REPLY @"},
         "DETAIL:  COPYDATA wsaasyncgethostbyaddr ASYNC_REPLY PostMessage done "},
        // Its line once more after posting.
        {105,
         ProtoRecordBytes("udp", 17),
         {" ALARM:  wsaasyncgetprotobyname ASYNC_REPLY user window is invalid",
          " ALARM:  wsaasyncgetprotobyname ASYNC_REPLY user window is invalid"},
         "DETAIL:  COPYDATA wsaasyncgetprotobyname ASYNC_REPLY PostMessage done "},
        {104,
         ProtoRecordBytes("udp", 17),
         {" ALARM:  wsaasyncgetprotobynumber ASYNC_REPLY user window is invalid"},
         "DETAIL:  COPYDATA wsaasyncgetprotobynumber ASYNC_REPLY PostMessage done "},
        {107,
         ServRecordBytes("ftp", 0x1500, "tcp"),
         {" ALARM:  wsaasyncgetservbyname ASYNC_REPLY 24",
          " ALARM:  wsaasyncgetservbyname ASYNC_REPLY user window is invalid"},
         "DETAIL:  COPYDATA wsaasyncgetservbyname ASYNC_REPLY PostMessage done "},
        {106,
         ServRecordBytes("ftp", 0x1500, "tcp"),
         {" ALARM:  COPYDATA wsaasyncgetservbyport ASYNC_REPLY user window is invalid"},
         "DETAIL:  wsaasyncgetservbyport ASYNC_REPLY PostMessage done "},
    };
    Startup();
    // Destroyed before the requests are made, so they name a null window. The requests are
    // accepted all the same, and only the delivery finds the window invalid.
    // CompletionToADestroyedWindowStillEndsTheRequest covers a window that goes away after the
    // request.
    target_.Destroy();
    uint32_t param = Param(kBufferSize, 0);
    int32_t handle = 40;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.kind);
        FencedBuffer buf(kBufferSize);
        // Each row asks for a host by name and lets the completion's kind choose the path through
        // the delivery.
        ASSERT_EQ(handle, RequestHost(buf.Chars(), kBufferSize, handle));
        // Lines of earlier rows are still in the list, so only those after this position belong to
        // this row.
        size_t before = DeliveryLines().size();
        Push(Completion(param, handle, row.kind, row.record));
        Lines expected = {"DETAIL:  COPYDATA ASYNC_REPLY entered user handle = " +
                          std::to_string(handle)};
        // A copy, because the placeholder is replaced in it while the table stays constant.
        for (std::string line : row.middle) {
            // The address of the entry's address inside the buffer.
            if (line.back() == '@') {
                char address[16];
                snprintf(address, sizeof address, "%x", unsigned(uintptr_t(buf.Data()) + 28));
                line = line.substr(0, line.size() - 1) + address;
            }
            expected.push_back(line);
        }
        expected.push_back(row.posted + std::to_string(int(param)));
        Lines lines = DeliveryLines();
        EXPECT_EQ(expected, Lines(lines.begin() + long(before), lines.end()));
        // A new handle for each row, so a request left over from one row could not be taken for
        // the next row's.
        ++handle;
    }
}

// The server answers the request and sends the completion from different threads: the
// completion may come before the answer, and must still reach the caller.
TEST_F(AsyncLookupTest, CompletionBeforeTheAnswerIsNotLost) {
    Startup();
    FencedBuffer buf(kBufferSize);
    uint32_t param = Param(kBufferSize, 0);
    Bytes completion = Completion(param, 77, 105, ProtoRecordBytes("udp", 17));
    // The order inside Answer is the order of sending: the completion goes out first, then the
    // handle the caller is waiting for.
    server_.Script(105, Answer{AsyncReply(completion), IntReply(77)});
    CallOutcome out = Call([&] {
        return int(intptr_t(
            async_.protoByName(target_.Handle(), kDoneMessage, "udp", buf.Chars(), kBufferSize)));
    });
    EXPECT_EQ(77, out.result);
    MSG m;
    ASSERT_TRUE(target_.Next(&m, 5000));
    EXPECT_EQ(kDoneMessage, m.message);
    EXPECT_EQ(77u, m.wParam);
    EXPECT_EQ(param, uint32_t(m.lParam));
    EXPECT_EQ(HexText(Padded(ProtoEntry(uint32_t(uintptr_t(buf.Data())), "udp", 17), kBufferSize)),
              HexText(buf.Contents()));
    // It came while nothing was pending, and was delivered once.
    Lines lines = DeliveryLines();
    // This line proves the early path was taken: when the completion arrived, no request was
    // listed yet. Without it the test could pass on the ordinary path.
    EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(),
                                     " ALARM:  COPYDATA ASYNC_REPLY no outstanding replies"));
    ExpectNoMessage();
    // Delivered means no longer pending.
    EXPECT_EQ(-1, Cancel(77));
}

// Right behind the answer, before the caller can have listed its request.
TEST_F(AsyncLookupTest, CompletionRightBehindTheAnswerIsNotLost) {
    Startup();
    FencedBuffer buf(kBufferSize);
    uint32_t param = Param(kBufferSize, 0);
    Bytes completion = Completion(param, 78, 105, ProtoRecordBytes("udp", 17));
    // The reverse order of the test above. Whether the request is already listed when the
    // completion arrives depends on timing, so the trace is not checked, only that exactly one
    // message arrives.
    server_.Script(105, Answer{IntReply(78), AsyncReply(completion)});
    CallOutcome out = Call([&] {
        return int(intptr_t(
            async_.protoByName(target_.Handle(), kDoneMessage, "udp", buf.Chars(), kBufferSize)));
    });
    EXPECT_EQ(78, out.result);
    MSG m;
    ASSERT_TRUE(target_.Next(&m, 5000));
    EXPECT_EQ(78u, m.wParam);
    EXPECT_EQ(param, uint32_t(m.lParam));
    ExpectNoMessage();
}

TEST_F(AsyncLookupTest, CompletionWithAnErrorLeavesTheBufferUntouched) {
    Startup();
    FencedBuffer buf(kBufferSize);
    ASSERT_EQ(5, RequestHost(buf.Chars(), kBufferSize, 5));
    // Length 0 and error 11001. The record sent along is complete and valid, so the error alone
    // must keep it out of the buffer.
    uint32_t param = Param(0, WSAHOST_NOT_FOUND);
    Push(Completion(param, 5, 103, HostRecordBytes("gateway", 2, 4, kAddress)));
    MSG m;
    ASSERT_TRUE(target_.Next(&m, 5000));
    EXPECT_EQ(5u, m.wParam);
    EXPECT_EQ(param, uint32_t(m.lParam));
    EXPECT_EQ(HexText(Bytes(kBufferSize, 0xCC)), HexText(buf.Contents()));
    EXPECT_TRUE(buf.FencesIntact());
}

struct FitCase {
    const char *name;
    uint32_t kind;
    Bytes record;
    // Size of the whole entry in bytes, with structure, pointer lists, texts and their zero bytes.
    size_t needed;
};

void PrintTo(const FitCase &c, std::ostream *os) {
    *os << c.name;
}

class AsyncFitTest : public AsyncLookupTest, public ::testing::WithParamInterface<FitCase> {
  protected:
    // A request of the case's family, answered with `handle`.
    void Request(char *buf, int buflen, int32_t handle) {
        // Makes the call that belongs to the case's kind. Anything other than 103 and 104 is
        // treated as a service lookup by port, so a case of another family needs its own branch.
        const FitCase &c = GetParam();
        server_.Script(c.kind, Answer{IntReply(handle)});
        Call([&] {
            HWND w = target_.Handle();
            if (c.kind == 103)
                return int(intptr_t(async_.hostByName(w, kDoneMessage, "h", buf, buflen)));
            if (c.kind == 104)
                return int(intptr_t(async_.protoByNumber(w, kDoneMessage, 6, buf, buflen)));
            return int(intptr_t(async_.servByPort(w, kDoneMessage, 21, "tcp", buf, buflen)));
        });
    }
};

// The server may claim success for an entry the buffer cannot take: nothing is written,
// and the caller learns the length it needs, as Windows Sockets 1.1 reports it.
TEST_P(AsyncFitTest, AnEntryOneByteTooLargeIsNotWritten) {
    const FitCase &c = GetParam();
    Startup();
    // For the first case the entry takes 33 + 15 = 48 bytes and the buffer has 47.
    int buflen = int(c.needed) - 1;
    // Braces are needed: with round brackets this line would declare a function that takes a
    // parameter named buflen.
    FencedBuffer buf{size_t(buflen)};
    Request(buf.Chars(), buflen, 21);
    Push(Completion(Param(uint32_t(buflen), 0), 21, c.kind, c.record));
    MSG m;
    ASSERT_TRUE(target_.Next(&m, 5000));
    EXPECT_EQ(21u, m.wParam);
    // The library replaces the server's claim of success: the low word becomes the length needed,
    // not the buffer's length, and the high word WSAENOBUFS. For 48 bytes that is 0x27470030.
    EXPECT_EQ(Param(uint32_t(c.needed), WSAENOBUFS), uint32_t(m.lParam));
    EXPECT_EQ(HexText(Bytes(size_t(buflen), 0xCC)), HexText(buf.Contents()));
    EXPECT_TRUE(buf.FencesIntact());
}

TEST_P(AsyncFitTest, AnEntryThatJustFitsIsWrittenWhole) {
    const FitCase &c = GetParam();
    Startup();
    FencedBuffer buf(c.needed);
    Request(buf.Chars(), int(c.needed), 22);
    uint32_t param = Param(uint32_t(c.needed), 0);
    Push(Completion(param, 22, c.kind, c.record));
    MSG m;
    ASSERT_TRUE(target_.Next(&m, 5000));
    EXPECT_EQ(param, uint32_t(m.lParam));
    Bytes contents = buf.Contents();
    // The buffer held 0xCC before, so a zero here can only come from the entry. Together with the
    // test above this fixes the limit to the byte.
    EXPECT_EQ(0, contents.back()) << "the last text's zero byte ends the buffer";
    EXPECT_TRUE(buf.FencesIntact());
}

// The fixed part of each sum is the structure, its pointer lists and the zero bytes: 16 + 4 + 8 +
// 4 + 1 = 33 for a host, 12 + 4 + 1 = 17 for a protocol, 16 + 4 + 2 = 22 for a service. 99 letters
// is the longest name that leaves room for a zero byte in the record's field of 100.
INSTANTIATE_TEST_SUITE_P(
    Families, AsyncFitTest,
    ::testing::Values(FitCase{"Host", 103, HostRecordBytes("gateway.example", 2, 4, kAddress),
                              33 + 15},
                      FitCase{"Protocol", 104, ProtoRecordBytes("tcp", 6), 17 + 3},
                      FitCase{"Service", 106, ServRecordBytes("ftp", 0x1500, "tcp"), 22 + 3 + 3},
                      FitCase{"LongestHostName", 103,
                              HostRecordBytes(std::string(99, 'n'), 2, 4, kAddress), 33 + 99}),
    CaseName());

// ---- the pending list ----

TEST_F(AsyncLookupTest, OneHandleTwiceCompletesAndCancelsInOrderOfListing) {
    Startup();
    FencedBuffer first(kBufferSize), second(kBufferSize);
    // The two requests differ in buffer and in message number, since the handle cannot tell them
    // apart.
    ASSERT_EQ(9, RequestHost(first.Chars(), kBufferSize, 9, 0));
    ASSERT_EQ(9, RequestHost(second.Chars(), kBufferSize, 9, 1));

    Push(Completion(Param(kBufferSize, 0), 9, 103, HostRecordBytes("one", 2, 4, kAddress)));
    MSG m;
    ASSERT_TRUE(target_.Next(&m, 5000));
    EXPECT_EQ(kDoneMessage, m.message);
    // The request listed first is served first. The second one's buffer must stay untouched
    // although its handle matches as well.
    EXPECT_EQ(HexText(Padded(HostEntry(uint32_t(uintptr_t(first.Data())), "one", 2, 4, kAddress),
                             kBufferSize)),
              HexText(first.Contents()));
    EXPECT_EQ(HexText(Bytes(kBufferSize, 0xCC)), HexText(second.Contents()));

    // The cancel takes the second; the server is told, and its answer is the result.
    server_.Script(108, Answer{IntReply(0)});
    CallOutcome cancel;
    EXPECT_EQ(0, Cancel(9, &cancel));
    ASSERT_EQ(1u, cancel.requests.size());
    EXPECT_EQ(108u, cancel.requests[0].function);
    EXPECT_EQ(HexText(WireBytes().Zeros(4).I32(9)), HexText(cancel.requests[0].payload));
    ExpectStored({}, cancel);

    // Both requests are gone by now, one completed and one cancelled, so a further completion for
    // the same handle finds nothing and writes nothing.
    Push(Completion(Param(kBufferSize, 0), 9, 103, HostRecordBytes("two", 2, 4, kAddress)));
    ExpectNoMessage();
    EXPECT_EQ(HexText(Bytes(kBufferSize, 0xCC)), HexText(second.Contents()));
    Lines lines = DeliveryLines();
    EXPECT_EQ(" ALARM:  COPYDATA ASYNC_REPLY no outstanding replies", lines.back());
}

TEST_F(AsyncLookupTest, CancelOfAnUnknownHandleReturnsTheServersAnswerAndKeepsTheList) {
    Startup();
    FencedBuffer buf(kBufferSize);
    ASSERT_EQ(5, RequestHost(buf.Chars(), kBufferSize, 5));
    server_.Script(108, Answer{IntReply(123)});
    CallOutcome cancel;
    // 123 is neither success nor the usual failure, which shows that the server's answer is passed
    // on as it is. Another request is pending, so the call does not fail with WSAEALREADY.
    EXPECT_EQ(123, Cancel(77, &cancel));
    ExpectStored({}, cancel);
    // The cancel named 77, so request 5 must still be listed and complete as usual.
    Push(Completion(Param(kBufferSize, 0), 5, 103, HostRecordBytes("gateway", 2, 4, kAddress)));
    MSG m;
    ASSERT_TRUE(target_.Next(&m, 5000));
    EXPECT_EQ(5u, m.wParam);
}

// The server finished the lookup before the cancel came: its completion is on the way and
// still reaches the caller.
TEST_F(AsyncLookupTest, ACancelTheServerRefusedLeavesTheRequestToItsCompletion) {
    Startup();
    FencedBuffer buf(kBufferSize);
    ASSERT_EQ(5, RequestHost(buf.Chars(), kBufferSize, 5));
    // Only a cancel the server accepts takes the request off the list. Dropping it on -1 would
    // lose the completion that is already on its way.
    server_.Script(108, Answer{IntReply(-1)});
    EXPECT_EQ(-1, Cancel(5));
    Push(Completion(Param(kBufferSize, 0), 5, 103, HostRecordBytes("gateway", 2, 4, kAddress)));
    MSG m;
    ASSERT_TRUE(target_.Next(&m, 5000));
    EXPECT_EQ(5u, m.wParam);
    EXPECT_EQ(Param(kBufferSize, 0), uint32_t(m.lParam));
    EXPECT_EQ(HexText(Padded(HostEntry(uint32_t(uintptr_t(buf.Data())), "gateway", 2, 4, kAddress),
                             kBufferSize)),
              HexText(buf.Contents()));
}

TEST_F(AsyncLookupTest, CancelWithNothingPendingFailsWithAlready) {
    Startup();
    server_.Script(108, Answer{IntReply(0)});
    CallOutcome out;
    // The server is asked even though the list is empty. It answers 0 here, yet the caller gets
    // -1: with nothing pending, the library's own list decides and not the answer.
    EXPECT_EQ(-1, Cancel(0x5A, &out));
    ExpectStored({WSAEALREADY}, out);
    ASSERT_EQ(1u, out.requests.size());
    EXPECT_EQ(HexText(WireBytes().Zeros(4).I32(0x5A)), HexText(out.requests[0].payload));
    EXPECT_EQ(Join({{" ENTRY:  WSACancelAsyncRequest(5a)", "DETAIL:   SENDMessage=>1", kWaitObject,
                     "DETAIL:  while(0)",
                     "DETAIL:  WSACancelAsyncRequest No async requests are outstanding"},
                    SetErrorLines(WSAEALREADY),
                    {"  EXIT:  WSACancelAsyncRequest()=> -1"}}),
              out.lines);
}

// A completion to a window that has gone still ends its request.
TEST_F(AsyncLookupTest, CompletionToADestroyedWindowStillEndsTheRequest) {
    Startup();
    FencedBuffer buf(kBufferSize);
    ASSERT_EQ(6, RequestHost(buf.Chars(), kBufferSize, 6));
    // Destroyed after the request, so the library still holds the handle of a window that no
    // longer exists.
    target_.Destroy();
    Push(Completion(Param(kBufferSize, 0), 6, 103, HostRecordBytes("gateway", 2, 4, kAddress)));
    Lines lines = DeliveryLines();
    EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(),
                                     " ALARM:  wsaasyncgethostbyname ASYNC_REPLY user window is "
                                     "invalid"));
    server_.Script(108, Answer{IntReply(0)});
    CallOutcome out;
    // The server's answer is 0, so the -1 and WSAEALREADY can only come from an empty list: the
    // failed notification has still taken the request off it.
    EXPECT_EQ(-1, Cancel(6, &out));
    ExpectStored({WSAEALREADY}, out);
}

// Handle 0: no lookup was started, so nothing is left pending for it.
TEST_F(AsyncLookupTest, RequestTheServerDidNotStartIsNotListed) {
    Startup();
    FencedBuffer buf(kBufferSize);
    EXPECT_EQ(0, RequestHost(buf.Chars(), kBufferSize, 0));
    // A completion with the same handle 0 would find the request if it had been listed with that
    // value.
    Push(Completion(Param(kBufferSize, 0), 0, 103, HostRecordBytes("gateway", 2, 4, kAddress)));
    ExpectNoMessage();
    EXPECT_EQ(HexText(Bytes(kBufferSize, 0xCC)), HexText(buf.Contents()));
    server_.Script(108, Answer{IntReply(0)});
    EXPECT_EQ(-1, Cancel(0));
}

// ---- refused calls ----

TEST_F(AsyncLookupTest, BeforeStartupNothingIsSent) {
    // There is no Startup() here on purpose. Both calls return their failure value at once, 0 for
    // a lookup and -1 for the cancel, with an exit line worded differently from the one after a
    // real request.
    FencedBuffer buf(kBufferSize);
    CallOutcome out = Call([&] {
        return int(intptr_t(async_.hostByName(target_.Handle(), kDoneMessage, "gateway",
                                              buf.Chars(), kBufferSize)));
    });
    EXPECT_EQ(0, out.result);
    EXPECT_EQ(
        (Lines{" ENTRY:  WSAAsyncGetHostByName(256)", "  EXIT:   WSAAsyncGetHostByName ( )=>0"}),
        out.lines);
    out = Call([&] { return async_.cancel(reinterpret_cast<HANDLE>(5)); });
    EXPECT_EQ(-1, out.result);
    EXPECT_EQ(
        (Lines{" ENTRY:  WSACancelAsyncRequest(5)", "  EXIT:   WSACancelAsyncRequest (5)=>-1"}),
        out.lines);
    EXPECT_TRUE(server_.Requests().empty());
    EXPECT_TRUE(server_.Notices().empty());
}

struct RefusalCase {
    const char *name;
    std::function<HANDLE(const AsyncApi &, HWND)> invoke;
    // What follows "  EXIT:  " in the trace. The host-by-name texts end in =>-1 although the
    // function returns 0; the line is compared as it is traced, apart from the result.
    const char *line; // the refusal's exit line
};

void PrintTo(const RefusalCase &c, std::ostream *os) {
    *os << c.name;
}

class AsyncRefusalTest : public AsyncLookupTest,
                         public ::testing::WithParamInterface<RefusalCase> {};

// 0 with WSAEFAULT, and no request but WSASetLastError's.
TEST_P(AsyncRefusalTest, FailsWithFaultAndSendsNothing) {
    const RefusalCase &c = GetParam();
    Startup();
    CallOutcome out = Call([&] { return int(intptr_t(c.invoke(async_, target_.Handle()))); });
    EXPECT_EQ(0, out.result);
    ExpectStored({WSAEFAULT}, out);
    EXPECT_TRUE(out.requests.empty());
    // Entry line, refusal, then the three lines of storing the error. The refusal is traced before
    // the error is set. ASSERT guards the indexing below.
    ASSERT_EQ(5u, out.lines.size());
    EXPECT_EQ(std::string("  EXIT:  ") + c.line, out.lines[1]);
    EXPECT_EQ(SetErrorLines(WSAEFAULT), Lines(out.lines.begin() + 2, out.lines.end()));
}

// Hands out memory of a given kind as a plain pointer. The blocks are kept in static lists until
// the process ends, because the pointer is used after the call that made them has returned. The
// vectors hold owning pointers, so their growth does not move the memory already handed out.
struct Memories {
    static char *Buffer(Memory kind, size_t size = kBufferSize) {
        static std::vector<std::unique_ptr<TestMemory>> kept;
        kept.emplace_back(new TestMemory(kind, size));
        return reinterpret_cast<char *>(kept.back()->Data());
    }
    static const char *Text(Memory kind, const std::string &text) {
        static std::vector<std::unique_ptr<TestMemory>> kept;
        Bytes bytes(text.begin(), text.end());
        // The zero byte counts towards the size, so the kind of memory applies to the text with
        // its terminator.
        bytes.push_back(0);
        kept.emplace_back(new TestMemory(kind, bytes.size(), bytes));
        return reinterpret_cast<const char *>(kept.back()->Data());
    }
};

std::vector<RefusalCase> RefusalCases() {
    // Copied into the lambdas, which run after this function has returned. Each case has one bad
    // argument and otherwise good ones, so the expected line shows which check refused the call.
    const UINT m = kDoneMessage;
    const int n = kBufferSize;
    return {
        {"HostNameNull",
         [=](const AsyncApi &a, HWND w) {
             return a.hostByName(w, m, nullptr, Memories::Buffer(Memory::kGood), n);
         },
         "WSAAsyncGetHostByName(fails - bad name pointer)=>-1"},
        {"HostNameNoAccess",
         [=](const AsyncApi &a, HWND w) {
             return a.hostByName(w, m, Memories::Text(Memory::kNoAccess, "gateway"),
                                 Memories::Buffer(Memory::kGood), n);
         },
         "WSAAsyncGetHostByName(fails - bad name pointer)=>-1"},
        // Its zero byte would lie beyond the readable page.
        {"HostNameUnterminated",
         [=](const AsyncApi &a, HWND w) {
             return a.hostByName(w, m, Memories::Text(Memory::kShort, "gateway"),
                                 Memories::Buffer(Memory::kGood), n);
         },
         "WSAAsyncGetHostByName(fails - bad name pointer)=>-1"},
        // 512 characters do not fit the request's field: refused, not cut.
        {"HostNameTooLong",
         [=](const AsyncApi &a, HWND w) {
             return a.hostByName(w, m, Memories::Text(Memory::kGood, std::string(512, 'a')),
                                 Memories::Buffer(Memory::kGood), n);
         },
         "WSAAsyncGetHostByName(fails - bad name pointer)=>-1"},
        {"HostBufferReadOnly",
         [=](const AsyncApi &a, HWND w) {
             return a.hostByName(w, m, "gateway", Memories::Buffer(Memory::kReadOnly), n);
         },
         "WSAAsyncGetHostByName( fails - bad buffer pointer)=>-1"},
        {"HostBufferShort",
         [=](const AsyncApi &a, HWND w) {
             return a.hostByName(w, m, "gateway", Memories::Buffer(Memory::kShort), n);
         },
         "WSAAsyncGetHostByName( fails - bad buffer pointer)=>-1"},
        {"HostBufferNegativeLength",
         [=](const AsyncApi &a, HWND w) {
             // The memory itself is good; the length alone must cause the refusal, before it can
             // be used as a huge unsigned size.
             return a.hostByName(w, m, "gateway", Memories::Buffer(Memory::kGood), -1);
         },
         "WSAAsyncGetHostByName( fails - bad buffer pointer)=>-1"},
        {"AddressShort",
         [=](const AsyncApi &a, HWND w) {
             return a.hostByAddr(w, m, Memories::Buffer(Memory::kShort, 4), 4, 2,
                                 Memories::Buffer(Memory::kGood), n);
         },
         "WSAAsyncGetHostByAddr(fails - bad address pointer)=>0"},
        {"AddressTooLong",
         [=](const AsyncApi &a, HWND w) {
             // One byte more than the request's address field of 512 holds. The memory is readable
             // throughout, so only the length can be the reason.
             return a.hostByAddr(w, m, Memories::Buffer(Memory::kGood, 513), 513, 2,
                                 Memories::Buffer(Memory::kGood), n);
         },
         "WSAAsyncGetHostByAddr(fails - bad address pointer)=>0"},
        {"AddressBufferReserved",
         [=](const AsyncApi &a, HWND w) {
             const char addr[4] = {1, 2, 3, 4};
             return a.hostByAddr(w, m, addr, 4, 2, Memories::Buffer(Memory::kReserved), n);
         },
         "WSAAsyncGetHostByAddr(fails - bad buffer pointer)=>0"},
        {"ProtoNameNull",
         [=](const AsyncApi &a, HWND w) {
             return a.protoByName(w, m, nullptr, Memories::Buffer(Memory::kGood), n);
         },
         "WSAAsyncGetProtoByName(fails - bad name pointer)=>0"},
        {"ProtoNumberBufferNoAccess",
         [=](const AsyncApi &a, HWND w) {
             return a.protoByNumber(w, m, 6, Memories::Buffer(Memory::kNoAccess), n);
         },
         "WSAAsyncGetProtoByNumber(fails - bad buffer pointer)=>0"},
        {"ServNameNull",
         [=](const AsyncApi &a, HWND w) {
             return a.servByName(w, m, nullptr, "tcp", Memories::Buffer(Memory::kGood), n);
         },
         "WSAAsyncGetServByName(fails - bad name pointer)=>0"},
        // The protocol is read, so it is probed too.
        {"ServProtocolNoAccess",
         [=](const AsyncApi &a, HWND w) {
             return a.servByName(w, m, "ftp", Memories::Text(Memory::kNoAccess, "tcp"),
                                 Memories::Buffer(Memory::kGood), n);
         },
         "WSAAsyncGetServByName(fails - bad protocol pointer)=>0"},
        {"ServNameTooLong",
         [=](const AsyncApi &a, HWND w) {
             // 256 letters and a zero byte need 257 bytes, one more than the field.
             // LongestTextsAreSentWhole covers the other side of the limit with 255.
             return a.servByName(w, m, Memories::Text(Memory::kGood, std::string(256, 's')), "tcp",
                                 Memories::Buffer(Memory::kGood), n);
         },
         "WSAAsyncGetServByName(fails - bad name pointer)=>0"},
        {"PortProtocolTooLong",
         [=](const AsyncApi &a, HWND w) {
             return a.servByPort(w, m, 21, Memories::Text(Memory::kGood, std::string(256, 'p')),
                                 Memories::Buffer(Memory::kGood), n);
         },
         "WSAAsyncGetServByPort(fails - bad protocol pointer)=>0"},
        {"PortBufferNull",
         [=](const AsyncApi &a, HWND w) { return a.servByPort(w, m, 21, "tcp", nullptr, n); },
         "WSAAsyncGetServByPort(fails - bad buffer pointer)=>0"},
    };
}

INSTANTIATE_TEST_SUITE_P(Arguments, AsyncRefusalTest, ::testing::ValuesIn(RefusalCases()),
                         CaseName());

// The longest texts the fields take are sent whole.
TEST_F(AsyncLookupTest, LongestTextsAreSentWhole) {
    Startup();
    FencedBuffer buf(kBufferSize);
    // One character less than each field, which leaves its last byte for the terminator: 511 of
    // 512 for a host name, 255 of 256 for a service and a protocol.
    const std::string name(511, 'a'), service(255, 's'), proto(255, 'p');
    server_.Script(103, Answer{IntReply(1)});
    CallOutcome out = Call([&] {
        return int(intptr_t(async_.hostByName(target_.Handle(), kDoneMessage, name.c_str(),
                                              buf.Chars(), kBufferSize)));
    });
    ASSERT_EQ(1u, out.requests.size());
    EXPECT_EQ(HexText(NameRequest(name, kBufferSize)), HexText(out.requests[0].payload));
    server_.Script(107, Answer{IntReply(2)});
    out = Call([&] {
        return int(intptr_t(async_.servByName(target_.Handle(), kDoneMessage, service.c_str(),
                                              proto.c_str(), buf.Chars(), kBufferSize)));
    });
    ASSERT_EQ(1u, out.requests.size());
    EXPECT_EQ(HexText(WireBytes()
                          .Zeros(4)
                          .Raw(TextField(service, 256))
                          .Raw(TextField(proto, 256))
                          .I32(kBufferSize)),
              HexText(out.requests[0].payload));
}

// ---- hostile completions ----

struct HostileCase {
    const char *name;
    uint32_t kind;
    Bytes record;
    // Expected in the high word of lParam, although the server itself reports no error.
    uint32_t error; // what the caller is told
};

void PrintTo(const HostileCase &c, std::ostream *os) {
    *os << c.name;
}

// Works on a copy, so the valid record can serve several cases. The four bytes from offset on must
// lie inside the record; nothing checks that here.
Bytes WithI32(Bytes b, size_t offset, int32_t value) {
    zem::PutU32(b.data() + offset, uint32_t(value));
    return b;
}

std::vector<HostileCase> HostileCases() {
    // Both are valid as they stand, and each case damages one thing. Cut at 121 or 209 they lack
    // just their last byte. A length of 100 leaves no room for a zero byte in the field of 100. As
    // a name length -1 means that there is no entry, hence WSANO_DATA; as a protocol length it is
    // merely invalid.
    const Bytes host = HostRecordBytes("gateway", 2, 4, kAddress);
    const Bytes serv = ServRecordBytes("ftp", 0x1500, "tcp");
    return {
        {"NoRecord", 103, Bytes(), WSANO_RECOVERY},
        {"HostRecordCut", 103, Truncated(host, 121), WSANO_RECOVERY},
        {"NameLength100", 103, WithI32(host, 0, 100), WSANO_RECOVERY},
        {"NameLengthNegative", 103, WithI32(host, 0, -7), WSANO_RECOVERY},
        {"NoEntry", 103, WithI32(host, 0, -1), WSANO_DATA},
        {"ProtocolRecordCut", 105, Truncated(ProtoRecordBytes("udp", 17), 105), WSANO_RECOVERY},
        {"ServiceProtocolLengthMinusOne", 107, WithI32(serv, 106, -1), WSANO_RECOVERY},
        {"ServiceProtocolLength100", 107, WithI32(serv, 106, 100), WSANO_RECOVERY},
        {"ServiceRecordCut", 107, Truncated(serv, 209), WSANO_RECOVERY},
        // A length past its text's zero byte: the protocol's place would not follow the name.
        {"ServiceNameLengthPastItsZero", 107, WithI32(serv, 0, 6), WSANO_RECOVERY},
        {"HostNameLengthPastItsZero", 103, WithI32(host, 0, 9), WSANO_RECOVERY},
    };
}

class AsyncHostileTest : public AsyncLookupTest,
                         public ::testing::WithParamInterface<HostileCase> {};

// A record that reports no usable entry is a lookup without entry: the buffer stays as it
// was and the caller is told the lookup failed.
TEST_P(AsyncHostileTest, UnusableRecordIsALookupWithoutEntry) {
    const HostileCase &c = GetParam();
    Startup();
    FencedBuffer buf(kBufferSize);
    // A host request even for the protocol and service cases, as the completion's kind selects how
    // the record is read.
    ASSERT_EQ(3, RequestHost(buf.Chars(), kBufferSize, 3));
    // Error 0 in the header, so the error the caller sees must come from the library's own
    // examination of the record.
    Push(Completion(Param(kBufferSize, 0), 3, c.kind, c.record));
    MSG m;
    ASSERT_TRUE(target_.Next(&m, 5000));
    EXPECT_EQ(3u, m.wParam);
    EXPECT_EQ(c.error, uint32_t(WSAGETASYNCERROR(m.lParam)));
    EXPECT_EQ(HexText(Bytes(kBufferSize, 0xCC)), HexText(buf.Contents()));
    EXPECT_TRUE(buf.FencesIntact());
}

INSTANTIATE_TEST_SUITE_P(Records, AsyncHostileTest, ::testing::ValuesIn(HostileCases()),
                         CaseName());

// Shorter than its header it names no request: dropped, and the request stays pending.
TEST_F(AsyncLookupTest, CompletionShorterThanItsHeaderIsDropped) {
    Startup();
    FencedBuffer buf(kBufferSize);
    ASSERT_EQ(4, RequestHost(buf.Chars(), kBufferSize, 4));
    // Ten bytes where the header has twelve. The handle 4 can already be read from them, but the
    // request must not be ended on the strength of that.
    Push(WireBytes().I32(0).I32(4).U16(103));
    ExpectNoMessage();
    Push(Completion(Param(kBufferSize, 0), 4, 103, HostRecordBytes("gateway", 2, 4, kAddress)));
    MSG m;
    ASSERT_TRUE(target_.Next(&m, 5000));
    EXPECT_EQ(4u, m.wParam);
}

// An unknown kind is copied as it came, but never beyond the buffer or the record.
TEST_F(AsyncLookupTest, UnknownKindIsCopiedWithinTheBuffer) {
    Startup();
    FencedBuffer small(8), large(kBufferSize);
    ASSERT_EQ(7, RequestHost(small.Chars(), 8, 7));
    ASSERT_EQ(8, RequestHost(large.Chars(), kBufferSize, 8));
    const Bytes record = Counting(20);
    // The header claims length 0 and the record has 20 bytes; the copy is limited by the caller's
    // 8 bytes, not by the claim.
    Push(Completion(Param(0, 0), 7, 99, record));
    // Here the record is the shorter one: 20 bytes are copied and the other 236 stay as they were.
    // Unlike with the known kinds, the error in the header does not prevent the copy.
    Push(Completion(Param(0, WSAENOBUFS), 8, 99, record));
    EXPECT_EQ(HexText(Slice(record, 0, 8)), HexText(small.Contents()));
    EXPECT_TRUE(small.FencesIntact());
    EXPECT_EQ(HexText(Padded(record, kBufferSize)), HexText(large.Contents()));
    EXPECT_TRUE(large.FencesIntact());
}

// Whatever a server sends, nothing lands outside the caller's buffer.
TEST_F(AsyncLookupTest, RandomCompletionsNeverWriteOutsideTheBuffer) {
    Startup();
    // A fixed seed, so a failing round can be repeated; the round number in the message identifies
    // it.
    HostileReplies hostile(20261222);
    const uint32_t kinds[] = {102, 103, 104, 105, 106, 107};
    const Bytes records[] = {HostRecordBytes("gateway.example", 2, 4, kAddress),
                             ProtoRecordBytes("udp", 17), ServRecordBytes("ftp", 0x1500, "tcp")};
    for (int i = 0; i < 60; ++i) {
        // Valid entries from these records take 48, 20 and 28 bytes, so lengths up to 64 give
        // buffers that are too small as well as large enough ones, and empty ones.
        int buflen = hostile.Int(0, 64);
        FencedBuffer buf{size_t(buflen)};
        int32_t handle = 1000 + i;
        ASSERT_EQ(handle, RequestHost(buf.Chars(), buflen, handle));
        // Kind and record are drawn independently, so a record may arrive under a kind it was not
        // built for, such as a protocol's 106 bytes read as a service's 210.
        uint32_t kind = kinds[hostile.Int(0, 5)];
        const Bytes &record = records[hostile.Int(0, 2)];
        // 0 and 106 are the offsets of the two text lengths in a service record; 0 is the name
        // length in the other two as well.
        Reply variant = hostile.Next(record, {0, 106});
        // The claimed length can exceed the buffer, so it must not be used as a limit for writing.
        // Only a drawn 0 sends an error, which lets the other rounds reach the code that lays out
        // the entry.
        uint32_t param = Param(uint32_t(hostile.Int(0, 300)), hostile.Int(0, 3) ? 0 : 11001);
        Push(Completion(param, handle, kind, variant.payload));
        EXPECT_TRUE(buf.FencesIntact()) << "round " << i;
        // Whatever came, the request is over: a cancel finds nothing pending.
        server_.Script(108, Answer{IntReply(0)});
        EXPECT_EQ(-1, Cancel(handle)) << "round " << i;
        MSG m;
        // Empties the queue without waiting, so messages do not pile up over the rounds. Their
        // content depends on the random record and is not checked.
        while (target_.Next(&m, 0)) {
        }
    }
}

} // namespace
} // namespace zemtest
