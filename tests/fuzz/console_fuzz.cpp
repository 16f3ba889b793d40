// Text printed into the console (server prints, chat, module prints) with screen
// widths and character scales chosen by the input: the ring's rows, wrap, colour
// codes, skip-notify and the layout again at another width, and edit-field typing.
// The first bytes choose two screen widths (1..4096 pixels) and a character scale;
// the rest is printed in pieces ended by NUL bytes.
#include <stdint.h>
#include <string.h>

#include <string>

#include "client/cl_local.h"
#include "core/engine_fixture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    StartEngine();
    if (size < 5 || size > 65536)
        return 0;
    int width1 = 1 + ((data[0] << 8 | data[1]) & 4095);
    int width2 = 1 + ((data[2] << 8 | data[3]) & 4095);
    float scale = 0.5f + (float)(data[4] & 7) * 0.5f;
    cls.smallCharWidth = (int)(8 * scale);
    cls.smallCharHeight = (int)(16 * scale);
    cls.glconfig.vidWidth = width1;
    cls.glconfig.vidHeight = width1 * 3 / 4 + 1;
    Con_UpdateLayout();
    std::string text((const char *)data + 5, size - 5);
    size_t start = 0;
    int piece = 0;
    while (start <= text.size()) {
        size_t end = text.find('\0', start);
        if (end == std::string::npos)
            end = text.size();
        std::string part = text.substr(start, end - start);
        Con_PrintText(part.c_str());
        if (++piece == 4) {
            cls.glconfig.vidWidth = width2;
            cls.glconfig.vidHeight = width2 * 9 / 16 + 1;
            Con_UpdateLayout();
            Con_ScrollBack(0);
        }
        EditField field{};
        field.widthInChars = 1 + (int)(part.size() % 90);
        for (char c : part)
            Field_TypeCharacter(&field, (unsigned char)c);
        Field_HandleEditKey(&field, K_LEFTARROW);
        start = end + 1;
    }
    Con_ScrollToOldest();
    Con_ScrollToNewest();
    return 0;
}
