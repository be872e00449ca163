// The message switch's rules (see switch_model.h). Nothing here blocks or sends.
#include "switch_model.h"

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>

namespace zem {

// Keeps the state of one message switch in a SwitchState that the caller passes in: configured
// paths with their state bits, options, registered threads and counters per module.
// SwitchParseConfig turns file text into a SwitchConfig, and SwitchInit copies that into the
// state; until then the path, option, reset and test calls answer kSwitchNotInitialised, while
// registering and counting work regardless. A change of path state goes through ChangePath and
// Announce, which append deliveries to the caller's list for sending later. There is no locking in
// these functions, so the caller holds its lock around each call, as switch_calls.cpp does.
// SwitchCheck verifies the rules that the other functions keep between them.
const char *SwitchResultText(int32_t code) {
    switch (code) {
    case kSwitchOk:
        return "no error";
    case kSwitchNotInitialised:
        return "the switch is not initialised";
    case kSwitchUnknownPath:
        return "no such path";
    case kSwitchNotAvailable:
        return "the path is not available";
    case kSwitchNotConnected:
        return "the path is not connected";
    case kSwitchBadRequest:
        return "malformed request";
    case kSwitchConfigFile:
        return "configuration file cannot be read";
    case kSwitchConfigSection:
        return "configuration section not found";
    case kSwitchConfigLine:
        return "bad configuration line";
    case kSwitchUnknownOption:
        return "no such option";
    case kSwitchTooLong:
        return "a name or value is too long";
    case kSwitchUnknownNode:
        return "no such root node";
    case kSwitchUnknownModule:
        return "no such module";
    case kSwitchNotRegistered:
        return "the thread is not registered";
    case kSwitchNoRecord:
        return "no error recorded";
    case kSwitchBadFlags:
        return "unknown flags";
    case kSwitchBadWindow:
        return "the callback window is not the caller's";
    }
    // A null pointer marks an unknown code; SwitchErrorText tests for it and prints the number
    // instead.
    return nullptr;
}

// ---- configuration ----

static std::string Trim(const std::string &text) {
    // The carriage return counts as blank because SwitchParseConfig splits at the newline alone,
    // so a file with CRLF line ends leaves one at the end of each line.
    size_t first = text.find_first_not_of(" \t\r");
    // Blank text has to leave here: substr with npos as its start would throw.
    if (first == std::string::npos)
        return "";
    size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// Folds A to Z alone, whatever the locale; other bytes must match exactly. It serves the keywords
// and section names of the configuration, while names of paths, options, modules and root nodes
// are compared with their case.
static bool SameWithoutCase(const std::string &a, const std::string &b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); i++) {
        char x = a[i] >= 'A' && a[i] <= 'Z' ? char(a[i] - 'A' + 'a') : a[i];
        char y = b[i] >= 'A' && b[i] <= 'Z' ? char(b[i] - 'A' + 'a') : b[i];
        if (x != y)
            return false;
    }
    return true;
}

// A name fits its 50-byte field with a terminator and holds no control character.
static bool NameOk(const std::string &name, bool mayBeEmpty) {
    if (name.empty())
        return mayBeEmpty;
    if (name.size() > kSwitchMaxName)
        return false;
    // The cast matters where char is signed: a byte from 0x80 up would be negative there, and a
    // name with accented letters would be refused as if it held control characters.
    for (char c : name)
        if (uint8_t(c) < 0x20)
            return false;
    return true;
}

// The comma-separated fields of a value, each trimmed; the last takes the rest of the line.
static std::vector<std::string> Fields(const std::string &value, size_t count) {
    std::vector<std::string> fields;
    size_t start = 0;
    // Splitting stops one field short of `count`, so commas in the last field survive: with a
    // count of 5, "P1, , SIZE, 2, a,b" gives "P1", "", "SIZE", "2" and "a,b".
    while (fields.size() + 1 < count) {
        size_t comma = value.find(',', start);
        if (comma == std::string::npos)
            break;
        fields.push_back(Trim(value.substr(start, comma - start)));
        start = comma + 1;
    }
    // Runs even for an empty value, so the result has at least one field and callers may read f[0]
    // without a test. After a trailing comma `start` equals the size, which substr accepts and
    // answers with an empty text.
    fields.push_back(Trim(value.substr(start)));
    return fields;
}

