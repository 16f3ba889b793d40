// The Windows input layer's decisions as plain functions (see input_rules.h).
#include "platform/input_rules.h"

#include <string.h>

#include "core/keys.h"

namespace {

// Key numbers that the tables here need besides those of core/keys.h. Keypad keys have numbers of
// their own, so a binding can tell them from the main keys with the same label.
enum : int {
    K_F11 = 155,
    K_F12 = 156,
    K_KP_UPARROW = 161,
    K_KP_PGUP = 162,
    K_KP_LEFTARROW = 163,
    K_KP_5 = 164,
    K_KP_RIGHTARROW = 165,
    K_KP_END = 166,
    K_KP_DOWNARROW = 167,
    K_KP_PGDN = 168,
    K_KP_ENTER = 169,
    K_KP_INS = 170,
    K_KP_DEL = 171,
    K_KP_SLASH = 172,
    K_KP_MINUS = 173,
    K_KP_PLUS = 174,
    K_KP_NUMLOCK = 175,
    K_KP_STAR = 176,
    K_SCROLLOCK = 215,
    K_MENU = 217,
};

// Indexed by the scan code of a key message.
const unsigned char scanCodeKeys[128] = {
    0, K_ESCAPE, '1', '2', '3', '4', '5', '6', '7', '8', '9', '0', '-', '=', K_BACKSPACE, K_TAB,      // 0x00
    'q', 'w', 'e', 'r', 't', 'y', 'u', 'i', 'o', 'p', '[', ']', K_ENTER, K_CTRL, 'a', 's',            // 0x10
    'd', 'f', 'g', 'h', 'j', 'k', 'l', ';', '\'', K_CONSOLE, K_SHIFT, '\\', 'z', 'x', 'c', 'v',       // 0x20
    'b', 'n', 'm', ',', '.', '/', K_SHIFT, '*', K_ALT, K_SPACE, K_CAPSLOCK, K_F1, K_F1 + 1, K_F1 + 2,  // 0x30
    K_F1 + 3, K_F1 + 4,
    K_F1 + 5, K_F1 + 6, K_F1 + 7, K_F1 + 8, K_F1 + 9, K_PAUSE, K_SCROLLOCK, K_HOME,  // 0x40
    K_UPARROW, K_PGUP, K_KP_MINUS, K_LEFTARROW, K_KP_5, K_RIGHTARROW, K_KP_PLUS, K_END,
    K_DOWNARROW, K_PGDN, K_INS, K_DEL, 0, 0, 0, K_F11, K_F12, 0, 0, 0, 0, K_MENU, 0, 0,  // 0x50
};
// The initialiser ends at scan code 0x5F. The entries from 0x60 up are zero, which Sys_ScanCodeKey
// passes on as no key.
static_assert(sizeof(scanCodeKeys) == 128);

// US layout, scan codes 0..57: unshifted and shifted.
const char usCharacters[58][2] = {
    {0, 0},       {0, 0},       {'1', '!'},   {'2', '@'},  {'3', '#'},  {'4', '$'},  {'5', '%'},   {'6', '^'},
    {'7', '&'},   {'8', '*'},   {'9', '('},   {'0', ')'},  {'-', '_'},  {'=', '+'},  {8, 8},       {9, 9},
    {'q', 'Q'},   {'w', 'W'},   {'e', 'E'},   {'r', 'R'},  {'t', 'T'},  {'y', 'Y'},  {'u', 'U'},   {'i', 'I'},
    {'o', 'O'},   {'p', 'P'},   {'[', '{'},   {']', '}'},  {13, 13},    {0, 0},      {'a', 'A'},   {'s', 'S'},
    {'d', 'D'},   {'f', 'F'},   {'g', 'G'},   {'h', 'H'},  {'j', 'J'},  {'k', 'K'},  {'l', 'L'},   {';', ':'},
    {'\'', '"'},  {0, 0},       {0, 0},       {'\\', '|'}, {'z', 'Z'},  {'x', 'X'},  {'c', 'C'},   {'v', 'V'},
    {'b', 'B'},   {'n', 'N'},   {'m', 'M'},   {',', '<'},  {'.', '>'},  {'/', '?'},  {0, 0},       {'*', '*'},
    {0, 0},       {' ', ' '},
};

// The low byte of value is the virtual key code. LWIN and RWIN carry extra high bits, by which
// Sys_ParseHotkey tells them from a plain WIN.
struct HotkeyName {
    const char *name;
    int value;
};

// Names are in upper case because the tokenizer converts its input before comparing. The plus key
// needs a word such as PLUS, since the + character separates tokens. Shifted symbols share the
// code of their key: "!" gives 0x31, the same as "1".
const HotkeyName hotkeyNames[] = {
    {"BS", 0x08}, {"BACK", 0x08}, {"BACKSPACE", 0x08}, {"UP", 0x26}, {"ESC", 0x1B}, {"ESCAPE", 0x1B},
    {"TAB", 0x09}, {"CTL", 0x11}, {"CTRL", 0x11}, {"CONTROL", 0x11}, {"LCTL", 0xA2}, {"LCTRL", 0xA2},
    {"LCONTROL", 0xA2}, {"RCTL", 0xA3}, {"RCTRL", 0xA3}, {"RCONTROL", 0xA3}, {"ALT", 0x12}, {"LALT", 0xA4},
    {"RALT", 0xA5}, {"SHIFT", 0x10}, {"LSHIFT", 0xA0}, {"RSHIFT", 0xA1}, {"WIN", 0x5B}, {"END", 0x23},
    {"INS", 0x2D}, {"INSERT", 0x2D}, {"DEL", 0x2E}, {"DELELE", 0x2E}, {"ADD", 0x6B}, {"PLUS", 0x6B},
    {"SUB", 0x6D}, {"SUBTRACT", 0x6D}, {"MINUS", 0x6D}, {"DIV", 0x6F}, {"DIVIDE", 0x6F}, {"MUL", 0x6A},
    {"MULTIPLY", 0x6A}, {"NUM", 0x90}, {"NUMLOCK", 0x90}, {"NUM_LOCK", 0x90}, {"DOT", 0x0C}, {"CLEAR", 0x0C},
    {"CAPS", 0x14}, {"CAPITAL", 0x14}, {"CAPSLOCK", 0x14}, {"CAPS_LOCK", 0x14}, {"HOME", 0x24}, {"MENU", 0x5D},
    {"PGUP", 0x21}, {"PAGEUP", 0x21}, {"PAGE_UP", 0x21}, {"PGDN", 0x22}, {"PAGEDOWN", 0x22}, {"PAGE_DOWN", 0x22},
    {"LEFT", 0x25}, {"RIGHT", 0x27}, {"DOWN", 0x28}, {"LWIN", 0x4005B}, {"RWIN", 0x8005C}, {"SPACE", 0x20},
    {"PAUSE", 0x13}, {"ENTER", 0x0D}, {"RETURN", 0x0D}, {"PRINT", 0x2A}, {"SYSRQ", 0x2A}, {"SCROLL", 0x91},
    {"-", 0xBD}, {"_", 0xBD}, {"=", 0xBB}, {"\\", 0xDC}, {"|", 0xDC}, {"[", 0xDB}, {"{", 0xDB}, {"]", 0xDD},
    {"}", 0xDD}, {";", 0xBA}, {":", 0xBA}, {"'", 0xDE}, {"\"", 0xDE}, {",", 0xBC}, {"<", 0xBC}, {".", 0xBE},
    {">", 0xBE}, {"?", 0xBF}, {"/", 0xBF}, {"`", 0xC0}, {"~", 0xC0}, {"!", 0x31}, {"@", 0x32}, {"#", 0x33},
    {"$", 0x34}, {"%", 0x35}, {"^", 0x36}, {"&", 0x37}, {"*", 0x38}, {"(", 0x39}, {")", 0x30},
    {"F1", 0x70}, {"F2", 0x71}, {"F3", 0x72}, {"F4", 0x73}, {"F5", 0x74}, {"F6", 0x75}, {"F7", 0x76},
    {"F8", 0x77}, {"F9", 0x78}, {"F10", 0x79}, {"F11", 0x7A}, {"F12", 0x7B}, {"F13", 0x7C}, {"F14", 0x7D},
    {"F15", 0x7E}, {"F16", 0x7F}, {"F17", 0x80}, {"F18", 0x81}, {"F19", 0x82},
    {"KP_0", 0x60}, {"KP_1", 0x61}, {"KP_2", 0x62}, {"KP_3", 0x63}, {"KP_4", 0x64}, {"KP_5", 0x65},
    {"KP_6", 0x66}, {"KP_7", 0x67}, {"KP_8", 0x68}, {"KP_9", 0x69},
};
static_assert(sizeof(hotkeyNames) / sizeof(hotkeyNames[0]) == 126);

// These must stay the same separators that Sys_ParseHotkeyToken skips in front of a token, or the
// scan could stop on a character that the next call does not skip.
bool IsTokenEnd(char c) { return c == '\0' || c == '\t' || c == ' ' || c == '+'; }

}  // namespace

