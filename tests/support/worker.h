// A call made on a thread of its own, so that a test can watch it block, and a bounded join
// so that a call that never returns fails the test instead of hanging it.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>

namespace zemtest {

class Worker {
  public:
    explicit Worker(std::function<void()> body);
    ~Worker();
    Worker(const Worker &) = delete;
    Worker &operator=(const Worker &) = delete;

    DWORD ThreadId() const { return threadId_; }
    bool Done() const;
    // True once the thread has ended (not only its body).
    bool Join(DWORD timeoutMs);

  private:
    struct State;
    static DWORD WINAPI Main(LPVOID state);
    std::shared_ptr<State> state_;
    HANDLE thread_ = nullptr;
    DWORD threadId_ = 0;
};

// A manual-reset event, for holding a worker at a point of the test's choosing.
class Gate {
  public:
    Gate() : event_(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}
    ~Gate() { CloseHandle(event_); }
    Gate(const Gate &) = delete;
    Gate &operator=(const Gate &) = delete;
    void Open() { SetEvent(event_); }
    bool Wait(DWORD timeoutMs) { return WaitForSingleObject(event_, timeoutMs) == WAIT_OBJECT_0; }

  private:
    HANDLE event_;
};

// Milliseconds since an arbitrary start, for ordering and elapsed times.
double NowMs();

} // namespace zemtest