static bool ParseInt(const std::string &text, int32_t *out) {
    // Eleven characters are enough for the longest value, -2147483648.
    if (text.empty() || text.size() > 11)
        return false;
    char *end = nullptr;
    long v = strtol(text.c_str(), &end, 10);
    // strtol stops at the first character it cannot use, so both "12x" and "abc" leave `end` on a
    // letter and are refused.
    if (*end != '\0' || v < INT32_MIN || v > INT32_MAX)
        return false;
    *out = int32_t(v);
    return true;
}

// Returns the address of the first match inside `paths`, valid until that vector changes.
// PathsCheck relies on it being the first one to detect duplicates.
static const SwitchPath *FindPathIn(const std::vector<SwitchPath> &paths, const std::string &name) {
    for (const SwitchPath &p : paths)
        if (p.name == name)
            return &p;
    return nullptr;
}

// An option is identified by these four fields together, compared exactly; the value is not part
// of the key.
static bool SameOptionKey(const SwitchOption &a, const SwitchOption &b) {
    return a.path == b.path && a.module == b.module && a.name == b.name && a.ndx == b.ndx;
}

// Applies one "key = value" line to `config`. False stands for an unknown key as well as a bad
// value, and either one makes SwitchParseConfig give up the whole file.
static bool ParseLine(const std::string &key, const std::string &value, SwitchConfig *config,
                      bool *rootSeen) {
    if (SameWithoutCase(key, "root")) {
        // `rootSeen` is kept apart from config->root so that a second root line is refused instead
        // of replacing the first.
        if (*rootSeen || !NameOk(value, false))
            return false;
        *rootSeen = true;
        config->root = value;
        return true;
    }
    if (SameWithoutCase(key, "path")) {
        std::vector<std::string> f = Fields(value, 2);
        // Paths are numbered from 1 in file order, so the first gets 1 and the third 3; PathsCheck
        // later insists on this. A path without a second field is available.
        SwitchPath path = {f[0], kPathAvailable, int32_t(config->paths.size() + 1), 0, 0};
        if (f.size() == 2) {
            if (SameWithoutCase(f[1], "unavailable"))
                path.flags = 0;
            else if (!SameWithoutCase(f[1], "available"))
                return false;
        }
        // A repeated name is refused because lookups go by name and stop at the first match, so
        // the second path could not be reached.
        if (!NameOk(path.name, false) || path.name.find(',') != std::string::npos ||
            FindPathIn(config->paths, path.name) || config->paths.size() >= kSwitchMaxPaths)
            return false;
        config->paths.push_back(path);
        return true;
    }
    if (SameWithoutCase(key, "option")) {
        std::vector<std::string> f = Fields(value, 5);
        if (f.size() != 5)
            return false;
        // The index starts as 0 and is filled by ParseInt in the condition below. Path and module
        // may be empty, the option name may not. The path is not looked up, so an option may stand
        // before its path line or name a path that the file does not have.
        SwitchOption option = {f[0], f[1], f[2], 0, f[4]};
        if (!NameOk(option.path, true) || !NameOk(option.module, true) ||
            !NameOk(option.name, false) || !ParseInt(f[3], &option.ndx) ||
            option.value.size() > kSwitchMaxValue)
            return false;
        // Two lines with the same key are an error, not an override.
        for (const SwitchOption &o : config->options)
            if (SameOptionKey(o, option))
                return false;
        config->options.push_back(option);
        return true;
    }
    return false;
}

