// IPC management: IPC_INIT, IPC_RESET, IPC_SHUTDOWN, IPC_GET_STATISTICS and TEST. Each packs
// its arguments into one record, and the server answers with the same record.
#include "switch_internal.h"

#include <string.h>

namespace zem {

namespace {

// Exports the calls that manage the IPC layer, sharing one path of control. A call with arguments
// probes them first, then CallRecord finds the calling thread's record, whose window is needed
// before anything can be sent. The arguments go into a zeroed local record that is encoded to a
// byte payload, Transact exchanges it with the server, and the result decoded from the answer is
// returned. A refused argument gives kSwitchBadPointer, a missing record kSwitchNoRecord, and a
// missing window or undecodable answer kSwitchNoReply.
static_assert(sizeof(ErrInfo) == kErrInfoSize, "layout");
// IPC_INIT and IPC_GET_STATISTICS copy reply bytes over the caller's struct using sizeof the
// struct, so a change in either size has to stop the build.
static_assert(sizeof(IpcStatistics) == kIpcStatisticsSize, "layout");

// A name field as text for a trace line (the field need not be terminated).
struct FieldText {
    // One byte more than the field, so a name that fills it completely still gets a terminator.
    char text[kSwitchNameSize + 1];
};
// Copies the full field width whatever it holds, then terminates the copy. It returns by value, so
// the text lives only until the end of the Trace statement that uses it; don't keep the pointer.
FieldText ShownField(const char *field) {
    FieldText out;
    memcpy(out.text, field, kSwitchNameSize);
    out.text[kSwitchNameSize] = '\0';
    return out;
}

// Of the five sets, this one alone has a text in the last place, the line for the wait cycle; the
// others leave it null.
const RequestTexts kInitTexts = {nullptr, nullptr, kBeforeSendNone,
                                 "IPC_INIT(): SENDMessage ==> %d",
                                 "IPC_INIT(): before if (myThreadInfo->inProgress"};
const RequestTexts kResetTexts = {nullptr, nullptr, kBeforeSendNone,
                                  "IPC_RESET(): SENDMessage ==> %d", nullptr};
const RequestTexts kShutdownTexts = {nullptr, nullptr, kBeforeSendNone,
                                     "IPC_SHUTDOWN(): SENDMessage ==> %d", nullptr};
const RequestTexts kStatisticsTexts = {nullptr, nullptr, kBeforeSendNone,
                                       "IPC_GET_STATISTICS(): SENDMessage ==> %d", nullptr};
const RequestTexts kTestTexts = {nullptr, nullptr, kBeforeSendNone, "TEST(): SENDMessage ==> %d",
                                 nullptr};

// IPC_INIT's cap: a name above 50 characters is sent with length 49.
constexpr size_t kCfgFileMax = 50;
// A 50-character name keeps length 50, while one of 51 is sent as 49.
constexpr int32_t kCfgFileCapped = 49;
// IPC_RESET's caps: above 49 characters, 49 for the path name and 50 for the root node.
constexpr size_t kResetNameMax = 49;
// A path name of 49 characters keeps its length; one of 50 or 60 is sent as 49.
constexpr int32_t kResetPathCapped = 49;
// A root node of 50 characters therefore still goes out as 50, and one of 60 also as 50.
constexpr int32_t kResetRootCapped = 50;

} // namespace

} // namespace zem

using namespace zem;

