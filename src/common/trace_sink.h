// Trace levels, their labels and the viewer sink, shared by the library's trace and the
// traced wait. Nothing here allocates; every write is bounded by its buffer.
#pragma once

#include <windows.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

namespace zem {

enum TraceLevel : uint32_t {
    kTraceEntry = 0x1,
    kTraceExit = 0x2,
    kTraceDetail = 0x4,
    kTracePoll = 0x8,
    kTraceState = 0x10,
    kTraceFatal = 0x100,
    kTraceCritical = 0x200,
    kTraceDatacom = 0x400,
    kTraceInternal = 0x800,
    kTraceAlarm = 0x1000,
    kTraceWarning = 0x2000,
    kTraceAnormal = 0x4000,
    kTraceInfo = 0x8000,
    kTraceData = 0x10000,
    kTraceHex = 0x20000,
    kTraceIpc = 0x40000,
    kTraceName = 0x100000,
};

constexpr uint32_t kTraceDefaultMask = 0x7F00;
constexpr size_t kTraceWindowLabelLength = 9;
constexpr size_t kTraceTextMax = 200;

// The 9-character viewer label of a level. A combined level takes the label of the first
// of its bits, in table order, that the mask lets through; a level without any known bit
// gets nine characters of padding.
const char *TraceWindowLabel(uint32_t level, uint32_t mask);
// The file-log label format ("%s ENTRY  : ") of a level, or NULL when it has none.
const char *TraceFileLabel(uint32_t level);
// Mask from the letters of a TRACE value.
uint32_t ParseTraceLetters(const char *value);

// Formats label + text (cut to 200 bytes as the viewer expects) and sends it to the
// "Trace Window" with WM_COPYDATA, dwData = the id of the message registered under `tag`.
// The caller has already filtered the level. Keeps the caller's last error.
void TraceToViewer(const char *tag, uint32_t level, uint32_t mask, const char *format,
                   va_list args);

// Bounded vsnprintf: always terminated, returns the length written (never above size - 1).
size_t FormatBounded(char *out, size_t size, const char *format, va_list args);

} // namespace zem
