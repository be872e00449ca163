// The capture: the traffic the server carries for its clients, written as a pcapng file
// (capture_flows.h makes the packets, pcapng.h their bytes). The calls hand what they did
// to the hooks below; a hook copies it into a bounded queue and returns, and a writer
// thread of its own writes the queue to the file, so a capture never blocks or fails a
// call: what does not fit in the queue, or cannot be written, is dropped and counted.
//
// Files: FILE, and with a size limit FILE.1, FILE.2 and on, each a whole pcapng file;
// with a number of files to keep, the oldest beyond it are deleted.
#pragma once

#include "sockets.h"
#include "status_report.h"

#include <atomic>

namespace zem {

extern std::atomic<bool> captureOn;

// Reads ZEM_CAPTURE (the file), ZEM_CAPTURE_SIZE_KB and ZEM_CAPTURE_FILES, and starts the
// capture when the file is named.
void CaptureInit();
// Stops a capture that runs and writes what is queued.
void CaptureShutdown();
// Main window: starts a new capture (ending one that runs) or stops it; false when the file
// cannot be made, or when none runs to stop.
bool CaptureStartFile(const CaptureStart &start);
bool CaptureStop();
// Main window: notice 702 or 703 from the command line; 1 when done, else 0.
LRESULT CaptureAdmin(uint32_t notice, Payload data);
// What the status report shows.
void CaptureViewTake(CaptureView *view);

// ---- the hooks of the calls; each costs a load while no capture runs ----

void CaptureConnect(ClientThread *thread, SocketEntry *entry, const sockaddr_storage *address,
                    int32_t result, int32_t error);
void CaptureAccept(ClientThread *thread, SocketEntry *entry);
void CaptureSend(ClientThread *thread, SocketEntry *entry, const char *data, int32_t sent,
                 const sockaddr *to);
void CaptureReceive(ClientThread *thread, SocketEntry *entry, int32_t flags, const char *data,
                    int32_t result, int32_t error, int32_t capacity, const sockaddr_storage *from);
void CaptureShutdownCall(ClientThread *thread, SocketEntry *entry, int32_t how);
void CaptureDestroy(SocketEntry *entry);

// After connect, whatever its outcome (`result` 0 or SOCKET_ERROR with `error`).
inline void CaptureOnConnect(ClientThread *thread, SocketEntry *entry,
                             const sockaddr_storage *address, int32_t result, int32_t error) {
    if (captureOn.load(std::memory_order_relaxed))
        CaptureConnect(thread, entry, address, result, error);
}
// After accept made the new socket's entry.
inline void CaptureOnAccept(ClientThread *thread, SocketEntry *entry) {
    if (captureOn.load(std::memory_order_relaxed))
        CaptureAccept(thread, entry);
}
// After send or sendto handed `sent` bytes to the network (`to`: sendto's address).
inline void CaptureOnSend(ClientThread *thread, SocketEntry *entry, const char *data, int32_t sent,
                          const sockaddr *to) {
    if (sent > 0 && captureOn.load(std::memory_order_relaxed))
        CaptureSend(thread, entry, data, sent, to);
}
// After recv or recvfrom, whatever its outcome (`from`: recvfrom's sender).
inline void CaptureOnReceive(ClientThread *thread, SocketEntry *entry, int32_t flags,
                             const char *data, int32_t result, int32_t error, int32_t capacity,
                             const sockaddr_storage *from) {
    if (captureOn.load(std::memory_order_relaxed))
        CaptureReceive(thread, entry, flags, data, result, error, capacity, from);
}
// After a shutdown that succeeded.
inline void CaptureOnShutdown(ClientThread *thread, SocketEntry *entry, int32_t how) {
    if (captureOn.load(std::memory_order_relaxed))
        CaptureShutdownCall(thread, entry, how);
}
// Before the real socket closes (each capture starts with no sockets known, so one closed
// while none runs leaves nothing behind).
inline void CaptureOnDestroy(SocketEntry *entry) {
    if (captureOn.load(std::memory_order_relaxed))
        CaptureDestroy(entry);
}

} // namespace zem
