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
// A width of 0 marks a float, and any other value is the integer width. The writers send a count
// of rows up to the last changed one, so rows placed early keep that count low: if only eType (row
// 11) changes, the count is 12 and eleven single bits precede it. Both ends must hold the same
// rows in the same order. The entity's number has no row because it travels ahead of the fields.
const NetField entityStateFields[ENTITY_FIELD_COUNT] = {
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
// Widths read as in the entity table, except that some are negative, as for weaponTime and
// viewheight; the sign goes unchanged to MSG_WriteBits and MSG_ReadBits. The arrays stats,
// persistant, ammo and powerups have no rows here, since they follow the fields under their own
// change masks.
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
// 1 << 12 is 4096, so the range is -4096 to 4095: -4096 is sent as 0, 0 as 4096 and 4095 as 8191.
constexpr int FLOAT_INT_BIAS = 1 << (FLOAT_INT_BITS - 1);

// Fields are handled as raw 32-bit words whether they hold an int or a float. Copying with memcpy
// keeps this within the aliasing rules, and each table row must therefore name a four-byte member.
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
    // The comparison is written as a negation so that NaN, for which both tests are false, is
    // rejected here before the conversion.
    if (!(f >= -float(FLOAT_INT_BIAS) && f <= float(FLOAT_INT_BIAS - 1)))
        return false;
    // The conversion drops the fraction and the next test converts back to see whether anything
    // was lost: 12.5 becomes 12 and is refused, 12.0 passes. Negative zero passes as 0 and so
    // loses its sign.
    int i = int(f);
    if (float(i) != f)
        return false;
    *out = i;
    return true;
}

// The field coders below run on a msg_t (every field through MSG_WriteBits and
// MSG_ReadBits) or, where a whole entity fits the buffer, on the register coders.
static inline void MSG_Put(msg_t *msg, int32_t value, int bits) { MSG_WriteBits(msg, value, bits); }
// The argument type picks the overload, so one template body produces the same sequence of fields
// on either kind of sink or source.
static inline void MSG_Put(MsgBitWriter *w, int32_t value, int bits) { MSG_PutBits(w, value, bits); }
static inline int32_t MSG_Get(msg_t *msg, int bits) { return MSG_ReadBits(msg, bits); }
static inline int32_t MSG_Get(MsgBitReader *r, int bits) { return MSG_GetBits(r, bits); }

// The most an entity delta takes: number, two flags, count, and per field the
// changed and zero bits, the float form bit and a 32-bit value (44 bits coded).
constexpr int ENTITY_DELTA_MAX_BYTES = (GENTITYNUM_BITS + 2 + 8 + ENTITY_FIELD_COUNT * (4 + 44) + 7) / 8;

template <class Sink>
static void MSG_WriteFloatField(Sink sink, int32_t word) {
    int i;
    if (MSG_FloatIsSmallInt(MSG_WordFloat(word), &i)) {
        MSG_Put(sink, 0, 1);
        MSG_Put(sink, i + FLOAT_INT_BIAS, FLOAT_INT_BITS);
    } else {
        MSG_Put(sink, 1, 1);
        MSG_Put(sink, word, 32);
    }
}

// Mirrors MSG_WriteFloatField and returns the float's bit pattern, ready for MSG_SetWord: 4196 in
// the short form gives back 100.0.
template <class Source>
static int32_t MSG_ReadFloatField(Source source) {
    if (MSG_Get(source, 1) == 0)
        return MSG_FloatWord(float(MSG_Get(source, FLOAT_INT_BITS) - FLOAT_INT_BIAS));
    return MSG_Get(source, 32);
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
    // The looked flag forces the first look-up even if the generation happens to equal the initial
    // zero. A cvar that is not found is remembered as null too, and reads as level 0 until the
    // generation moves.
    if (!looked || now != generation) {
        shownet = Cvar_Find("cl_shownet");
        generation = now;
        looked = true;
    }
    return shownet ? shownet->integer : 0;
}

