// Shared string, path, checksum, byte-order and info-string helpers.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "engine_fixture.h"

TEST(Strings, CopyIsBoundedAndTerminated) {
    StartEngine();
    char buf[8];
    // Filled with a visible character, so that a missing terminator would show in the comparisons.
    memset(buf, 'x', sizeof(buf));
    // A size of 1 has room for the terminator alone.
    Y_strncpyz(buf, "abcdefghij", 1);
    EXPECT_STREQ(buf, "");
    Y_strncpyz(buf, "abcdefghij", sizeof(buf));
    EXPECT_STREQ(buf, "abcdefg");
    Y_strncpyz(buf, "ab", sizeof(buf));
    // The size is that of the whole buffer, not of the space left: 2 characters are there, 5 more
    // fit, and the last byte is the terminator.
    Y_strcat(buf, sizeof(buf), "cdefghij");
    EXPECT_STREQ(buf, "abcdefg");
}

TEST(Strings, SprintfCutsAndReportsOverflow) {
    StartEngine();
    char buf[8];
    PrintCapture capture;
    // Returns the 7 characters stored, unlike snprintf, which would return the 10 that were
    // wanted. The message carries the wanted length and the size.
    EXPECT_EQ(Com_sprintf(buf, sizeof(buf), "%s", "0123456789"), 7);
    EXPECT_STREQ(buf, "0123456");
    EXPECT_NE(capture.text().find("Com_sprintf: overflow of 10 in 8"), std::string::npos);
}

// Y_vsnprintf takes a va_list, which can only be made inside a variadic function.
static int Format(char *buf, size_t size, const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    int n = Y_vsnprintf(buf, size, fmt, args);
    va_end(args);
    return n;
}

TEST(Strings, VsnprintfReportsSizeWhenCut) {
    StartEngine();
    char small[4];
    EXPECT_EQ(Format(small, sizeof(small), "%s", "ab"), 2);
    // A cut result returns the buffer size, not the 6 characters wanted. At most 3 characters fit
    // in 4 bytes, so a result of 4 always means that text was lost.
    EXPECT_EQ(Format(small, sizeof(small), "%s", "abcdef"), 4);
    EXPECT_STREQ(small, "abc");
}

TEST(Strings, TempFormatKeepsPreviousResult) {
    StartEngine();
    const char *a = Com_TempFormat("%d", 1);
    const char *b = Com_TempFormat("%d", 2);
    // The first result is checked after the second call: with one shared buffer it would read "2".
    EXPECT_STREQ(a, "1");
    EXPECT_STREQ(b, "2");
}

TEST(Strings, ComparisonsFoldDifferently) {
    StartEngine();
    // '_' lies between 'Z' and 'a': lower-case folding puts it before "b", upper-case after "B".
    EXPECT_LT(Y_stricmp("a_", "aB"), 0);
    EXPECT_GT(Y_strnicmp("a_", "aB", 2), 0);
    EXPECT_EQ(Y_stricmp("HeLLo", "hello"), 0);
    // Null is accepted, equals null and sorts before "a".
    EXPECT_EQ(Y_stricmp(nullptr, nullptr), 0);
    EXPECT_LT(Y_stricmp(nullptr, "a"), 0);
    EXPECT_GT(Y_stricmp("a", nullptr), 0);
    // The count ends the comparison before X and y, which differ.
    EXPECT_EQ(Y_strnicmp("abcX", "ABCy", 3), 0);
    EXPECT_STREQ(Y_stristr("Hello World", "WORLD"), "World");
    EXPECT_EQ(Y_stristr("Hello", "xyz"), nullptr);
    // An empty search text is found at the very start.
    EXPECT_STREQ(Y_stristr("Hello", ""), "Hello");
}

