// Engine core: start-up and the frame loop, printing and the error path, zone and
// hunk memory, the command buffer and command table, console variables, and the
// shared string, path, byte-order and info-string helpers. Every subsystem calls
// down into it. The core helpers, the platform services and the file system call
// up only through com_hooks (below), which start-up fills; the start-up spine
// itself (common.cpp, events.cpp and their neighbours in the top library) calls
// the subsystems directly.
//
// Names: the Y_ prefix marks what belongs to no one subsystem but to the whole
// engine: the shared string, path, byte-order and checksum helpers (Y_strncpyz,
// Y_stricmp, Y_HashFileName, Y_Crc32, ...) and the compiler attributes (Y_PRINTF,
// Y_NORETURN). Everything else carries its module's prefix (Com_, Cvar_, FS_, ...).
#pragma once

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__) || defined(__clang__)
#define Y_PRINTF(fmt, first) __attribute__((format(printf, fmt, first)))
#define Y_NORETURN __attribute__((noreturn))
#else
#define Y_PRINTF(fmt, first)
#define Y_NORETURN
#endif

// ---------------------------------------------------------------------------
// Limits
// ---------------------------------------------------------------------------
constexpr int MAX_STRING_CHARS = 1024;       // one console line, one tokenised argument
constexpr int MAX_STRING_TOKENS = 1024;      // arguments one command line may carry
constexpr int MAX_INFO_STRING = 1024;        // plain info strings (userinfo, serverinfo)
constexpr int BIG_INFO_STRING = 8192;        // big info strings (systeminfo)
constexpr int MAX_QPATH = 64;                // game-relative file names
constexpr int MAX_OSPATH = 256;              // operating-system paths
constexpr int MAX_CVAR_VALUE_STRING = 256;   // a cvar string as a module sees it
constexpr int MAX_CVARS = 2048;              // slots of the cvar table; indexes are module handles
constexpr int MAX_OUTSIDE_CVARS = 1536;      // cvars that sets and modules may create; the rest is the engine's
constexpr int MAX_PRINT_MSG = 8192;          // one Com_Print call
constexpr int MAX_CMD_BUFFER = 65536;        // pending command text
constexpr int MAX_CMD_LINE = 1024;           // one executed line is cut to 1023 characters
constexpr int MAX_CBUF_NESTING = 64;         // exec and vstr inside exec and vstr
constexpr int MAX_CBUF_EXPANSIONS = 4096;    // exec and vstr texts in one outermost run
constexpr int MAX_CBUF_TYPED = 16384;        // console lines held while the buffer waits
// The largest configuration file: it must fit in an empty command buffer with the
// line feed that inserting it adds. The writer refuses to write a larger one.
constexpr int MAX_CONFIG_FILE_SIZE = MAX_CMD_BUFFER - 1;
constexpr int MAX_TOKENIZE_CHARS = 8192;     // tokenizer's copy of the text and its token area
constexpr int MAX_COMMAND_LINE_LINES = 32;   // '+' lines of the program's command line
constexpr int MAX_RCON_PASSWORD2 = 256;      // second remote-console password from the command line
constexpr int COM_SPRINTF_BUFFER = 32000;    // work buffer of Com_sprintf / Com_TempFormat

constexpr const char *ENGINE_VERSION = "Vorn_mulk2019";

typedef int FileHandle;   // 1..63 names an open file, 0 none (file system)

// ---------------------------------------------------------------------------
// Printing and the error path
// ---------------------------------------------------------------------------
enum ErrorKind : int {
    ERROR_FATAL = 0,              // shut down and end the process through Sys_FatalError
    ERROR_DROP = 1,               // drop server and client, back to the top of Com_Frame
    ERROR_SERVER_DISCONNECT = 2,  // as drop, without the error banner
    ERROR_DISCONNECT = 3,         // as server disconnect; com_errorMessage left alone
};

