// The switch calls' decoders (switch_wire.h) fed arbitrary payloads: the first byte picks
// the decoder, the rest is the payload. The records are raw images, so what a decoder
// accepts must encode back to exactly its bytes (less the fields the layout reserves).
#include "fuzz_support.h"
#include "switch_wire.h"

using namespace zem;

namespace {

// A fixed record: accepted exactly at `size` (or from `size` on when `prefix`), and encoded
// back to the same bytes but for the reserved [skipAt, skipAt + skip).
template <typename Record, typename Decode, typename Encode>
void Fixed(Payload p, size_t size, bool prefix, Decode decode, Encode encode, size_t skipAt = 0,
           size_t skip = 0) {
    Record r;
    bool ok = decode(p, &r);
    FUZZ_CHECK(ok == (prefix ? p.size >= size : p.size == size));
    if (!ok)
        return;
    std::vector<uint8_t> out(size);
    encode(out.data(), r);
    FUZZ_CHECK(fuzz::Same(out.data(), p.data, skipAt));
    FUZZ_CHECK(
        fuzz::Same(out.data() + skipAt + skip, p.data + skipAt + skip, size - skipAt - skip));
}

void CallBack(Payload p) {
    CallBackMessage m;
    if (!CallBackPayloadDecode(p, &m))
        return;
    FUZZ_CHECK(p.size >= kCallBackPayloadSize && m.text1Length <= kCallBackTextSize &&
               m.text2Length <= kCallBackTextSize);
    uint8_t out[kCallBackPayloadSize];
    FUZZ_CHECK(CallBackPayloadEncode(out, m));
    // Every field but the text bytes past their lengths, which the encoder leaves zero.
    FUZZ_CHECK(fuzz::Same(out, p.data, kCallBackOffText1 + m.text1Length));
    FUZZ_CHECK(fuzz::Same(out + kCallBackOffText2Length, p.data + kCallBackOffText2Length,
                          4 + m.text2Length));
    FUZZ_CHECK(fuzz::Same(out + kCallBackOffLong4, p.data + kCallBackOffLong4, 8));
    CallBackMessage again;
    FUZZ_CHECK(CallBackPayloadDecode(MakePayload(out, sizeof out), &again));
    uint8_t out2[kCallBackPayloadSize];
    FUZZ_CHECK(CallBackPayloadEncode(out2, again) && fuzz::Same(out, out2, sizeof out));
}

void AvailPaths(Payload p) {
    AvailPathsReply r;
    bool ok = AvailPathsReplyDecode(p, &r);
    FUZZ_CHECK(ok == (p.size >= 4));
    if (!ok)
        return;
    size_t whole = (p.size - kAvailPathsOffEntries) / kPathEntrySize;
    FUZZ_CHECK(r.entriesPresent <= whole && (r.count <= 0 || r.entriesPresent <= size_t(r.count)));
    FUZZ_CHECK(r.entries == p.data + kAvailPathsOffEntries);
    for (size_t i = 0; i < r.entriesPresent; ++i) {
        PathEntry e;
        FUZZ_CHECK(
            PathEntryDecode(MakePayload(r.entries + i * kPathEntrySize, kPathEntrySize), &e));
    }
    // A reply that holds every entry it counts encodes back to its bytes.
    int32_t count = int32_t(r.entriesPresent);
    std::vector<uint8_t> out(kAvailPathsOffEntries + r.entriesPresent * kPathEntrySize);
    FUZZ_CHECK(AvailPathsReplyEncode(out.data(), out.size(), count, r.entries) == out.size());
    if (r.count == count)
        FUZZ_CHECK(fuzz::Same(out.data(), p.data, out.size()));
}

void ErrorText(Payload p) {
    char text[kErrorTextMax + 1];
    size_t n = ErrorTextReplyDecode(p, text);
    FUZZ_CHECK(n <= kErrorTextMax && strlen(text) == n);
    for (size_t i = n; i <= kErrorTextMax; ++i)
        FUZZ_CHECK(text[i] == 0);
    FUZZ_CHECK(n == 0 || (n < p.size && fuzz::Same((const uint8_t *)text, p.data, n)));
    if (n == 0 || n == kErrorTextMax)
        return;
    std::vector<uint8_t> out(n + 1);
    FUZZ_CHECK(ErrorTextReplyEncode(out.data(), n, text) == 0);
    FUZZ_CHECK(ErrorTextReplyEncode(out.data(), out.size(), text) == out.size());
    char again[kErrorTextMax + 1];
    FUZZ_CHECK(ErrorTextReplyDecode(MakePayload(out.data(), out.size()), again) == n &&
               strcmp(again, text) == 0);
}

// A text placed in a field of its own size: its first characters, zeros after them.
void TextPut(Payload p) {
    if (p.size < 2)
        return;
    size_t width = 1 + p.data[0] % 64, count = p.data[1];
    const char *text = p.size > 2 ? reinterpret_cast<const char *>(p.data + 2) : nullptr;
    if (text && count > p.size - 2)
        count = p.size - 2;
    std::vector<char> field(width, 'x');
    SwitchTextPut(field.data(), width, text, count);
    size_t placed = text ? (count < width ? count : width) : 0;
    FUZZ_CHECK(fuzz::Same((const uint8_t *)field.data(), (const uint8_t *)text, placed));
    for (size_t i = placed; i < width; ++i)
        FUZZ_CHECK(field[i] == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0)
        return 0;
    std::vector<uint8_t> bytes = fuzz::Exact(data + 1, size - 1);
    Payload p = MakePayload(bytes.data(), bytes.size());
    switch (data[0] % 17) {
    case 0:
        Fixed<PathEntry>(p, kPathEntrySize, true, PathEntryDecode, PathEntryEncode);
        break;
    case 1:
        Fixed<ErrInfoRecord>(p, kErrInfoSize, false, ErrInfoDecode, ErrInfoEncode);
        break;
    case 2: {
        struct Counts {
            uint32_t c[kIpcStatisticsCounters];
        };
        Fixed<Counts>(
            p, kIpcStatisticsSize, false,
            [](Payload q, Counts *c) { return IpcStatisticsDecode(q, c->c); },
            [](uint8_t *out, const Counts &c) { IpcStatisticsEncode(out, c.c); });
        break;
    }
    case 3:
        Fixed<RegisterRequest>(p, kRegisterRequestSize, false, RegisterRequestDecode,
                               RegisterRequestEncode);
        break;
    case 4:
        Fixed<int32_t>(p, kRegisterReplySize, true, RegisterReplyDecode,
                       [](uint8_t *out, const int32_t &r) { RegisterReplyEncode(out, r); });
        break;
    case 5:
        CallBack(p);
        break;
    case 6:
        Fixed<PathRequest>(p, kPathRequestSize, false, PathRequestDecode, PathRequestEncode);
        break;
    case 7:
        AvailPaths(p);
        break;
    case 8:
        Fixed<ErrorGetReply>(p, kErrorGetReplySize, false, ErrorGetReplyDecode,
                             ErrorGetReplyEncode);
        break;
    case 9:
        Fixed<ErrorTextRequest>(p, kErrorTextRequestSize, false, ErrorTextRequestDecode,
                                ErrorTextRequestEncode);
        break;
    case 10:
        ErrorText(p);
        break;
    case 11:
        Fixed<InitRequest>(p, kInitRequestSize, false, InitRequestDecode, InitRequestEncode,
                           kInitOffReserved, 4);
        break;
    case 12:
        Fixed<ResetRequest>(p, kResetRequestSize, false, ResetRequestDecode, ResetRequestEncode);
        break;
    case 13:
        Fixed<StatisticsRequest>(p, kStatisticsRequestSize, false, StatisticsRequestDecode,
                                 StatisticsRequestEncode);
        break;
    case 14:
        Fixed<TestRequest>(p, kTestRequestSize, false, TestRequestDecode, TestRequestEncode);
        break;
    case 15:
        Fixed<ZemOptionRequest>(p, kZemOptionRequestSize, false, ZemOptionRequestDecode,
                                ZemOptionRequestEncode);
        break;
    default:
        TextPut(p);
        break;
    }
    return 0;
}
