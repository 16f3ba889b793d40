// URL downloads from a map-download service ("download" and "dlmap"): one transfer at
// a time through libcurl's multi interface, driven once per client frame. The pack is
// written under a temporary name, checked, and only then renamed into the game folder.
#include <cstdio>
#include <cstring>

#include "client/cl_local.h"
#include "core/sys.h"
#include "filesystem/filesystem.h"

#ifdef VORN_HAVE_CURL
#include <curl/curl.h>
#endif

// [SECTION] helpers (no libcurl needed)

bool CL_LooksLikeZip(const uint8_t *data, int length) {
    // A zip opens with a local file header (PK 3 4). An archive without entries starts with the
    // end record (PK 5 6), which takes at least 22 bytes, and the length test comes first so the
    // four bytes can be read.
    return length >= 22 && data[0] == 'P' && data[1] == 'K' &&
           ((data[2] == 3 && data[3] == 4) || (data[2] == 5 && data[3] == 6));
}

// Accepts printable ASCII other than / : and \. Bytes of 128 and up are refused whether char is
// signed (they come out below 32) or unsigned (above 126). An empty name passes, so callers handle
// that case themselves.
bool Com_DL_ValidFileName(const char *name) {
    for (const char *c = name; *c; c++)
        if (*c < 32 || *c > 126 || *c == '/' || *c == ':' || *c == '\\')
            return false;
    return true;
}

// The digit after the point counts tenths of a megabyte, about 104857 bytes each. For 1572864
// bytes that is 1 whole and 15 tenths, 15 % 10 = 5, printed as 1.5MB.
void Com_DL_FormatSize(char *buffer, int size, int64_t bytes) {
    if (bytes < 1024)
        Com_sprintf(buffer, size, "%ib", (int)bytes);
    else if (bytes < 1048576)
        Com_sprintf(buffer, size, "%iKB", (int)(bytes / 1024));
    else
        Com_sprintf(buffer, size, "%i.%iMB", (int)(bytes / 1048576), (int)((bytes / 104857) % 10));
}

const char *Com_DL_FindText(const char *text, const char *pattern) {
    size_t n = strlen(pattern);
    for (; *text; text++)
        if (!Y_strnicmp(text, pattern, (int)n))
            return text;
    return nullptr;
}

// Percent-encodes whatever is not an unreserved URL character: "my map" becomes "my%20map". A name
// too long for the buffer is cut, and the result is terminated as long as size is at least 1.
void Com_DL_EncodeName(char *out, int size, const char *name) {
    static const char hex[] = "0123456789ABCDEF";
    int n = 0;
    for (const unsigned char *c = (const unsigned char *)name; *c && n < size - 1; c++) {
        bool plain = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9') || *c == '-' ||
                     *c == '.' || *c == '_' || *c == '~';
        if (plain) {
            out[n++] = (char)*c;
        } else {
            // An escape takes three characters and the terminator one more; stopping here keeps a
            // half-written %XX out of the result.
            if (n + 3 > size - 1)
                break;
            out[n++] = '%';
            out[n++] = hex[*c >> 4];
            out[n++] = hex[*c & 15];
        }
    }
    out[n] = '\0';
}

#ifdef VORN_HAVE_CURL

// [SECTION] the transfer record

struct UrlDownload {
    char       URL[260];
    // Path below the home directory, game folder included. While it is non-empty, Com_DL_Cleanup
    // deletes that file, so Com_DL_Install clears it after the rename.
    char       TempName[264];
    char       Name[260];
    char       gameDir[260];
    char       info[324];
    CURL      *transfer;
    CURLM     *multi;
    // 0 until the signature has been accepted; Com_DL_Install takes 0 as a body too short to
    // judge.
    FileHandle file;
    int64_t    Size, Count;
    int        headerCheck;
    // Passed as 0 by the console commands. Non-zero publishes progress in the cl_download* cvars,
    // lets Escape abort while connected, and makes the end of the transfer act on the connection
    // or demo.
    int        automatic;
    uint8_t    head[22];   // the first bytes, held until the signature can be judged
    int        headLength;
    int        failed;     // a callback refused the transfer
    // Com_DL_Cleanup zeroes this table, so Com_DL_Begin has to fill it again before its first
    // libcurl call.
    struct {
        char *(*version)(void);
        CURL *(*easy_init)(void);
        CURLcode (*easy_setopt)(CURL *, CURLoption, ...);
        CURLcode (*easy_perform)(CURL *);
        void (*easy_cleanup)(CURL *);
        CURLcode (*easy_getinfo)(CURL *, CURLINFO, ...);
        const char *(*easy_strerror)(CURLcode);
        CURLM *(*multi_init)(void);
        CURLMcode (*multi_add_handle)(CURLM *, CURL *);
        CURLMcode (*multi_remove_handle)(CURLM *, CURL *);
        CURLMcode (*multi_perform)(CURLM *, int *);
        CURLMcode (*multi_cleanup)(CURLM *);
        CURLMsg *(*multi_info_read)(CURLM *, int *);
        const char *(*multi_strerror)(CURLMcode);
    } fn;
};

