// Files, folders, profile keys and child programs of a test, each put back as it was.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace zemtest {

// The folder of the running test program (where the build puts every exe and DLL).
std::string ProgramDir();
std::string ProgramDirFile(const std::string &name);

// A fresh, short-named folder under C:\zemtest, removed with everything in it at the end.
class ScratchDir {
  public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;
    const std::string &Path() const { return path_; }
    std::string File(const std::string &name) const { return path_ + "\\" + name; }
    // Creates a sub-folder (and its parents) and returns its full path.
    std::string MakeDir(const std::string &relative) const;

  private:
    std::string path_;
};

// Makes `dir` the current directory until the end of the scope.
class CurrentDirectory {
  public:
    explicit CurrentDirectory(const std::string &dir);
    ~CurrentDirectory();
    CurrentDirectory(const CurrentDirectory &) = delete;
    CurrentDirectory &operator=(const CurrentDirectory &) = delete;

  private:
    std::string previous_;
};

// One key of section "WSOCK32" of a configuration file. WriteIni adds the channel of the
// pass (channel_pass.h).
struct IniKey {
    std::string key;
    std::string value;
};
bool WriteIni(const std::string &path, const std::vector<IniKey> &keys);

// Sets WIN.INI [ASI] ZEM (or removes it) and restores the old state at the end.
class WinIniZemKey {
  public:
    WinIniZemKey();
    ~WinIniZemKey();
    WinIniZemKey(const WinIniZemKey &) = delete;
    WinIniZemKey &operator=(const WinIniZemKey &) = delete;
    void Set(const char *value); // NULL removes the key

  private:
    bool hadKey_;
    std::string oldValue_;
};

bool CopyInto(const std::string &from, const std::string &to);
// The file from byte `from` on ("" when it cannot be read).
std::string ReadFileText(const std::string &path, unsigned long long from = 0);
bool FileExists(const std::string &path);
bool WaitForFile(const std::string &path, DWORD timeoutMs);
// "key=value" lines of a small report file.
std::string ReportValue(const std::string &report, const std::string &key);

// Runs `exe` in `workDir` and waits for it; returns its exit code, or -1 when it could not
// be started or did not end within the time.
int RunProgram(const std::string &exe, const std::string &workDir, DWORD timeoutMs,
               const std::string &arguments = "");

bool SameDir(std::string a, std::string b);

} // namespace zemtest
