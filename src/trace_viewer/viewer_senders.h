// Who sent a line: the process of the sending thread and its program's name, looked up
// once per thread and per process so that taking a line in stays a copy.
#pragma once

#include <windows.h>
#include <stdint.h>

#include <string>
#include <unordered_map>

namespace zem {

struct SenderCache {
    std::unordered_map<uint32_t, uint32_t> processOfThread;
    std::unordered_map<uint32_t, std::string> programOfProcess;
};

// The process of thread `tid` (which must still run on the first call); 0 when unknown.
uint32_t SenderProcess(SenderCache *cache, uint32_t tid);
// The program's file name without its folder; "" when unknown.
const std::string &SenderProgram(SenderCache *cache, uint32_t pid);
// A thread's id may come back for another thread once it has ended.
void SenderCacheClear(SenderCache *cache);

} // namespace zem
