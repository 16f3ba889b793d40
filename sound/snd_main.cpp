// The sound front end: the one door into the sound system. Each Snd_ call forwards
// to a slot of the SoundInterface the core fills; while sound is not running the
// slots are null and every call does nothing. Also the sound commands, the volume
// and muting cvars, and the order of start-up and shut-down.
#include "sound/snd_local.h"

#include <string.h>

ConsoleVariable *s_volume;
ConsoleVariable *s_musicVolume;
ConsoleVariable *s_doppler;
ConsoleVariable *s_muteWhenUnfocused;
ConsoleVariable *s_muteWhenMinimized;

namespace {

// Static storage starts this zeroed, so before Snd_Init the slots are null and the calls below
// already do nothing. S_InitCore fills it, and Snd_Shutdown clears it again.
SoundInterface si;
// True only while the core's own StopAllSounds and Shutdown run, so a nested Snd_Shutdown does not
// call into the core again.
bool shuttingDown;

void Snd_Play_f(void) {
    if (!si.RegisterSound || !si.StartLocalSound)
        return;
    int count = Cmd_ArgumentCount();
    if (count < 2) {
        Com_Print("Usage: play <sound filename> [sound filename] [sound filename] ...\n");
        return;
    }
    for (int i = 1; i < count; i++) {
        SoundHandle handle = si.RegisterSound(Cmd_Argument(i), 0);
        // Handle 0 is the default sound, so a name that registers as 0 is passed over in silence
        // and the loop goes on to the next name.
        if (handle)
            si.StartLocalSound(handle, 6);
    }
}

void Snd_Music_f(void) {
    if (!si.StartBackgroundTrack)
        return;
    int count = Cmd_ArgumentCount();
    // The count includes the command word: "music a" gives 2 and passes no loop file, "music a b"
    // gives 3. Other counts print the usage line.
    if (count == 2) {
        si.StartBackgroundTrack(Cmd_Argument(1), nullptr);
    } else if (count == 3) {
        si.StartBackgroundTrack(Cmd_Argument(1), Cmd_Argument(2));
    } else {
        Com_Print("Usage: music <musicfile> [loopfile]\n");
    }
}

void Snd_StopMusic_f(void) {
    if (si.StopBackgroundTrack)
        si.StopBackgroundTrack();
}

// Snd_Shutdown removes commands by this list, so it must name the same commands that Snd_Init
// adds. A name left out here would stay registered after sound has stopped.
const char *const soundCommands[] = {"play", "music", "stopmusic", "s_list", "s_stop", "s_info"};

}  // namespace

// The cvars come first, before either early return, because the mixer reads the volume and muting
// cvars through these pointers without a null test.
void Snd_Init(void) {
    Com_Print("------ Initializing Sound ------\n");
    // Bounded to 0..1: the mixer's 32-bit products overflow past full volume.
    s_volume = Cvar_Get("s_volume", "0.8", CVAR_ARCHIVE);
    Cvar_SetValidation(s_volume, "0", "1", CV_FLOAT);
    s_musicVolume = Cvar_Get("s_musicvolume", "0.25", CVAR_ARCHIVE);
    Cvar_SetValidation(s_musicVolume, "0", "1", CV_FLOAT);
    s_doppler = Cvar_Get("s_doppler", "1", CVAR_ARCHIVE | CVAR_ARCHIVE_ND);
    s_muteWhenUnfocused = Cvar_Get("s_muteWhenUnfocused", "1", CVAR_ARCHIVE | CVAR_ARCHIVE_ND);
    s_muteWhenMinimized = Cvar_Get("s_muteWhenMinimized", "1", CVAR_ARCHIVE | CVAR_ARCHIVE_ND);
    ConsoleVariable *initSound = Cvar_Get("s_initsound", "1", 0);

    // Leaving here keeps the slots null and adds no commands or codecs, so the client can go on
    // calling every Snd_ function with sound off.
    if (!initSound->integer) {
        Com_Print("Sound disabled.\n");
        Com_Print("--------------------------------\n");
        return;
    }
    S_CodecInit();
    Cmd_AddCommand("play", Snd_Play_f);
    Cmd_AddCommand("music", Snd_Music_f);
    Cmd_AddCommand("stopmusic", Snd_StopMusic_f);
    Cmd_AddCommand("s_list", Snd_SoundList_f);
    Cmd_AddCommand("s_stop", Snd_StopAllSounds);
    Cmd_AddCommand("s_info", Snd_SoundInfo_f);

    if (!S_InitCore(&si)) {
        // A failed start may have filled some slots already. Clearing them all restores the one
        // state the forwarders understand as "not running". The commands added above stay until
        // Snd_Shutdown and do nothing meanwhile.
        memset(&si, 0, sizeof(si));
        Com_Print("Sound initialization failed.\n");
        Com_Print("--------------------------------\n");
        return;
    }
    // The struct is walked as a plain array of function pointers. This relies on the static_assert
    // in sound.h: 20 pointers and no padding. A new slot must raise SOUND_INTERFACE_SLOTS too, or
    // the build stops.
    void (*const *slots)(void) = (void (*const *)(void))&si;
    for (int i = 0; i < SOUND_INTERFACE_SLOTS; i++)
        if (!slots[i])
            Com_Error(ERROR_FATAL, "Sound interface invalid");
    // No null test is needed, since the loop above has just checked every slot.
    si.PrintSoundInfo();
    Com_Print("Sound initialization successful.\n");
    Com_Print("--------------------------------\n");
}

