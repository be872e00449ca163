#include "trace_capture.h"

namespace zemtest {

namespace {

const char kViewerName[] = "Trace Window";

} // namespace

bool TraceCapture::Start() {
    return owner_.Start(Body, this) && window_ != nullptr;
}

void TraceCapture::Stop() {
    owner_.Stop();
    window_ = nullptr;
}

void TraceCapture::Body(void *self) {
    static_cast<TraceCapture *>(self)->Run();
}

void TraceCapture::Run() {
    HINSTANCE instance = GetModuleHandleA(nullptr);
    WNDCLASSA wc;
    ZeroMemory(&wc, sizeof wc);
    wc.lpfnWndProc = Proc;
    wc.hInstance = instance;
    wc.lpszClassName = kViewerName;
    RegisterClassA(&wc);
    HWND window = CreateWindowExA(0, kViewerName, kViewerName, 0, 0, 0, 0, 0, nullptr, nullptr,
                                  instance, nullptr);
    if (window)
        SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    window_ = window;
    owner_.Ready();
    if (!window)
        return;
    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    DestroyWindow(window);
    UnregisterClassA(kViewerName, instance);
}

static bool SentFromThisProcess(DWORD threadId) {
    HANDLE thread = OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, threadId);
    if (!thread)
        return false;
    DWORD pid = GetProcessIdOfThread(thread);
    CloseHandle(thread);
    return pid == GetCurrentProcessId();
}

LRESULT CALLBACK TraceCapture::Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    TraceCapture *self = reinterpret_cast<TraceCapture *>(GetWindowLongPtrA(window, GWLP_USERDATA));
    if (!self || message != WM_COPYDATA)
        return DefWindowProcA(window, message, wParam, lParam);
    // The library under test runs in this process. Programs of other tests on the desktop
    // (the examples trace too) find this window as their viewer: their lines are not ours.
    if (!SentFromThisProcess(DWORD(wParam)))
        return TRUE;
    const COPYDATASTRUCT *cds = reinterpret_cast<const COPYDATASTRUCT *>(lParam);
    TraceText text;
    if (cds->lpData && cds->cbData)
        text.bytes.assign(static_cast<const char *>(cds->lpData), cds->cbData);
    text.threadId = uint32_t(wParam);
    text.dwData = cds->dwData;
    {
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->texts_.push_back(text);
    }
    self->changed_.notify_all();
    return TRUE;
}

std::vector<TraceText> TraceCapture::Texts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return texts_;
}

std::vector<TraceText> TraceCapture::TextsOf(uint32_t threadId) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<TraceText> out;
    for (const TraceText &t : texts_)
        if (t.threadId == threadId)
            out.push_back(t);
    return out;
}

std::vector<std::string> TraceCapture::LinesOf(uint32_t threadId) const {
    std::vector<std::string> out;
    for (const TraceText &t : TextsOf(threadId))
        out.push_back(t.bytes);
    return out;
}

void TraceCapture::Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    texts_.clear();
}

bool TraceCapture::WaitForTexts(size_t count, DWORD timeoutMs) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [&] { return texts_.size() >= count; });
}

} // namespace zemtest