// Reads the one wanted section of a configuration text. The result is built in a local copy and
// handed over at the end, so `out` is untouched on failure. The error's function field is left 0
// here, and CallInit fills it in.
bool SwitchParseConfig(const std::string &text, const std::string &section, SwitchConfig *out,
                       SwitchError *error) {
    SwitchConfig config;
    config.section = section;
    bool inSection = false, found = false, rootSeen = false;
    int32_t number = 0;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // The last line may lack its newline. `start` then becomes one more than the size, which
        // ends the loop.
        if (end == std::string::npos)
            end = text.size();
        std::string line = Trim(text.substr(start, end - start));
        start = end + 1;
        // Counts blank lines, comments and other sections too, so that the number in an error is
        // the line's position in the file, from 1.
        number++;
        // A comment mark counts at the start of a line only; a ';' or '#' further on belongs to
        // the value.
        if (line.empty() || line[0] == ';' || line[0] == '#')
            continue;
        if (line[0] == '[') {
            size_t close = line.find(']');
            // A header without ']' matches nothing and so ends the current section. "[ Main ]"
            // matches "main", since the name is trimmed and its case ignored. A section that
            // appears twice is read as one, with the lines of both.
            inSection = close != std::string::npos &&
                        SameWithoutCase(Trim(line.substr(1, close - 1)), section);
            found = found || inSection;
            continue;
        }
        // Lines of other sections are skipped before any check, so mistakes there do not matter.
        if (!inSection)
            continue;
        size_t equals = line.find('=');
        // The first '=' splits the line, so a value may itself contain '='.
        bool ok = equals != std::string::npos &&
                  ParseLine(Trim(line.substr(0, equals)), Trim(line.substr(equals + 1)), &config,
                            &rootSeen);
        if (!ok) {
            *error = {kSwitchConfigLine, 0, number, section};
            return false;
        }
    }
    // An empty section name is refused even if a header such as "[]" matched it; SwitchCheck
    // counts an initialised switch without a section as broken.
    if (!found || section.empty()) {
        *error = {kSwitchConfigSection, 0, 0, section};
        return false;
    }
    // Without a root line the node takes the section's name as the caller spelled it, cut to what
    // a name field holds.
    if (!rootSeen)
        config.root = section.substr(0, kSwitchMaxName);
    *out = config;
    return true;
}

// ---- announcements ----

static SwitchRegistration *FindRegistration(SwitchState *s, SwitchCaller caller) {
    // The pointer goes into the registration list, so it must not be used after a registration is
    // added or dropped.
    for (SwitchRegistration &r : s->registrations)
        if (r.client.pid == caller.pid && r.client.tid == caller.tid)
            return &r;
    return nullptr;
}

// A thread that is not registered gives "", the same as one registered with an empty module name,
// so both are counted under the one empty module.
std::string SwitchModuleOf(const SwitchState &s, SwitchCaller caller) {
    for (const SwitchRegistration &r : s.registrations)
        if (r.client.pid == caller.pid && r.client.tid == caller.tid)
            return r.module;
    return "";
}

// One callback to every registration that has a window; all carry the same sequence.
static void Announce(SwitchState *s, uint16_t event, const std::string &text, uint32_t previous,
                     uint32_t flags, SwitchCaller caller, std::vector<SwitchDelivery> *out) {
    // The sequence advances even if no registration has a window, so a gap between received
    // numbers can mean a change made before the receiver registered.
    uint32_t sequence = ++s->sequence;
    std::string module = SwitchModuleOf(*s, caller);
    for (const SwitchRegistration &r : s->registrations) {
        if (!r.window)
            continue;
        // The caller is not left out: if it is registered with a window, it gets a delivery for
        // its own change. `text` and the causing module become the two texts of the message.
        SwitchDelivery d = {r.client,   r.window, r.messageId, event,    flags,     sequence,
                            caller.pid, text,     module,      previous, caller.tid};
        out->push_back(d);
    }
}

// Sets the new state bits, notes who changed them and announces the change. It does not test
// whether anything differs; callers return early when there is nothing to do.
static void ChangePath(SwitchState *s, SwitchPath *path, uint32_t flags, uint16_t event,
                       SwitchCaller caller, std::vector<SwitchDelivery> *out) {
    // Taken before the overwrite, because the callback carries both the old and the new bits.
    uint32_t previous = path->flags;
    path->flags = flags;
    path->changedBy = caller.pid;
    Announce(s, event, path->name, previous, flags, caller, out);
}

