// Reads what was appended to the library's file log since a mark.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

namespace zemtest {

constexpr const char *kLogPath = "c:\\progra~1\\extra\\wsock32.log";

class LogTail {
  public:
    LogTail() { Mark(); }
    // Remembers the file's current end.
    void Mark();
    // The complete lines written after the mark, without their line ends.
    std::vector<std::string> Lines() const;
    // The appended lines whose name and thread fields are "[name|thread]".
    std::vector<std::string> LinesOf(const std::string &name, DWORD threadId) const;
    // The appended lines whose name field is `name` (any thread).
    std::vector<std::string> LinesNamed(const std::string &name) const;
    bool WaitForLine(const std::function<bool(const std::string &)> &match, DWORD timeoutMs) const;

  private:
    unsigned long long mark_ = 0;
};

// The text after the header and the 9-character label of a file-log line, or "" when the
// line has no header.
std::string LogLineText(const std::string &line);
// The 8-character name field, padded as written.
std::string LogNameField(const std::string &name);

} // namespace zemtest
