// The viewer's line: tag lookup and the bounded formatter, kept apart from the window so
// the rules can be checked in-process.
#pragma once

#include "trace_ring.h"

#include <windows.h>
#include <stddef.h>

namespace zem {

// The library cuts its texts to 200 bytes; a foreign sender's longer text is cut here too.
constexpr size_t kViewerTextMax = 200;
constexpr size_t kViewerTagMax = 256;
constexpr size_t kViewerLineMax = 32 + kViewerTagMax + kViewerTextMax;

// Name of the registered message `id` (registered messages and clipboard formats share one
// atom table), or its number when it has none. Always terminated.
void ViewerTagName(ULONG_PTR id, char *out, size_t size);

// "[hh:mm:ss.mmm] [TTTTTTTT] TAG TEXT" without line end. Reads at most `textLength` bytes
// of `text` (fewer at a NUL, never more than kViewerTextMax); control characters show as
// '.', so one message is always one line. Returns the length written (always terminated).
size_t FormatViewerLine(char *out, size_t size, const SYSTEMTIME &time, DWORD threadId,
                        const char *tag, const char *text, size_t textLength);

// The colour of a line from the library's level label at its start: FATAl and CRITICL are
// failures, ALARM and ANORMAL alarms, WARNING a warning.
TraceKind ViewerLineKind(const char *text, size_t length);

} // namespace zem
