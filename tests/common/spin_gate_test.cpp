#include "spin_gate.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using zem::SpinGate;
using zem::SpinGateEnter;
using zem::SpinGateLeave;

uint32_t Allowed() {
    DWORD_PTR mine = 0, system = 0;
    EXPECT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &mine, &system));
    return 2 * uint32_t(__builtin_popcountll(uint64_t(mine)));
}

TEST(SpinGateTest, TwiceTheProcessorsSpinAndTheNextBlocksUntilOneLeaves) {
    SpinGate gate = {};
    uint32_t allowed = Allowed();
    for (uint32_t i = 0; i < allowed; ++i)
        ASSERT_TRUE(SpinGateEnter(&gate)) << "spinner " << i << " of " << allowed;
    EXPECT_FALSE(SpinGateEnter(&gate)) << "one beyond the processors";
    EXPECT_FALSE(SpinGateEnter(&gate)) << "a refusal leaves no count behind";
    SpinGateLeave(&gate);
    EXPECT_TRUE(SpinGateEnter(&gate)) << "a place left is taken again";
    EXPECT_FALSE(SpinGateEnter(&gate));
    for (uint32_t i = 0; i < allowed; ++i)
        SpinGateLeave(&gate);
    EXPECT_EQ(0u, gate.spinners);
}

TEST(SpinGateTest, ThreadsThatEnterAtOnceNeverOutnumberIt) {
    SpinGate gate = {};
    uint32_t allowed = Allowed();
    std::atomic<uint32_t> inside{0}, most{0};
    std::vector<std::thread> threads;
    for (uint32_t t = 0; t < allowed + 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                if (!SpinGateEnter(&gate))
                    continue;
                uint32_t now = ++inside;
                uint32_t seen = most.load();
                while (now > seen && !most.compare_exchange_weak(seen, now)) {
                }
                --inside;
                SpinGateLeave(&gate);
            }
        });
    for (std::thread &t : threads)
        t.join();
    EXPECT_LE(most.load(), allowed);
    EXPECT_GE(most.load(), 1u);
    EXPECT_EQ(0u, gate.spinners);
}

} // namespace
