// An in-process stand-in for ZEM.exe: the "ZEM32WINDOW" main window and one window per
// client thread, on a thread of their own. It records every notice and request it gets and
// answers as the test scripted it, so each library behaviour can be driven from the server
// side, hostile answers included.
#pragma once

#include <windows.h>

#include <stdint.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "owner_thread.h"
#include "protocol.h"

namespace zemtest {

using Bytes = std::vector<uint8_t>;

Bytes IntBytes(int32_t value);
// A 652 that refuses the thread with `error`, for ScriptRegistration.
Bytes RefusalBytes(int32_t error);

// ---- what the server sends to the library window ----

enum class ReplyKind {
    kCopyData, // WM_COPYDATA with a payload (possibly empty: cbData 0)
    kBare,     // the message "ZEMWINSOCK32" itself: wParam = value, lParam = thread id
    kNone,     // nothing at all
};

struct Reply {
    ReplyKind kind;
    Bytes payload;
    uint32_t wParam; // kCopyData: 0 stands for the id of "ZEMWINSOCK32"; kBare: the value
    bool duringSend; // sent from inside the request's handler, before its send returns
    DWORD delayMs;   // otherwise sent this long after the handler returned
    bool addressed;  // threadId names the thread; otherwise it is the requesting thread
    uint32_t threadId;
};

// All the messages one request is answered with, in order.
using Answer = std::vector<Reply>;

Reply PayloadReply(const Bytes &payload);
Reply IntReply(int32_t value);
Reply EmptyReply();
Reply BareReply(uint32_t value);
Reply NoReply();
Reply After(DWORD ms, Reply reply);
Reply ToThread(uint32_t threadId, Reply reply);
Reply WithWParam(uint32_t wParam, Reply reply);

// True when, through the shared slot, the answer could not end a call as it does by window:
// several replies to the one request. Tests of what the reply window does with them skip the
// shared pass with this text. (A bare completion stands in the slot as an answer without
// payload.)
bool WindowOnlyAnswer(const Answer &answer);
extern const char kWindowOnlyAnswer[];

// ---- what the server saw and did ----

enum class RequestKind { kCopyData, kScalar };

struct RecordedRequest {
    RequestKind kind;
    uint32_t function; // wParam
    uintptr_t dwData;  // kCopyData
    bool hasData;      // kCopyData: lpData was not NULL
    Bytes payload;     // kCopyData
    uint32_t scalar;   // kScalar: lParam
    uint32_t threadId; // the client thread whose window received it
    HWND window;
    double atMs;
    bool viaSlot; // taken from the thread's shared slot
};

struct RecordedNotice {
    uint32_t notice;   // wParam: 651, 653, ...
    uint32_t threadId; // dwData
    Bytes payload;
    double atMs;
};

struct SentMessage {
    UINT message; // WM_COPYDATA or the id of "ZEMWINSOCK32"
    uint32_t wParam;
    uint32_t threadId; // dwData, or lParam of a bare completion
    size_t size;
    bool delivered; // the send itself succeeded
    LRESULT result; // what the library window answered
    double atMs;
    bool viaSlot; // an answer written into the thread's shared slot
};

// The value every request's SendMessage returns to the library.
constexpr LRESULT kRequestResult = 1;

// A thread's shared slot as the fake made it (kFnOpenSlot); the view is the fake's own.
struct FakeSlot {
    uint32_t threadId;
    uint8_t *view;
    HANDLE requestEvent; // the fake's handles; the library got duplicates
    HANDLE answerEvent;
};

// Writes the answer of a slot request in place of the script's: the test's own (hostile)
// slot contents. `seq` is the request's number; signal `answerEvent` to wake the caller.
using SlotWriter = std::function<void(uint8_t *view, uint32_t seq, HANDLE answerEvent)>;

class FakeServer {
  public:
    FakeServer();
    ~FakeServer();
    FakeServer(const FakeServer &) = delete;
    FakeServer &operator=(const FakeServer &) = delete;

    // Creates the "ZEM32WINDOW" window on the server's own thread; returns once it exists.
    bool Start();
    void Stop();
    HWND Window() const { return mainWindow_; }
    UINT ZemMessageId() const { return zemMessageId_; }
    // Milliseconds on the clock that stamps the records.
    double Now() const;

    // ---- scripting ----
    // The answer to the next request with this function number (queued per function).
    // Without a script: 111, 113, 114 and 116 get int32 0, 112 nothing, 115 a success with
    // the requested version, any other function StatusReply {-1, 10045}.
    void Script(uint32_t function, const Answer &answer);
    // Registration answers (notice 652) wait until released.
    void HoldRegistrations();
    void ReleaseRegistrations();
    // Data of the next notice 652 instead of the thread window's handle (queued). With
    // `insideTheNotice` the 652 is delivered before the 651 send returns to its sender.
    void ScriptRegistration(const Bytes &payload, bool insideTheNotice = false);
    // Destroys the per-thread window of a client thread.
    void DestroyThreadWindow(uint32_t threadId);
    // Sends `reply` (WithWParam for its kind) unasked to the library window, from the
    // server's thread; its thread id is the one set with ToThread, else 0.
    void Push(Reply reply);
    // The server's thread stops handling messages for `ms`; returns once it has stopped.
    void Freeze(DWORD ms);
    bool Frozen() const;

