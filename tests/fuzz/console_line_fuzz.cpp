// Lines typed at the console: the input is keystrokes into the open console. Bytes
// below 0x20 are keys (completion, entering the line, history, cursor and editing
// keys, the control-key shortcuts; 0x1e and 0x1f press or release Ctrl and Shift),
// every other byte a typed character. The first byte picks whether the client is
// disconnected (a line is a command) or in a game (a line is chat) and the width of
// the input line. Entered lines go to the command buffer, which is emptied and not
// run. The line must stay terminated with its cursor and scroll inside it.
#include <stdint.h>
#include <string.h>

#include "client/cl_local.h"
#include "core/engine_fixture.h"
#include "core/field.h"

namespace {

// The keypad's numbers, as the key table has them.
constexpr int KP_UPARROW = 161, KP_DOWNARROW = 167, KP_ENTER = 169, KP_INS = 170;

const int kKeys[] = {K_TAB, K_ENTER, K_UPARROW, K_DOWNARROW, K_LEFTARROW, K_RIGHTARROW, K_HOME, K_END,
                     K_BACKSPACE, K_DEL, K_INS, K_PGUP, K_PGDN, KP_ENTER, 'l', 'p', 'n', 'v', 'c', 'h', 'a', 'e',
                     'k', 'u', K_MWHEELUP, K_MWHEELDOWN, 'w', KP_UPARROW, KP_DOWNARROW, KP_INS};

void Check() {
    const EditField &f = con_field;
    size_t length = strnlen(f.buffer, sizeof(f.buffer));
    if (length >= sizeof(f.buffer) || f.cursor < 0 || f.cursor > (int)length || f.scroll < 0 ||
        f.scroll > (int)length)
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    StartEngine();
    if (size < 1 || size > 8192)
        return 0;
    cls.state = data[0] & 1 ? CA_ACTIVE : CA_DISCONNECTED;
    Key_SetCatcherMask(KEYCATCH_CONSOLE);
    Field_Clear(&con_field);
    con_field.widthInChars = 1 + (data[0] >> 1);
    bool ctrl = false, shift = false;
    PrintCapture capture;
    for (size_t i = 1; i < size; i++) {
        uint8_t b = data[i];
        if (b == 0x1e || b == 0x1f) {
            bool &held = b == 0x1e ? ctrl : shift;
            held = !held;
            CL_HandleKeyEvent(b == 0x1e ? K_CTRL : K_SHIFT, held, 0);
        } else if (b < 0x20) {
            int key = kKeys[b % (sizeof(kKeys) / sizeof(kKeys[0]))];
            static int pressed;
            pressed = key;
            RaisesDrop([] {
                CL_HandleKeyEvent(pressed, true, 0);
                CL_HandleKeyEvent(pressed, false, 0);
            });
        } else {
            CL_HandleCharEvent(b);
        }
        Check();
    }
    if (ctrl)
        CL_HandleKeyEvent(K_CTRL, false, 0);
    if (shift)
        CL_HandleKeyEvent(K_SHIFT, false, 0);
    Cbuf_Init();
    Field_Clear(&con_field);
    Key_SetCatcherMask(0);
    cls.state = CA_DISCONNECTED;
    return 0;
}
