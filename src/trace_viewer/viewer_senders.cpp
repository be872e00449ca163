/*
 * Finds a thread's process and a process's program name through the Windows process calls, and
 * remembers both answers in the caller's cache.
 */
#include "viewer_senders.h"

namespace zem {

uint32_t SenderProcess(SenderCache *cache, uint32_t tid) {
    auto found = cache->processOfThread.find(tid);
    if (found != cache->processOfThread.end())
        return found->second;
    uint32_t pid = 0;
    HANDLE thread = OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, tid);
    if (thread) {
        pid = GetProcessIdOfThread(thread);
        CloseHandle(thread);
    }
    // A failed lookup is stored too, as 0, so an unknown thread costs one attempt until the map is
    // emptied.
    cache->processOfThread[tid] = pid;
    // The name is fetched along with the id, while the sender is likely to be still running.
    if (pid)
        SenderProgram(cache, pid);
    return pid;
}

const std::string &SenderProgram(SenderCache *cache, uint32_t pid) {
    auto found = cache->programOfProcess.find(pid);
    if (found != cache->programOfProcess.end())
        return found->second;
    std::string name;
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (process) {
        char path[MAX_PATH];
        DWORD length = sizeof path;
        if (QueryFullProcessImageNameA(process, 0, path, &length)) {
            const char *base = path;
            for (DWORD i = 0; i < length; i++)
                if (path[i] == '\\' || path[i] == '/')
                    base = path + i + 1;
            name.assign(base, size_t(path + length - base));
        }
        CloseHandle(process);
    }
    // References into an unordered_map survive later insertions, so the result holds until
    // SenderCacheClear.
    return cache->programOfProcess[pid] = name;
}

void SenderCacheClear(SenderCache *cache) {
    cache->processOfThread.clear();
    cache->programOfProcess.clear();
}

} // namespace zem