TEST(Strings, EditsInPlace) {
    StartEngine();
    // A caret and the character after it are dropped, unless that character is another caret. In
    // "a^^b" the first caret therefore stays and the second takes b with it. A caret at the end
    // stays, and the tab and the byte 0x80 are removed.
    struct Case {
        const char *in, *clean;
    } cases[] = {
        {"^1red^7 text", "red text"},
        {"a^^b", "a^"},
        {"tail^", "tail^"},
        {"tab\there\x80!", "tabhere!"},
    };
    for (const Case &c : cases) {
        char buf[64];
        Y_strncpyz(buf, c.in, sizeof(buf));
        EXPECT_STREQ(Y_CleanString(buf), c.clean) << c.in;
    }

    char buf[32] = "a-b-c";
    // The result is the number of replacements. Each adds 2 characters, so the text grows from 5
    // to 9.
    EXPECT_EQ(Y_ReplaceAll("-", "+++", buf, sizeof(buf)), 2);
    EXPECT_STREQ(buf, "a+++b+++c");
    EXPECT_EQ(Y_ReplaceAll("+++", "", buf, sizeof(buf)), 2);
    EXPECT_STREQ(buf, "abc");
    char tight[8] = "a-b-c";   // grows by 2 per replacement: the second no longer fits
    // 5 + 2 = 7 characters and the terminator fill the 8 bytes; a second replacement would need
    // 10. The first is kept and the rest of the text stays whole.
    EXPECT_EQ(Y_ReplaceAll("-", "+++", tight, sizeof(tight)), 1);
    EXPECT_STREQ(tight, "a+++b-c");

    char out[64];
    std::string longText(100, 'x');
    longText[0] = 'A';
    longText[99] = 'Z';
    Y_TruncateMiddle(out, longText.c_str());
    // 28 characters from the start, 5 of separator and 29 from the end make 62, so both ends of a
    // long name stay readable.
    EXPECT_EQ(strlen(out), 62u);
    EXPECT_EQ(out[0], 'A');
    EXPECT_EQ(out[61], 'Z');
    EXPECT_EQ(std::string(out + 28, 5), " ... ");
}

TEST(Strings, SplitAndSkip) {
    StartEngine();
    char text[] = "a, b ,c";
    char *fields[3];
    // The limit of 2 drops c. Blanks before a field are skipped but those after it are kept, hence
    // "b ".
    ASSERT_EQ(Y_SplitString(text, fields, 2, ','), 2);
    EXPECT_STREQ(fields[0], "a");
    EXPECT_STREQ(fields[1], "b ");

    char trailing[] = "x,y,";
    ASSERT_EQ(Y_SplitString(trailing, fields, 3, ','), 2);
    // The empty field after the last comma is not counted, but its slot is still set to an empty
    // string.
    EXPECT_STREQ(fields[2], "");

    EXPECT_STREQ(Y_SkipTokens("a  b c", 2, " "), "c");
    // Asking for more tokens than there are gives back the start of the text, not its end.
    EXPECT_STREQ(Y_SkipTokens("a b", 5, " "), "a b");
    EXPECT_STREQ(Y_SkipTokens("a b", 0, " "), "a b");
    EXPECT_STREQ(Y_SkipChars("  \tx", " \t"), "x");
}

TEST(Strings, NumbersAndHex) {
    StartEngine();
    EXPECT_TRUE(Y_IsNumeric("1.5e3"));
    EXPECT_FALSE(Y_IsNumeric(""));
    EXPECT_FALSE(Y_IsNumeric("12a"));
    EXPECT_TRUE(Y_IsIntegral(3.0f));
    EXPECT_FALSE(Y_IsIntegral(3.5f));
    // 1e20 has no fraction but does not fit in an int.
    EXPECT_FALSE(Y_IsIntegral(1e20f));
    EXPECT_EQ(Y_HexToInt("0x1F"), 31);
    // A prefix without digits is 0, while a missing prefix or a wrong digit gives -1.
    EXPECT_EQ(Y_HexToInt("0x"), 0);
    EXPECT_EQ(Y_HexToInt("1F"), -1);
    EXPECT_EQ(Y_HexToInt("0x1G"), -1);
    // The arguments are minimum, maximum and value, in that order.
    EXPECT_FLOAT_EQ(Y_ClampFloat(0, 1, 2), 1);
    EXPECT_FLOAT_EQ(Y_ClampFloat(0, 1, -2), 0);
}

