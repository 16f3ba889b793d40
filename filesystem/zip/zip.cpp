// Zip reader: finds the end record, walks the central directory and reads
// member data. Offsets are kept in 64 bits and checked against the file's size
// and the central directory's bounds, so a crafted archive cannot make the
// reader seek or allocate beyond what the file holds.
#include "filesystem/zip/zip.h"

#include <string.h>
#include <zlib.h>

#include "core/byte_reader.h"
#include "core/core.h"
#include "core/sys.h"

// Everything needed to read one open member. The archive owns it through readState;
// Zip_OpenCurrentFile creates it and Zip_CloseCurrentFile frees it.
struct ZipReadState {
    unsigned char *readBuffer;       // ZIP_READ_BUFFER bytes of compressed input
    // next_in and avail_in also serve stored members, as the cursor into readBuffer.
    z_stream stream;
    bool streamInitialised;
    bool ended;                      // the deflate stream reported its end
    int64_t posInZipFile;            // offset of the member's data
    int64_t offsetLocalExtra;
    int32_t sizeLocalExtra;
    // How far Zip_GetLocalExtra has read, so that repeated calls continue.
    int32_t posLocalExtra;
    uint32_t crc32Wait;              // the central crc
    uint32_t crc32;                  // running crc of the bytes produced
    uint32_t restReadCompressed;
    uint32_t restReadUncompressed;
    uint32_t compressedSize;
    uint64_t totalOut;
    // Borrowed from the archive, so closing the member leaves it open.
    FILE *file;
    int32_t compressionMethod;
    // Bytes in front of the archive proper; added to its recorded offsets to get file positions.
    int64_t bytesBefore;
    int64_t nextRead;                // file position of the next compressed chunk
};

// Seeks to an absolute position that must lie within the file.
static bool Zip_SeekTo(FILE *f, int64_t pos, int64_t fileSize) {
    // The end of the file itself is a valid position; a read from there then fails in
    // Zip_ReadExact unless its length is 0.
    if (pos < 0 || pos > fileSize)
        return false;
    return fseek(f, (long)pos, SEEK_SET) == 0;
}

static bool Zip_ReadExact(FILE *f, void *buf, size_t len) {
    // A short read counts as failure. Length 0 succeeds without touching the buffer.
    return len == 0 || fread(buf, 1, len, f) == len;
}

void *Zip_Alloc(void *opaque, unsigned items, unsigned size) {
    // Multiplied in 64 bits so the product cannot wrap before the limit is tested; the limit also
    // keeps the cast to int below in range. zlib takes NULL as out of memory.
    uint64_t n = (uint64_t)items * size;
    if (n == 0 || n > 0x10000000)    // zlib asks for well under 1 MB
        return NULL;
    return Z_MallocGeneral((int)n);
}

void Zip_Free(void *opaque, void *block) {
    if (block)
        Z_Free(block);
}

// The file position of the end-of-central-directory record, or 0.
static int64_t Zip_FindCentralDirEnd(FILE *f, int64_t *fileSizeOut) {
    if (fseek(f, 0, SEEK_END) != 0)
        return 0;
    long endPos = ftell(f);
    if (endPos < 0)
        return 0;
    int64_t fileSize = endPos;
    *fileSizeOut = fileSize;
    if (fileSize < 5)
        return 0;
    // The end record may be followed by a comment, so the search walks backwards from the end of
    // the file, up to this limit.
    int64_t maxBack = fileSize < ZIP_MAX_BACK_SEARCH ? fileSize : ZIP_MAX_BACK_SEARCH;
    // The 4 extra bytes make neighbouring blocks overlap, so a signature across a block border is
    // still found. In a 5000-byte file the first block covers 3972 to 4999 and the next 2948 to
    // 3975, if the limit allows a second one.
    unsigned char buf[1024 + 4];
    int64_t back = 4;
    while (back < maxBack) {
        back = back + 1024 > maxBack ? maxBack : back + 1024;
        int64_t readPos = fileSize - back;
        int64_t readSize = back < (int64_t)sizeof(buf) ? back : (int64_t)sizeof(buf);
        if (fseek(f, (long)readPos, SEEK_SET) != 0 || !Zip_ReadExact(f, buf, (size_t)readSize))
            return 0;
        // Scanning from the back makes the last signature in the file win. Starting at readSize -
        // 4 keeps buf[i + 3] inside the bytes read.
        for (int64_t i = readSize - 4; i >= 0; i--) {
            if (buf[i] == 'P' && buf[i + 1] == 'K' && buf[i + 2] == 5 && buf[i + 3] == 6) {
                int64_t pos = readPos + i;
                return pos;          // 0 means "not found" as well
            }
        }
    }
    return 0;
}

