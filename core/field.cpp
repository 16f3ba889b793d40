// Edit fields, the command-line history and Tab completion. The history file is
// "%d %d %d %s " per line (cursor, scroll, text length, text), newest first; it is
// written beside the old file and moved over it, so a failed save loses nothing.
#include "core/field.h"
#include "core/core.h"
#include "core/keys.h"
#include "filesystem/filesystem.h"

#include <cstdlib>
#include <cstring>

// Keeps the entered command lines in a ring and completes the word at the end of an edit field.
// History_Add, History_Previous and History_Next load the saved ring on first use, and History_Add
// saves it again after each new line. Completion starts in Field_AutoComplete, which sets the
// field that the helpers edit. Field_CompleteCommandLine then finds the word and either matches
// names itself or hands over to the command's completer. Matching takes two passes over the same
// names: one narrows the common beginning, the other lists the matches if there were several.
static const char *const HISTORY_FILE = "k4history";

static struct {
    EditField lines[COMMAND_HISTORY];
    int       count;    // lines ever added; the newest is at (count - 1) mod 32
    int       current;  // browsing position, count when not browsing
    // Set as soon as a load is tried, even one that fails, so browsing does not read the file
    // again and wipe lines added since.
    bool      loaded;
} hist;

// Shared by the matching callbacks, which receive only a name. It outlives the call: matchCount
// from one Tab is read on the next.
static struct {
    EditField *field;
    char       word[MAX_STRING_CHARS];  // the word being completed
    char       shortestMatch[MAX_STRING_CHARS];
    int        matchCount;
    int        argument;                // 1-based number of the word being completed
} comp;

void Field_Clear(EditField *field) {
    field->buffer[0] = 0;
    field->cursor = 0;
    field->scroll = 0;
}

// The owner's width stays: it is not part of what the history keeps.
static void Field_CopyLine(EditField *to, const EditField *from) {
    // The struct copy would bring in the width of the field that added the line, or 0 for a line
    // loaded from the file.
    int width = to->widthInChars;
    *to = *from;
    to->widthInChars = width;
}

// --- history ---

void History_Load(void) {
    memset(hist.lines, 0, sizeof(hist.lines));
    hist.count = hist.current = 0;
    hist.loaded = true;
    FileHandle f = 0;
    int length = FS_FOpenFileRead(HISTORY_FILE, &f, false);
    if (!f) {
        Com_Print("Couldn't read %s.\n", HISTORY_FILE);
        return;
    }
    static char data[MAX_HISTORY_FILE];
    // A length equal to the buffer size is refused too, because the terminator needs one more
    // byte.
    if (length < 0 || length >= MAX_HISTORY_FILE || FS_Read(data, length, f) != length) {
        Com_Print("Couldn't read %s.\n", HISTORY_FILE);
        FS_CloseFile(f);
        return;
    }
    FS_CloseFile(f);
    data[length] = 0;

    // Entries are staged here because the file runs newest first and their number is known only
    // when parsing ends.
    static EditField entries[COMMAND_HISTORY];
    int n = 0;
    const char *end = data + length;
    const char *p = data;
    while (p && n < COMMAND_HISTORY) {
        const char *token = Com_ParseToken(&p);
        if (!token[0])
            break;
        int cursor = atoi(token);
        int scroll = atoi(Com_ParseToken(&p));
        token = Com_ParseToken(&p);
        int textLength = atoi(token);
        // the blank after the third number, then exactly textLength characters
        if (!p || !*p || textLength < 0 || textLength > MAX_EDIT_LINE - 1 || textLength > end - p - 1) {
            // Reading stops at the bad entry, but the n entries before it, which are the newer
            // ones, are kept.
            Com_DeveloperPrint("^3WARNING: probable corrupt history\n");
            break;
        }
        // Skips exactly one blank, so text that itself begins with blanks survives. For "5 0 5
        // hello " p now stands on the h, five bytes are copied, and p ends on the closing blank,
        // ready for the next number.
        p++;
        EditField *e = &entries[n++];
        memset(e, 0, sizeof(*e));
        memcpy(e->buffer, p, (size_t)textLength);
        e->buffer[textLength] = 0;
        p += textLength;
        // The cursor is bounded first because scroll is then held within 0..cursor: cursor 10 with
        // scroll 20 gives scroll 10.
        if (cursor < 0 || cursor > MAX_EDIT_LINE - 1)
            cursor = MAX_EDIT_LINE - 1;
        if (scroll > cursor)
            scroll = cursor;
        if (scroll < 0)
            scroll = 0;
        e->cursor = cursor;
        e->scroll = scroll;
    }
    // Turns the order round so the newest is last, as count expects: with n = 3, entries[0] goes
    // to lines[2], which is (count - 1) mod 32.
    for (int i = 0; i < n; i++)
        hist.lines[n - 1 - i] = entries[i];
    hist.count = hist.current = n;
}