// ---- the switch ----

int32_t SwitchInit(SwitchState *s, const SwitchConfig &config, SwitchCaller caller,
                   std::vector<SwitchDelivery> *out) {
    // Also allowed on a switch that is already initialised: the old paths and options are replaced
    // without disconnect callbacks. Registrations, counters and the sequence carry on.
    s->initialised = true;
    s->config = config;
    // Paths and options are held twice: s->config stays as the file gave it, for SwitchReset and
    // SwitchCheck, while these copies take the changes.
    s->paths = config.paths;
    s->options = config.options;
    Announce(s, kEventInit, config.section, 0, 0, caller, out);
    return kSwitchOk;
}

int32_t SwitchShutdown(SwitchState *s, SwitchCaller caller, std::vector<SwitchDelivery> *out) {
    if (!s->initialised)
        return kSwitchNotInitialised;
    // Copied first, because the configuration is emptied before the announcement that names its
    // section.
    std::string section = s->config.section;
    s->initialised = false;
    s->config = SwitchConfig();
    s->paths.clear();
    s->options.clear();
    // Registrations outlive the shutdown, so their windows still hear of this and of a later
    // SwitchInit. Connected paths get no callback of their own.
    Announce(s, kEventShutdown, section, 0, 0, caller, out);
    return kSwitchOk;
}

// Tests for initialisation before the name, so a switch that is not running answers
// kSwitchNotInitialised for any path. `index` is set on success only.
static int32_t FindPath(const SwitchState &s, const std::string &name, size_t *index) {
    if (!s.initialised)
        return kSwitchNotInitialised;
    for (size_t i = 0; i < s.paths.size(); i++)
        if (s.paths[i].name == name) {
            *index = i;
            return kSwitchOk;
        }
    return kSwitchUnknownPath;
}

// The same lookup for callers that change the path. The pointer holds until SwitchInit or
// SwitchShutdown replaces the list; changing flags does not move it.
static int32_t FindPath(SwitchState *s, const std::string &name, SwitchPath **path) {
    size_t index = 0;
    int32_t rc = FindPath(*s, name, &index);
    if (rc == kSwitchOk)
        *path = &s->paths[index];
    return rc;
}

// The named path when it has the state bit `needs`; else `refusal`.
static int32_t FindPathWith(SwitchState *s, const std::string &name, uint32_t needs,
                            int32_t refusal, SwitchPath **path) {
    int32_t rc = FindPath(s, name, path);
    // A missing path is reported as such; `refusal` is used only for a path that exists but lacks
    // the bit.
    if (rc == kSwitchOk && !((*path)->flags & needs))
        return refusal;
    return rc;
}

// Answers 1 or 0 for the bit, or a refusal code, so the result cannot be used as a plain true or
// false.
int32_t SwitchQuery(const SwitchState &s, const std::string &path, uint32_t bit) {
    size_t index = 0;
    int32_t rc = FindPath(s, path, &index);
    if (rc != kSwitchOk)
        return rc;
    return (s.paths[index].flags & bit) ? 1 : 0;
}

int32_t SwitchConnect(SwitchState *s, const std::string &path, SwitchCaller caller,
                      std::vector<SwitchDelivery> *out) {
    SwitchPath *p = nullptr;
    int32_t rc = FindPathWith(s, path, kPathAvailable, kSwitchNotAvailable, &p);
    if (rc != kSwitchOk)
        return rc;
    // Connecting twice succeeds, but gives no callback, adds nothing to `connects` and leaves
    // changedBy as it was.
    if (p->flags & kPathConnected)
        return kSwitchOk;
    // Counts real transitions only; SwitchCheck expects a connected path to have at least one.
    p->connects++;
    ChangePath(s, p, p->flags | kPathConnected, kEventConnected, caller, out);
    return kSwitchOk;
}

