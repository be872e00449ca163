// Replies a careless or hostile server might send in place of a well-formed one: cut short
// at any length, with length fields that disagree with the payload, random bytes, an empty
// payload or a bare completion; seeded, so a failing case can be run again.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <random>
#include <vector>

#include "fake_server.h"

namespace zemtest {

class HostileReplies {
  public:
    explicit HostileReplies(uint32_t seed) : engine_(seed) {}
    // A variant of `wellFormed`; `lengthOffsets` are the int32 length fields worth breaking.
    Reply Next(const Bytes &wellFormed, const std::vector<size_t> &lengthOffsets);
    int32_t Int(int32_t low, int32_t high); // inclusive
    // A value from the edges lengths and results like to break on.
    int32_t EdgeValue();
    Bytes RandomBytes(size_t count);

  private:
    std::mt19937 engine_;
};

} // namespace zemtest