// Writes a whole file through a temporary beside it; false when anything failed.
static bool Field_WriteFileSafely(const char *name, const char *data, int length) {
    char temp[MAX_OSPATH];
    Com_sprintf(temp, sizeof(temp), "%s.tmp", name);
    FileHandle f = FS_FOpenFileWrite(temp);
    if (!f)
        return false;
    bool ok = FS_Write(data, length, f) == length;
    FS_CloseFile(f);
    FileHandle check = 0;
    // The temporary is opened again and its length compared, so a file that came out short is
    // removed instead of replacing the old history.
    int written = FS_FOpenFileRead(temp, &check, true);
    if (check)
        FS_CloseFile(check);
    if (!ok || written != length) {
        FS_HomeRemove(temp);
        return false;
    }
    FS_Rename(temp, name);
    return true;
}

void History_Save(void) {
    static char data[MAX_HISTORY_FILE];
    int used = 0;
    data[0] = 0;
    for (int i = 0; i < COMMAND_HISTORY; i++) {
        // Walks back from the newest line. The second modulo keeps the index from going negative:
        // with count 3 and i 5, -3 becomes 29, an empty slot that is skipped.
        const EditField *line = &hist.lines[(((hist.count - 1 - i) % COMMAND_HISTORY) + COMMAND_HISTORY) % COMMAND_HISTORY];
        if (!line->buffer[0])
            continue;
        int textLength = (int)strlen(line->buffer);
        // The 13 covers the format's four blanks and nine digits, three for each number. When
        // space runs out the oldest lines are the ones left out.
        if (used + textLength + 13 > MAX_HISTORY_FILE - 1)
            break;
        used += Com_sprintf(data + used, MAX_HISTORY_FILE - used, "%d %d %d %s ", line->cursor, line->scroll,
                            textLength, line->buffer);
    }
    if (!Field_WriteFileSafely(HISTORY_FILE, data, used))
        Com_Print("Couldn't write %s.\n", HISTORY_FILE);
}

// Also clears loaded, so the next add or browse reads the file again.
void History_Reset(void) { memset(&hist, 0, sizeof(hist)); }

void History_Add(const EditField *field) {
    if (!field || !field->buffer[0])
        return;
    // Loading has to come before the add: the save below writes the whole ring, and a later load
    // would clear the new line.
    if (!hist.loaded)
        History_Load();
    if (hist.count > 0) {
        const EditField *newest = &hist.lines[(hist.count - 1) % COMMAND_HISTORY];
        // Only a repeat of the newest line is dropped, and cursor and scroll must match too.
        // Browsing still returns to the end.
        if (newest->cursor == field->cursor && newest->scroll == field->scroll &&
            !strcmp(newest->buffer, field->buffer)) {
            hist.current = hist.count;
            return;
        }
    }
    hist.lines[hist.count % COMMAND_HISTORY] = *field;
    hist.count++;
    hist.current = hist.count;
    History_Save();
}

int History_Previous(EditField *field) {
    if (!hist.loaded)
        History_Load();
    int moved = 0;
    // Stops at the oldest line still in the ring: with count 40, current can fall to 8 and no
    // further, since slot 8 is the next to be overwritten. At the limit the same line is copied
    // again and 0 is returned.
    if (hist.count - hist.current < COMMAND_HISTORY && hist.current > 0) {
        hist.current--;
        moved = 1;
    }
    Field_CopyLine(field, &hist.lines[hist.current % COMMAND_HISTORY]);
    return moved;
}

