// The capture's queue, its writer thread, its files, and the hooks of the calls.
#include "capture.h"

#include "capture_flows.h"

#include <stdio.h>
#include <stdlib.h>

#include <deque>
#include <map>

namespace zem {

std::atomic<bool> captureOn{false};

namespace {

// What the queue holds at most; a packet beyond it is dropped. The writer is handed the
// whole queue at once and writes it in pieces of about kWriteBatch bytes.
constexpr size_t kQueueBytes = 32 * 1024 * 1024;
constexpr size_t kWriteBatch = 1024 * 1024;
// The writer looks at the queue this often, or sooner once it holds kQueueWakeBytes.
constexpr DWORD kWriterLookMs = 5;
constexpr DWORD kDropLogMs = 1000;
constexpr size_t kQueueWakeBytes = kQueueBytes / 4;
// A packet's cost in the queue beside its payload and comment.
constexpr size_t kPacketOverhead = 96;
// How long stopping waits for the writer to write what is queued.
constexpr DWORD kWriterEndMs = 30000;
constexpr uint32_t kLoopback = 0x7F000001;

// What the capture keeps of a socket of ours.
struct SocketNote {
    std::string comment;
    CaptureEndpoint local = {0, 0};
    CaptureEndpoint peer = {0, 0};
    bool hasLocal = false;
    bool hasPeer = false;
    bool connectPending = false; // a non-blocking connect was started in this capture
};

// The writer thread's own: the file being written and what is not written yet.
struct Writer {
    HANDLE file = INVALID_HANDLE_VALUE;
    std::string path;
    uint64_t limit = 0; // bytes of a file; 0 for none
    uint32_t keep = 0;  // files; 0 for all
    uint32_t index = 0; // of the file being written: FILE, FILE.1, ...
    uint64_t fileBytes = 0;
    bool fileHasPackets = false;
    std::vector<uint8_t> buffer;
    uint64_t bufferPackets = 0;
    uint16_t ipId = 0;
    bool failureLogged = false;
};

SRWLOCK lock = SRWLOCK_INIT;
// Under the lock.
bool running;
bool stopping;
CaptureFlows flows;
std::map<CaptureSocketKey, SocketNote> notes;
std::deque<CapturePacket> queue;
size_t queued;
bool woken;       // the writer has been told of a filling queue since it last looked
std::string file; // of the present or last capture
// Written by the hooks and the writer, read by the report.
std::atomic<uint64_t> packetsWritten{0};
std::atomic<uint64_t> bytesWritten{0};
std::atomic<uint64_t> drops{0};
// The main window's.
HANDLE wake;
HANDLE writerThread;
Writer writer;

struct Locked {
    Locked() { AcquireSRWLockExclusive(&lock); }
    ~Locked() { ReleaseSRWLockExclusive(&lock); }
    Locked(const Locked &) = delete;
    Locked &operator=(const Locked &) = delete;
};

uint64_t NowMicros() {
    typedef VOID(WINAPI * PreciseTime)(LPFILETIME);
    static PreciseTime precise = reinterpret_cast<PreciseTime>(reinterpret_cast<void *>(
        GetProcAddress(GetModuleHandleA("kernel32.dll"), "GetSystemTimePreciseAsFileTime")));
    FILETIME t;
    if (precise)
        precise(&t);
    else
        GetSystemTimeAsFileTime(&t);
    uint64_t ticks = (uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    // From 1601 in 100 ns to 1970 in microseconds.
    return (ticks - 116444736000000000ull) / 10;
}

std::string FileName(const std::string &path, uint32_t index) {
    if (index == 0)
        return path;
    char suffix[16];
    snprintf(suffix, sizeof suffix, ".%lu", (unsigned long)index);
    return path + suffix;
}

// ---- the writer ----

void WriterFlush(Writer *w) {
    if (w->buffer.empty())
        return;
    DWORD done = 0;
    bool ok = w->file != INVALID_HANDLE_VALUE &&
              WriteFile(w->file, w->buffer.data(), DWORD(w->buffer.size()), &done, nullptr) &&
              done == w->buffer.size();
    if (ok) {
        w->fileBytes += done;
        bytesWritten.fetch_add(done, std::memory_order_relaxed);
        packetsWritten.fetch_add(w->bufferPackets, std::memory_order_relaxed);
    } else {
        drops.fetch_add(w->bufferPackets, std::memory_order_relaxed);
        if (!w->failureLogged)
            LogLine(kLogError, 0, 0, "capture: cannot write %s (error %lu): packets dropped",
                    FileName(w->path, w->index).c_str(), GetLastError());
        w->failureLogged = true;
    }
    w->buffer.clear();
    w->bufferPackets = 0;
}

void WriterHeader(Writer *w) {
    char description[96];
    snprintf(description, sizeof description, "ZEM.exe socket server, pid %lu",
             (unsigned long)GetCurrentProcessId());
    PcapngAppendHeader(&w->buffer, "ZEM.exe", "zem", description);
    w->fileHasPackets = false;
}

HANDLE FileCreate(const std::string &name) {
    return CreateFileA(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                       CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The next file of the ring; the oldest beyond the number kept goes.
void WriterRotate(Writer *w) {
    WriterFlush(w);
    if (w->file != INVALID_HANDLE_VALUE)
        CloseHandle(w->file);
    w->index++;
    std::string name = FileName(w->path, w->index);
    w->file = FileCreate(name);
    w->fileBytes = 0;
    if (w->file == INVALID_HANDLE_VALUE)
        LogLine(kLogError, 0, 0, "capture: cannot create %s (error %lu)", name.c_str(),
                GetLastError());
    if (w->keep && w->index >= w->keep)
        DeleteFileA(FileName(w->path, w->index - w->keep).c_str());
    WriterHeader(w);
}

void WriterPacket(Writer *w, const CapturePacket &p) {
    size_t block = PcapngPacketBlockSize(p);
    if (w->limit && w->fileHasPackets && w->fileBytes + w->buffer.size() + block > w->limit)
        WriterRotate(w);
    if (!PcapngAppendPacket(&w->buffer, p, w->ipId++)) {
        drops.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    w->fileHasPackets = true;
    w->bufferPackets++;
    if (w->buffer.size() >= kWriteBatch)
        WriterFlush(w);
}

DWORD WINAPI WriterMain(LPVOID) {
    std::deque<CapturePacket> batch;
    uint64_t dropsLogged = 0;
    DWORD droppedLoggedAt = GetTickCount() - kDropLogMs;
    for (;;) {
        bool stop;
        {
            Locked hold;
            batch.swap(queue);
            queued = 0;
            woken = false;
            stop = stopping;
        }
        for (const CapturePacket &p : batch)
            WriterPacket(&writer, p);
        batch.clear();
        WriterFlush(&writer);
        // At most a line a second while packets keep being dropped.
        uint64_t dropped = drops.load(std::memory_order_relaxed);
        DWORD now = GetTickCount();
        if (dropped != dropsLogged && (stop || now - droppedLoggedAt >= kDropLogMs)) {
            droppedLoggedAt = now;
            LogLine(kLogError, 0, 0,
                    "capture: %llu packets dropped so far (queue full or file "
                    "not written)",
                    (unsigned long long)dropped);
            dropsLogged = dropped;
        }
        if (stop)
            break;
        WaitForSingleObject(wake, kWriterLookMs);
    }
    if (writer.file != INVALID_HANDLE_VALUE)
        CloseHandle(writer.file);
    writer.file = INVALID_HANDLE_VALUE;
    return 0;
}

// ---- the hooks' helpers (lock held) ----

CaptureEndpoint EndpointOf(const sockaddr_in &a) {
    return CaptureEndpoint{ntohl(a.sin_addr.s_addr), ntohs(a.sin_port)};
}

bool Name(SOCKET s, bool peer, CaptureEndpoint *out) {
    sockaddr_storage a;
    int length = sizeof a;
    int rc = peer ? getpeername(s, reinterpret_cast<sockaddr *>(&a), &length)
                  : getsockname(s, reinterpret_cast<sockaddr *>(&a), &length);
    if (rc != 0 || a.ss_family != AF_INET)
        return false;
    *out = EndpointOf(reinterpret_cast<const sockaddr_in &>(a));
    return true;
}

CaptureSocketKey KeyOf(SocketEntry *entry) {
    return reinterpret_cast<CaptureSocketKey>(entry);
}

SocketNote *Note(ClientThread *thread, SocketEntry *entry) {
    SocketNote *note = &notes[KeyOf(entry)];
    if (thread) {
        const std::string &program = thread->process->program;
        char text[kPcapMaxComment];
        snprintf(text, sizeof text, "pid=%lu program=%s tid=%lu socket=%lu",
                 (unsigned long)thread->pid, program.empty() ? "?" : program.c_str(),
                 (unsigned long)thread->tid, (unsigned long)entry->number);
        note->comment = text;
    }
    return note;
}

CaptureStamp Stamp(const SocketNote *note) {
    return CaptureStamp{NowMicros(), &note->comment};
}

void Enqueue(std::vector<CapturePacket> *packets) {
    for (CapturePacket &p : *packets) {
        size_t cost = p.payload.size() + p.comment.size() + kPacketOverhead;
        if (queued + cost > kQueueBytes) {
            drops.fetch_add(1, std::memory_order_relaxed);
            continue;
        }
        queued += cost;
        queue.push_back(std::move(p));
    }
    // Setting an event is a round trip to the wine server, dearer than the copy: the writer
    // looks every few milliseconds, and is woken only when the queue fills.
    if (queued >= kQueueWakeBytes && !woken) {
        woken = true;
        SetEvent(wake);
    }
}

// A stream socket the capture has not seen connect or accept: its connection is taken up
// where it is, with a handshake only when its connect started in this capture.
bool TcpKnown(SocketEntry *entry, SocketNote *note, std::vector<CapturePacket> *out) {
    CaptureSocketKey key = KeyOf(entry);
    if (CaptureTcpKnown(flows, key))
        return true;
    CaptureEndpoint local, peer;
    if (!Name(entry->real, false, &local) || !Name(entry->real, true, &peer))
        return false;
    CaptureTcpOpen(&flows, key, local, peer, true, note->connectPending, Stamp(note), out);
    return true;
}

// A datagram socket's own address; an unbound one's is known after its first send.
CaptureEndpoint UdpLocal(SocketEntry *entry, SocketNote *note, CaptureEndpoint other) {
    if (!note->hasLocal) {
        CaptureEndpoint local;
        if (Name(entry->real, false, &local) && local.port != 0) {
            note->local = local;
            note->hasLocal = true;
        }
    }
    CaptureEndpoint local = note->local;
    // Bound to every address: towards the loopback network it speaks from 127.0.0.1.
    if (local.ip == 0 && (other.ip >> 24) == 127)
        local.ip = kLoopback;
    return local;
}

bool UdpPeer(SocketEntry *entry, SocketNote *note, CaptureEndpoint *peer) {
    if (!note->hasPeer)
        note->hasPeer = Name(entry->real, true, &note->peer);
    *peer = note->peer;
    return note->hasPeer;
}

} // namespace

// ---- starting and stopping ----

static uint32_t Setting(const char *name) {
    char text[32];
    DWORD n = GetEnvironmentVariableA(name, text, sizeof text);
    if (n == 0)
        return 0;
    char *end = nullptr;
    unsigned long value = n < sizeof text ? strtoul(text, &end, 10) : 0;
    if (n >= sizeof text || end == text || *end != '\0' || value > 0xFFFFFFFFul) {
        LogLine(kLogError, 0, 0, "%s is not a number: not used", name);
        return 0;
    }
    return uint32_t(value);
}

void CaptureInit() {
    CaptureStart start = {};
    DWORD n = GetEnvironmentVariableA("ZEM_CAPTURE", start.path, sizeof start.path);
    if (n == 0)
        return;
    if (n >= sizeof start.path) {
        LogLine(kLogError, 0, 0, "ZEM_CAPTURE is longer than %u characters: no capture",
                unsigned(kCaptureStartMaxPath));
        return;
    }
    start.sizeKb = Setting("ZEM_CAPTURE_SIZE_KB");
    start.files = Setting("ZEM_CAPTURE_FILES");
    CaptureStartFile(start);
}

bool CaptureStartFile(const CaptureStart &start) {
    CaptureStop();
    HANDLE handle = FileCreate(start.path);
    if (handle == INVALID_HANDLE_VALUE) {
        LogLine(kLogError, 0, 0, "capture: cannot create %s (error %lu)", start.path,
                GetLastError());
        return false;
    }
    if (!wake)
        wake = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    writer = Writer();
    writer.file = handle;
    writer.path = start.path;
    writer.limit = uint64_t(start.sizeKb) * 1024;
    writer.keep = start.files;
    WriterHeader(&writer);
    // Every file of an earlier ring of the same name beyond the first goes: the ring's
    // files are then all of this capture.
    for (uint32_t i = 1; DeleteFileA(FileName(writer.path, i).c_str()); i++) {
    }
    packetsWritten = 0;
    bytesWritten = 0;
    drops = 0;
    {
        Locked hold;
        flows = CaptureFlows();
        notes.clear();
        queue.clear();
        queued = 0;
        file = start.path;
        stopping = false;
        running = true;
    }
    writerThread = CreateThread(nullptr, 0, WriterMain, nullptr, 0, nullptr);
    if (!writerThread) {
        LogLine(kLogError, 0, 0, "capture: no writer thread (error %lu)", GetLastError());
        Locked hold;
        running = false;
        CloseHandle(writer.file);
        writer.file = INVALID_HANDLE_VALUE;
        return false;
    }
    captureOn.store(true);
    LogLine(kLogInfo, 0, 0, "capture started: %s (files of at most %lu KB, %lu kept; 0: no limit)",
            start.path, (unsigned long)start.sizeKb, (unsigned long)start.files);
    return true;
}

bool CaptureStop() {
    {
        Locked hold;
        if (!running)
            return false;
        captureOn.store(false);
        running = false;
        stopping = true;
    }
    SetEvent(wake);
    if (WaitForSingleObject(writerThread, kWriterEndMs) != WAIT_OBJECT_0)
        LogLine(kLogError, 0, 0, "capture: the writer did not end in time");
    CloseHandle(writerThread);
    writerThread = nullptr;
    {
        Locked hold;
        flows = CaptureFlows();
        notes.clear();
    }
    LogLine(kLogInfo, 0, 0, "capture stopped: %s, %llu packets, %llu bytes, %llu dropped",
            file.c_str(), (unsigned long long)packetsWritten.load(),
            (unsigned long long)bytesWritten.load(), (unsigned long long)drops.load());
    return true;
}

LRESULT CaptureAdmin(uint32_t notice, Payload data) {
    if (notice == kAdminCaptureStop)
        return CaptureStop() ? 1 : 0;
    CaptureStart start;
    if (!CaptureStartDecode(data, &start)) {
        LogLine(kLogError, 0, 0, "702 dropped: no capture request in %u bytes",
                unsigned(data.size));
        return 0;
    }
    return CaptureStartFile(start) ? 1 : 0;
}

void CaptureShutdown() {
    CaptureStop();
}

void CaptureViewTake(CaptureView *view) {
    Locked hold;
    view->on = running;
    view->file = file;
    view->packets = packetsWritten.load(std::memory_order_relaxed);
    view->bytes = bytesWritten.load(std::memory_order_relaxed);
    view->drops = drops.load(std::memory_order_relaxed);
}

// ---- the hooks ----

void CaptureConnect(ClientThread *thread, SocketEntry *entry, const sockaddr_storage *address,
                    int32_t result, int32_t error) {
    std::vector<CapturePacket> out;
    Locked hold;
    if (!running)
        return;
    SocketNote *note = Note(thread, entry);
    CaptureEndpoint target =
        EndpointOf(*reinterpret_cast<const sockaddr_in *>(static_cast<const void *>(address)));
    if (entry->type == SOCK_DGRAM) {
        note->hasPeer = false;
        note->hasLocal = false;
        return;
    }
    if (entry->type != SOCK_STREAM)
        return;
    CaptureEndpoint local = {0, 0}, peer = target;
    if (result == 0) {
        Name(entry->real, false, &local);
        Name(entry->real, true, &peer);
        CaptureTcpOpen(&flows, KeyOf(entry), local, peer, true, true, Stamp(note), &out);
    } else if (error == WSAEWOULDBLOCK) {
        note->connectPending = true;
    } else if (error == WSAECONNREFUSED) {
        Name(entry->real, false, &local);
        if (local.ip == 0)
            local.ip = (target.ip >> 24) == 127 ? kLoopback : 0;
        CaptureTcpRefused(&flows, local, target, Stamp(note), &out);
    }
    Enqueue(&out);
}

void CaptureAccept(ClientThread *thread, SocketEntry *entry) {
    std::vector<CapturePacket> out;
    Locked hold;
    if (!running || entry->type != SOCK_STREAM)
        return;
    SocketNote *note = Note(thread, entry);
    CaptureEndpoint local, peer;
    if (!Name(entry->real, false, &local) || !Name(entry->real, true, &peer))
        return;
    CaptureTcpOpen(&flows, KeyOf(entry), local, peer, false, true, Stamp(note), &out);
    Enqueue(&out);
}

void CaptureSend(ClientThread *thread, SocketEntry *entry, const char *data, int32_t sent,
                 const sockaddr *to) {
    std::vector<CapturePacket> out;
    const uint8_t *bytes = reinterpret_cast<const uint8_t *>(data);
    Locked hold;
    if (!running)
        return;
    SocketNote *note = Note(thread, entry);
    if (entry->type == SOCK_STREAM) {
        if (TcpKnown(entry, note, &out))
            CaptureTcpData(&flows, KeyOf(entry), kCaptureSent, bytes, size_t(sent), Stamp(note),
                           &out);
    } else if (entry->type == SOCK_DGRAM) {
        CaptureEndpoint target;
        if (to && to->sa_family == AF_INET)
            target = EndpointOf(*reinterpret_cast<const sockaddr_in *>(to));
        else if (!UdpPeer(entry, note, &target))
            return;
        CaptureUdp(&flows, kCaptureSent, UdpLocal(entry, note, target), target, bytes, size_t(sent),
                   Stamp(note), &out);
    }
    Enqueue(&out);
}

void CaptureReceive(ClientThread *thread, SocketEntry *entry, int32_t flags, const char *data,
                    int32_t result, int32_t error, int32_t capacity, const sockaddr_storage *from) {
    // Bytes only looked at are captured when they are taken.
    if (flags & MSG_PEEK)
        return;
    std::vector<CapturePacket> out;
    const uint8_t *bytes = reinterpret_cast<const uint8_t *>(data);
    Locked hold;
    if (!running)
        return;
    SocketNote *note = Note(thread, entry);
    CaptureSocketKey key = KeyOf(entry);
    if (entry->type == SOCK_STREAM) {
        if (result > 0) {
            if (TcpKnown(entry, note, &out))
                CaptureTcpData(&flows, key, kCaptureReceived, bytes, size_t(result), Stamp(note),
                               &out);
        } else if (result == 0 && capacity > 0) {
            if (TcpKnown(entry, note, &out))
                CaptureTcpFin(&flows, key, kCaptureReceived, Stamp(note), &out);
        } else if (result == SOCKET_ERROR && error == WSAECONNRESET) {
            if (TcpKnown(entry, note, &out))
                CaptureTcpReset(&flows, key, kCaptureReceived, Stamp(note), &out);
        }
    } else if (entry->type == SOCK_DGRAM) {
        // A datagram larger than the buffer comes as its first part.
        int32_t length = result != SOCKET_ERROR ? result : error == WSAEMSGSIZE ? capacity : -1;
        if (length < 0)
            return;
        CaptureEndpoint sender;
        if (from && from->ss_family == AF_INET)
            sender =
                EndpointOf(*reinterpret_cast<const sockaddr_in *>(static_cast<const void *>(from)));
        else if (!UdpPeer(entry, note, &sender))
            return;
        CaptureUdp(&flows, kCaptureReceived, sender, UdpLocal(entry, note, sender), bytes,
                   size_t(length), Stamp(note), &out);
    }
    Enqueue(&out);
}

void CaptureShutdownCall(ClientThread *thread, SocketEntry *entry, int32_t how) {
    if (entry->type != SOCK_STREAM || (how != SD_SEND && how != SD_BOTH))
        return;
    std::vector<CapturePacket> out;
    Locked hold;
    if (!running)
        return;
    SocketNote *note = Note(thread, entry);
    if (TcpKnown(entry, note, &out))
        CaptureTcpFin(&flows, KeyOf(entry), kCaptureSent, Stamp(note), &out);
    Enqueue(&out);
}

void CaptureDestroy(SocketEntry *entry) {
    std::vector<CapturePacket> out;
    Locked hold;
    if (!running)
        return;
    CaptureSocketKey key = KeyOf(entry);
    auto found = notes.find(key);
    if (found == notes.end())
        return;
    if (CaptureTcpKnown(flows, key)) {
        // SO_LINGER on with no time: the close resets the connection.
        linger l = {0, 0};
        int length = sizeof l;
        bool abortive = getsockopt(entry->real, SOL_SOCKET, SO_LINGER, reinterpret_cast<char *>(&l),
                                   &length) == 0 &&
                        l.l_onoff && l.l_linger == 0;
        CaptureTcpClose(&flows, key, abortive, Stamp(&found->second), &out);
    }
    notes.erase(found);
    Enqueue(&out);
}

} // namespace zem
