// How many threads of a process may spin at once while they wait for another process: as
// many as the processors the process may run on (its affinity mask, which taskset narrows
// under Wine). A spinner beyond them only takes a processor from the work it waits for.
#pragma once

#include <stdint.h>

namespace zem {

struct SpinGate {
    uint32_t spinners; // in the gate now
};

// True: the caller may spin, and SpinGateLeave follows; false: it should block at once.
bool SpinGateEnter(SpinGate *gate);
void SpinGateLeave(SpinGate *gate);

} // namespace zem
