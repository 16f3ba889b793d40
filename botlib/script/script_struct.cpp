// The structure reader and writer: a braced list of named fields read into a
// fixed-layout record through a field table, and the same syntax written back.
#include "botlib/script/script.h"

#include <limits.h>
#include <string.h>

#include "botlib/bl_local.h"

// Both directions are driven by one field table, which ends at an entry with a null name. The
// reader looks up each name it meets, works out the element's address from the field's offset, and
// hands the token stream to the reader for that field's type. The writer walks the table from top
// to bottom and prints each field at the same addresses. Nested structures make both sides recurse
// with the substructure's own table. Results are 1 for success and 0 for failure, passed straight
// up, so a failed read leaves the fields stored so far in the record.
static int BotStructFieldSize(const StructFieldDescription *field) {
    switch (field->typeAndFlags & 0xff) {
    case FIELD_CHAR: return 1;
    case FIELD_INT: return 4;
    case FIELD_FLOAT: return 4;
    case FIELD_STRING: return MAX_STRUCT_STRING;
    case FIELD_STRUCT: return field->subStructure ? field->subStructure->size : 0;
    default: return 0;
    }
}

// A linear, case-sensitive search in which the first of two equal names wins. The result points
// into the table itself, and null means the name is unknown.
StructFieldDescription *BotStructFindField(StructFieldDescription *fields, const char *name) {
    for (StructFieldDescription *f = fields; f->name; f++)
        if (!strcmp(f->name, name))
            return f;
    return nullptr;
}

// Takes an optional minus and one number token, checks them against the field's type and range,
// and stores only after the checks pass. A refused value leaves the destination as it was.
int BotStructReadNumber(PrecompilerSource *source, const StructFieldDescription *field, void *destination) {
    ScriptToken token;
    int type = field->typeAndFlags & 0xff;
    int negative = 0;
    if (!PC_ExpectAny(source, &token))
        return 0;
    if (token.type == TOKEN_PUNCTUATION) {
        // An unsigned field refuses punctuation before the minus is even looked at, so "-5" fails
        // here and not in the range check.
        if (field->typeAndFlags & FIELD_UNSIGNED) {
            PC_SourceError(source, "expected unsigned value, found %s", token.text);
            return 0;
        }
        if (strcmp(token.text, "-")) {
            PC_SourceError(source, "unexpected punctuation %s", token.text);
            return 0;
        }
        negative = 1;
        if (!PC_ExpectAny(source, &token))
            return 0;
    }
    if (token.type != TOKEN_NUMBER) {
        PC_SourceError(source, "expected number, found %s", token.text);
        return 0;
    }
    int bounded = field->typeAndFlags & FIELD_BOUNDED;
    // A number with a fraction fits float fields only. An int field given 1.5 is an error, not a
    // rounding.
    if (token.subtype & NUMBER_FLOAT) {
        if (type != FIELD_FLOAT) {
            PC_SourceError(source, "unexpected float");
            return 0;
        }
        double value = negative ? -(double)token.floatValue : (double)token.floatValue;
        if (bounded && (value < field->lowerBound || value > field->upperBound)) {
            PC_SourceError(source, "float out of range [%f, %f]", field->lowerBound, field->upperBound);
            return 0;
        }
        // The destination is a raw byte address inside the record, so values are copied bytewise
        // and need no particular alignment.
        float f = (float)value;
        memcpy(destination, &f, 4);
        return 1;
    }
    // Widening to 64 bits comes before the negation, and the range checks below work on the wide
    // value, so an oversized number is refused before the narrowing casts.
    long long value = negative ? -(long long)token.intValue : (long long)token.intValue;
    if (type == FIELD_FLOAT) {
        float f = (float)value;
        if (bounded && (f < field->lowerBound || f > field->upperBound)) {
            PC_SourceError(source, "value %lld out of range [%f, %f]", value, field->lowerBound, field->upperBound);
            return 0;
        }
        memcpy(destination, &f, 4);
        return 1;
    }
    if (type != FIELD_CHAR && type != FIELD_INT)
        return 1;
    long long lower, upper;
    if (type == FIELD_CHAR) {
        // A char field takes -128 to 127, or 0 to 255 when unsigned.
        lower = (field->typeAndFlags & FIELD_UNSIGNED) ? 0 : -128;
        upper = (field->typeAndFlags & FIELD_UNSIGNED) ? 255 : 127;
    } else {
        // 16-bit ranges on purpose: the configuration formats were made for them
        lower = (field->typeAndFlags & FIELD_UNSIGNED) ? 0 : -32768;
        // 40000 is accepted for an unsigned int field and refused for a signed one, though both
        // are stored in four bytes.
        upper = (field->typeAndFlags & FIELD_UNSIGNED) ? 65535 : 32767;
    }
    // The field's bounds can only narrow the type's range. A signed char bounded to 0 and 200 ends
    // up with 0 to 127.
    if (bounded) {
        if (field->lowerBound > (float)lower)
            lower = (long long)field->lowerBound;
        if (field->upperBound < (float)upper)
            upper = (long long)field->upperBound;
    }
    if (value < lower || value > upper) {
        PC_SourceError(source, "value %lld out of range [%lld, %lld]", value, lower, upper);
        return 0;
    }
    if (type == FIELD_CHAR) {
        char c = (char)value;
        memcpy(destination, &c, 1);
    } else {
        int32_t i = (int32_t)value;
        memcpy(destination, &i, 4);
    }
    return 1;
}

