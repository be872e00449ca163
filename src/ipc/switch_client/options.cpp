// ZEM_GET_OPTION and ZEM_SET_OPTION: one record, filled by two different counting rules
// that the server tells apart.
#include "switch_internal.h"

#include <string.h>

namespace zem {

namespace {

const RequestTexts kGetTexts = {nullptr, nullptr, kBeforeSendNone,
                                "ZEM_GET_OPTION(): SENDMessage ==> %d", nullptr};
const RequestTexts kSetTexts = {nullptr, nullptr, kBeforeSendNone,
                                "ZEM_SET_OPTION(): SENDMessage ==> %d", nullptr};

// ZEM_GET_OPTION counts the terminator; counts of 50 (names) and 512 (value) or more are
// sent as these values, and the texts are cut to leave room for a terminator.
constexpr int32_t kGetNameCap = 49;
constexpr int32_t kGetOptNameCap = 3;
constexpr int32_t kGetValueCap = 3;
constexpr size_t kNameTextMax = kSwitchNameSize - 1;
constexpr size_t kValueTextMax = kZemOptionValueSize - 1;

// The count and text of one ZEM_GET_OPTION name.
int32_t PutGetName(char *field, const char *text, int32_t cap) {
    if (!text)
        return 0;
    size_t length = strlen(text);
    SwitchTextPut(field, kSwitchNameSize, text, length < kNameTextMax ? length : kNameTextMax);
    return length + 1 >= kSwitchNameSize ? cap : int32_t(length + 1);
}

// A ZEM_SET_OPTION text must fit its field with its terminator; NULL always does.
bool SetTextOk(const char *text, size_t width) {
    size_t length = 0;
    return TextArgumentOk(text, width, &length) && length < width;
}

} // namespace

} // namespace zem

using namespace zem;

extern "C" int WINAPI ZEM_GET_OPTION(const char *pathName, const char *modName, const char *optName,
                                     char *optVal, int *length, int ndx) {
    LastErrorScope scope;
    // The value at `length` is shown only once it is known to be readable.
    bool lengthReadable = length && !IsBadReadPtr(length, sizeof *length);
    Trace(kTraceEntry,
          "ZEM_GET_OPTION(): pathName(%10.10s), modName(%10.10s), optName(%10.10s), optVal(%p), "
          "length(%d), ndx(%d)",
          TextArgumentOk(pathName) ? Shown(pathName) : "?",
          TextArgumentOk(modName) ? Shown(modName) : "?",
          TextArgumentOk(optName) ? Shown(optName) : "?", (void *)optVal,
          lengthReadable ? *length : -1, ndx);
    const ArgumentCheck checks[] = {
        {TextArgumentOk(pathName), "ZEM_GET_OPTION(): Failed invalid pathName parameter"},
        {TextArgumentOk(modName), "ZEM_GET_OPTION(): Failed invalid modName parameter"},
        {TextArgumentOk(optName), "ZEM_GET_OPTION(): Failed invalid optName parameter"},
        // The value's length is stored there on return.
        {!length || OutArgumentOk(length, sizeof *length),
         "ZEM_GET_OPTION(): Failed invalid length parameter"},
        {!optVal || !IsBadWritePtr(optVal, 1), "ZEM_GET_OPTION(): Failed invalid optVal parameter"},
    };
    if (Refused(checks))
        return kSwitchBadPointer;
    ThreadInfo *record = CallRecord("ZEM_GET_OPTION(FindThread Failed)=>%d", kSwitchNoRecord);
    if (!record)
        return kSwitchNoRecord;
    int32_t result = kSwitchNoReply;
    if (record->ZEM_THRWINDOW) {
        ZemOptionRequest r;
        memset(&r, 0, sizeof r);
        r.pathNameLength = PutGetName(r.pathName, pathName, kGetNameCap);
        Trace(kTraceDetail, "ZEM_GET_OPTION(): --> pathNameLen ==> %d", int(r.pathNameLength));
        r.modNameLength = PutGetName(r.modName, modName, kGetNameCap);
        Trace(kTraceDetail, "ZEM_GET_OPTION(): --> modNameLen  ==> %d", int(r.modNameLength));
        r.optNameLength = PutGetName(r.optName, optName, kGetOptNameCap);
        Trace(kTraceDetail, "ZEM_GET_OPTION(): --> optNameLen  ==> %d", int(r.optNameLength));
        int32_t size = length ? *length : 0;
        r.length = size;
        Trace(kTraceDetail, "ZEM_GET_OPTION(): *length ==> %d", int(size));
        // A negative size is no buffer at all; it fails the probe like an oversized one.
        if (IsBadWritePtr(optVal, UINT_PTR(size))) {
            Trace(kTraceExit, "ZEM_GET_OPTION(): Failed invalid optVal parameter");
            return kSwitchBadPointer;
        }
        Trace(kTraceDetail, "ZEM_GET_OPTION(): ndx ==> %d", ndx);
        r.ndx = ndx;
        if (optVal) {
            // The buffer's current text, never scanned past the size it was probed for.
            size_t chars = strnlen(optVal, size_t(size));
            SwitchTextPut(r.optVal, sizeof r.optVal, optVal,
                          chars < kValueTextMax ? chars : kValueTextMax);
            r.optValLength = chars + 1 >= kZemOptionValueSize ? kGetValueCap : int32_t(chars + 1);
        }
        uint8_t payload[kZemOptionRequestSize];
        ZemOptionRequestEncode(payload, r);
        Request request =
            Request::Data(kFnZemGetOption, payload, sizeof payload, kFormCycle, kGetTexts);
        ZemOptionRequest reply;
        Answer answer = Transact(record, request);
        Payload data = answer.Data();
        // A value length outside the field has no value behind it: the reply is unusable.
        if (data.size > 0 && ZemOptionRequestDecode(data, &reply) && reply.length >= 0 &&
            size_t(reply.length) <= kZemOptionValueSize) {
            Trace(kTraceDetail,
                  "ZEM_GET_OPTION(): length from user ==> %d, length from function ==> %d",
                  int(size), int(reply.length));
            if (size >= reply.length && optVal)
                memcpy(optVal, reply.optVal, size_t(reply.length));
            if (length)
                *length = reply.length;
            result = reply.result;
        }
    }
    Trace(kTraceExit, "ZEM_GET_OPTION(): optVal(%p) ==> %d", (void *)optVal, int(result));
    return result;
}

