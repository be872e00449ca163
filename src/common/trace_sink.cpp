/*
 * Turns a level and a printf-style text into one line and hands it to a separate viewer window,
 * and also supplies labels and a letter-to-mask parser for other trace code. Two constant tables
 * drive the lookups. TraceToViewer joins the pieces: label first, formatted text behind it, then
 * the tag's message id and the viewer handle, both kept in process-wide caches between calls.
 */
#include "trace_sink.h"

#include <stdio.h>
#include <string.h>

namespace zem {

namespace {

struct LevelLabel {
    uint32_t bit;
    const char *window;
    const char *file;
};

// Order is priority, since lookups stop at the first hit. Each window label must be exactly nine
// characters, because TraceToViewer copies that many without looking for a terminator.
const LevelLabel kLabels[] = {
    {kTraceEntry, " ENTRY:  ", "%s ENTRY  : "},    {kTraceExit, "  EXIT:  ", "%s EXIT   : "},
    {kTraceDetail, "DETAIL:  ", "%s DETAIL : "},   {kTracePoll, "  POLL:  ", "%s POLL   : "},
    {kTraceState, " STATE:  ", "%s STATE  : "},    {kTraceFatal, " FATAl:  ", "%s FATAl  : "},
    {kTraceCritical, "CRITICL: ", "%s CRITICL: "}, {kTraceDatacom, "DATACOM: ", "%s DATACOM: "},
    {kTraceInternal, "INTERNL: ", "%s INTERNL: "}, {kTraceAlarm, " ALARM:  ", "%s ALARM  : "},
    {kTraceWarning, "WARNING: ", "%s WARNING: "},  {kTraceAnormal, "ANORMAL: ", "%s ANORMAL: "},
    {kTraceInfo, "  INFO:  ", "%s INFO   : "},     {kTraceData, "  DATA:  ", "%s DATA   : "},
    {kTraceHex, "   HEX:  ", "%s HEX    : "},      {kTraceIpc, "   IPC:  ", "%s IPC    : "},
    {kTraceName, "  NAME:  ", "%s NAME   : "},
};

struct Letter {
    char letter;
    uint32_t bit;
};

const Letter kLetters[] = {
    {'E', kTraceEntry},   {'X', kTraceExit},     {'D', kTraceDetail}, {'A', kTraceDetail},
    {'P', kTracePoll},    {'S', kTraceState},    {'F', kTraceFatal},  {'M', kTraceCritical},
    {'C', kTraceDatacom}, {'*', kTraceInternal}, {'!', kTraceAlarm},  {'W', kTraceWarning},
    {'?', kTraceAnormal}, {'@', kTraceInfo},     {'B', kTraceData},   {'H', kTraceHex},
    {'I', kTraceIpc},     {'N', kTraceName},
};

// The viewer's window, looked up again whenever the cached one is gone.
HWND cachedViewer = reinterpret_cast<HWND>(0xFFFF);

// One-entry cache of the tag's registered message: the library always passes one tag.
char cachedTag[64];
// Zero means no tag is cached yet.
UINT cachedTagId;

// 0xFFFF is both the cache's starting value and HWND_BROADCAST, so sending to it would reach every
// top-level window.
bool NoWindow(HWND w) {
    return w == nullptr || w == reinterpret_cast<HWND>(0xFFFF);
}

UINT TagMessage(const char *tag) {
    if (cachedTagId != 0 && strncmp(cachedTag, tag, sizeof cachedTag) == 0)
        return cachedTagId;
    UINT id = RegisterWindowMessageA(tag);
    // A tag of 64 characters or more would overflow the cache, so it is registered again on each
    // call, which yields the same id.
    if (id != 0 && strlen(tag) < sizeof cachedTag) {
        strcpy(cachedTag, tag);
        cachedTagId = id;
    }
    return id;
}

} // namespace

// With level 0x600 and mask 0x400 the first pass gives DATACOM; with mask 0 the second pass
// ignores the mask and gives CRITICL.
const char *TraceWindowLabel(uint32_t level, uint32_t mask) {
    for (const LevelLabel &l : kLabels)
        if (level & mask & l.bit)
            return l.window;
    for (const LevelLabel &l : kLabels)
        if (level & l.bit)
            return l.window;
    return "         ";
}

// Needs an exact match, so a combined level such as 0x3 gets NULL.
const char *TraceFileLabel(uint32_t level) {
    for (const LevelLabel &l : kLabels)
        if (level == l.bit)
            return l.file;
    return nullptr;
}

// Case-sensitive; unknown letters are skipped and an empty string gives 0. "EX" gives 0x3.
uint32_t ParseTraceLetters(const char *value) {
    uint32_t mask = 0;
    for (const char *c = value; *c; ++c)
        for (const Letter &l : kLetters)
            if (*c == l.letter)
                mask |= l.bit;
    return mask;
}

size_t FormatBounded(char *out, size_t size, const char *format, va_list args) {
    if (size == 0)
        return 0;
    int n = vsnprintf(out, size, format, args);
    if (n < 0) {
        out[0] = '\0';
        return 0;
    }
    // vsnprintf reports the untruncated length: with size 10 and a 12-character result, 9 is
    // returned.
    return size_t(n) < size ? size_t(n) : size - 1;
}

void TraceToViewer(const char *tag, uint32_t level, uint32_t mask, const char *format,
                   va_list args) {
    // Saved before any other call can overwrite it.
    DWORD lastError = GetLastError();
    char text[kTraceTextMax + 64];
    memcpy(text, TraceWindowLabel(level, mask), kTraceWindowLabelLength);
    size_t n = kTraceWindowLabelLength + FormatBounded(text + kTraceWindowLabelLength,
                                                       sizeof text - kTraceWindowLabelLength,
                                                       format, args);
    UINT id = TagMessage(tag);
    if (id != 0) {
        if (!IsWindow(cachedViewer))
            cachedViewer = FindWindowA("Trace Window", "Trace Window");
        HWND viewer = cachedViewer;
        if (!NoWindow(viewer)) {
            // Longer texts go out as 199 characters and a terminator.
            if (n > kTraceTextMax) {
                text[kTraceTextMax - 1] = '\0';
                n = kTraceTextMax;
            }
            COPYDATASTRUCT cds;
            cds.dwData = id;
            // Up to 200 bytes, the count leaves out the terminator.
            cds.cbData = DWORD(n);
            cds.lpData = text;
            // Synchronous, but a hung viewer must not hang the program it watches.
            DWORD_PTR ignored = 0;
            // The text lives on this stack frame, so the call must not return before the viewer
            // has read it; a posted message would not do. The wait ends after 5 seconds at most.
            SendMessageTimeoutA(viewer, WM_COPYDATA, WPARAM(GetCurrentThreadId()),
                                reinterpret_cast<LPARAM>(&cds), SMTO_ABORTIFHUNG, 5000, &ignored);
        }
    }
    SetLastError(lastError);
}

} // namespace zem