int History_Next(EditField *field) {
    if (!hist.loaded)
        History_Load();
    hist.current++;
    if (hist.current < hist.count) {
        Field_CopyLine(field, &hist.lines[hist.current % COMMAND_HISTORY]);
        return 1;
    }
    // Stepping off the newest line returns 1 with an empty field; a further call returns 0. With
    // count 3, current goes from 2 to 3 and counts as a move, while 3 to 4 is pulled back to 3.
    int reached = hist.current == hist.count;
    hist.current = hist.count;
    Field_Clear(field);
    return reached;
}

// --- matching ---

static void Field_FindMatch(const char *name) {
    int n = (int)strlen(comp.word);
    if (Y_strnicmp(name, comp.word, n))
        return;
    // The first match is taken whole and later ones only shorten it, so the letter case comes from
    // the first name. For "cl_", the names "cl_maxpackets" and "cl_maxping" leave "cl_maxp".
    if (comp.matchCount++ == 0) {
        Y_strncpyz(comp.shortestMatch, name, sizeof(comp.shortestMatch));
        return;
    }
    int i = 0;
    while (comp.shortestMatch[i] && y_lowerTable[(unsigned char)comp.shortestMatch[i]] ==
                                        y_lowerTable[(unsigned char)name[i]])
        i++;
    comp.shortestMatch[i] = 0;
}

static void Field_PrintMatch(const char *name) {
    if (!Y_strnicmp(name, comp.word, (int)strlen(comp.word)))
        Com_Print("    %s\n", name);
}

static void Field_PrintCvarMatch(const char *name) {
    if (Y_strnicmp(name, comp.word, (int)strlen(comp.word)))
        return;
    char value[64];
    Y_TruncateMiddle(value, Cvar_StringValue(name));
    Com_Print("    %s = \"%s\"\n", name, value);
}

static void Field_AppendBlank(EditField *field) {
    int length = (int)strlen(field->buffer);
    if (length > 0 && length < MAX_EDIT_LINE - 1 && field->buffer[length - 1] != ' ') {
        field->buffer[length] = ' ';
        field->buffer[length + 1] = 0;
    }
    field->cursor = (int)strlen(field->buffer);
}

// Puts the common beginning of the matches in place of the word at the end of the
// buffer. Returns true when there were several matches (the caller lists them).
static bool Field_Complete(void) {
    EditField *field = comp.field;
    if (!field || comp.matchCount == 0)
        return false;
    int length = (int)strlen(field->buffer);
    // Assumes the word is the tail of the buffer. With "\cl_ma" and the word "cl_ma" the offset is
    // 6 - 5 = 1, so the leading backslash stays.
    int offset = length - (int)strlen(comp.word);
    if (offset < 0)
        offset = 0;
    Y_strncpyz(field->buffer + offset, comp.shortestMatch, MAX_EDIT_LINE - offset);
    field->cursor = (int)strlen(field->buffer);
    if (comp.matchCount == 1) {
        Field_AppendBlank(field);
        return false;
    }
    Com_Print("]%s\n", field->buffer);
    return true;
}

static void Field_SetWord(const char *word) { Y_strncpyz(comp.word, word, sizeof(comp.word)); }

static void Field_StartMatching(const char *word) {
    Field_SetWord(word);
    comp.shortestMatch[0] = 0;
    comp.matchCount = 0;
}

// Appends text (quoted when it holds ';') and a blank, when it all fits.
static void Field_AppendValue(const char *value, bool replaceQuote) {
    EditField *field = comp.field;
    int length = (int)strlen(field->buffer);
    // Shortening length lets the value overwrite a lone opening quote. The buffer itself is
    // untouched until the size check has passed, so a value that does not fit changes nothing.
    if (replaceQuote && length >= 2 && field->buffer[length - 1] == '"' && field->buffer[length - 2] == ' ')
        length--;
    bool quote = strchr(value, ';') != nullptr;
    int add = (int)strlen(value) + (quote ? 2 : 0);
    if (length + add > MAX_EDIT_LINE - 1)
        return;
    field->buffer[length] = 0;
    if (quote)
        Y_strcat(field->buffer, MAX_EDIT_LINE, "\"");
    Y_strcat(field->buffer, MAX_EDIT_LINE, value);
    if (quote)
        Y_strcat(field->buffer, MAX_EDIT_LINE, "\"");
    Field_AppendBlank(field);
}

