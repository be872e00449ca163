// Thread records against the reply window: a thread that ends frees its record while
// answers for it may still be arriving. Every thread here takes its answer and ends at
// once, while large late answers for it land on the library window; each must be dropped
// or stored while the record lives, never written into a record that is being freed (or
// into the next thread's record, which may take its memory). A late answer that lands
// before its own thread has read its reply replaces it, as any second answer does, so a
// thread may read its own late value; never another thread's. The fake server holds each
// thread open, as the real one does, so no new thread gets an id it may still answer. The
// prefix turns on the heap's
// checks of freed blocks for this program (scripts/prefix.sh): a store into a freed record
// then shows as a failed HeapValidate or a listener stuck on the freed record's lock.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "library_fixture.h"
#include "protocol.h"
#include "worker.h"

namespace zemtest {
namespace {

// Trace lines on: each widens the listener's time between finding a record and using it.
class RecordLifetimeTest : public LibraryTest {
  protected:
    LibrarySetup Setup() const override { return TraceSetup("D"); }
};

// The answers a late answer is made of: large, so that copying one takes a while, and
// carrying a value of its thread's own that no request asked for.
constexpr int32_t kStrayBase = 1000;
constexpr size_t kLateSize = 256 * 1024;

Reply LateAnswer(int32_t stray, DWORD ms) {
    Bytes payload(kLateSize, 0x5A);
    Bytes value = IntBytes(stray);
    std::copy(value.begin(), value.end(), payload.begin());
    return After(ms, PayloadReply(payload));
}

bool HeapsValid() {
    HANDLE heaps[64];
    DWORD count = GetProcessHeaps(64, heaps);
    for (DWORD i = 0; i < count && i < 64; ++i)
        if (!HeapValidate(heaps[i], 0, nullptr))
            return false;
    return true;
}

TEST_F(RecordLifetimeTest, ThreadsThatEndWhileTheirLateAnswersArriveLeaveOtherThreadsUntouched) {
    Startup();
    constexpr int kThreads = 150;
    int wrong = 0, hung = 0;
    for (int i = 0; i < kThreads; ++i) {
        // The thread's own answer during its send, then late ones timed around the thread's
        // end: it takes its answer after its first 1 ms sleep (later on a busy machine) and
        // ends at once.
        const int32_t stray = kStrayBase + i;
        server_.Script(zem::kFnGetLastError,
                       Answer{IntReply(0), LateAnswer(stray, 3), LateAnswer(stray, 4),
                              LateAnswer(stray, 5), LateAnswer(stray, 7)});
        int result = -1;
        Worker caller([&] { result = lib_.getLastError(); });
        if (!caller.Join(10000)) {
            ++hung;
            break;
        }
        if (result != 0 && result != stray) {
            ++wrong;
            ADD_FAILURE() << "thread " << i << " read " << result;
        }
    }
    EXPECT_EQ(0, hung) << "a thread did not end";
    EXPECT_EQ(0, wrong) << "a thread took an answer meant for another thread";
    // The last late answers have landed before the heap is looked at.
    Sleep(50);
    EXPECT_TRUE(HeapsValid());
    // This thread's own calls still get their own answers.
    server_.Script(zem::kFnGetLastError, Answer{IntReply(10061)});
    EXPECT_EQ(10061, lib_.getLastError());
}

} // namespace
} // namespace zemtest