// Both names may be NULL and then go out with length 0. errorInfo is optional too; when given, it
// is overwritten by any answer that decodes, whatever result that answer carries.
extern "C" int WINAPI IPC_INIT(const char *cfgFile, const char *section, ErrInfo *errorInfo) {
    LastErrorScope scope;
    Trace(kTraceEntry, "IPC_INIT()");
    // The probes run while this table is built, so no argument is read before Refused has judged
    // them all. Since this precedes the record lookup, a bad pointer is reported even on a thread
    // that has no record.
    const ArgumentCheck checks[] = {
        {TextArgumentOk(cfgFile), "IPC_INIT(): Failed invalid cfgFile parameter"},
        {TextArgumentOk(section), "IPC_INIT(): Failed invalid section parameter"},
        // The whole record is copied there, so the whole record is probed.
        {!errorInfo || OutArgumentOk(errorInfo, sizeof *errorInfo),
         "IPC_INIT(): Failed invalid errorInfo parameter"},
    };
    if (Refused(checks))
        return kSwitchBadPointer;
    // The precision in %10.10s limits each name to ten characters in the trace.
    Trace(kTraceDetail, "IPC_INIT(): cfgFile(%10.10s), section(%10.10s), errorInfo(%p)",
          Shown(cfgFile), Shown(section), (void *)errorInfo);
    ThreadInfo *record = CallRecord("IPC_INIT(FindThread Failed)=>%d", kSwitchNoRecord);
    if (!record)
        return kSwitchNoRecord;
    // Stays the return value unless an answer is decoded below.
    int32_t result = kSwitchNoReply;
    if (record->ZEM_THRWINDOW) {
        InitRequest r;
        // errInfo and result belong to the same record but are filled only by the answer; zeroing
        // keeps leftover stack bytes out of them when the request is encoded.
        memset(&r, 0, sizeof r);
        size_t cfgLength = cfgFile ? strlen(cfgFile) : 0;
        r.cfgFileLength = int32_t(cfgLength);
        if (cfgLength > kCfgFileMax) {
            Trace(kTraceAlarm, "IPC_INIT(cfgFileLen too big!)=>%d", int(cfgLength));
            r.cfgFileLength = kCfgFileCapped;
        }
        // Only the length field was capped: the copy still receives the full cfgLength, along with
        // the width of the destination field.
        SwitchTextPut(r.cfgFile, sizeof r.cfgFile, cfgFile, cfgLength);
        size_t sectionLength = section ? strlen(section) : 0;
        r.sectionLength = int32_t(sectionLength);
        SwitchTextPut(r.section, sizeof r.section, section, sectionLength);
        uint8_t payload[kInitRequestSize];
        InitRequestEncode(payload, r);
        Trace(kTraceInfo, "IPC_INIT(): before SendMessage");
        // The slow cycle form is used only here in the management calls; the others wait with
        // kFormCycle.
        Request request =
            Request::Data(kFnIpcInit, payload, sizeof payload, kFormSlowCycle, kInitTexts);
        InitRequest reply;
        Answer answer = Transact(record, request);
        // The decoder's return value is the only test for a usable answer, so reply must not be
        // read outside this block.
        if (InitRequestDecode(answer.Data(), &reply)) {
            if (errorInfo)
                memcpy(errorInfo, reply.errInfo, sizeof *errorInfo);
            else
                Trace(kTraceDetail, "IPC_INIT(): NO memcpy ==> errorInfo was NULL");
            result = reply.result;
            Trace(kTraceDetail, "IPC_INIT(): ***** ==> %d", int(result));
        }
    }
    Trace(kTraceExit, "IPC_INIT(): ==> %d", int(result));
    return result;
}