// Meaningful only as the difference between two calls: both branches carry the same constant of
// -10, because bit - 18 is (bit - 8) - 10, and it cancels when the start is subtracted from the
// end.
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
// Taken as the from record when the caller passes null, so that the coders need no separate path
// for a state sent without a base. Writer and reader must both pass null for the same delta.
static const playerState msg_nullPlayer{};

// Bit-by-bit form, used when the buffer lacks room for the register coder. It must produce the
// same stream as MSG_WriteEntityRows, because the reader picks its own path without knowing which
// one wrote the data; a change to the layout has to go into both writers and both readers.
template <class Sink>
static void MSG_WriteEntityFields(Sink sink, const entityState *from, const entityState *to, int lc) {
    MSG_Put(sink, to->number, GENTITYNUM_BITS);
    // The first flag says the entity is not removed and the second that fields follow.
    // MSG_ReadDeltaEntity tests them in this order.
    MSG_Put(sink, 0, 1);
    MSG_Put(sink, 1, 1);
    MSG_Put(sink, lc, 8);
    for (int i = 0; i < lc; i++) {
        const NetField *f = &entityStateFields[i];
        int32_t word = MSG_Word(to, f->offset);
        // The comparison is on raw words, so 0.0 against -0.0 counts as a change although the
        // floats compare equal.
        if (MSG_Word(from, f->offset) == word) {
            MSG_Put(sink, 0, 1);
            continue;
        }
        MSG_Put(sink, 1, 1);
        if (f->bits == 0) {
            // -0.0 and NaN compare equal to / unordered with 0.0 and go as the zero bit.
            if (MSG_WordFloat(word) == 0.0f || MSG_WordFloat(word) != MSG_WordFloat(word)) {
                MSG_Put(sink, 0, 1);
            } else {
                MSG_Put(sink, 1, 1);
                MSG_WriteFloatField(sink, word);
            }
        } else if (word == 0) {
            // An integer that has become zero costs two bits in place of its full width.
            MSG_Put(sink, 0, 1);
        } else {
            MSG_Put(sink, 1, 1);
            MSG_Put(sink, word, f->bits);
        }
    }
}

// Reads lc fields into out, which starts as a copy of the from record.
template <class Source>
static void MSG_ReadEntityFields(Source source, entityState *out, int lc, bool print) {
    // Rows from lc onward are not in the stream and keep the value copied from the from record.
    for (int i = 0; i < lc; i++) {
        const NetField *f = &entityStateFields[i];
        if (MSG_Get(source, 1) == 0)
            continue;
        // Stays 0 when the second bit is clear, which is how a field that changed to zero is
        // stored; for a float this pattern is 0.0.
        int32_t word = 0;
        if (f->bits == 0) {
            if (MSG_Get(source, 1) == 1)
                word = MSG_ReadFloatField(source);
        } else if (MSG_Get(source, 1) == 1) {
            word = MSG_Get(source, f->bits);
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

struct EntityRowMap {
    int8_t row[ENTITY_WORDS];   // wire row of each word; -1 for the number
};
// Inverts the field table: the byte offset divided by 4 is the word index. Every word of
// entityState other than the number needs a row, because a word left at -1 would be used as a
// shift count in MSG_ChangedRows. A member added to the struct must therefore be added to the
// table as well.
static EntityRowMap MSG_BuildRowMap() {
    EntityRowMap m;
    for (int8_t &r : m.row)
        r = -1;
    for (int i = 0; i < ENTITY_FIELD_COUNT; i++)
        m.row[entityStateFields[i].offset / 4] = int8_t(i);
    return m;
}
// Defined after entityStateFields in the same file, so the table it reads is already initialised.
static const EntityRowMap msg_entityRows = MSG_BuildRowMap();

// Bit i of the result is set when word i of the two records differs. Equal words are gathered
// first and inverted at the end, since the vector compare reports equality.
static inline uint64_t MSG_ChangedWords(const entityState *from, const entityState *to) {
    const uint8_t *a = reinterpret_cast<const uint8_t *>(from), *b = reinterpret_cast<const uint8_t *>(to);
    uint64_t same = 0;
#if defined(__SSE2__)
    // The tail loop loads four words at a time, so a size that is not a multiple of four would
    // make its last load run past the end of the records.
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
        // Each compare lane is 0 or -1, and signed saturation keeps those two values unchanged
        // from 32 to 16 to 8 bits. The packs also keep the order, so byte k stands for word i + k
        // and the byte mask has one bit per word.
        __m128i bytes = _mm_packs_epi16(_mm_packs_epi32(c[0], c[1]), _mm_packs_epi32(c[2], c[3]));
        same |= uint64_t(uint32_t(_mm_movemask_epi8(bytes))) << i;
    }
    // Takes the words left over after the blocks of sixteen. The float move mask collects the sign
    // bit of each lane, giving four bits per load.
    for (; i < ENTITY_WORDS; i += 4) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(a + 4 * i));
        __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + 4 * i));
        same |= uint64_t(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(x, y)))) << i;
    }
