#include "core/library/read_file.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include "tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

TEST(ReadWholeFile, ReadsEveryByteOrGivesTheSystemsError) {
    testing_support::TempDir tmp;
    const fs::path dir = tmp.path();

    std::string big(200 * 1024 + 7, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31);
    {
        std::ofstream out(dir / "big.bin", std::ios::binary);
        out << big;
    }
    auto read = core::library::read_whole_file(dir / "big.bin");
    ASSERT_TRUE(read.ok()) << read.error().message();
    EXPECT_EQ(*read, big);

    auto missing = core::library::read_whole_file(dir / "missing");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message(), "No such file or directory (os error 2)");
    auto folder = core::library::read_whole_file(dir);
    ASSERT_FALSE(folder.ok());
    EXPECT_EQ(folder.error().message(), "Is a directory (os error 21)");
    fs::remove_all(dir);
}

}  // namespace
