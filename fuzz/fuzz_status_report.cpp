// The status report's writer (status_report.h) fed arbitrary pictures of what the server
// holds and arbitrary capacities. It must never write past its capacity, must terminate what
// it wrote, must keep every record on its own lines, and a report that is cut must be the
// whole report's beginning with the count of what was left out.
#include "fuzz_support.h"
#include "report_json.h"
#include "status_report.h"

using namespace zem;

namespace {

// Stand-ins for the server's process records: only their addresses are compared.
char processRecords[8];

const ProcessRecord *RecordOf(size_t i) {
    return reinterpret_cast<const ProcessRecord *>(&processRecords[i]);
}

HWND Window(uint32_t value) {
    return reinterpret_cast<HWND>(uintptr_t(value));
}

sockaddr_in Address(fuzz::Reader &in) {
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = in.U32();
    a.sin_port = in.U16();
    return a;
}

// The picture's names are UTF-8, as admin.cpp converts them: a byte that starts no valid
// sequence becomes '?'. Control characters stay, for the writer to deal with.
std::string Utf8(const std::string &text) {
    std::string out;
    for (size_t i = 0; i < text.size();) {
        uint8_t c = uint8_t(text[i]);
        size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        bool ok = n != 0 && i + n <= text.size();
        for (size_t k = 1; ok && k < n; ++k)
            ok = (uint8_t(text[i + k]) & 0xC0) == 0x80;
        if (ok && n > 1) {
            // No overlong forms, surrogates or values past U+10FFFF.
            uint32_t v = c & (0x7F >> n);
            for (size_t k = 1; k < n; ++k)
                v = v << 6 | (uint8_t(text[i + k]) & 0x3F);
            static const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
            ok = v >= least[n] && v <= 0x10FFFF && (v < 0xD800 || v > 0xDFFF);
        }
        if (!ok) {
            out += '?';
            i++;
            continue;
        }
        out.append(text, i, n);
        i += n;
    }
    return out;
}

Holdings Picture(fuzz::Reader &in) {
    Holdings h;
    h.serverPid = in.U32();
    h.version = Utf8(in.Text(40));
    size_t processes = in.Pick(6);
    for (size_t i = 0; i < processes; ++i) {
        ProcessView p = {
            RecordOf(i),     in.U32(), int32_t(in.U32()), int32_t(in.U16()), (in.U8() & 1) != 0,
            Utf8(in.Text()), {}};
        size_t threads = in.Pick(5);
        for (size_t t = 0; t < threads; ++t)
            p.threads.push_back(
                {in.U32(), in.Pick(3) ? Window(in.U32()) : nullptr, in.Pick(2) != 0});
        h.processes.push_back(p);
    }
    size_t sockets = in.Pick(12);
    for (size_t i = 0; i < sockets; ++i) {
        static const int types[] = {SOCK_STREAM, SOCK_DGRAM, SOCK_RAW, 0, -1, 5, 1 << 30};
        SocketView s = {};
        s.owner = RecordOf(in.Pick(8));
        s.number = in.U32();
        s.type = types[in.Pick(7)];
        s.state = SocketState(in.Pick(6));
        s.hasLocal = in.Pick(2) != 0;
        s.hasPeer = in.Pick(2) != 0;
        s.local = Address(in);
        s.peer = Address(in);
        s.sent = uint64_t(in.U32()) << (in.Pick(2) * 32);
        s.received = in.U32();
        s.asyncWindow = Window(in.U32());
        s.asyncMessage = in.U32();
        s.asyncEvents = in.Pick(2) ? long(in.U8() & 0x3F) : long(int32_t(in.U32()));
        h.sockets.push_back(s);
    }
    size_t registrations = in.Pick(5);
    for (size_t i = 0; i < registrations; ++i) {
        SwitchRegistration r = {{in.U32(), in.U32()}, in.U32(), in.U32(), {}, Utf8(in.Text(60))};
        h.registrations.push_back(r);
    }
    return h;
}

std::string Write(const Holdings &h, uint32_t format, size_t capacity) {
    // Exactly `capacity` bytes, so that a byte written past them lands outside the block.
    std::vector<char> text(capacity, 'x');
    size_t n = StatusReportWrite(h, format, text.data(), capacity);
    if (capacity == 0) {
        FUZZ_CHECK(n == 0);
        return "";
    }
    FUZZ_CHECK(n < capacity && text[n] == '\0' && strlen(text.data()) == n);
    return std::string(text.data(), n);
}

void CheckLines(const std::string &report) {
    FUZZ_CHECK(report.empty() || report.back() == '\n');
    for (char c : report)
        FUZZ_CHECK(c == '\n' || uint8_t(c) >= 0x20);
}

void CheckText(const std::string &cut, const std::string &whole, size_t items) {
    CheckLines(cut);
    CheckLines(whole);
    // Only the cut's own last line starts with it: names cannot start a line.
    FUZZ_CHECK(whole.find("\ntruncated=") == std::string::npos);
    if (cut.empty() || cut == whole)
        return;
    size_t tail = cut.rfind("\ntruncated=");
    FUZZ_CHECK(tail != std::string::npos);
    tail++;
    FUZZ_CHECK(whole.compare(0, tail, cut, 0, tail) == 0);
    unsigned left = unsigned(strtoul(cut.c_str() + tail + 10, nullptr, 10));
    FUZZ_CHECK(left >= 1 && left <= items);
}

void CheckJson(const std::string &cut, size_t processes, size_t registrations) {
    if (cut.empty())
        return;
    zemtest::Json doc;
    std::string error;
    if (!zemtest::JsonRead(cut, &doc, &error)) {
        fprintf(stderr, "not JSON (%s):\n%s\n", error.c_str(), cut.c_str());
        abort();
    }
    size_t clients = doc["clients"].items.size(), held = doc["registrations"].items.size();
    FUZZ_CHECK(clients <= processes && held <= registrations);
    // What was left out is counted, and a registration comes only after every process.
    FUZZ_CHECK(size_t(doc["truncated"].Int()) == processes + registrations - clients - held);
    FUZZ_CHECK(held == 0 || clients == processes);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Reader in(data, size);
    uint32_t format = uint32_t(in.Pick(3)); // 2: no format of its own, written as text
    size_t capacity = in.Pick(4) ? in.U16() % 2048 : in.U8() % 80;
    Holdings h = Picture(in);
    std::string cut = Write(h, format, capacity);
    // A picture of this size takes a few kilobytes whole.
    std::string whole = Write(h, format, 64 * 1024);
    FUZZ_CHECK(!whole.empty());
    size_t items = h.processes.size() + h.registrations.size();
    if (format == kStatusJson) {
        CheckLines(cut);
        CheckJson(cut, h.processes.size(), h.registrations.size());
        CheckJson(whole, h.processes.size(), h.registrations.size());
    } else {
        CheckText(cut, whole, items);
    }
    return 0;
}
