#include "switch_wire.h"

namespace zem {

bool CallBackPayloadEncode(uint8_t out[kCallBackPayloadSize], const CallBackMessage &m) {
    return WireEncode(kCallBackLayout, &m, out);
}

bool CallBackPayloadDecode(Payload p, CallBackMessage *out) {
    return WireDecode(kCallBackLayout, p, out);
}

void IpcStatisticsEncode(uint8_t out[kIpcStatisticsSize],
                         const uint32_t counts[kIpcStatisticsCounters]) {
    // Counters lie back to back at 4 bytes each, so counter 3 starts at byte 12. Their order in
    // the array is the wire order.
    for (size_t i = 0; i < kIpcStatisticsCounters; i++)
        PutU32(out + 4 * i, counts[i]);
}

bool IpcStatisticsDecode(Payload p, uint32_t counts[kIpcStatisticsCounters]) {
    if (p.size != kIpcStatisticsSize)
        return false;
    for (size_t i = 0; i < kIpcStatisticsCounters; i++)
        counts[i] = GetU32(p.data + 4 * i);
    return true;
}

// Fills a fixed-width text field, cutting text that is too long. With width 8 and count 3, three
// bytes are copied and five stay zero. When count reaches or exceeds width there is no terminator,
// so readers must go by the field width or a separate length. A null text gives an all-zero field.
void SwitchTextPut(char *field, size_t width, const char *text, size_t count) {
    memset(field, 0, width);
    if (text)
        memcpy(field, text, count < width ? count : width);
}

void RegisterReplyEncode(uint8_t out[kRegisterReplySize], int32_t result) {
    PutU32(out + kRegisterReplyOffResult, uint32_t(result));
}

bool RegisterReplyDecode(Payload p, int32_t *result) {
    // The result is read without an exact size test, so extra bytes behind it do not cause a
    // refusal.
    return PayloadI32(p, kRegisterReplyOffResult, result);
}

size_t AvailPathsReplyEncode(uint8_t *out, size_t capacity, int32_t count, const uint8_t *entries) {
    size_t n = count > 0 ? size_t(count) : 0;
    if (n > (SIZE_MAX - kAvailPathsOffEntries) / kPathEntrySize)
        return 0;
    size_t total = kAvailPathsOffEntries + n * kPathEntrySize;
    if (capacity < total)
        return 0;
    PutU32(out + kAvailPathsOffCount, uint32_t(count));
    if (n)
        memcpy(out + kAvailPathsOffEntries, entries, n * kPathEntrySize);
    return total;
}

bool AvailPathsReplyDecode(Payload p, AvailPathsReply *out) {
    if (!PayloadI32(p, kAvailPathsOffCount, &out->count))
        return false;
    // Integer division drops an incomplete entry at the end. The subtraction relies on the count
    // having been read successfully just above, which refuses payloads too short to hold it.
    size_t whole = (p.size - kAvailPathsOffEntries) / kPathEntrySize;
    size_t claimed = out->count > 0 ? size_t(out->count) : 0;
    out->entries = p.data + kAvailPathsOffEntries;
    // The smaller number wins: a count of 5 with bytes for 3 entries gives 3, and a count of 2
    // with the same bytes gives 2. The count field keeps the claimed value, so loops over entries
    // must use entriesPresent.
    out->entriesPresent = claimed < whole ? claimed : whole;
    return true;
}

size_t ErrorTextReplyEncode(uint8_t *out, size_t capacity, const char *text) {
    // The terminator is part of the message, so "abc" takes 4 bytes and an empty text takes 1. A
    // return of 0 therefore can only mean that the text did not fit.
    size_t total = strlen(text) + 1;
    if (capacity < total)
        return 0;
    memcpy(out, text, total);
    return total;
}

size_t ErrorTextReplyDecode(Payload p, char out[kErrorTextMax + 1]) {
    // Zeroing the whole buffer supplies the terminator for the copy below and also makes an empty
    // payload yield an empty string.
    memset(out, 0, kErrorTextMax + 1);
    if (p.size == 0)
        return 0;
    // The last byte is the terminator, whatever the server put there.
    size_t n = strnlen(reinterpret_cast<const char *>(p.data), p.size - 1);
    // Longer text is cut so that one zero byte remains at the end of the buffer. The limit of
    // p.size - 1 also applies: five bytes "abcde" without a terminator come out as "abcd".
    if (n > kErrorTextMax)
        n = kErrorTextMax;
    memcpy(out, p.data, n);
    return n;
}

} // namespace zem