#else
    for (int i = 0; i < ENTITY_WORDS; i++)
        same |= uint64_t(MSG_Word(a, 4 * i) == MSG_Word(b, 4 * i)) << i;
#endif
    // Bits above the last word are 0 in same and would turn into changes when inverted, so they
    // are masked off. The 64-word case is separate because shifting a 64-bit value by 64 is
    // undefined.
    uint64_t all = ENTITY_WORDS == 64 ? ~uint64_t(0) : (uint64_t(1) << ENTITY_WORDS) - 1;
    return ~same & all;
}

// Translates changed words into changed wire rows, so that the lowest set bit is the first field
// to send and the highest gives the count. Clearing bit 0 relies on the number being the first
// word of entityState; its map entry is -1.
static inline uint64_t MSG_ChangedRows(const entityState *from, const entityState *to) {
    uint64_t words = MSG_ChangedWords(from, to) & ~uint64_t(1);   // the number is not a field
    uint64_t rows = 0;
    // words & (words - 1) removes the lowest set bit, so the loop runs once per changed word.
    for (; words; words &= words - 1)
        rows |= uint64_t(1) << msg_entityRows.row[std::countr_zero(words)];
    return rows;
}

template <int Bits>
static inline uint64_t MSG_IntFieldWire(int32_t word, int *len) {
    // Wire bits are packed from the low end. The value 1 with length 2 is therefore the changed
    // bit followed by a clear zero bit, and 3 below sets both ahead of the coded value.
    if (word == 0) {
        *len = 2;
        return 1;
    }
    int n;
    uint64_t code = MSG_HuffmanWireN<Bits>(uint32_t(word), &n);
    *len = 2 + n;
    return 3 | code << 2;
}

// One changed row as it goes on the wire: the changed bit, the zero bit and the
// value (at most 47 bits, so a field is one store and one load).
static inline uint64_t MSG_EntityFieldWire(const NetField *f, int32_t word, int *len) {
    int n;
    uint64_t code;
    if (f->bits == 0) {
        // -0.0 and NaN compare equal to / unordered with 0.0 and go as the zero bit.
        if (MSG_WordFloat(word) == 0.0f || MSG_WordFloat(word) != MSG_WordFloat(word)) {
            *len = 2;
            return 1;
        }
        int i;
        if (MSG_FloatIsSmallInt(MSG_WordFloat(word), &i)) {
            code = MSG_HuffmanWireN<FLOAT_INT_BITS>(uint32_t(i + FLOAT_INT_BIAS), &n);
            *len = 3 + n;
            return 3 | code << 3;   // changed, not zero, whole number (0)
        }
        code = MSG_HuffmanWireN<32>(uint32_t(word), &n);
        *len = 3 + n;
        // The low three bits are changed, not zero and raw form (1), the same order in which
        // MSG_WriteEntityFields and MSG_WriteFloatField emit them.
        return 7 | code << 3;
    }
    // The widths of the entity rows, each with its look-ups unrolled.
    switch (f->bits) {
    case 8: return MSG_IntFieldWire<8>(word, len);
    case 10: return MSG_IntFieldWire<10>(word, len);
    case 16: return MSG_IntFieldWire<16>(word, len);
    case 19: return MSG_IntFieldWire<19>(word, len);
    case 24: return MSG_IntFieldWire<24>(word, len);
    case 32: return MSG_IntFieldWire<32>(word, len);
    default: break;
    }
    // Reached only by a width without a case above. No current entity row has one, so a new width
    // still works but takes the general coder until it gets a case here and in MSG_ReadEntityRows.
    if (word == 0) {
        *len = 2;
        return 1;
    }
    int bits = f->bits < 0 ? -f->bits : f->bits;
    // Bits above the field width are cleared before coding, so a negative value does not carry its
    // sign extension along. At 32 bits the mask is skipped because 1u << 32 is undefined.
    code = MSG_HuffmanWire(bits < 32 ? uint32_t(word) & ((1u << bits) - 1) : uint32_t(word), bits, &n);
    *len = 2 + n;
    return 3 | code << 2;
}