// Opens the archive and checks its end record. The result has no current entry yet: call
// Zip_GoToFirstFile or Zip_SetCurrentOffset before locating or opening a member.
ZipArchive *Zip_Open(const char *path) {
    FILE *f = Sys_OpenFile(path, "rb");
    if (!f)
        return NULL;
    int64_t fileSize = 0;
    int64_t centralPos = Zip_FindCentralDirEnd(f, &fileSize);
    unsigned char rec[22];
    // The fixed part of the end record is 22 bytes and must fit before the end of the file.
    bool ok = centralPos > 0 && centralPos <= fileSize - 22 && fseek(f, (long)centralPos, SEEK_SET) == 0 &&
              Zip_ReadExact(f, rec, sizeof(rec));
    if (ok) {
        uint32_t disk = Com_LoadLittle16(rec + 4), diskCd = Com_LoadLittle16(rec + 6);
        uint32_t entriesDisk = Com_LoadLittle16(rec + 8), entries = Com_LoadLittle16(rec + 10);
        // Held in 64 bits because the sum of two 32-bit fields may exceed 32 bits.
        int64_t sizeCd = Com_LoadLittle32(rec + 12), offsetCd = Com_LoadLittle32(rec + 16);
        uint32_t commentSize = Com_LoadLittle16(rec + 20);
        // The central directory must end at or before the end record.
        if (disk != 0 || diskCd != 0 || entriesDisk != entries || centralPos < offsetCd + sizeCd) {
            ok = false;
        } else {
            ZipArchive *z = (ZipArchive *)Z_MallocGeneral(sizeof(ZipArchive));
            // From here on the archive owns the stream, and Zip_Close closes it.
            z->stream = f;
            z->numEntries = (int32_t)entries;
            z->commentSize = (int32_t)commentSize;
            // Data put in front of the archive shifts everything by the same amount. With the end
            // record at 10500, offsetCd 9000 and sizeCd 1000, bytesBefore is 500.
            z->bytesBefore = centralPos - (offsetCd + sizeCd);
            z->centralPos = centralPos;
            z->sizeCentralDir = sizeCd;
            z->offsetCentralDir = offsetCd;
            z->fileSize = fileSize;
            z->numFile = 0;
            // Kept as an offset inside the archive, without bytesBefore.
            z->posInCentralDir = offsetCd;
            z->currentFileOk = false;
            z->readState = NULL;
            return z;
        }
    }
    fclose(f);
    return NULL;
}

// Gives a second, independent handle without parsing the end record again. The path must name the
// same file, as the copied offsets are not checked anew; the copy starts at the source's current
// entry.
ZipArchive *Zip_Reopen(const char *path, const ZipArchive *archive) {
    if (!archive)
        return NULL;
    FILE *f = Sys_OpenFile(path, "rb");
    if (!f)
        return NULL;
    ZipArchive *z = (ZipArchive *)Z_MallocGeneral(sizeof(ZipArchive));
    *z = *archive;
    z->stream = f;
    // An open member belongs to the source archive. Sharing its state would free it twice.
    z->readState = NULL;
    return z;
}

int Zip_Close(ZipArchive *archive) {
    if (!archive)
        return ZIP_PARAM_ERROR;
    // The member's state is reached through the archive, so it has to go first.
    if (archive->readState)
        Zip_CloseCurrentFile(archive);
    fclose(archive->stream);
    Z_Free(archive);
    return ZIP_OK;
}

int Zip_GetGlobalInfo(ZipArchive *archive, int *numEntries, int *commentSize) {
    if (!archive)
        return ZIP_PARAM_ERROR;
    if (numEntries)
        *numEntries = archive->numEntries;
    if (commentSize)
        *commentSize = archive->commentSize;
    return ZIP_OK;
}

