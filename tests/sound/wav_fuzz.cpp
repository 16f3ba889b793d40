// Arbitrary bytes as a WAV file: the header parser in memory, then the whole
// load through the file system into a chunk chain at the device rate, and the
// same bytes streamed as music into the raw ring. Every refusal is fine; a crash,
// a sanitizer report, an endless loop or a header the parser passed that breaks
// its own bounds is not.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "core/engine_fixture.h"
#include "core/sys.h"
#include "platform/posix/snd_virtual.h"
#include "sound/snd_local.h"

namespace {

constexpr size_t MAX_INPUT = 1 << 20;
std::string fuzzFile;

void FuzzStart() {
    static bool started;
    if (started)
        return;
    started = true;
    StartEngine();
    fuzzFile = std::string(Cvar_StringValue("fs_basepath")) + "/basek4/sound/fuzz.wav";
    std::string dir = std::string(Cvar_StringValue("fs_basepath")) + "/basek4/sound";
    Sys_MakeDirectory(dir.c_str());
    snd_virtual.scripted = 1;
    windowActive = 1;
    windowMinimized = 0;
    Snd_Init();
    Snd_BeginRegistration();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > MAX_INPUT)
        return 0;
    FuzzStart();

    SoundInfo info;
    int offset = 0;
    if (WAV_ParseHeaderMemory(data, (int)size, &info, &offset)) {
        if (info.channels < 1 || info.channels > 2 || info.width < 1 || info.width > 2 || info.rate <= 0 ||
            info.size < 0 || offset < 0 || info.size > (int)size - offset ||
            (int64_t)info.samples * info.width * info.channels > info.size)
            abort();
    }

    FILE *f = fopen(fuzzFile.c_str(), "wb");
    if (!f)
        return 0;
    fwrite(data, 1, size, f);
    fclose(f);

    PrintCapture quiet;
    sfx_t sfx = {};
    Y_strncpyz(sfx.soundName, "sound/fuzz.wav", sizeof(sfx.soundName));
    if (S_LoadSoundData(&sfx)) {
        int chunks = 0;
        for (SoundChunk *c = sfx.soundData; c; c = c->next)
            chunks++;
        if (chunks != (sfx.soundLength + SOUND_CHUNK_SAMPLES - 1) / SOUND_CHUNK_SAMPLES)
            abort();
        for (SoundChunk *c = sfx.soundData; c;) {
            SoundChunk *next = c->next;
            S_FreeChunk(c);
            c = next;
        }
    }

    // As music: the streamer must end on its own (the file is its own loop).
    Snd_StartBackgroundTrack("sound/fuzz.wav", nullptr);
    for (int i = 0; i < 4; i++) {
        VirtualSound_Advance(4096);
        Snd_Update();
    }
    Snd_StopBackgroundTrack();
    return 0;
}
