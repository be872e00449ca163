// How a wire record is described: once, as a table of its fields (offset, kind, size, bounds
// and the record member it travels in). One walk of that table encodes a record; another
// checks a payload against it, whole, before anything is read, and decodes it. A record's
// encoder and decoder are these walks, with a few lines more where its calls need them.
//
// A record's fields are listed in a macro, one row a field (each line ends in a backslash):
//   #define ZEM_NOTICE(F, Z)
//       F(Notice, kNoticeOffWindow, 0, window, U32, 4, kWireAny)
//       F(Notice, kNoticeOffProcess, 4, processId, U32, 4, kWireAny)
//   ZEM_WIRE_RECORD(Notice, ZEM_NOTICE, kNoticeSize, 8, kWireAtLeast, 0)
// makes the named offsets, the size, the struct and the layout kNoticeLayout (for a struct
// with members that do not travel: ZEM_WIRE_OFFSETS, the struct, then ZEM_WIRE_LAYOUT).
// An F row is a field that travels in a member of the record, of kind U32, I32, U16, I16,
// Flag, Bytes (a uint8_t array), Chars (a char array: a text's raw image), U32s, Text,
// CutText, Counted, Tail or Nested (WireKind below); a Z row is reserved: sent as zeros and
// never read into the record (bounds WireIs(0) refuse any other value). The records
// themselves are in wire_records.h.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

