// A folder with more names than one listing holds. Native only: creating twenty
// thousand files under Wine takes minutes, and the cap is in the shared code.
#include "core/sys.h"

#include <string>

#include "platform_fixture.h"

namespace {

TEST(SysListingCap, AFullFolderIsCutAtTheCap) {
    BringUpCore();
    TempFolder tmp;
    tmp.Folder("many");
    const int files = SYS_MAX_LISTED_FILES + 21;
    for (int i = 0; i < files; i++)
        tmp.File("many/" + std::to_string(i) + ".dat");
    int count = 0;
    char **list = Sys_ListDirectory((tmp / "many").c_str(), "dat", nullptr, &count, false);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(count, SYS_MAX_LISTED_FILES);
    EXPECT_EQ(list[SYS_MAX_LISTED_FILES], nullptr);
    Sys_FreeFileList(list);

    list = Sys_ListDirectory(tmp.path.c_str(), nullptr, "*", &count, false);
    EXPECT_EQ(count, SYS_MAX_LISTED_FILES);
    Sys_FreeFileList(list);
}

}  // namespace
