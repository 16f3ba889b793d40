// Delta coding of entityState, playerState and UserCommand against a record the
// other side already holds, driven by the two field tables; the keyed user
// command fields and the hash that forms their key.
#include "net/net_local.h"

#include <bit>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// ---------------------------------------------------------------------------
// [SECTION] Field tables (row order is wire order)
// ---------------------------------------------------------------------------
#define ESF(field, bits) { #field, int32_t(offsetof(entityState, field)), bits }
constexpr NetField entityStateFields[ENTITY_FIELD_COUNT] = {
    ESF(pos.trTime, 32),       ESF(pos.trBase[0], 0),     ESF(pos.trBase[1], 0),
    ESF(pos.trDelta[0], 0),    ESF(pos.trDelta[1], 0),    ESF(pos.trBase[2], 0),
    ESF(apos.trBase[1], 0),    ESF(pos.trDelta[2], 0),    ESF(apos.trBase[0], 0),
    ESF(event, 10),            ESF(angles2[1], 0),        ESF(eType, 8),
    ESF(torsoAnim, 8),         ESF(eventParm, 8),         ESF(legsAnim, 8),
    ESF(groundEntityNum, 10),  ESF(pos.trType, 8),        ESF(eFlags, 19),
    ESF(otherEntityNum, 10),   ESF(weapon, 8),            ESF(clientNum, 8),
    ESF(angles[1], 0),         ESF(pos.trDuration, 32),   ESF(apos.trType, 8),
    ESF(origin[0], 0),         ESF(origin[1], 0),         ESF(origin[2], 0),
    ESF(solid, 24),            ESF(powerups, 16),         ESF(modelindex, 8),
    ESF(otherEntityNum2, 10),  ESF(loopSound, 8),         ESF(generic1, 8),
    ESF(origin2[2], 0),        ESF(origin2[0], 0),        ESF(origin2[1], 0),
    ESF(modelindex2, 8),       ESF(angles[0], 0),         ESF(time, 32),
    ESF(apos.trTime, 32),      ESF(apos.trDuration, 32),  ESF(apos.trBase[2], 0),
    ESF(apos.trDelta[0], 0),   ESF(apos.trDelta[1], 0),   ESF(apos.trDelta[2], 0),
    ESF(time2, 32),            ESF(angles[2], 0),         ESF(angles2[0], 0),
    ESF(angles2[2], 0),        ESF(constantLight, 32),    ESF(frame, 16),
};
#undef ESF

#define PSF(field, bits) { #field, int32_t(offsetof(playerState, field)), bits }
const NetField playerStateFields[PLAYER_FIELD_COUNT] = {
    PSF(commandTime, 32),      PSF(origin[0], 0),         PSF(origin[1], 0),
    PSF(bobCycle, 8),          PSF(velocity[0], 0),       PSF(velocity[1], 0),
    PSF(viewangles[1], 0),     PSF(viewangles[0], 0),     PSF(weaponTime, -16),
    PSF(origin[2], 0),         PSF(velocity[2], 0),       PSF(legsTimer, 8),
    PSF(pm_time, -16),         PSF(eventSequence, 16),    PSF(torsoAnim, 8),
    PSF(movementDir, 4),       PSF(events[0], 8),         PSF(legsAnim, 8),
    PSF(events[1], 8),         PSF(pm_flags, 16),         PSF(groundEntityNum, 10),
    PSF(weaponstate, 4),       PSF(eFlags, 16),           PSF(externalEvent, 10),
    PSF(gravity, 16),          PSF(speed, 16),            PSF(delta_angles[1], 16),
    PSF(externalEventParm, 8), PSF(viewheight, -8),       PSF(damageEvent, 8),
    PSF(damageYaw, 8),         PSF(damagePitch, 8),       PSF(damageCount, 8),
    PSF(generic1, 8),          PSF(pm_type, 8),           PSF(delta_angles[0], 16),
    PSF(delta_angles[2], 16),  PSF(torsoTimer, 12),       PSF(eventParms[0], 8),
    PSF(eventParms[1], 8),     PSF(clientNum, 8),         PSF(weapon, 5),
    PSF(viewangles[2], 0),     PSF(grapplePoint[0], 0),   PSF(grapplePoint[1], 0),
    PSF(grapplePoint[2], 0),   PSF(jumppad_ent, 10),      PSF(loopSound, 16),
};
#undef PSF

// Whole-number floats in this range travel in 13 bits.
constexpr int FLOAT_INT_BITS = 13;
constexpr int FLOAT_INT_BIAS = 1 << (FLOAT_INT_BITS - 1);

