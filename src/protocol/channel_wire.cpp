#include "channel_wire.h"

namespace zem {

void NoticeEncode(uint8_t out[kNoticeSize], uint32_t window, uint32_t processId) {
    Notice n = {window, processId};
    WireEncode(kNoticeLayout, &n, out);
}

bool NoticeDecode(Payload p, Notice *out) {
    return WireDecode(kNoticeLayout, p, out);
}

void ThreadWindowEncode(uint8_t out[kThreadWindowSize], uint32_t window) {
    PutU32(out + kThreadWindowOffWindow, window);
}

bool ThreadWindowDecode(Payload p, uint32_t *window) {
    // An eight-byte refusal also passes this test and yields window 0, so true alone does not mean
    // that a window was named.
    if (!PayloadHas(p, kThreadWindowOffWindow, 4))
        return false;
    *window = GetU32(p.data + kThreadWindowOffWindow);
    return true;
}

void ThreadRefusalEncode(uint8_t out[kThreadRefusalSize], int32_t error) {
    // The zero window is what lets ThreadRefusalDecode tell a refusal from a real window.
    PutU32(out + kThreadWindowOffWindow, 0);
    PutU32(out + kThreadRefusalOffError, uint32_t(error));
}

bool ThreadRefusalDecode(Payload p, int32_t *error) {
    // The size is tested first because GetU32 has no bounds of its own.
    if (p.size != kThreadRefusalSize || GetU32(p.data + kThreadWindowOffWindow) != 0)
        return false;
    int32_t code = int32_t(GetU32(p.data + kThreadRefusalOffError));
    if (code == 0)
        return false;
    *error = code;
    return true;
}

bool AdminQueryDecode(Payload p, uint32_t *window, uint32_t *format) {
    if (p.size != kAdminQuerySize && p.size != kAdminQueryFormatSize)
        return false;
    *window = GetU32(p.data + kAdminQueryOffWindow);
    *format = p.size == kAdminQueryFormatSize ? GetU32(p.data + kAdminQueryOffFormat) : kStatusText;
    // Both outputs are already written when an unknown format is refused, so they count only after
    // true.
    return *format == kStatusText || *format == kStatusJson;
}

size_t CaptureStartEncode(const CaptureStart &start, uint8_t out[kCaptureStartMaxSize]) {
    size_t length = strnlen(start.path, sizeof start.path);
    if (length == 0 || length > kCaptureStartMaxPath)
        return 0;
    PutU32(out + kCaptureStartOffSizeKb, start.sizeKb);
    PutU32(out + kCaptureStartOffFiles, start.files);
    memcpy(out + kCaptureStartOffPath, start.path, length);
    return kCaptureStartOffPath + length;
}

bool CaptureStartDecode(Payload p, CaptureStart *start) {
    if (p.size <= kCaptureStartOffPath || p.size > kCaptureStartMaxSize)
        return false;
    size_t length = p.size - kCaptureStartOffPath;
    const uint8_t *path = p.data + kCaptureStartOffPath;
    if (memchr(path, '\0', length))
        return false;
    start->sizeKb = GetU32(p.data + kCaptureStartOffSizeKb);
    start->files = GetU32(p.data + kCaptureStartOffFiles);
    memcpy(start->path, path, length);
    start->path[length] = '\0';
    return true;
}

void StatusEncode(uint8_t out[kStatusReplySize], int32_t result, int32_t error) {
    PutU32(out + kStatusOffResult, uint32_t(result));
    PutU32(out + kStatusOffError, uint32_t(error));
}

void IntReplyEncode(uint8_t out[kIntReplySize], int32_t value) {
    PutU32(out + kIntReplyOffValue, uint32_t(value));
}

void IntsEncode(uint8_t *out, const int32_t *values, size_t count) {
    for (size_t i = 0; i < count; ++i)
        PutU32(out + 4 * i, uint32_t(values[i]));
}

bool IntsDecode(Payload p, int32_t *values, size_t count) {
    // Extra bytes fail as well: for a count of 3, only a payload of 12 bytes passes.
    if (p.size != 4 * count)
        return false;
    for (size_t i = 0; i < count; ++i)
        values[i] = int32_t(GetU32(p.data + 4 * i));
    return true;
}

size_t StartupEncode(uint8_t *out, size_t capacity, int32_t result, const StartupData &data) {
    size_t total = kStartupOffVendor + data.vendorLength;
    if (capacity < total)
        return 0;
    PutU32(out + kStartupOffResult, uint32_t(result));
    WireEncode(kWsaDataLayout, &data, out + kStartupOffData);
    PutU32(out + kStartupOffVendorLength, uint32_t(data.vendorLength));
    if (data.vendorLength)
        memcpy(out + kStartupOffVendor, data.vendor, data.vendorLength);
    return total;
}

bool StartupDecodeResult(Payload p, int32_t *result) {
    return PayloadI32(p, kStartupOffResult, result);
}

bool StartupDecodeData(Payload p, StartupData *out) {
    int32_t vendorLength = 0;
    if (!PayloadHas(p, kStartupOffData, kWsaDataImageSize) ||
        !PayloadI32(p, kStartupOffVendorLength, &vendorLength) || vendorLength < 0 ||
        !PayloadHas(p, kStartupOffVendor, size_t(vendorLength)))
        return false;
    WireDecode(kWsaDataLayout, MakePayload(p.data + kStartupOffData, kWsaDataImageSize), out);
    out->vendor = p.data + kStartupOffVendor;
    out->vendorLength = size_t(vendorLength);
    return true;
}

} // namespace zem
