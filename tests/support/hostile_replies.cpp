/*
 * Turns a well-formed payload into a damaged reply through a series of random draws. All draws
 * come from one engine, so a reply depends on the seed and on every draw before it; an added draw
 * changes the later cases.
 */
#include "hostile_replies.h"

#include <limits.h>

namespace zemtest {

namespace {

void PutI32(Bytes *b, size_t offset, int32_t value) {
    // A field that would run past the end is skipped, so the payload never grows here.
    if (offset + 4 > b->size())
        return;
    for (int i = 0; i < 4; ++i)
        (*b)[offset + i] = uint8_t(uint32_t(value) >> (8 * i));
}

} // namespace

int32_t HostileReplies::Int(int32_t low, int32_t high) {
    return std::uniform_int_distribution<int32_t>(low, high)(engine_);
}

int32_t HostileReplies::EdgeValue() {
    static const int32_t edges[] = {INT_MIN, -100000, -2,  -1,   0,     1,     2,      3,  4,
                                    7,       8,       15,  16,   17,    27,    28,     31, 32,
                                    33,      255,     256, 4096, 65535, 65536, INT_MAX};
    if (Int(0, 4) == 0)
        return Int(-64, 1024);
    return edges[Int(0, int32_t(sizeof edges / sizeof edges[0]) - 1)];
}

Bytes HostileReplies::RandomBytes(size_t count) {
    Bytes b(count);
    for (uint8_t &x : b)
        x = uint8_t(Int(0, 255));
    return b;
}

Reply HostileReplies::Next(const Bytes &wellFormed, const std::vector<size_t> &lengthOffsets) {
    Bytes payload = wellFormed;
    // Out of 100: 0-4 bare, 5-9 empty, 10-19 random bytes, 20-69 one length field overwritten if
    // offsets were given, 70-99 lengths left alone.
    int kind = Int(0, 99);
    if (kind < 5)
        return BareReply(uint32_t(EdgeValue()));
    if (kind < 10) {
        payload.clear();
    } else if (kind < 20) {
        payload = RandomBytes(size_t(Int(0, int32_t(2 * wellFormed.size() + 8))));
    } else {
        if (kind < 70 && !lengthOffsets.empty())
            PutI32(&payload, lengthOffsets[size_t(Int(0, int32_t(lengthOffsets.size()) - 1))],
                   EdgeValue());
        // A third of these lose at least one byte, a twelfth gain 1 to 40, and the rest keep their
        // size, so a reply with kind 70 or more can go out unchanged.
        int cut = Int(0, 2);
        if (cut == 0 && !payload.empty())
            payload.resize(size_t(Int(0, int32_t(payload.size()) - 1)));
        else if (cut == 1 && Int(0, 3) == 0) {
            Bytes extra = RandomBytes(size_t(Int(1, 40)));
            payload.insert(payload.end(), extra.begin(), extra.end());
        }
    }
    Reply reply = PayloadReply(payload);
    return Int(0, 4) == 0 ? After(0, reply) : reply;
}

} // namespace zemtest