static inline int32_t MSG_Word(const void *record, int offset) {
    int32_t v;
    memcpy(&v, static_cast<const uint8_t *>(record) + offset, 4);
    return v;
}
static inline void MSG_SetWord(void *record, int offset, int32_t v) {
    memcpy(static_cast<uint8_t *>(record) + offset, &v, 4);
}
static inline float MSG_WordFloat(int32_t w) {
    float f;
    memcpy(&f, &w, 4);
    return f;
}
static inline int32_t MSG_FloatWord(float f) {
    int32_t w;
    memcpy(&w, &f, 4);
    return w;
}

// Tests the range in float first: converting NaN or a huge value is undefined.
static inline bool MSG_FloatIsSmallInt(float f, int *out) {
    if (!(f >= -float(FLOAT_INT_BIAS) && f <= float(FLOAT_INT_BIAS - 1)))
        return false;
    int i = int(f);
    if (float(i) != f)
        return false;
    *out = i;
    return true;
}

// The most an entity delta takes: number, two flags, count, and per field the
// changed and zero bits, the float form bit and a 32-bit value (44 bits coded).
constexpr int ENTITY_DELTA_MAX_BYTES = (GENTITYNUM_BITS + 2 + 8 + ENTITY_FIELD_COUNT * (4 + 44) + 7) / 8;

static void MSG_WriteFloatField(msg_t *msg, int32_t word) {
    int i;
    if (MSG_FloatIsSmallInt(MSG_WordFloat(word), &i)) {
        MSG_WriteBits(msg, 0, 1);
        MSG_WriteBits(msg, i + FLOAT_INT_BIAS, FLOAT_INT_BITS);
    } else {
        MSG_WriteBits(msg, 1, 1);
        MSG_WriteBits(msg, word, 32);
    }
}

static int32_t MSG_ReadFloatField(msg_t *msg) {
    if (MSG_ReadBits(msg, 1) == 0)
        return MSG_FloatWord(float(MSG_ReadBits(msg, FLOAT_INT_BITS) - FLOAT_INT_BIAS));
    return MSG_ReadBits(msg, 32);
}

// ---------------------------------------------------------------------------
// [SECTION] Diagnostics (cl_shownet belongs to the client)
// ---------------------------------------------------------------------------
// Read for every entity: the record is looked up again only when cvars come or go.
static int MSG_ShownetLevel(void) {
    static const ConsoleVariable *shownet;
    static uint32_t generation;
    static bool looked;
    uint32_t now = Cvar_Generation();
    if (!looked || now != generation) {
        shownet = Cvar_Find("cl_shownet");
        generation = now;
        looked = true;
    }
    return shownet ? shownet->integer : 0;
}

static int MSG_ShownetBits(const msg_t *msg) {
    return msg->readcount * 8 + (msg->bit ? msg->bit - 18 : -10);
}

static void MSG_PrintField(const NetField *f, int32_t word) {
    if (f->bits == 0)
        Com_Print("%s:%f ", f->name, double(MSG_WordFloat(word)));
    else
        Com_Print("%s:%i ", f->name, word);
}

// ---------------------------------------------------------------------------
// [SECTION] Entity deltas
// ---------------------------------------------------------------------------
static const entityState msg_nullEntity{};
static const playerState msg_nullPlayer{};

// Field by field through the message, for the last bytes of a buffer.
static void MSG_WriteEntityFields(msg_t *msg, const entityState *from, const entityState *to, int lc) {
    MSG_WriteBits(msg, to->number, GENTITYNUM_BITS);
    MSG_WriteBits(msg, 0, 1);
    MSG_WriteBits(msg, 1, 1);
    MSG_WriteBits(msg, lc, 8);
    for (int i = 0; i < lc; i++) {
        const NetField *f = &entityStateFields[i];
        int32_t word = MSG_Word(to, f->offset);
        if (MSG_Word(from, f->offset) == word) {
            MSG_WriteBits(msg, 0, 1);
            continue;
        }
        MSG_WriteBits(msg, 1, 1);
        if (f->bits == 0) {
            // -0.0 and NaN compare equal to / unordered with 0.0 and go as the zero bit.
            if (MSG_WordFloat(word) == 0.0f || MSG_WordFloat(word) != MSG_WordFloat(word)) {
                MSG_WriteBits(msg, 0, 1);
            } else {
                MSG_WriteBits(msg, 1, 1);
                MSG_WriteFloatField(msg, word);
            }
        } else if (word == 0) {
            MSG_WriteBits(msg, 0, 1);
        } else {
            MSG_WriteBits(msg, 1, 1);
            MSG_WriteBits(msg, word, f->bits);
        }
    }
}

