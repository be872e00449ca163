/*
 * Holds the buffer between two runs of kFenceByte in one vector, so a stray write within 64 bytes
 * of either end hits owned memory and can be found afterwards.
 */
#include "fenced_buffer.h"

#include <string.h>

namespace zemtest {

FencedBuffer::FencedBuffer(size_t size, uint8_t fill)
    : storage_(size + 2 * kFence, kFenceByte), size_(size) {
    memset(storage_.data() + kFence, fill, size);
}

Bytes FencedBuffer::Contents() const {
    return Bytes(storage_.begin() + kFence, storage_.begin() + kFence + size_);
}

void FencedBuffer::Set(const Bytes &bytes) {
    // Longer input is cut at size_, keeping the rear fence whole; shorter input leaves the tail
    // unchanged.
    memcpy(Data(), bytes.data(), bytes.size() < size_ ? bytes.size() : size_);
}

bool FencedBuffer::FencesIntact() const {
    for (size_t i = 0; i < kFence; ++i)
        if (storage_[i] != kFenceByte || storage_[kFence + size_ + i] != kFenceByte)
            return false;
    return true;
}

} // namespace zemtest