static UrlDownload dl;
static ConsoleVariable *dl_maxSize;

static void Com_DL_LoadEntryPoints(UrlDownload *d) {
    d->fn.version = curl_version;
    d->fn.easy_init = curl_easy_init;
    d->fn.easy_setopt = curl_easy_setopt;
    d->fn.easy_perform = curl_easy_perform;
    d->fn.easy_cleanup = curl_easy_cleanup;
    d->fn.easy_getinfo = curl_easy_getinfo;
    d->fn.easy_strerror = curl_easy_strerror;
    d->fn.multi_init = curl_multi_init;
    d->fn.multi_add_handle = curl_multi_add_handle;
    d->fn.multi_remove_handle = curl_multi_remove_handle;
    d->fn.multi_perform = curl_multi_perform;
    d->fn.multi_cleanup = curl_multi_cleanup;
    d->fn.multi_info_read = curl_multi_info_read;
    d->fn.multi_strerror = curl_multi_strerror;
}

// Falls back to 1024 MB while the cvar is unregistered and to 1 MB for values below 1. The cast
// precedes the multiplication because 4096 MB is 4294967296 bytes, too much for a 32-bit int.
static int64_t Com_DL_SizeCap(void) {
    int mb = dl_maxSize ? dl_maxSize->integer : 1024;
    return (int64_t)(mb > 0 ? mb : 1) * 1024 * 1024;
}

static const char *Com_DL_HomePath(const char *name) {
    return Com_TempFormat("%s%c%s", FS_GetHomePath(), '\\', name);
}

static bool Com_DL_Exists(const char *name) {
    FILE *f = Sys_OpenFile(Com_DL_HomePath(name), "rb");
    if (!f)
        return false;
    fclose(f);
    return true;
}

int Com_DL_InProgress(void) { return dl.transfer && dl.URL[0]; }

// Returns the record to idle from whatever point a transfer reached. Handles, file and temporary
// name are tested first, so a call on an idle record releases nothing twice.
void Com_DL_Cleanup(void) {
    // libcurl wants the easy handle taken out of the multi handle before either is destroyed,
    // hence this order of three calls.
    if (dl.multi && dl.transfer)
        dl.fn.multi_remove_handle(dl.multi, dl.transfer);
    if (dl.transfer)
        dl.fn.easy_cleanup(dl.transfer);
    if (dl.multi)
        dl.fn.multi_cleanup(dl.multi);
    dl.transfer = nullptr;
    dl.multi = nullptr;
    // Closed before the FS_Remove below, because Windows can refuse to delete a file that is still
    // open.
    if (dl.file) {
        FS_CloseFile(dl.file);
        dl.file = 0;
    }
    if (dl.automatic) {
        Cvar_Set("cl_downloadName", "");
        Cvar_Set("cl_downloadSize", "0");
        Cvar_Set("cl_downloadCount", "0");
        Cvar_Set("cl_downloadTime", "0");
    }
    dl.URL[0] = '\0';
    dl.Size = dl.Count = 0;
    dl.Name[0] = '\0';
    if (dl.TempName[0]) {
        FS_Remove(Com_DL_HomePath(dl.TempName));
        dl.TempName[0] = '\0';
    }
    dl.info[0] = '\0';
    dl.headerCheck = dl.automatic = 0;
    dl.headLength = 0;
    dl.failed = 0;
    // Comes last, since the handle cleanup above calls through this table.
    memset(&dl.fn, 0, sizeof(dl.fn));
}