// The fields of rows, all below lc; the unchanged rows between them cost their zero bits.
static void MSG_WriteEntityRows(MsgBitWriter *w, const entityState *to, uint64_t rows, int lc) {
    int n, len;
    // Number, flags and count are joined into one word and stored together, with n tracking where
    // the next piece starts.
    uint64_t head = MSG_HuffmanWireN<GENTITYNUM_BITS>(uint32_t(to->number), &n);
    head |= uint64_t(2) << n;   // not removed (0), then a delta (1)
    n += 2;
    head |= MSG_HuffmanWireN<8>(uint32_t(lc), &len) << n;
    MSG_PutWire(w, head, n + len);
    // next is the first row not yet on the wire. With rows 0 and 9 changed, row 0 needs no zeros
    // and sets next to 1; row 9 is then preceded by 9 - 1 = 8 zeros. Nothing follows the last
    // changed row, as lc ends there.
    int next = 0;
    for (; rows; rows &= rows - 1) {
        int row = std::countr_zero(rows);
        MSG_PutZeros(w, row - next);
        next = row + 1;
        const NetField *f = &entityStateFields[row];
        uint64_t wire = MSG_EntityFieldWire(f, MSG_Word(to, f->offset), &len);
        MSG_PutWire(w, wire, len);
    }
}

// Rows up to lc: a run of zero bits (unchanged rows) is skipped in one step, and a
// changed field is decoded from one load.
static void MSG_ReadEntityRows(MsgBitReader *r, entityState *out, int lc) {
    int i = 0;
    while (i < lc) {
        // At least 57 bits from the cursor are the stream's; lc <= 51 keeps the run inside them.
        uint64_t ahead = MSG_PeekBits(r);
        // The bit planted at position 56 bounds the count when all the bits ahead are zero. Since
        // lc is at most 51, such a run still satisfies the test below and ends the loop.
        int zeros = std::countr_zero(ahead | (uint64_t(1) << 56));
        // The remaining rows are all unchanged. i is left where it is, so that the step after the
        // loop can skip exactly those rows' bits.
        if (zeros >= lc - i)
            break;
        i += zeros;
        // Skips the zero run and the changed bit that ended it.
        r->bit += zeros + 1;
        // i moves on to the row after this one here, so each branch below has only the bit cursor
        // left to advance.
        const NetField *f = &entityStateFields[i++];
        // A field takes at most 46 bits: after a short run they are still in the word.
        uint64_t bits = zeros <= 10 ? ahead >> (zeros + 1) : MSG_PeekBits(r);
        int32_t word = 0;
        // Bit 0 is now the zero bit and, for floats, bit 1 is the form bit. The value therefore
        // starts at bit 1 for integers and bit 2 for floats, and each branch advances the cursor
        // by those flags plus the bits the decoder used.
        if (!(bits & 1)) {
            r->bit += 1;
        } else if (f->bits != 0) {
            int used;
            switch (f->bits) {
            case 8: word = MSG_DecodeWireN<8>(bits >> 1, &used); break;
            case 10: word = MSG_DecodeWireN<10>(bits >> 1, &used); break;
            case 16: word = MSG_DecodeWireN<16>(bits >> 1, &used); break;
            case 19: word = MSG_DecodeWireN<19>(bits >> 1, &used); break;
            case 24: word = MSG_DecodeWireN<24>(bits >> 1, &used); break;
            case 32: word = MSG_DecodeWireN<32>(bits >> 1, &used); break;
            default: word = MSG_DecodeWire(bits >> 1, f->bits, &used); break;
            }
            r->bit += 1 + used;
        } else if (!(bits & 2)) {
            int used;
            word = MSG_FloatWord(float(MSG_DecodeWireN<FLOAT_INT_BITS>(bits >> 2, &used) - FLOAT_INT_BIAS));
            r->bit += 2 + used;
        } else {
            int used;
            word = MSG_DecodeWireN<32>(bits >> 2, &used);
            r->bit += 2 + used;
        }
        MSG_SetWord(out, f->offset, word);
    }
    // Adds nothing when the last counted row was a changed one. If the loop stopped early, it
    // consumes one bit for each unchanged row left: with lc 5 and i 3, two bits.
    r->bit += lc - i;
}