int32_t SwitchDisconnect(SwitchState *s, const std::string &path, SwitchCaller caller,
                         std::vector<SwitchDelivery> *out) {
    SwitchPath *p = nullptr;
    int32_t rc = FindPathWith(s, path, kPathConnected, kSwitchNotConnected, &p);
    if (rc != kSwitchOk)
        return rc;
    // Selection goes with the connection, since a selected path must be connected. Listeners get
    // one disconnect event whose old and new bits show both losses, with no separate deselect
    // event.
    ChangePath(s, p, p->flags & ~(kPathConnected | kPathSelected), kEventDisconnected, caller, out);
    return kSwitchOk;
}

int32_t SwitchSelect(SwitchState *s, const std::string &path, SwitchCaller caller,
                     std::vector<SwitchDelivery> *out) {
    SwitchPath *p = nullptr;
    int32_t rc = FindPathWith(s, path, kPathConnected, kSwitchNotConnected, &p);
    if (rc != kSwitchOk)
        return rc;
    if (p->flags & kPathSelected)
        return kSwitchOk;
    // The old selection is cleared first, so two paths are at no time selected together. Switching
    // from A to B gives a deselect for A with sequence 8, say, then a select for B with 9. B
    // itself cannot match here, as the test above has returned if it was selected.
    for (SwitchPath &other : s->paths)
        if (other.flags & kPathSelected)
            ChangePath(s, &other, other.flags & ~kPathSelected, kEventDeselected, caller, out);
    ChangePath(s, p, p->flags | kPathSelected, kEventSelected, caller, out);
    return kSwitchOk;
}

int32_t SwitchAvailable(const SwitchState &s, std::vector<SwitchPath> *out) {
    if (!s.initialised)
        return kSwitchNotInitialised;
    // Cleared after the test, so a refusal leaves the list untouched. Connected paths are listed
    // too, because they keep their available bit.
    out->clear();
    for (const SwitchPath &p : s.paths)
        if (p.flags & kPathAvailable)
            out->push_back(p);
    return int32_t(out->size());
}

// Carries out the resets whose bits are set in `ipcFlags`, for one path or, with an empty name,
// for all. The checks come before the first change, so a refusal leaves the state as it was. With
// no bit set it succeeds and does nothing.
int32_t SwitchReset(SwitchState *s, const std::string &path, const std::string &root,
                    int32_t ipcFlags, int32_t nodeFlags, SwitchCaller caller,
                    std::vector<SwitchDelivery> *out) {
    if (!s->initialised)
        return kSwitchNotInitialised;
    if ((ipcFlags & ~kResetAll) != 0 || nodeFlags != 0)
        return kSwitchBadFlags;
    // An empty root stands for the configured one; SwitchTest has no such shortcut.
    if (!root.empty() && root != s->config.root)
        return kSwitchUnknownNode;
    SwitchPath *chosen = nullptr;
    if (!path.empty()) {
        int32_t rc = FindPath(s, path, &chosen);
        if (rc != kSwitchOk)
            return rc;
    }
    // Each disconnected path is announced separately, so resetting two connected paths uses two
    // sequence numbers.
    if (ipcFlags & kResetDisconnect)
        for (SwitchPath &p : s->paths)
            if ((!chosen || chosen == &p) && (p.flags & kPathConnected))
                ChangePath(s, &p, p.flags & ~(kPathConnected | kPathSelected), kEventDisconnected,
                           caller, out);
    if (ipcFlags & kResetOptions) {
        // Options of the chosen path (all, without one) go back to what the file said.
        std::vector<SwitchOption> kept;
        // With a chosen path, options of other paths, and those with an empty path, are kept as
        // they are now. The file's options for the chosen path are then added, so one set at run
        // time that the file lacks disappears. Without a path nothing is kept and the list becomes
        // the file's.
        for (const SwitchOption &o : s->options)
            if (chosen && o.path != chosen->name)
                kept.push_back(o);
        for (const SwitchOption &o : s->config.options)
            if (!chosen || o.path == chosen->name)
                kept.push_back(o);
        s->options = kept;
    }
    // Counters belong to modules, not paths, so a chosen path does not narrow this step. The
    // registration count is spared because it mirrors the list of registrations, which a reset
    // does not touch.
    if (ipcFlags & kResetCounters)
        for (SwitchModuleCounters &m : s->counters)
            for (size_t i = 0; i < kCounterCount; i++)
                if (i != kCountRegistrations)
                    m.counts[i] = 0;
    return kSwitchOk;
}

