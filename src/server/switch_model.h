// The message switch of the server: its configuration, its paths and their states, the
// option store, the client registrations and the per-module counters. Plain records and
// functions without any window or file, so that every rule can be tested on its own; the
// calls (switch_calls.cpp) hold the one lock around them and deliver what they announce.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace zem {

// ===================== results =====================

// Negative, and clear of the library's own -5, -6 and -12, so that a caller can tell
// the switch's refusals from the channel's.
enum SwitchResult : int32_t {
    kSwitchOk = 0,
    kSwitchNotInitialised = -101,
    kSwitchUnknownPath = -102,
    kSwitchNotAvailable = -103,
    kSwitchNotConnected = -104,
    kSwitchBadRequest = -105,
    kSwitchConfigFile = -106,
    kSwitchConfigSection = -107,
    kSwitchConfigLine = -108,
    kSwitchUnknownOption = -109,
    kSwitchTooLong = -110,
    kSwitchUnknownNode = -111,
    kSwitchUnknownModule = -112,
    kSwitchNotRegistered = -113,
    kSwitchNoRecord = -114,
    kSwitchBadFlags = -115,
    kSwitchBadWindow = -116,
};

// The words of a result, without the subject; NULL for a code the switch never gives.
const char *SwitchResultText(int32_t code);

// ===================== limits =====================

constexpr size_t kSwitchMaxPaths = 20;     // what the library's path table holds
constexpr size_t kSwitchMaxName = 49;      // a name with its terminator fits a 50-byte field
constexpr size_t kSwitchMaxValue = 511;    // a value with its terminator fits 512 bytes
constexpr size_t kSwitchMaxConfig = 65536; // bytes of a configuration file we read

// Path state bits, as PathEntry and the callbacks report them.
constexpr uint32_t kPathAvailable = 1;
constexpr uint32_t kPathConnected = 2;
constexpr uint32_t kPathSelected = 4;

// IPC_RESET flags.
constexpr int32_t kResetDisconnect = 1; // every chosen path is disconnected
constexpr int32_t kResetOptions = 2;    // the chosen options go back to their defaults
constexpr int32_t kResetCounters = 4;   // every module's counters go back to 0
constexpr int32_t kResetAll = kResetDisconnect | kResetOptions | kResetCounters;

// Callback events: msgWord of the payload and wParam of the message.
enum SwitchEvent : uint16_t {
    kEventInit = 1,
    kEventShutdown = 2,
    kEventConnected = 3,
    kEventDisconnected = 4,
    kEventSelected = 5,
    kEventDeselected = 6,
    kEventTest = 7,
};

// Per-module counters, in the order of the 32-byte statistics record.
enum SwitchCounter {
    kCountRequests = 0,    // switch requests served
    kCountFailed = 1,      // of those, answered with a refusal
    kCountPathChanges = 2, // connects, disconnects and selects that changed a path
    kCountOptionSets = 3,
    kCountOptionGets = 4,
    kCountCallbacks = 5,     // callbacks delivered to the module's registrations
    kCountLostCallbacks = 6, // callbacks that could not be delivered
    kCountRegistrations = 7, // registrations now held (not a running count)
    kCounterCount = 8,
};

// ===================== records =====================

struct SwitchPath {
    std::string name;
    uint32_t flags;     // kPath* bits
    int32_t number;     // 1-based position in the configuration
    int32_t connects;   // times connected since IPC_INIT
    uint32_t changedBy; // process id of the client that last changed it
};

struct SwitchOption {
    std::string path; // "" for an option of no path
    std::string module;
    std::string name;
    int32_t ndx;
    std::string value;
};

struct SwitchConfig {
    std::string section;
    std::string root; // the root node: "root=" or else the section's name
    std::vector<SwitchPath> paths;
    std::vector<SwitchOption> options;
};

// What a refusal tells: its code, the request that got it, a number (the configuration
// line, or 0) and what it was about (a path, an option, a file or a section).
struct SwitchError {
    int32_t code;
    uint32_t function;
    int32_t detail;
    std::string subject;
};

struct SwitchCaller {
    uint32_t pid;
    uint32_t tid;
};

struct SwitchRegistration {
    SwitchCaller client;
    uint32_t window;    // the client's callback window; 0: registered, nothing is delivered
    uint32_t messageId; // dwData of its callback messages
    int32_t params[4];
    std::string module;
};

struct SwitchModuleCounters {
    std::string module; // "" for clients that registered no module name
    uint32_t counts[kCounterCount];
};