// A char field accepts a quoted character or a plain number, so 'A' and 65 store the same byte in
// ASCII.
int BotStructReadChar(PrecompilerSource *source, const StructFieldDescription *field, void *destination) {
    ScriptToken token;
    if (!PC_ExpectAny(source, &token))
        return 0;
    if (token.type == TOKEN_LITERAL) {
        BotStripSingleQuotes(token.text);
        memcpy(destination, token.text, 1);
        return 1;
    }
    // The number reader fetches its own first token, which may be a minus, so the token looked at
    // here has to go back first.
    PC_GiveBackLastToken(source);
    return BotStructReadNumber(source, field, destination);
}

int BotStructReadString(PrecompilerSource *source, const StructFieldDescription *field, void *destination) {
    ScriptToken token;
    if (!PC_ExpectType(source, TOKEN_STRING, 0, &token))
        return 0;
    BotStripQuotes(token.text);
    // The limit equals the size BotStructFieldSize gives a string, so a long text is cut and
    // cannot run into the next array element.
    Y_strncpyz((char *)destination, token.text, MAX_STRUCT_STRING);
    return 1;
}

// Reads up to the brace that closes this structure. Fields may come in any order, a repeated one
// overwrites the earlier value, and one left out keeps what the record already held.
int BotStructRead(PrecompilerSource *source, const StructDescription *description, void *record) {
    ScriptToken token;
    if (!PC_ExpectText(source, "{"))
        return 0;
    for (;;) {
        if (!PC_ExpectAny(source, &token))
            return 0;
        if (!strcmp(token.text, "}"))
            return 1;
        StructFieldDescription *field = BotStructFindField(description->fields, token.text);
        if (!field) {
            PC_SourceError(source, "unknown structure field %s", token.text);
            return 0;
        }
        int count = 1;
        if (field->typeAndFlags & FIELD_ARRAY) {
            if (!PC_ExpectText(source, "{"))
                return 0;
            // The declared length is a maximum: a shorter list leaves the remaining elements
            // untouched.
            count = field->arrayLength;
        }
        int size = BotStructFieldSize(field);
        for (int i = 0; i < count; i++) {
            // A brace in place of an element ends the list, so {} is valid, and so is {1, 2,} for
            // an array of four.
            if ((field->typeAndFlags & FIELD_ARRAY) && PC_AcceptText(source, "}"))
                break;
            // For an int array at offset 8, element 2 lands at 8 + 2 * 4 = 16.
            char *p = (char *)record + field->offset + i * size;
            int ok = 1;
            switch (field->typeAndFlags & 0xff) {
            case FIELD_CHAR: ok = BotStructReadChar(source, field, p); break;
            case FIELD_INT:
            case FIELD_FLOAT: ok = BotStructReadNumber(source, field, p); break;
            case FIELD_STRING: ok = BotStructReadString(source, field, p); break;
            case FIELD_STRUCT:
                if (!field->subStructure) {
                    PC_SourceError(source, "BUG: no sub structure defined");
                    return 0;
                }
                // The nested call consumes its own pair of braces, so afterwards the stream stands
                // just behind the substructure.
                ok = BotStructRead(source, field->subStructure, p);
                break;
            default: break;
            }
            if (!ok)
                return 0;
            if (field->typeAndFlags & FIELD_ARRAY) {
                if (!PC_ExpectAny(source, &token))
                    return 0;
                if (!strcmp(token.text, "}"))
                    break;
                if (strcmp(token.text, ",")) {
                    PC_SourceError(source, "expected a comma, found %s", token.text);
                    return 0;
                }
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Writing

static int BotStructWriteTabs(FILE *file, int count) {
    for (int i = 0; i < count; i++)
        if (fprintf(file, "\t") < 0)
            return 0;
    return 1;
}

// "%f" without the trailing zeros, and without the point when nothing follows it.
int BotStructWriteFloat(FILE *file, float value) {
    // The longest "%f" text of a finite float has a sign, 39 digits, the point and six decimals:
    // 47 characters.
    char text[128];
    Com_sprintf(text, sizeof(text), "%f", value);
    int length = (int)strlen(text);
    if (length > 1) {
        // 2.500000 becomes 2.5. For 10.000000 the loop stops at the point, which is then dropped
        // too, leaving 10 with its own zero intact.
        while (length > 1 && text[length - 1] == '0')
            text[--length] = 0;
        if (length > 1 && text[length - 1] == '.')
            text[--length] = 0;
    }
    return fprintf(file, "%s", text) >= 0;
}

static int BotStructWriteValue(FILE *file, const StructFieldDescription *field, const char *p, int depth) {
    switch (field->typeAndFlags & 0xff) {
    case FIELD_CHAR: return fprintf(file, "%d", (int)*(const signed char *)p) >= 0;
    case FIELD_INT: {
        int32_t i;
        memcpy(&i, p, 4);
        return fprintf(file, "%d", (int)i) >= 0;
    }
    case FIELD_FLOAT: {
        float f;
        memcpy(&f, p, 4);
        return BotStructWriteFloat(file, f);
    }
    case FIELD_STRING: return fprintf(file, "\"%s\"", p) >= 0;
    case FIELD_STRUCT:
        // A structure field without a table fails the whole write, just as it fails the read.
        return field->subStructure && BotStructWriteIndented(file, field->subStructure, p, depth + 1);
    default: return 1;
    }
}

int BotStructWriteIndented(FILE *file, const StructDescription *description, const void *record, int depth) {
    if (!BotStructWriteTabs(file, depth) || fprintf(file, "{\r\n") < 0)
        return 0;
    for (const StructFieldDescription *f = description->fields; f->name; f++) {
        if (!BotStructWriteTabs(file, depth + 1) || fprintf(file, "%s\t", f->name) < 0)
            return 0;
        const char *p = (const char *)record + f->offset;
        if (f->typeAndFlags & FIELD_ARRAY) {
            int size = BotStructFieldSize(f);
            if (fprintf(file, "{") < 0)
                return 0;
            // The record does not say how many elements were read, so the full declared length is
            // written.
            for (int i = 0; i < f->arrayLength; i++) {
                if (i && fprintf(file, ",") < 0)
                    return 0;
                if (!BotStructWriteValue(file, f, p + i * size, depth))
                    return 0;
            }
            if (fprintf(file, "}") < 0)
                return 0;
        } else if (!BotStructWriteValue(file, f, p, depth)) {
            return 0;
        }
        if (fprintf(file, "\r\n") < 0)
            return 0;
    }
    return BotStructWriteTabs(file, depth) && fprintf(file, "}\r\n") >= 0;
}

int BotStructWrite(FILE *file, const StructDescription *description, const void *record) {
    return BotStructWriteIndented(file, description, record, 0);
}
