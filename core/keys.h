// Key numbers and names, the key-binding table with its commands, the execution
// of a key's binding on press and release, and the configuration file
// "k4config.cfg" (bindings, then archived cvars) with the rule for writing it.
#pragma once

#include "core/core.h"

constexpr int MAX_KEYS = 221;          // key numbers 0..220; 220 (the console key) has no name
constexpr int MAX_BINDING_CHARS = 1024;  // a binding runs at most 1023 characters

enum KeyNumber : int {
    K_TAB = 9,
    K_ENTER = 13,
    K_ESCAPE = 27,
    K_SPACE = 32,
    K_BACKSPACE = 127,
    K_COMMAND = 128,
    K_CAPSLOCK = 129,
    K_POWER = 130,
    K_PAUSE = 131,
    K_UPARROW = 132,
    K_DOWNARROW = 133,
    K_LEFTARROW = 134,
    K_RIGHTARROW = 135,
    K_ALT = 136,
    K_CTRL = 137,
    K_SHIFT = 138,
    K_INS = 139,
    K_DEL = 140,
    K_PGDN = 141,
    K_PGUP = 142,
    K_HOME = 143,
    K_END = 144,
    K_F1 = 145,
    K_F15 = 159,
    K_KP_HOME = 160,
    K_KP_EQUALS = 177,
    K_MOUSE1 = 178,
    K_MOUSE5 = 182,
    K_MWHEELDOWN = 183,
    K_MWHEELUP = 184,
    K_JOY1 = 185,
    K_JOY16 = 200,
    K_AUX1 = 201,
    K_AUX8 = 208,
    K_WINDOWS = 209,
    K_EURO = 218,
    K_UNDO = 219,
    K_CONSOLE = 220,
};

struct KeyState {
    int   down;
    int   repeats;  // kept by the client's key handling
    char *binding;  // small zone, or none
};

struct KeyNameEntry {
    const char *name;
    int         keynum;
};

extern KeyState keys[MAX_KEYS];

// --- names ---
int         Key_NumberFromName(const char *text);   // -1 when unknown
const char *Key_NameFromNumber(int key);            // static text for characters and 0xNN
void        Key_ForEachName(void (*callback)(const char *name));

// --- bindings; key numbers outside 0..220 are ignored ---
void        Key_SetBinding(int key, const char *text);
void        Key_SetBindingChecked(int key, const char *text);
const char *Key_GetBinding(int key);                // "" outside 0..220, none when unbound
int         Key_FindBinding(const char *text);      // lowest key, -1 when none
int         Key_IsDown(int key);
int         Key_GetOverwriteMode(void);
void        Key_SetOverwriteMode(int overwrite);
void        Key_WriteBindings(FileHandle file);
void        Key_ExecuteBinding(int key, int down, int time);
void        Key_InitCommands(void);                 // bind, unbind, unbindall, bindlist

// --- the configuration file ---
void        Com_WriteConfigToFile(const char *path);  // keeps the old file when writing fails
void        Com_WriteConfiguration(void);             // only after start-up and an archived change
void        Com_WriteConfig_f(void);                  // "writeconfig"
