/*
 * Builds memory with known access limits out of whole pages and releases it in the destructors; a
 * failed allocation leaves null pointers behind.
 */
#include "pages.h"

namespace zemtest {

namespace {

size_t PageSize() {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwPageSize;
}

} // namespace

GuardedBlock::GuardedBlock(size_t size) : size_(size) {
    size_t page = PageSize();
    // Rounded up: with 4096-byte pages, 5000 bytes take 2 data pages.
    dataPages_ = (size + page - 1) / page;
    if (dataPages_ == 0)
        dataPages_ = 1;
    base_ = static_cast<uint8_t *>(
        VirtualAlloc(nullptr, (dataPages_ + 1) * page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    if (!base_)
        return;
    DWORD old;
    VirtualProtect(base_ + dataPages_ * page, page, PAGE_NOACCESS, &old);
    // For 10 bytes on one 4096-byte page the data starts at offset 4086, so touching byte 10
    // faults.
    data_ = base_ + dataPages_ * page - size;
}

GuardedBlock::~GuardedBlock() {
    if (base_)
        VirtualFree(base_, 0, MEM_RELEASE);
}

// Protection works on whole pages, so the slack in front of the data changes too.
bool GuardedBlock::Protect(DWORD protect) {
    DWORD old;
    return base_ && VirtualProtect(base_, dataPages_ * PageSize(), protect, &old);
}

ReservedRange::ReservedRange()
    : base_(VirtualAlloc(nullptr, PageSize(), MEM_RESERVE, PAGE_NOACCESS)) {}

ReservedRange::~ReservedRange() {
    if (base_)
        VirtualFree(base_, 0, MEM_RELEASE);
}

} // namespace zemtest
