// Each thread's error code lives in the server under that thread. Threads and processes
// that set and read codes at the same time through the library never see each other's,
// and the server lists a thread while it lives and lets it go when it ends (notice 653),
// before its process has ended.
#include "e2e_support.h"

namespace zem::e2e {
namespace {

constexpr int kThreads = 8;
constexpr int kRounds = 100;

class ErrorState : public E2eTest {};

TEST_F(ErrorState, ThreadsOfOneProcessEachSeeOnlyTheirOwnCodes) {
    RunErrorsClients(folder, {20000}, kThreads, kRounds, false);
}

TEST_F(ErrorState, TwoProcessesAtOnceEachSeeOnlyTheirOwnCodes) {
    RunErrorsClients(folder, {20000, 40000}, kThreads, kRounds, false);
}

} // namespace
} // namespace zem::e2e