void Snd_Shutdown(void) {
    // The slots are cleared before the core runs, so a shut-down reached from
    // inside it (a failing device) finds nothing left to call.
    SoundInterface running = si;
    memset(&si, 0, sizeof(si));
    // Only the outer call reaches the core, through the copy taken above. It silences the sounds
    // before Shutdown. The command removal and codec shut-down below run on every call, nested or
    // not.
    if (!shuttingDown) {
        shuttingDown = true;
        if (running.StopAllSounds)
            running.StopAllSounds();
        if (running.Shutdown)
            running.Shutdown();
        shuttingDown = false;
    }
    for (const char *name : soundCommands)
        Cmd_RemoveCommand(name);
    S_CodecShutdown();
}

void Snd_Update(void) {
    // The device records failures that end sound; they are acted on here, between
    // paints, never from inside one.
    if (SNDDMA_TakeFailure()) {
        Snd_Shutdown();
        return;
    }
    if (si.Update)
        si.Update();
    // The second test catches a failure recorded during si.Update itself, so sound ends in this
    // frame and not at the start of the next one.
    if (SNDDMA_TakeFailure())
        Snd_Shutdown();
}

SoundHandle Snd_RegisterSound(const char *name, int compressed) {
    // The name is tested before the slot, so an empty name prints its message even while sound is
    // off. With sound off, a good name yields 0, the default sound's handle.
    if (!name || !name[0]) {
        Com_Print("NULL sound\n");
        return 0;
    }
    return si.RegisterSound ? si.RegisterSound(name, compressed) : 0;
}

// Nothing is checked on the way through: bad handles and entity numbers reach the core as they
// are. The same holds for the forwarders below.
void Snd_StartSound(const Vec3 origin, int entityNumber, int entityChannel, SoundHandle sound) {
    if (si.StartSound)
        si.StartSound(origin, entityNumber, entityChannel, sound);
}
void Snd_StartLocalSound(SoundHandle sound, int channel) {
    if (si.StartLocalSound)
        si.StartLocalSound(sound, channel);
}
void Snd_StartBackgroundTrack(const char *intro, const char *loop) {
    if (si.StartBackgroundTrack)
        si.StartBackgroundTrack(intro, loop);
}
void Snd_StopBackgroundTrack(void) {
    if (si.StopBackgroundTrack)
        si.StopBackgroundTrack();
}
void Snd_RawSamples(int samples, int rate, int width, int channels, const void *data, float volume) {
    if (si.RawSamples)
        si.RawSamples(samples, rate, width, channels, data, volume);
}
// Snd_Init also registers this as a console command, which is why it takes no arguments.
void Snd_StopAllSounds(void) {
    if (si.StopAllSounds)
        si.StopAllSounds();
}
void Snd_ClearLoopingSounds(int killAll) {
    if (si.ClearLoopingSounds)
        si.ClearLoopingSounds(killAll);
}
void Snd_AddLoopingSound(int entityNumber, const Vec3 origin, const Vec3 velocity, SoundHandle sound) {
    if (si.AddLoopingSound)
        si.AddLoopingSound(entityNumber, origin, velocity, sound);
}
void Snd_AddRealLoopingSound(int entityNumber, const Vec3 origin, const Vec3 velocity, SoundHandle sound) {
    if (si.AddRealLoopingSound)
        si.AddRealLoopingSound(entityNumber, origin, velocity, sound);
}
void Snd_StopLoopingSound(int entityNumber) {
    if (si.StopLoopingSound)
        si.StopLoopingSound(entityNumber);
}
void Snd_UpdateListener(int entityNumber, const Vec3 origin, const Vec3 axis[3], int inWater) {
    if (si.UpdateListener)
        si.UpdateListener(entityNumber, origin, axis, inWater);
}
void Snd_UpdateEntityPosition(int entityNumber, const Vec3 origin) {
    if (si.UpdateEntityPosition)
        si.UpdateEntityPosition(entityNumber, origin);
}
void Snd_DisableSounds(void) {
    if (si.DisableSounds)
        si.DisableSounds();
}
void Snd_BeginRegistration(void) {
    if (si.BeginRegistration)
        si.BeginRegistration();
}
void Snd_ClearSoundBuffer(void) {
    if (si.ClearSoundBuffer)
        si.ClearSoundBuffer();
}
void Snd_SoundInfo_f(void) {
    if (si.PrintSoundInfo)
        si.PrintSoundInfo();
}
void Snd_SoundList_f(void) {
    if (si.PrintSoundList)
        si.PrintSoundList();
}