// Reads lc fields into out, which starts as a copy of the from record.
static void MSG_ReadEntityFields(msg_t *msg, entityState *out, int lc, bool print) {
    for (int i = 0; i < lc; i++) {
        const NetField *f = &entityStateFields[i];
        if (MSG_ReadBits(msg, 1) == 0)
            continue;
        int32_t word = 0;
        if (f->bits == 0) {
            if (MSG_ReadBits(msg, 1) == 1)
                word = MSG_ReadFloatField(msg);
        } else if (MSG_ReadBits(msg, 1) == 1) {
            word = MSG_ReadBits(msg, f->bits);
        }
        MSG_SetWord(out, f->offset, word);
        if (print)
            MSG_PrintField(f, word);
    }
}

// The changed words of two entity records as a mask over wire rows: the records
// are compared a vector at a time in their own order, and each changed word then
// marks its row. A snapshot changes a few fields of each entity, so the coders
// below walk the set bits instead of all 51 rows.
constexpr int ENTITY_WORDS = int(sizeof(entityState) / 4);
static_assert(ENTITY_WORDS <= 64, "the word mask holds every word of an entity");

// Each wire row as the word coders use it: where it lies and how it is coded.
struct EntityRow {
    int32_t offset;
    uint8_t kind;
};

enum EntityRowKind : uint8_t { ROW_FLOAT, ROW_BITS8, ROW_BITS10, ROW_BITS16, ROW_BITS19, ROW_BITS24, ROW_BITS32 };

struct EntityTables {
    int8_t    rowOfWord[ENTITY_WORDS];   // -1 for the number
    EntityRow row[ENTITY_FIELD_COUNT];
    // The rows of each 8 words' changed bits, so a word mask maps to rows in 7 look-ups.
    uint64_t  rowsOfWords[(ENTITY_WORDS + 7) / 8][256];
};

// Built at compile time: a row width without a decoder below stops the build.
static constexpr EntityTables MSG_BuildEntityTables() {
    EntityTables t{};
    for (int8_t &r : t.rowOfWord)
        r = -1;
    for (int i = 0; i < ENTITY_FIELD_COUNT; i++) {
        const NetField &f = entityStateFields[i];
        t.rowOfWord[f.offset / 4] = int8_t(i);
        EntityRow &r = t.row[i];
        r.offset = f.offset;
        switch (f.bits) {
        case 0: r.kind = ROW_FLOAT; break;
        case 8: r.kind = ROW_BITS8; break;
        case 10: r.kind = ROW_BITS10; break;
        case 16: r.kind = ROW_BITS16; break;
        case 19: r.kind = ROW_BITS19; break;
        case 24: r.kind = ROW_BITS24; break;
        case 32: r.kind = ROW_BITS32; break;
        default: throw "an entity row width without a decoder";
        }
    }
    for (int c = 0; c < (ENTITY_WORDS + 7) / 8; c++)
        for (int m = 0; m < 256; m++) {
            uint64_t rows = 0;
            for (int k = 0; k < 8; k++)
                if ((m >> k & 1) && 8 * c + k < ENTITY_WORDS && t.rowOfWord[8 * c + k] >= 0)
                    rows |= uint64_t(1) << t.rowOfWord[8 * c + k];
            t.rowsOfWords[c][m] = rows;
        }
    return t;
}
static constexpr EntityTables msg_entity = MSG_BuildEntityTables();


static inline uint64_t MSG_ChangedWords(const entityState *from, const entityState *to) {
    const uint8_t *a = reinterpret_cast<const uint8_t *>(from), *b = reinterpret_cast<const uint8_t *>(to);
    uint64_t same = 0;
#if defined(__SSE2__)
    static_assert(ENTITY_WORDS % 4 == 0);
    int i = 0;
    // Sixteen words a mask: the compare results narrowed to one byte each.
    for (; i + 16 <= ENTITY_WORDS; i += 16) {
        __m128i c[4];
        for (int k = 0; k < 4; k++) {
            __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(a + 4 * (i + 4 * k)));
            __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + 4 * (i + 4 * k)));
            c[k] = _mm_cmpeq_epi32(x, y);
        }
        __m128i bytes = _mm_packs_epi16(_mm_packs_epi32(c[0], c[1]), _mm_packs_epi32(c[2], c[3]));
        same |= uint64_t(uint32_t(_mm_movemask_epi8(bytes))) << i;
    }
    for (; i < ENTITY_WORDS; i += 4) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(a + 4 * i));
        __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + 4 * i));
        same |= uint64_t(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(x, y)))) << i;
    }
#else
    for (int i = 0; i < ENTITY_WORDS; i++)
        same |= uint64_t(MSG_Word(a, 4 * i) == MSG_Word(b, 4 * i)) << i;
#endif
    uint64_t all = ENTITY_WORDS == 64 ? ~uint64_t(0) : (uint64_t(1) << ENTITY_WORDS) - 1;
    return ~same & all;
}

