// Whole files: whether something is at a path, and copies that replace a
// file or, when asked, never touch one that is there, not even one that
// appears while the copy is written.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "Platform.h"
#include "TestSupport.h"

namespace {

using testing_support::TempDir;

class FileCopyTest : public ::testing::Test {
protected:
    std::string Linux(const std::string& name) const { return dir_.path() + "/" + name; }
    std::string PathOf(const std::string& name) const { return LinuxToWindowsPath(Linux(name)); }
    void Write(const std::string& name, const std::string& text) const {
        std::ofstream(Linux(name), std::ios::binary) << text;
    }
    std::string Read(const std::string& name) const {
        std::ifstream f(Linux(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    size_t Entries() const {
        size_t n = 0;
        for (auto it = std::filesystem::directory_iterator(dir_.path());
             it != std::filesystem::directory_iterator(); ++it)
            ++n;
        return n;
    }

    TempDir dir_;
};

TEST_F(FileCopyTest, PathFileExistsTellsMissingFromUnknown) {
    Write("file", "x");
    std::filesystem::create_directory(Linux("folder"));
    std::filesystem::create_symlink(Linux("gone"), Linux("dangling"));
    const struct {
        std::string path;
        BOOL bExists;
        DWORD dwError;
    } rows[] = {
        {PathOf("file"), TRUE, 0},
        {PathOf("folder"), TRUE, 0},
        {PathOf("dangling"), TRUE, 0},
        {PathOf("missing"), FALSE, ERROR_FILE_NOT_FOUND},
        {PathOf("missing\\below"), FALSE, ERROR_FILE_NOT_FOUND},
        {PathOf("file\\below"), FALSE, ERROR_FILE_NOT_FOUND},
        {"C:\\Windows", FALSE, ERROR_INVALID_NAME},
        {"relative", FALSE, ERROR_INVALID_NAME},
    };
    for (const auto& row : rows) {
        SetLastError(0);
        EXPECT_EQ(PathFileExistsA(row.path.c_str()), row.bExists) << row.path;
        if (!row.bExists) {
            EXPECT_EQ(GetLastError(), row.dwError) << row.path;
        }
    }
    EXPECT_FALSE(PathFileExistsA(nullptr));
}

TEST_F(FileCopyTest, ACopyThatMustNotReplaceLeavesWhatIsThere) {
    Write("from", "new");
    Write("to", "old");
    EXPECT_FALSE(CopyFileA(PathOf("from").c_str(), PathOf("to").c_str(), TRUE));
    EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
    EXPECT_EQ(Read("to"), "old");
    std::filesystem::create_symlink(Linux("gone"), Linux("link"));
    EXPECT_FALSE(CopyFileA(PathOf("from").c_str(), PathOf("link").c_str(), TRUE));
    EXPECT_TRUE(std::filesystem::is_symlink(Linux("link")));

    EXPECT_TRUE(CopyFileA(PathOf("from").c_str(), PathOf("made").c_str(), TRUE));
    EXPECT_EQ(Read("made"), "new");
    EXPECT_TRUE(CopyFileA(PathOf("from").c_str(), PathOf("to").c_str(), FALSE));
    EXPECT_EQ(Read("to"), "new");
    EXPECT_FALSE(CopyFileA(PathOf("missing").c_str(), PathOf("other").c_str(), TRUE));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(Entries(), 4u) << "no temporary file is left";

    // A file that appears between the look and the move is not replaced.
    const std::u16string target = Utf8ToWide(PathOf("late"));
    QMFILE h = QMCreateReplacement(target.c_str());
    ASSERT_NE(h, nullptr);
    ASSERT_TRUE(QMWriteFile(h, "copy", 4));
    Write("late", "theirs");
    EXPECT_FALSE(QMCommitNewFile(h));
    EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
    QMCloseFile(h);
    EXPECT_EQ(Read("late"), "theirs");
    EXPECT_EQ(Entries(), 5u);
}

}  // namespace