// Returns the number of bytes copied. The text is terminated only if it is shorter than the
// buffer: a 10-byte comment read with size 4 gives 4 bytes and no terminator.
int Zip_GetGlobalComment(ZipArchive *archive, char *buffer, int size) {
    if (!archive)
        return ZIP_PARAM_ERROR;
    if (size < 0)
        return ZIP_PARAM_ERROR;
    int n = archive->commentSize < size ? archive->commentSize : size;
    // A comment length that runs past the end of the file reads what exists.
    int64_t avail = archive->fileSize - (archive->centralPos + 22);
    // If the record states 50 bytes but only 20 follow it, 20 are read.
    if (n > avail)
        n = (int)(avail > 0 ? avail : 0);
    if (!Zip_SeekTo(archive->stream, archive->centralPos + 22, archive->fileSize))
        return ZIP_ERRNO;
    if (n > 0 && !Zip_ReadExact(archive->stream, buffer, (size_t)n))
        return ZIP_ERRNO;
    if (buffer && n < size)
        buffer[n] = 0;
    return n;
}

// Reads the central header at posInCentralDir. Each entry, with its variable
// parts, must lie inside the central directory.
static int Zip_ReadCentralHeader(ZipArchive *z, ZipFileInfo *infoOut, int64_t *localOffsetOut, char *name,
                                 int nameSize, void *extra, int extraSize, char *comment, int commentSize) {
    unsigned char h[ZIP_CENTRAL_HEADER_SIZE];
    int64_t cdEnd = z->offsetCentralDir + z->sizeCentralDir;
    // The fixed header must fit between the current position and the end of the directory before
    // anything is read.
    if (z->posInCentralDir < z->offsetCentralDir || z->posInCentralDir > cdEnd - ZIP_CENTRAL_HEADER_SIZE)
        return ZIP_BAD_ZIP_FILE;
    if (!Zip_SeekTo(z->stream, z->bytesBefore + z->posInCentralDir, z->fileSize) ||
        !Zip_ReadExact(z->stream, h, sizeof(h)))
        return ZIP_ERRNO;
    if (Com_LoadLittle32(h) != 0x02014b50)
        return ZIP_BAD_ZIP_FILE;
    ZipFileInfo info;
    info.versionMadeBy = (int32_t)Com_LoadLittle16(h + 4);
    info.versionNeeded = (int32_t)Com_LoadLittle16(h + 6);
    info.flag = (int32_t)Com_LoadLittle16(h + 8);
    info.compressionMethod = (int32_t)Com_LoadLittle16(h + 10);
    info.dosDate = (int32_t)Com_LoadLittle32(h + 12);
    info.crc = Com_LoadLittle32(h + 16);
    info.compressedSize = Com_LoadLittle32(h + 20);
    info.uncompressedSize = Com_LoadLittle32(h + 24);
    info.nameLength = (int32_t)Com_LoadLittle16(h + 28);
    info.extraLength = (int32_t)Com_LoadLittle16(h + 30);
    info.commentLength = (int32_t)Com_LoadLittle16(h + 32);
    info.diskNumberStart = (int32_t)Com_LoadLittle16(h + 34);
    info.internalAttributes = (int32_t)Com_LoadLittle16(h + 36);
    info.externalAttributes = Com_LoadLittle32(h + 38);
    int64_t localOffset = Com_LoadLittle32(h + 42);
    // Time is in the low 16 bits and date in the high 16, with seconds in steps of two. For
    // example 0x586F73CA gives 14:30:20 on day 15, a stored month of 3 and the year 44 + 1980 =
    // 2024.
    uint32_t date = (uint32_t)info.dosDate;
    info.seconds = (int32_t)((date & 0x1f) * 2);
    info.minutes = (int32_t)((date >> 5) & 0x3f);
    info.hours = (int32_t)((date >> 11) & 0x1f);
    info.dayOfMonth = (int32_t)((date >> 16) & 0x1f);
    // Months count from 0, so a stored 3 becomes 2.
    info.month = (int32_t)(((date >> 21) & 0x0f)) - 1;
    info.year = (int32_t)((date >> 25) + 1980);

    // Name, extra field and comment together must fit in what the directory has left after the
    // fixed header. The 64-bit sum cannot overflow.
    int64_t variable = (int64_t)info.nameLength + info.extraLength + info.commentLength;
    if (variable > cdEnd - ZIP_CENTRAL_HEADER_SIZE - z->posInCentralDir)
        return ZIP_BAD_ZIP_FILE;

    // The stream sits right after the fixed header; read the parts asked for,
    // skipping what precedes them.
    int64_t skip = 0;
    // A 300-byte name read into 256 bytes fills the buffer without a terminator and leaves 44
    // bytes to skip, so that the next part is read from its true start.
    if (name && nameSize > 0) {
        int n = info.nameLength < nameSize ? info.nameLength : nameSize;
        if (!Zip_ReadExact(z->stream, name, (size_t)n))
            return ZIP_ERRNO;
        if (info.nameLength < nameSize)
            name[info.nameLength] = 0;
        skip = info.nameLength - n;
    } else {
        skip = info.nameLength;
    }
    if (extra && extraSize > 0) {
        if (skip && fseek(z->stream, (long)skip, SEEK_CUR) != 0)
            return ZIP_ERRNO;
        int n = info.extraLength < extraSize ? info.extraLength : extraSize;
        if (!Zip_ReadExact(z->stream, extra, (size_t)n))
            return ZIP_ERRNO;
        // Assigned, not added: the earlier skip was used up by the seek above. In the other branch
        // no seek took place, so the extra length is added to what is still pending.
        skip = info.extraLength - n;
    } else {
        skip += info.extraLength;
    }
    if (comment && commentSize > 0) {
        if (skip && fseek(z->stream, (long)skip, SEEK_CUR) != 0)
            return ZIP_ERRNO;
        int n = info.commentLength < commentSize ? info.commentLength : commentSize;
        if (!Zip_ReadExact(z->stream, comment, (size_t)n))
            return ZIP_ERRNO;
        if (info.commentLength < commentSize)
            comment[info.commentLength] = 0;
    }
    // Both outputs are written only after every read has succeeded, so a failure leaves the
    // caller's values alone.
    if (infoOut)
        *infoOut = info;
    if (localOffsetOut)
        *localOffsetOut = localOffset;
    return ZIP_OK;
}