const char *Com_DL_ProgressText(void) { return dl.info; }

// [SECTION] callbacks

static bool Com_DL_WriteAll(UrlDownload *d, const void *data, int length) {
    return length == 0 || FS_Write(data, length, d->file) == length;
}

static size_t Com_DL_CallbackWrite(char *data, size_t size, size_t count, void *user) {
    UrlDownload *d = (UrlDownload *)user;
    // A return value that differs from this total makes libcurl end the transfer with a write
    // error; the refusals below rely on that by returning 0.
    size_t total = size * count;
    // Bounds bodies whose size was not announced. Count is the figure last stored by the progress
    // callback, and the chunk is added to it before being written.
    if (d->Count + (int64_t)total > Com_DL_SizeCap() || total > (size_t)Com_DL_SizeCap()) {
        Com_Print("^1Com_DL_CallbackWrite(): %s is larger than %i MB, aborted.\n", d->Name, (int)(Com_DL_SizeCap() >> 20));
        d->failed = 1;
        return 0;
    }
    size_t used = 0;
    // Creating the file waits for the signature, so a refused body leaves nothing on disk. With
    // chunks of 10 and 30 bytes, the first is held whole; the second gives 12 to fill head, then
    // the 22 held bytes and the remaining 18 are written.
    if (!d->file) {
        // A pack signature is judged on 22 bytes, however the body is cut into chunks.
        while (d->headLength < (int)sizeof(d->head) && used < total)
            d->head[d->headLength++] = (uint8_t)data[used++];
        // Reports the chunk as taken although it sits in head; returning less would abort the
        // transfer.
        if (d->headLength < (int)sizeof(d->head))
            return total;
        if (!CL_LooksLikeZip(d->head, d->headLength)) {
            Com_Print("^3Com_DL_CallbackWrite(): invalid pak signature for %s.\n", d->Name);
            d->failed = 1;
            return 0;
        }
        d->file = FS_SV_FOpenFileWrite(d->TempName);
        if (!d->file) {
            Com_Print("^1Com_DL_CallbackWrite(): could not create %s\n", d->TempName);
            d->failed = 1;
            return 0;
        }
        if (!Com_DL_WriteAll(d, d->head, d->headLength)) {
            Com_Print("^1Com_DL_CallbackWrite(): write to %s failed\n", d->TempName);
            d->failed = 1;
            return 0;
        }
    }
    // A short write is a failure, never reported as the bytes taken.
    if (!Com_DL_WriteAll(d, data + used, (int)(total - used))) {
        Com_Print("^1Com_DL_CallbackWrite(): write to %s failed\n", d->TempName);
        d->failed = 1;
        return 0;
    }
    return total;
}

static size_t Com_DL_HeaderCallback(char *data, size_t size, size_t count, void *user) {
    UrlDownload *d = (UrlDownload *)user;
    size_t total = size * count;
    // libcurl passes a header line without a terminator; 1023 characters plus the added zero fill
    // the line buffer exactly.
    if (total > 1023) {
        Com_Print("^1Com_DL_HeaderCallback: header is too large.\n");
        d->failed = 1;
        return 0;
    }
    char line[1024];
    memcpy(line, data, total);
    line[total] = '\0';
    // The second search starts at the first match, so a filename= in some other header is ignored.
    const char *disposition = Com_DL_FindText(line, "content-disposition:");
    const char *name = disposition ? Com_DL_FindText(disposition, "filename=") : nullptr;
    if (!name)
        return total;
    name += strlen("filename=");
    char value[260];
    int n = 0;
    while (name[n] && name[n] != '\r' && name[n] != '\n' && n < (int)sizeof(value) - 1) {
        value[n] = name[n];
        n++;
    }
    value[n] = '\0';
    char *start = value;
    // Quotes are optional, and a closing quote also drops what follows it. A quoted "q3x.pk3"
    // gives a start of length 7, which leaves q3x in Name once the extension is cut.
    if (value[0] == '\'' || value[0] == '"') {
        char quote = value[0];
        start = value + 1;
        if (char *close = strchr(start, quote))
            *close = '\0';
    }
    size_t length = strlen(start);
    // The name becomes a file in the game folder: the file system's hostile-path rules
    // (device names, trailing dots and blanks) apply as well.
    if (length <= 4 || Y_stricmp(start + length - 4, ".pk3") || !Com_DL_ValidFileName(start) || FS_IsUnsafePath(start)) {
        Com_Print("^1Com_DL_HeaderCallback: bad file name '%s'\n", start);
        d->failed = 1;
        return 0;
    }
    start[length - 4] = '\0';
    Y_strncpyz(d->Name, start, sizeof(d->Name));
    return total;
}

