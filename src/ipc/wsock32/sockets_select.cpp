// select, answered by the server, and __WSAFDIsSet, answered here; with the two routines
// that print descriptor sets.
#include "internal.h"

#include <stdio.h>
#include <string.h>

namespace zem {

namespace {

const RequestTexts kSelectTexts = {nullptr, nullptr, kBeforeSendNone, " SENDMessage=>%d",
                                   "while()"};

// Number of slots that may be read from a set, whatever fd_count claims. A count of 0x80000000
// turns negative as an int and gives 0; one above kFdSetSlots gives kFdSetSlots. The loops over
// fd_array here rely on this bound.
int SetCount(const fd_set *set) {
    int count = int(set->fd_count);
    if (count < 0)
        return 0;
    return count > int(kFdSetSlots) ? int(kFdSetSlots) : count;
}

// The decimal numbers of a set, comma separated. Numbers that do not fit are left out and
// the list ends in ",..." so a cut list is not mistaken for a whole one.
void FormatSet(char *out, size_t size, const fd_set *set) {
    out[0] = '\0';
    if (!set)
        return;
    size_t used = 0;
    int count = SetCount(set);
    for (int i = 0; i < count; ++i) {
        char number[16];
        // A comma, at most ten digits and the terminator make 12 bytes, so a number is not cut in
        // its 16-byte buffer.
        int n = snprintf(number, sizeof number, i ? ",%u" : "%u", unsigned(set->fd_array[i]));
        // The 4 keeps room for ",..." after whatever is already written. With size 100 and 92
        // used, a 4-character piece gives 100 and is replaced by the mark; a 3-character piece
        // gives 99 and is added, leaving used at 95, where the mark and its terminator exactly
        // fill the buffer.
        if (used + size_t(n) + 4 >= size) {
            snprintf(out + used, size - used, ",...");
            return;
        }
        memcpy(out + used, number, size_t(n) + 1);
        used += size_t(n);
    }
}

// A set of the reply into the caller's; its count is cut to the slots a set has, so an
// application never reads past the array.
void TakeSet(fd_set *set, const uint8_t *in) {
    // The caller passed no such set, so that part of the reply is dropped.
    if (!set)
        return;
    memcpy(set, in, kFdSetSize);
    if (set->fd_count > kFdSetSlots)
        set->fd_count = kFdSetSlots;
}

// Fills a fixed-size slot of the request. A null set goes out as zero bytes, so it reads there as
// a set with count 0.
void CopySet(uint8_t *out, const fd_set *set) {
    memset(out, 0, kFdSetSize);
    if (set)
        memcpy(out, set, kFdSetSize);
}

} // namespace

// The set must be readable and not null, since its count is read without a test. The first line
// prints the count as stored, while the loop stops at the bound from SetCount, so the two can
// differ.
void DumpFdSet(int nfds, const fd_set *set, const char *label) {
    if (!TraceOn(kTraceDetail))
        return;
    Trace(kTraceDetail, "%s : nfds=%d , count=%d", label, nfds, int(set->fd_count));
    int count = SetCount(set);
    for (int i = 0; i < count; ++i)
        Trace(kTraceDetail, "[%d]=%d", i, int(set->fd_array[i]));
}

void TraceFdSets(uint32_t level, const char *label, const fd_set *readfds, const fd_set *writefds,
                 const fd_set *exceptfds) {
    // Tested first so that the three lists are not formatted when the level is off.
    if (!TraceOn(level))
        return;
    char r[100], w[100], e[100];
    FormatSet(r, sizeof r, readfds);
    FormatSet(w, sizeof w, writefds);
    FormatSet(e, sizeof e, exceptfds);
    Trace(level, "%s: read{%s} write{%s} except{%s}", label, r, w, e);
}

} // namespace zem

using namespace zem;

