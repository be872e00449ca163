// Memory the pointer probes must reject or accept: blocks that end right at a no-access
// page, read-only pages, reserved (uncommitted) ranges.
#pragma once

#include <windows.h>

#include <stddef.h>
#include <stdint.h>

namespace zemtest {

// `size` bytes that end exactly where a no-access page begins.
class GuardedBlock {
  public:
    explicit GuardedBlock(size_t size);
    ~GuardedBlock();
    GuardedBlock(const GuardedBlock &) = delete;
    GuardedBlock &operator=(const GuardedBlock &) = delete;
    uint8_t *Data() const { return data_; }
    size_t Size() const { return size_; }
    // Changes the protection of the block's own pages (PAGE_READONLY, PAGE_NOACCESS, ...).
    bool Protect(DWORD protect);

  private:
    uint8_t *base_ = nullptr;
    size_t dataPages_ = 0;
    uint8_t *data_ = nullptr;
    size_t size_ = 0;
};

// An address range that is reserved but not committed.
class ReservedRange {
  public:
    ReservedRange();
    ~ReservedRange();
    ReservedRange(const ReservedRange &) = delete;
    ReservedRange &operator=(const ReservedRange &) = delete;
    void *Address() const { return base_; }

  private:
    void *base_;
};

} // namespace zemtest
