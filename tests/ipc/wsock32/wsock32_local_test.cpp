// The calls answered inside the library, before WSAStartup as after: byte order, inet_addr
// over its accepted and refused texts, inet_ntoa's per-thread text, and the unsupported
// entry points, each returning 0 with its ALARM line and removing exactly its arguments.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "case_name.h"
#include "protocol.h"
#include "sockets_fixture.h"
#include "worker.h"

namespace zemtest {
namespace {

// Serves the tests written out one by one, here the two for inet_ntoa. The table-driven groups
// below derive their own fixtures from SocketsTest together with WithParamInterface, because
// TEST_P needs the parameter type in the fixture.
class LocalTest : public SocketsTest {};

// ---- byte order ----

enum class Order { kHtonl, kNtohl, kHtons, kNtohs };

// One call, its argument, the value it must return and the log lines it must write. The 16-bit
// calls share the 32-bit fields, so their `in` and `out` have to fit in 16 bits: the argument is
// cut to u_short before the call.
struct OrderCase {
    const char *name;
    Order call;
    uint32_t in;
    uint32_t out;
    // Spelled out in full for each case, because the texts don't share one format: htons logs
    // 0xFF00 as "ff00", while ntohs logs 0x00FF as "FF", and the blanks around "=>" differ too.
    Lines lines;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name in a
// failure, where it would otherwise dump the bytes of the struct. The PrintTo functions further
// down work the same way.
void PrintTo(const OrderCase &c, std::ostream *os) {
    *os << c.name;
}

class ByteOrderTest : public SocketsTest, public ::testing::WithParamInterface<OrderCase> {};

// Runs one conversion inside Call, which collects the result, the log lines and the thread's last
// error, and then checks that the fake server saw neither a request nor a notice. Startup() is not
// called in the body, so the answer has to come from the library alone.
TEST_P(ByteOrderTest, ReversesTheBytesWithoutTheServer) {
    const OrderCase &c = GetParam();
    CallOutcome out = Call([&] {
        // The four functions differ in parameter and return type, so each result is converted to
        // int to give the lambda a single return type. The conversion keeps the 32 bits, and the
        // cast to uint32_t in the check restores the unsigned value.
        switch (c.call) {
        case Order::kHtonl:
            return int(api_.htonl(c.in));
        case Order::kNtohl:
            return int(api_.ntohl(c.in));
        case Order::kHtons:
            return int(api_.htons(u_short(c.in)));
        default:
            // u_short is unsigned, so a result such as 0xFF00 becomes 65280 and not a negative
            // int. The upper half stays zero and compares equal to `out`.
            return int(api_.ntohs(u_short(c.in)));
        }
    });
    EXPECT_EQ(c.out, uint32_t(out.result));
    EXPECT_EQ(c.lines, out.lines);
    // A successful conversion must leave the caller's last error as it was before the call.
    EXPECT_EQ(kProgramLastError, out.lastError);
    EXPECT_TRUE(server_.Requests().empty());
    EXPECT_TRUE(server_.Notices().empty());
}

// The values are chosen so that a missed or doubled swap shows: 0x01020304 has four different
// bytes, 0x80000000 moves the sign bit down to 0x80, and 0x00FF must become 0xFF00 without sign
// extension. The hexadecimal log text has no leading zeros, so 0x00FFFFFF is written as "ffffff".
INSTANTIATE_TEST_SUITE_P(
    Values, ByteOrderTest,
    ::testing::Values(
        OrderCase{"Htonl",
                  Order::kHtonl,
                  0x01020304,
                  0x04030201,
                  {"DETAIL:  HTONL (1020304)", "DETAIL:  HTONL(1020304)=>4030201"}},
        OrderCase{"HtonlHighBit",
                  Order::kHtonl,
                  0x80000000u,
                  0x80,
                  {"DETAIL:  HTONL (80000000)", "DETAIL:  HTONL(80000000)=>80"}},
        OrderCase{"HtonlZero", Order::kHtonl, 0, 0, {"DETAIL:  HTONL (0)", "DETAIL:  HTONL(0)=>0"}},
        OrderCase{"Ntohl",
                  Order::kNtohl,
                  0x01020304,
                  0x04030201,
                  {"DETAIL:  ntohl(1020304l)", "DETAIL:  ntohl(1020304l)=>4030201l"}},
        OrderCase{"NtohlHighBytes",
                  Order::kNtohl,
                  0xFFFFFF00u,
                  0x00FFFFFF,
                  {"DETAIL:  ntohl(ffffff00l)", "DETAIL:  ntohl(ffffff00l)=>ffffffl"}},
        OrderCase{"Htons",
                  Order::kHtons,
                  0x1234,
                  0x3412,
                  {"DETAIL:  htons(1234)", "DETAIL:  htons(1234) =>3412"}},
        OrderCase{"HtonsLowByte",
                  Order::kHtons,
                  0x00FF,
                  0xFF00,
                  {"DETAIL:  htons(ff)", "DETAIL:  htons(ff) =>ff00"}},
        OrderCase{"Ntohs",
                  Order::kNtohs,
                  0x1234,
                  0x3412,
                  {"DETAIL:  ntohs(1234)", "DETAIL:  ntohs(1234)=> 3412"}},
        OrderCase{"NtohsHighByte",
                  Order::kNtohs,
                  0xFF00,
                  0x00FF,
                  {"DETAIL:  ntohs(ff00)", "DETAIL:  ntohs(ff00)=> FF"}}),
    CaseName());

// ---- inet_addr ----

// An address as it lies in memory, lowest address first.
constexpr uint32_t Address(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    // Puts `a` in the lowest byte, which a little-endian machine stores first: Address(1, 2, 3, 4)
    // is 0x04030201 and lies in memory as 01 02 03 04. Each part must be below 256, since a larger
    // one would spill into the next byte.
    return a | (b << 8) | (c << 16) | (d << 24);
}
constexpr uint32_t kNone = 0xFFFFFFFFu;

struct TextCase {
    const char *name;
    const char *text;
    uint32_t result;
};

void PrintTo(const TextCase &c, std::ostream *os) {
    *os << c.name;
}

class InetAddrTest : public SocketsTest, public ::testing::WithParamInterface<TextCase> {};

// Checks the number and also the two log lines. The entry line shows "..." in place of the text,
// and the exit line shows the result, so even the refused texts log a number, FFFFFFFF.
TEST_P(InetAddrTest, ReadsDecimalDottedNotation) {
    const TextCase &c = GetParam();
    CallOutcome out = Call([&] { return int(api_.inet_addr(c.text)); });
    EXPECT_EQ(c.result, uint32_t(out.result)) << "text \"" << c.text << "\"";
    char exit[64];
    snprintf(exit, sizeof exit, "DETAIL:  inet_addr ()=> %X", unsigned(c.result));
    EXPECT_EQ((Lines{"DETAIL:  inet_addr(...)", exit}), out.lines);
    EXPECT_TRUE(server_.Requests().empty());
}

// The last part fills the bytes the earlier parts leave free. In "10.65535" it has 24 bits, so
// 65535 gives 0, 255, 255; in "10.1.300" it has 16 bits, and 300 = 1 * 256 + 44 gives 1, 44; a
// single part is the whole number, 16909060 = 0x01020304. One more than the largest value for that
// width is refused. The single-part form is also stricter about a leading zero and a trailing
// blank than the four-part form.
INSTANTIATE_TEST_SUITE_P(
    Texts, InetAddrTest,
    ::testing::Values(
        TextCase{"FourParts", "1.2.3.4", Address(1, 2, 3, 4)},
        TextCase{"Loopback", "127.0.0.1", Address(127, 0, 0, 1)},
        TextCase{"BlankThenWords", "1.2.3.4 more words", Address(1, 2, 3, 4)},
        TextCase{"LetterAfter", "1.2.3.4x", kNone}, TextCase{"TabAfter", "1.2.3.4\t", kNone},
        TextCase{"FifthPart", "1.2.3.4.5", kNone},
        TextCase{"EmptyMiddlePart", "1..2.3", Address(1, 0, 2, 3)},
        TextCase{"EmptyLastPart", "1.2.3.", Address(1, 2, 3, 0)},
        TextCase{"BlankAfterDot", "1. 2.3.4", Address(1, 2, 3, 4)},
        TextCase{"PlusAfterDot", "1.+2.3.4", Address(1, 2, 3, 4)},
        TextCase{"MinusAfterDot", "1.-2.3.4", kNone}, TextCase{"PartTooLarge", "1.256.1.1", kNone},
        TextCase{"LastPartTooLarge", "1.2.3.256", kNone},
        TextCase{"TwoParts", "10.65535", Address(10, 0, 255, 255)},
        TextCase{"TwoPartsLargest", "1.16777215", Address(1, 255, 255, 255)},
        TextCase{"TwoPartsTooLarge", "1.16777216", kNone},
        TextCase{"TwoPartsFirstTooLarge", "256.1", kNone},
        TextCase{"ThreeParts", "10.1.300", Address(10, 1, 1, 44)},
        TextCase{"ThreePartsTooLarge", "1.2.65536", kNone},
        TextCase{"OnePart", "16909060", Address(1, 2, 3, 4)}, TextCase{"OnePartZero", "0", 0},
        TextCase{"OnePartLargest", "4294967295", 0xFFFFFFFFu},
        TextCase{"OnePartOverflow", "4294967296", kNone},
        TextCase{"OnePartLeadingZero", "016909060", kNone},
        TextCase{"OnePartBlankAfter", "16909060 ", kNone},
        TextCase{"Broadcast", "255.255.255.255", 0xFFFFFFFFu},
        TextCase{"LeadingZeroIsDecimal", "010.1.1.1", Address(10, 1, 1, 1)},
        TextCase{"Hexadecimal", "0x7f.0.0.1", kNone}, TextCase{"Empty", "", kNone},
        TextCase{"LeadingBlank", " 1.2.3.4", kNone}, TextCase{"LeadingMinus", "-1.2.3.4", kNone},
        TextCase{"Null", nullptr, kNone}),
    CaseName());

// A text given as raw bytes placed in a chosen kind of memory, so that the terminator is present
// only where the case adds it with U8(0).
struct TextMemoryCase {
    const char *name;
    Memory kind;
    Bytes text;
    uint32_t result;
};

void PrintTo(const TextMemoryCase &c, std::ostream *os) {
    *os << c.name;
}

class InetAddrMemoryTest : public SocketsTest,
                           public ::testing::WithParamInterface<TextMemoryCase> {};

TEST_P(InetAddrMemoryTest, NeverReadsPastWhatIsThere) {
    const TextMemoryCase &c = GetParam();
    // The block is exactly as long as the text, so in the Unterminated case the first byte after
    // the digits is already outside it. Rounding the size up would hide a read past the end.
    TestMemory text(c.kind, c.text.size(), c.text);
    CallOutcome out = Call([&] { return int(api_.inet_addr(text.As<char>())); });
    EXPECT_EQ(c.result, uint32_t(out.result));
    // INADDR_NONE is an answer, not a stored code: the probes leave nothing behind.
    EXPECT_EQ(kProgramLastError, out.lastError);
}

// Unterminated holds the digits of a valid address and is still refused, because without a
// readable terminator the end of the text is unknown. ReadOnly must work, since parsing needs no
// write access.
INSTANTIATE_TEST_SUITE_P(
    Memory, InetAddrMemoryTest,
    ::testing::Values(
        TextMemoryCase{"ReadOnly", Memory::kReadOnly, WireBytes().Text("1.2.3.4").U8(0),
                       Address(1, 2, 3, 4)},
        // The text ends where the page does, without a terminator.
        TextMemoryCase{"Unterminated", Memory::kGood, WireBytes().Text("1.2.3.4"), kNone},
        TextMemoryCase{"NoAccess", Memory::kNoAccess, WireBytes().Text("1.2.3.4").U8(0), kNone},
        TextMemoryCase{"Reserved", Memory::kReserved, Bytes(8, 0), kNone}),
    CaseName());

// ---- inet_ntoa ----

in_addr InAddr(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    in_addr in;
    // s_addr holds the address in network order, which is the layout Address() builds, so the
    // first argument becomes the first number of the printed text.
    in.s_addr = Address(a, b, c, d);
    return in;
}

TEST_F(LocalTest, InetNtoaFormatsEachByteAsAnUnsignedNumber) {
    // The bytes above 127 are the ones that expose a signed conversion: 200 read as a signed char
    // would print as -56.
    struct {
        in_addr in;
        const char *text;
    } cases[] = {{InAddr(192, 168, 0, 200), "192.168.0.200"},
                 {InAddr(0, 0, 0, 0), "0.0.0.0"},
                 {InAddr(255, 255, 255, 255), "255.255.255.255"},
                 {InAddr(1, 2, 3, 4), "1.2.3.4"}};
    for (const auto &c : cases) {
        std::string text;
        CallOutcome out = Call([&] {
            const char *p = api_.inet_ntoa(c.in);
            // The text is copied inside the lambda because the returned pointer leads to a buffer
            // that the thread's next inet_ntoa call overwrites. A null pointer becomes "<NULL>",
            // so it fails the comparison instead of crashing.
            text = p ? p : "<NULL>";
            return 0;
        });
        EXPECT_EQ(c.text, text);
        EXPECT_EQ(
            (Lines{"DETAIL:  inet_ntoa (...)", std::string("DETAIL:  inet_ntoa ()=> ") + c.text}),
            out.lines);
        // The thread's record is made by this first call: nothing of that shows.
        EXPECT_EQ(kProgramLastError, out.lastError);
    }
    EXPECT_TRUE(server_.Requests().empty());
}

// One buffer per thread: a thread's next call reuses it, another thread's call does not.
// Texts are read while their threads, and so their records, are alive.
TEST_F(LocalTest, InetNtoaTextBelongsToTheCallingThread) {
    const char *first = nullptr, *again = nullptr, *other = nullptr;
    std::string firstAfterOther, firstAfterAgain, otherText;
    Gate otherDone, finish;
    Worker mine([&] {
        first = api_.inet_ntoa(InAddr(10, 0, 0, 1));
        Worker theirs([&] {
            other = api_.inet_ntoa(InAddr(172, 16, 5, 4));
            otherText = other ? other : "<NULL>";
            otherDone.Open();
            finish.Wait(10000);
        });
        otherDone.Wait(10000);
        firstAfterOther = first ? first : "<NULL>";
        again = api_.inet_ntoa(InAddr(10, 0, 0, 2));
        firstAfterAgain = first ? first : "<NULL>";
        finish.Open();
        theirs.Join(10000);
    });
    // The lambdas write to this function's locals by reference, so the checks may read them only
    // after the join has succeeded.
    ASSERT_TRUE(mine.Join(20000));
    EXPECT_EQ("10.0.0.1", firstAfterOther) << "another thread's call changed this thread's text";
    // Both sides are plain char pointers, so GoogleTest compares the addresses and not the texts.
    // The check that `first` and `other` differ works the same way.
    EXPECT_EQ(first, again);
    EXPECT_EQ("10.0.0.2", firstAfterAgain);
    EXPECT_NE(first, other);
    EXPECT_EQ("172.16.5.4", otherText);
}

// ---- the unsupported entry points ----

// Calls `fn` with `words` zero arguments and returns how far the stack pointer moved
// across the call: 0 when the callee removed exactly its arguments. The stack is put back
// either way, so a wrong count is reported instead of crashing the test.
int StackShift(FARPROC fn, int words, int *result) {
    int shift = 0, value = 0;
    // The start value of the stack pointer is kept in esi, which the callee must preserve, as it
    // must ebx and edi, where `fn` and `words` sit. With four words the pushes lower esp by 16: a
    // callee that removes 16 bytes gives 0, one that removes nothing gives -16, and one that
    // removes 20 gives 4. The operands are tied to registers because an operand addressed through
    // esp would be wrong once the pushes begin. The numbered labels let the block be expanded more
    // than once.
    __asm__ volatile("movl %%esp, %%esi\n\t"
                     "movl %[words], %%ecx\n\t"
                     "1:\n\t"
                     "testl %%ecx, %%ecx\n\t"
                     "jz 2f\n\t"
                     "pushl $0\n\t"
                     "decl %%ecx\n\t"
                     "jmp 1b\n\t"
                     "2:\n\t"
                     "call *%[fn]\n\t"
                     "movl %%esp, %%edx\n\t"
                     "subl %%esi, %%edx\n\t"
                     "movl %%esi, %%esp\n\t"
                     : "=a"(value), "=d"(shift)
                     : [fn] "b"(fn), [words] "D"(words)
                     : "ecx", "esi", "memory", "cc");
    *result = value;
    return shift;
}

// A call through a pointer typed with the entry point's parameter list.
template <typename R, typename... Args> intptr_t Typed(FARPROC p, Args... args) {
    using Fn = R(WINAPI *)(Args...);
    // WINAPI makes this a stdcall pointer, so the compiler expects the callee to remove the
    // arguments. The template arguments are written out at each use, which turns a bare 0 or
    // nullptr into the declared parameter type. Widening to intptr_t lets int, BOOL and pointer
    // results share one signature.
    return intptr_t(reinterpret_cast<Fn>(reinterpret_cast<void *>(p))(args...));
}

GUID *Guid() {
    // Static storage keeps the pointer valid after the return, so the lambdas in kStubs can pass
    // it on without owning a GUID.
    static GUID guid = {0x12345678, 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8}};
    return &guid;
}

struct StubCase {
    const char *name;
    WORD ordinal;
    // Must equal the number of parameters in the `typed` call of the same row, 7 for TransmitFile
    // for instance. In this 32-bit code each of them takes one stack slot, pointers and handles
    // included.
    int words; // 4-byte arguments on the list
    // The text after " ALARM:  ". It is compared exactly, so trailing blanks count: the
    // GetNameByType rows end in two, the EnumProtocols rows in one.
    const char *line;
    // A lambda without captures converts to this plain function pointer, so the table needs no
    // state beyond the globals above it.
    intptr_t (*typed)(FARPROC);
};

void PrintTo(const StubCase &c, std::ostream *os) {
    *os << c.name;
}

DWORD gWord = 7;
char gText[16] = "text";
wchar_t gWide[16] = L"text";

const StubCase kStubs[] = {
    {"WsControl", 1001, 6, "FAKE:WsControl ",
     [](FARPROC p) {
         return Typed<int, DWORD, DWORD, void *, DWORD *, void *, DWORD *>(p, 6, 1, gText, &gWord,
                                                                           gText, &gWord);
     }},
    {"WSHEnumProtocols", 1005, 4, "FAKE:WSHEnumProtocols ",
     [](FARPROC p) {
         return Typed<int, int *, wchar_t *, void *, DWORD *>(p, nullptr, gWide, gText, &gWord);
     }},
    {"getnetbyname", 1101, 1, "FAKE:getnetbyname ",
     [](FARPROC p) { return Typed<void *, const char *>(p, "loopback"); }},
    {"WSARecvEx", 1107, 4, "FAKE:WSARecvEx ",
     [](FARPROC p) {
         int flags = 0;
         return Typed<int, SOCKET, char *, int, int *>(p, 7, gText, 16, &flags);
     }},
    {"s_perror", 1108, 1, "FAKE:s_perror ",
     [](FARPROC p) { return Typed<int, const char *>(p, "message"); }},
    {"GetAddressByNameA", 1109, 10, "FAKE:GetAddressByNameA ",
     [](FARPROC p) {
         // Lives only as long as the lambda, which is enough because the pointer is used just for
         // the one call.
         int protocols[2] = {6, 0};
         return Typed<int, DWORD, GUID *, char *, int *, DWORD, void *, void *, DWORD *, char *,
                      DWORD *>(p, 0, Guid(), gText, protocols, 0, nullptr, gText, &gWord, gText,
                               &gWord);
     }},
    {"GetAddressByNameW", 1110, 10, "FAKE:GetAddressByNameW ",
     [](FARPROC p) {
         return Typed<int, DWORD, GUID *, wchar_t *, int *, DWORD, void *, void *, DWORD *,
                      wchar_t *, DWORD *>(p, 0, Guid(), gWide, nullptr, 0, nullptr, gText, &gWord,
                                          gWide, &gWord);
     }},
    {"EnumProtocolsA", 1111, 3, "FAKE:EnumProtocolsA ",
     [](FARPROC p) { return Typed<int, int *, void *, DWORD *>(p, nullptr, gText, &gWord); }},
    {"EnumProtocolsW", 1112, 3, "FAKE:EnumProtocolsW ",
     [](FARPROC p) { return Typed<int, int *, void *, DWORD *>(p, nullptr, gText, &gWord); }},
    {"GetTypeByNameA", 1113, 2, "FAKE:GetTypeByNameA ",
     [](FARPROC p) { return Typed<int, char *, GUID *>(p, gText, Guid()); }},
    {"GetTypeByNameW", 1114, 2, "FAKE:GetTypeByNameW ",
     [](FARPROC p) { return Typed<int, wchar_t *, GUID *>(p, gWide, Guid()); }},
    {"GetNameByTypeA", 1115, 3, "FAKE:GetNameByTypeA  ",
     [](FARPROC p) { return Typed<int, GUID *, char *, DWORD>(p, Guid(), gText, 16); }},
    {"GetNameByTypeW", 1116, 3, "FAKE:GetNameByTypeW  ",
     [](FARPROC p) { return Typed<int, GUID *, wchar_t *, DWORD>(p, Guid(), gWide, 16); }},
    {"SetServiceA", 1117, 6, "FAKE:SetServiceA ",
     [](FARPROC p) {
         return Typed<int, DWORD, DWORD, DWORD, void *, void *, DWORD *>(p, 1, 2, 0, gText, nullptr,
                                                                         &gWord);
     }},
    {"SetServiceW", 1118, 6, "FAKE:SetServiceW  ",
     [](FARPROC p) {
         return Typed<int, DWORD, DWORD, DWORD, void *, void *, DWORD *>(p, 1, 2, 0, gText, nullptr,
                                                                         &gWord);
     }},
    {"GetServiceA", 1119, 7, "FAKE:GetServiceA ",
     [](FARPROC p) {
         return Typed<int, DWORD, GUID *, char *, DWORD, void *, DWORD *, void *>(
             p, 0, Guid(), gText, 1, gText, &gWord, nullptr);
     }},
    {"GetServiceW", 1120, 7, "FAKE:GetServiceW ",
     [](FARPROC p) {
         return Typed<int, DWORD, GUID *, wchar_t *, DWORD, void *, DWORD *, void *>(
             p, 0, Guid(), gWide, 1, gText, &gWord, nullptr);
     }},
    {"TransmitFile", 1140, 7, "FAKE:TransmitFile ",
     [](FARPROC p) {
         return Typed<BOOL, SOCKET, HANDLE, DWORD, DWORD, OVERLAPPED *, void *, DWORD>(
             p, 7, INVALID_HANDLE_VALUE, 0, 0, nullptr, nullptr, 0);
     }},
};

class StubTest : public SocketsTest, public ::testing::WithParamInterface<StubCase> {};

TEST_P(StubTest, ReturnsZeroWritesItsAlarmAndRemovesItsArguments) {
    const StubCase &c = GetParam();
    Startup(); // anything the stub sent to the server would show as a request
    // MAKEINTRESOURCEA passes the ordinal in place of a name, so this also checks the export's
    // number. The lookup happens once, and both ways of calling use the same address.
    FARPROC p = GetProcAddress(lib_.module, MAKEINTRESOURCEA(c.ordinal));
    ASSERT_NE(nullptr, p) << "no export at ordinal " << c.ordinal;
    const int kCalls = 200;
    // The start values of -1 make the checks fail if StackShift never stored its results.
    int shift = -1, shiftResult = -1, nonZero = 0;
    CallOutcome out = Call([&] {
        // StackShift goes first because it restores the stack itself and can report a wrong count.
        // The typed calls after it trust the callee: with one word too few removed, 200 calls
        // could leave the stack 800 bytes off.
        shift = StackShift(p, c.words, &shiftResult);
        // Many calls in a row: a stub that removed the wrong count would wreck this frame.
        for (int i = 0; i < kCalls; ++i)
            nonZero += c.typed(p) != 0;
        return 0;
    });
    EXPECT_EQ(0, shift) << "the stack moved by " << shift << " bytes across the call";
    EXPECT_EQ(0, shiftResult);
    EXPECT_EQ(0, nonZero);
    // One line from the StackShift call and one from each typed call, 201 identical lines in all,
    // with nothing else between them.
    EXPECT_EQ(Lines(kCalls + 1, std::string(" ALARM:  ") + c.line), out.lines);
    EXPECT_TRUE(out.requests.empty());
    ExpectStored({}, out);
}

INSTANTIATE_TEST_SUITE_P(EntryPoints, StubTest, ::testing::ValuesIn(kStubs), CaseName());

} // namespace
} // namespace zemtest