// Turns a Windows key message into a key number, or 0 for none. Bits 16 to 23 of lparam hold the
// scan code and bit 24 marks an extended key. The arrow and keypad 8 share scan code 0x48: lparam
// 0x01480000 gives K_UPARROW and 0x00480000 gives K_KP_UPARROW.
int Sys_ScanCodeKey(int virtualKey, uint32_t lparam, bool catcherActive) {
    unsigned scanCode = (lparam >> 16) & 0xFF;
    // The table has 128 entries, so larger codes must not reach the lookup.
    if (scanCode >= 0x80)
        return 0;
    int key = scanCodeKeys[scanCode];
    // For extended keys the table's navigation keys are already right, and the few codes shared
    // with the main block or with Pause are changed to their keypad versions.
    if (lparam & (1u << 24)) {
        switch (key) {
        case '/': return K_KP_SLASH;
        case K_ENTER: return K_KP_ENTER;
        case '*': return K_KP_STAR;
        case K_PAUSE: return K_KP_NUMLOCK;
        }
        return key;
    }
    // With Num Lock on, keypad 8 and 2 arrive with these virtual keys and are typed digits, so a
    // catcher gets no arrow movement from them. With Num Lock off the virtual key differs and the
    // arrows below still apply.
    if (catcherActive && (virtualKey == 0x68 || virtualKey == 0x62))  // VK_NUMPAD8, VK_NUMPAD2
        return 0;
    switch (key) {
    case K_UPARROW: return K_KP_UPARROW;
    case K_DOWNARROW: return K_KP_DOWNARROW;
    case K_LEFTARROW: return K_KP_LEFTARROW;
    case K_RIGHTARROW: return K_KP_RIGHTARROW;
    case K_INS: return K_KP_INS;
    case K_DEL: return K_KP_DEL;
    case K_PGDN: return K_KP_PGDN;
    case K_PGUP: return K_KP_PGUP;
    case K_HOME: return K_KP_HOME;
    case K_END: return K_KP_END;
    }
    return key;
}