void MSG_WriteDeltaEntity(msg_t *msg, const entityState *from, const entityState *to, bool force) {
    // A null to means the entity is gone: its old number and a set removal bit are sent. With both
    // records null nothing is written.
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
    // One more than the highest changed row, or 0 when rows is empty. Rows 0 and 9 give the mask
    // 0x201, which has 54 leading zeros, and so a count of 10.
    int lc = 64 - std::countl_zero(rows);

    // An unchanged entity is normally left out of the message altogether. With force it is named
    // with both flags clear, and the reader then copies its from record.
    if (lc == 0) {
        if (!force)
            return;
        MSG_WriteBits(msg, to->number, GENTITYNUM_BITS);
        MSG_WriteBits(msg, 0, 1);
        MSG_WriteBits(msg, 0, 1);
        return;
    }

    // Room is checked once for the largest possible delta, so that the register coder need not
    // test for space at each field.
    if (MSG_FastRoom(msg, ENTITY_DELTA_MAX_BYTES)) {
        MsgBitWriter w = {msg, 0, 0};
        MSG_WriteEntityRows(&w, to, rows, lc);
        // Ends the register writer before the message is used in another way.
        MSG_EndBits(&w);
    } else {
        MSG_WriteEntityFields(msg, from, to, lc);
    }
}

