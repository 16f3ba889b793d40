// Key names, bindings and their commands, and the configuration file writer.
// Bindings and cvar values go into "k4config.cfg" between double quotes without
// escaping, so a text holding a quote or a line break would run as commands when
// the file is read back: such texts are left out with a warning instead.
#include "core/keys.h"
#include "core/field.h"
#include "filesystem/filesystem.h"

#include <cstring>

// Turns key names into numbers and back, keeps one command text per key, and feeds that text to
// the command buffer when a key goes down or up. Key_SetBinding allocates and frees the texts in
// the keys table and raises CVAR_ARCHIVE in Cvar_ModifiedFlags. Com_WriteConfiguration tests that
// flag, then Com_WriteConfigToFile writes bindings and archived cvars to a temporary file, checks
// it and renames it. The writing steps share key_configFile and key_writeFailed, so only one
// configuration can be written at a time.
constexpr int CONFIG_NAME_CHARS = 64;  // "writeconfig" names, at most 63 characters

KeyState keys[MAX_KEYS];
static int key_overwriteMode;

// One-character names serve Key_ForEachName alone, since both lookups settle such keys before
// reaching the table. The row with a null name ends the loops over it, so it must stay last.
static const KeyNameEntry key_names[] = {
    {"a", 'a'}, {"b", 'b'}, {"c", 'c'}, {"d", 'd'}, {"e", 'e'}, {"f", 'f'}, {"g", 'g'}, {"h", 'h'}, {"i", 'i'},
    {"j", 'j'}, {"k", 'k'}, {"l", 'l'}, {"m", 'm'}, {"n", 'n'}, {"o", 'o'}, {"p", 'p'}, {"q", 'q'}, {"r", 'r'},
    {"s", 's'}, {"t", 't'}, {"u", 'u'}, {"v", 'v'}, {"w", 'w'}, {"x", 'x'}, {"y", 'y'}, {"z", 'z'},
    {"TAB", K_TAB}, {"ENTER", K_ENTER}, {"ESCAPE", K_ESCAPE}, {"SPACE", K_SPACE},
    {"'", '\''}, {"+", '+'}, {",", ','}, {"-", '-'}, {".", '.'}, {"/", '/'},
    {"SEMICOLON", ';'}, {"=", '='}, {"\\", '\\'}, {"_", '_'}, {"[", '['}, {"]", ']'},
    {"BACKSPACE", K_BACKSPACE},
    {"UPARROW", K_UPARROW}, {"DOWNARROW", K_DOWNARROW}, {"LEFTARROW", K_LEFTARROW}, {"RIGHTARROW", K_RIGHTARROW},
    {"ALT", K_ALT}, {"CTRL", K_CTRL}, {"SHIFT", K_SHIFT}, {"COMMAND", K_COMMAND}, {"CAPSLOCK", K_CAPSLOCK},
    {"F1", 145}, {"F2", 146}, {"F3", 147}, {"F4", 148}, {"F5", 149}, {"F6", 150}, {"F7", 151}, {"F8", 152},
    {"F9", 153}, {"F10", 154}, {"F11", 155}, {"F12", 156}, {"F13", 157}, {"F14", 158}, {"F15", 159},
    {"INS", K_INS}, {"DEL", K_DEL}, {"PGDN", K_PGDN}, {"PGUP", K_PGUP}, {"HOME", K_HOME}, {"END", K_END},
    {"MOUSE1", 178}, {"MOUSE2", 179}, {"MOUSE3", 180}, {"MOUSE4", 181}, {"MOUSE5", 182},
    {"MWHEELUP", K_MWHEELUP}, {"MWHEELDOWN", K_MWHEELDOWN},
    {"JOY1", 185}, {"JOY2", 186}, {"JOY3", 187}, {"JOY4", 188}, {"JOY5", 189}, {"JOY6", 190}, {"JOY7", 191},
    {"JOY8", 192}, {"JOY9", 193}, {"JOY10", 194}, {"JOY11", 195}, {"JOY12", 196}, {"JOY13", 197},
    {"JOY14", 198}, {"JOY15", 199}, {"JOY16", 200},
    {"AUX1", 201}, {"AUX2", 202}, {"AUX3", 203}, {"AUX4", 204}, {"AUX5", 205}, {"AUX6", 206}, {"AUX7", 207},
    {"AUX8", 208},
    {"KP_HOME", 160}, {"KP_UPARROW", 161}, {"KP_PGUP", 162}, {"KP_LEFTARROW", 163}, {"KP_5", 164},
    {"KP_RIGHTARROW", 165}, {"KP_END", 166}, {"KP_DOWNARROW", 167}, {"KP_PGDN", 168}, {"KP_ENTER", 169},
    {"KP_INS", 170}, {"KP_DEL", 171}, {"KP_SLASH", 172}, {"KP_MINUS", 173}, {"KP_PLUS", 174},
    {"KP_NUMLOCK", 175}, {"KP_STAR", 176}, {"KP_EQUALS", 177},
    {"PAUSE", K_PAUSE},
    {"WINDOWS", 209}, {"COMPOSE", 210}, {"MODE", 211}, {"HELP", 212}, {"PRINT", 213}, {"SYSREQ", 214},
    {"SCROLLOCK", 215}, {"BREAK", 216}, {"MENU", 217}, {"POWER", K_POWER}, {"EURO", K_EURO}, {"UNDO", K_UNDO},
    {nullptr, 0},
};
static_assert(sizeof(key_names) / sizeof(key_names[0]) == 136, "135 named keys and the end row");