// Prints to the redirect buffer when one is active, else the consoles and the log.
void Com_Print(const char *format, ...) Y_PRINTF(1, 2);
// As Com_Print with a "^5" prefix, only while `developer` is non-zero.
void Com_DeveloperPrint(const char *format, ...) Y_PRINTF(1, 2);
// Never returns: jumps to the recovery point (drop kinds) or ends the process.
Y_NORETURN void Com_Error(ErrorKind kind, const char *format, ...) Y_PRINTF(2, 3);
// Redirection lasts until Com_EndRedirect or an error; the buffer is the caller's.
void Com_BeginRedirect(char *buffer, int size, void (*flush)(const char *buffer));
void Com_EndRedirect(void);
void Com_CloseLogs(void);
int  Com_ErrorEntered(void);  // 1 while an error is being handled (read by console timers)
extern FileHandle com_journalFile;       // "journal.dat", 0 when closed (closed by Com_CloseLogs)
extern FileHandle com_journalDataFile;   // "journaldata.dat"

// Drop clean-up: a drop-kind error abandons the frame in the middle of its work,
// so nothing between the raise and the recovery point releases what it holds.
// This table is the one place that does: Com_Error runs it after the error banner
// and before the server and client shut down. An entry must release what it names
// without raising (a raise there is a recursive error).
// - Pushed entries belong to one load: pushed before the first call that can raise,
//   popped (not run) once the load has released the thing itself. They run last
//   pushed first, and only those pushed since the recovery point was taken.
// - Standing entries belong to a subsystem, added once at its start-up, and run on
//   every drop after the pushed ones.
typedef void (*DropCleanup)(void *arg);
int  Com_PushDropCleanup(DropCleanup cleanup, void *arg);   // the depth to pop back to; fatal when full
void Com_PopDropCleanup(int depth);                         // forgets the entries from depth on
int  Com_DropCleanupDepth(void);
void Com_AddStandingDropCleanup(DropCleanup cleanup, void *arg);   // once; repeats are ignored
void Com_RunDropCleanups(void);                             // the error path (and tests)

// ---------------------------------------------------------------------------
// Zone and hunk memory
// ---------------------------------------------------------------------------
enum MemoryTag : int {
    TAG_FREE = 0,
    TAG_GENERAL = 1,
    TAG_PACK = 2,
    TAG_SEARCH_PATH = 3,
    TAG_SEARCH_PACK = 4,
    TAG_SEARCH_DIR = 5,
    TAG_BOTLIB = 6,
    TAG_RENDERER = 7,
    TAG_CLIENTS = 8,
    TAG_SMALL = 9,    // selects the small zone
    TAG_STATIC = 10,  // read-only blocks that are never freed
};

enum HunkPreference : int {
    HUNK_PREFER_HIGH = 0,
    HUNK_PREFER_LOW = 1,
    HUNK_DONT_CARE = 2,
};

constexpr int ZONEID = 0x1d4a11;

// Zone blocks are 8-byte aligned; never place 16-byte aligned types in them.
// Failures: TAG_FREE, exhausted system memory and corrupt blocks are ERROR_FATAL,
// a negative size or a null Z_Free is ERROR_DROP.
void *Z_TagMalloc(int size, MemoryTag tag);       // not zero-filled
void *Z_MallocGeneral(int size);                  // zero-filled, TAG_GENERAL
void *Z_MallocSmall(int size);                    // small zone, not zero-filled
void  Z_Free(void *pointer);
char *Z_CopyString(const char *text);             // small zone, or a shared static block
int   Z_AvailableMemory(void);                    // the bot library's answer: 1 GiB
void  Com_TouchMemory(void);
void  Com_InitSmallZone(void);
void  Com_InitMainZone(int megs);                 // fatal when the memory is not there