// Returns the character to deliver, or -1 to swallow it. The tests run from the most specific to
// the general, and the US table is consulted last.
int Sys_TranslateCharacter(int character, int scanCode, int forceCharset, bool shiftHeld, bool capsLockOn) {
    // Scan code 0x29 is the console key in scanCodeKeys, so whatever it types on another layout is
    // swallowed too.
    if (character == '`' || scanCode == 0x29)
        return -1;
    // The keypad decimal key gives a dot even where the layout would produce a comma.
    if (scanCode == 0x53)
        return '.';
    if (!forceCharset)
        return character;
    // These control characters must leave before the table lookup. Character 3 typed with scan
    // code 0x2E would otherwise turn into 'c'.
    switch (character) {
    case 1: case 3: case 5: case 8: case 12: case 14: case 16: case 22:
        return character;
    }
    // Mode 1 keeps plain ASCII from the active layout and converts the rest. Other nonzero modes
    // convert by key position even when the character is ASCII.
    if (character >= 32 && character <= 127 && forceCharset == 1)
        return character;
    // The table ends at scan code 57, so keys outside it keep their character.
    if (scanCode > 57 || scanCode < 0)
        return character;
    const char *entry = usCharacters[scanCode];
    if (!entry[0])
        return -1;
    // Shift and Caps Lock cancel each other for letters: with both on, the A key gives 'a'. Other
    // keys ignore Caps Lock.
    if (entry[0] >= 'a' && entry[0] <= 'z')
        return shiftHeld != capsLockOn ? entry[1] : entry[0];
    return shiftHeld ? entry[1] : entry[0];
}

