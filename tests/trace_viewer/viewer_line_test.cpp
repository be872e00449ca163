// The line rules in-process: format, tag lookup, and that no text is read past its length.
#include "viewer_line.h"

#include <gtest/gtest.h>

#include <string.h>
#include <string>

namespace {

SYSTEMTIME At(WORD h, WORD m, WORD s, WORD ms) {
    SYSTEMTIME t = {};
    t.wHour = h;
    t.wMinute = m;
    t.wSecond = s;
    t.wMilliseconds = ms;
    return t;
}

std::string Line(const char *text, size_t length, const char *tag = "WSOCK32") {
    char out[zem::kViewerLineMax];
    size_t n = zem::FormatViewerLine(out, sizeof out, At(17, 2, 3, 123), 0x2C, tag, text, length);
    EXPECT_EQ(n, strlen(out));
    return std::string(out, n);
}

// Two pages, the second inaccessible: text placed against the boundary faults on any
// read past its end.
struct GuardedText {
    char *base = nullptr;
    SYSTEM_INFO info = {};
    GuardedText() {
        GetSystemInfo(&info);
        base = static_cast<char *>(
            VirtualAlloc(nullptr, 2 * info.dwPageSize, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
        DWORD old;
        VirtualProtect(base + info.dwPageSize, info.dwPageSize, PAGE_NOACCESS, &old);
    }
    ~GuardedText() { VirtualFree(base, 0, MEM_RELEASE); }
    // Copies `length` bytes so that the last one is the last readable byte.
    const char *Place(const char *bytes, size_t length) {
        char *p = base + info.dwPageSize - length;
        memcpy(p, bytes, length);
        return p;
    }
};

TEST(ViewerLine, HeaderHoldsTimeThreadAndTag) {
    const char text[] = " ENTRY:  WSAStartup(257,)";
    EXPECT_EQ(Line(text, sizeof text - 1),
              "[17:02:03.123] [0000002C] WSOCK32  ENTRY:  WSAStartup(257,)");
    char out[zem::kViewerLineMax];
    zem::FormatViewerLine(out, sizeof out, At(0, 0, 0, 7), 0xFFFFFFFF, "T", "x", 1);
    EXPECT_STREQ(out, "[00:00:00.007] [FFFFFFFF] T x");
}

TEST(ViewerLine, TextRules) {
    const std::string head = "[17:02:03.123] [0000002C] WSOCK32 ";
    const std::string longText(250, 'a');
    struct Case {
        const char *name;
        std::string bytes;
        size_t length;
        std::string shown;
    } cases[] = {
        {"no terminator", "  EXIT:  done", 13, "  EXIT:  done"},
        {"length shorter than the text", "abcdef", 3, "abc"},
        {"stops at a NUL inside", std::string("ab\0cd", 5), 5, "ab"},
        {"line breaks and tabs are shown as dots", "a\r\nb\tc\x7f", 7, "a..b.c."},
        {"high bytes are kept", "caf\xe9", 4, "caf\xe9"},
        {"empty", "", 0, ""},
        {"longer than 200 is cut to 200", longText, longText.size(), std::string(200, 'a')},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Line(c.bytes.data(), c.length), head + c.shown) << c.name;
    EXPECT_EQ(Line(nullptr, 5), head) << "no data";
}

TEST(ViewerLine, NeverReadsPastTheLength) {
    GuardedText guard;
    for (size_t length : {size_t(1), size_t(13), size_t(199), size_t(200)}) {
        std::string bytes(length, 'z');
        const char *text = guard.Place(bytes.data(), length);
        EXPECT_EQ(Line(text, length), "[17:02:03.123] [0000002C] WSOCK32 " + bytes) << length;
    }
    // A longer claimed length than the viewer shows: it stops at 200 and stays in bounds.
    const char *text = guard.Place(std::string(200, 'y').data(), 200);
    EXPECT_EQ(Line(text, 100000), "[17:02:03.123] [0000002C] WSOCK32 " + std::string(200, 'y'));
}

TEST(ViewerLine, SmallBufferIsCutAndTerminated) {
    char out[64];
    memset(out, '#', sizeof out);
    size_t n = zem::FormatViewerLine(out, 30, At(1, 2, 3, 4), 1, "WSOCK32", "abcdefghij", 10);
    EXPECT_EQ(n, 29u);
    EXPECT_EQ(std::string(out, n), "[01:02:03.004] [00000001] WSO");
    EXPECT_EQ(out[29], '\0');
    EXPECT_EQ(out[30], '#') << "wrote past the given size";
}

TEST(ViewerTag, RegisteredNameOrNumber) {
    char tag[zem::kViewerTagMax];
    UINT id = RegisterWindowMessageA("ZEM viewer test tag");
    ASSERT_NE(id, 0u);
    zem::ViewerTagName(id, tag, sizeof tag);
    EXPECT_STREQ(tag, "ZEM viewer test tag");

    UINT odd = RegisterWindowMessageA("BAD\tTAG\n");
    ASSERT_NE(odd, 0u);
    zem::ViewerTagName(odd, tag, sizeof tag);
    EXPECT_STREQ(tag, "BAD.TAG.");

    // Below the registered range the number is shown without asking the atom table.
    zem::ViewerTagName(7, tag, sizeof tag);
    EXPECT_STREQ(tag, "7");
    zem::ViewerTagName(0x12345678, tag, sizeof tag);
    EXPECT_STREQ(tag, "305419896");

    // An atom that no longer exists.
    ATOM gone = GlobalAddAtomA("ZEM viewer test gone");
    ASSERT_NE(gone, 0);
    GlobalDeleteAtom(gone);
    zem::ViewerTagName(gone, tag, sizeof tag);
    EXPECT_EQ(std::string(tag), std::to_string(gone));

    char small[4];
    zem::ViewerTagName(id, small, sizeof small);
    EXPECT_STREQ(small, "ZEM");
}

TEST(ViewerLine, KindFromTheLevelLabel) {
    struct Case {
        const char *text;
        zem::TraceKind kind;
    } cases[] = {
        {" FATAl:  no memory", zem::kTraceFailure},   {"CRITICL: lost", zem::kTraceFailure},
        {" ALARM:  closed", zem::kTraceAlarm},        {"ANORMAL: odd", zem::kTraceAlarm},
        {"WARNING: cut", zem::kTraceWarning},         {" ENTRY:  WSAStartup", zem::kTraceNormal},
        {"  EXIT:  ALARM: later", zem::kTraceNormal}, {"", zem::kTraceNormal},
        {"    ALARM: too far in", zem::kTraceNormal}, {" FATAL:  upper L", zem::kTraceNormal},
    };
    for (const Case &c : cases)
        EXPECT_EQ(zem::ViewerLineKind(c.text, strlen(c.text)), c.kind) << c.text;
    // Only the given length is looked at.
    EXPECT_EQ(zem::ViewerLineKind(" ALARM:  x", 5), zem::kTraceNormal);
}

} // namespace