// One callback message for one registration: what the calls send once the lock is gone.
struct SwitchDelivery {
    SwitchCaller target;
    uint32_t window;
    uint32_t messageId;
    uint16_t event;
    uint32_t flags;    // the path's state after the change (0 when not about a path)
    uint32_t sequence; // counts every announcement of the server
    uint32_t causePid;
    std::string text1; // the path name (section for init and shutdown, root node for TEST)
    std::string text2; // the module name of the client that caused it
    uint32_t previous; // the path's state before the change
    uint32_t causeTid;
};

struct SwitchState {
    bool initialised = false;
    SwitchConfig config; // as last loaded, for resets
    std::vector<SwitchPath> paths;
    std::vector<SwitchOption> options;
    std::vector<SwitchRegistration> registrations;
    std::vector<SwitchModuleCounters> counters;
    uint32_t sequence = 0;
};

// ===================== configuration =====================

// The lines of `section` in an INI text (sections and keys compared without case):
//   root=NODE                        the root node, at most once
//   path=NAME[,available|unavailable]
//   option=PATH,MODULE,NAME,NDX,VALUE   PATH may be empty; VALUE is the rest of the line
// Blank lines and lines starting with ';' or '#' are skipped. False with *error filled
// when the section is missing or a line of it does not parse (detail: its line number).
bool SwitchParseConfig(const std::string &text, const std::string &section, SwitchConfig *out,
                       SwitchError *error);

// ===================== the switch =====================

// Each of these returns a SwitchResult (the queries 1 or 0 for yes or no) and appends the
// callbacks it announces to *out.

int32_t SwitchInit(SwitchState *s, const SwitchConfig &config, SwitchCaller caller,
                   std::vector<SwitchDelivery> *out);
// Ends the switch side: paths and options go; registrations and counters stay.
int32_t SwitchShutdown(SwitchState *s, SwitchCaller caller, std::vector<SwitchDelivery> *out);

// One of the kPath* bits of the named path.
int32_t SwitchQuery(const SwitchState &s, const std::string &path, uint32_t bit);
int32_t SwitchConnect(SwitchState *s, const std::string &path, SwitchCaller caller,
                      std::vector<SwitchDelivery> *out);
int32_t SwitchDisconnect(SwitchState *s, const std::string &path, SwitchCaller caller,
                         std::vector<SwitchDelivery> *out);
// One path at a time is selected, server-wide; it must be connected.
int32_t SwitchSelect(SwitchState *s, const std::string &path, SwitchCaller caller,
                     std::vector<SwitchDelivery> *out);
// The available paths in configuration order, or kSwitchNotInitialised.
int32_t SwitchAvailable(const SwitchState &s, std::vector<SwitchPath> *out);

// `path` "" acts on every path; `root` must be "" or the root node; flags kReset*;
// nodeFlags is reserved and must be 0.
int32_t SwitchReset(SwitchState *s, const std::string &path, const std::string &root,
                    int32_t ipcFlags, int32_t nodeFlags, SwitchCaller caller,
                    std::vector<SwitchDelivery> *out);
// A test callback to every registration; the result is how many there are.
int32_t SwitchTest(SwitchState *s, const std::string &root, SwitchCaller caller,
                   std::vector<SwitchDelivery> *out);

int32_t SwitchSetOption(SwitchState *s, const SwitchOption &option);
int32_t SwitchGetOption(const SwitchState &s, const SwitchOption &key, std::string *value);

// One registration per client thread: a new one replaces the thread's earlier one.
int32_t SwitchRegister(SwitchState *s, const SwitchRegistration &registration);
int32_t SwitchDeregister(SwitchState *s, SwitchCaller caller);
void SwitchDropThread(SwitchState *s, SwitchCaller caller);
void SwitchDropProcess(SwitchState *s, uint32_t pid);
// A callback to a window that is gone: its registration goes with it.
void SwitchDropWindow(SwitchState *s, SwitchCaller target, uint32_t window);

// ===================== counters =====================

// The module a caller counts under: its registration's, or "".
std::string SwitchModuleOf(const SwitchState &s, SwitchCaller caller);
void SwitchCount(SwitchState *s, const std::string &module, SwitchCounter counter);
// `module` "" gives the sum over all modules; an unknown module gives
// kSwitchUnknownModule and zeros.
int32_t SwitchStatistics(const SwitchState &s, const std::string &module,
                         uint32_t counts[kCounterCount]);

// ===================== error texts =====================

// The text asiErrorText returns: "" for code 0 (no error). `brief` leaves out the subject.
std::string SwitchErrorText(const SwitchError &error, bool brief);

// ===================== consistency =====================

// The rules every call keeps, checked on the whole state: "" when they all hold, else the
// first one broken. For the tests and fuzzers, after each call; it changes nothing.
std::string SwitchCheck(const SwitchState &s);

} // namespace zem