// Hunk: permanent blocks on one end (64-aligned, zero-filled, until Hunk_Clear),
// temporary blocks LIFO on the other. Exhaustion is ERROR_DROP.
void *Hunk_Alloc(int size, HunkPreference preference);
void *Hunk_AllocateTempMemory(int size);          // from the zone before the hunk exists
void  Hunk_FreeTempMemory(void *block);
void  Hunk_ClearTempMemory(void);
int   Hunk_MemoryRemaining(void);
void  Hunk_SetMark(void);
void  Hunk_ClearToMark(void);
int   Hunk_CheckMark(void);
void  Hunk_Clear(void);
void  Com_InitHunk(int megs);                     // fatal when the memory is not there
void  Com_Meminfo_f(void);

// Where both ends of the hunk stand, so that a load abandoned by a drop can give
// back what it took (from its drop clean-up entry).
struct HunkPosition {
    int lowPermanent, lowTemp, highPermanent, highTemp;
    int permanentIsLow;
    int generation;   // Hunk_Clear and Hunk_ClearToMark start a new one
};
void Hunk_GetPosition(HunkPosition *out);
// Gives back the permanent and temporary space taken since the position: nothing
// may use it any more. Does nothing once the hunk was cleared in between.
void Hunk_RestorePosition(const HunkPosition *position);

// ---------------------------------------------------------------------------
// Command buffer, tokenizer and command table
// ---------------------------------------------------------------------------
enum ExecWhen : int {
    EXEC_NOW = 0,     // run at once, the buffer untouched
    EXEC_INSERT = 1,  // in front of the pending text
    EXEC_APPEND = 2,  // after it
};

typedef void (*CommandFunction)(void);
typedef void (*CompletionFunction)(const char *args, int argNum);

struct ConsoleCommand {
    ConsoleCommand    *next;
    char              *name;
    CommandFunction    function;    // none: registered by a game module
    CompletionFunction complete;
};

void Cbuf_Init(void);
void Cbuf_AddText(const char *text);
void Cbuf_InsertText(const char *text);
void Cbuf_ExecuteText(ExecWhen when, const char *text);
void Cbuf_Execute(void);
int  Cbuf_Wait(void);                             // frames still to wait (tests, "wait")
int  Cbuf_Nesting(void);                          // exec and vstr levels now running (tests)
// Inserts the text of an "exec" or "vstr" as one more level of nesting; false with a
// warning (once per run) past the nesting or expansion bound, or when it does not fit.
bool Cbuf_InsertNested(const char *text, const char *what);
// A line typed at the console: queued like any text, but run at the next
// Cbuf_Execute even while the buffer waits.
void Cbuf_AddConsoleText(const char *text);

// The tokenizer is one shared state: Cmd_Argument texts live until the next tokenise.
void        Cmd_TokenizeInternal(const char *text, int flags);
void        Cmd_Tokenize(const char *text);
void        Cmd_TokenizeIgnoringQuotes(const char *text);
int         Cmd_ArgumentCount(void);
const char *Cmd_Argument(int n);
void        Cmd_ArgumentToBuffer(int n, char *buffer, int size);
const char *Cmd_ArgumentsFrom(int n);             // static buffer, until the next call
void        Cmd_ArgumentsToBuffer(char *buffer, int size);
const char *Cmd_CommandText(void);
void        Cmd_ClearArguments(void);
void        Cmd_SanitizeArguments(const char *characters);

void            Cmd_Init(void);
void            Cmd_AddCommand(const char *name, CommandFunction function);
void            Cmd_SetCompletion(const char *name, CompletionFunction complete);
void            Cmd_RemoveCommand(const char *name);
void            Cmd_RemoveCommandRestricted(const char *name);   // ERROR_DROP for engine commands
void            Cmd_RemoveVMCommands(void);
void            Cmd_ForEachName(void (*callback)(const char *name));
int             Cmd_CompleteArgument(const char *command, const char *args, int argNum);
ConsoleCommand *Cmd_Find(const char *name);
void            Cmd_ExecuteString(const char *text);