static int Com_DL_ProgressCallback(void *user, curl_off_t total, curl_off_t received, curl_off_t, curl_off_t) {
    UrlDownload *d = (UrlDownload *)user;
    d->Size = total;
    d->Count = received;
    // Stops an announced oversize without waiting for the write callback to count it; a non-zero
    // return makes libcurl abort.
    if (total > Com_DL_SizeCap()) {
        Com_Print("^1Com_DL_ProgressCallback: %s is larger than %i MB, aborted.\n", d->Name, (int)(Com_DL_SizeCap() >> 20));
        d->failed = 1;
        return 1;
    }
    if (d->automatic && cls.state >= CA_CONNECTED) {
        if (Key_IsDown(K_ESCAPE)) {
            Com_Print("%s: aborted\n", d->Name);
            d->failed = 1;
            return 1;
        }
        Cvar_Set("cl_downloadSize", Com_TempFormat("%i", (int)total));
        Cvar_Set("cl_downloadCount", Com_TempFormat("%i", (int)received));
    }
    char got[32];
    Com_DL_FormatSize(got, sizeof(got), received);
    // A total of 0 means that no size is known, so the percentage and its division are skipped.
    // 3145728 of 12582912 bytes gives 25%.
    if (total > 0)
        Com_sprintf(d->info, sizeof(d->info), " downloading %s: %s (%i%%)", d->Name, got, (int)(received * 100 / total));
    else
        Com_sprintf(d->info, sizeof(d->info), " downloading %s: %s", d->Name, got);
    curl_off_t speed = 0;
    if (d->fn.easy_getinfo(d->transfer, CURLINFO_SPEED_DOWNLOAD_T, &speed) == CURLE_OK && speed > 0) {
        char rate[32];
        Com_DL_FormatSize(rate, sizeof(rate), speed);
        Y_strcat(d->info, sizeof(d->info), Com_TempFormat(" %s/s", rate));
    }
    return 0;
}

// [SECTION] start, drive and finish

