/*
 * Tails a log file by byte offset: a mark stores the file's size, and each later query rereads
 * everything past it, splits it into lines and filters them by fixed column positions. Queries
 * leave the mark alone, so repeated calls see the same lines plus whatever was appended since.
 */
#include "log_tail.h"

#include <stdio.h>

#include "environment.h"

namespace zemtest {

namespace {

unsigned long long FileSize() {
    WIN32_FILE_ATTRIBUTE_DATA data;
    // A log that does not exist yet counts as empty, so a mark taken then covers the file from its
    // first byte.
    if (!GetFileAttributesExA(kLogPath, GetFileExInfoStandard, &data))
        return 0;
    return (static_cast<unsigned long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// "DLL32: [hh:mm:ss.mmm] [nnnnnnnn|tttttttt] " is 42 characters.
constexpr size_t kHeaderLength = 42;

} // namespace

void LogTail::Mark() {
    mark_ = FileSize();
}

std::vector<std::string> LogTail::Lines() const {
    std::vector<std::string> lines;
    std::string text = ReadFileText(kLogPath, mark_);
    // Text after the last line feed is left out, so a half-written line shows up only in a later
    // call.
    size_t start = 0;
    // The library writes in text mode: each line feed lands on disk as CR LF.
    for (size_t lf; (lf = text.find('\n', start)) != std::string::npos; start = lf + 1) {
        size_t end = lf > start && text[lf - 1] == '\r' ? lf - 1 : lf;
        lines.push_back(text.substr(start, end - start));
    }
    return lines;
}

std::vector<std::string> LogTail::LinesOf(const std::string &name, DWORD threadId) const {
    char field[32];
    snprintf(field, sizeof field, "[%s|%08lX] ", LogNameField(name).c_str(),
             (unsigned long)threadId);
    // The prefix "DLL32: [hh:mm:ss.mmm] " takes 22 characters, so a field first found at another
    // column does not count.
    std::vector<std::string> out;
    for (const std::string &line : Lines())
        if (line.find(field) == 22)
            out.push_back(line);
    return out;
}

std::vector<std::string> LogTail::LinesNamed(const std::string &name) const {
    std::string field = "[" + LogNameField(name) + "|";
    std::vector<std::string> out;
    for (const std::string &line : Lines())
        if (line.find(field) == 22)
            out.push_back(line);
    return out;
}

bool LogTail::WaitForLine(const std::function<bool(const std::string &)> &match,
                          DWORD timeoutMs) const {
    DWORD start = GetTickCount();
    for (;;) {
        for (const std::string &line : Lines())
            if (match(line))
                return true;
        // Unsigned subtraction keeps the elapsed time right when the tick count wraps.
        if (GetTickCount() - start >= timeoutMs)
            return false;
        Sleep(20);
    }
}

std::string LogLineText(const std::string &line) {
    // The header, then the label format's own blank, then the 9-character label.
    const size_t textAt = kHeaderLength + 1 + 9;
    if (line.size() < textAt || line.compare(0, 7, "DLL32: ") != 0)
        return std::string();
    return line.substr(textAt);
}

std::string LogNameField(const std::string &name) {
    char field[16];
    // Right-aligned and cut to 8: "abc" gets five leading blanks, "abcdefghij" becomes "abcdefgh".
    snprintf(field, sizeof field, "%8.8s", name.c_str());
    return field;
}

} // namespace zemtest
