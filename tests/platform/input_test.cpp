// The Windows input layer's decisions: scan codes, forced characters, the minimize
// hotkey text, borderless snapping, wheel notches and the mouse grab.
#include "platform/input_rules.h"

#include <gtest/gtest.h>

namespace {

uint32_t KeyLParam(int scanCode, bool extended) { return ((uint32_t)scanCode << 16) | (extended ? 1u << 24 : 0); }

TEST(ScanCodeMap, KeysKeypadAndExtendedRules) {
    struct {
        int vk, scan;
        bool extended, catcher;
        int key;
    } cases[] = {
        {'A', 0x1E, false, false, 'a'},
        {0x26, 0x48, true, false, 132},   // arrow block: UPARROW
        {0x68, 0x48, false, false, 161},  // keypad 8: KP_UPARROW
        {0x68, 0x48, false, true, 0},     // keypad 8 with a catcher: only its character
        {0x62, 0x50, false, true, 0},     // keypad 2 likewise
        {0x28, 0x50, true, true, 133},    // the arrow itself still arrives
        {0x0D, 0x1C, false, false, 13},   // ENTER
        {0x0D, 0x1C, true, false, 169},   // KP_ENTER
        {0x6F, 0x35, true, false, 172},   // KP_SLASH
        {0x6A, 0x37, true, false, 176},   // KP_STAR
        {0x90, 0x45, true, false, 175},   // KP_NUMLOCK
        {0x13, 0x45, false, false, 131},  // PAUSE
        {0x2E, 0x53, false, false, 171},  // KP_DEL
        {0x2E, 0x53, true, false, 140},   // DEL
        {0xC0, 0x29, false, false, 220},  // the console key
        {0x7A, 0x57, false, false, 155},  // F11
        {0x5D, 0x5D, true, false, 217},   // MENU
        {0, 0x5E, false, false, 0},
        {0, 0x7F, false, false, 0},
        {0, 0x80, false, false, 0},       // the release bit's range
        {0, 0xFF, true, false, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Sys_ScanCodeKey(c.vk, KeyLParam(c.scan, c.extended), c.catcher), c.key)
            << "scan " << std::hex << c.scan << " extended " << c.extended;
}

TEST(ForcedCharacters, TableShiftAndCapsLock) {
    struct {
        int character, scan, forced;
        bool shift, caps;
        int out;
    } cases[] = {
        {'`', 0x29, 0, false, false, -1},  // the console key never types
        {'x', 0x29, 2, false, false, -1},
        {'`', 0x10, 0, false, false, -1},
        {',', 0x53, 0, false, false, '.'},  // keypad Del types '.'
        {0xE9, 0x03, 0, false, false, 0xE9},
        {'a', 0x10, 1, false, false, 'a'},  // 1: printable characters as they came
        {0xE9, 0x10, 1, false, false, 'q'}, // ... others from the table
        {'a', 0x10, 2, false, false, 'q'},  // 2: the US layout for every key
        {'a', 0x10, 2, true, false, 'Q'},
        {'a', 0x10, 2, false, true, 'Q'},
        {'a', 0x10, 2, true, true, 'q'},    // Shift and Caps Lock cancel for letters
        {'x', 0x02, 2, false, true, '1'},   // Caps Lock leaves digits alone
        {'x', 0x02, 2, true, false, '!'},
        {'x', 0x2B, 2, true, false, '|'},
        {'x', 0x39, 2, true, false, ' '},
        {8, 0x0E, 2, false, false, 8},      // control characters kept
        {22, 0x2F, 2, false, false, 22},
        {'x', 0x3B, 2, false, false, 'x'},  // above the table: as it came
        {'x', 0x01, 2, false, false, -1},   // no table entry: nothing
    };
    for (const auto &c : cases)
        EXPECT_EQ(Sys_TranslateCharacter(c.character, c.scan, c.forced, c.shift, c.caps), c.out)
            << "char " << c.character << " scan " << c.scan << " forced " << c.forced;
}

TEST(MinimizeHotkey, Values) {
    struct {
        const char *text;
        HotkeyParse result;
        uint32_t value;
        const char *bad;
    } cases[] = {
        {"ctrl+alt+m", HOTKEY_OK, 0x34D, ""},
        {"lctrl m", HOTKEY_OK, 0x424D, ""},
        {"  Shift + F12 ", HOTKEY_OK, 0x47B, ""},
        {"win m", HOTKEY_OK, 0x84D, ""},
        {"lwin+ralt+kp_5", HOTKEY_OK, 0x42965, ""},
        {"alt+pause", HOTKEY_OK, 0x113, ""},
        {"ctrl+enter", HOTKEY_OK, 0x20D, ""},
        {"a b", HOTKEY_BAD_TOKEN, 0, "B"},        // two main keys
        {"ctrl ctrl m", HOTKEY_BAD_TOKEN, 0, "CTRL"},
        {"ctl+control+m", HOTKEY_BAD_TOKEN, 0, "CONTROL"},  // the same key twice
        {"ctrl+bogus", HOTKEY_BAD_TOKEN, 0, "BOGUS"},
        {"m win", HOTKEY_BAD_TOKEN, 0, "WIN"},    // WIN after the main key is a second key
        {"rwin", HOTKEY_BAD_HOTKEY, 0, ""},
        {"win", HOTKEY_BAD_HOTKEY, 0, ""},
        {"lwin", HOTKEY_BAD_HOTKEY, 0, ""},
        {"`", HOTKEY_BAD_HOTKEY, 0, ""},
        {"ctrl+pause", HOTKEY_BAD_HOTKEY, 0, ""},
        {"enter", HOTKEY_BAD_HOTKEY, 0, ""},
        {"alt+enter", HOTKEY_BAD_HOTKEY, 0, ""},
        {"", HOTKEY_NONE, 0, ""},
        {" + ", HOTKEY_NONE, 0, ""},
        {"ctrl alt shift m junk", HOTKEY_OK, 0x74D, ""},  // four tokens at most
    };
    for (const auto &c : cases) {
        uint32_t value = 0;
        char bad[32];
        EXPECT_EQ(Sys_ParseHotkey(c.text, &value, bad, sizeof(bad)), c.result) << c.text;
        if (c.result == HOTKEY_OK) {
            EXPECT_EQ(value, c.value) << c.text;
        }
        EXPECT_STREQ(bad, c.bad) << c.text;
    }
}

TEST(MinimizeHotkey, TokensAreBoundedAndUpperCased) {
    const char *cursor = "f19+Kp_0 verylongtokenname";
    char buffer[8];
    EXPECT_EQ(Sys_ParseHotkeyToken(&cursor, buffer, sizeof(buffer)), 0x82);
    EXPECT_EQ(Sys_ParseHotkeyToken(&cursor, buffer, sizeof(buffer)), 0x60);
    EXPECT_STREQ(buffer, "KP_0");
    EXPECT_EQ(Sys_ParseHotkeyToken(&cursor, buffer, sizeof(buffer)), -1);
    EXPECT_STREQ(buffer, "VERYLON");  // cut at size - 1, the cursor past the whole token
    EXPECT_EQ(Sys_ParseHotkeyToken(&cursor, buffer, sizeof(buffer)), 0);
    const char *digit = "7";
    EXPECT_EQ(Sys_ParseHotkeyToken(&digit, buffer, sizeof(buffer)), '7');
    const char *bang = "!";
    EXPECT_EQ(Sys_ParseHotkeyToken(&bang, buffer, sizeof(buffer)), 0x31);
}

TEST(BorderlessSnap, EdgesWithinTenPixels) {
    InputRect work = {0, 0, 1024, 738};
    struct {
        int x, y, wantX, wantY;
    } cases[] = {
        {10, 10, 0, 0},      {11, 11, 11, 11},    {-10, -10, 0, 0},   {-11, 300, -11, 300},
        {1024 - 640 - 10, 738 - 480 + 10, 384, 258},  // right and bottom edges
        {1024 - 640 - 11, 100, 373, 100},
    };
    for (const auto &c : cases) {
        int x = c.x, y = c.y;
        Sys_SnapToWorkArea(&x, &y, 640, 480, work);
        EXPECT_EQ(x, c.wantX) << c.x;
        EXPECT_EQ(y, c.wantY) << c.y;
    }
}

TEST(Wheel, WindowTruncatesRawCountsPartialNotches) {
    EXPECT_EQ(Sys_WheelNotches(240), 2);
    EXPECT_EQ(Sys_WheelNotches(119), 0);
    EXPECT_EQ(Sys_WheelNotches(-360), -3);
    EXPECT_EQ(IN_RawWheelNotches(60), 1);
    EXPECT_EQ(IN_RawWheelNotches(240), 2);
    EXPECT_EQ(IN_RawWheelNotches(241), 3);
    EXPECT_EQ(IN_RawWheelNotches(-1), -1);
    EXPECT_EQ(IN_RawWheelNotches(0), 0);
}

TEST(MouseFrame, GrabAndRelease) {
    MouseFrameFacts playing = {true, false, true, false, false, true, false};
    EXPECT_EQ(IN_MouseFrameAction(playing), MOUSE_GRAB);

    MouseFrameFacts f = playing;
    f.consoleOpen = true;
    EXPECT_EQ(IN_MouseFrameAction(f), MOUSE_FREE_CONSOLE);
    f.fullscreenOneMonitor = true;  // full screen on one monitor keeps the grab
    EXPECT_EQ(IN_MouseFrameAction(f), MOUSE_GRAB);

    f = playing;
    f.activation = false;
    EXPECT_EQ(IN_MouseFrameAction(f), MOUSE_FREE);
    f = playing;
    f.noGrab = true;
    EXPECT_EQ(IN_MouseFrameAction(f), MOUSE_FREE);

    MouseFrameFacts waiting = {false, true, false, false, false, false, false};
    EXPECT_EQ(IN_MouseFrameAction(waiting), MOUSE_WAIT);
    waiting.windowInForeground = true;
    EXPECT_EQ(IN_MouseFrameAction(waiting), MOUSE_DELAYED_START);
    waiting.delayed = false;  // in_mouse 0: never starts
    EXPECT_EQ(IN_MouseFrameAction(waiting), MOUSE_WAIT);
}

}  // namespace