static int Com_DL_Begin(UrlDownload *d, const char *name, const char *url, int headerCheck, int automatic) {
    // Tested before the cleanup below, which would tear down the running transfer. name and url
    // must not point into the record, because that cleanup empties its strings.
    if (Com_DL_InProgress()) {
        Com_Print("^3 already downloading %s\n", d->Name);
        return 0;
    }
    Com_Print("URL: %s\n", url);
    Com_DL_Cleanup();
    Com_DL_LoadEntryPoints(d);
    d->transfer = d->fn.easy_init();
    if (!d->transfer) {
        Com_Print("^1Com_DL_Begin: easy_init() failed\n");
        Com_DL_Cleanup();
        return 0;
    }
    Y_strncpyz(d->URL, url, sizeof(d->URL));
    if (Cvar_Find("dl_usebasek4") && Cvar_Find("dl_usebasek4")->integer == 1)
        Y_strncpyz(d->gameDir, Cvar_StringValue("fs_basegame"), sizeof(d->gameDir));
    else
        Y_strncpyz(d->gameDir, FS_GetCurrentGameDir(), sizeof(d->gameDir));
    const char *slash = strrchr(name, '/');
    Y_strncpyz(d->Name, slash ? slash + 1 : name, sizeof(d->Name));
    FS_StripExt(d->Name, ".pk3");
    if (!d->Name[0]) {
        Com_Print("^3 empty filename after extension strip.\n");
        Com_DL_Cleanup();
        return 0;
    }
    d->headerCheck = headerCheck;
    // Random digits keep temporary files of the same pack from colliding. The bytes are joined low
    // byte first: 01 02 03 04 gives 04030201.
    uint8_t random[4];
    Com_RandomBytes(random, sizeof(random));
    uint32_t bits = (uint32_t)random[0] | (uint32_t)random[1] << 8 | (uint32_t)random[2] << 16 | (uint32_t)random[3] << 24;
    Com_sprintf(d->TempName, sizeof(d->TempName), "%s/%s.%08x.tmp", d->gameDir, d->Name, bits);

    CURL *t = d->transfer;
    const ConsoleVariable *developer = Cvar_Find("developer");
    // easy_setopt is variadic, so the compiler does not convert to the option's type: integer
    // options need a real long, and the size limit below a curl_off_t.
    d->fn.easy_setopt(t, CURLOPT_VERBOSE, (long)(developer && developer->integer ? 1 : 0));
    d->fn.easy_setopt(t, CURLOPT_URL, d->URL);
    d->fn.easy_setopt(t, CURLOPT_TRANSFERTEXT, 0L);
    d->fn.easy_setopt(t, CURLOPT_REFERER, d->URL);
    d->fn.easy_setopt(t, CURLOPT_USERAGENT, "Vorn_mulk2019");
    d->fn.easy_setopt(t, CURLOPT_WRITEFUNCTION, Com_DL_CallbackWrite);
    d->fn.easy_setopt(t, CURLOPT_WRITEDATA, d);
    if (headerCheck) {
        d->fn.easy_setopt(t, CURLOPT_HEADERFUNCTION, Com_DL_HeaderCallback);
        d->fn.easy_setopt(t, CURLOPT_HEADERDATA, d);
    }
    d->fn.easy_setopt(t, CURLOPT_NOPROGRESS, 0L);
    d->fn.easy_setopt(t, CURLOPT_XFERINFOFUNCTION, Com_DL_ProgressCallback);
    d->fn.easy_setopt(t, CURLOPT_XFERINFODATA, d);
    // HTTP answers of 400 and above become errors instead of an error page reaching the write
    // callback.
    d->fn.easy_setopt(t, CURLOPT_FAILONERROR, 1L);
    d->fn.easy_setopt(t, CURLOPT_FOLLOWLOCATION, 1L);
    d->fn.easy_setopt(t, CURLOPT_MAXREDIRS, 5L);
    // The same list is set for redirects, so a server cannot send the transfer on to file: or
    // another scheme.
    d->fn.easy_setopt(t, CURLOPT_PROTOCOLS_STR, "http,https,ftp,ftps");
    d->fn.easy_setopt(t, CURLOPT_REDIR_PROTOCOLS_STR, "http,https,ftp,ftps");
    d->fn.easy_setopt(t, CURLOPT_MAXFILESIZE_LARGE, (curl_off_t)Com_DL_SizeCap());

    d->multi = d->fn.multi_init();
    if (!d->multi) {
        Com_DL_Cleanup();
        Com_Print("^1Com_DL_Begin: multi_init() failed\n");
        return 0;
    }
    if (d->fn.multi_add_handle(d->multi, t) != CURLM_OK) {
        Com_DL_Cleanup();
        Com_Print("^1Com_DL_Begin: multi_add_handle() failed\n");
        return 0;
    }
    // Set after the last step that can fail, so the Com_DL_Cleanup calls above leave the
    // cl_download* cvars untouched.
    d->automatic = automatic;
    if (automatic) {
        Cvar_Set("cl_downloadName", d->Name);
        Cvar_Set("cl_downloadSize", "0");
        Cvar_Set("cl_downloadCount", "0");
        Cvar_Set("cl_downloadTime", Com_TempFormat("%i", cls.realtime));
    }
    return 1;
}