extern "C" int WINAPI ZEM_SET_OPTION(const char *pathName, const char *modName, const char *optName,
                                     const char *optVal, int ndx) {
    LastErrorScope scope;
    Trace(kTraceEntry, "ZEM_SET_OPTION()");
    // Texts that do not fit their fields with a terminator are refused rather than cut: a
    // cut name would set another option, a cut value another value.
    const ArgumentCheck checks[] = {
        {SetTextOk(pathName, kSwitchNameSize),
         "ZEM_SET_OPTION(): Failed invalid pathName parameter"},
        {SetTextOk(modName, kSwitchNameSize), "ZEM_SET_OPTION(): Failed invalid modName parameter"},
        {SetTextOk(optName, kSwitchNameSize), "ZEM_SET_OPTION(): Failed invalid optName parameter"},
        {SetTextOk(optVal, kZemOptionValueSize),
         "ZEM_SET_OPTION(): Failed invalid optVal parameter"},
    };
    if (Refused(checks))
        return kSwitchBadPointer;
    ThreadInfo *record = CallRecord("ZEM_SET_OPTION(FindThread Failed)=>%d", kSwitchNoRecord);
    if (!record)
        return kSwitchNoRecord;
    int32_t result = kSwitchNoReply;
    if (record->ZEM_THRWINDOW) {
        ZemOptionRequest r;
        memset(&r, 0, sizeof r);
        r.pathNameLength = pathName ? int32_t(strlen(pathName)) : 0;
        SwitchTextPut(r.pathName, sizeof r.pathName, pathName, size_t(r.pathNameLength));
        r.modNameLength = modName ? int32_t(strlen(modName)) : 0;
        SwitchTextPut(r.modName, sizeof r.modName, modName, size_t(r.modNameLength));
        r.optNameLength = optName ? int32_t(strlen(optName)) : 0;
        SwitchTextPut(r.optName, sizeof r.optName, optName, size_t(r.optNameLength));
        r.optValLength = optVal ? int32_t(strlen(optVal)) : 0;
        SwitchTextPut(r.optVal, sizeof r.optVal, optVal, size_t(r.optValLength));
        r.ndx = ndx;
        Trace(kTraceDetail, "ZEM_SET_OPTION(): --> pathNameLen ==> %d", int(r.pathNameLength));
        Trace(kTraceDetail, "ZEM_SET_OPTION(): --> modNameLen  ==> %d", int(r.modNameLength));
        Trace(kTraceDetail, "ZEM_SET_OPTION(): --> optNameLen  ==> %d", int(r.optNameLength));
        Trace(kTraceDetail, "ZEM_SET_OPTION(): --> optValLen  ==> %d", int(r.optValLength));
        Trace(kTraceDetail, "ZEM_SET_OPTION(): ndx ==> %d", ndx);
        uint8_t payload[kZemOptionRequestSize];
        ZemOptionRequestEncode(payload, r);
        Trace(kTraceInfo,
              "ZEM_SET_OPTION(): pathName(%10.10s), modName(%10.10s), optName(%10.10s), "
              "optVal(%p), ndx(%d)",
              Shown(pathName), Shown(modName), Shown(optName), (void *)optVal, ndx);
        Request request =
            Request::Data(kFnZemSetOption, payload, sizeof payload, kFormCycle, kSetTexts);
        ZemOptionRequest reply;
        Answer answer = Transact(record, request);
        if (ZemOptionRequestDecode(answer.Data(), &reply))
            result = reply.result;
    }
    Trace(kTraceExit, "ZEM_SET_OPTION(): optVal(%p) ==> %d", (void *)optVal, int(result));
    return result;
}
