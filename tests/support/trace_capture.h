// An in-process stand-in for the trace viewer: the "Trace Window" window on a thread of its
// own, recording every text it is sent exactly as it arrives.
#pragma once

#include <windows.h>

#include <stdint.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "owner_thread.h"

namespace zemtest {

struct TraceText {
    std::string bytes; // all cbData bytes, a terminator included when one was sent
    uint32_t threadId; // wParam
    uintptr_t dwData;
};

class TraceCapture {
  public:
    TraceCapture() = default;
    TraceCapture(const TraceCapture &) = delete;
    TraceCapture &operator=(const TraceCapture &) = delete;

    bool Start();
    void Stop();
    HWND Window() const { return window_; }

    std::vector<TraceText> Texts() const;
    // The texts sent by one thread, in order.
    std::vector<TraceText> TextsOf(uint32_t threadId) const;
    std::vector<std::string> LinesOf(uint32_t threadId) const;
    void Clear();
    bool WaitForTexts(size_t count, DWORD timeoutMs) const;

  private:
    static void Body(void *self);
    static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    void Run();

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<TraceText> texts_;
    OwnerThread owner_;
    HWND window_ = nullptr;
};

} // namespace zemtest