// --- completion ---

void Field_AutoComplete(EditField *field) {
    comp.field = field;
    Field_CompleteCommandLine(field->buffer, true, true);
}

void Field_CompleteCommandLine(const char *text, bool doCommands, bool doCvars) {
    EditField *field = comp.field;
    if (!field)
        return;
    char line[MAX_EDIT_LINE * 2];
    while (*text == ' ' || *text == '"')
        text++;
    // The text may be the field's own buffer, which is shifted below, or the tail of an outer
    // call's line, so this call works on its own copy.
    Y_strncpyz(line, text, sizeof(line));

    Cmd_TokenizeIgnoringQuotes(line);
    int count = Cmd_ArgumentCount();
    int length = (int)strlen(line);
    // A trailing blank means a new, still empty word: "bind x " gives argument 3, while "bind x"
    // gives argument 2 with the word "x".
    if (length > 0 && line[length - 1] == ' ') {
        comp.argument = count + 1;
        Field_SetWord("");
    } else {
        comp.argument = count;
        Field_SetWord(count > 0 ? Cmd_Argument(count - 1) : "");
    }

    if (field->buffer[0] == '/') {
        field->buffer[0] = '\\';
    } else if (field->buffer[0] != '\\') {
        int bufferLength = (int)strlen(field->buffer);
        if (bufferLength + 1 > MAX_EDIT_LINE - 1)
            return;
        // Moves the terminator along with the text. Nested calls find the backslash already there
        // and do not add another.
        memmove(field->buffer + 1, field->buffer, (size_t)bufferLength + 1);
        field->buffer[0] = '\\';
        field->cursor++;
    }

    if (comp.argument < 2) {
        const char *word = comp.word;
        if (*word == '\\' || *word == '/')
            word++;
        // With nothing typed there is no completion, which avoids listing all names.
        if (!*word)
            return;
        Field_StartMatching(word);
        if (doCommands)
            Cmd_ForEachName(Field_FindMatch);
        if (doCvars)
            Cvar_ForEachName(Field_FindMatch);
        if (Field_Complete()) {
            if (doCommands)
                Cmd_ForEachName(Field_PrintMatch);
            if (doCvars)
                Cvar_ForEachName(Field_PrintCvarMatch);
        }
        return;
    }

    const char *semicolon = strchr(line, ';');
    if (semicolon) {
        // The nested call tokenizes the text after the semicolon afresh, so comp.argument and
        // comp.word then describe that command and not the whole line.
        Field_CompleteCommandLine(semicolon + 1, true, true);
        return;
    }

    char base[MAX_STRING_CHARS];
    const char *first = Cmd_Argument(0);
    if (*first == '\\' || *first == '/')
        first++;
    // Completers such as Field_CompleteCvarName re-enter this function, which replaces the tokens,
    // comp.word and comp.argument. The name is therefore copied, and secondWordTyped worked out,
    // before the completer runs.
    Y_strncpyz(base, first, sizeof(base));
    // a lone quote opens the value; it is not a typed word
    bool secondWordTyped = !(comp.argument == 2 && (!comp.word[0] || !strcmp(comp.word, "\"")));

    // matchCount still tells how the previous Tab ended: a name completed to exactly
    // one match is followed, on the next Tab, by the cvar's value
    int exists = Cmd_CompleteArgument(base, line, comp.argument);
    if ((!exists && comp.matchCount != 1) || !doCvars)
        return;
    ConsoleVariable *cvar = Cvar_Find(base);
    // If rate holds 25000, "\rate " becomes "\rate 25000 ". A second word already begun is left
    // alone.
    if (cvar && cvar->string && cvar->string[0] && !secondWordTyped)
        Field_AppendValue(cvar->string, true);
}