// The finished file is a pack the file system can open: anything else stays out.
static bool Com_DL_Install(UrlDownload *d) {
    // No file here means that fewer than 22 bytes arrived and the write callback did not get as
    // far as its signature test.
    if (!d->file) {
        Com_Print("^3Com_DL_CallbackWrite(): invalid pak signature for %s.\n", d->Name);
        return false;
    }
    // Closing flushes buffered data before the checksum reads the file by name; zeroing the handle
    // keeps Com_DL_Cleanup from closing it again.
    FS_CloseFile(d->file);
    d->file = 0;
    if (FS_PakChecksumForFile(Com_DL_HomePath(d->TempName)) == -1) {
        Com_Print("^1Download Error: %s is not a valid pack\n", d->Name);
        return false;
    }
    char target[FS_MAX_OSPATH];
    Com_sprintf(target, sizeof(target), "%s%c%s.pk3", d->gameDir, '\\', d->Name);
    if (Com_DL_Exists(target)) {
        int checksum = FS_PakChecksumForFile(Com_DL_HomePath(target));
        Com_sprintf(target, sizeof(target), "%s%c%s.%08x.pk3", d->gameDir, '\\', d->Name, (unsigned)checksum);
        if (Com_DL_Exists(target))
            FS_Remove(Com_DL_HomePath(target));
    }
    // The outcome of the rename is judged from the disk: the target has to exist and the temporary
    // file has to be gone.
    FS_SV_Rename(d->TempName, target);
    if (!Com_DL_Exists(target) || Com_DL_Exists(d->TempName)) {
        Com_Print("^1Download Error: could not move %s into place\n", d->Name);
        return false;
    }
    d->TempName[0] = '\0';
    return true;
}

static void Com_DL_Perform(UrlDownload *d) {
    int running = 0;
    CURLMcode code = d->fn.multi_perform(d->multi, &running);
    // libcurl can ask to be called again at once. The limit of 128 repeats keeps a frame from
    // hanging on that; whatever remains waits for the next frame.
    for (int i = 0; code == CURLM_CALL_MULTI_PERFORM && i < 128; i++)
        code = d->fn.multi_perform(d->multi, &running);
    if (code == CURLM_CALL_MULTI_PERFORM)
        return;
    int left = 0;
    // One easy handle is attached, so one message is enough. The message belongs to the multi
    // handle, so its result has to be read before Com_DL_Cleanup.
    CURLMsg *msg = d->fn.multi_info_read(d->multi, &left);
    if (!msg || msg->msg != CURLMSG_DONE)
        return;
    long response = 0;
    d->fn.easy_getinfo(d->transfer, CURLINFO_RESPONSE_CODE, &response);
    // A transfer that libcurl calls good can still have been refused by a callback. Com_DL_Install
    // is tested last because it moves the file.
    if (msg->data.result == CURLE_OK && !d->failed && Com_DL_Install(d)) {
        char name[260];
        Y_strncpyz(name, d->Name, sizeof(name));
        int automatic = d->automatic;
        Com_DL_Cleanup();
        // The file system restarts from the command buffer, between frames.
        Cbuf_InsertText("fs_restart\n");
        Com_Print("^2%s downloaded\n", name);
        if (automatic) {
            if (cls.state >= CA_CONNECTED && !clc.demoPlaying) {
                CL_QueueReliableCommand("donedl");
            } else if (clc.demoPlaying) {
                clc.downloadRestart = 1;
                Cbuf_AddText("vid_restart\n");
            }
        }
        return;
    }
    // A refusal after an otherwise good transfer has no curl error of its own and is shown as a
    // write error. The text is fetched before the cleanup clears the function table.
    Com_Print("^1Download Error: %s Code: %ld\n",
              d->fn.easy_strerror(msg->data.result == CURLE_OK ? CURLE_WRITE_ERROR : msg->data.result), response);
    int automatic = d->automatic;
    Com_DL_Cleanup();
    if (automatic && cls.state >= CA_CONNECTED)
        Com_Error(ERROR_DROP, "%s\n", "download error");
}

void CL_DriveUrlDownload(void) {
    if (dl.transfer)
        Com_DL_Perform(&dl);
}

