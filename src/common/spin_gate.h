// How many threads of a process may spin at once while they wait for another process: twice
// the processors the process may run on (its affinity mask, which taskset narrows under
// Wine). A spinner beyond them only takes a processor from the work it waits for. A yielding
// spinner gives its processor to any thread with work, so two a processor still leave the
// work its turn; one a processor blocked threads the spin would have seen answered, and
// blocking costs both sides Wine server requests (8 threads pinned to two processors: 19,876
// round trips a second against 28,614 with no bound; 20,983 with this one).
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
