// Edit fields, the console-line history saved to "k4history", and Tab completion
// of commands, cvars, arguments, key names, bindings and file names. Line editing
// itself (cursor moves, drawing) belongs to the client's key handling.
#pragma once

#include "core/core.h"

constexpr int COMMAND_HISTORY = 32;   // console lines kept for browsing
constexpr int MAX_HISTORY_FILE = 16800;  // "k4history" of this size or more is refused

void Field_Clear(EditField *field);

// The history is read on first use and written after every new line.
void History_Load(void);
void History_Save(void);
void History_Reset(void);  // forget it until next use (game restart)
void History_Add(const EditField *field);
int  History_Previous(EditField *field);  // 1 when it moved back
int  History_Next(EditField *field);      // 1 when it moved forward or just reached the empty line

// Completion works on the field given to Field_AutoComplete.
void Field_AutoComplete(EditField *field);
void Field_CompleteCommandLine(const char *text, bool doCommands, bool doCvars);
void Field_CompleteFilename(const char *directory, const char *extension, bool stripExtension, int flags);
// The same, offering only the listed names that keep accepts.
void Field_CompleteFilenameWhere(const char *directory, const char *extension, bool stripExtension, int flags,
                                 bool (*keep)(const char *name));
void Field_CompleteKeyName(void);
void Field_CompleteKeyBinding(int key);

// Argument completions for the commands that take them (Cmd_SetCompletion).
void Field_CompleteConfigName(const char *args, int argNum);       // "exec", "execq"
void Field_CompleteWriteConfigName(const char *args, int argNum);  // "writeconfig"
void Field_CompleteCvarName(const char *args, int argNum);         // "set", "vstr", "toggle", ...
void Key_CompleteBind(const char *args, int argNum);
void Key_CompleteUnbind(const char *args, int argNum);
void Field_RegisterCompletions(void);  // sets the completions above on the commands that exist