static inline uint64_t MSG_ChangedRows(const entityState *from, const entityState *to) {
    uint64_t words = MSG_ChangedWords(from, to);   // the number maps to no row
    uint64_t rows = 0;
    for (int c = 0; c < (ENTITY_WORDS + 7) / 8; c++)
        rows |= msg_entity.rowsOfWords[c][(words >> (8 * c)) & 0xff];
    return rows;
}

// ---------------------------------------------------------------------------
// Word-at-a-time entity coding, used wherever a whole entity and a 16-byte margin
// fit in the buffer (so the 8-byte loads and stores need no test).
// ---------------------------------------------------------------------------
constexpr int ENTITY_WORD_MARGIN = 16;

static inline bool MSG_EntityRoom(const msg_t *msg) {
    return !msg->oob && !msg->overflowed && msg->bit >= 0 &&
           (msg->bit >> 3) <= msg->maxsize - ENTITY_DELTA_MAX_BYTES - ENTITY_WORD_MARGIN;
}

// The wire form of a changed integer row of N bits: the changed bit, the zero
// bit, then the plain bits and one code per whole byte (at most 46 bits).
template <int N>
static inline uint64_t MSG_IntRowWire(int32_t word, int *len) {
    constexpr int raw = N & 7, bytes = N >> 3;
    uint32_t v = N == 32 ? uint32_t(word) : uint32_t(word) & ((1u << N) - 1);
    uint64_t wire = 3 | uint64_t(v & ((1u << raw) - 1)) << 2;
    int at = 2 + raw;
    v >>= raw;
    for (int i = 0; i < bytes; i++) {
        uint32_t e = msg_hData[(v >> (8 * i)) & 0xff];
        wire |= uint64_t(e >> 4) << at;
        at += int(e & 15);
    }
    *len = word == 0 ? 2 : at;
    return word == 0 ? 1 : wire;
}

// A changed float row: the zero bit, the form bit and either the 13-bit whole
// number (5 plain bits, one code) or the four codes of its 32 bits.
static inline uint64_t MSG_FloatRowWire(int32_t word, int *len) {
    float f = MSG_WordFloat(word);
    // -0.0 and NaN compare equal to / unordered with 0.0 and go as the zero bit.
    if (!(f < 0.0f || f > 0.0f)) {
        *len = 2;
        return 1;
    }
    // In range before converting: a NaN or a huge value must not reach int().
    float c = (f >= -float(FLOAT_INT_BIAS) && f <= float(FLOAT_INT_BIAS - 1)) ? f : 0.0f;
    int i = int(c);
    if (float(i) == f) {
        uint32_t v = uint32_t(i + FLOAT_INT_BIAS), e = msg_hData[v >> 5];
        *len = 8 + int(e & 15);
        return 3 | uint64_t(v & 31) << 3 | uint64_t(e >> 4) << 8;
    }
    uint32_t v = uint32_t(word);
    uint32_t e0 = msg_hData[v & 0xff], e1 = msg_hData[(v >> 8) & 0xff], e2 = msg_hData[(v >> 16) & 0xff],
             e3 = msg_hData[v >> 24];
    int l0 = int(e0 & 15), l1 = int(e1 & 15), l2 = int(e2 & 15), l3 = int(e3 & 15);
    *len = 3 + l0 + l1 + l2 + l3;
    return 7 | uint64_t(e0 >> 4) << 3 | uint64_t(e1 >> 4) << (3 + l0) | uint64_t(e2 >> 4) << (3 + l0 + l1) |
           uint64_t(e3 >> 4) << (3 + l0 + l1 + l2);
}

static inline uint64_t MSG_EntityRowWire(const EntityRow &row, int32_t word, int *len) {
    switch (row.kind) {
    case ROW_FLOAT: return MSG_FloatRowWire(word, len);
    case ROW_BITS8: return MSG_IntRowWire<8>(word, len);
    case ROW_BITS10: return MSG_IntRowWire<10>(word, len);
    case ROW_BITS16: return MSG_IntRowWire<16>(word, len);
    case ROW_BITS19: return MSG_IntRowWire<19>(word, len);
    case ROW_BITS24: return MSG_IntRowWire<24>(word, len);
    default: return MSG_IntRowWire<32>(word, len);
    }
}

// Bits go into a register and the register into the buffer after every field:
// one 8-byte store, the cursor moved by the whole bytes done.
struct EntityWordWriter {
    uint8_t *p;        // the byte under the cursor
    uint64_t acc;      // the bits from p's bit 0 on; nothing above count
    int      count;    // below 8 between puts
};

static inline void MSG_WordPut(EntityWordWriter *w, uint64_t wire, int len) {   // len <= 56
    w->acc |= wire << w->count;
    w->count += len;
    memcpy(w->p, &w->acc, 8);
    w->p += w->count >> 3;
    w->acc >>= w->count & ~7;
    w->count &= 7;
}

