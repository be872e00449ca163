// Payloads written field by field in wire order, so that a test states a layout in its own
// words instead of through the offsets it is checking.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace zemtest {

using Bytes = std::vector<uint8_t>;

class WireBytes {
  public:
    WireBytes &I32(int32_t value);
    WireBytes &U16(uint16_t value);
    WireBytes &U8(uint8_t value);
    WireBytes &Raw(const void *data, size_t size);
    WireBytes &Raw(const Bytes &bytes);
    WireBytes &Text(const std::string &text); // without terminator
    WireBytes &Fill(size_t count, uint8_t value);
    WireBytes &Zeros(size_t count) { return Fill(count, 0); }
    operator Bytes() const { return bytes_; }
    const Bytes &Get() const { return bytes_; }

  private:
    Bytes bytes_;
};

// `count` bytes 0x10, 0x11, ... (wrapping), easy to tell apart in a failure message.
Bytes Counting(size_t count, uint8_t first = 0x10);
Bytes Slice(const Bytes &bytes, size_t offset, size_t count);
Bytes Truncated(const Bytes &bytes, size_t size);
// "01 02 ff", for failure messages.
std::string HexText(const Bytes &bytes);

} // namespace zemtest
