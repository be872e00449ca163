// The switch-client calls (121 to 139): each request is checked against its record's size
// and fields, applied to the one server-wide switch under its lock, and answered with its
// record. Callbacks go out after the lock is left and before the caller's reply, so a
// caller that is registered itself has seen them when its call returns; the library's
// waits take sent messages, so a thread waiting inside a call still gets them.
#include "server.h"
#include "switch_model.h"

#include <ctype.h>

#include <algorithm>
#include <string>

namespace zem {

static SRWLOCK switchLock = SRWLOCK_INIT;
static SwitchState switchState; // (switchLock)

// How long one callback may hold up the worker that announces it.
constexpr UINT kCallbackWaitMs = 5000;

static SwitchCaller CallerOf(const ClientThread *thread) {
    return SwitchCaller{thread->pid, thread->tid};
}

// ---- texts out of records ----

// The text that a length field and its field image carry. False when the length is
// negative or beyond the field, or when the field is full while the length says less:
// then the caller's text was longer than the field and has been cut.
static bool FieldText(const char *field, size_t width, int32_t length, std::string *out) {
    if (length < 0 || size_t(length) > width)
        return false;
    bool full = memchr(field, 0, width) == nullptr;
    if (full && size_t(length) < width)
        return false;
    out->assign(field, strnlen(field, size_t(length)));
    return true;
}

// ---- the thread's last refusal ----

// The record's image; the subject is cut to its field with room for a terminator.
static void ErrInfoPut(uint8_t out[kErrInfoSize], const SwitchError &error) {
    ErrInfoRecord r = {};
    r.code = error.code;
    r.function = error.function;
    r.detail = error.detail;
    SwitchTextPut(r.subject, kErrInfoSubjectSize - 1, error.subject.c_str(), error.subject.size());
    ErrInfoEncode(out, r);
}

static void RecordError(ClientThread *thread, const SwitchError &error) {
    ErrInfoPut(thread->switchError, error);
    thread->hasSwitchError = true;
}

// Counts the request under the caller's module and keeps a refusal as the thread's last.
// The error calls are counted but never recorded: they read the record.
static void Finish(ClientThread *thread, uint32_t function, int32_t result,
                   const std::string &subject, int32_t detail = 0, bool record = true) {
    {
        ExclusiveHold hold(&switchLock);
        std::string module = SwitchModuleOf(switchState, CallerOf(thread));
        SwitchCount(&switchState, module, kCountRequests);
        if (result < 0)
            SwitchCount(&switchState, module, kCountFailed);
    }
    if (result < 0 && record) {
        RecordError(thread, SwitchError{result, function, detail, subject});
        LogLine(kLogDebug, thread->pid, thread->tid, "switch call %lu refused: %ld (%s)",
                (unsigned long)function, long(result), subject.c_str());
    }
}

// ---- callbacks ----

static void Deliver(const std::vector<SwitchDelivery> &deliveries) {
    for (const SwitchDelivery &d : deliveries) {
        CallBackMessage m = {};
        m.msgWord = d.event;
        m.msgLong1 = d.flags;
        m.msgLong2 = d.sequence;
        m.msgLong3 = d.causePid;
        m.msgLong4 = d.previous;
        m.msgLong5 = d.causeTid;
        m.text1Length = uint32_t(std::min(d.text1.size(), kCallBackTextSize));
        memcpy(m.text1, d.text1.data(), m.text1Length);
        m.text2Length = uint32_t(std::min(d.text2.size(), kCallBackTextSize));
        memcpy(m.text2, d.text2.data(), m.text2Length);
        uint8_t payload[kCallBackPayloadSize];
        CallBackPayloadEncode(payload, m);
        COPYDATASTRUCT copy;
        copy.dwData = d.messageId;
        copy.cbData = DWORD(sizeof payload);
        copy.lpData = payload;
        HWND window = reinterpret_cast<HWND>(uintptr_t(d.window));
        DWORD_PTR answer = 0;
        bool alive = IsWindow(window) != FALSE;
        bool sent = alive && SendMessageTimeoutA(window, WM_COPYDATA, WPARAM(d.event),
                                                 reinterpret_cast<LPARAM>(&copy), SMTO_NORMAL,
                                                 kCallbackWaitMs, &answer) != 0;
        alive = alive && IsWindow(window) != FALSE;
        ExclusiveHold hold(&switchLock);
        SwitchCount(&switchState, SwitchModuleOf(switchState, d.target),
                    sent ? kCountCallbacks : kCountLostCallbacks);
        if (!alive)
            SwitchDropWindow(&switchState, d.target, d.window);
        if (!sent)
            LogLine(kLogInfo, d.target.pid, d.target.tid, "callback %u to %08lX not delivered%s",
                    unsigned(d.event), (unsigned long)d.window,
                    alive ? "" : ": window gone, registration dropped");
    }
}

// ---- replies ----

static void ReplyRecord(Reply *reply, size_t size) {
    reply->send = true;
    reply->data.assign(size, 0);
}

static void PutResult(Reply *reply, size_t offset, int32_t result) {
    PutU32(reply->data.data() + offset, uint32_t(result));
}

// The request's record comes back with its result; a malformed one as a zeroed record.
static void ReplyWithResult(const Request &request, Reply *reply, size_t size, size_t offset,
                            int32_t result) {
    ReplyRecord(reply, size);
    if (request.data.size() == size)
        reply->data = request.data;
    PutResult(reply, offset, result);
}

// ---- the six path calls ----

static int32_t PathCall(ClientThread *thread, const Request &request, Reply *reply) {
    PathRequest r;
    std::string name;
    int32_t result = kSwitchBadRequest;
    std::vector<SwitchDelivery> out;
    bool decoded = PathRequestDecode(RequestPayload(request), &r);
    if (decoded && !FieldText(r.name, kPathNameSize, r.nameLength, &name)) {
        result = r.nameLength < 0 ? kSwitchBadRequest : kSwitchTooLong;
    } else if (decoded) {
        ExclusiveHold hold(&switchLock);
        SwitchCaller caller = CallerOf(thread);
        switch (request.function) {
        case kFnAsiIsConnected:
            result = SwitchQuery(switchState, name, kPathConnected);
            break;
        case kFnAsiIsSelected:
            result = SwitchQuery(switchState, name, kPathSelected);
            break;
        case kFnAsiIsAvailable:
            result = SwitchQuery(switchState, name, kPathAvailable);
            break;
        case kFnAsiConnect:
            result = SwitchConnect(&switchState, name, caller, &out);
            break;
        case kFnAsiDisconnect:
            result = SwitchDisconnect(&switchState, name, caller, &out);
            break;
        case kFnAsiSelect:
            result = SwitchSelect(&switchState, name, caller, &out);
            break;
        }
        if (!out.empty())
            SwitchCount(&switchState, SwitchModuleOf(switchState, caller), kCountPathChanges);
    }
    Finish(thread, request.function, result, name);
    Deliver(out);
    ReplyWithResult(request, reply, kPathRequestSize, kPathOffResult, result);
    return 0;
}

static int32_t CallAvailPaths(ClientThread *thread, const Request &request, Reply *reply) {
    std::vector<SwitchPath> paths;
    int32_t count = kSwitchBadRequest;
    if (request.data.empty()) {
        ExclusiveHold hold(&switchLock);
        count = SwitchAvailable(switchState, &paths);
    }
    Finish(thread, request.function, count, "");
    std::vector<uint8_t> entries(paths.size() * kPathEntrySize);
    for (size_t i = 0; i < paths.size(); i++) {
        PathEntry e = {};
        SwitchTextPut(e.name, kSwitchNameSize - 1, paths[i].name.c_str(), paths[i].name.size());
        e.flags = paths[i].flags;
        e.number = paths[i].number;
        e.connects = paths[i].connects;
        e.changedBy = paths[i].changedBy;
        PathEntryEncode(entries.data() + i * kPathEntrySize, e);
    }
    ReplyRecord(reply, kAvailPathsOffEntries + entries.size());
    AvailPathsReplyEncode(reply->data.data(), reply->data.size(), count, entries.data());
    return 0;
}

// ---- registration ----

static int32_t CallRegister(ClientThread *thread, const Request &request, Reply *reply) {
    RegisterRequest r;
    int32_t result = kSwitchBadRequest;
    std::string module;
    if (RegisterRequestDecode(RequestPayload(request), &r)) {
        module.assign(r.moduleName, strnlen(r.moduleName, kRegisterModuleNameSize));
        module.resize(std::min(module.size(), kSwitchMaxName));
        HWND window = reinterpret_cast<HWND>(uintptr_t(r.window));
        DWORD owner = 0;
        // Callbacks go only to a window of the registering process.
        if (r.window && (!IsWindow(window) || !GetWindowThreadProcessId(window, &owner) ||
                         owner != thread->pid)) {
            result = kSwitchBadWindow;
        } else {
            SwitchRegistration registration = {CallerOf(thread), r.window, r.msgId, {}, module};
            std::copy(r.params, r.params + 4, registration.params);
            ExclusiveHold hold(&switchLock);
            result = SwitchRegister(&switchState, registration);
        }
        LogLine(kLogInfo, thread->pid, thread->tid,
                "asiRegister module \"%s\" window %08lX message %X: %ld", module.c_str(),
                (unsigned long)r.window, unsigned(r.msgId), long(result));
    }
    Finish(thread, request.function, result, module);
    ReplyRecord(reply, kRegisterReplySize);
    RegisterReplyEncode(reply->data.data(), result);
    return 0;
}

static int32_t CallDeregister(ClientThread *thread, const Request &request, Reply *reply) {
    RegisterRequest r;
    int32_t result = kSwitchBadRequest;
    if (RegisterRequestDecode(RequestPayload(request), &r)) {
        ExclusiveHold hold(&switchLock);
        result = SwitchDeregister(&switchState, CallerOf(thread));
    }
    Finish(thread, request.function, result, "");
    ReplyRecord(reply, kRegisterReplySize);
    RegisterReplyEncode(reply->data.data(), result);
    return 0;
}

void SwitchThreadGone(uint32_t pid, uint32_t tid) {
    ExclusiveHold hold(&switchLock);
    SwitchDropThread(&switchState, SwitchCaller{pid, tid});
}

void SwitchProcessGone(uint32_t pid) {
    ExclusiveHold hold(&switchLock);
    SwitchDropProcess(&switchState, pid);
}

void SwitchRegistrationsCopy(std::vector<SwitchRegistration> *out) {
    ExclusiveHold hold(&switchLock);
    *out = switchState.registrations;
}

// ---- IPC management ----

// Opens for reading only, and only a plain file: no device, pipe, folder or share.
// A relative name is taken from the server's working folder.
static int32_t ReadConfigFile(const std::string &name, std::string *text) {
    if (name.empty() || name.find_first_of("*?\"<>|") != std::string::npos ||
        name.compare(0, 2, "\\\\") == 0 || name.compare(0, 2, "//") == 0 ||
        name.find(':', 2) != std::string::npos ||
        (name.size() > 1 && name[1] == ':' && !isalpha(static_cast<unsigned char>(name[0]))))
        return kSwitchConfigFile;
    char full[MAX_PATH];
    DWORD n = GetFullPathNameA(name.c_str(), sizeof full, full, nullptr);
    if (n == 0 || n >= sizeof full || strncmp(full, "\\\\", 2) == 0)
        return kSwitchConfigFile;
    DWORD attributes = GetFileAttributesA(full);
    if (attributes == INVALID_FILE_ATTRIBUTES ||
        (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)))
        return kSwitchConfigFile;
    HANDLE file = CreateFileA(full, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return kSwitchConfigFile;
    int32_t result = kSwitchConfigFile;
    DWORD high = 0;
    DWORD size = GetFileSize(file, &high);
    if (GetFileType(file) == FILE_TYPE_DISK && high == 0 && size != INVALID_FILE_SIZE &&
        size <= kSwitchMaxConfig) {
        text->assign(size, '\0');
        DWORD got = 0;
        if (size == 0 || (ReadFile(file, &(*text)[0], size, &got, nullptr) && got == size))
            result = kSwitchOk;
    }
    CloseHandle(file);
    return result;
}

static int32_t CallInit(ClientThread *thread, const Request &request, Reply *reply) {
    InitRequest r;
    SwitchError error = {kSwitchBadRequest, request.function, 0, ""};
    std::string file, section;
    std::vector<SwitchDelivery> out;
    if (InitRequestDecode(RequestPayload(request), &r)) {
        bool fileOk = FieldText(r.cfgFile, kSwitchNameSize, r.cfgFileLength, &file);
        bool sectionOk = FieldText(r.section, kSwitchNameSize, r.sectionLength, &section);
        std::string text;
        SwitchConfig config;
        if (!fileOk || !sectionOk) {
            error = {kSwitchTooLong, request.function, 0, fileOk ? section : file};
            if (r.cfgFileLength < 0 || r.sectionLength < 0)
                error.code = kSwitchBadRequest;
        } else if (ReadConfigFile(file, &text) != kSwitchOk) {
            error = {kSwitchConfigFile, request.function, 0, file};
        } else if (!SwitchParseConfig(text, section, &config, &error)) {
            error.function = request.function;
        } else {
            ExclusiveHold hold(&switchLock);
            error.code = SwitchInit(&switchState, config, CallerOf(thread), &out);
        }
    }
    Finish(thread, request.function, error.code, error.subject, error.detail);
    LogLine(kLogInfo, thread->pid, thread->tid, "IPC_INIT \"%s\" [%s]: %ld", file.c_str(),
            section.c_str(), long(error.code));
    Deliver(out);
    ReplyWithResult(request, reply, kInitRequestSize, kInitOffResult, error.code);
    // A record of zeros after success.
    ErrInfoPut(reply->data.data() + kInitOffErrInfo,
               error.code == kSwitchOk ? SwitchError{0, 0, 0, ""} : error);
    return 0;
}

static int32_t CallShutdown(ClientThread *thread, const Request &request, Reply *reply) {
    int32_t result = kSwitchBadRequest;
    std::vector<SwitchDelivery> out;
    if (request.data.empty()) {
        ExclusiveHold hold(&switchLock);
        result = SwitchShutdown(&switchState, CallerOf(thread), &out);
    }
    Finish(thread, request.function, result, "");
    Deliver(out);
    ReplyInt(reply, result);
    return 0;
}

static int32_t CallReset(ClientThread *thread, const Request &request, Reply *reply) {
    ResetRequest r;
    int32_t result = kSwitchBadRequest;
    std::string path, root;
    std::vector<SwitchDelivery> out;
    if (ResetRequestDecode(RequestPayload(request), &r)) {
        if (!FieldText(r.pathName, kSwitchNameSize, r.pathNameLength, &path) ||
            !FieldText(r.rootNode, kSwitchNameSize, r.rootNodeLength, &root)) {
            result = kSwitchTooLong;
        } else {
            ExclusiveHold hold(&switchLock);
            result = SwitchReset(&switchState, path, root, r.ipcFlags, r.nodeFlags,
                                 CallerOf(thread), &out);
        }
    }
    Finish(thread, request.function, result, path.empty() ? root : path);
    Deliver(out);
    ReplyWithResult(request, reply, kResetRequestSize, kResetOffResult, result);
    return 0;
}

static int32_t CallTest(ClientThread *thread, const Request &request, Reply *reply) {
    TestRequest r;
    int32_t result = kSwitchBadRequest;
    std::string root;
    std::vector<SwitchDelivery> out;
    if (TestRequestDecode(RequestPayload(request), &r)) {
        // The length is the caller's whole name: one beyond the field was cut.
        if (!FieldText(r.rootNode, kSwitchNameSize, r.rootNodeLength, &root)) {
            result = r.rootNodeLength < 0 ? kSwitchBadRequest : kSwitchTooLong;
        } else {
            ExclusiveHold hold(&switchLock);
            result = SwitchTest(&switchState, root, CallerOf(thread), &out);
        }
    }
    Finish(thread, request.function, result, root);
    Deliver(out);
    ReplyWithResult(request, reply, kTestRequestSize, kTestOffResult, result);
    return 0;
}

static int32_t CallStatistics(ClientThread *thread, const Request &request, Reply *reply) {
    StatisticsRequest r;
    int32_t result = kSwitchBadRequest;
    std::string module;
    uint32_t counts[kCounterCount] = {};
    if (StatisticsRequestDecode(RequestPayload(request), &r)) {
        if (!FieldText(r.modName, kSwitchNameSize, r.modNameLength, &module)) {
            result = kSwitchTooLong;
        } else {
            ExclusiveHold hold(&switchLock);
            result = SwitchStatistics(switchState, module, counts);
        }
    }
    // Counted after the figures are taken: a reply shows the requests before it.
    Finish(thread, request.function, result, module);
    ReplyWithResult(request, reply, kStatisticsRequestSize, kStatisticsOffResult, result);
    IpcStatisticsEncode(reply->data.data() + kStatisticsOffRecord, counts);
    return 0;
}

// ---- options ----

// The texts of an option record. ZEM_GET_OPTION counts each name's terminator in its
// length and caps lengths its own way, so its names are read up to their terminator;
// ZEM_SET_OPTION's lengths must match its texts exactly, and a text that did not fit its
// field is refused rather than stored cut.
static int32_t OptionKey(const ZemOptionRequest &r, bool set, SwitchOption *key) {
    const char *fields[3] = {r.pathName, r.modName, r.optName};
    int32_t lengths[3] = {r.pathNameLength, r.modNameLength, r.optNameLength};
    std::string *texts[3] = {&key->path, &key->module, &key->name};
    for (int i = 0; i < 3; i++) {
        if (lengths[i] < 0)
            return kSwitchBadRequest;
        if (lengths[i] == 0) {
            texts[i]->clear();
            continue;
        }
        size_t n = strnlen(fields[i], kSwitchNameSize);
        if (n == kSwitchNameSize || (set && size_t(lengths[i]) != n))
            return kSwitchTooLong;
        texts[i]->assign(fields[i], n);
    }
    key->ndx = r.ndx;
    if (set) {
        if (r.optValLength < 0)
            return kSwitchBadRequest;
        size_t n = r.optValLength ? strnlen(r.optVal, kZemOptionValueSize) : 0;
        if (n == kZemOptionValueSize || size_t(r.optValLength) != n)
            return kSwitchTooLong;
        key->value.assign(r.optVal, n);
    }
    return kSwitchOk;
}

static std::string OptionSubject(const SwitchOption &o) {
    return o.path + "/" + o.module + "/" + o.name + "[" + std::to_string(o.ndx) + "]";
}

static int32_t CallSetOption(ClientThread *thread, const Request &request, Reply *reply) {
    ZemOptionRequest r;
    SwitchOption option;
    int32_t result = kSwitchBadRequest;
    if (ZemOptionRequestDecode(RequestPayload(request), &r)) {
        result = OptionKey(r, true, &option);
        if (result == kSwitchOk) {
            ExclusiveHold hold(&switchLock);
            result = SwitchSetOption(&switchState, option);
            if (result == kSwitchOk)
                SwitchCount(&switchState, SwitchModuleOf(switchState, CallerOf(thread)),
                            kCountOptionSets);
        }
    }
    Finish(thread, request.function, result, OptionSubject(option));
    ReplyWithResult(request, reply, kZemOptionRequestSize, kZemOptionOffResult, result);
    return 0;
}

// The value goes back with its terminator, and its length counts it, so a buffer of that
// length holds the whole text; the library copies it only into a buffer large enough.
static int32_t CallGetOption(ClientThread *thread, const Request &request, Reply *reply) {
    ZemOptionRequest r = {};
    SwitchOption key;
    std::string value;
    int32_t result = kSwitchBadRequest;
    if (ZemOptionRequestDecode(RequestPayload(request), &r)) {
        result = OptionKey(r, false, &key);
        if (result == kSwitchOk) {
            ExclusiveHold hold(&switchLock);
            result = SwitchGetOption(switchState, key, &value);
            if (result == kSwitchOk)
                SwitchCount(&switchState, SwitchModuleOf(switchState, CallerOf(thread)),
                            kCountOptionGets);
        }
    }
    Finish(thread, request.function, result, OptionSubject(key));
    r.result = result;
    r.length = result == kSwitchOk ? int32_t(value.size() + 1) : 0;
    memset(r.optVal, 0, sizeof r.optVal);
    memcpy(r.optVal, value.data(), std::min(value.size(), kSwitchMaxValue));
    ReplyRecord(reply, kZemOptionRequestSize);
    ZemOptionRequestEncode(reply->data.data(), r);
    return 0;
}

// ---- error information ----

static int32_t CallErrorGet(ClientThread *thread, const Request &request, Reply *reply) {
    ErrorGetReply r = {};
    r.result = kSwitchNoRecord;
    if (thread->hasSwitchError) {
        r.result = kSwitchOk;
        memcpy(r.errInfo, thread->switchError, kErrInfoSize);
    }
    Finish(thread, request.function, r.result, "", 0, false);
    ReplyRecord(reply, kErrorGetReplySize);
    ErrorGetReplyEncode(reply->data.data(), r);
    return 0;
}

// Any record is described, even one the server never made; textParam non-zero asks for
// the words alone. No text (an empty one) for a record without error or a malformed request.
static int32_t CallErrorText(ClientThread *thread, const Request &request, Reply *reply) {
    ErrorTextRequest r;
    ErrInfoRecord info;
    std::string text;
    if (ErrorTextRequestDecode(RequestPayload(request), &r) &&
        ErrInfoDecode(MakePayload(r.errInfo, kErrInfoSize), &info)) {
        SwitchError error = {info.code, info.function, info.detail,
                             std::string(info.subject, strnlen(info.subject, kErrInfoSubjectSize))};
        text = SwitchErrorText(error, r.textParam != 0);
    }
    Finish(thread, request.function, text.empty() ? kSwitchBadRequest : kSwitchOk, "", 0, false);
    ReplyRecord(reply, text.size() + 1);
    ErrorTextReplyEncode(reply->data.data(), reply->data.size(), text.c_str());
    return 0;
}

// Switch calls are refused only while a blocking call waits. Every result field of the
// records lies in the first 28 bytes, so zeros with -105 there serve each call; an error
// text is refused with none.
static void RefuseSwitch(const Request &request, int32_t, Reply *reply) {
    if (request.function == kFnAsiErrorText) {
        ReplyRecord(reply, 1);
        return;
    }
    ReplyRecord(reply, kZemOptionRequestSize);
    for (size_t offset = 0; offset + 4 <= 28; offset += 4)
        PutResult(reply, offset, kSwitchBadRequest);
}

static const CallEntry kCalls[] = {
    {kFnAsiIsConnected, "asiIsConnected", PathCall, RefuseSwitch, false},
    {kFnAsiIsSelected, "asiIsSelected", PathCall, RefuseSwitch, false},
    {kFnAsiIsAvailable, "asiIsAvailable", PathCall, RefuseSwitch, false},
    {kFnAsiSelect, "asiSelect", PathCall, RefuseSwitch, false},
    {kFnAsiConnect, "asiConnect", PathCall, RefuseSwitch, false},
    {kFnAsiDisconnect, "asiDisconnect", PathCall, RefuseSwitch, false},
    {kFnAsiAvailPaths, "asiAvailPaths", CallAvailPaths, RefuseSwitch, false},
    {kFnAsiRegister, "asiRegister", CallRegister, RefuseSwitch, false},
    {kFnAsiDeregister, "asiDeregister", CallDeregister, RefuseSwitch, false},
    {kFnZemGetOption, "ZEM_GET_OPTION", CallGetOption, RefuseSwitch, false},
    {kFnZemSetOption, "ZEM_SET_OPTION", CallSetOption, RefuseSwitch, false},
    {kFnIpcGetStatistics, "IPC_GET_STATISTICS", CallStatistics, RefuseSwitch, false},
    {kFnIpcShutdown, "IPC_SHUTDOWN", CallShutdown, RefuseSwitch, false},
    {kFnTest, "TEST", CallTest, RefuseSwitch, false},
    {kFnIpcReset, "IPC_RESET", CallReset, RefuseSwitch, false},
    {kFnIpcInit, "IPC_INIT", CallInit, RefuseSwitch, false},
    {kFnAsiErrorGet, "asiErrorGet", CallErrorGet, RefuseSwitch, false},
    {kFnAsiErrorText, "asiErrorText", CallErrorText, RefuseSwitch, false},
};
const CallFamily kSwitchCalls = {kCalls, sizeof kCalls / sizeof kCalls[0]};

} // namespace zem