// The entity number is the first thing the writers emit, but it is not read here: the caller has
// consumed it and passes it in. A removal leaves to cleared with number ENTITYNUM_NONE, an empty
// delta gives a copy of from, and otherwise the changed fields are applied over that copy.
void MSG_ReadDeltaEntity(msg_t *msg, const entityState *from, entityState *to, int number) {
    if (number < 0 || number >= MAX_GENTITIES)
        Com_Error(ERROR_DROP, "Bad delta entity number: %i", number);
    if (!from)
        from = &msg_nullEntity;

    int shownet = MSG_ShownetLevel();
    bool print = shownet >= 2 || shownet == -1;
    // Field printing exists only in MSG_ReadEntityFields, so any printing level forces the slower
    // path.
    bool fast = !print && MSG_FastRoom(msg, ENTITY_DELTA_MAX_BYTES);
    int startBits = MSG_ShownetBits(msg);

    int lc;
    MsgBitReader r = {msg, msg->bit};
    if (fast) {
        // The removal bit, the delta bit and the count from one load.
        uint64_t head = MSG_PeekBits(&r);
        if (head & 1) {
            r.bit += 1;
            MSG_EndBits(&r);
            memset(to, 0, sizeof(*to));
            to->number = ENTITYNUM_NONE;
            return;
        }
        if (!(head & 2)) {
            r.bit += 2;
            MSG_EndBits(&r);
            *to = *from;
            to->number = number;
            return;
        }
        int used;
        // The count starts above the two flag bits already tested. The cursor then moves by those
        // two and by the coded length of the count, which need not be 8.
        lc = MSG_DecodeWireN<8>(head >> 2, &used);
        r.bit += 2 + used;
        // Brings msg up to date before the check below looks at readcount. The same r is used
        // again for the fields.
        MSG_EndBits(&r);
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
    // A larger count would index past the field table, and a read position beyond cursize means
    // the message ended early. Both are refused before to is written on this path.
    if (lc > ENTITY_FIELD_COUNT || msg->readcount > msg->cursize)
        Com_Error(ERROR_DROP, "invalid entityState field count");

    if (print)
        Com_Print("%3i: #%-3i ", msg->readcount, number);

    // Decoded in place: the fields only store into to, so from may be the same record.
    if (to != from)
        *to = *from;
    // Set after the copy, which would otherwise leave the number of the from record, and that may
    // belong to another entity or to the null record.
    to->number = number;
    if (fast) {
        MSG_ReadEntityRows(&r, to, lc);
        MSG_EndBits(&r);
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
    // Compares the 16 entries of one array and sets bit i where entry i differs; the same mask
    // goes on the wire to tell the reader which values follow.
    int mask = 0;
    for (int i = 0; i < 16; i++)
        if (a[i] != b[i])
            mask |= 1 << i;
    return mask;
}

void MSG_WriteDeltaPlayerstate(msg_t *msg, const playerState *from, const playerState *to) {
    if (!from)
        from = &msg_nullPlayer;

    // Every row is compared and the last difference wins, leaving lc one past the last changed
    // row.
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
        // Unlike entity fields, player fields have no zero bit: a changed integer is sent at full
        // width even when it is 0, and a float of 0.0 goes in the 13-bit form.
        if (f->bits == 0)
            MSG_WriteFloatField(msg, word);
        else
            MSG_WriteBits(msg, word, f->bits);
    }

    int statsMask = MSG_ArrayMask(from->stats, to->stats);
    int persMask = MSG_ArrayMask(from->persistant, to->persistant);
    int ammoMask = MSG_ArrayMask(from->ammo, to->ammo);
    int powerMask = MSG_ArrayMask(from->powerups, to->powerups);
    // One clear bit covers all four arrays when none changed. Otherwise each array gets a flag of
    // its own.
    if (!statsMask && !persMask && !ammoMask && !powerMask) {
        MSG_WriteBits(msg, 0, 1);
        return;
    }
    MSG_WriteBits(msg, 1, 1);

    // The order here and the wide flags must match the table in MSG_ReadDeltaPlayerstate, since
    // the stream carries no array names. Only powerups goes through MSG_WriteLong.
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
        // Values follow the mask in ascending index order. If entries 0 and 3 changed, the mask is
        // 0x0009 and two values come after it.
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
    // Level -2 prints player states alone, as -1 does for entities; 2 and above prints both.
    bool print = shownet >= 2 || shownet == -2;
    int startBits = MSG_ShownetBits(msg);
    if (print)
        Com_Print("%3i: playerstate ", msg->readcount);

    int lc = MSG_ReadBits(msg, 8);
    if (lc > PLAYER_FIELD_COUNT || msg->readcount > msg->cursize)
        Com_Error(ERROR_DROP, "invalid playerState field count");

    // Decoding goes into a local copy that is stored in to at the end, so from and to may be the
    // same record and a rejected field count leaves to as it was.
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

    // A clear bit means no array changed, and all four keep the values copied from the from
    // record.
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
    // With key 0x1234, the 16-bit value 0x0056 travels as 0x1262, and the reader's XOR with the
    // same key restores it. The unchanged flag above is sent without the key.
    MSG_WriteBits(msg, newV ^ key, bits);
}

int32_t MSG_ReadDeltaKey(msg_t *msg, int32_t key, int32_t oldV, int bits) {
    if (MSG_ReadBits(msg, 1) == 0)
        return oldV;
    // In 64 bits: 1 << 32 does not fit an int.
    uint32_t mask = uint32_t((uint64_t(1) << bits) - 1);
    // The key is cut to the field width first; otherwise its upper bits would appear in the
    // result. A transmitted value comes back without sign extension, so callers narrow it
    // themselves, while an unchanged field returns oldV whole.
    return int32_t(uint32_t(MSG_ReadBits(msg, bits)) ^ (uint32_t(key) & mask));
}

void MSG_WriteDeltaUsercmdKey(msg_t *msg, int32_t key, const UserCommand *from, const UserCommand *to) {
    // The unsigned difference sends a time that moved backwards to the full form: 1000 to 1050
    // gives 50 and fits 8 bits, while 1000 to 990 gives 4294967286 and takes all 32.
    uint32_t dt = uint32_t(to->serverTime) - uint32_t(from->serverTime);
    if (dt <= 255) {
        MSG_WriteBits(msg, 1, 1);
        MSG_WriteBits(msg, int32_t(dt), 8);
    } else {
        MSG_WriteBits(msg, 0, 1);
        MSG_WriteBits(msg, to->serverTime, 32);
    }
    // The time is already sent, so a command that differs only in serverTime ends here after one
    // more bit.
    if (from->angles[0] == to->angles[0] && from->angles[1] == to->angles[1] &&
        from->angles[2] == to->angles[2] && from->forwardmove == to->forwardmove &&
        from->rightmove == to->rightmove && from->upmove == to->upmove &&
        from->buttons == to->buttons && from->weapon == to->weapon) {
        MSG_WriteBits(msg, 0, 1);
        return;
    }
    MSG_WriteBits(msg, 1, 1);
    // The key is mixed with the new command's time, so equal inputs at different times are coded
    // differently. The reader needs that time to form the same key, which is why it goes first and
    // without the key.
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
    // Narrowing restores the sign: a transmitted 251 becomes -5. A kept value is already within
    // the int8_t range and passes through unchanged.
    return int8_t(v);
}

void MSG_ReadDeltaUsercmdKey(msg_t *msg, int32_t key, const UserCommand *from, UserCommand *to) {
    // Starts from the previous command, so if the second flag is clear everything but the time
    // carries over. Working on a copy also lets to and from be the same record.
    UserCommand out = *from;
    if (MSG_ReadBits(msg, 1) == 1)
        out.serverTime = int32_t(uint32_t(from->serverTime) + uint32_t(MSG_ReadBits(msg, 8)));
    else
        out.serverTime = MSG_ReadBits(msg, 32);
    if (MSG_ReadBits(msg, 1) == 1) {
        // Must come after serverTime is decoded and use the new value, to match the key formed by
        // the writer.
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

// Hashes up to maxLength characters, stopping early at the terminator; null text or a length of
// zero or less gives 0. Both ends must pass the same text and limit to arrive at the same key.
int32_t MSG_HashKey(const char *text, int maxLength) {
    if (!text || maxLength <= 0)
        return 0;
    uint32_t hash = 0;
    for (int i = 0; i < maxLength && text[i]; i++) {
        // Going through uint8_t makes the result independent of whether char is signed. Bytes from
        // 0x80 up and '%' all count as '.', so strings that differ only in those characters hash
        // alike.
        uint32_t c = uint8_t(text[i]);
        if (c >= 0x80 || c == '%')
            c = '.';
        // The weight grows with the position, so the order of characters matters: "ab" gives 119 *
        // 97 + 120 * 98 = 23303. The sum is unsigned, so it may wrap without undefined behaviour.
        hash += uint32_t(119 + i) * c;
    }
    int32_t h = int32_t(hash);
    // Folds the upper bits into the lower ones, which matters because narrow fields use only the
    // low bits of the key. For 23303 the shifts give 22 and 0, and the result is 23313. The shifts
    // are on a signed value and so carry the sign down; an unsigned version would give other keys
    // for sums with the top bit set.
    return h ^ (h >> 10) ^ (h >> 20);
}
