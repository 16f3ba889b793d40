// The one way untrusted bytes (files, module images, lumps) are read: an
// overflow-safe range test, little-endian loads, and a bounded reader over a
// memory block that never reads past its end.
#pragma once

#include <stdint.h>
#include <string.h>

// True when count elements of elementSize bytes from offset lie within the first
// length bytes. Negative values are outside; nothing here can overflow.
inline bool Com_RangeInside(int64_t offset, int64_t count, int64_t elementSize, int64_t length) {
    if (offset < 0 || count < 0 || elementSize < 0 || length < 0 || offset > length)
        return false;
    if (elementSize == 0 || count == 0)
        return true;
    return count <= (length - offset) / elementSize;
}

// Loads from bytes the caller has already bounded.
inline uint32_t Com_LoadLittle16(const uint8_t *p) { return (uint32_t)p[0] | ((uint32_t)p[1] << 8); }
inline uint32_t Com_LoadLittle32(const uint8_t *p) {
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}
inline uint32_t Com_LoadBig32(const uint8_t *p) {
    return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | (uint32_t)p[3];
}

// Reads past the end give 0 and set overflow; the position never passes the end.
struct ByteReader {
    const uint8_t *data;
    int64_t        size;
    int64_t        pos;
    bool           overflow;
};

inline void ByteReader_Init(ByteReader *r, const void *data, int64_t size) {
    r->data = (const uint8_t *)data;
    r->size = size < 0 ? 0 : size;
    r->pos = 0;
    r->overflow = false;
}
inline int64_t ByteReader_Remaining(const ByteReader *r) { return r->size - r->pos; }
inline int ByteReader_Byte(ByteReader *r) {
    if (r->pos >= r->size) {
        r->overflow = true;
        return 0;
    }
    return r->data[r->pos++];
}
inline uint32_t ByteReader_Little16(ByteReader *r) {
    uint32_t a = (uint32_t)ByteReader_Byte(r);
    return a | ((uint32_t)ByteReader_Byte(r) << 8);
}
inline uint32_t ByteReader_Little32(ByteReader *r) {
    uint32_t a = ByteReader_Little16(r);
    return a | (ByteReader_Little16(r) << 16);
}
inline uint32_t ByteReader_Big32(ByteReader *r) {
    uint32_t v = 0;
    for (int i = 0; i < 4; i++)
        v = (v << 8) | (uint32_t)ByteReader_Byte(r);
    return v;
}
// Moves the position; false (position unchanged, overflow set) when fewer bytes remain.
inline bool ByteReader_Skip(ByteReader *r, int64_t count) {
    if (count < 0 || count > ByteReader_Remaining(r)) {
        r->overflow = true;
        return false;
    }
    r->pos += count;
    return true;
}
// Copies up to count bytes; returns how many there were.
inline int64_t ByteReader_Read(ByteReader *r, void *out, int64_t count) {
    if (count <= 0)
        return 0;
    int64_t left = ByteReader_Remaining(r);
    if (count > left) {
        count = left;
        r->overflow = true;
    }
    memcpy(out, r->data + r->pos, (size_t)count);
    r->pos += count;
    return count;
}
