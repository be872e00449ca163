// Library entry: configuration, process and thread attach/detach, launching the server.
#include "internal.h"

#include <stdlib.h>
#include <string.h>

namespace zem {

char iniPath[256] = "777";
uint32_t traceMask = kTraceDefaultMask;
int32_t hostentMode;
int32_t fastWait;
int32_t sharedChannel;
char zemDir[50];
int32_t zemDirSet;
HINSTANCE libraryInstance;
HANDLE listenerThread;
DWORD listenerThreadId;
PROCESS_INFORMATION serverProcess;
HWND volatile serverWindow;

HWND FindServerWindow() {
    return FindWindowA(kServerWindowName, kServerWindowName);
}

namespace {

// Reads a key as the platform documents it: surrounding blanks are not part of the value
// (Wine keeps the blank of a default such as " ", which must read as empty).
DWORD ReadIniValue(const char *key, const char *fallback, char *value, DWORD size) {
    DWORD n = GetPrivateProfileStringA("WSOCK32", key, fallback, value, size, iniPath);
    DWORD start = 0;
    while (start < n && value[start] == ' ')
        ++start;
    while (n > start && value[n - 1] == ' ')
        --n;
    memmove(value, value + start, n - start);
    value[n - start] = '\0';
    return n - start;
}

void ReadConfiguration() {
    char value[256];
    DWORD n = GetProfileStringA("ASI", "ZEM", ".\\IPC.INI", value, 254);
    if (n >= 1 && n < sizeof iniPath) {
        memcpy(iniPath, value, n);
        iniPath[n] = '\0';
    } else {
        strcpy(iniPath, ".\\IPC.INI");
    }
    n = ReadIniValue("TRACE", " ", value, 255);
    if (n >= 1)
        traceMask = ParseTraceLetters(value);
    ReadIniValue("HOSTENT", "110", value, 255);
    hostentMode = atol(value) == 1 ? 1 : 0;
    // Only the exact value turns it on: anything else keeps the plain sleeps.
    ReadIniValue("FASTWAIT", "", value, 255);
    fastWait = strcmp(value, "1") == 0 ? 1 : 0;
    // Any other value, or none, keeps the window messages. The window requests a thread
    // of the shared channel still makes (its registration, its ask for a slot) need no
    // fixed pauses either.
    ReadIniValue("CHANNEL", "", value, 255);
    sharedChannel = _stricmp(value, "shared") == 0 ? 1 : 0;
    if (sharedChannel)
        fastWait = 1;
    n = ReadIniValue("ZEMDIR", " ", value, 255);
    if (n >= 1 && n < sizeof zemDir) {
        memcpy(zemDir, value, n + 1);
        zemDirSet = int32_t(n);
    } else if (n >= sizeof zemDir) {
        // A cut path would name another folder: start the server as if none were set.
        WriteLogLine(kTraceWarning, "ZEMDIR too long (%d characters), ignored", int(n));
    }
}

void CloseListenerHandle() {
    if (!listenerThread)
        return;
    BOOL closed = CloseHandle(listenerThread);
    if (closed)
        listenerThread = nullptr;
    else if (GetLastError() != 0)
        WriteLogLine(kTraceAnormal, "CloseHandle(thread)=>%d error=%ld", int(closed),
                     (long)GetLastError());
}

} // namespace

bool LaunchServer() {
    // A server launched before has ended: its handles go.
    if (serverProcess.hProcess)
        CloseHandle(serverProcess.hProcess);
    if (serverProcess.hThread)
        CloseHandle(serverProcess.hThread);
    memset(&serverProcess, 0, sizeof serverProcess);
    STARTUPINFOA startup;
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    // The server gets none of our handles, the standard ones named as none: a pipe it held
    // would stay open for as long as it runs, long after this program has ended, and under
    // Wine a new process gets our standard handles even without inheritance.
    startup.dwFlags = STARTF_USESHOWWINDOW | STARTF_USESTDHANDLES;
    startup.wShowWindow = SW_HIDE;
    char commandLine[] = "ZEM.exe";
    if (CreateProcessA(nullptr, commandLine, nullptr, nullptr, FALSE, 0, nullptr,
                       zemDirSet ? zemDir : nullptr, &startup, &serverProcess))
        return true;
    DWORD error = GetLastError();
    char *text = nullptr;
    FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM, nullptr, error,
                   MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<char *>(&text), 0,
                   nullptr);
    if (text) {
        char *cr = strrchr(text, '\r');
        if (cr)
            *cr = '\0';
    }
    WriteLogLine(kTraceCritical, "DllEntryPoint: Unable to create ZEM process %s",
                 text ? text : "");
    LocalFree(text);
    return false;
}

