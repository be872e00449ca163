// asiRegister and asiDeregister, and the "CALLBACKASI" windows through which the server's
// callback messages reach the registering threads.
#include "switch_internal.h"

#include <stddef.h>
#include <stdlib.h>
#include <string.h>

namespace zem {

// The message number of callbacks; the last registration in the process decides it.
UINT RegMsgID;
// The last callback message received on any callback window of the process.
CallBackRecord callBackRecord;

namespace {

// Applications read the record by offset.
static_assert(sizeof(CallBackRecord) == 194, "layout");
static_assert(offsetof(CallBackRecord, msgLong1) == 6, "layout");
static_assert(offsetof(CallBackRecord, msgLong2) == 26, "layout");
static_assert(offsetof(CallBackRecord, msgLong3) == 30, "layout");
// The text pointers stand 4 bytes apart, so this layout holds only where pointers are 32 bits
// wide. Offsets such as 6, 26 and 30 are not multiples of 4, so the struct has to stay packed.
static_assert(offsetof(CallBackRecord, msgText1) == 34, "layout");
static_assert(offsetof(CallBackRecord, msgText2) == 38, "layout");
static_assert(offsetof(CallBackRecord, msgLong4) == 186, "layout");
static_assert(offsetof(CallBackRecord, msgLong5) == 190, "layout");

const char kCallbackClass[] = "CALLBACKASI";
const char kDefaultCallbackMessage[] = "CALLBACKMSG";
// One less than the request's name field, so a name of the greatest length still leaves a byte of
// the field over.
constexpr size_t kModuleNameMax = kRegisterModuleNameSize - 1;

const RequestTexts kRegisterTexts = {nullptr, "ResetEvent()=>%d  SENDMessage", kBeforeSendReset,
                                     " SENDMessage=>%d", "while(%d)"};

// Both calls send a RegisterRequest and wait at most ten cycles, numbered from 1.
Request RegisterExchange(uint32_t function, const uint8_t (&payload)[kRegisterRequestSize]) {
    // The array reference in the signature makes a payload of any other size a compile error, so
    // sizeof gives the full request size here.
    Request request =
        Request::Data(function, payload, sizeof payload, kFormBoundedCycle, kRegisterTexts);
    request.firstCycle = 1;
    return request;
}

LRESULT CALLBACK regIPC(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// A name wins over a number, and a number over the default name: with msgName NULL and *msgValue
// 0x500, RegMsgID becomes 0x500. It is set before the window exists because regIPC compares
// incoming messages with it. If it ends up 0, regIPC accepts no callback at all. The window
// belongs to the calling thread, which must therefore process messages for callbacks to arrive.
void CreateCallbackWindow(ThreadInfo *record, UINT *msgValue, const char *msgName) {
    if (msgName)
        RegMsgID = RegisterWindowMessageA(msgName);
    else if (msgValue)
        RegMsgID = *msgValue;
    else
        RegMsgID = RegisterWindowMessageA(kDefaultCallbackMessage);
    WNDCLASSA wc;
    memset(&wc, 0, sizeof wc);
    wc.style = CS_BYTEALIGNCLIENT;
    wc.lpfnWndProc = regIPC;
    // CreateWindowExA below passes the same instance, under which the class name is looked up.
    wc.hInstance = libraryInstance;
    wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    wc.lpszClassName = kCallbackClass;
    // Fails once the class exists, at every registration after the first.
    ATOM atom = RegisterClassA(&wc);
    WriteLogLine(kTraceDetail, "RegisterClass(%10.10s)=>%d", kCallbackClass, int(atom));
    // There is no parent and no visible style: the window exists to receive messages and is
    // created hidden.
    record->callbackAsiWindow =
        CreateWindowExA(0, kCallbackClass, kCallbackClass, 0, CW_USEDEFAULT, 0, CW_USEDEFAULT, 0,
                        nullptr, nullptr, libraryInstance, nullptr);
    if (record->callbackAsiWindow)
        WriteLogLine(kTraceInfo, "CALLBACK WINDOW WAS CREATED=%X RegMsgID=%X ",
                     unsigned(uintptr_t(record->callbackAsiWindow)), unsigned(RegMsgID));
    else
        WriteLogLine(kTraceWarning, "ERROR CREATE CALLBACKWINDOW =%ld", (long)GetLastError());
}

// Replaces one of the record's texts with a terminated heap copy; NULL when empty.
char *ReplaceText(char *old, const char *text, uint32_t length) {
    // Each accepted message frees the texts of the one before, so an application that needs a text
    // for longer must copy it during its callback.
    free(old);
    if (length == 0)
        return nullptr;
    char *copy = static_cast<char *>(malloc(length + 2));
    // When memory runs out the field becomes NULL, just as for an empty text; the message is still
    // delivered.
    if (copy) {
        memcpy(copy, text, length);
        copy[length] = '\0';
    }
    return copy;
}

// The start of a message text as the trace shows it, taken from the message itself (so also
// when its copy could not be made); a single blank for an empty text.
struct ShownStart {
    char text[11];
};
// It is returned by value so that the buffer lives until the Trace call using it has ended. A text
// of 25 characters gives its first 10 and a zero at index 10.
ShownStart ShownText(const char *text, uint32_t length) {
    ShownStart out;
    size_t n = length < 10 ? length : 10;
    memcpy(out.text, text, n);
    out.text[n] = '\0';
    if (length == 0)
        strcpy(out.text, " ");
    return out;
}

// The texts are copied because WM_COPYDATA lends its data only while the message is being handled,
// whereas the record stays readable afterwards.
void StoreCallBack(const CallBackMessage &m) {
    CallBackRecord &r = callBackRecord;
    r.msgWord = m.msgWord;
    r.msgLong1 = m.msgLong1;
    r.msgLong2 = m.msgLong2;
    r.msgLong3 = m.msgLong3;
    r.msgLong4 = m.msgLong4;
    r.msgLong5 = m.msgLong5;
    Trace(kTraceDetail, "regIPC:: %X,%X,%X,%X,%X,%X", unsigned(m.msgWord), unsigned(m.msgLong1),
          unsigned(m.msgLong2), unsigned(m.msgLong3), unsigned(m.msgLong4), unsigned(m.msgLong5));
    r.msgText1 = ReplaceText(r.msgText1, m.text1, m.text1Length);
    r.msgText2 = ReplaceText(r.msgText2, m.text2, m.text2Length);
    Trace(kTraceDetail, "regIPC:: [%d-%10.10s] [%d-%10.10s]", int(m.text1Length),
          ShownText(m.text1, m.text1Length).text, int(m.text2Length),
          ShownText(m.text2, m.text2Length).text);
}

// Each target is read again before its delivery: the procedure may change the registration.
void Deliver(ThreadInfo *record, WPARAM wParam) {
    // All the targets get the address of the one shared record, not a copy. The function and the
    // window are finished with it before this procedure goes on; a thread reading its posted
    // message later sees what the record holds by then.
    CallBackRecord *address = &callBackRecord;
    if (record->CallBackFunction) {
        Trace(kTraceDetail, "Calling CallBackFunction %p  (%d, %p)",
              (void *)record->CallBackFunction, int(callBackRecord.msgLong2), (void *)address);
        // A bad pointer is forgotten, so later messages skip it; the window and thread targets
        // still get this message.
        if (IsBadCodePtr(record->CallBackFunction)) {
            WriteLogLine(kTraceAlarm, "Bad Code Pointer Detected - CallbackFunction");
            record->CallBackFunction = nullptr;
        } else {
            // The call runs on the thread that owns the callback window, inside the handling of
            // the server's message, so the sender waits for it when it used SendMessage.
            reinterpret_cast<CallBackProc>(record->CallBackFunction)(wParam, address);
        }
    }
    if (HWND target = record->callbackWindow) {
        Trace(kTraceDetail, "Sending CallBackMessage[%X] to %X ( %d, %p)", unsigned(RegMsgID),
              unsigned(uintptr_t(target)), int(callBackRecord.msgLong2), (void *)address);
        LRESULT sent = SendMessageA(target, RegMsgID, wParam, LPARAM(address));
        Trace(kTraceDetail, "SendMessage()=>%d", int(sent));
    }
    if (DWORD thread = record->callbackThread) {
        Trace(kTraceDetail, "Posting ThreadMessage[%X] to %X ( %d, %p)", unsigned(RegMsgID),
              unsigned(thread), int(callBackRecord.msgLong2), (void *)address);
        BOOL posted = PostThreadMessageA(thread, RegMsgID, wParam, LPARAM(address));
        Trace(kTraceDetail, "PostAppMessage()=>%d", int(posted));
    }
}

LRESULT CALLBACK regIPC(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message != WM_COPYDATA)
        return DefWindowProcA(window, message, wParam, lParam);
    const COPYDATASTRUCT *cds = reinterpret_cast<const COPYDATASTRUCT *>(lParam);
    if (!cds || IsBadReadPtr(cds, sizeof *cds))
        return 0;
    // With RegMsgID 0xC123, a dwData of 0x5C123 matches by its low word. The test for 0 below
    // matters because an unset number would otherwise match any dwData whose low word is 0.
    uintptr_t id = cds->dwData;
    WriteLogLine(kTraceDetail, " copydata [%X] wParam=%X", unsigned(message), unsigned(wParam));
    WriteLogLine(kTraceDetail, " msg=%X LOWORD=%X len=%d", unsigned(id), unsigned(LOWORD(id)),
                 int(cds->cbData));
    // Registered message numbers fit in 16 bits; some senders fill the upper half.
    if (RegMsgID == 0 || (id != RegMsgID && LOWORD(id) != RegMsgID))
        return DefWindowProcA(window, message, wParam, lParam);
    // Windows runs a window procedure on the thread that created the window, here the one that
    // called asiRegister, so the current thread's record holds the targets.
    ThreadInfo *record = FindThread(0);
    if (!record)
        return DefWindowProcA(window, message, wParam, lParam);
    Payload data = MakePayload(cds->lpData, cds->cbData);
    // An empty message may carry a null pointer, so it is not probed; the decoder judges it by its
    // size.
    if (data.size && IsBadReadPtr(data.data, data.size))
        return 0;
    CallBackMessage decoded;
    // A message shorter than the record, or with a text longer than its field, is dropped
    // whole: the record keeps the last message that fitted, and no target is called.
    if (!CallBackPayloadDecode(data, &decoded)) {
        Trace(kTraceWarning, "GOT asiRegMsg, bad layout , len1=%d MsgID=%d ", int(data.size),
              int(RegMsgID));
        return 0;
    }
    // Storing comes first because Deliver hands out the record's address, not the decoded message.
    StoreCallBack(decoded);
    // In WM_COPYDATA, wParam is by convention the handle of the sending window; the targets
    // receive it unchanged.
    Deliver(record, wParam);
    // The sender gets 0 for a delivered message and for a dropped one alike, so it cannot tell
    // them apart.
    return 0;
}

} // namespace

} // namespace zem

