// A thread that registers with the switch client and then lives on, processing its
// messages, so that callbacks reach it as they reach an application: through its procedure,
// a window of its own and its thread queue. What each target received is recorded in order.
#pragma once

#include "switch_fixture.h"

#include <windows.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace zemtest {

enum class Target { kProcedure, kWindow, kThread };
const char *TargetName(Target t);

struct Delivery {
    Target target;
    UINT message; // the window and thread deliveries' message number
    WPARAM wParam;
    const CallBackRecord *record;
    Bytes recordBytes; // the record's 194 bytes when it was delivered
    std::string text1; // "<NULL>" when msgText1 was NULL
    std::string text2;
    bool insideCall; // delivered while the thread was inside a call of the library
};

// The callback procedure the tests register.
void WINAPI RecordingProcedure(WPARAM wParam, CallBackRecord *record);

class Registrant {
  public:
    Registrant();
    ~Registrant();
    Registrant(const Registrant &) = delete;
    Registrant &operator=(const Registrant &) = delete;

    bool Start(); // the thread and its window exist
    // Runs `call` on the thread (inside its message processing) and returns its result.
    int On(const std::function<int()> &call, DWORD timeoutMs = 20000);
    // As On, marking the deliveries that arrive meanwhile as inside a call.
    int InsideCall(const std::function<int()> &call, DWORD timeoutMs = 20000);
    HWND Window() const { return window_; }
    DWORD ThreadId() const { return threadId_; }
    // Deliveries so far; the thread message of a delivery may come after the send returned.
    std::vector<Delivery> Deliveries() const;
    bool WaitForDeliveries(size_t count, DWORD timeoutMs) const;
    void ClearDeliveries();

  private:
    static DWORD WINAPI Main(LPVOID self);
    void Run();
    HANDLE thread_ = nullptr;
    HANDLE ready_ = nullptr;
    DWORD threadId_ = 0;
    HWND window_ = nullptr;
};

// Sends a callback message to a "CALLBACKASI" window as the server does; returns false when
// the send itself failed or timed out.
bool SendCallBack(HWND callbackWindow, uintptr_t dwData, WPARAM wParam, const Bytes &payload);

// A callback payload with the given fields, laid out field by field.
struct CallBackFields {
    uint16_t msgWord;
    uint32_t long1, long2, long3;
    std::string text1, text2;
    uint32_t long4, long5;
};
Bytes CallBackPayload(const CallBackFields &f);
Bytes CallBackPayloadWithLengths(const CallBackFields &f, uint32_t length1, uint32_t length2);

} // namespace zemtest