static void MSG_WriteEntityWords(msg_t *msg, const entityState *to, uint64_t rows, int lc) {
    // The rows' wire forms first (independent of each other), each with the zero
    // bits of the unchanged rows before it, then the serial puts.
    uint64_t wires[2 * ENTITY_FIELD_COUNT];
    uint8_t lens[2 * ENTITY_FIELD_COUNT];
    int n = 0, next = 0, total = 0;
    for (uint64_t r = rows; r; r &= r - 1) {
        int row = std::countr_zero(r);
        const EntityRow &er = msg_entity.row[row];
        int len, gap = row - next;
        uint64_t wire = MSG_EntityRowWire(er, MSG_Word(to, er.offset), &len);
        next = row + 1;
        total += gap + len;
        if (gap + len > 56) {   // a long run of unchanged rows goes first on its own
            wires[n] = 0;
            lens[n++] = uint8_t(gap);
            gap = 0;
        }
        wires[n] = wire << gap;
        lens[n++] = uint8_t(gap + len);
    }
    // The number's two plain bits and code, not removed (0), a delta (1), the count.
    uint32_t number = uint32_t(to->number), en = msg_hData[number >> 2], el = msg_hData[lc];
    int numLen = int(en & 15), lcLen = int(el & 15);
    uint64_t head = (number & 3) | uint64_t(en >> 4) << 2 | uint64_t(2 | (el >> 4) << 2) << (2 + numLen);
    int headLen = 2 + numLen + 2 + lcLen;
    total += headLen;

    int bit = msg->bit;
    uint8_t *start = msg->data + (bit >> 3);
    // The stores write whole words: what lies after the last written byte is kept.
    uint8_t *end = msg->data + ((bit + total + 7) >> 3);
    uint64_t after;
    memcpy(&after, end, 8);

    // The byte under the cursor keeps the bits before it (they are ORed).
    EntityWordWriter w = {start, (bit & 7) ? uint64_t(*start) : 0, bit & 7};
    MSG_WordPut(&w, head, headLen);
    for (int i = 0; i < n; i++)
        MSG_WordPut(&w, wires[i], lens[i]);
    memcpy(end, &after, 8);
    msg->bit = bit + total;
    msg->cursize = (msg->bit >> 3) + 1;
}

// The stream in a register: buf holds count bits from the cursor (and the stream's
// bits above them as far as it was loaded); next is the first byte not yet in it.
struct EntityWordReader {
    const uint8_t *next;
    uint64_t       buf;
    int            count;
};

// At least 56 bits in buf afterwards.
static inline void MSG_WordRefill(EntityWordReader *r) {
    uint64_t w;
    memcpy(&w, r->next, 8);
    r->buf |= w << r->count;
    r->next += (63 - r->count) >> 3;
    r->count |= 56;
}

static inline void MSG_WordSkip(EntityWordReader *r, int n) {
    r->buf >>= n;
    r->count -= n;
}

static inline EntityWordReader MSG_WordReaderAt(const msg_t *msg, int bit) {
    EntityWordReader r = {msg->data + (bit >> 3), 0, 0};
    MSG_WordRefill(&r);
    MSG_WordSkip(&r, bit & 7);
    return r;
}

static inline int MSG_WordPosition(const msg_t *msg, const EntityWordReader *r) {
    return int(r->next - msg->data) * 8 - r->count;
}

// A field of the given width from the bottom of buf: the plain bits, then one
// code per byte, each one look-up on the next 11 bits. The look-ups follow each
// other without a test between them.
template <int Bits>
static inline int32_t MSG_WordField(EntityWordReader *r) {
    constexpr int n = Bits < 0 ? -Bits : Bits, raw = n & 7;
    uint64_t buf = r->buf;
    uint32_t v = uint32_t(buf) & ((1u << raw) - 1);
    buf >>= raw;
    int used = raw;
    for (int k = 0; k < (n >> 3); k++) {
        uint32_t e = msg_decodeShift.entry[buf & 0x7ff];
        v |= (e >> 8) << (raw + 8 * k);
        buf >>= e & 63;
        used += int(e & 63);
    }
    r->buf = buf;
    r->count -= used;
    if constexpr (Bits < 0 && n < 32) {
        constexpr uint32_t sign = 1u << (n - 1);
        v = (v ^ sign) - sign;
    }
    return int32_t(v);
}