    // ---- the shared slot ----
    // Whether a thread that asks (kFnOpenSlot) gets a slot; by default only in the pass that
    // runs the tables through the shared channel. Without, the ask is refused as any
    // function the fake does not know.
    void OfferSlots(bool offer);
    // Every ask from now on is answered with `payload` instead, and no slot is made.
    void ScriptGrant(const Bytes &payload);
    // Slots are made as usual, with `header` as the capacity in their header and `grant` in
    // their grants.
    void SlotCapacities(uint32_t header, uint32_t grant);
    // The next slot request with this function number is answered by `writer`.
    void ScriptSlot(uint32_t function, SlotWriter writer);
    // The slots made so far, and the asks for them (as recorded requests).
    std::vector<FakeSlot> Slots() const;
    std::vector<RecordedRequest> SlotAsks() const;

    // ---- records ----
    std::vector<RecordedRequest> Requests() const;
    std::vector<RecordedRequest> RequestsOf(uint32_t function) const;
    std::vector<RecordedNotice> Notices() const;
    std::vector<RecordedNotice> NoticesOf(uint32_t notice) const;
    std::vector<SentMessage> Sent() const;
    HWND ThreadWindow(uint32_t threadId) const;
    // The library window named by the notices (0 before the first).
    HWND LibraryWindow() const;

    bool WaitForRequests(uint32_t function, size_t count, DWORD timeoutMs) const;
    bool WaitForNotices(uint32_t notice, size_t count, DWORD timeoutMs) const;

  private:
    struct Pending {
        double dueMs;
        Reply reply; // threadId resolved
        HWND target;
        uint32_t slotSeq = 0; // non-zero: the answer to this request of the thread's slot
    };

    static void Body(void *self);
    static LRESULT CALLBACK MainProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    static LRESULT CALLBACK ThreadProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    struct Slot {
        FakeSlot shown;
        HANDLE section;
        HWND window;
        zem::SlotCursor cursor;
        bool closed;
    };

    void Run();
    LRESULT OnNotice(WPARAM wParam, const COPYDATASTRUCT *cds);
    LRESULT OpenSlot(const RecordedRequest &ask, HWND target);
    void ServeSlots();
    void ServeSlotRequest(Slot &slot, const zem::SlotRequest &taken, const Bytes &data);
    void PublishSlot(Slot &slot, uint32_t seq, uint32_t status, const Bytes &payload);
    void CloseSlots(uint32_t threadId);
    size_t WaitHandles(HANDLE *handles, size_t capacity);
    LRESULT OnRequest(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT OnControl(UINT message, WPARAM wParam, LPARAM lParam);
    HWND ThreadWindowFor(uint32_t threadId);
    void HoldThread(uint32_t threadId);
    void ScheduleRegistration(uint32_t threadId, double dueMs);
    Answer AnswerFor(const RecordedRequest &request);
    void Deliver(const Reply &reply, HWND target);
    void RunDuePending();
    DWORD MsUntilNextPending() const;
    bool WaitUntil(const std::function<bool()> &condition, DWORD timeoutMs) const;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    OwnerThread owner_;
    HANDLE frozenEvent_ = nullptr;
    HWND mainWindow_ = nullptr;
    UINT zemMessageId_ = 0;
    LARGE_INTEGER start_;
    LARGE_INTEGER frequency_;
    volatile LONG frozen_ = 0;

    std::map<uint32_t, std::deque<Answer>> scripts_;
    bool holdRegistrations_ = false;
    std::vector<uint32_t> heldRegistrations_;
    struct ScriptedRegistration {
        Bytes payload;
        bool insideTheNotice;
    };
    std::deque<ScriptedRegistration> registrationScript_;
    bool deliverInsideNotice_ = false;
    std::vector<Pending> pending_;
    std::map<uint32_t, HWND> threadWindows_;
    // Each registered thread is held open until the server stops, as ZEM.exe holds it while
    // it may still answer: its id cannot be given to a new thread meanwhile.
    std::map<uint32_t, HANDLE> threadHandles_;
    std::map<HWND, uint32_t> windowThreads_;
    std::map<uint32_t, HWND> libraryWindows_;
    HWND lastLibraryWindow_ = nullptr;

    std::vector<RecordedRequest> requests_;
    std::vector<RecordedNotice> notices_;
    std::vector<SentMessage> sent_;

    bool offerSlots_;
    Bytes grantPayload_;
    uint32_t headerCapacity_ = zem::kSlotCapacity;
    uint32_t grantCapacity_ = zem::kSlotCapacity;
    std::deque<Slot> slots_; // grows on the server's thread only; references stay valid
    std::vector<uint8_t> slotCopy_;
    std::vector<RecordedRequest> slotAsks_;
    std::map<uint32_t, std::deque<SlotWriter>> slotScripts_;
};

} // namespace zemtest
