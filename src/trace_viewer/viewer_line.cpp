#include "viewer_line.h"

#include <stdio.h>
#include <string.h>

namespace zem {

namespace {

// Registered messages and named clipboard formats live in 0xC000..0xFFFF.
constexpr ULONG_PTR kFirstRegisteredId = 0xC000;
constexpr ULONG_PTR kLastRegisteredId = 0xFFFF;

char Printable(char c) {
    unsigned char u = static_cast<unsigned char>(c);
    return (u < 0x20 || u == 0x7F) ? '.' : c;
}

// Appends up to `length` bytes of `text`, stopping at a NUL. Returns the new used length.
size_t AppendClean(char *out, size_t size, size_t used, const char *text, size_t length) {
    for (size_t i = 0; i < length && text[i] != '\0' && used + 1 < size; ++i)
        out[used++] = Printable(text[i]);
    out[used] = '\0';
    return used;
}

} // namespace

void ViewerTagName(ULONG_PTR id, char *out, size_t size) {
    if (size == 0)
        return;
    out[0] = '\0';
    if (id >= kFirstRegisteredId && id <= kLastRegisteredId && size > 1) {
        char name[kViewerTagMax];
        int n = GetClipboardFormatNameA(UINT(id), name, int(sizeof name));
        if (n > 0) {
            AppendClean(out, size, 0, name, size_t(n));
            return;
        }
    }
    snprintf(out, size, "%lu", static_cast<unsigned long>(id));
}

size_t FormatViewerLine(char *out, size_t size, const SYSTEMTIME &time, DWORD threadId,
                        const char *tag, const char *text, size_t textLength) {
    if (size == 0)
        return 0;
    int n = snprintf(out, size, "[%02u:%02u:%02u.%03u] [%08lX] ", unsigned(time.wHour),
                     unsigned(time.wMinute), unsigned(time.wSecond), unsigned(time.wMilliseconds),
                     static_cast<unsigned long>(threadId));
    size_t used = n < 0 ? 0 : (size_t(n) < size ? size_t(n) : size - 1);
    used = AppendClean(out, size, used, tag, kViewerTagMax);
    if (used + 1 < size) {
        out[used++] = ' ';
        out[used] = '\0';
    }
    if (text == nullptr)
        return used;
    if (textLength > kViewerTextMax)
        textLength = kViewerTextMax;
    return AppendClean(out, size, used, text, textLength);
}

TraceKind ViewerLineKind(const char *text, size_t length) {
    struct Label {
        const char *word;
        TraceKind kind;
    };
    static const Label kLabels[] = {
        {"FATAl:", kTraceFailure}, {"CRITICL:", kTraceFailure}, {"ALARM:", kTraceAlarm},
        {"ANORMAL:", kTraceAlarm}, {"WARNING:", kTraceWarning},
    };
    size_t at = 0;
    while (at < length && at < 3 && text[at] == ' ')
        at++;
    for (const Label &label : kLabels) {
        size_t n = strlen(label.word);
        if (at + n <= length && memcmp(text + at, label.word, n) == 0)
            return label.kind;
    }
    return kTraceNormal;
}

} // namespace zem