// Rows up to lc: a run of zero bits (unchanged rows) is skipped in one step.
static void MSG_ReadEntityWords(EntityWordReader *r, entityState *out, int lc) {
    int i = 0;
    for (;;) {
        MSG_WordRefill(r);
        // lc <= 51 keeps the run inside the 56 bits there.
        int zeros = std::countr_zero(r->buf | (uint64_t(1) << 56));
        if (zeros >= lc - i) {
            MSG_WordSkip(r, lc - i);
            return;
        }
        i += zeros;
        MSG_WordSkip(r, zeros + 1);
        // A field takes at most 47 bits: after a short run they are still there.
        if (zeros > 8)
            MSG_WordRefill(r);
        const EntityRow &row = msg_entity.row[i++];
        int32_t word = 0;
        if (!(r->buf & 1)) {
            MSG_WordSkip(r, 1);
        } else if (row.kind != ROW_FLOAT) {
            MSG_WordSkip(r, 1);
            switch (row.kind) {
            case ROW_BITS8: word = MSG_WordField<8>(r); break;
            case ROW_BITS10: word = MSG_WordField<10>(r); break;
            case ROW_BITS16: word = MSG_WordField<16>(r); break;
            case ROW_BITS19: word = MSG_WordField<19>(r); break;
            case ROW_BITS24: word = MSG_WordField<24>(r); break;
            default: word = MSG_WordField<32>(r); break;
            }
        } else if (!(r->buf & 2)) {
            MSG_WordSkip(r, 2);
            word = MSG_FloatWord(float(MSG_WordField<FLOAT_INT_BITS>(r) - FLOAT_INT_BIAS));
        } else {
            MSG_WordSkip(r, 2);
            word = MSG_WordField<32>(r);
        }
        MSG_SetWord(out, row.offset, word);
    }
}

void MSG_WriteDeltaEntity(msg_t *msg, const entityState *from, const entityState *to, bool force) {
    if (!to) {
        if (from) {
            MSG_WriteBits(msg, from->number, GENTITYNUM_BITS);
            MSG_WriteBits(msg, 1, 1);
        }
        return;
    }
    if (!from)
        from = &msg_nullEntity;
    if (to->number < 0 || to->number >= MAX_GENTITIES)
        Com_Error(ERROR_DROP, "MSG_WriteDeltaEntity: Bad entity number: %i", to->number);

    uint64_t rows = MSG_ChangedRows(from, to);
    int lc = 64 - std::countl_zero(rows);

    if (lc == 0) {
        if (!force)
            return;
        MSG_WriteBits(msg, to->number, GENTITYNUM_BITS);
        MSG_WriteBits(msg, 0, 1);
        MSG_WriteBits(msg, 0, 1);
        return;
    }

    if (MSG_EntityRoom(msg))
        MSG_WriteEntityWords(msg, to, rows, lc);
    else
        MSG_WriteEntityFields(msg, from, to, lc);
}

void MSG_ReadDeltaEntity(msg_t *msg, const entityState *from, entityState *to, int number) {
    if (number < 0 || number >= MAX_GENTITIES)
        Com_Error(ERROR_DROP, "Bad delta entity number: %i", number);
    if (!from)
        from = &msg_nullEntity;

    int shownet = MSG_ShownetLevel();
    bool print = shownet >= 2 || shownet == -1;
    bool fast = !print && MSG_EntityRoom(msg);
    int startBits = MSG_ShownetBits(msg);

    int lc;
    EntityWordReader r;
    if (fast) {
        // The removal bit, the delta bit and the count from one load.
        r = MSG_WordReaderAt(msg, msg->bit);
        if (r.buf & 1) {
            msg->bit += 1;
            msg->readcount = (msg->bit >> 3) + 1;
            memset(to, 0, sizeof(*to));
            to->number = ENTITYNUM_NONE;
            return;
        }
        if (!(r.buf & 2)) {
            msg->bit += 2;
            msg->readcount = (msg->bit >> 3) + 1;
            *to = *from;
            to->number = number;
            return;
        }
        MSG_WordSkip(&r, 2);
        lc = MSG_WordField<8>(&r);
        msg->bit = MSG_WordPosition(msg, &r);
        msg->readcount = (msg->bit >> 3) + 1;
    } else {
        if (MSG_ReadBits(msg, 1) == 1) {
            memset(to, 0, sizeof(*to));
            to->number = ENTITYNUM_NONE;
            if (print)
                Com_Print("%3i: #%-3i remove\n", msg->readcount, number);
            return;
        }
        if (MSG_ReadBits(msg, 1) == 0) {
            *to = *from;
            to->number = number;
            return;
        }
        lc = MSG_ReadBits(msg, 8);
    }
    if (lc > ENTITY_FIELD_COUNT || msg->readcount > msg->cursize)
        Com_Error(ERROR_DROP, "invalid entityState field count");

    if (print)
        Com_Print("%3i: #%-3i ", msg->readcount, number);

    // Decoded in place: the fields only store into to, so from may be the same record.
    if (to != from)
        *to = *from;
    to->number = number;
    if (fast) {
        MSG_ReadEntityWords(&r, to, lc);
        msg->bit = MSG_WordPosition(msg, &r);
        msg->readcount = (msg->bit >> 3) + 1;
    } else {
        MSG_ReadEntityFields(msg, to, lc, print);
    }

    if (print)
        Com_Print(" (%i bits)\n", MSG_ShownetBits(msg) - startBits);
}

