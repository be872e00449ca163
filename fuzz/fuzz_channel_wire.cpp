// The channel's decoders (channel_wire.h) fed arbitrary payloads: the first byte picks the
// decoder, the rest is the payload. Each must read only inside the payload, accept exactly
// what its layout allows, and what it accepts must encode back to the same bytes.
#include "channel_wire.h"
#include "fuzz_support.h"

using namespace zem;

namespace {

void NoticeRound(Payload p) {
    Notice n;
    bool ok = NoticeDecode(p, &n);
    FUZZ_CHECK(ok == (p.size >= kNoticeSize));
    if (!ok)
        return;
    uint8_t out[kNoticeSize];
    NoticeEncode(out, n.window, n.processId);
    FUZZ_CHECK(fuzz::Same(out, p.data, kNoticeSize));
}

void ThreadWindow(Payload p) {
    uint32_t window = 0;
    bool ok = ThreadWindowDecode(p, &window);
    FUZZ_CHECK(ok == (p.size >= kThreadWindowSize));
    if (!ok)
        return;
    uint8_t out[kThreadWindowSize];
    ThreadWindowEncode(out, window);
    FUZZ_CHECK(fuzz::Same(out, p.data, kThreadWindowSize));
}

// The query has no encoder of its own: its two fields are put back by their offsets.
void AdminQuery(Payload p) {
    uint32_t window = 0, format = 0;
    bool ok = AdminQueryDecode(p, &window, &format);
    bool sized = p.size == kAdminQuerySize || p.size == kAdminQueryFormatSize;
    uint32_t sent = p.size == kAdminQueryFormatSize ? GetU32(p.data + kAdminQueryOffFormat) : 0;
    FUZZ_CHECK(ok == (sized && (sent == kStatusText || sent == kStatusJson)));
    if (!ok)
        return;
    uint8_t out[kAdminQueryFormatSize];
    PutU32(out + kAdminQueryOffWindow, window);
    PutU32(out + kAdminQueryOffFormat, format);
    FUZZ_CHECK(fuzz::Same(out, p.data, p.size));
}

void Ints(Payload p, size_t count) {
    int32_t values[4] = {};
    bool ok = IntsDecode(p, values, count);
    FUZZ_CHECK(ok == (p.size == 4 * count));
    if (!ok)
        return;
    uint8_t out[16];
    IntsEncode(out, values, count);
    FUZZ_CHECK(fuzz::Same(out, p.data, p.size));
}

bool SameStartup(const StartupData &a, const StartupData &b) {
    return a.version == b.version && a.highVersion == b.highVersion &&
           strcmp(a.description, b.description) == 0 && strcmp(a.status, b.status) == 0 &&
           a.maxSockets == b.maxSockets && a.maxUdpDg == b.maxUdpDg &&
           a.vendorLength == b.vendorLength && fuzz::Same(a.vendor, b.vendor, a.vendorLength);
}

// The texts are cut at their zero bytes, so the encoding is compared field by field, and a
// second round must give the same bytes again.
void Startup(Payload p) {
    int32_t result = 0;
    FUZZ_CHECK(StartupDecodeResult(p, &result) == (p.size >= 4));
    StartupData d;
    if (!StartupDecodeData(p, &d))
        return;
    FUZZ_CHECK(p.size >= kStartupOffVendor);
    FUZZ_CHECK(d.vendor >= p.data && d.vendorLength <= p.size - kStartupOffVendor);
    FUZZ_CHECK(strlen(d.description) < kWsaDescriptionSize && strlen(d.status) < kWsaStatusSize);
    std::vector<uint8_t> out(kStartupOffVendor + d.vendorLength);
    FUZZ_CHECK(StartupEncode(out.data(), out.size() - 1, result, d) == 0);
    FUZZ_CHECK(StartupEncode(out.data(), out.size(), result, d) == out.size());
    int32_t again = 0;
    StartupData d2;
    Payload q = MakePayload(out.data(), out.size());
    FUZZ_CHECK(StartupDecodeResult(q, &again) && again == result);
    FUZZ_CHECK(StartupDecodeData(q, &d2) && SameStartup(d, d2));
    std::vector<uint8_t> out2(out.size());
    FUZZ_CHECK(StartupEncode(out2.data(), out2.size(), again, d2) == out2.size());
    FUZZ_CHECK(out == out2);
}

// The reply envelopes have encoders only: what they write is read back by its offsets.
void Replies(Payload p) {
    int32_t values[2] = {};
    if (!IntsDecode(p, values, 2))
        return;
    uint8_t status[kStatusReplySize], single[kIntReplySize];
    StatusEncode(status, values[0], values[1]);
    IntReplyEncode(single, values[1]);
    int32_t result = 0, error = 0, value = 0;
    Payload s = MakePayload(status, sizeof status);
    FUZZ_CHECK(PayloadI32(s, kStatusOffResult, &result) && result == values[0]);
    FUZZ_CHECK(PayloadI32(s, kStatusOffError, &error) && error == values[1]);
    FUZZ_CHECK(!PayloadI32(s, kStatusReplySize - 3, &value));
    FUZZ_CHECK(PayloadI32(MakePayload(single, sizeof single), kIntReplyOffValue, &value) &&
               value == values[1]);
}

// The capture request: a path of 1 to 259 bytes without a NUL after its two fields.
void CaptureStartRound(Payload p) {
    CaptureStart start;
    bool ok = CaptureStartDecode(p, &start);
    bool sized = p.size > kCaptureStartOffPath && p.size <= kCaptureStartMaxSize;
    FUZZ_CHECK(ok ==
               (sized && !memchr(p.data + kCaptureStartOffPath, 0, p.size - kCaptureStartOffPath)));
    if (!ok)
        return;
    uint8_t out[kCaptureStartMaxSize];
    FUZZ_CHECK(CaptureStartEncode(start, out) == p.size);
    FUZZ_CHECK(fuzz::Same(out, p.data, p.size));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0)
        return 0;
    std::vector<uint8_t> bytes = fuzz::Exact(data + 1, size - 1);
    Payload p = MakePayload(bytes.data(), bytes.size());
    uint8_t pick = data[0] % 10;
    switch (pick) {
    case 0:
        NoticeRound(p);
        break;
    case 1:
        ThreadWindow(p);
        break;
    case 2:
        AdminQuery(p);
        break;
    case 3:
    case 4:
    case 5:
    case 6:
        Ints(p, size_t(pick - 2));
        break;
    case 7:
        Startup(p);
        break;
    case 9:
        CaptureStartRound(p);
        break;
    default:
        Replies(p);
        break;
    }
    return 0;
}