namespace {

// The listener was created suspended and has never run, so ending it here is safe: it
// must not start inside a library that is about to be unloaded.
void DiscardListener() {
    TerminateThread(listenerThread, 0);
    listenerThreadId = 0;
    CloseListenerHandle();
}

BOOL ProcessAttach(HINSTANCE instance) {
    WriteLogLine(kTraceState, "DLL_PROCESS_ATTACH ");
    libraryInstance = instance;
    CreateChannelMutexes();
    OpenRecordCache();
    ReadListenerTestHook();
    OpenLastErrorScopes();
    if (!FindThread(1)) {
        WriteLogLine(kTraceFatal, "No enough memory for new Thread");
        return FALSE;
    }
    listenerThread =
        CreateThread(nullptr, 0, ListenerThread, nullptr, CREATE_SUSPENDED, &listenerThreadId);
    // Without a listener no answer can arrive: calls then fail instead of waiting for ever.
    if (!listenerThread)
        InterlockedExchange(&channelClosed, 1);
    if (NoWindow(FindServerWindow()) && !LaunchServer()) {
        DiscardListener();
        return FALSE;
    }
    serverWindow = FindServerWindow();
    // The listener runs for the life of the process: keep its code mapped even when the
    // program calls FreeLibrary.
    HMODULE pinned = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                       reinterpret_cast<LPCSTR>(&ReadConfiguration), &pinned);
    if (listenerThread)
        ResumeThread(listenerThread);
    return TRUE;
}

// At the process's end its other threads were stopped wherever they were: the listener
// perhaps inside its hold of a record, any thread inside the heap's lock. Freeing the
// records would wait on those locks forever, so they go with the process. Only a detach
// while the process goes on (a load that failed) frees them.
void ProcessDetach(bool processEnds) {
    if (NotifyMutex)
        ZEM_WAIT(NotifyMutex, INFINITE);
    if (!processEnds)
        FreeAllThreadInfo();
    if (async_mutex) {
        CloseHandle(async_mutex);
        async_mutex = nullptr;
    }
    CloseListenerHandle();
    if (NotifyMutex) {
        ReleaseMutex(NotifyMutex);
        CloseHandle(NotifyMutex);
        NotifyMutex = nullptr;
    }
    if (ThreadQueueMutex) {
        CloseHandle(ThreadQueueMutex);
        ThreadQueueMutex = nullptr;
    }
    // Freeing a slot takes the process's own lock, which a stopped thread may hold too.
    if (!processEnds) {
        CloseRecordCache();
        CloseLastErrorScopes();
    }
}

} // namespace

BOOL DllEntryPoint(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    if (strcmp(iniPath, "777") == 0)
        ReadConfiguration();
    switch (reason) {
    case DLL_PROCESS_ATTACH:
        return ProcessAttach(instance);
    case DLL_THREAD_DETACH:
        WriteLogLine(kTraceState, "case DLL_THREAD_DETACH[ %lx ]",
                     (unsigned long)GetCurrentThreadId());
        FreeThreadInfo();
        return TRUE;
    case DLL_PROCESS_DETACH:
        // The loader passes a non-null reserved when the process ends.
        ProcessDetach(reserved != nullptr);
        return TRUE;
    default:
        return TRUE;
    }
}

} // namespace zem

// The runtime's entry calls DllMain once its own start-up is done.
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    return zem::DllEntryPoint(instance, reason, reserved);
}
