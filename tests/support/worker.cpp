#include "worker.h"

namespace zemtest {

struct Worker::State {
    std::function<void()> body;
    volatile LONG done = 0;
};

Worker::Worker(std::function<void()> body) : state_(std::make_shared<State>()) {
    state_->body = std::move(body);
    // The thread keeps the state alive, even past a worker abandoned by a failed test.
    auto *ref = new std::shared_ptr<State>(state_);
    thread_ = CreateThread(nullptr, 0, Main, ref, 0, &threadId_);
    if (!thread_)
        delete ref;
}

Worker::~Worker() {
    // A thread still stuck in the library is left to end with the process.
    if (thread_)
        CloseHandle(thread_);
}

DWORD WINAPI Worker::Main(LPVOID param) {
    auto *ref = static_cast<std::shared_ptr<State> *>(param);
    std::shared_ptr<State> state = *ref;
    delete ref;
    state->body();
    InterlockedExchange(&state->done, 1);
    return 0;
}

bool Worker::Done() const {
    return state_->done != 0;
}

bool Worker::Join(DWORD timeoutMs) {
    return thread_ && WaitForSingleObject(thread_, timeoutMs) == WAIT_OBJECT_0;
}

double NowMs() {
    static LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return double(now.QuadPart) * 1000.0 / double(frequency.QuadPart);
}

} // namespace zemtest