using namespace zem;

extern "C" int WINAPI asiRegister(long regParam1, long regParam2, long regParam3, long regParam4,
                                  const char *moduleName, CallBackProc myFunction,
                                  HWND callbackWindow, DWORD callbackThread, UINT *msgValue,
                                  const char *msgName) {
    LastErrorScope scope;
    Trace(kTraceEntry, "asiRegister");
    size_t moduleLength = 0;
    const ArgumentCheck checks[] = {
        {TextArgumentOk(moduleName, kModuleNameMax, &moduleLength),
         "asiRegister(): Failed invalid moduleName parameter"},
        {!msgValue || OutArgumentOk(msgValue, sizeof *msgValue),
         "asiRegister(): Failed invalid msgValue parameter"},
        {TextArgumentOk(msgName), "asiRegister(): Failed invalid msgName parameter"},
    };
    if (Refused(checks))
        return kSwitchBadPointer;
    // A long name is cut, not refused: one of kModuleNameMax + 5 characters is reported as
    // kModuleNameMax + 1 and shortened to kModuleNameMax here.
    if (moduleLength > kModuleNameMax)
        moduleLength = kModuleNameMax;
    Trace(kTraceDetail, "asiRegister(%ld,%ld,%ld,%ld, ,%p...)", regParam1, regParam2, regParam3,
          regParam4, (void *)myFunction);
    ThreadInfo *record = CallRecord("asiRegister(FindThread Failed)=>%d", kSwitchNoRecord);
    if (!record)
        return kSwitchNoRecord;
    int32_t result = 0;
    if (record->ZEM_THRWINDOW) {
        // The targets are stored before the server is told of the window, so that a callback
        // arriving early already finds them.
        record->CallBackFunction = reinterpret_cast<FARPROC>(myFunction);
        Trace(kTraceDetail,
              " REMEMBER CallBackFunction myFunction=%p[&()=%p,*()=%p] ThrCb=%p [*()=%p]",
              (void *)myFunction, (void *)&myFunction, (void *)myFunction,
              (void *)record->CallBackFunction, (void *)record->CallBackFunction);
        record->callbackThread = callbackThread;
        record->callbackWindow = callbackWindow;
        // This has to come before the request is built: it sets both RegMsgID and the window
        // handle that the request carries.
        CreateCallbackWindow(record, msgValue, msgName);

        RegisterRequest r;
        memset(&r, 0, sizeof r);
        r.params[0] = int32_t(regParam1);
        r.params[1] = int32_t(regParam2);
        r.params[2] = int32_t(regParam3);
        r.params[3] = int32_t(regParam4);
        SwitchTextPut(r.moduleName, sizeof r.moduleName, moduleName, moduleLength);
        r.msgId = RegMsgID;
        // Windows handles have only 32 significant bits, so the narrowing loses nothing.
        r.window = uint32_t(uintptr_t(record->callbackAsiWindow));
        uint8_t payload[kRegisterRequestSize];
        RegisterRequestEncode(payload, r);
        // The caller's number was read in CreateCallbackWindow and is replaced only now. The
        // caller thus learns the number behind a message name, whatever the server answers.
        if (msgValue)
            *msgValue = RegMsgID;
        // The targets and the window stay in place whatever comes back; nothing is undone here
        // when the server reports a failure.
        Answer answer = Transact(record, RegisterExchange(kFnAsiRegister, payload));
        RegisterReplyDecode(answer.Data(), &result);
    }
    Trace(kTraceExit, "asiRegister(%ld,%ld,%ld,%ld,...)=>%d", regParam1, regParam2, regParam3,
          regParam4, int(result));
    return result;
}

