// What the filter box keeps: words the line's text must hold, and the process and thread
// it must come from. "pid:1234" (decimal, as the Process column shows it), "tid:2C" (hex,
// as the Thread column shows it), "prog:name" (part of the program's name); every other
// word must appear in the text, in any case.
#pragma once

#include "trace_ring.h"

#include <stdint.h>

#include <string>
#include <vector>

namespace zem {

struct TraceFilter {
    bool anyPid = true;
    uint32_t pid = 0;
    bool anyTid = true;
    uint32_t tid = 0;
    std::string program;            // lower case; empty for any
    std::vector<std::string> words; // lower case
};

// False when a pid: or tid: word holds no number; *filter then keeps every line.
bool TraceFilterParse(const char *text, TraceFilter *filter);
bool TraceFilterKeepsAll(const TraceFilter &filter);
// `shown` is the text as the Text column shows it (tag, then the sender's text).
bool TraceFilterMatch(const TraceFilter &filter, const TraceRecord &record, const char *program,
                      const char *shown);

} // namespace zem
