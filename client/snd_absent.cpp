// No sound is built yet: the front end's entries do what it does with sound off
// (s_initsound 0), so the client's lifecycle runs without it.
#include "client/cl_local.h"

void Snd_Init(void) {}
void Snd_Shutdown(void) {}
void Snd_BeginRegistration(void) {}
void Snd_DisableSounds(void) {}
void Snd_StopAllSounds(void) {}
void Snd_Update(void) {}
