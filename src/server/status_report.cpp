// The status report's two forms, from a picture of what the server holds.
#include "status_report.h"

#include <stdarg.h>
#include <stdio.h>

namespace zem {

// ---- the words of the report ----

static const char *SocketTypeName(int type, char *scratch, size_t size) {
    // Known types return a string literal. Others are printed as a number into `scratch`, so the
    // result may point there and is good only while the caller's buffer lives. The callers' 16
    // bytes hold the longest int, "-2147483648", with its terminator.
    switch (type) {
    case SOCK_STREAM:
        return "stream";
    case SOCK_DGRAM:
        return "dgram";
    case SOCK_RAW:
        return "raw";
    }
    snprintf(scratch, size, "%d", type);
    return scratch;
}

static const char *SocketStateName(SocketState state) {
    // There is no default label, so a compiler that checks enum switches can point at a new state
    // without a word. Until it gets one, such a state reads "created".
    switch (state) {
    case kSocketListening:
        return "listening";
    case kSocketConnecting:
        return "connecting";
    case kSocketConnected:
        return "connected";
    case kSocketPeerClosed:
        return "closed-by-peer";
    case kSocketBound:
        return "bound";
    case kSocketCreated:
        break;
    }
    return "created";
}

struct EventName {
    long event;
    const char *name;
};
// The order here is the order in which the names appear in both forms of the report.
static const EventName kEventNames[] = {
    {FD_READ, "read"},     {FD_WRITE, "write"},     {FD_OOB, "oob"},
    {FD_ACCEPT, "accept"}, {FD_CONNECT, "connect"}, {FD_CLOSE, "close"},
};

// "a.b.c.d:port"
static std::string AddressText(const sockaddr_in &a) {
    const uint8_t *b = reinterpret_cast<const uint8_t *>(&a.sin_addr);
    char text[32];
    snprintf(text, sizeof text, "%u.%u.%u.%u:%u", b[0], b[1], b[2], b[3], ntohs(a.sin_port));
    return text;
}

static unsigned long WindowNumber(HWND window) {
    // The text form prints this as eight hex digits and JSON as a decimal number: window 0x1A2
    // reads 000001A2 in one and 418 in the other.
    return (unsigned long)reinterpret_cast<uintptr_t>(window);
}

static void Add(std::string *out, const char *format, ...)
    __attribute__((format(gnu_printf, 2, 3)));
// Appends formatted text of any length by formatting twice: once to measure, once into the grown
// string. No argument may point into `*out`, since the resize can move its storage.
static void Add(std::string *out, const char *format, ...) {
    va_list args, again;
    va_start(args, format);
    // The measuring pass uses up `args`, so the writing pass needs its own copy, taken beforehand.
    va_copy(again, args);
    int n = vsnprintf(nullptr, 0, format, args);
    va_end(args);
    if (n > 0) {
        size_t at = out->size();
        // One byte more than the text, because vsnprintf also writes a terminator; the second
        // resize takes it off again.
        out->resize(at + size_t(n) + 1);
        vsnprintf(&(*out)[at], size_t(n) + 1, format, again);
        out->resize(at + size_t(n));
    }
    va_end(again);
}

// The names of the events in `mask`, in `quote`s, separated by commas.
static void AddEventNames(std::string *out, long mask, const char *quote) {
    const char *comma = "";
    for (const EventName &e : kEventNames)
        if (mask & e.event) {
            // FD_READ | FD_CLOSE gives read,close with an empty quote and "read","close" with a
            // double quote. Bits without an entry in the table are passed over.
            Add(out, "%s%s%s%s", comma, quote, e.name, quote);
            comma = ",";
        }
}

// ---- the report: a head, then items each written whole or not at all ----

// The items are every process with what it holds, then every switch registration.
struct Report {
    std::string head;
    std::vector<std::string> items;
    // Index of the first registration in `items`, equal to items.size() when there is none. The
    // writer changes from one list to the other here.
    size_t processItems;
};

// One line per record; a text cannot break a line.
static std::string LineText(const std::string &text) {
    std::string out = text;
    // The cast keeps UTF-8 bytes from 0x80 up, which would be negative in a signed char and fall
    // below 0x20. Each control byte becomes one '?', so the length stays the same.
    for (char &c : out)
        if (uint8_t(c) < 0x20 || c == 0x7F)
            c = '?';
    return out;
}

static void TextReport(const Holdings &h, size_t threads, size_t windows, Report *r) {
    Add(&r->head, "pid=%lu\nversion=%s\nprocesses=%u\nthreads=%u\nwindows=%u\nregistrations=%u\n",
        (unsigned long)h.serverPid, LineText(h.version).c_str(), unsigned(h.processes.size()),
        unsigned(threads), unsigned(windows), unsigned(h.registrations.size()));
    Add(&r->head, "thread_limit=%lu\nthreads_refused=%lu\n", (unsigned long)h.threadLimit,
        (unsigned long)h.threadsRefused);
    const CaptureView &c = h.capture;
    Add(&r->head,
        "capture=%s\ncapture_file=%s\ncapture_packets=%llu\ncapture_bytes=%llu\n"
        "capture_drops=%llu\n",
        c.on ? "on" : "off", c.file.empty() ? "-" : LineText(c.file).c_str(),
        (unsigned long long)c.packets, (unsigned long long)c.bytes, (unsigned long long)c.drops);
    for (const ProcessView &p : h.processes) {
        std::string item;
        size_t own = 0;
        for (const ThreadView &t : p.threads)
            own += t.window != nullptr;
        Add(&item, "process %lu started=%ld threads=%u windows=%u sockets=%ld gone=%d\n",
            (unsigned long)p.pid, long(p.started), unsigned(p.threads.size()), unsigned(own),
            long(p.sockets), p.gone ? 1 : 0);
        Add(&item, "  program %s\n", p.program.empty() ? "?" : LineText(p.program).c_str());
        for (const ThreadView &t : p.threads)
            Add(&item, "  thread %lu window=%08lX ending=%d\n", (unsigned long)t.tid,
                WindowNumber(t.window), t.ending ? 1 : 0);
        for (const SocketView &s : h.sockets) {
            if (s.owner != p.record)
                continue;
            char scratch[16];
            Add(&item, "  socket %lu type=%s state=%s local=%s peer=%s sent=%llu received=%llu",
                (unsigned long)s.number, SocketTypeName(s.type, scratch, sizeof scratch),
                SocketStateName(s.state), s.hasLocal ? AddressText(s.local).c_str() : "-",
                s.hasPeer ? AddressText(s.peer).c_str() : "-", (unsigned long long)s.sent,
                (unsigned long long)s.received);
            if (s.asyncEvents) {
                Add(&item, " async=%08lX message=%u events=", WindowNumber(s.asyncWindow),
                    unsigned(s.asyncMessage));
                AddEventNames(&item, s.asyncEvents, "");
            }
            item += '\n';
        }
        r->items.push_back(item);
    }
    r->processItems = r->items.size();
    for (const SwitchRegistration &g : h.registrations) {
        std::string item;
        Add(&item, "registration pid=%lu tid=%lu window=%08lX message=%lu module=%s\n",
            (unsigned long)g.client.pid, (unsigned long)g.client.tid, (unsigned long)g.window,
            (unsigned long)g.messageId, LineText(g.module).c_str());
        r->items.push_back(item);
    }
}

static std::string JsonString(const std::string &text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (uint8_t(c) < 0x20 || c == 0x7F) {
            Add(&out, "\\u%04x", unsigned(uint8_t(c)));
        } else {
            out += c; // UTF-8 passes as it is
        }
    }
    return out + "\"";
}

