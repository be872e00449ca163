// select (18): the client's sets name client numbers; the server looks at the real sockets
// without blocking and waits between looks on the sockets' news, so the timeout, a wait
// without one, and a cancel all work.
#include "sockets.h"

#include <algorithm>

namespace zem {

// The distinct sockets of one request, held until it is answered.
struct HeldSockets {
    std::vector<SocketEntry *> entries;
    ~HeldSockets() {
        for (SocketEntry *entry : entries)
            SocketsRelease(entry);
    }
};

static SocketEntry *Hold(ClientThread *thread, HeldSockets *held, uint32_t number) {
    for (SocketEntry *entry : held->entries)
        if (entry->number == number)
            return entry;
    SocketEntry *entry = SocketsAcquire(thread->process, number);
    if (entry)
        held->entries.push_back(entry);
    return entry;
}

static int32_t CallSelect(ClientThread *thread, const Request &request, Reply *reply) {
    SelectRequest r;
    if (!SelectRequestDecode(RequestPayload(request), &r))
        return WSAEINVAL;
    if (r.hasTimeout && (r.seconds < 0 || r.microseconds < 0))
        return WSAEINVAL;
    HeldSockets held;
    SocketEntry *named[kSelectSets][kFdSetSlots];
    for (int s = 0; s < kSelectSets; ++s)
        for (uint32_t i = 0; i < r.sets[s].count; ++i)
            if (!(named[s][i] = Hold(thread, &held, r.sets[s].slots[i])))
                return WSAENOTSOCK;
    // As on the platform: nothing to wait for is an error, not a sleep.
    if (held.entries.empty())
        return WSAEINVAL;
    uint64_t deadline = kNoDeadline;
    if (r.hasTimeout)
        deadline =
            GetTickCount64() + uint64_t(r.seconds) * 1000 + (uint64_t(r.microseconds) + 999) / 1000;

    // The poller looks at each socket for the sets that name it.
    std::vector<unsigned> sets(held.entries.size(), 0);
    static const unsigned kSets[kSelectSets] = {kReadyRead, kReadyWrite, kReadyExcept};
    for (int s = 0; s < kSelectSets; ++s)
        for (uint32_t i = 0; i < r.sets[s].count; ++i)
            for (size_t k = 0; k < held.entries.size(); ++k)
                if (held.entries[k] == named[s][i])
                    sets[k] |= kSets[s];
    std::vector<uint32_t> seen(held.entries.size());
    FdSetImage ready[kSelectSets];
    int32_t count = 0;
    for (;;) {
        for (size_t k = 0; k < held.entries.size(); ++k)
            seen[k] = SocketGeneration(held.entries[k]);
        fd_set real[kSelectSets];
        for (int s = 0; s < kSelectSets; ++s) {
            FD_ZERO(&real[s]);
            for (uint32_t i = 0; i < r.sets[s].count; ++i)
                FD_SET(named[s][i]->real, &real[s]);
        }
        timeval now = {0, 0};
        if (select(0, &real[kSelectRead], &real[kSelectWrite], &real[kSelectExcept], &now) ==
            SOCKET_ERROR)
            return WSAGetLastError();
        count = 0;
        for (int s = 0; s < kSelectSets; ++s) {
            ready[s].count = 0;
            for (uint32_t i = 0; i < r.sets[s].count; ++i) {
                uint32_t number = named[s][i]->number;
                uint32_t *end = ready[s].slots + ready[s].count;
                if (FD_ISSET(named[s][i]->real, &real[s]) &&
                    std::find(ready[s].slots, end, number) == end)
                    ready[s].slots[ready[s].count++] = number;
            }
            count += int32_t(ready[s].count);
        }
        if (count > 0 || (r.hasTimeout && GetTickCount64() >= deadline))
            break;
        WaitResult woke = SocketsWait(thread, held.entries.data(), seen.data(), sets.data(),
                                      seen.size(), deadline);
        if (woke == kWaitInterrupted)
            return WSAEINTR;
        // On a timeout, one last look decides.
    }
    reply->send = true;
    reply->data.resize(kSelectReplySize);
    SelectReplyEncode(reply->data.data(), count, 0, ready);
    return 0;
}

static void RefuseSelect(const Request &, int32_t error, Reply *reply) {
    FdSetImage none[kSelectSets] = {};
    reply->send = true;
    reply->data.resize(kSelectReplySize);
    SelectReplyEncode(reply->data.data(), SOCKET_ERROR, error, none);
}

static const CallEntry kCalls[] = {
    {kFnSelect, "select", CallSelect, RefuseSelect, true},
};
const CallFamily kSelectCalls = {kCalls, sizeof kCalls / sizeof kCalls[0]};

} // namespace zem
