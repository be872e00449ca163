/*
 * Runs a caller's body on a second thread and hands control back once the body signals an event.
 * Null handles mark the stopped state, so Stop can be repeated and a stopped object started again.
 */
#include "owner_thread.h"

namespace zemtest {

bool OwnerThread::Start(Body body, void *context) {
    if (thread_)
        return true;
    // The launch data and the event must exist before the thread does, since its body may use them
    // at once.
    launch_ = Launch{body, context};
    ready_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    thread_ = CreateThread(nullptr, 0, Main, this, 0, &threadId_);
    if (!thread_)
        return false;
    HANDLE both[] = {ready_, thread_};
    WaitForMultipleObjects(2, both, FALSE, 10000);
    return true;
}

void OwnerThread::Ready() {
    SetEvent(ready_);
}

void OwnerThread::Stop() {
    if (thread_) {
        PostThreadMessageA(threadId_, WM_QUIT, 0, 0);
        WaitForSingleObject(thread_, 30000);
        CloseHandle(thread_);
        thread_ = nullptr;
    }
    if (ready_) {
        CloseHandle(ready_);
        ready_ = nullptr;
    }
}

DWORD WINAPI OwnerThread::Main(LPVOID self) {
    OwnerThread *owner = static_cast<OwnerThread *>(self);
    owner->launch_.body(owner->launch_.context);
    return 0;
}

} // namespace zemtest