// ---------------------------------------------------------------------------
// Console variables
// ---------------------------------------------------------------------------
enum CvarFlag : uint32_t {
    CVAR_ARCHIVE = 0x1,
    CVAR_USERINFO = 0x2,
    CVAR_SERVERINFO = 0x4,
    CVAR_SYSTEMINFO = 0x8,
    CVAR_INIT = 0x10,
    CVAR_LATCH = 0x20,
    CVAR_ROM = 0x40,
    CVAR_USER_CREATED = 0x80,
    CVAR_TEMP = 0x100,
    CVAR_CHEAT = 0x200,
    CVAR_NORESTART = 0x400,
    CVAR_SERVER_CREATED = 0x800,
    CVAR_VM_CREATED = 0x1000,
    CVAR_PROTECTED = 0x2000,
    CVAR_ARCHIVE_ND = 0x4000,
    CVAR_PRIVATE = 0x8000,
    CVAR_DEVELOPER = 0x10000,
};
constexpr uint32_t CVAR_MODIFIED_BIT = 0x40000000;   // added by Cvar_GetFlags
constexpr uint32_t CVAR_NONEXISTENT = 0x80000000;    // Cvar_GetFlags of a missing cvar

enum CvarValidation : int {
    CV_NONE = 0,
    CV_FLOAT = 1,
    CV_INTEGER = 2,
    CV_BOOLEAN = 3,   // stored as CV_INTEGER 0..1
    CV_FSPATH = 4,
};

constexpr int CVAR_GROUPS = 3;

struct ConsoleVariable {
    char            *name;          // small zone; none for a free record
    char            *string;
    char            *resetString;
    char            *latchedString;
    uint32_t         flags;
    int              modified;      // set on every change, cleared by its readers
    int              modificationCount;
    float            value;
    int              integer;
    int              validation;    // CvarValidation
    char            *minimum;
    char            *maximum;
    char            *description;
    ConsoleVariable *next;
    ConsoleVariable *prev;
    ConsoleVariable *hashNext;
    ConsoleVariable *hashPrev;
    int              hashIndex;
    uint32_t         group;
};

struct VmCvar;   // game_records.h

extern uint32_t Cvar_ModifiedFlags;

void             Cvar_Init(void);
ConsoleVariable *Cvar_Get(const char *name, const char *defaultValue, uint32_t flags);
ConsoleVariable *Cvar_SetChecked(const char *name, const char *value, int force);
void             Cvar_Set(const char *name, const char *value);           // forced
void             Cvar_UserSet(const char *name, const char *value);       // refusals apply
void             Cvar_SetRestricted(const char *name, const char *value); // a module's set
void             Cvar_SetFloat(const char *name, float value);
void             Cvar_SetInteger(const char *name, int value);
void             Cvar_SetFloatRestricted(const char *name, float value);
void             Cvar_Reset(const char *name);
void             Cvar_ForceReset(const char *name);
int              Cvar_SetModified(const char *name, int modified);
float            Cvar_FloatValue(const char *name);
int              Cvar_IntegerValue(const char *name);
const char      *Cvar_StringValue(const char *name);   // "" for a missing cvar
void             Cvar_StringValueToBuffer(const char *name, char *buffer, int size);
void             Cvar_StringValueFiltered(const char *name, char *buffer, int size, uint32_t flagMask);
uint32_t         Cvar_GetFlags(const char *name);
ConsoleVariable *Cvar_Find(const char *name);
// Changes whenever a cvar record is created or removed: a cached Cvar_Find stays valid until then.
uint32_t         Cvar_Generation(void);
int              Cvar_ValidName(const char *name);
int              Cvar_ReadableName(const char *name);   // valid, not empty, no "//", "/*" or "*/"
// True when a cvar created from outside input (a set, a module) has a readable
// name and still fits; else prints the warning that refuses it.
bool             Cvar_OutsideRoom(const char *name);
void             Cvar_ForEachName(void (*callback)(const char *name));
void             Cvar_Sort(void);
void             Cvar_SetValidation(ConsoleVariable *cvar, const char *minimum, const char *maximum, CvarValidation kind);
void             Cvar_SetDescription(ConsoleVariable *cvar, const char *text);
void             Cvar_SetGroup(ConsoleVariable *cvar, int group);          // ERROR_DROP for a bad group
int              Cvar_GroupModified(int group);
void             Cvar_ResetGroup(int group, int resetMembers);
int              Cvar_Command(void);
void             Cvar_ResetCheats(void);
void             Cvar_Restart(int unsetVMCvars);
ConsoleVariable *Cvar_Unset(ConsoleVariable *cvar);
const char      *Cvar_InfoString(uint32_t bit, int *truncated);     // static, until the next call
const char      *Cvar_InfoStringBig(uint32_t bit, int *truncated);  // static, until the next call
void             Cvar_InfoStringToBuffer(uint32_t bit, char *buffer, int size);
// The "seta" lines of the archived cvars, one call each (the caller writes them).
void             Cvar_WriteArchived(void (*writeLine)(const char *line, int length));
void             Cvar_RegisterForVM(VmCvar *vmCvar, const char *name, const char *defaultValue, uint32_t flags);
void             Cvar_Update(VmCvar *vmCvar);                      // ERROR_DROP for a bad handle
void             Cvar_Print(const ConsoleVariable *cvar);
// Competition value forced for a cvar name, or none.
const char      *Cvar_CompetitionValue(const char *name);


