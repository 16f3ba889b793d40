// Fuzz entry for chat matching: the bytes up to the first line holding only
// "%%" are a match template file, the lines after it texts matched against it
// in every context bit; every variable is read back into a small buffer.
#include <stdint.h>
#include <string.h>

#include <string>

#include "bl_standin.h"
#include "botlib/ai/ai_chat.h"

constexpr size_t FUZZ_MAX_INPUT = 16384;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool bound;
    if (!bound) {
        StandIn_Reset();
        StandIn_Bind();
        bound = true;
    }
    if (size > FUZZ_MAX_INPUT)
        return 0;
    standIn.prints.clear();
    int blocks = standIn.liveBlocks;
    std::string all((const char *)data, size);
    size_t split = all.find("\n%%\n");
    std::string file = split == std::string::npos ? all : all.substr(0, split);
    std::string texts = split == std::string::npos ? std::string() : all.substr(split + 4);
    StandIn_WriteFile("botfiles/fuzzmatch.c", file);
    if (BotMatchTemplatesLoad("fuzzmatch.c")) {
        size_t start = 0;
        while (start <= texts.size()) {
            size_t end = texts.find('\n', start);
            if (end == std::string::npos)
                end = texts.size();
            std::string line = texts.substr(start, end - start);
            for (int bit = 0; bit < 32; bit++) {
                BotMatch match;
                memset(&match, 0x7f, sizeof(match));
                if (!BotMatchTemplates(line.c_str(), &match, 1 << bit))
                    continue;
                for (int v = 0; v < MAX_MATCH_VARIABLES; v++) {
                    char small[5];
                    BotMatchVariable(&match, v, small, sizeof(small));
                    if (strlen(small) >= sizeof(small))
                        __builtin_trap();
                }
            }
            start = end + 1;
        }
    }
    char text[MAX_MESSAGE_SIZE];
    Y_strncpyz(text, texts.c_str(), sizeof(text));
    BotCollapseWhiteSpace(text);
    BotChatTextShutdown();
    if (standIn.liveBlocks != blocks)
        __builtin_trap();
    return 0;
}
