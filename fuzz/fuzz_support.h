// What the fuzz targets share: a reader that turns the fuzzer's bytes into choices, exact
// copies (so that a read past a payload's end lands outside its heap block) and the check
// that stops a run on a broken rule.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#define FUZZ_CHECK(cond)                                                                           \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            fprintf(stderr, "%s:%d: broken: %s\n", __FILE__, __LINE__, #cond);                     \
            abort();                                                                               \
        }                                                                                          \
    } while (0)

namespace fuzz {

// Choices read from the front of the input; once it is used up every read gives zeros.
struct Reader {
    const uint8_t *data;
    size_t size;
    size_t at;

    Reader(const uint8_t *d, size_t n) : data(d), size(n), at(0) {}
    bool Done() const { return at >= size; }
    uint8_t U8() { return at < size ? data[at++] : 0; }
    uint16_t U16() { return uint16_t(U8() | (U8() << 8)); }
    uint32_t U32() { return uint32_t(U16()) | (uint32_t(U16()) << 16); }
    // One of n choices (n <= 256).
    size_t Pick(size_t n) { return n ? U8() % n : 0; }
    // A length byte, then that many bytes (fewer at the end of the input).
    std::string Text(size_t longest = 255) {
        size_t n = U8();
        if (n > longest)
            n = longest;
        if (n > size - at)
            n = size - at;
        std::string s(reinterpret_cast<const char *>(data + at), n);
        at += n;
        return s;
    }
    // Whatever is left.
    std::vector<uint8_t> Rest() {
        std::vector<uint8_t> v(data + at, data + size);
        at = size;
        return v;
    }
};

// `bytes` in a heap block of exactly their size.
inline std::vector<uint8_t> Exact(const uint8_t *bytes, size_t size) {
    return std::vector<uint8_t>(bytes, bytes + size);
}

inline bool Same(const uint8_t *a, const uint8_t *b, size_t n) {
    return n == 0 || memcmp(a, b, n) == 0;
}

} // namespace fuzz