// Reads one token in upper case into buffer and moves the cursor past it, also when the name is
// unknown. Returns 0 at the end of the text, -1 for an unknown name and otherwise the table value.
int Sys_ParseHotkeyToken(const char **cursor, char *buffer, int size) {
    const char *s = *cursor;
    while (*s == '\t' || *s == ' ' || *s == '+')
        s++;
    if (size > 0)
        buffer[0] = '\0';
    if (!*s) {
        *cursor = s;
        return 0;
    }
    int n = 0;
    while (!IsTokenEnd(*s)) {
        // Characters that do not fit are consumed but not stored, so the next call starts at the
        // next token and not in the middle of this one.
        if (n < size - 1) {
            char c = *s;
            buffer[n++] = (c >= 'a' && c <= 'z') ? (char)(c - 'a' + 'A') : c;
        }
        s++;
    }
    if (size > 0)
        buffer[n] = '\0';
    *cursor = s;
    // Virtual key codes of letters and digits equal their upper-case ASCII codes, so "a" returns
    // 0x41 without a table entry.
    if (n == 1 && ((buffer[0] >= 'A' && buffer[0] <= 'Z') || (buffer[0] >= '0' && buffer[0] <= '9')))
        return buffer[0];
    for (const HotkeyName &entry : hotkeyNames) {
        if (!strcmp(entry.name, buffer))
            return entry.value;
    }
    return -1;
}