// Loads the entry at posInCentralDir into curFileInfo. Every change of position ends here, so
// currentFileOk tells whether the cached header belongs to the current position.
static int Zip_ReadCurrent(ZipArchive *z) {
    int err = Zip_ReadCentralHeader(z, &z->curFileInfo, &z->curFileOffsetLocalHeader, NULL, 0, NULL, 0, NULL, 0);
    z->currentFileOk = err == ZIP_OK;
    return err;
}

int Zip_GoToFirstFile(ZipArchive *archive) {
    if (!archive)
        return ZIP_PARAM_ERROR;
    archive->posInCentralDir = archive->offsetCentralDir;
    archive->numFile = 0;
    return Zip_ReadCurrent(archive);
}

int Zip_GoToNextFile(ZipArchive *archive) {
    if (!archive)
        return ZIP_PARAM_ERROR;
    // The end is decided by the entry count, so the normal end of the list is told apart from a
    // damaged header.
    if (!archive->currentFileOk || archive->numFile + 1 >= archive->numEntries)
        return ZIP_END_OF_LIST;
    const ZipFileInfo &i = archive->curFileInfo;
    // Entries have no index; the next one starts right after this one's fixed header, name, extra
    // field and comment. The step must be taken before Zip_ReadCurrent overwrites those lengths.
    archive->posInCentralDir += ZIP_CENTRAL_HEADER_SIZE + (int64_t)i.nameLength + i.extraLength + i.commentLength;
    archive->numFile++;
    return Zip_ReadCurrent(archive);
}

// The offset leaves out bytesBefore and can be handed back to Zip_SetCurrentOffset to return to
// this entry.
int Zip_GetCurrentOffset(ZipArchive *archive, int64_t *pos) {
    if (!archive)
        return ZIP_PARAM_ERROR;
    *pos = archive->posInCentralDir;
    return ZIP_OK;
}

// Jumps straight to an entry without walking the directory. Whether a valid header was found there
// shows in currentFileOk, which Zip_OpenCurrentFile tests.
int Zip_SetCurrentOffset(ZipArchive *archive, int64_t pos) {
    if (!archive)
        return ZIP_PARAM_ERROR;
    archive->posInCentralDir = pos;
    Zip_ReadCurrent(archive);
    return ZIP_OK;
}

