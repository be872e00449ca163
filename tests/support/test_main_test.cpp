// The wait of the test programs' main for threads still starting.
#include <gtest/gtest.h>

#include "test_main.h"

using namespace zemtest;

namespace {

DWORD WINAPI WaitForEvent(LPVOID event) {
    WaitForSingleObject(static_cast<HANDLE>(event), INFINITE);
    return 0;
}

// A thread counts until it has run its attach notifications, and not while it then waits
// or once it has ended.
TEST(StartingThreadsTest, CountsAThreadOnlyUntilItsStartIsThrough) {
    // gtest's watcher for this thread may itself be starting.
    ASSERT_TRUE(WaitForStartingThreads(10000));
    HANDLE release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(release, nullptr);
    HANDLE thread = CreateThread(nullptr, 0, WaitForEvent, release, CREATE_SUSPENDED, nullptr);
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(StartingThreads(), 1);
    EXPECT_FALSE(WaitForStartingThreads(20));

    ResumeThread(thread);
    EXPECT_TRUE(WaitForStartingThreads(10000));
    EXPECT_EQ(StartingThreads(), 0);

    SetEvent(release);
    EXPECT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
    EXPECT_TRUE(WaitForStartingThreads(10000));
    CloseHandle(thread);
    CloseHandle(release);
}

} // namespace
