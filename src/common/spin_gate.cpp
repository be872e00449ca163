#include "spin_gate.h"

#include <windows.h>

namespace zem {

namespace {

uint32_t Processors() {
    static uint32_t processors;
    if (!processors) {
        DWORD_PTR mine = 0, system = 0;
        uint32_t n = 0;
        if (GetProcessAffinityMask(GetCurrentProcess(), &mine, &system))
            n = uint32_t(__builtin_popcountll(uint64_t(mine)));
        processors = n ? n : 1;
    }
    return processors;
}

} // namespace

bool SpinGateEnter(SpinGate *gate) {
    if (__atomic_add_fetch(&gate->spinners, 1, __ATOMIC_ACQ_REL) <= 2 * Processors())
        return true;
    __atomic_sub_fetch(&gate->spinners, 1, __ATOMIC_ACQ_REL);
    return false;
}

void SpinGateLeave(SpinGate *gate) {
    __atomic_sub_fetch(&gate->spinners, 1, __ATOMIC_ACQ_REL);
}

} // namespace zem