// Only a caseSensitivity of 1 compares exactly; other values fold ASCII letters. Slashes and
// backslashes stay distinct here, unlike in FS_PathCompare.
static int Zip_NameCompare(const char *a, const char *b, int caseSensitivity) {
    for (;; a++, b++) {
        int ca = (unsigned char)*a, cb = (unsigned char)*b;
        if (caseSensitivity != 1) {
            if (ca >= 'a' && ca <= 'z') ca -= 'a' - 'A';
            if (cb >= 'a' && cb <= 'z') cb -= 'a' - 'A';
        }
        if (ca != cb)
            return ca < cb ? -1 : 1;
        if (!ca)
            return 0;
    }
}

// Walks the directory from the first entry. On success the match becomes the current entry; on
// failure the previous position is restored, and a search without a match returns ZIP_END_OF_LIST.
int Zip_LocateFile(ZipArchive *archive, const char *name, int caseSensitivity) {
    if (!archive)
        return ZIP_PARAM_ERROR;
    if (strlen(name) > 255)
        return ZIP_PARAM_ERROR;
    if (!archive->currentFileOk)
        return ZIP_END_OF_LIST;
    int32_t savedNum = archive->numFile;
    int64_t savedPos = archive->posInCentralDir;
    int err = Zip_GoToFirstFile(archive);
    while (err == ZIP_OK) {
        char current[257];
        // The cached header holds lengths but no name, so the entry is read a second time to get
        // it.
        err = Zip_ReadCentralHeader(archive, NULL, NULL, current, 256, NULL, 0, NULL, 0);
        if (err != ZIP_OK)
            break;
        // A name of 256 bytes or more arrives without a terminator. Cut at 256 it still cannot
        // equal the wanted name, which has at most 255.
        current[256] = 0;
        if (Zip_NameCompare(current, name, caseSensitivity) == 0)
            return ZIP_OK;
        err = Zip_GoToNextFile(archive);
    }
    archive->numFile = savedNum;
    archive->posInCentralDir = savedPos;
    // Restoring the numbers is not enough: the cached header must be loaded again to match them.
    Zip_ReadCurrent(archive);
    return err;
}

int Zip_GetCurrentFileInfo(ZipArchive *archive, ZipFileInfo *info, char *name, int nameSize, void *extra,
                           int extraSize, char *comment, int commentSize) {
    if (!archive)
        return ZIP_PARAM_ERROR;
    // Reads the header again from the file, so the truncation and termination rules of
    // Zip_ReadCentralHeader apply to name and comment.
    return Zip_ReadCentralHeader(archive, info, NULL, name, nameSize, extra, extraSize, comment, commentSize);
}

int Zip_CloseCurrentFile(ZipArchive *archive) {
    if (!archive)
        return ZIP_PARAM_ERROR;
    ZipReadState *s = archive->readState;
    if (!s)
        return ZIP_PARAM_ERROR;
    Z_Free(s->readBuffer);
    // inflateEnd works on the stream inside the state, so it must run before the state is freed.
    // Stored members never set the stream up.
    if (s->streamInitialised)
        inflateEnd(&s->stream);
    Z_Free(s);
    archive->readState = NULL;
    return ZIP_OK;
}

