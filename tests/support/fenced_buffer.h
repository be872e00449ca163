// A caller's buffer with fences of known bytes on both sides, so that a test sees any write
// that lands outside the buffer it handed to the library.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

namespace zemtest {

using Bytes = std::vector<uint8_t>;

class FencedBuffer {
  public:
    // The buffer itself starts filled with `fill`.
    explicit FencedBuffer(size_t size, uint8_t fill = 0xCC);
    uint8_t *Data() { return storage_.data() + kFence; }
    char *Chars() { return reinterpret_cast<char *>(Data()); }
    int *Int() { return reinterpret_cast<int *>(Data()); }
    size_t Size() const { return size_; }
    Bytes Contents() const;
    void Set(const Bytes &bytes); // from the start of the buffer
    bool FencesIntact() const;

    static constexpr size_t kFence = 64;
    static constexpr uint8_t kFenceByte = 0xA5;

  private:
    std::vector<uint8_t> storage_;
    size_t size_;
};

// An int out-parameter with fences: the value the caller passes in and reads back.
class FencedInt {
  public:
    explicit FencedInt(int value) : buffer_(sizeof(int)) { *buffer_.Int() = value; }
    int *Get() { return buffer_.Int(); }
    int Value() { return *buffer_.Int(); }
    bool FencesIntact() const { return buffer_.FencesIntact(); }

  private:
    FencedBuffer buffer_;
};

} // namespace zemtest
