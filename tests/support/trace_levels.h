// The seventeen trace levels with their viewer labels, and the TRACE letters that turn every
// one of them on.
#pragma once

#include <stdint.h>

#include <ostream>

namespace zemtest {

struct TraceLevel {
    const char *name;
    uint32_t bit;
    const char *label; // the 9 characters in front of a viewer text
};

constexpr TraceLevel kTraceLevels[] = {
    {"ENTRY", 0x1, " ENTRY:  "},      {"EXIT", 0x2, "  EXIT:  "},
    {"DETAIL", 0x4, "DETAIL:  "},     {"POLL", 0x8, "  POLL:  "},
    {"STATE", 0x10, " STATE:  "},     {"FATAl", 0x100, " FATAl:  "},
    {"CRITICL", 0x200, "CRITICL: "},  {"DATACOM", 0x400, "DATACOM: "},
    {"INTERNL", 0x800, "INTERNL: "},  {"ALARM", 0x1000, " ALARM:  "},
    {"WARNING", 0x2000, "WARNING: "}, {"ANORMAL", 0x4000, "ANORMAL: "},
    {"INFO", 0x8000, "  INFO:  "},    {"DATA", 0x10000, "  DATA:  "},
    {"HEX", 0x20000, "   HEX:  "},    {"IPC", 0x40000, "   IPC:  "},
    {"NAME", 0x100000, "  NAME:  "},
};

inline void PrintTo(const TraceLevel &level, std::ostream *os) {
    *os << level.name;
}

constexpr const char *kAllTraceLetters = "EXDPSFMC*!W?@BHIN";
constexpr uint32_t kLevelEntry = 0x1;
constexpr uint32_t kLevelExit = 0x2;
constexpr uint32_t kLevelDetail = 0x4;
constexpr uint32_t kLevelState = 0x10;
constexpr uint32_t kLevelWarning = 0x2000;

} // namespace zemtest