// Compares the local header with the central one and prepares reading; no member data is read yet.
// An archive has one open member at a time, so an earlier one is closed first.
int Zip_OpenCurrentFile(ZipArchive *archive) {
    if (!archive || !archive->currentFileOk)
        return ZIP_PARAM_ERROR;
    if (archive->readState)
        Zip_CloseCurrentFile(archive);
    const ZipFileInfo &ci = archive->curFileInfo;

    // The local header and the data must lie before the central directory.
    int64_t local = archive->curFileOffsetLocalHeader;
    unsigned char h[ZIP_LOCAL_HEADER_SIZE];
    if (local > archive->offsetCentralDir - ZIP_LOCAL_HEADER_SIZE)
        return ZIP_BAD_ZIP_FILE;
    if (!Zip_SeekTo(archive->stream, archive->bytesBefore + local, archive->fileSize) ||
        !Zip_ReadExact(archive->stream, h, sizeof(h)))
        return ZIP_BAD_ZIP_FILE;
    uint32_t flag = Com_LoadLittle16(h + 6), method = Com_LoadLittle16(h + 8);
    uint32_t nameLen = Com_LoadLittle16(h + 26), extraLen = Com_LoadLittle16(h + 28);
    // The method must agree in both headers and be 0 (stored) or 8 (deflate), the two that
    // Zip_ReadCurrentFile handles.
    if (Com_LoadLittle32(h) != 0x04034b50 || (int32_t)method != ci.compressionMethod || (method != 0 && method != 8))
        return ZIP_BAD_ZIP_FILE;
    // With bit 3 of the flags set, the zip format puts CRC and sizes after the data, so the local
    // fields are not compared and the central values count.
    if (!(flag & 8) && (Com_LoadLittle32(h + 14) != ci.crc || Com_LoadLittle32(h + 18) != ci.compressedSize ||
                        Com_LoadLittle32(h + 22) != ci.uncompressedSize))
        return ZIP_BAD_ZIP_FILE;
    if ((int32_t)nameLen != ci.nameLength)
        return ZIP_BAD_ZIP_FILE;
    // The extra field may differ in length between the two headers, so the data position has to
    // use the local one.
    int64_t dataPos = local + ZIP_LOCAL_HEADER_SIZE + nameLen + extraLen;
    // The signed 64-bit difference turns negative when the data would start past the directory,
    // and then even a size of 0 is refused.
    if ((int64_t)ci.compressedSize > archive->offsetCentralDir - dataPos)
        return ZIP_BAD_ZIP_FILE;

    ZipReadState *s = (ZipReadState *)Z_MallocGeneral(sizeof(ZipReadState));
    s->readBuffer = (unsigned char *)Z_MallocGeneral(ZIP_READ_BUFFER);
    s->crc32Wait = ci.crc;
    s->crc32 = 0;
    s->compressionMethod = ci.compressionMethod;
    s->restReadCompressed = ci.compressedSize;
    s->compressedSize = ci.compressedSize;
    s->restReadUncompressed = ci.uncompressedSize;
    s->posInZipFile = dataPos;
    s->offsetLocalExtra = local + ZIP_LOCAL_HEADER_SIZE + nameLen;
    s->sizeLocalExtra = (int32_t)extraLen;
    s->posLocalExtra = 0;
    s->file = archive->stream;
    s->bytesBefore = archive->bytesBefore;
    // A real file position, bytesBefore included, unlike posInZipFile.
    s->nextRead = archive->bytesBefore + dataPos;
    s->totalOut = 0;
    s->ended = false;
    s->streamInitialised = false;
    memset(&s->stream, 0, sizeof(s->stream));
    if (method == 8) {
        s->stream.zalloc = Zip_Alloc;
        s->stream.zfree = Zip_Free;
        s->stream.opaque = NULL;
        // Negative window bits select raw deflate, which is how zip stores it, without a zlib
        // header or trailer.
        if (inflateInit2(&s->stream, -MAX_WBITS) != Z_OK) {
            // readState has not been set yet, so Zip_CloseCurrentFile could not release these.
            Z_Free(s->readBuffer);
            Z_Free(s);
            return ZIP_INTERNAL_ERROR;
        }
        s->streamInitialised = true;
    }
    archive->readState = s;
    return ZIP_OK;
}

// Checks the member's CRC once its last byte has been produced.
static int Zip_FinishChunk(ZipReadState *s, int produced) {
    // A member that is only partly read is not verified. On a mismatch the last call returns the
    // error in place of its byte count, although the bytes are already in the buffer.
    if (s->restReadUncompressed == 0 && s->crc32 != s->crc32Wait) {
        Com_Print("^3Zip_ReadCurrentFile: member data does not match its CRC (%08x, expected %08x)\n",
                  (unsigned)s->crc32, (unsigned)s->crc32Wait);
        return ZIP_BAD_ZIP_FILE;
    }
    return produced;
}

