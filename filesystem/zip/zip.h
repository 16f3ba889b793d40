// Zip reader for pk3 archives: end record, central directory walk, local
// header checks and member data (stored, or deflated through zlib's raw
// inflate). Single-disk archives only. Records live in the main zone.
// Every offset and length read from an archive is checked against the
// archive's own bounds before it is used; archives come from any server.
#pragma once

#include <stdint.h>
#include <stdio.h>

enum ZipResult : int {
    ZIP_OK = 0,
    ZIP_ERRNO = -1,            // a stream read or seek failed
    ZIP_END_OF_LIST = -100,
    ZIP_PARAM_ERROR = -102,
    ZIP_BAD_ZIP_FILE = -103,
    ZIP_INTERNAL_ERROR = -104  // allocation failed
};

// Compressed input is read in chunks of this size.
constexpr int ZIP_READ_BUFFER = 65536;
// The end record lies within this many bytes of the end (a 16-bit comment length).
constexpr int ZIP_MAX_BACK_SEARCH = 65535;
constexpr int ZIP_CENTRAL_HEADER_SIZE = 46;
constexpr int ZIP_LOCAL_HEADER_SIZE = 30;

// The decoded central file header.
struct ZipFileInfo {
    int32_t versionMadeBy;
    int32_t versionNeeded;
    int32_t flag;
    int32_t compressionMethod;
    int32_t dosDate;                 // time in the low 16 bits, date in the high 16
    uint32_t crc;
    uint32_t compressedSize;
    uint32_t uncompressedSize;
    int32_t nameLength;
    int32_t extraLength;
    int32_t commentLength;
    int32_t diskNumberStart;
    int32_t internalAttributes;
    uint32_t externalAttributes;
    int32_t seconds, minutes, hours, dayOfMonth, month, year;
};

struct ZipReadState;

struct ZipArchive {
    FILE *stream;
    int32_t numEntries;
    int32_t commentSize;
    int64_t bytesBefore;             // bytes in front of the zip data (a stub)
    int32_t numFile;                 // index of the current entry
    int64_t posInCentralDir;         // from the start of the zip data
    bool currentFileOk;
    int64_t centralPos;              // file position of the end record
    int64_t sizeCentralDir;
    int64_t offsetCentralDir;
    int64_t fileSize;
    ZipFileInfo curFileInfo;
    int64_t curFileOffsetLocalHeader;
    ZipReadState *readState;
};

// Open and close. Zip_Open returns none for a file that is not a readable
// single-disk archive (no message). Zip_Reopen clones an archive's state on a
// new stream of the given path; the clone has no member being read.
ZipArchive *Zip_Open(const char *path);
ZipArchive *Zip_Reopen(const char *path, const ZipArchive *archive);
int Zip_Close(ZipArchive *archive);

int Zip_GetGlobalInfo(ZipArchive *archive, int *numEntries, int *commentSize);
int Zip_GetGlobalComment(ZipArchive *archive, char *buffer, int size);

// Moving through the central directory; the entry read becomes current.
int Zip_GoToFirstFile(ZipArchive *archive);
int Zip_GoToNextFile(ZipArchive *archive);
int Zip_GetCurrentOffset(ZipArchive *archive, int64_t *pos);
int Zip_SetCurrentOffset(ZipArchive *archive, int64_t pos);
int Zip_LocateFile(ZipArchive *archive, const char *name, int caseSensitivity);
// A name shorter than its buffer is terminated; a longer one is cut and not
// terminated (the caller terminates the buffer's last byte).
int Zip_GetCurrentFileInfo(ZipArchive *archive, ZipFileInfo *info, char *name, int nameSize,
                           void *extra, int extraSize, char *comment, int commentSize);

// Reading the current member. Zip_ReadCurrentFile returns the bytes read, 0 at
// the end, or a negative ZipResult/zlib code. When the last byte of a member
// has been produced its CRC-32 is compared with the central one; a mismatch
// is ZIP_BAD_ZIP_FILE.
int Zip_OpenCurrentFile(ZipArchive *archive);
int Zip_ReadCurrentFile(ZipArchive *archive, void *buffer, int length);
int64_t Zip_Tell(ZipArchive *archive);
int Zip_Eof(ZipArchive *archive);
int Zip_GetLocalExtra(ZipArchive *archive, void *buffer, int size);
int Zip_CloseCurrentFile(ZipArchive *archive);

// zlib's allocation hooks over the main zone.
void *Zip_Alloc(void *opaque, unsigned items, unsigned size);
void Zip_Free(void *opaque, void *block);