// ---------------------------------------------------------------------------
// Start-up and the frame loop
// ---------------------------------------------------------------------------
extern int  com_dedicatedMode;    // 1 while dedicated; also the window-minimised flag's source
extern int  com_fullyInitialized;
extern int  com_errorEntered;     // nonzero while Com_Error runs (and after a fatal one)
extern char com_rconPassword2[MAX_RCON_PASSWORD2];
extern int  com_frameTime;
extern int  com_frameNumber;
extern int  com_cpuFeatures;      // CPU_* bits from Com_DetectCPU
extern int  com_timeGame, com_timeFrontEnd, com_timeBackEnd;   // com_speeds counters

constexpr int CPU_CMOV = 0x1;
constexpr int CPU_MMX = 0x2;
constexpr int CPU_SSE = 0x4;
constexpr int CPU_SSE2 = 0x8;
constexpr int CPU_SSE3 = 0x10;

extern ConsoleVariable *com_developer;
extern ConsoleVariable *com_dedicated;
extern ConsoleVariable *com_logfile;
extern ConsoleVariable *com_buildScript;
extern ConsoleVariable *com_timescale;
extern ConsoleVariable *com_fixedtime;
extern ConsoleVariable *com_cameraMode;
extern ConsoleVariable *com_maxfps;
extern ConsoleVariable *com_maxfpsUnfocused;
extern ConsoleVariable *com_yieldCPU;
extern ConsoleVariable *com_speeds;
extern ConsoleVariable *com_viewlog;
extern ConsoleVariable *com_sv_running;
extern ConsoleVariable *com_cl_running;
extern ConsoleVariable *com_vm_rtChecks;
extern ConsoleVariable *com_journal;

int  Com_EarlyParseCommandLine(char *commandLine, char *title, int titleSize, int *vid_xpos, int *vid_ypos);
void Com_SplitCommandLine(char *commandLine);
int  Com_CommandLineSplit(void);                 // 1 once Com_SplitCommandLine has run
void Com_ApplyStartupVariables(const char *name);
int  Com_SafeModeRequested(void);
int  Com_CommandLineLineCount(void);
const char *Com_CommandLineLine(int index);      // "" beyond the count
void Com_ExecuteConfigs(void);
void Com_Init(char *commandLine);
void Com_Frame(int noDelay);
void Com_GameRestart(int checksumFeed, int clientRestart);
void Com_RequestGameRestart(int checksumFeed, int clientRestart);
Y_NORETURN void Com_Quit_f(void);
int  Com_DetectCPU(char *text, int size);
void Com_RandomBytes(unsigned char *buffer, int length);