TEST(Strings, FileNames) {
    StartEngine();
    EXPECT_STREQ(Y_SkipPath("maps/q/x.bsp"), "x.bsp");
    EXPECT_STREQ(Y_GetExtension("maps/x.bsp"), "bsp");
    // A dot before the last slash belongs to the directory, so this file has no extension, and
    // stripping must leave the path as it is.
    EXPECT_STREQ(Y_GetExtension("dir.old/file"), "");
    char out[32];
    Y_StripExtension("dir.old/file", out, sizeof(out));
    EXPECT_STREQ(out, "dir.old/file");
    Y_StripExtension("maps/x.bsp", out, sizeof(out));
    EXPECT_STREQ(out, "maps/x");
    char same[32] = "a/b.c";
    // Input and output may be the same buffer.
    Y_StripExtension(same, same, sizeof(same));
    EXPECT_STREQ(same, "a/b");
    char path[16] = "k4config";
    Y_DefaultExtension(path, sizeof(path), ".cfg");
    EXPECT_STREQ(path, "k4config.cfg");
    // The extension is added only where there is none, so a second call changes nothing.
    Y_DefaultExtension(path, sizeof(path), ".cfg");
    EXPECT_STREQ(path, "k4config.cfg");

    // Case, slash direction and extension do not enter the hash, so a map and its .aas file fall
    // on the same value.
    EXPECT_EQ(Y_HashFileName("Maps\\A.bsp", 0), Y_HashFileName("maps/a.aas", 0));
    EXPECT_NE(Y_HashFileName("maps/a.bsp", 0), Y_HashFileName("maps/b.bsp", 0));
    // With a table size given, the result can be used directly as an index, here 0 to 1023.
    EXPECT_LT(Y_HashFileName("maps/a.bsp", 1024), 1024u);
}

TEST(Strings, ChecksumAndByteOrder) {
    StartEngine();
    // The usual check input for CRC-32, so the expected value does not come from this
    // implementation.
    EXPECT_EQ(Y_Crc32("123456789", 9), 0xCBF43926u);
    EXPECT_EQ(Y_Crc32("x", 0), 0u);
    // whole eight-byte steps, a tail alone, and both from an odd address
    unsigned char bytes[100];
    for (int i = 0; i < 100; i++)
        bytes[i] = (unsigned char)(i * 7 + 3);
    EXPECT_EQ(Y_Crc32(bytes, 16), 0x191F3D9Fu);
    EXPECT_EQ(Y_Crc32(bytes + 1, 7), 0x94225E8Cu);
    // 99 bytes are twelve steps of eight and a tail of 3.
    EXPECT_EQ(Y_Crc32(bytes + 1, 99), 0x23E4E641u);
    // Only the low two bytes change places, 0x5678 to 0x7856; the upper half passes through.
    EXPECT_EQ(Y_SwapShort(0x12345678), 0x12347856);
    EXPECT_EQ((uint32_t)Y_SwapLong(0x11223344), 0x44332211u);
    EXPECT_EQ((uint64_t)Y_SwapLong64(0x0102030405060708LL), 0x0807060504030201ULL);
    // On either byte order exactly one of the two calls swaps, so the pair gives one swap
    // everywhere.
    EXPECT_EQ(BigLong(LittleLong(0x01020304)), 0x04030201);
}

// ---- info strings ----------------------------------------------------------------

TEST(InfoStrings, ValueLookup) {
    StartEngine();
    // Keys match without case and as a whole, so na is not taken for name. The leading backslash
    // may be absent, and an empty value must not shift the pairs after it. A missing key, an empty
    // key and a key without a value all give empty text.
    struct Case {
        const char *info, *key, *value;
    } cases[] = {
        {"\\name\\bob\\rate\\25000", "RATE", "25000"},
        {"name\\bob\\rate\\1", "name", "bob"},
        {"\\name\\bob", "missing", ""},
        {"\\name\\bob", "", ""},
        {"\\name", "name", ""},
        {"\\a\\\\b\\2", "b", "2"},
        {"\\na\\1\\name\\2", "name", "2"},
    };
    for (const Case &c : cases)
        EXPECT_STREQ(Info_ValueForKey(c.info, c.key), c.value) << c.info << " / " << c.key;
    EXPECT_STREQ(Info_ValueForKey(nullptr, "a"), "");

    std::string big = "\\k\\" + std::string(9000, 'v');
    // An oversized info string raises a drop error instead of being cut.
    EXPECT_TRUE(RaisesDrop([&] { Info_ValueForKey(big.c_str(), "k"); }));
}