// ---------------------------------------------------------------------------
// [SECTION] Player-state deltas
// ---------------------------------------------------------------------------
static int MSG_ArrayMask(const int32_t *a, const int32_t *b) {
    int mask = 0;
    for (int i = 0; i < 16; i++)
        if (a[i] != b[i])
            mask |= 1 << i;
    return mask;
}

void MSG_WriteDeltaPlayerstate(msg_t *msg, const playerState *from, const playerState *to) {
    if (!from)
        from = &msg_nullPlayer;

    int lc = 0;
    for (int i = 0; i < PLAYER_FIELD_COUNT; i++)
        if (MSG_Word(from, playerStateFields[i].offset) != MSG_Word(to, playerStateFields[i].offset))
            lc = i + 1;

    MSG_WriteBits(msg, lc, 8);
    for (int i = 0; i < lc; i++) {
        const NetField *f = &playerStateFields[i];
        int32_t word = MSG_Word(to, f->offset);
        if (MSG_Word(from, f->offset) == word) {
            MSG_WriteBits(msg, 0, 1);
            continue;
        }
        MSG_WriteBits(msg, 1, 1);
        if (f->bits == 0)
            MSG_WriteFloatField(msg, word);
        else
            MSG_WriteBits(msg, word, f->bits);
    }

    int statsMask = MSG_ArrayMask(from->stats, to->stats);
    int persMask = MSG_ArrayMask(from->persistant, to->persistant);
    int ammoMask = MSG_ArrayMask(from->ammo, to->ammo);
    int powerMask = MSG_ArrayMask(from->powerups, to->powerups);
    if (!statsMask && !persMask && !ammoMask && !powerMask) {
        MSG_WriteBits(msg, 0, 1);
        return;
    }
    MSG_WriteBits(msg, 1, 1);

    const struct { int mask; const int32_t *values; bool wide; } arrays[4] = {
        { statsMask, to->stats, false },
        { persMask, to->persistant, false },
        { ammoMask, to->ammo, false },
        { powerMask, to->powerups, true },
    };
    for (const auto &a : arrays) {
        if (!a.mask) {
            MSG_WriteBits(msg, 0, 1);
            continue;
        }
        MSG_WriteBits(msg, 1, 1);
        MSG_WriteBits(msg, a.mask, 16);
        for (int i = 0; i < 16; i++) {
            if (!(a.mask & (1 << i)))
                continue;
            if (a.wide)
                MSG_WriteLong(msg, a.values[i]);
            else
                MSG_WriteShort(msg, a.values[i]);
        }
    }
}

void MSG_ReadDeltaPlayerstate(msg_t *msg, const playerState *from, playerState *to) {
    if (!from)
        from = &msg_nullPlayer;

    int shownet = MSG_ShownetLevel();
    bool print = shownet >= 2 || shownet == -2;
    int startBits = MSG_ShownetBits(msg);
    if (print)
        Com_Print("%3i: playerstate ", msg->readcount);

    int lc = MSG_ReadBits(msg, 8);
    if (lc > PLAYER_FIELD_COUNT || msg->readcount > msg->cursize)
        Com_Error(ERROR_DROP, "invalid playerState field count");

    playerState out = *from;
    for (int i = 0; i < lc; i++) {
        const NetField *f = &playerStateFields[i];
        if (MSG_ReadBits(msg, 1) == 0)
            continue;
        int32_t word = f->bits == 0 ? MSG_ReadFloatField(msg) : MSG_ReadBits(msg, f->bits);
        MSG_SetWord(&out, f->offset, word);
        if (print)
            MSG_PrintField(f, word);
    }

    if (MSG_ReadBits(msg, 1) == 1) {
        const struct { const char *name; int32_t *values; bool wide; } arrays[4] = {
            { "PS_STATS", out.stats, false },
            { "PS_PERSISTANT", out.persistant, false },
            { "PS_AMMO", out.ammo, false },
            { "PS_POWERUPS", out.powerups, true },
        };
        for (const auto &a : arrays) {
            if (MSG_ReadBits(msg, 1) == 0)
                continue;
            if (shownet == 4)
                Com_Print("%s ", a.name);
            int mask = MSG_ReadBits(msg, 16);
            for (int i = 0; i < 16; i++)
                if (mask & (1 << i))
                    a.values[i] = a.wide ? MSG_ReadLong(msg) : MSG_ReadShort(msg);
        }
    }
    *to = out;

    if (print)
        Com_Print(" (%i bits)\n", MSG_ShownetBits(msg) - startBits);
}