int32_t SwitchTest(SwitchState *s, const std::string &root, SwitchCaller caller,
                   std::vector<SwitchDelivery> *out) {
    if (!s->initialised)
        return kSwitchNotInitialised;
    if (root != s->config.root)
        return kSwitchUnknownNode;
    // `out` may already hold deliveries, so the answer is the difference: the number of callbacks
    // queued by this test, 0 when no registration has a window. It does not tell whether they
    // arrive.
    size_t before = out->size();
    Announce(s, kEventTest, root, 0, 0, caller, out);
    return int32_t(out->size() - before);
}

// ---- options ----

int32_t SwitchSetOption(SwitchState *s, const SwitchOption &option) {
    if (!s->initialised)
        return kSwitchNotInitialised;
    // The limits are those of ParseLine. An empty option name or a control character is answered
    // with kSwitchTooLong as well.
    if (!NameOk(option.path, true) || !NameOk(option.module, true) || !NameOk(option.name, false) ||
        option.value.size() > kSwitchMaxValue)
        return kSwitchTooLong;
    for (SwitchOption &o : s->options)
        if (SameOptionKey(o, option)) {
            // Changes the live copy only; the file's value stays in s->config for SwitchReset to
            // bring back.
            o.value = option.value;
            return kSwitchOk;
        }
    s->options.push_back(option);
    return kSwitchOk;
}

int32_t SwitchGetOption(const SwitchState &s, const SwitchOption &key, std::string *value) {
    if (!s.initialised)
        return kSwitchNotInitialised;
    // The whole key must match. There is no fallback to a more general entry: an option stored
    // with an empty module is not found when asked for with a module name.
    for (const SwitchOption &o : s.options)
        if (SameOptionKey(o, key)) {
            *value = o.value;
            return kSwitchOk;
        }
    return kSwitchUnknownOption;
}

// ---- registrations and counters ----

static SwitchModuleCounters *CountersOf(SwitchState *s, const std::string &module) {
    for (SwitchModuleCounters &m : s->counters)
        if (m.module == module)
            return &m;
    // Adding a set may move the others, so a returned pointer must be used before the next call
    // that can add one. No function here removes a set, so a module keeps its figures after its
    // last thread has gone.
    SwitchModuleCounters m = {module, {}};
    s->counters.push_back(m);
    return &s->counters.back();
}

void SwitchCount(SwitchState *s, const std::string &module, SwitchCounter counter) {
    // The counter is used directly as an index, so it must lie below kCounterCount.
    CountersOf(s, module)->counts[counter]++;
}

// The registration count of every module, from the list itself.
static void Recount(SwitchState *s) {
    // Zeroing first is what brings a module without registrations back to 0, as the second loop
    // visits only modules that still hold one. Whoever changes the list must call this afterwards.
    for (SwitchModuleCounters &m : s->counters)
        m.counts[kCountRegistrations] = 0;
    for (const SwitchRegistration &r : s->registrations)
        CountersOf(s, r.module)->counts[kCountRegistrations]++;
}

int32_t SwitchRegister(SwitchState *s, const SwitchRegistration &registration) {
    if (!NameOk(registration.module, true))
        return kSwitchTooLong;
    // A thread holds one registration, so a second call replaces the window, message and module of
    // the first. If the thread moves from module A to B, the recount takes one from A and gives it
    // to B.
    SwitchRegistration *known = FindRegistration(s, registration.client);
    if (known)
        *known = registration;
    else
        s->registrations.push_back(registration);
    Recount(s);
    return kSwitchOk;
}

int32_t SwitchDeregister(SwitchState *s, SwitchCaller caller) {
    // Tested here because SwitchDropThread says nothing when there is no match. After a successful
    // drop the thread has no module, so CallDeregister's own request is counted under the empty
    // one.
    if (!FindRegistration(s, caller))
        return kSwitchNotRegistered;
    SwitchDropThread(s, caller);
    return kSwitchOk;
}

