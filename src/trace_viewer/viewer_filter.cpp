/*
 * Turns the filter box's text into a set of conditions and tests lines against them.
 * TraceFilterParse lower-cases each word once, so that Holds has only the line's characters to
 * fold while it searches. TraceFilterMatch rejects a line at the first condition that fails, and
 * TraceFilterKeepsAll tells a caller that there is no condition to test.
 */
#include "viewer_filter.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>

namespace zem {

static std::string Lower(const char *text, size_t length) {
    std::string out(text, length);
    for (char &c : out)
        c = char(tolower(static_cast<unsigned char>(c)));
    return out;
}

// Case-blind search of a lower-case `word` in `text`.
static bool Holds(const char *text, const std::string &word) {
    size_t n = word.size();
    for (const char *p = text; *p; ++p) {
        size_t i = 0;
        // The test of p[i] ends a partial match at the terminator, so nothing after the text is
        // read.
        while (i < n && p[i] && char(tolower(static_cast<unsigned char>(p[i]))) == word[i])
            i++;
        if (i == n)
            return true;
    }
    return n == 0;
}

static bool Number(const std::string &digits, int base, uint32_t *out) {
    // Ten characters hold 4294967295, the largest 32-bit value in decimal, and also 0x with eight
    // hex digits.
    if (digits.empty() || digits.size() > 10)
        return false;
    char *end = nullptr;
    unsigned long value = strtoul(digits.c_str(), &end, base);
    if (*end != '\0' || value > UINT32_MAX)
        return false;
    *out = uint32_t(value);
    return true;
}

bool TraceFilterParse(const char *text, TraceFilter *filter) {
    *filter = TraceFilter();
    // Words are gathered on the side, so a bad one part-way through leaves *filter as it was just
    // reset.
    TraceFilter parsed;
    const char *p = text;
    while (*p) {
        while (*p == ' ' || *p == '\t')
            ++p;
        const char *start = p;
        while (*p && *p != ' ' && *p != '\t')
            ++p;
        // Blanks at the end of the text lead here with an empty word, which must not become a
        // condition.
        if (p == start)
            break;
        std::string word = Lower(start, size_t(p - start));
        if (word.compare(0, 4, "pid:") == 0) {
            if (!Number(word.substr(4), 10, &parsed.pid))
                return false;
            parsed.anyPid = false;
        } else if (word.compare(0, 4, "tid:") == 0) {
            if (!Number(word.substr(4), 16, &parsed.tid))
                return false;
            parsed.anyTid = false;
        } else if (word.compare(0, 5, "prog:") == 0) {
            parsed.program = word.substr(5);
        } else {
            parsed.words.push_back(word);
        }
    }
    *filter = parsed;
    return true;
}

bool TraceFilterKeepsAll(const TraceFilter &filter) {
    return filter.anyPid && filter.anyTid && filter.program.empty() && filter.words.empty();
}

bool TraceFilterMatch(const TraceFilter &filter, const TraceRecord &record, const char *program,
                      const char *shown) {
    if (!filter.anyPid && record.pid != filter.pid)
        return false;
    if (!filter.anyTid && record.tid != filter.tid)
        return false;
    if (!filter.program.empty() && !Holds(program, filter.program))
        return false;
    for (const std::string &word : filter.words)
        if (!Holds(shown, word))
            return false;
    return true;
}

} // namespace zem
