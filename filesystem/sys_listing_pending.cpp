// TEMPORARY: folder listings until the platform layer provides Sys_ListDirectory
// and Sys_FreeFileList. Its own definitions replace this file; delete it (and
// its line in filesystem/CMakeLists.txt) when they land. Portable through the
// standard library's file-system walk, so it needs no platform switch.
#include "filesystem/fs_local.h"

#include <filesystem>
#include <string.h>
#include <string>
#include <system_error>

namespace stdfs = std::filesystem;

// Turns backslashes into slashes, which the standard library accepts on every platform. NULL
// becomes an empty path.
static std::string SysPending_Host(const char *path) {
    std::string s = path ? path : "";
    for (char &c : s)
        if (c == '\\')
            c = '/';
    return s;
}

static bool SysPending_ExtMatch(const std::string &name, const char *ext) {
    if (!ext || !ext[0])
        return true;
    if (Com_HasWildcards(ext)) {
        // The pattern is matched against the text after the last dot, so its own leading dot is
        // dropped: ".pk?" becomes "pk?" and matches the "pk3" of "pak0.pk3". A name without a dot
        // never matches.
        const char *pattern = ext[0] == '.' && ext[1] ? ext + 1 : ext;
        size_t dot = name.rfind('.');
        return dot != std::string::npos && Com_WildcardMatch(pattern, name.c_str() + dot + 1);
    }
    size_t el = strlen(ext);
    // A plain extension is a case-insensitive suffix test.
    return name.size() >= el && !Y_stricmp(name.c_str() + name.size() - el, ext);
}

// Walks the tree below base and adds matching folders as well as files, a folder after its
// contents.
static void SysPending_Recurse(const std::string &base, const std::string &sub, const char *filter, char **list,
                               int *count) {
    std::error_code ec;
    stdfs::directory_iterator it(sub.empty() ? base : base + "/" + sub, ec), end;
    for (; !ec && it != end && *count < SYS_MAX_LISTED_FILES; it.increment(ec)) {
        std::string name = it->path().filename().string();
        std::string rel = sub.empty() ? name : sub + "\\" + name;
        // The error_code overloads report failure without throwing; an entry that cannot be
        // examined counts as a file.
        std::error_code e2;
        if (it->is_directory(e2))
            SysPending_Recurse(base, sub.empty() ? name : sub + "/" + name, filter, list, count);
        // Filters see the path from the base with a leading backslash and backslashes throughout:
        // sub "a/b" and name "c" give "\a\b\c".
        std::string shown = "\\" + rel;
        for (char &c : shown)
            if (c == '/')
                c = '\\';
        // The recursion above may have filled the list, so the limit is tested again.
        if (*count < SYS_MAX_LISTED_FILES && Com_PathWildcardMatch(filter, shown.c_str()))
            list[(*count)++] = FS_CopyString(shown.c_str());
    }
}

// With a filter the walk is recursive and the extension is ignored; otherwise one folder is
// listed. The caller frees the result with Sys_FreeFileList.
char **Sys_ListDirectory(const char *directory, const char *extension, const char *filter, int *count,
                         bool wantSubdirs) {
    *count = 0;
    // One slot more than the limit, for the NULL that ends the list.
    char **list = (char **)Z_MallocGeneral((SYS_MAX_LISTED_FILES + 1) * (int)sizeof(char *));
    std::string dir = SysPending_Host(directory);
    if (filter) {
        SysPending_Recurse(dir, "", filter, list, count);
    } else {
        bool dirs = wantSubdirs || (extension && !strcmp(extension, "/"));
        const char *ext = extension && strcmp(extension, "/") ? extension : "";
        std::error_code ec;
        stdfs::directory_iterator it(dir, ec), end;
        if (!ec && dirs) {
            // The directory iterator leaves these two out, so folder listings add them by hand.
            list[(*count)++] = FS_CopyString(".");
            list[(*count)++] = FS_CopyString("..");
        }
        for (; !ec && it != end && *count < SYS_MAX_LISTED_FILES; it.increment(ec)) {
            std::error_code e2;
            // A listing holds either folders or other entries, not both.
            if (it->is_directory(e2) != dirs)
                continue;
            std::string name = it->path().filename().string();
            if (SysPending_ExtMatch(name, ext))
                list[(*count)++] = FS_CopyString(name.c_str());
        }
    }
    // An empty result is NULL with a count of 0, which Sys_FreeFileList accepts.
    if (!*count) {
        Z_Free(list);
        return NULL;
    }
    list[*count] = NULL;
    return list;
}

void Sys_FreeFileList(char **list) {
    if (!list)
        return;
    for (char **p = list; *p; p++)
        Z_Free(*p);
    Z_Free(list);
}
