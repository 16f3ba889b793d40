// Folder listings: kinds, extension rules, the recursive walk and the name cap.
#include "core/sys.h"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "platform_fixture.h"

namespace {

// Builds a small tree in a temporary folder and compares what Sys_ListDirectory returns for it
// under different extensions, filters and kinds. The tests mostly go through List, which hands the
// raw array to Take; Take copies the names up to the null entry, checks them against the reported
// count and frees the array, so no test holds engine memory. AsSet then drops the order where a
// test doesn't depend on it.
std::vector<std::string> Take(char **list, int count) {
    std::vector<std::string> names;
    for (int i = 0; list && list[i]; i++)
        names.push_back(list[i]);
    EXPECT_EQ((int)names.size(), count);
    Sys_FreeFileList(list);
    return names;
}

std::vector<std::string> List(const std::string &dir, const char *ext, const char *filter, bool subdirs) {
    // Starts at -1 so that a listing which never sets the count fails in Take, even when it
    // returns no names.
    int count = -1;
    char **list = Sys_ListDirectory(dir.c_str(), ext, filter, &count, subdirs);
    return Take(list, count);
}

std::set<std::string> AsSet(const std::vector<std::string> &v) { return {v.begin(), v.end()}; }

class SysListing : public ::testing::Test {
protected:
    TempFolder tmp;
    void SetUp() override {
        BringUpCore();
        // Near misses on purpose: "acfg" has no dot, "b.CFG" differs in case, "x.c1g" fits only a
        // wildcard, and "y.cfg.bak" has cfg in the middle.
        for (const char *f : {"a.cfg", "acfg", "b.CFG", "noext", "x.c1g", "y.cfg.bak", "sub/file.txt",
                              "sub/deep/f.cfg"})
            tmp.File(f);
        tmp.Folder("other");
    }
};

TEST_F(SysListing, KindAndExtensionRules) {
    struct Case {
        const char *ext;
        bool subdirs;
        std::set<std::string> names;
    } cases[] = {
        // Folders, "." and ".." among them.
        {"/", false, {".", "..", "other", "sub"}},
        {nullptr, true, {".", "..", "other", "sub"}},
        {"her", true, {"other"}},  // the flag picks folders; the extension still applies
        // Files only.
        {nullptr, false, {"a.cfg", "acfg", "b.CFG", "noext", "x.c1g", "y.cfg.bak"}},
        {"", false, {"a.cfg", "acfg", "b.CFG", "noext", "x.c1g", "y.cfg.bak"}},
        // A plain extension is a suffix test without case, dot or not.
        {"cfg", false, {"a.cfg", "acfg", "b.CFG"}},
        {".cfg", false, {"a.cfg", "b.CFG"}},
        // A wildcard looks only at the text after the last '.' (a leading '.' dropped).
        {".c?g", false, {"a.cfg", "b.CFG", "x.c1g"}},
        {"c?g", false, {"a.cfg", "b.CFG", "x.c1g"}},
        {"b*", false, {"y.cfg.bak"}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(AsSet(List(tmp.path, c.ext, nullptr, c.subdirs)), c.names)
            << "extension " << (c.ext ? c.ext : "(none)") << " subdirs " << c.subdirs;
}

TEST_F(SysListing, ExtensionListingsComeOutAscending) {
    // Compared as a vector, since the order is the point: '.' sorts before 'c', so "a.cfg" comes
    // ahead of "acfg".
    EXPECT_EQ(List(tmp.path, "cfg", nullptr, false), (std::vector<std::string>{"a.cfg", "acfg", "b.CFG"}));
}

TEST_F(SysListing, EmptyOrMissingFolderGivesNothing) {
    int count = -1;
    EXPECT_EQ(Sys_ListDirectory((tmp / "other").c_str(), "", nullptr, &count, false), nullptr);
    EXPECT_EQ(count, 0);
    count = -1;
    EXPECT_EQ(Sys_ListDirectory((tmp / "missing").c_str(), nullptr, "*", &count, false), nullptr);
    EXPECT_EQ(count, 0);
    // Callers may pass on the null they got for an empty folder.
    Sys_FreeFileList(nullptr);
}

TEST_F(SysListing, RecursiveWalkNamesStartWithABackslash) {
    std::set<std::string> all = AsSet(List(tmp.path, nullptr, "*", false));
    for (const char *want : {"\\a.cfg", "\\other", "\\sub", "\\sub\\file.txt", "\\sub\\deep", "\\sub\\deep\\f.cfg"})
        EXPECT_TRUE(all.count(want)) << want;
    for (const std::string &name : all)
        EXPECT_EQ(name[0], '\\') << name;

    // The filter sees the relative path; the extension and kind are not used.
    std::vector<std::string> sub = List(tmp.path, "txt", "\\sub\\*", true);
    EXPECT_FALSE(sub.empty());
    for (const std::string &name : sub)
        EXPECT_EQ(name.rfind("\\sub\\", 0), 0u) << name;
    // A file that isn't .txt turns up although "txt" and the folder flag were given, and the '*'
    // reaches across the second backslash.
    EXPECT_TRUE(AsSet(sub).count("\\sub\\deep\\f.cfg"));
}

TEST_F(SysListing, RecursiveWalkDoesNotFollowLinks) {
    std::error_code ec;
    // The target is relative to the link's own folder, so sub/loop leads back to the top of the
    // tree; a walk that entered it would meet sub/loop again and again.
    std::filesystem::create_directory_symlink("..", tmp / "sub/loop", ec);
    if (ec)
        GTEST_SKIP() << "no folder links here: " << ec.message();
    std::set<std::string> all = AsSet(List(tmp.path, nullptr, "*", false));
    EXPECT_TRUE(all.count("\\sub\\loop"));  // listed, not entered
    for (const std::string &name : all)
        EXPECT_EQ(name.find("\\loop\\"), std::string::npos) << name;
}

}  // namespace
