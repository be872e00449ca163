// The server's main window "ZEM32WINDOW": the clients' notices and the registry's events.
// Apart from main.cpp, so that a program that links the server's code can make it too.
#include "capture.h"
#include "sockets.h"

namespace zem {

HWND mainWindow;
UINT zemMessageId;

HANDLE serverMutex;

LRESULT CALLBACK MainWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_COPYDATA: {
        const COPYDATASTRUCT *copy = reinterpret_cast<const COPYDATASTRUCT *>(lParam);
        if (!copy)
            return 0;
        uint32_t tid = uint32_t(copy->dwData);
        Payload sent = MakePayload(copy->lpData, copy->cbData);
        // Answered by the result: the admin tool holds nothing that we need meanwhile.
        if (wParam == kAdminCaptureStart || wParam == kAdminCaptureStop)
            return CaptureAdmin(uint32_t(wParam), sent);
        std::vector<uint8_t> data(sent.data, sent.data + sent.size);
        // Release the sender first: it may hold a lock that its own reply window needs
        // before our answer (652) can be stored.
        ReplyMessage(0);
        Payload payload = MakePayload(data.data(), data.size());
        switch (wParam) {
        case kNoticeThreadRegister:
            ClientsRegister(tid, payload);
            break;
        case kNoticeThreadGone:
            ClientsThreadGone(tid, payload);
            break;
        case kAdminStatusQuery:
            AdminAnswer(payload);
            break;
        default:
            LogLine(kLogError, 0, tid, "notice %lu at the main window dropped",
                    (unsigned long)wParam);
        }
        return 0;
    }
    case kMsgProcessGone:
        ClientsProcessGone(uint32_t(wParam));
        return 0;
    case kMsgThreadEnded:
        ClientsThreadEnded(uint32_t(wParam));
        return 0;
    case kMsgSparesTopUp:
        WorkerSparesTopUp();
        return 0;
    case kMsgSlotsTopUp:
        SlotsTopUp(uint32_t(wParam));
        return 0;
    case kMsgWorkerDone:
        ClientsWorkerDone(reinterpret_cast<ClientThread *>(lParam));
        return 0;
    case WM_CLOSE:
        LogLine(kLogInfo, 0, 0, "WM_CLOSE: stopping");
        DestroyWindow(window);
        return 0;
    case WM_DESTROY:
        // A new server may start while this one ends its workers.
        CloseHandle(serverMutex);
        serverMutex = nullptr;
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

} // namespace zem