// The frame-time arithmetic of Com_Frame, kept apart so it can be reasoned about.
// Returns the minimum time of the next frame; updates the carried bias.
int  Com_FrameMinimum(int rate, int elapsed, int *bias);
// Scales, replaces and clamps one frame's msec by timescale/fixedtime/cameraMode.
int  Com_ModifyFrameMsec(int msec, float timescale, int fixedtime, int cameraMode,
                         int dedicated, int serverRunning, int *hitch);

// ---------------------------------------------------------------------------
// Calls up
// ---------------------------------------------------------------------------
// What the lower libraries ask of the layers above them. Com_Init fills the table
// before anything can call; until then, and in a program or test built from the
// lower libraries alone, each entry holds a default that does what its comment
// says after "Default:" (nothing where it says none). Entries are never null.
// Clean-up of a half-done load on a drop belongs to the subsystem that started it,
// not to errorShutdown.
struct NetAddress;
struct msg_t;

// A line-editing field: the console, chat, module edit lines, the history and the
// platform's console window.
constexpr int MAX_EDIT_LINE = 512;    // buffer of one edit field: 511 characters and the terminator
struct EditField {
    int  cursor;        // index into buffer
    int  scroll;        // first visible character
    int  widthInChars;  // set by the owner, never stored
    char buffer[MAX_EDIT_LINE];
};

struct CoreHooks {
    // Com_Print: text for the in-game console (not while dedicated). Default: none.
    void (*consoleText)(const char *text);
    // Com_Print: text for the log file. Default: no log.
    void (*logText)(const char *text, int length);
    // Com_Error, before the jump back (drop kinds) or Sys_FatalError (fatal): shuts
    // the server, client and modules down as the kind asks and ends any redirect.
    void (*errorShutdown)(ErrorKind kind, const char *text);
    // Hunk_Clear, first: stops the modules and videos whose memory is on the hunk.
    void (*hunkClearing)(void);
    // Cmd_ExecuteString: a line no command and no cvar took (game modules, the
    // client's forwarding). Default: the line is dropped.
    void (*unknownCommand)(const char *text);
    // File system: a changed game folder restarts what runs above it.
    void (*gameRestart)(int checksumFeed, int clientRestart);
    // File system: writes "k4config.cfg" when an archived cvar changed.
    void (*writeConfiguration)(void);
    // File system: completes a file-name argument of one of its commands.
    void (*completeFilename)(const char *directory, const char *extension, bool stripExtension, int flags);
    // Network: a datagram for the server (toServer 1) or the client.
    void (*deliverPacket)(const NetAddress *from, msg_t *message, int toServer);
    // Platform, Sys_FatalError: shuts the client down before the message shows.
    void (*fatalShutdown)(const char *reason);
    // Platform: the window system asks to quit, or a fatal error has been shown.
    // Default: nothing (the caller quits with Sys_Quit).
    void (*quit)(void);
    // Platform, Sys_Sleep with a negative time: waits on the sockets; 0 when a
    // packet arrived and was handled. Default: a plain sleep, no packet.
    int (*waitOnSockets)(int msec);
    // Server: a map starts in this process; the local client lets go of its
    // hunk data first.
    void (*localMapLoading)(void);
    // Server: the level shut down; the local client disconnects from it.
    void (*localDisconnect)(int showMainMenu);
    // Com_Milliseconds: the journaled clock. Default: the platform's clock.
    int (*milliseconds)(void);
    // Client: the server running in this process shuts down with the reason (a
    // connect elsewhere, a disconnect). Default: nothing.
    void (*localServerQuit)(const char *reason);
    // Platform console window, its input line: the history (step -1 back, 1 forward,
    // 0 add the field) and Tab completion. Default: neither.
    void (*fieldHistory)(EditField *field, int step);
    void (*fieldComplete)(EditField *field);
};
extern CoreHooks com_hooks;