// myFunction is only probed and traced, not compared with the registered function: the call ends
// the calling thread's registration whichever valid function it names.
extern "C" int WINAPI asiDeregister(CallBackProc myFunction, long reserved1, long reserved2) {
    LastErrorScope scope;
    Trace(kTraceEntry, "asiDeregister(%p,%X,%X)", (void *)myFunction, unsigned(reserved1),
          unsigned(reserved2));
    if (IsBadCodePtr(reinterpret_cast<FARPROC>(myFunction))) {
        Trace(kTraceExit, "asiDeRegister(%p,%X,%X)=>%d", (void *)myFunction, unsigned(reserved1),
              unsigned(reserved2), int(kSwitchNoRecord));
        return kSwitchNoRecord;
    }
    ThreadInfo *record = CallRecord("asiDeregister(FindThread Failed)=>%d", kSwitchNoRecord);
    if (!record)
        return kSwitchNoRecord;
    int32_t result = 0;
    if (record->ZEM_THRWINDOW) {
        RegisterRequest r;
        memset(&r, 0, sizeof r);
        // The window handle alone tells the server which registration is meant; the other fields
        // stay zero.
        r.window = uint32_t(uintptr_t(record->callbackAsiWindow));
        uint8_t payload[kRegisterRequestSize];
        RegisterRequestEncode(payload, r);
        // Only an answer that says 0 ends the registration; no answer leaves it in place.
        Answer answer = Transact(record, RegisterExchange(kFnAsiDeregister, payload));
        bool answered = RegisterReplyDecode(answer.Data(), &result);
        if (answered && result == 0) {
            record->CallBackFunction = nullptr;
            record->callbackThread = 0;
            if (HWND window = record->callbackAsiWindow) {
                // CloseWindow only minimizes a window. DestroyWindow below removes it, and has to
                // run on the thread that created it.
                if (!CloseWindow(window))
                    Trace(kTraceWarning, "CloseWindow error=%ld", (long)GetLastError());
                BOOL destroyed = DestroyWindow(window);
                if (!destroyed)
                    Trace(kTraceWarning, "destroyWindow error=%ld", (long)GetLastError());
                // The handle is dropped even if destroying failed, so a repeated call does not try
                // the same window again.
                record->callbackAsiWindow = nullptr;
                Trace(kTraceDetail, " CloseWindow()=>%d", int(destroyed));
            }
        }
    }
    Trace(kTraceExit, "asiDeRegister(%p,%X,%X)=>%d", (void *)myFunction, unsigned(reserved1),
          unsigned(reserved2), int(result));
    return result;
}