// Checks the pointers, packs the sets and the timeout into one fixed-size request, and on success
// overwrites the caller's sets with those of the reply. Sets that were passed as null stay out of
// both the checks and the copy back.
extern "C" int WSAAPI select(int nfds, fd_set *readfds, fd_set *writefds, fd_set *exceptfds,
                             const PTIMEVAL timeout) {
    LastErrorScope scope;
    if (NotStarted()) {
        Trace(kTraceExit, " select (%d,,)=>%d", nfds, -1);
        return SOCKET_ERROR;
    }
    const char *failed = nullptr;
    if (readfds && IsBadWritePtr(readfds, kFdSetSize))
        failed = "select(fails - bad readfds pointer)=>%d";
    else if (writefds && IsBadWritePtr(writefds, kFdSetSize))
        failed = "select(fails - bad writefds pointer)=>%d";
    else if (exceptfds && IsBadWritePtr(exceptfds, kFdSetSize))
        failed = "select( fails - bad exceptfds pointer)=>%d";
    else if (timeout && IsBadReadPtr(timeout, 8))
        failed = "select( fails - bad timeout pointer)=>%d";
    if (failed) {
        Trace(kTraceExit, failed, -1);
        StoreError(WSAEFAULT);
        return SOCKET_ERROR;
    }
    ThreadInfo *record = CallRecord("select(FindThread Failed)=>%d");
    if (!record)
        return SOCKET_ERROR;
    if (timeout)
        Trace(kTraceEntry, "select( %d,%p,%p,%p,(%ld,%ld))", nfds, (void *)readfds,
              (void *)writefds, (void *)exceptfds, (long)timeout->tv_sec, (long)timeout->tv_usec);
    else
        Trace(kTraceEntry, "select(%d,%p,%p,%p,NULL)", nfds, (void *)readfds, (void *)writefds,
              (void *)exceptfds);
    TraceFdSets(kTraceEntry, "select::", readfds, writefds, exceptfds);
    int32_t result = SOCKET_ERROR;
    if (record->ZEM_THRWINDOW) {
        uint8_t payload[kSelectRequestSize];
        // Without a timeout the seconds and microseconds are not written below, so they go out as
        // zeros from here.
        memset(payload, 0, sizeof payload);
        PutU32(payload + kSelectRequestOffNfds, uint32_t(nfds));
        CopySet(payload + kSelectRequestOffRead, readfds);
        CopySet(payload + kSelectRequestOffWrite, writefds);
        CopySet(payload + kSelectRequestOffExcept, exceptfds);
        if (timeout) {
            PutU32(payload + kSelectRequestOffSeconds, uint32_t(timeout->tv_sec));
            PutU32(payload + kSelectRequestOffMicroseconds, uint32_t(timeout->tv_usec));
        }
        // Separates two cases that otherwise look alike: a null timeout, which in select means
        // wait without limit, and a timeout of (0,0), which means return at once. Both send zeros
        // for the times, but the flag is 0 for the first and 1 for the second.
        payload[kSelectRequestOffHasTimeout] = timeout ? 1 : 0;
        Answer answer = Transact(
            record, Request::Data(kFnSelect, payload, sizeof payload, kFormCycle, kSelectTexts));
        result = answer.Status(SOCKET_ERROR, kSelectReplySize);
        Payload reply = answer.Data();
        // After a status of -1 or a short reply the caller's sets keep their input values. A
        // status of 0 does replace them.
        if (result != -1 && PayloadHas(reply, 0, kSelectReplySize)) {
            TakeSet(readfds, reply.data + kSelectReplyOffRead);
            TakeSet(writefds, reply.data + kSelectReplyOffWrite);
            TakeSet(exceptfds, reply.data + kSelectReplyOffExcept);
        }
    }
    if (timeout)
        Trace(kTraceExit, "select (%d ,%p,%p,%p, (%ld,%ld))=>%d", nfds, (void *)readfds,
              (void *)writefds, (void *)exceptfds, (long)timeout->tv_sec, (long)timeout->tv_usec,
              int(result));
    else
        Trace(kTraceExit, "select (%d ,%p,%p,%p, NULL)=>%d", nfds, (void *)readfds,
              (void *)writefds, (void *)exceptfds, int(result));
    // The sets are printed again only when the status is neither 0 nor -1, and by now they hold
    // the reply.
    if (result != -1 && result != 0)
        TraceFdSets(kTraceExit, "select::", readfds, writefds, exceptfds);
    return result;
}

// Searches the caller's own memory and sends nothing, so it needs neither start-up nor a thread
// record. The FD_ISSET macro expands to this call.
extern "C" int WSAAPI __WSAFDIsSet(SOCKET fd, fd_set *set) {
    LastErrorScope scope;
    Trace(kTraceEntry, " __WSAFDIsSet(%d,%p)", int(fd), (void *)set);
    // The one pointer this call reads; a bad set is simply not a set that holds fd.
    int result = 0;
    if (!IsBadReadPtr(set, sizeof(fd_set))) {
        // Must stay inside the pointer check, because DumpFdSet reads the set. The 0 is only a
        // filler for nfds, which this call does not have.
        DumpFdSet(0, set, "ff  ");
        // Starting from SetCount keeps the search inside the array even if the application's
        // fd_count is too large. An empty set starts at -1 and is not searched.
        for (int i = SetCount(set) - 1; i >= 0; --i) {
            if (set->fd_array[i] == fd) {
                result = 1;
                break;
            }
        }
    }
    Trace(kTraceExit, " __WSAFDIsSet (%d)=>%d", int(fd), result);
    return result;
}