// The engine's clock as the journal records and replays it, for the libraries
// below the spine.
int Com_Milliseconds(void);

// ---------------------------------------------------------------------------
// Strings, paths, checksums, byte order
// ---------------------------------------------------------------------------
void        Y_strncpyz(char *dst, const char *src, int size);   // ERROR_FATAL on misuse
void        Y_strcat(char *dst, int size, const char *src);     // ERROR_FATAL when already overflowed
char       *Y_stpcpy(char *dst, const char *src);               // unbounded: size the buffer first
int         Com_sprintf(char *dst, int size, const char *format, ...) Y_PRINTF(3, 4);
const char *Com_TempFormat(const char *format, ...) Y_PRINTF(1, 2);   // two rotating buffers
int         Y_vsnprintf(char *buffer, size_t size, const char *format, va_list args);
int         Y_stricmp(const char *a, const char *b);
int         Y_strnicmp(const char *a, const char *b, int n);
int         Y_strncmp(const char *a, const char *b, int n);
int         Y_streq(const char *a, const char *b);
const char *Y_stristr(const char *haystack, const char *needle);
char       *Y_strlwr(char *text);
char       *Y_strupr(char *text);
char       *Y_CleanString(char *text);
int         Y_CountChar(const char *text, char c);
int         Y_ReplaceAll(const char *pattern, const char *replacement, char *buffer, int size);
void        Y_TruncateMiddle(char *out, const char *text);      // out holds 64 bytes
const char *Y_SkipChars(const char *text, const char *set);
const char *Y_SkipTokens(const char *text, int count, const char *separators);
int         Y_SplitString(char *text, char **fields, int maxFields, char separator);
int         Y_IsNumeric(const char *text);
int         Y_IsIntegral(float value);
float       Y_ClampFloat(float minimum, float maximum, float value);
int         Y_StringEndsWithNoCase(const char *text, const char *suffix);
int         Y_HexToInt(const char *text);
int         Y_IsPrint(int c);
int         Y_IsLower(int c);
int         Y_IsUpper(int c);
int         Y_IsAlpha(int c);
int         Y_PrintStrlen(const char *text);
extern const unsigned char y_lowerTable[256];

const char *Y_SkipPath(const char *path);
const char *Y_GetExtension(const char *name);
void        Y_StripExtension(const char *in, char *out, int size);
void        Y_DefaultExtension(char *path, int size, const char *extension);
uint32_t    Y_HashFileName(const char *name, int size);

uint32_t Y_Crc32(const void *data, size_t length);
int      Y_SwapShort(int value);
int32_t  Y_SwapLong(int32_t value);
int64_t  Y_SwapLong64(int64_t value);
float    Y_SwapFloat(float value);
void     Y_CopyShortSwap(void *dst, const void *src);
void     Y_CopyLongSwap(void *dst, const void *src);
inline short   LittleShort(short v) { return v; }
inline int32_t LittleLong(int32_t v) { return v; }
inline float   LittleFloat(float v) { return v; }
inline short   BigShort(short v) { return (short)Y_SwapShort(v); }
inline int32_t BigLong(int32_t v) { return Y_SwapLong(v); }
inline float   BigFloat(float v) { return Y_SwapFloat(v); }

// ---------------------------------------------------------------------------
// Info strings: "\key\value\key\value"; keys compare without case
// ---------------------------------------------------------------------------
const char *Info_ValueForKey(const char *info, const char *key);   // two rotating buffers; ERROR_DROP when oversize
const char *Info_NextPair(const char *cursor, char *key, int keySize, char *value, int valueSize);
int         Info_RemoveKey(char *info, const char *key);
bool        Info_SetValueForKey(char *info, int size, const char *key, const char *value);
void        Info_ParseToCache(const char *info);
const char *Info_CachedValue(const char *key);
bool        Info_ValidText(const char *text);

#include "core/parse.h"
#include "core/vecmath.h"