// The file callbacks take only a name, so the filter reaches them through this pointer. It is set
// just for the length of one Field_CompleteFilenameWhere call; null keeps every file.
static bool (*comp_keepFile)(const char *name);

static void Field_FindFileMatch(const char *name) {
    if (!comp_keepFile || comp_keepFile(name))
        Field_FindMatch(name);
}

static void Field_PrintFileMatch(const char *name) {
    if (!comp_keepFile || comp_keepFile(name))
        Field_PrintMatch(name);
}

// Uses the comp.word left by Field_CompleteCommandLine. The filter runs in both passes, so it must
// answer the same for the same name.
void Field_CompleteFilenameWhere(const char *directory, const char *extension, bool stripExtension, int flags,
                                 bool (*keep)(const char *name)) {
    comp.matchCount = 0;
    comp.shortestMatch[0] = 0;
    comp_keepFile = keep;
    FS_FilenameCompletion(directory, extension, stripExtension, Field_FindFileMatch, flags);
    if (Field_Complete())
        FS_FilenameCompletion(directory, extension, stripExtension, Field_PrintFileMatch, flags);
    comp_keepFile = nullptr;
}

void Field_CompleteFilename(const char *directory, const char *extension, bool stripExtension, int flags) {
    Field_CompleteFilenameWhere(directory, extension, stripExtension, flags, nullptr);
}

void Field_CompleteKeyName(void) {
    comp.matchCount = 0;
    comp.shortestMatch[0] = 0;
    Key_ForEachName(Field_FindMatch);
    if (Field_Complete())
        Key_ForEachName(Field_PrintMatch);
}

void Field_CompleteKeyBinding(int key) {
    const char *binding = Key_GetBinding(key);
    if (!comp.field || !binding || !binding[0])
        return;
    Field_AppendValue(binding, false);
}

void Field_CompleteConfigName(const char *args, int argNum) {
    if (argNum == 2)
        Field_CompleteFilename("", "cfg", false, 15);
}

void Field_CompleteWriteConfigName(const char *args, int argNum) {
    if (argNum == 2)
        Field_CompleteFilename("", "cfg", false, 9);
}

void Field_CompleteCvarName(const char *args, int argNum) {
    if (argNum != 2)
        return;
    const char *p = Y_SkipTokens(args, 1, " ");
    // Without the command name in front, the cvar name becomes word 1 of the nested call and is
    // matched there, against cvars only.
    if (p > args)
        Field_CompleteCommandLine(p, false, true);
}

void Key_CompleteBind(const char *args, int argNum) {
    if (argNum == 2) {
        if (comp.word[0])
            Field_CompleteKeyName();
        return;
    }
    if (argNum < 3)
        return;
    const char *p = Y_SkipTokens(args, 2, " ");
    // Read before any nested Field_CompleteCommandLine, which would replace the tokens behind
    // Cmd_Argument.
    int key = Key_NumberFromName(Cmd_Argument(1));
    // "bind x " with nothing after the key brings in its current binding for editing, while "bind
    // x sa" completes "sa" as a command line of its own.
    if (!*p && key >= 0)
        Field_CompleteKeyBinding(key);
    else if (p > args)
        Field_CompleteCommandLine(p, true, true);
}

void Key_CompleteUnbind(const char *args, int argNum) {
    if (argNum == 2 && comp.word[0])
        Field_CompleteKeyName();
}

void Field_RegisterCompletions(void) {
    static const char *const cvarCommands[] = {"vstr", "toggle", "set", "sets", "setu", "seta", "reset", "unset"};
    for (const char *name : cvarCommands)
        Cmd_SetCompletion(name, Field_CompleteCvarName);
    Cmd_SetCompletion("exec", Field_CompleteConfigName);
    Cmd_SetCompletion("execq", Field_CompleteConfigName);
    Cmd_SetCompletion("writeconfig", Field_CompleteWriteConfigName);
    Cmd_SetCompletion("bind", Key_CompleteBind);
    Cmd_SetCompletion("unbind", Key_CompleteUnbind);
}
