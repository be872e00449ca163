#include "wire_record.h"

namespace zem {

namespace {

const uint8_t *MemberOf(const void *record, size_t member) {
    return static_cast<const uint8_t *>(record) + member;
}
uint8_t *MemberOf(void *record, size_t member) {
    return static_cast<uint8_t *>(record) + member;
}

// An integer field's value as the member holds it (encoding) or as the wire does (decoding).
int64_t ValueOf(WireKind kind, const uint8_t *at, bool wire) {
    switch (kind) {
    case kWireU32:
    case kWireI32: {
        uint32_t v = 0;
        if (wire)
            v = GetU32(at);
        else
            memcpy(&v, at, 4);
        return kind == kWireI32 ? int64_t(int32_t(v)) : int64_t(v);
    }
    case kWireU16:
    case kWireI16: {
        uint16_t v = 0;
        if (wire)
            v = GetU16(at);
        else
            memcpy(&v, at, 2);
        return kind == kWireI16 ? int64_t(int16_t(v)) : int64_t(v);
    }
    case kWireFlag:
        return wire ? int64_t(*at) : int64_t(*reinterpret_cast<const bool *>(at) ? 1 : 0);
    default:
        return 0;
    }
}

bool InBounds(const WireBounds &b, int64_t v) {
    return !b.on || (v >= b.lo && v <= b.hi);
}

size_t CountOf(const void *record, const WireField &f) {
    uint32_t n = 0;
    memcpy(&n, MemberOf(record, f.count), 4);
    return n;
}

// Every check of a record's fields, on the payload's bytes (wire) or on the members of the
// record to send (whose reserved fields go as zeros, unchecked); nothing written.
bool Fits(const WireLayout &layout, const uint8_t *base, bool wire) {
    for (size_t i = 0; i < layout.count; ++i) {
        const WireField &f = layout.fields[i];
        const uint8_t *at = base + (wire ? f.offset : f.member);
        switch (f.kind) {
        case kWireText:
            if (!memchr(at, 0, f.size))
                return false;
            break;
        case kWireNested:
            if (!Fits(*f.nested, at, wire))
                return false;
            break;
        case kWireZero:
            if (wire && f.bounds.on && (f.size != 4 || !InBounds(f.bounds, GetU32(at))))
                return false;
            break;
        case kWireBytes:
        case kWireU32s:
        case kWireCutText:
        case kWireCounted:
        case kWireTail:
            break;
        default:
            if (!InBounds(f.bounds, ValueOf(f.kind, at, wire)))
                return false;
            break;
        }
    }
    return true;
}

void EncodeFields(const WireLayout &layout, const void *record, uint8_t *out) {
    memset(out, 0, layout.size);
    for (size_t i = 0; i < layout.count; ++i) {
        const WireField &f = layout.fields[i];
        const uint8_t *m = MemberOf(record, f.member);
        uint8_t *at = out + f.offset;
        switch (f.kind) {
        case kWireU32:
        case kWireI32:
            PutU32(at, uint32_t(ValueOf(f.kind, m, false)));
            break;
        case kWireU16:
        case kWireI16:
            PutU16(at, uint16_t(ValueOf(f.kind, m, false)));
            break;
        case kWireFlag:
            *at = uint8_t(ValueOf(f.kind, m, false));
            break;
        case kWireBytes:
            memcpy(at, m, f.size);
            break;
        case kWireU32s:
            for (size_t i = 0; i < f.size / 4; ++i) {
                uint32_t v = 0;
                memcpy(&v, m + 4 * i, 4);
                PutU32(at + 4 * i, v);
            }
            break;
        case kWireText:
            memcpy(at, m, strnlen(reinterpret_cast<const char *>(m), f.size));
            break;
        case kWireCutText:
            memcpy(at, m, strnlen(reinterpret_cast<const char *>(m), f.size - 1));
            break;
        case kWireCounted:
            memcpy(at, m, CountOf(record, f));
            break;
        case kWireNested:
            EncodeFields(*f.nested, m, at);
            break;
        case kWireTail:
        case kWireZero:
            break;
        }
    }
}

void DecodeFields(const WireLayout &layout, const uint8_t *in, void *record) {
    for (size_t i = 0; i < layout.count; ++i) {
        const WireField &f = layout.fields[i];
        uint8_t *m = MemberOf(record, f.member);
        const uint8_t *at = in + f.offset;
        switch (f.kind) {
        case kWireU32:
        case kWireI32: {
            uint32_t v = GetU32(at);
            memcpy(m, &v, 4);
            break;
        }
        case kWireU16:
        case kWireI16: {
            uint16_t v = GetU16(at);
            memcpy(m, &v, 2);
            break;
        }
        case kWireFlag:
            *reinterpret_cast<bool *>(m) = *at == 1;
            break;
        case kWireBytes:
        case kWireText:
        case kWireCounted:
            memcpy(m, at, f.size);
            break;
        case kWireU32s:
            for (size_t i = 0; i < f.size / 4; ++i) {
                uint32_t v = GetU32(at + 4 * i);
                memcpy(m + 4 * i, &v, 4);
            }
            break;
        case kWireCutText:
            memcpy(m, at, f.size);
            m[f.size - 1] = 0;
            break;
        case kWireTail: {
            const uint8_t *tail = at;
            memcpy(m, &tail, sizeof tail);
            break;
        }
        case kWireNested:
            DecodeFields(*f.nested, at, m);
            break;
        case kWireZero:
            break;
        }
    }
}

} // namespace

bool WireEncode(const WireLayout &layout, const void *record, uint8_t *out) {
    if (!Fits(layout, static_cast<const uint8_t *>(record), false))
        return false;
    EncodeFields(layout, record, out);
    return true;
}

bool WireDecode(const WireLayout &layout, Payload p, void *record) {
    bool sized = layout.rule == kWireExact ? p.size == layout.size : p.size >= layout.size;
    if (!sized || !Fits(layout, p.data, true))
        return false;
    if (layout.rule == kWireHeader) {
        const WireField &count = layout.fields[layout.tail];
        int64_t n = ValueOf(count.kind, p.data + count.offset, true);
        if (n < 0 || uint64_t(n) != p.size - layout.size)
            return false;
    }
    DecodeFields(layout, p.data, record);
    return true;
}

} // namespace zem
