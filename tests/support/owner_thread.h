// A thread of its own for windows that must keep answering while the test thread blocks in
// the library: started once its body reports ready, stopped with WM_QUIT and joined.
#pragma once

#include <windows.h>

namespace zemtest {

class OwnerThread {
  public:
    using Body = void (*)(void *context);

    OwnerThread() = default;
    ~OwnerThread() { Stop(); }
    OwnerThread(const OwnerThread &) = delete;
    OwnerThread &operator=(const OwnerThread &) = delete;

    // Runs body(context) on a new thread; returns once the body called Ready() or ended.
    bool Start(Body body, void *context);
    void Ready();
    // Posts WM_QUIT to the thread and waits for it to end.
    void Stop();
    bool Running() const { return thread_ != nullptr; }

  private:
    struct Launch {
        Body body;
        void *context;
    };
    static DWORD WINAPI Main(LPVOID self);

    Launch launch_{};
    HANDLE thread_ = nullptr;
    HANDLE ready_ = nullptr;
    DWORD threadId_ = 0;
};

} // namespace zemtest