// Overlong names are not refused: an alarm is traced and the request still goes out with a capped
// length. NULL names are sent with length 0.
extern "C" int WINAPI IPC_RESET(const char *pathName, const char *rootNode, int ipcFlags,
                                int nodeFlags) {
    LastErrorScope scope;
    Trace(kTraceEntry, "IPC_RESET()");
    const ArgumentCheck checks[] = {
        {TextArgumentOk(pathName), "IPC_RESET(): Failed invalid pathName parameter"},
        {TextArgumentOk(rootNode), "IPC_RESET(): Failed invalid rootNode parameter"},
    };
    if (Refused(checks))
        return kSwitchBadPointer;
    Trace(kTraceDetail,
          "IPC_RESET(): pathName(%10.10s), rootNode(%10.10s), ipcFlags(%d), nodeFlags(%d)",
          Shown(pathName), Shown(rootNode), ipcFlags, nodeFlags);
    ThreadInfo *record = CallRecord("IPC_RESET(FindThread Failed)=>%d", kSwitchNoRecord);
    if (!record)
        return kSwitchNoRecord;
    int32_t result = kSwitchNoReply;
    if (record->ZEM_THRWINDOW) {
        ResetRequest r;
        memset(&r, 0, sizeof r);
        size_t pathLength = pathName ? strlen(pathName) : 0;
        r.pathNameLength = int32_t(pathLength);
        if (pathLength > kResetNameMax) {
            Trace(kTraceAlarm, "IPC_RESET(): --> pathNameLen is too big ==> %d", int(pathLength));
            r.pathNameLength = kResetPathCapped;
        }
        Trace(kTraceDetail, "IPC_RESET(): --> pathNameLen ==> %d", int(r.pathNameLength));
        SwitchTextPut(r.pathName, sizeof r.pathName, pathName, pathLength);
        Trace(kTraceDetail, "IPC_RESET(): --> pathName ==> %s", ShownField(r.pathName).text);
        size_t rootLength = rootNode ? strlen(rootNode) : 0;
        r.rootNodeLength = int32_t(rootLength);
        if (rootLength > kResetNameMax) {
            Trace(kTraceAlarm, "IPC_RESET(): --> rootNodeLen is too big ==> %d", int(rootLength));
            r.rootNodeLength = kResetRootCapped;
        }
        Trace(kTraceDetail, "IPC_RESET(): --> rootNodeLen ==> %d", int(r.rootNodeLength));
        SwitchTextPut(r.rootNode, sizeof r.rootNode, rootNode, rootLength);
        Trace(kTraceDetail, "IPC_RESET(): --> rootNode ==> %s", ShownField(r.rootNode).text);
        // Both flag words are passed to the server as given, with no range check here.
        r.ipcFlags = ipcFlags;
        Trace(kTraceDetail, "IPC_RESET(): --> ipcFlags ==> %d", ipcFlags);
        r.nodeFlags = nodeFlags;
        uint8_t payload[kResetRequestSize];
        ResetRequestEncode(payload, r);
        Request request =
            Request::Data(kFnIpcReset, payload, sizeof payload, kFormCycle, kResetTexts);
        ResetRequest reply;
        Answer answer = Transact(record, request);
        if (ResetRequestDecode(answer.Data(), &reply)) {
            result = reply.result;
            Trace(kTraceDetail, "IPC_RESET(): ==> %d", int(result));
        }
    }
    Trace(kTraceExit, "IPC_RESET(): ==> %d", int(result));
    return result;
}

// Takes no arguments, so there is nothing to probe and the request has no payload.
extern "C" int WINAPI IPC_SHUTDOWN(void) {
    LastErrorScope scope;
    Trace(kTraceEntry, "IPC_SHUTDOWN():");
    ThreadInfo *record = CallRecord("IPC_SHUTDOWN(FindThread Failed)=>%d", kSwitchNoRecord);
    if (!record)
        return kSwitchNoRecord;
    int32_t result = kSwitchNoReply;
    if (record->ZEM_THRWINDOW) {
        Request request = Request::Data(kFnIpcShutdown, nullptr, 0, kFormCycle, kShutdownTexts);
        Answer answer = Transact(record, request);
        // The answer is not decoded into a record; one 32-bit value is read at its fixed offset.
        if (PayloadI32(answer.Data(), kShutdownReplyOffResult, &result))
            Trace(kTraceDetail, "IPC_SHUTDOWN(): ==> %d", int(result));
    }
    Trace(kTraceExit, "IPC_SHUTDOWN(): ==> %d", int(result));
    return result;
}