namespace zem {

// ---- little-endian put/get ----
inline void PutU16(uint8_t *p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
inline void PutU32(uint8_t *p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}
inline uint16_t GetU16(const uint8_t *p) {
    return uint16_t(p[0] | (p[1] << 8));
}
inline uint32_t GetU32(const uint8_t *p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// A received payload. Every read names its offset and fails, instead of reading, when the
// field does not lie wholly inside the payload.
struct Payload {
    const uint8_t *data;
    size_t size;
};
inline Payload MakePayload(const void *data, size_t size) {
    Payload p = {static_cast<const uint8_t *>(data), data ? size : 0};
    return p;
}
inline bool PayloadHas(Payload p, size_t offset, size_t width) {
    return offset <= p.size && width <= p.size - offset;
}
inline bool PayloadI32(Payload p, size_t offset, int32_t *out) {
    if (!PayloadHas(p, offset, 4))
        return false;
    *out = int32_t(GetU32(p.data + offset));
    return true;
}
inline bool PayloadU16(Payload p, size_t offset, uint16_t *out) {
    if (!PayloadHas(p, offset, 2))
        return false;
    *out = GetU16(p.data + offset);
    return true;
}

enum WireKind : uint8_t {
    kWireU32,   // 4 bytes, a 32-bit integer member
    kWireI32,   // the same, its bounds compared as signed
    kWireU16,   // 2 bytes, a 16-bit integer member
    kWireI16,   // the same, signed
    kWireFlag,  // 1 byte, 0 or 1, a bool member
    kWireBytes, // `size` bytes as they are, an array member of that size
    kWireU32s,  // `size` bytes of 32-bit integers, a uint32_t array member of size / 4
    kWireText,  // a text zero-terminated inside its `size`-byte field; the bytes after it zero
    // A text cut to `size` - 1 characters and zero-padded; decoded, the field's last byte is
    // made its terminator.
    kWireCutText,
    // `size` bytes of which the count member's value are sent, the rest zeros; the count's own
    // row bounds it to `size`.
    kWireCounted,
    kWireTail,   // where the data after a fixed header start: a `const uint8_t *` member
    kWireNested, // a record of its own table, in a member of that record's type
    kWireZero,   // reserved: zeros, no member
};

// Values a field may hold; a payload with a field outside them is refused, and an encoder
// asked to send one sends nothing.
struct WireBounds {
    bool on;
    int64_t lo, hi;
};
constexpr WireBounds kWireAny = {false, 0, 0};
constexpr WireBounds WireRange(int64_t lo, int64_t hi) {
    return {true, lo, hi};
}
constexpr WireBounds WireIs(int64_t value) {
    return {true, value, value};
}

struct WireLayout;
struct WireField {
    size_t offset; // on the wire
    WireKind kind;
    size_t size; // on the wire
    size_t member;
    WireBounds bounds;
    size_t count;             // kWireCounted: the member holding how many bytes are sent
    const WireLayout *nested; // kWireNested
};

enum WireSizeRule : uint8_t {
    kWireExact,   // the payload is exactly the record
    kWireAtLeast, // the record is the payload's start; bytes after it are not read
    // The record is a header, and the field named by `tail` says how many bytes follow it:
    // the payload is exactly that many more.
    kWireHeader,
};

struct WireLayout {
    const WireField *fields;
    size_t count;
    size_t size;
    WireSizeRule rule;
    size_t tail; // kWireHeader: the index of the field that counts the data behind the header
};

// Writes the record's `size` bytes (every byte: gaps and reserved fields as zeros). False,
// with nothing written, when a field is out of its bounds or a text does not fit its field.
bool WireEncode(const WireLayout &layout, const void *record, uint8_t *out);
// Checks the payload against the layout: its size, every bounded field, every text's
// terminator, and the header's count of data. False, with nothing written, when any check
// fails; otherwise every field is read into its member.
bool WireDecode(const WireLayout &layout, Payload p, void *record);

// Every field inside the record, in the order of their offsets, none over another, a
// nested record as large as its field, and a header's count an integer field.
constexpr bool WireLayoutSound(const WireLayout &l) {
    size_t end = 0;
    for (size_t i = 0; i < l.count; ++i) {
        const WireField &f = l.fields[i];
        if (f.offset < end || f.offset + f.size > l.size)
            return false;
        if (f.kind == kWireNested && f.nested->size != f.size)
            return false;
        end = f.offset + f.size;
    }
    return l.rule != kWireHeader || (l.tail < l.count && l.fields[l.tail].kind <= kWireI16);
}

// ---- the macros that turn a record's rows into named offsets, table rows and checks ----
// F(record, offset name, offset, member, kind, size, extra): `extra` is the bounds of an
// integer or flag (kWireAny for none), the layout of a Nested, the count member of a
// Counted, and kWireAny for Bytes, Text and Tail.
// Z(offset, size, bounds): a reserved field; a named offset it needs is declared apart.
#define ZEM_WIRE_OFFSET_F(record, name, offset, member, kind, size, extra)                         \
    constexpr size_t name = offset;
#define ZEM_WIRE_OFFSET_Z(offset, size, bounds)
#define ZEM_WIRE_OFFSETS(list) list(ZEM_WIRE_OFFSET_F, ZEM_WIRE_OFFSET_Z)

#define ZEM_WIRE_ROW(record, offset, member, kind, size, bounds, count, nested)                    \
    {offset, kind, size, offsetof(record, member), bounds, count, nested},
#define ZEM_WIRE_ROW_U32(r, o, m, s, x) ZEM_WIRE_ROW(r, o, m, kWireU32, s, x, 0, nullptr)
#define ZEM_WIRE_ROW_I32(r, o, m, s, x) ZEM_WIRE_ROW(r, o, m, kWireI32, s, x, 0, nullptr)
#define ZEM_WIRE_ROW_U16(r, o, m, s, x) ZEM_WIRE_ROW(r, o, m, kWireU16, s, x, 0, nullptr)
#define ZEM_WIRE_ROW_I16(r, o, m, s, x) ZEM_WIRE_ROW(r, o, m, kWireI16, s, x, 0, nullptr)
#define ZEM_WIRE_ROW_Flag(r, o, m, s, x) ZEM_WIRE_ROW(r, o, m, kWireFlag, s, x, 0, nullptr)
#define ZEM_WIRE_ROW_Bytes(r, o, m, s, x) ZEM_WIRE_ROW(r, o, m, kWireBytes, s, x, 0, nullptr)
#define ZEM_WIRE_ROW_Chars(r, o, m, s, x) ZEM_WIRE_ROW(r, o, m, kWireBytes, s, x, 0, nullptr)
#define ZEM_WIRE_ROW_CutText(r, o, m, s, x) ZEM_WIRE_ROW(r, o, m, kWireCutText, s, x, 0, nullptr)
#define ZEM_WIRE_ROW_U32s(r, o, m, s, x) ZEM_WIRE_ROW(r, o, m, kWireU32s, s, x, 0, nullptr)
#define ZEM_WIRE_ROW_Text(r, o, m, s, x) ZEM_WIRE_ROW(r, o, m, kWireText, s, x, 0, nullptr)
#define ZEM_WIRE_ROW_Tail(r, o, m, s, x) ZEM_WIRE_ROW(r, o, m, kWireTail, s, x, 0, nullptr)
#define ZEM_WIRE_ROW_Nested(r, o, m, s, x) ZEM_WIRE_ROW(r, o, m, kWireNested, s, kWireAny, 0, &x)
#define ZEM_WIRE_ROW_Counted(r, o, m, s, x)                                                        \
    ZEM_WIRE_ROW(r, o, m, kWireCounted, s, kWireAny, offsetof(r, x), nullptr)
#define ZEM_WIRE_FIELD_F(record, name, offset, member, kind, size, extra)                          \
    ZEM_WIRE_ROW_##kind(record, offset, member, size, extra)
#define ZEM_WIRE_FIELD_Z(offset, size, bounds) {offset, kWireZero, size, 0, bounds, 0, nullptr},
#define ZEM_WIRE_FIELDS(list) list(ZEM_WIRE_FIELD_F, ZEM_WIRE_FIELD_Z)

// A member's size must be what its field carries (a tail is a pointer, a nested record
// its own type; a text may sit in a larger member that several layouts share).
#define ZEM_WIRE_SIZED_U32 1
#define ZEM_WIRE_SIZED_I32 1
#define ZEM_WIRE_SIZED_U16 1
#define ZEM_WIRE_SIZED_I16 1
#define ZEM_WIRE_SIZED_Flag 1
#define ZEM_WIRE_SIZED_Bytes 1
#define ZEM_WIRE_SIZED_Chars 1
#define ZEM_WIRE_SIZED_Text 1
#define ZEM_WIRE_SIZED_CutText 1
#define ZEM_WIRE_SIZED_U32s 1
#define ZEM_WIRE_SIZED_Counted 1
#define ZEM_WIRE_SIZED_Tail 0
#define ZEM_WIRE_SIZED_Nested 0
#define ZEM_WIRE_ROOMY_U32 0
#define ZEM_WIRE_ROOMY_I32 0
#define ZEM_WIRE_ROOMY_U16 0
#define ZEM_WIRE_ROOMY_I16 0
#define ZEM_WIRE_ROOMY_Flag 0
#define ZEM_WIRE_ROOMY_Bytes 0
#define ZEM_WIRE_ROOMY_Chars 0
#define ZEM_WIRE_ROOMY_Text 1
#define ZEM_WIRE_ROOMY_CutText 0
#define ZEM_WIRE_ROOMY_U32s 0
#define ZEM_WIRE_ROOMY_Counted 0
#define ZEM_WIRE_ROOMY_Tail 0
#define ZEM_WIRE_ROOMY_Nested 0
#define ZEM_WIRE_CHECK_F(record, name, offset, member, kind, size, extra)                          \
    static_assert(!ZEM_WIRE_SIZED_##kind || sizeof(record::member) == size ||                      \
                      (ZEM_WIRE_ROOMY_##kind && sizeof(record::member) > size),                    \
                  #record "." #member ": the member's size is not the field's");
#define ZEM_WIRE_CHECK_Z(offset, size, bounds)
#define ZEM_WIRE_CHECKS(list) list(ZEM_WIRE_CHECK_F, ZEM_WIRE_CHECK_Z)

// The record's struct from its rows: a member per F row, of the type its kind travels in.
#define ZEM_WIRE_MEMBER_U32(m, s, x) uint32_t m;
#define ZEM_WIRE_MEMBER_I32(m, s, x) int32_t m;
#define ZEM_WIRE_MEMBER_U16(m, s, x) uint16_t m;
#define ZEM_WIRE_MEMBER_I16(m, s, x) int16_t m;
#define ZEM_WIRE_MEMBER_Flag(m, s, x) bool m;
#define ZEM_WIRE_MEMBER_Bytes(m, s, x) uint8_t m[s];
#define ZEM_WIRE_MEMBER_Chars(m, s, x) char m[s];
#define ZEM_WIRE_MEMBER_U32s(m, s, x) uint32_t m[s / 4];
#define ZEM_WIRE_MEMBER_Text(m, s, x) char m[s];
#define ZEM_WIRE_MEMBER_CutText(m, s, x) char m[s];
#define ZEM_WIRE_MEMBER_Counted(m, s, x) char m[s];
#define ZEM_WIRE_MEMBER_Tail(m, s, x) const uint8_t *m;
#define ZEM_WIRE_MEMBER_F(record, name, offset, member, kind, size, extra)                         \
    ZEM_WIRE_MEMBER_##kind(member, size, extra)
#define ZEM_WIRE_MEMBER_Z(offset, size, bounds)
// The layout `name` of the record whose rows are `list`; `tail` is the index of a header's
// count field (0 for the other rules).
#define ZEM_WIRE_LAYOUT(name, list, size, rule, tail)                                              \
    ZEM_WIRE_CHECKS(list)                                                                          \
    constexpr WireField name##Fields[] = {ZEM_WIRE_FIELDS(list)};                                  \
    constexpr WireLayout name = {name##Fields, sizeof name##Fields / sizeof(WireField), size,      \
                                 rule, tail};                                                      \
    static_assert(WireLayoutSound(name), #list ": fields outside the record or over each other");

// A record whose every field is a member: its named offsets, its size, its struct and its
// layout k<record>Layout.
#define ZEM_WIRE_RECORD(record, list, sizeName, size, rule, tail)                                  \
    list(ZEM_WIRE_OFFSET_F, ZEM_WIRE_OFFSET_Z) constexpr size_t sizeName = size;                   \
    struct record {                                                                                \
        list(ZEM_WIRE_MEMBER_F, ZEM_WIRE_MEMBER_Z)                                                 \
    };                                                                                             \
    ZEM_WIRE_LAYOUT(k##record##Layout, list, sizeName, rule, tail)

// A record's encoder and decoder: the walks of its layout k<record>Layout.
#define ZEM_WIRE_API(record, encode, decode)                                                       \
    inline void encode(uint8_t *out, const record &r) {                                            \
        WireEncode(k##record##Layout, &r, out);                                                    \
    }                                                                                              \
    inline bool decode(Payload p, record *out) {                                                   \
        return WireDecode(k##record##Layout, p, out);                                              \
    }

} // namespace zem