// ---------------------------------------------------------------------------
// [SECTION] Keyed user commands
// ---------------------------------------------------------------------------
void MSG_WriteDeltaKey(msg_t *msg, int32_t key, int32_t oldV, int32_t newV, int bits) {
    if (oldV == newV) {
        MSG_WriteBits(msg, 0, 1);
        return;
    }
    MSG_WriteBits(msg, 1, 1);
    MSG_WriteBits(msg, newV ^ key, bits);
}

int32_t MSG_ReadDeltaKey(msg_t *msg, int32_t key, int32_t oldV, int bits) {
    if (MSG_ReadBits(msg, 1) == 0)
        return oldV;
    // In 64 bits: 1 << 32 does not fit an int.
    uint32_t mask = uint32_t((uint64_t(1) << bits) - 1);
    return int32_t(uint32_t(MSG_ReadBits(msg, bits)) ^ (uint32_t(key) & mask));
}

void MSG_WriteDeltaUsercmdKey(msg_t *msg, int32_t key, const UserCommand *from, const UserCommand *to) {
    uint32_t dt = uint32_t(to->serverTime) - uint32_t(from->serverTime);
    if (dt <= 255) {
        MSG_WriteBits(msg, 1, 1);
        MSG_WriteBits(msg, int32_t(dt), 8);
    } else {
        MSG_WriteBits(msg, 0, 1);
        MSG_WriteBits(msg, to->serverTime, 32);
    }
    if (from->angles[0] == to->angles[0] && from->angles[1] == to->angles[1] &&
        from->angles[2] == to->angles[2] && from->forwardmove == to->forwardmove &&
        from->rightmove == to->rightmove && from->upmove == to->upmove &&
        from->buttons == to->buttons && from->weapon == to->weapon) {
        MSG_WriteBits(msg, 0, 1);
        return;
    }
    MSG_WriteBits(msg, 1, 1);
    key ^= to->serverTime;
    MSG_WriteDeltaKey(msg, key, from->angles[0], to->angles[0], 16);
    MSG_WriteDeltaKey(msg, key, from->angles[1], to->angles[1], 16);
    MSG_WriteDeltaKey(msg, key, from->angles[2], to->angles[2], 16);
    MSG_WriteDeltaKey(msg, key, from->forwardmove, to->forwardmove, 8);
    MSG_WriteDeltaKey(msg, key, from->rightmove, to->rightmove, 8);
    MSG_WriteDeltaKey(msg, key, from->upmove, to->upmove, 8);
    MSG_WriteDeltaKey(msg, key, from->buttons, to->buttons, 16);
    MSG_WriteDeltaKey(msg, key, from->weapon, to->weapon, 8);
}

// A transmitted move arrives as 0..255; 128 (-128) is stored as -127, while a
// value kept from the previous command stays as it was.
static int8_t MSG_ReadMove(msg_t *msg, int32_t key, int8_t oldV) {
    int32_t v = MSG_ReadDeltaKey(msg, key, oldV, 8);
    if (v == 128)
        return -127;
    return int8_t(v);
}

void MSG_ReadDeltaUsercmdKey(msg_t *msg, int32_t key, const UserCommand *from, UserCommand *to) {
    UserCommand out = *from;
    if (MSG_ReadBits(msg, 1) == 1)
        out.serverTime = int32_t(uint32_t(from->serverTime) + uint32_t(MSG_ReadBits(msg, 8)));
    else
        out.serverTime = MSG_ReadBits(msg, 32);
    if (MSG_ReadBits(msg, 1) == 1) {
        key ^= out.serverTime;
        out.angles[0] = MSG_ReadDeltaKey(msg, key, from->angles[0], 16);
        out.angles[1] = MSG_ReadDeltaKey(msg, key, from->angles[1], 16);
        out.angles[2] = MSG_ReadDeltaKey(msg, key, from->angles[2], 16);
        out.forwardmove = MSG_ReadMove(msg, key, from->forwardmove);
        out.rightmove = MSG_ReadMove(msg, key, from->rightmove);
        out.upmove = MSG_ReadMove(msg, key, from->upmove);
        out.buttons = MSG_ReadDeltaKey(msg, key, from->buttons, 16);
        out.weapon = uint8_t(MSG_ReadDeltaKey(msg, key, from->weapon, 8));
    }
    *to = out;
}

int32_t MSG_HashKey(const char *text, int maxLength) {
    if (!text || maxLength <= 0)
        return 0;
    uint32_t hash = 0;
    for (int i = 0; i < maxLength && text[i]; i++) {
        uint32_t c = uint8_t(text[i]);
        if (c >= 0x80 || c == '%')
            c = '.';
        hash += uint32_t(119 + i) * c;
    }
    int32_t h = int32_t(hash);
    return h ^ (h >> 10) ^ (h >> 20);
}