int CL_DownloadByUrl(const char *command, const char *name, int automatic) {
    char source[256];
    Y_strncpyz(source, Cvar_StringValue("dl_source"), sizeof(source));
    if (!source[0]) {
        Com_Print("^3dl_source cvar is not set\n");
        return 0;
    }
    // Folders are dropped, so "maps/q3x" is requested as q3x. A backslash that remains after this
    // fails the name check below.
    while (*name == '/' || *name == '\\')
        name++;
    if (const char *slash = strrchr(name, '/'))
        name = slash + 1;
    if (!Com_DL_ValidFileName(name) || FS_IsUnsafePath(name) ||
        FS_IsUnsafePath(Com_TempFormat("%s.pk3", name))) {
        Com_Print("^3invalid file name: '%s'.\n", name);
        return 0;
    }
    if (!Y_stricmp(command, "dlmap")) {
        char map[MAX_QPATH];
        Y_strncpyz(map, name, sizeof(map));
        FS_StripExt(map, ".pk3");
        if (!map[0])
            return 0;
        char pak[260];
        if (FS_FileIsInPak(Com_TempFormat("maps/%s.bsp", map), nullptr, pak)) {
            Com_Print("^3 map %s already exists in %s.pk3\n", map, pak);
            return 0;
        }
    }
    // The name goes into the URL encoded: a server's map name must not add a query or a fragment.
    char encoded[256 * 3];
    Com_DL_EncodeName(encoded, sizeof(encoded), name);
    char url[1024];
    // A URL built from %m need not end in a file name, so the response header may supply one.
    // "get?m=%m" with the name "my map" gives "get?m=my%20map".
    int headerCheck = strstr(source, "%m") != nullptr;
    if (headerCheck) {
        url[0] = '\0';
        for (const char *s = source; *s;) {
            if (s[0] == '%' && s[1] == 'm') {
                Y_strcat(url, sizeof(url), encoded);
                s += 2;
            } else {
                char one[2] = {*s++, '\0'};
                Y_strcat(url, sizeof(url), one);
            }
        }
    } else {
        size_t n = strlen(source);
        Com_sprintf(url, sizeof(url), "%s%s%s", source, n && source[n - 1] == '/' ? "" : "/", encoded);
    }
    // Refused rather than cut: Com_DL_Begin copies into this smaller buffer, and a shortened URL
    // would ask for something else. 259 characters is the longest accepted.
    if (strlen(url) >= sizeof(dl.URL)) {
        Com_Print("^3invalid file name: '%s'.\n", name);
        return 0;
    }
    return Com_DL_Begin(&dl, name, url, headerCheck, automatic);
}

void CL_InitUrlDownload(void) {
    dl_maxSize = Cvar_Get("dl_maxSize", "1024", CVAR_ARCHIVE);
    Cvar_SetValidation(dl_maxSize, "1", "4096", CV_INTEGER);
    Cvar_SetDescription(dl_maxSize, "Largest pack a URL download accepts, in MB\n");
    Cmd_AddCommand("download", CL_Download_f);
    Cmd_AddCommand("dlmap", CL_Download_f);
}

#else   // built without libcurl

// The same interface without a transfer behind it, so callers need no #ifdef. The console commands
// stay registered and report that downloads are unavailable.
int  Com_DL_InProgress(void) { return 0; }
void Com_DL_Cleanup(void) {}
const char *Com_DL_ProgressText(void) { return ""; }
void CL_DriveUrlDownload(void) {}
int  CL_DownloadByUrl(const char *, const char *, int) {
    Com_Print("^3URL downloads are not available in this build\n");
    return 0;
}
void CL_InitUrlDownload(void) {
    Cmd_AddCommand("download", CL_Download_f);
    Cmd_AddCommand("dlmap", CL_Download_f);
}

#endif

void CL_Download_f(void) {
    const char *command = Cmd_Argument(0);
    if (Cmd_ArgumentCount() < 2 || !Cmd_Argument(1)[0]) {
        Com_Print("usage: %s <mapname>\n", command);
        return;
    }
    // A lone - cancels the running transfer, and the cleanup deletes its partial file.
    if (!strcmp(Cmd_Argument(1), "-")) {
        Com_DL_Cleanup();
        return;
    }
    char name[MAX_STRING_CHARS];
    Y_strncpyz(name, Cmd_Argument(1), sizeof(name));
    char which[16];
    Y_strncpyz(which, command, sizeof(which));
    CL_DownloadByUrl(which, name, 0);
}

void CL_ShutdownUrlDownload(void) {
    Com_DL_Cleanup();
    Cmd_RemoveCommand("download");
    Cmd_RemoveCommand("dlmap");
}
