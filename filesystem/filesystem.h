// Virtual file system: one tree of game files assembled from installation
// roots (folders, pk3 archives and ".pk3dir" folders), file handles 1..63,
// whole-file reads into temporary hunk memory, writes under the home root,
// pure-server and referenced pack lists, the pack index cache, listings,
// module file access and output pipes. Calls only the core and the platform.
//
// Every call except FS_Initialized raises ERROR_FATAL "Filesystem call made
// without initialization" before FS_InitFilesystem has run.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include "core/core.h"   // FileHandle

constexpr int MAX_FILE_HANDLES = 64;  // slot 0 is never used
constexpr int FS_MAX_OSPATH = 781;    // FS_MakeOSPath results (780 characters)
constexpr int MAX_FOUND_FILES = 0x4fff;   // names in one listing
constexpr int MAX_PURE_PAKS = 1024;   // entries of a pure or referenced list

enum FileOpenMode : int { FS_READ = 0, FS_WRITE = 1, FS_APPEND = 2, FS_APPEND_SYNC = 3 };
enum FileSeekOrigin : int { FS_SEEK_CUR = 0, FS_SEEK_END = 1, FS_SEEK_SET = 2 };
enum HandleOwner : int { HANDLE_OWNER_SYSTEM = 0, HANDLE_OWNER_GAME = 1, HANDLE_OWNER_CGAME = 2, HANDLE_OWNER_UI = 3 };

// Reference flags of a pack.
constexpr int FS_GENERAL_REF = 1;
constexpr int FS_UI_REF = 2;
constexpr int FS_CGAME_REF = 4;
constexpr int FS_GAME_REF = 8;

// Listing flags.
constexpr int FS_MATCH_EXTERN = 1;    // game folders
constexpr int FS_MATCH_PURE = 2;      // packs
constexpr int FS_MATCH_UNPURE = 4;    // also packs not on the pure list
constexpr int FS_MATCH_STICK = 8;     // ignore the pure-list restrictions
constexpr int FS_MATCH_ANY = FS_MATCH_EXTERN | FS_MATCH_PURE | FS_MATCH_UNPURE;

struct SearchPath;
struct PackFile;

// --- start-up, restart and the search path -----------------------------------
void FS_InitFilesystem(void);                        // once, from Com_Init
void FS_Startup(int checksumFeed);                   // ERROR_FATAL / ERROR_DROP on a missing default.cfg
void FS_Shutdown(bool closeFiles);
bool FS_ConditionalRestart(int checksumFeed, bool disconnect);
void FS_AddGameDirectory(const char *root, const char *gamedir);
bool FS_Initialized(void);
int FS_PathCompare(const char *a, const char *b);
void FS_SortFileList(char **list, int lastIndex);
bool FS_InvalidGameDir(const char *name);
bool FS_IsBaseGamePak(const char *name, const char *gamedir, int count);
const char *FS_GetCurrentGameDir(void);
const char *FS_GetBaseGameDir(void);
const char *FS_GetBasePath(void);
const char *FS_GetHomePath(void);
const char *FS_GetGamePath(void);                    // static buffer

// --- packs and the pack index cache ------------------------------------------
bool FS_StripExt(char *text, const char *ending);
int FS_PakChecksumForFile(const char *osPath);       // -1 when unreadable

// --- paths and names -----------------------------------------------------------
const char *FS_MakeOSPath(const char *base, const char *game, const char *qpath);  // two rotating static buffers
bool FS_CheckDirTraversal(const char *path);
bool FS_IsUnsafePath(const char *path);              // traversal, ':', drive letters, absolute names
int FS_FilenameCompare(const char *a, const char *b);
bool FS_CreatePath(const char *osPath);              // true when refused
bool FS_AllowedExtension(const char *path, bool allowPk3, const char **extension);
void FS_CheckFilenameAllowed(const char *path, const char *function, bool allowPk3);  // ERROR_FATAL
bool FS_IsDemoExtension(const char *name);