static bool Key_InRange(int key) { return key >= 0 && key < MAX_KEYS; }

static int Key_HexDigit(int c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Gives -1 for an unknown name. A single character is its own code and keeps its case, so "A" is
// 65 and "a" is 97, while longer names match without case. "0x1f" gives 1 * 16 + 15 = 31.
int Key_NumberFromName(const char *text) {
    if (!text || !text[0])
        return -1;
    if (!text[1])
        return (unsigned char)text[0];
    if (text[0] == '0' && text[1] == 'x' && strlen(text) == 4) {
        int hi = Key_HexDigit((unsigned char)text[2]), lo = Key_HexDigit((unsigned char)text[3]);
        if (hi >= 0 && lo >= 0)
            return hi * 16 + lo;
    }
    for (const KeyNameEntry *k = key_names; k->name; k++)
        if (!Y_stricmp(text, k->name))
            return k->keynum;
    return -1;
}

const char *Key_NameFromNumber(int key) {
    static char text[8];
    if (key == -1)
        return "<KEY NOT FOUND>";
    if (!Key_InRange(key))
        return "<OUT OF RANGE>";
    // The name is written unquoted into a "bind" line, which a quote or semicolon would break up.
    // So ';' comes out as SEMICOLON and '"' (34) as "0x22", and Key_NumberFromName reads both
    // back.
    if (key > 32 && key < 126 && key != '"' && key != ';') {
        text[0] = (char)key;
        text[1] = 0;
        return text;
    }
    for (const KeyNameEntry *k = key_names; k->name; k++)
        if (k->keynum == key)
            return k->name;
    static const char hex[] = "0123456789abcdef";
    text[0] = '0';
    text[1] = 'x';
    text[2] = hex[key >> 4];
    text[3] = hex[key & 15];
    text[4] = 0;
    return text;
}

void Key_ForEachName(void (*callback)(const char *name)) {
    for (const KeyNameEntry *k = key_names; k->name; k++)
        callback(k->name);
}

// --- bindings ---

void Key_SetBinding(int key, const char *text) {
    // module calls pass any number: negative ones must not index before the table
    if (!Key_InRange(key))
        return;
    if (keys[key].binding) {
        Z_Free(keys[key].binding);
        keys[key].binding = nullptr;
    }
    // The table owns this copy. A null text becomes an empty string, which runs nothing and is not
    // saved. The text must not point at the key's previous binding, freed above.
    keys[key].binding = Z_CopyString(text ? text : "");
    Cvar_ModifiedFlags |= CVAR_ARCHIVE;
}

void Key_SetBindingChecked(int key, const char *text) {
    if (Key_InRange(key))
        Key_SetBinding(key, text);
}

// An out-of-range key gives an empty string, but a key that was never bound can give null, so
// callers must expect both.
const char *Key_GetBinding(int key) {
    if (!Key_InRange(key))
        return "";
    return keys[key].binding;
}

// Returns the lowest matching key number, comparing without case. An empty text finds the first
// key whose binding was cleared, as those hold an empty string rather than null.
int Key_FindBinding(const char *text) {
    if (!text)
        return -1;
    for (int i = 0; i < MAX_KEYS; i++)
        if (keys[i].binding && !Y_stricmp(keys[i].binding, text))
            return i;
    return -1;
}

int Key_IsDown(int key) { return Key_InRange(key) ? keys[key].down : 0; }

int Key_GetOverwriteMode(void) { return key_overwriteMode; }

void Key_SetOverwriteMode(int overwrite) { key_overwriteMode = overwrite; }

// Writes one line; false when the file did not take all of it.
static bool Key_WriteLine(FileHandle file, const char *line) {
    int length = (int)strlen(line);
    return FS_Write(line, length, file) == length;
}

static bool key_writeFailed;  // set by a short write while the configuration is written
static FileHandle key_configFile;  // the file being written, for the cvars' lines

// Cvar_WriteArchived hands this callback just the line and its length, so the file reaches it
// through key_configFile. One short write marks the whole configuration as failed.
static void Key_WriteConfigLine(const char *line, int length) {
    if (FS_Write(line, length, key_configFile) != length)
        key_writeFailed = true;
}

void Key_WriteBindings(FileHandle file) {
    // Comes first so that reading the file back also clears keys it does not list, such as those
    // skipped below.
    if (!Key_WriteLine(file, "unbindall\r\n"))
        key_writeFailed = true;
    for (int i = 0; i < MAX_KEYS; i++) {
        const char *binding = keys[i].binding;
        if (!binding || !binding[0])
            continue;
        const char *name = Key_NameFromNumber(i);
        if (strpbrk(binding, "\"\r\n")) {
            Com_Print("^3WARNING: binding of key \"%s\" holds a quote or line break, not written\n", name);
            continue;
        }
        // the command buffer cuts lines at 1023 characters: a longer line would not read back the same
        if (strlen(name) + strlen(binding) + 10 > MAX_CMD_LINE) {
            Com_Print("^3WARNING: binding of key \"%s\" too long to write to file\n", name);
            continue;
        }
        char line[MAX_CMD_LINE + 16];
        // The fixed characters are "bind " (5), a space, two quotes and the line end (2), the 10
        // in the length test: MOUSE1 with "+attack" makes 6 + 7 + 10 = 23.
        Com_sprintf(line, sizeof(line), "bind %s \"%s\"\r\n", name, binding);
        if (!Key_WriteLine(file, line))
            key_writeFailed = true;
    }
}

// Splits the binding at semicolons. Parts starting with '+' run on press and again with '-' on
// release; the others run on press alone. With "+attack;say hi" on key 178 at time 5000, a press
// queues "+attack 178 5000" and "say hi", a release just "-attack 178 5000".
void Key_ExecuteBinding(int key, int down, int time) {
    if (!Key_InRange(key))
        return;
    const char *binding = keys[key].binding;
    if (!binding || !binding[0])
        return;

    // The split writes terminators into the text, so it works on a copy and the stored binding
    // stays whole.
    char text[MAX_BINDING_CHARS];
    Y_strncpyz(text, binding, sizeof(text));
    char *part = text;
    for (;;) {
        char *end = strchr(part, ';');
        if (end)
            *end = 0;
        // Leading blanks must go first, or the '+' in "say hi; +attack" would not be seen.
        while (*part && (unsigned char)*part <= ' ')
            part++;
        if (*part == '+') {
            char line[MAX_BINDING_CHARS + 32];
            Com_sprintf(line, sizeof(line), "%c%s %d %d\n", down ? '+' : '-', part + 1, key, time);
            Cbuf_AddText(line);
        } else if (down && *part) {
            Cbuf_AddText(part);
            Cbuf_AddText("\n");
        }
        if (!end)
            break;
        part = end + 1;
    }
}

// --- commands ---

static void Key_Bind_f(void) {
    int count = Cmd_ArgumentCount();
    if (count < 2) {
        Com_Print("bind <key> [command] : attach a command to a key\n");
        return;
    }
    int key = Key_NumberFromName(Cmd_Argument(1));
    if (key == -1) {
        Com_Print("\"%s\" isn't a valid key\n", Cmd_Argument(1));
        return;
    }
    // The count includes "bind" itself, so 2 means a key without a command: show its binding and
    // change nothing.
    if (count == 2) {
        if (Key_InRange(key) && keys[key].binding && keys[key].binding[0])
            Com_Print("\"%s\" = \"%s\"\n", Cmd_Argument(1), keys[key].binding);
        else
            Com_Print("\"%s\" is not bound\n", Cmd_Argument(1));
        return;
    }
    Key_SetBindingChecked(key, Cmd_ArgumentsFrom(2));
}

static void Key_Unbind_f(void) {
    if (Cmd_ArgumentCount() != 2) {
        Com_Print("unbind <key> : remove commands from a key\n");
        return;
    }
    int key = Key_NumberFromName(Cmd_Argument(1));
    if (key == -1) {
        Com_Print("\"%s\" isn't a valid key\n", Cmd_Argument(1));
        return;
    }
    Key_SetBindingChecked(key, "");
}

static void Key_Unbindall_f(void) {
    for (int i = 0; i < MAX_KEYS; i++)
        if (keys[i].binding)
            Key_SetBinding(i, "");
}

static void Key_Bindlist_f(void) {
    for (int i = 0; i < MAX_KEYS; i++)
        if (keys[i].binding && keys[i].binding[0])
            Com_Print("%s \"%s\"\n", Key_NameFromNumber(i), keys[i].binding);
}

// Completions go to bind and unbind, which take a key name; the other two commands use no
// arguments.
void Key_InitCommands(void) {
    Cmd_AddCommand("bind", Key_Bind_f);
    Cmd_SetCompletion("bind", Key_CompleteBind);
    Cmd_AddCommand("unbind", Key_Unbind_f);
    Cmd_SetCompletion("unbind", Key_CompleteUnbind);
    Cmd_AddCommand("unbindall", Key_Unbindall_f);
    Cmd_AddCommand("bindlist", Key_Bindlist_f);
}

// --- the configuration file ---

void Com_WriteConfigToFile(const char *path) {
    // Written beside the old file and moved over it only when complete, so a full
    // disk or a failed write never leaves the user with a cut configuration.
    // The temporary name may pass where the final one would not ("x.dll " on Windows).
    if (FS_IsUnsafePath(path) || FS_CheckDirTraversal(path)) {
        Com_Print("Couldn't write %s.\n", path);
        return;
    }
    char temp[MAX_OSPATH];
    Com_sprintf(temp, sizeof(temp), "%s.tmp", path);
    FileHandle f = FS_FOpenFileWrite(temp);
    if (!f) {
        Com_Print("Couldn't write %s.\n", path);
        return;
    }
    // A plain assignment, which also clears a failure left over from an earlier write.
    key_writeFailed = !Key_WriteLine(f, "// generated by ostra, do not modify\r\n");
    Key_WriteBindings(f);
    key_configFile = f;
    Cvar_WriteArchived(Key_WriteConfigLine);
    key_configFile = 0;
    // Taken while the file is still open, as the handle cannot be asked after the close.
    int expected = FS_FTell(f);
    FS_CloseFile(f);

    // buffered bytes reach the disk only at the close: check the size that arrived
    FileHandle check = 0;
    int written = FS_FOpenFileRead(temp, &check, true);
    if (check)
        FS_CloseFile(check);
    // The flag catches short writes, the size comparison catches bytes lost at the close. In
    // either case the temporary file is removed and the old configuration is not touched.
    if (key_writeFailed || written != expected) {
        Com_Print("Couldn't write %s.\n", path);
        FS_HomeRemove(temp);
        return;
    }
    // "exec" reads a configuration into the command buffer: a larger file would
    // apply nothing at the next start and then be replaced by defaults.
    if (written > MAX_CONFIG_FILE_SIZE) {
        Com_Print("^3WARNING: %s would be %i bytes, more than the %i a configuration may hold; not written\n", path,
                  written, MAX_CONFIG_FILE_SIZE);
        FS_HomeRemove(temp);
        return;
    }
    FS_Rename(temp, path);
}

// Leaving before startup is complete keeps the flag set, so a later call can still save the
// change. The flag is cleared before the write, so even after a failed one the next save waits for
// another archived change.
void Com_WriteConfiguration(void) {
    if (!com_fullyInitialized)
        return;
    if (!(Cvar_ModifiedFlags & CVAR_ARCHIVE))
        return;
    Cvar_ModifiedFlags &= ~CVAR_ARCHIVE;
    Com_WriteConfigToFile("k4config.cfg");
}

void Com_WriteConfig_f(void) {
    if (Cmd_ArgumentCount() != 2) {
        Com_Print("Usage: writeconfig <filename>\n");
        return;
    }
    // At most 63 characters are copied, so 63 + 4 for ".cfg" + 1 for the terminator fill the 68
    // bytes exactly.
    char name[CONFIG_NAME_CHARS + 4];  // room for the added ".cfg"
    Y_strncpyz(name, Cmd_Argument(1), CONFIG_NAME_CHARS);
    Y_DefaultExtension(name, sizeof(name), ".cfg");
    if (FS_IsUnsafePath(name) || FS_CheckDirTraversal(name)) {
        Com_Print("%s: Invalid filename '%s'.\n", "Com_WriteConfig_f", name);
        return;
    }
    const char *extension = nullptr;
    // Runs after the default extension is added, so a bare name is judged as ".cfg" and a typed
    // extension on its own merits.
    if (!FS_AllowedExtension(name, false, &extension)) {
        Com_Print("%s: Invalid filename extension: '%s'.\n", "Com_WriteConfig_f", extension ? extension : "");
        return;
    }
    Com_Print("Writing %s.\n", name);
    Com_WriteConfigToFile(name);
}
