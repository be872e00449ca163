// The level-triggered look at the sockets that blocking calls wait on. The platform's records
// of network events are edges, and under Wine one can be of a readiness already gone: the
// listener's poll that comes in with the accept that took its connection is recorded after
// that accept, the failed accept that follows leaves FD_ACCEPT disabled, and the next
// connection is never recorded at all. A wait that slept on the records alone would sleep for
// ever. So every armed wait is also in the set of a poller thread that asks the platform's
// select, which tells what holds now, whatever was recorded before.
#pragma once

#include "server.h"

namespace zem {

// Which of select's sets a wait is for.
enum ReadySet : unsigned { kReadyRead = 1, kReadyWrite = 2, kReadyExcept = 4 };

struct ReadyWait;

void ReadinessInit();
// The server is stopping: the poller ends; waits armed from now on are refused.
void ReadinessShutdown();

// `wake` is set once `real` is ready for one of `sets`: at once if it is already, so a
// readiness that came before the arming is not missed. NULL when it cannot be armed (the
// poller's set is full, or the server is stopping): the records alone wake that wait.
ReadyWait *ReadinessArm(SOCKET real, unsigned sets, HANDLE wake);
// After this, `wake` is set by the poller no more.
void ReadinessDisarm(ReadyWait *wait);

} // namespace zem