// --- handles ---------------------------------------------------------------------
// Reads return the length, or -1 with the handle 0. Without a handle place a
// read open is a length probe that marks no references.
int FS_FOpenFileRead(const char *qpath, FileHandle *file, bool uniqueFile);
int FS_FOpenFileReadFromPath(const char *qpath, SearchPath *node, FileHandle *file, bool uniqueFile, bool allowAnyFile);
int FSH_FOpenFile(const char *qpath, FileHandle *file, FileOpenMode mode);
int FS_SV_FOpenFileRead(const char *name, FileHandle *file);
int FS_Home_FOpenFileRead(const char *name, FileHandle *file);
FileHandle FS_FOpenFileWrite(const char *qpath);     // 0 on failure
FileHandle FS_FOpenFileAppend(const char *qpath);
FileHandle FS_SV_FOpenFileWrite(const char *name);
void FS_CloseFile(FileHandle f);
int FS_Read(void *buffer, int len, FileHandle f);
int FS_Write(const void *buffer, int len, FileHandle f);
void FS_Printf(FileHandle f, const char *fmt, ...);
int FS_Seek(FileHandle f, long offset, int origin);
int FS_FTell(FileHandle f);
void FS_Flush(FileHandle f);
void FS_ForceFlush(FileHandle f);
FILE *FS_FileForHandle(FileHandle f);                // ERROR_DROP for members and free slots
int FS_FileLengthByHandle(FileHandle f);
int FS_FileLength(FILE *f);
int FS_PakIndexForHandle(FileHandle f);
extern int FS_LastPakIndex;

// --- whole files -------------------------------------------------------------------
// The buffer is temporary hunk memory ending in a 0 byte; give it back with
// FS_FreeFile, last in first out. Missing, short or damaged files give -1.
int FS_ReadFile(const char *qpath, void **buffer);
int FS_ReadFileFromPath(const char *qpath, SearchPath *node, bool allowAnyFile, void **buffer);
void FS_FreeFile(void *buffer);
void FS_WriteFile(const char *qpath, const void *buffer, int size);
int FS_LoadStack(void);
bool FS_FileExists(const char *qpath);
bool FS_SV_FileExists(const char *name);
void FS_Remove(const char *osPath);
void FS_HomeRemove(const char *qpath);
void FS_Rename(const char *from, const char *to);
void FS_SV_Rename(const char *from, const char *to);
bool FS_Copyfiles(const char *fromOSPath, const char *toOSPath);   // true when the whole file was copied

// --- pure and referenced lists ---------------------------------------------------
void FS_SetPureList(const char *checksums, const char *names);
void FS_SetReferencedPaks(const char *checksums, const char *names);
void FS_ClearPakReferences(int flags);
void FS_ReorderPurePaks(void);
void FS_SuspendPureList(void);
void FS_RestorePureList(void);
bool FS_IsLocalPureChecksum(int checksum);
const char *FS_LoadedPakChecksums(bool *overflow);   // static buffers, valid until the next call
const char *FS_LoadedPakNames(void);
const char *FS_ReferencedPakNames(void);
const char *FS_ReferencedPakChecksums(void);
const char *FS_ReferencedPakPureChecksums(int maxlen);
bool FS_ComparePaks(char *buffer, int size, bool downloadForm);
bool FS_IsReferencedPakFile(const char *osPath);
bool FS_FileIsInPak(const char *qpath, int *pureChecksum, char *pakName);  // pakName: 260 bytes
void FS_TouchFileInPaks(const char *qpath);
bool FS_CountsAsReference(const char *qpath);
bool FS_ApplyExcludeReference(void);
bool FS_PureListActive(void);

// --- listings ------------------------------------------------------------------------
typedef bool (*FilenameCallback)(const char *name, int length);
char **FS_ListFilteredFiles(const char *path, const char *extension, const char *filter, int *numFiles, int flags);
char **FS_ListFiles(const char *path, const char *extension, int *numFiles);   // free with FS_FreeFileList
void FS_FreeFileList(char **list);
void FS_SetFilenameCallback(FilenameCallback callback);
int FS_AddToFileList(const char *name, char **list, int count);
char *FS_CopyString(const char *text);               // zone copy, free with Z_Free
int FS_GetFileList(const char *path, const char *extension, char *buffer, int size);
int FS_ListModDirectories(char *buffer, int size);
void FS_FilenameCompletion(const char *dir, const char *ext, bool stripExt, void (*callback)(const char *s), int flags);

// --- module file access (owner-checked) ----------------------------------------------
// Hostile names (traversal, ':', absolute, executable extensions) are refused
// with a warning and -1 / 0; a module cannot end the program through a name.
int FS_VM_OpenFile(const char *qpath, FileHandle *f, FileOpenMode mode, HandleOwner owner);
int FS_VM_ReadFile(void *buffer, int len, FileHandle f, HandleOwner owner);
void FS_VM_WriteFile(const void *buffer, int len, FileHandle f, HandleOwner owner);
int FS_VM_SeekFile(FileHandle f, long offset, int origin, HandleOwner owner);
void FS_VM_CloseFile(FileHandle f, HandleOwner owner);
void FS_CloseLeakedHandles(HandleOwner owner);

// --- output pipes ----------------------------------------------------------------------
FileHandle FS_PipeOpenWrite(const char *command, const char *qpath);
void FS_PipeClose(FileHandle f);