TEST(InfoStrings, SetRefusesBadTextAndReplacesWithoutCase) {
    StartEngine();
    char info[MAX_INFO_STRING] = "\\Name\\a\\rate\\1";
    EXPECT_TRUE(Info_SetValueForKey(info, sizeof(info), "name", "b"));
    // The old pair is removed whatever its case and the new one goes to the end with the caller's
    // spelling, so the order changes.
    EXPECT_STREQ(info, "\\rate\\1\\name\\b");

    struct Case {
        const char *key, *value;
    } refused[] = {{"a;b", "1"}, {"a\"", "1"}, {"a\\b", "1"}, {"", "1"}, {"k", "x;y"}, {"k", "x\"y"}, {"k", "x\\y"}};
    // These characters are refused before the old pair is touched, so the string stays as it was.
    for (const Case &c : refused) {
        PrintCapture capture;
        EXPECT_FALSE(Info_SetValueForKey(info, sizeof(info), c.key, c.value)) << c.key << " = " << c.value;
        EXPECT_NE(capture.text().find("Invalid"), std::string::npos);
        EXPECT_STREQ(info, "\\rate\\1\\name\\b");
    }

    // An empty or null value removes the pair.
    EXPECT_TRUE(Info_SetValueForKey(info, sizeof(info), "rate", ""));
    EXPECT_STREQ(info, "\\name\\b");
    EXPECT_TRUE(Info_SetValueForKey(info, sizeof(info), "name", nullptr));
    EXPECT_STREQ(info, "");
}

TEST(InfoStrings, LengthLimits) {
    StartEngine();
    char info[16] = "\\a\\1";
    PrintCapture capture;
    // A pair of 16 characters reaches the size: refused, and the old pair stays removed.
    EXPECT_FALSE(Info_SetValueForKey(info, sizeof(info), "a", "0123456789abc"));
    EXPECT_STREQ(info, "");
    EXPECT_NE(capture.text().find("Info string length exceeded for key 'a'"), std::string::npos);
    // 3 characters for the key and its backslashes plus 12 make 15, which with the terminator fill
    // the 16 bytes.
    EXPECT_TRUE(Info_SetValueForKey(info, sizeof(info), "a", "0123456789ab"));
    EXPECT_STREQ(info, "\\a\\0123456789ab");

    // With no terminator within the given size the call must refuse, as an unbounded length count
    // would run past the array.
    char unterminated[4] = {'x', 'x', 'x', 'x'};
    EXPECT_FALSE(Info_SetValueForKey(unterminated, sizeof(unterminated), "a", "b"));
}

TEST(InfoStrings, PairsRemovalAndCache) {
    StartEngine();
    char key[8], value[8];
    const char *cursor = "\\alpha\\1\\b\\averylongvalue";
    cursor = Info_NextPair(cursor, key, sizeof(key), value, sizeof(value));
    EXPECT_STREQ(key, "alpha");
    EXPECT_STREQ(value, "1");
    cursor = Info_NextPair(cursor, key, sizeof(key), value, sizeof(value));
    EXPECT_STREQ(key, "b");
    EXPECT_STREQ(value, "averylo");   // cut to the output
    // The cursor passes the whole value although only 7 characters of it were stored; otherwise
    // the remainder would be read as the next key.
    EXPECT_EQ(*cursor, '\0');

    char info[64] = "\\a\\1\\B\\2\\c\\3";
    // Returns the number of characters taken out, 4 for "\B\2", and 0 if the key is absent.
    EXPECT_EQ(Info_RemoveKey(info, "b"), 4);
    EXPECT_STREQ(info, "\\a\\1\\c\\3");
    EXPECT_EQ(Info_RemoveKey(info, "zz"), 0);

    Info_ParseToCache("\\name\\bob\\Rate\\100");
    EXPECT_STREQ(Info_CachedValue("rate"), "100");
    EXPECT_STREQ(Info_CachedValue("none"), "");

    // Outside input longer than the cache: cut, never written past it.
    std::string hostile;
    for (int i = 0; i < 600; i++)
        hostile += "\\k" + std::to_string(i) + "\\v";
    Info_ParseToCache(hostile.c_str());
    // The first pair lies before the cut and must still be found.
    EXPECT_STREQ(Info_CachedValue("k0"), "v");
    EXPECT_TRUE(Info_ValidText("plain"));
    EXPECT_FALSE(Info_ValidText("semi;colon"));
}
