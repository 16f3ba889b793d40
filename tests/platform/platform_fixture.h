// Small helpers of the platform tests: the core services the platform leans on
// (zones, cvars), temporary folders, and capturing what the console prints.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <system_error>

#include "core/core.h"

inline void BringUpCore(void) {
    static bool done;
    if (done)
        return;
    Com_InitSmallZone();
    Com_InitMainZone(16);
    Cvar_Init();
    done = true;
}

struct TempFolder {
    std::string path;
    TempFolder() {
        const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
        // Unique per run: other checkouts run these tests at the same time.
        std::random_device random;
        auto base = std::filesystem::temp_directory_path() /
                    (std::string("vorn-sys-") + info->test_suite_name() + "-" + info->name() + "-" +
                     std::to_string(random()) + std::to_string(random()));
        std::error_code ec;
        std::filesystem::remove_all(base, ec);
        std::filesystem::create_directories(base);
        path = base.generic_string();
    }
    ~TempFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::string operator/(const std::string &name) const { return path + "/" + name; }
    void File(const std::string &name) const;
    void Folder(const std::string &name) const { std::filesystem::create_directories(*this / name); }
};

inline void TempFolder::File(const std::string &name) const {
    std::filesystem::create_directories(std::filesystem::path(*this / name).parent_path());
    FILE *f = fopen((*this / name).c_str(), "wb");
    ASSERT_NE(f, nullptr) << name;
    fclose(f);
}