static std::string JsonAddress(bool has, const sockaddr_in &a) {
    return has ? JsonString(AddressText(a)) : "null";
}

static void JsonReport(const Holdings &h, size_t threads, size_t windows, Report *r) {
    Add(&r->head, "{\"pid\":%lu,\"version\":%s,\"processes\":%u,\"threads\":%u,\"windows\":%u",
        (unsigned long)h.serverPid, JsonString(h.version).c_str(), unsigned(h.processes.size()),
        unsigned(threads), unsigned(windows));
    Add(&r->head, ",\"thread_limit\":%lu,\"threads_refused\":%lu", (unsigned long)h.threadLimit,
        (unsigned long)h.threadsRefused);
    const CaptureView &c = h.capture;
    Add(&r->head,
        ",\n \"capture\":{\"on\":%s,\"file\":%s,\"packets\":%llu,\"bytes\":%llu,"
        "\"drops\":%llu}",
        c.on ? "true" : "false", c.file.empty() ? "null" : JsonString(c.file).c_str(),
        (unsigned long long)c.packets, (unsigned long long)c.bytes, (unsigned long long)c.drops);
    for (const ProcessView &p : h.processes) {
        std::string item;
        Add(&item, "{\"pid\":%lu,\"program\":%s,\"started\":%ld,\"gone\":%s,\n   \"threads\":[",
            (unsigned long)p.pid, p.program.empty() ? "null" : JsonString(p.program).c_str(),
            long(p.started), p.gone ? "true" : "false");
        const char *comma = "";
        for (const ThreadView &t : p.threads) {
            Add(&item, "%s\n    {\"tid\":%lu,\"window\":%lu,\"ending\":%s}", comma,
                (unsigned long)t.tid, WindowNumber(t.window), t.ending ? "true" : "false");
            comma = ",";
        }
        item += "],\n   \"sockets\":[";
        comma = "";
        for (const SocketView &s : h.sockets) {
            if (s.owner != p.record)
                continue;
            char scratch[16];
            Add(&item,
                "%s\n    {\"number\":%lu,\"type\":\"%s\",\"state\":\"%s\",\"local\":%s,"
                "\"peer\":%s,\"sent\":%llu,\"received\":%llu,\"async\":",
                comma, (unsigned long)s.number, SocketTypeName(s.type, scratch, sizeof scratch),
                SocketStateName(s.state), JsonAddress(s.hasLocal, s.local).c_str(),
                JsonAddress(s.hasPeer, s.peer).c_str(), (unsigned long long)s.sent,
                (unsigned long long)s.received);
            comma = ",";
            if (!s.asyncEvents) {
                item += "null}";
                continue;
            }
            Add(&item, "{\"window\":%lu,\"message\":%u,\"mask\":%ld,\"events\":[",
                WindowNumber(s.asyncWindow), unsigned(s.asyncMessage), s.asyncEvents);
            AddEventNames(&item, s.asyncEvents, "\"");
            item += "]}}";
        }
        item += "]}";
        r->items.push_back(item);
    }
    r->processItems = r->items.size();
    for (const SwitchRegistration &g : h.registrations) {
        std::string item;
        Add(&item, "{\"pid\":%lu,\"tid\":%lu,\"module\":%s,\"window\":%lu,\"message\":%lu}",
            (unsigned long)g.client.pid, (unsigned long)g.client.tid, JsonString(g.module).c_str(),
            (unsigned long)g.window, (unsigned long)g.messageId);
        r->items.push_back(item);
    }
}

