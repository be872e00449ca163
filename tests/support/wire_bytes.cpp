#include "wire_bytes.h"

namespace zemtest {

WireBytes &WireBytes::I32(int32_t value) {
    uint32_t v = uint32_t(value);
    for (int i = 0; i < 4; ++i)
        bytes_.push_back(uint8_t(v >> (8 * i)));
    return *this;
}

WireBytes &WireBytes::U16(uint16_t value) {
    bytes_.push_back(uint8_t(value));
    bytes_.push_back(uint8_t(value >> 8));
    return *this;
}

WireBytes &WireBytes::U8(uint8_t value) {
    bytes_.push_back(value);
    return *this;
}

WireBytes &WireBytes::Raw(const void *data, size_t size) {
    const uint8_t *p = static_cast<const uint8_t *>(data);
    bytes_.insert(bytes_.end(), p, p + size);
    return *this;
}

WireBytes &WireBytes::Raw(const Bytes &bytes) {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return *this;
}

WireBytes &WireBytes::Text(const std::string &text) {
    return Raw(text.data(), text.size());
}

WireBytes &WireBytes::Fill(size_t count, uint8_t value) {
    bytes_.insert(bytes_.end(), count, value);
    return *this;
}

Bytes Counting(size_t count, uint8_t first) {
    Bytes b(count);
    for (size_t i = 0; i < count; ++i)
        b[i] = uint8_t(first + i);
    return b;
}

Bytes Slice(const Bytes &bytes, size_t offset, size_t count) {
    if (offset >= bytes.size())
        return Bytes();
    size_t end = offset + count < bytes.size() ? offset + count : bytes.size();
    return Bytes(bytes.begin() + offset, bytes.begin() + end);
}

Bytes Truncated(const Bytes &bytes, size_t size) {
    return Slice(bytes, 0, size);
}

std::string HexText(const Bytes &bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (uint8_t b : bytes) {
        if (!text.empty())
            text += ' ';
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

} // namespace zemtest
