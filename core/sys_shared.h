// The part of the system services that is the same on every platform layer
// (core/sys_*.cpp), and the few primitives each layer gives it. Only the platform
// layers and their tests include this.
#pragma once

#include "core/sys.h"

// ---- primitives of each platform layer ---------------------------------------
struct SysDirectoryScan;  // an open folder listing
struct SysDirectoryEntry {
    char name[260];
    bool isDirectory;  // a folder, or a link to one
    bool isLink;       // a symbolic link or reparse point: never walked into
};
// Engine paths ('\\' or '/'); null when the folder cannot be read.
SysDirectoryScan *Sys_BeginDirectoryScan(const char *directory);
bool Sys_NextDirectoryEntry(SysDirectoryScan *scan, SysDirectoryEntry *entry);
void Sys_EndDirectoryScan(SysDirectoryScan *scan);

void *Sys_OpenLibraryFile(const char *path);  // no name checks; null on failure
void *Sys_LibrarySymbol(void *library, const char *name);
void Sys_CloseLibraryFile(void *library);

// Lines typed into the console since the last call go to Sys_QueueTypedLine.
void Sys_PollConsoleInput(void);
// Sys_FatalError's own steps: before the client goes down (input off), and once
// the message shows (the wait until the user closes the console; at once when
// there is no console window).
void Sys_FatalErrorBegin(void);
void Sys_FatalErrorWait(void);
void Sys_QuitPlatform(void);                  // Sys_Quit's own steps before the exit
[[noreturn]] void Sys_ExitAtOnce(int status);  // no clean-up: a fatal error inside one
// The layer's console window, when it has one (the text streams are written anyway):
// text as printed, a new visibility level, the status text, the fatal message.
void Sys_WindowConsoleAppend(const char *text);
void Sys_WindowConsoleShow(int level);
void Sys_WindowConsoleStatus(const char *text);
void Sys_WindowConsoleError(const char *text);

// ---- shared helpers ----------------------------------------------------------
// True for a name the loader may open: this build's library extension only
// ("dll" on Windows, "so" or "so.N" natively), compared without case.
bool Sys_IsLibraryName(const char *name, const char **extension);
// Cuts the text at the first '\n', '\r' or '\b' that follows other text.
void Sys_CutAtLineBreak(char *text);
enum { SYS_CONSOLE_TEXT_MAX = 8191 };  // characters of one print the console keeps
// Console text for a terminal: colour codes ('^' and the next character, but not
// "^^" nor a final '^') dropped, "\r\n" and a lone "\r" become "\n". Keeps the last
// SYS_CONSOLE_TEXT_MAX characters of a longer text. Returns the length written.
int Sys_PlainConsoleText(const char *text, char *out, int outSize);
// The same text for a Windows edit control: "\r\n" line ends, and a final line
// break held back (*pendingBreak set) and put in front of the next text, so the
// control never shows an empty last line. The worst case is SYS_CONSOLE_EDIT_MAX
// characters; out is cut at outSize - 1. Returns the length written.
enum { SYS_CONSOLE_EDIT_MAX = 2 * SYS_CONSOLE_TEXT_MAX + 2 };
int Sys_ConsoleEditText(const char *text, bool *pendingBreak, char *out, int outSize);
// "]line" echo and the command text of a typed line (leading '/' and '\\' dropped).
void Sys_TypedLine(const char *line, char *commands, int commandsSize);
// The console's shared state (core/sys_console.cpp): Sys_CreateConsole resets it;
// typed lines wait in one queue for Sys_TakeConsoleInput.
void Sys_ResetConsole(void);
void Sys_QueueTypedLine(const char *line);
void Sys_QueueConsoleCommand(const char *text);  // as typed, without the echo
int Sys_ConsoleLevel(void);
bool Sys_ConsoleQuitOnClose(void);
const char *Sys_ConsoleStatus(void);