// ---- bounded writing ----

// Bounded text building: a line that does not fit whole is not written.
struct TextOut {
    char *text;
    size_t capacity;
    // Characters written, without the terminator. It stays below `capacity`, so there is always
    // room for that terminator.
    size_t length;
};

static bool AppendLine(TextOut *out, const char *format, ...)
    __attribute__((format(gnu_printf, 2, 3)));
static bool AppendLine(TextOut *out, const char *format, ...) {
    size_t room = out->capacity - out->length;
    va_list args;
    va_start(args, format);
    int n = vsnprintf(out->text + out->length, room, format, args);
    va_end(args);
    // vsnprintf returns the full length wanted, without the terminator: with 100 bytes of room, 99
    // characters fit and 100 do not. A failed line may have been partly written, so the text is
    // ended again where it stood before.
    if (n < 0 || size_t(n) >= room) {
        out->text[out->length] = '\0';
        return false;
    }
    out->length += size_t(n);
    return true;
}

// What goes between the items and after them in each format.
struct Layout {
    const char *beforeProcesses;
    // Serves twice in JSON: as the joint before the first registration, and in the tail when the
    // writing never got that far.
    const char *beforeRegistrations;
    const char *between; // items of the same list
    const char *cut;     // the tail, with the number of items left out
    bool cutAlways;
};
static const Layout kTextLayout = {"", "", "", "truncated=%u\n", false};
static const Layout kJsonLayout = {",\n \"clients\":[\n  ", "],\n \"registrations\":[\n  ", ",\n  ",
                                   "],\n \"truncated\":%u}\n", true};

// Returns the length without the terminator, or 0 with an empty text when the head does not fit.
// With a capacity of 0, `text` is not touched.
size_t StatusReportWrite(const Holdings &h, uint32_t format, char *text, size_t capacity) {
    // Room kept for the joints and the line that says the report was cut.
    constexpr size_t kTailRoom = 64;
    if (capacity > 0)
        text[0] = '\0';
    if (capacity <= kTailRoom)
        return 0;
    size_t threads = 0, windows = 0;
    for (const ProcessView &p : h.processes)
        for (const ThreadView &t : p.threads) {
            threads++;
            windows += t.window != nullptr;
        }
    Report r;
    // Any format other than kStatusJson gives the text form.
    bool json = format == kStatusJson;
    if (json)
        JsonReport(h, threads, windows, &r);
    else
        TextReport(h, threads, windows, &r);
    const Layout &layout = json ? kJsonLayout : kTextLayout;
    TextOut out = {text, capacity - kTailRoom, 0};
    // Without its head a report says nothing.
    if (!AppendLine(&out, "%s%s", r.head.c_str(), layout.beforeProcesses))
        return 0;
    size_t written = 0;
    // Stops at the first item that does not fit, even if a later one would, so `written` is both
    // the count and the index of the first item left out.
    for (; written < r.items.size(); written++) {
        // The list change is tested first, so that with no processes at all the first registration
        // still closes the empty client list.
        const char *joint = written == r.processItems ? layout.beforeRegistrations
                            : written > 0             ? layout.between
                                                      : "";
        // Joint and item go in one call, so a comma is never left without its item.
        if (!AppendLine(&out, "%s%s", joint, r.items[written].c_str()))
            break;
    }
    // With 5 processes and 2 registrations, a stop at index 3 leaves 4 out. JSON then closes the
    // clients, opens an empty registration list and ends with "truncated":4.
    size_t left = r.items.size() - written;
    // The reserve is given back only now, so the tail has its room however full the items made the
    // buffer. At worst JSON needs 24 characters for the list change and 28 for a ten-digit tail,
    // 52 of the 64.
    out.capacity += kTailRoom;
    // JSON closes the lists that were not reached.
    if (json && written <= r.processItems)
        AppendLine(&out, "%s", layout.beforeRegistrations);
    // JSON needs its tail even with nothing left out, as it closes the document: "truncated":0.
    // The text form has the line only when something was cut.
    if (left || layout.cutAlways)
        AppendLine(&out, layout.cut, unsigned(left));
    return out.length;
}

} // namespace zem