// Drops the registrations that `pred` picks, keeps the order of the rest and recounts, so the
// figures stay in step with the list.
template <typename Pred> static void DropWhere(SwitchState *s, Pred pred) {
    std::vector<SwitchRegistration> &r = s->registrations;
    r.erase(std::remove_if(r.begin(), r.end(), pred), r.end());
    Recount(s);
}

void SwitchDropThread(SwitchState *s, SwitchCaller caller) {
    DropWhere(s, [&](const SwitchRegistration &r) {
        return r.client.pid == caller.pid && r.client.tid == caller.tid;
    });
}

void SwitchDropProcess(SwitchState *s, uint32_t pid) {
    DropWhere(s, [&](const SwitchRegistration &r) { return r.client.pid == pid; });
}

// The window is compared too, because Deliver sends without the lock: the thread may have
// registered a new window in the meantime, and that registration must stay.
void SwitchDropWindow(SwitchState *s, SwitchCaller target, uint32_t window) {
    DropWhere(s, [&](const SwitchRegistration &r) {
        return r.client.pid == target.pid && r.client.tid == target.tid && r.window == window;
    });
}

int32_t SwitchStatistics(const SwitchState &s, const std::string &module,
                         uint32_t counts[kCounterCount]) {
    // Zeroed before the search, so an unknown module gives zeros along with its refusal.
    for (size_t i = 0; i < kCounterCount; i++)
        counts[i] = 0;
    // An empty name asks for the sum over the modules and succeeds even when there are no counters
    // yet. The figures of the empty module therefore cannot be had by themselves.
    bool found = module.empty();
    for (const SwitchModuleCounters &m : s.counters)
        if (module.empty() || m.module == module) {
            found = true;
            for (size_t i = 0; i < kCounterCount; i++)
                counts[i] += m.counts[i];
        }
    return found ? kSwitchOk : kSwitchUnknownModule;
}

// ---- error texts ----

std::string SwitchErrorText(const SwitchError &error, bool brief) {
    // No error gives no text, which CallErrorText in turn treats as a bad request.
    if (error.code == kSwitchOk)
        return "";
    const char *words = SwitchResultText(error.code);
    char text[160];
    if (!words)
        snprintf(text, sizeof text, "unknown error %ld", long(error.code));
    else if (brief || error.subject.empty())
        snprintf(text, sizeof text, "%s", words);
    else if (error.detail > 0)
        snprintf(text, sizeof text, "%s %ld in [%.56s]", words, long(error.detail),
                 error.subject.c_str());
    else
        snprintf(text, sizeof text, "%s: %.56s", words, error.subject.c_str());
    return text;
}

// ---- consistency ----

static bool OptionOk(const SwitchOption &o) {
    return NameOk(o.path, true) && NameOk(o.module, true) && NameOk(o.name, false) &&
           o.value.size() <= kSwitchMaxValue;
}

static std::string OptionsCheck(const std::vector<SwitchOption> &options, const char *which) {
    for (size_t i = 0; i < options.size(); i++) {
        if (!OptionOk(options[i]))
            return std::string(which) + " option " + options[i].name + " does not fit its fields";
        // Comparing with earlier entries only looks at each pair once and keeps an option from
        // matching itself.
        for (size_t j = 0; j < i; j++)
            if (SameOptionKey(options[i], options[j]))
                return std::string(which) + " option " + options[i].name + " is there twice";
    }
    return "";
}