// Combines up to four tokens into one value: modifiers add flag bits and one ordinary key fills
// the low byte. "ctrl+alt+a" yields the control and alt flags with 0x41. The value is written just
// for HOTKEY_OK, and badToken is filled for HOTKEY_BAD_TOKEN.
HotkeyParse Sys_ParseHotkey(const char *text, uint32_t *value, char *badToken, int badTokenSize) {
    enum { TOKEN_SIZE = 32, MAX_TOKENS = 4 };
    uint32_t result = 0;
    // Indexed by the low byte of the token value, so synonyms count as repeats: "ESC+ESCAPE"
    // fails. WIN and LWIN also collide, both having 0x5B there.
    bool seen[256] = {};
    bool haveKey = false;
    int tokens = 0;
    const char *cursor = text ? text : "";
    if (badTokenSize > 0)
        badToken[0] = '\0';
    for (; tokens < MAX_TOKENS; tokens++) {
        char token[TOKEN_SIZE];
        int v = Sys_ParseHotkeyToken(&cursor, token, sizeof(token));
        if (v == 0)
            break;
        uint32_t vk = (uint32_t)v & 0xFF;
        bool bad = v < 0 || seen[vk];
        if (!bad) {
            seen[vk] = true;
            // Switches on the full value, because the low byte alone would not separate LWIN from
            // WIN.
            switch (v) {
            case 0x10: result |= HOTKEY_MOD_SHIFT; break;
            case 0x11: result |= HOTKEY_MOD_CONTROL; break;
            case 0x12: result |= HOTKEY_MOD_ALT; break;
            case 0xA0: result |= HOTKEY_MOD_SHIFT | 0x10000; break;
            case 0xA1: result |= HOTKEY_MOD_SHIFT | 0x20000; break;
            case 0xA2: result |= HOTKEY_MOD_CONTROL | 0x4000; break;
            case 0xA3: result |= HOTKEY_MOD_CONTROL | 0x8000; break;
            case 0xA4: result |= HOTKEY_MOD_ALT | 0x1000; break;
            case 0xA5: result |= HOTKEY_MOD_ALT | 0x2000; break;
            case 0x4005B: result |= HOTKEY_MOD_WIN | 0x40000; break;
            case 0x8005C: result |= HOTKEY_MOD_WIN | 0x80000; break;
            default:
                // Plain WIN counts as a modifier as long as no ordinary key has been read, so
                // "WIN+A" passes and "A+WIN" is a bad token.
                if (v == 0x5B && !haveKey) {
                    result |= HOTKEY_MOD_WIN;
                } else if (haveKey) {
                    bad = true;
                } else {
                    result |= vk;
                    haveKey = true;
                }
            }
        }
        if (bad) {
            if (badTokenSize > 0) {
                strncpy(badToken, token, (size_t)badTokenSize - 1);
                badToken[badTokenSize - 1] = '\0';
            }
            return HOTKEY_BAD_TOKEN;
        }
    }
    // Null text, empty text and bare separators end here, with value left untouched.
    if (!tokens)
        return HOTKEY_NONE;
    // The equality tests refuse exact combinations, so 0xC0, the ` key alone, fails while the same
    // key with a modifier passes them. The last test refuses Enter unless a bit from 0x200 up is
    // set.
    if (result == 0xC0 || result == 0x800 || result == 0x40800 || result == 0x80800 || result == 0x213 ||
        (result < 0x200 && (result & 0xFF) == 0x0D))
        return HOTKEY_BAD_HOTKEY;
    *value = result;
    return HOTKEY_OK;
}

// Moves a window edge onto the work area's edge when they are at most 10 pixels apart, inside or
// outside. With a right edge at 1920, a window 800 wide at x = 1113 ends at 1913 and moves to x =
// 1120. Left and top win when both sides are near.
void Sys_SnapToWorkArea(int *x, int *y, int width, int height, const InputRect &work) {
    enum { SNAP = 10 };
    auto near = [](int a, int b) { return a - b <= SNAP && b - a <= SNAP; };
    if (near(*x, work.left))
        *x = work.left;
    else if (near(*x + width, work.right))
        *x = work.right - width;
    if (near(*y, work.top))
        *y = work.top;
    else if (near(*y + height, work.bottom))
        *y = work.bottom - height;
}

// Division drops partial notches toward zero: 60 gives 0 and -180 gives -1.
int Sys_WheelNotches(int delta) { return delta / 120; }

// Counts a partial notch as a whole one, unlike Sys_WheelNotches: 1 gives 1, 130 gives 2, -130
// gives -2 and 0 stays 0.
int IN_RawWheelNotches(int delta) {
    int n = 0;
    if (delta > 0) {
        for (; delta > 0; delta -= 120)
            n++;
    } else {
        for (; delta < 0; delta += 120)
            n--;
    }
    return n;
}

// The order of the tests sets the priority: start-up first, then the open console, then
// activation. An open console therefore yields MOUSE_FREE_CONSOLE even for an inactive window.
MouseFrameAction IN_MouseFrameAction(const MouseFrameFacts &facts) {
    if (!facts.initialized)
        return facts.delayed && facts.windowInForeground ? MOUSE_DELAYED_START : MOUSE_WAIT;
    // In fullscreen on one monitor an open console does not release the mouse by itself, and the
    // remaining tests decide.
    if (facts.consoleOpen && !facts.fullscreenOneMonitor)
        return MOUSE_FREE_CONSOLE;
    if (!facts.activation || facts.noGrab)
        return MOUSE_FREE;
    return MOUSE_GRAB;
}