// statistics is mandatory, with no NULL exception like the one for errorInfo in IPC_INIT. It is
// left untouched unless an answer decodes.
extern "C" int WINAPI IPC_GET_STATISTICS(IpcStatistics *statistics, const char *modName) {
    LastErrorScope scope;
    Trace(kTraceEntry, "IPC_GET_STATISTICS()");
    // Set as a side effect of building the table below, which spares a second scan of modName.
    size_t modLength = 0;
    const ArgumentCheck checks[] = {
        {TextArgumentOk(modName, kSwitchNameSize, &modLength),
         "IPC_GET_STATISTICS(): Failed invalid modName parameter"},
        {OutArgumentOk(statistics, sizeof *statistics),
         "IPC_GET_STATISTICS(): Failed invalid statistics parameter"},
    };
    if (Refused(checks))
        return kSwitchBadPointer;
    Trace(kTraceDetail, "IPC_GET_STATISTICS(): statistics(%p), modName(%10.10s)",
          (void *)statistics, Shown(modName));
    ThreadInfo *record = CallRecord("IPC_GET_STATISTICS(FindThread Failed)=>%d", kSwitchNoRecord);
    if (!record)
        return kSwitchNoRecord;
    int32_t result = kSwitchNoReply;
    if (record->ZEM_THRWINDOW) {
        StatisticsRequest r;
        memset(&r, 0, sizeof r);
        // A module name longer than the field is cut to its first kSwitchNameSize characters and
        // still sent, where TEST refuses such a name.
        if (modLength > kSwitchNameSize)
            modLength = kSwitchNameSize;
        r.modNameLength = int32_t(modLength);
        SwitchTextPut(r.modName, sizeof r.modName, modName, modLength);
        uint8_t payload[kStatisticsRequestSize];
        StatisticsRequestEncode(payload, r);
        Request request = Request::Data(kFnIpcGetStatistics, payload, sizeof payload, kFormCycle,
                                        kStatisticsTexts);
        StatisticsRequest reply;
        Answer answer = Transact(record, request);
        if (StatisticsRequestDecode(answer.Data(), &reply)) {
            // Copied whatever reply.result says, so filled statistics alone do not mean success.
            memcpy(statistics, reply.statistics, sizeof *statistics);
            result = reply.result;
            Trace(kTraceDetail, "IPC_GET_STATISTICS(): ==> %d", int(result));
        }
    }
    Trace(kTraceExit, "IPC_GET_STATISTICS(): ==> %d", int(result));
    return result;
}

// The name is mandatory here: NULL is refused, where the other calls send an empty name.
extern "C" int WINAPI TEST(const char *rootNode) {
    LastErrorScope scope;
    Trace(kTraceEntry, "TEST()");
    // Filled by TextArgumentOk, so the comparison with the field size has to come last in the
    // condition. A name of exactly kSwitchNameSize characters passes and fills the field; one
    // character more is refused.
    size_t rootLength = 0;
    // A root node longer than its field is refused: its length could not agree with the
    // field, and a cut name would name another node.
    if (!rootNode || !TextArgumentOk(rootNode, kSwitchNameSize, &rootLength) ||
        rootLength > kSwitchNameSize) {
        Trace(kTraceExit, "TEST(): Failed invalid rootNode parameter");
        return kSwitchBadPointer;
    }
    // Needs no Shown wrapper, since NULL has already been turned away.
    Trace(kTraceDetail, "TEST(): rootNode(%10.10s)", rootNode);
    ThreadInfo *record = CallRecord("TEST Failed)=>%d", kSwitchNoRecord);
    if (!record)
        return kSwitchNoRecord;
    int32_t result = kSwitchNoReply;
    if (record->ZEM_THRWINDOW) {
        TestRequest r;
        memset(&r, 0, sizeof r);
        // No cap is needed, because the check above limits rootLength to the field width.
        r.rootNodeLength = int32_t(rootLength);
        SwitchTextPut(r.rootNode, sizeof r.rootNode, rootNode, rootLength);
        uint8_t payload[kTestRequestSize];
        TestRequestEncode(payload, r);
        Request request = Request::Data(kFnTest, payload, sizeof payload, kFormCycle, kTestTexts);
        TestRequest reply;
        Answer answer = Transact(record, request);
        if (TestRequestDecode(answer.Data(), &reply)) {
            result = reply.result;
            Trace(kTraceDetail, "TEST(): ==> %d", int(result));
        }
    }
    Trace(kTraceExit, "TEST(): ==> %d", int(result));
    return result;
}