// Compares the live paths with the configuration's, position by position, and returns the first
// broken rule, or "" when they agree.
static std::string PathsCheck(const SwitchState &s) {
    const std::vector<SwitchPath> &file = s.config.paths;
    if (file.size() > kSwitchMaxPaths)
        return "more paths than the library's table holds";
    if (s.paths.size() != file.size())
        return "the paths are not the configuration's";
    size_t selected = 0;
    for (size_t i = 0; i < s.paths.size(); i++) {
        const SwitchPath &p = s.paths[i];
        const SwitchPath &f = file[i];
        if (!NameOk(f.name, false) || f.name.find(',') != std::string::npos)
            return "path " + f.name + " has a name no file line gives";
        // The search gives the first path of that name, so a different address means an earlier
        // entry has it already.
        if (FindPathIn(file, f.name) != &f)
            return "path " + f.name + " is there twice";
        // The configuration's copy must still look as parsed: numbered by position, with no
        // connected or selected bit and no connections counted. This catches a change written to
        // s->config instead of s->paths.
        if (f.number != int32_t(i + 1) || (f.flags & ~kPathAvailable) != 0 || f.connects != 0)
            return "the configuration's path " + f.name + " has changed";
        if (p.name != f.name || p.number != f.number)
            return "path " + p.name + " is not the configuration's path " + f.name;
        // Availability comes from the file, and connecting, selecting and resetting leave it
        // alone.
        if ((p.flags & kPathAvailable) != (f.flags & kPathAvailable))
            return "path " + p.name + " changed its availability";
        if ((p.flags & ~(kPathAvailable | kPathConnected | kPathSelected)) != 0)
            return "path " + p.name + " has unknown state bits";
        if ((p.flags & kPathConnected) && !(p.flags & kPathAvailable))
            return "path " + p.name + " is connected but not available";
        if ((p.flags & kPathSelected) && !(p.flags & kPathConnected))
            return "path " + p.name + " is selected but not connected";
        if (p.connects < 0 || ((p.flags & kPathConnected) && p.connects == 0))
            return "path " + p.name + " has a wrong connection count";
        selected += (p.flags & kPathSelected) != 0;
    }
    if (selected > 1)
        return "more than one path is selected";
    return "";
}

// Returns a description of the first broken rule, or "" when all hold, and changes nothing.
std::string SwitchCheck(const SwitchState &s) {
    if (!s.initialised) {
        // Registrations and counters are allowed without an initialised switch, so they are
        // checked below in both cases.
        if (!s.paths.empty() || !s.options.empty() || !s.config.paths.empty() ||
            !s.config.options.empty() || !s.config.section.empty())
            return "paths or options without an initialised switch";
    } else {
        if (s.config.section.empty())
            return "an initialised switch without a section";
        if (s.config.root.empty() || s.config.root.size() > kSwitchMaxName)
            return "the root node does not fit its field";
        std::string broken = PathsCheck(s);
        if (broken.empty())
            broken = OptionsCheck(s.config.options, "the configuration's");
        if (broken.empty())
            broken = OptionsCheck(s.options, "the switch's");
        if (!broken.empty())
            return broken;
    }
    for (size_t i = 0; i < s.registrations.size(); i++) {
        const SwitchRegistration &r = s.registrations[i];
        if (!NameOk(r.module, true))
            return "registration of module " + r.module + " does not fit its field";
        for (size_t j = 0; j < i; j++)
            if (s.registrations[j].client.pid == r.client.pid &&
                s.registrations[j].client.tid == r.client.tid)
                return "a thread is registered twice";
    }
    for (size_t i = 0; i < s.counters.size(); i++) {
        const SwitchModuleCounters &m = s.counters[i];
        for (size_t j = 0; j < i; j++)
            if (s.counters[j].module == m.module)
                return "module " + m.module + " has two sets of counters";
        // Counts the list afresh and compares it with the stored figure, which shows up a change
        // to the registrations that was not followed by Recount.
        uint32_t held = 0;
        for (const SwitchRegistration &r : s.registrations)
            held += r.module == m.module;
        if (m.counts[kCountRegistrations] != held)
            return "module " + m.module + " counts registrations it does not hold";
    }
    // The loop above starts from the counters and would miss a registration whose module has none,
    // so this one goes the other way.
    for (const SwitchRegistration &r : s.registrations) {
        bool counted = false;
        for (const SwitchModuleCounters &m : s.counters)
            counted = counted || m.module == r.module;
        if (!counted)
            return "module " + r.module + " holds a registration without counters";
    }
    return "";
}

} // namespace zem