// Returns the number of bytes produced, 0 when nothing is left, or an error code. Both methods
// share the refill step at the top of the loop.
int Zip_ReadCurrentFile(ZipArchive *archive, void *buffer, int length) {
    if (!archive)
        return ZIP_PARAM_ERROR;
    ZipReadState *s = archive->readState;
    if (!s)
        return ZIP_PARAM_ERROR;
    if (!s->readBuffer)
        return ZIP_END_OF_LIST;
    if (length <= 0 || s->restReadUncompressed == 0 || s->ended)
        return 0;
    // Capped at what the directory says is left, so a request for 4096 bytes with 1000 remaining
    // yields at most 1000.
    uint32_t want = (uint32_t)length < s->restReadUncompressed ? (uint32_t)length : s->restReadUncompressed;
    unsigned char *out = (unsigned char *)buffer;
    uint32_t done = 0;
    while (done < want) {
        // Refills only when the previous chunk is used up, since unread input may carry over from
        // one call to the next.
        if (s->stream.avail_in == 0 && s->restReadCompressed > 0) {
            uint32_t chunk = s->restReadCompressed < (uint32_t)ZIP_READ_BUFFER ? s->restReadCompressed
                                                                              : (uint32_t)ZIP_READ_BUFFER;
            // Seek before every chunk: other handles may share this stream.
            if (!Zip_SeekTo(s->file, s->nextRead, archive->fileSize))
                return ZIP_ERRNO;
            if (!Zip_ReadExact(s->file, s->readBuffer, chunk))
                return ZIP_ERRNO;
            // Advanced only after a complete read, so it still points at the failed chunk after an
            // error.
            s->nextRead += chunk;
            s->restReadCompressed -= chunk;
            s->stream.next_in = s->readBuffer;
            s->stream.avail_in = chunk;
        }
        if (s->compressionMethod == 0) {
            uint32_t n = want - done < s->stream.avail_in ? want - done : s->stream.avail_in;
            if (n == 0)
                break;   // the stored bytes ended before the stated length (none read yet: no input pointer)
            memcpy(out + done, s->stream.next_in, n);
            s->crc32 = (uint32_t)crc32(s->crc32, out + done, n);
            s->stream.next_in += n;
            s->stream.avail_in -= n;
            done += n;
            s->totalOut += n;
            s->restReadUncompressed -= n;
            if (s->stream.avail_in == 0 && s->restReadCompressed == 0)
                break;
        } else {
            s->stream.next_out = out + done;
            // inflate may write no more than the bytes still wanted, even if the stream holds more
            // than its stated size.
            s->stream.avail_out = want - done;
            int err = inflate(&s->stream, Z_SYNC_FLUSH);
            // The distance next_out has moved is the number of bytes produced. It is counted
            // before err is examined, because the final call can deliver data as well.
            uint32_t n = (uint32_t)(s->stream.next_out - (out + done));
            s->crc32 = (uint32_t)crc32(s->crc32, out + done, n);
            done += n;
            s->totalOut += n;
            s->restReadUncompressed -= n;
            if (err == Z_STREAM_END) {
                // Makes later calls return 0 instead of calling inflate on a finished stream.
                s->ended = true;
                break;
            }
            if (err != Z_OK)
                return err < 0 ? err : ZIP_BAD_ZIP_FILE;
        }
    }
    return Zip_FinishChunk(s, (int)done);
}

// Counts uncompressed bytes handed out, not a position in the archive file.
int64_t Zip_Tell(ZipArchive *archive) {
    if (!archive || !archive->readState)
        return ZIP_PARAM_ERROR;
    return (int64_t)archive->readState->totalOut;
}

// Judged by the stated uncompressed size: 1 once all of those bytes have been produced.
int Zip_Eof(ZipArchive *archive) {
    if (!archive || !archive->readState)
        return ZIP_PARAM_ERROR;
    return archive->readState->restReadUncompressed == 0 ? 1 : 0;
}

// A NULL buffer asks how many bytes are left. Otherwise each call continues where the last one
// stopped and returns 0 at the end.
int Zip_GetLocalExtra(ZipArchive *archive, void *buffer, int size) {
    if (!archive || !archive->readState)
        return ZIP_PARAM_ERROR;
    ZipReadState *s = archive->readState;
    int left = s->sizeLocalExtra - s->posLocalExtra;
    if (!buffer)
        return left;
    int n = size < left ? size : left;
    if (n <= 0)
        return 0;
    // This moves the shared stream, which does not disturb member reads because each chunk seeks
    // to nextRead first.
    if (!Zip_SeekTo(archive->stream, s->bytesBefore + s->offsetLocalExtra + s->posLocalExtra, archive->fileSize) ||
        !Zip_ReadExact(archive->stream, buffer, (size_t)n))
        return ZIP_ERRNO;
    s->posLocalExtra += n;
    return n;
}
