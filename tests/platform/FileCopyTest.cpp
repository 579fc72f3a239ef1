// Whole files: whether something is at a path, copies that replace a file
// or, when asked, never touch one that is there, not even one that appears
// while the copy is written; deletes, moves and the shell's rename.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "Platform.h"
#include "TestSupport.h"

namespace {

using testing_support::TempDir;

// Gives a test its folder and two views of each name in it: the Linux path, used to prepare and
// inspect files with the standard library, and the Windows path handed to the calls under test.
class FileCopyTest : public ::testing::Test {
protected:
    std::string Linux(const std::string& name) const { return dir_.path() + "/" + name; }
    std::string PathOf(const std::string& name) const { return LinuxToWindowsPath(Linux(name)); }
    // The stream is a temporary, so the file is flushed and closed when the statement ends, before
    // a call under test can look at it. An existing file is emptied first.
    void Write(const std::string& name, const std::string& text) const {
        std::ofstream(Linux(name), std::ios::binary) << text;
    }
    // A file that cannot be opened reads as an empty string, so this alone does not tell a missing
    // file from an empty one.
    std::string Read(const std::string& name) const {
        std::ifstream f(Linux(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    // Counts folders and links as well as files, dangling links included, so a leftover temporary
    // file shows up as one entry too many.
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
    // The first argument is the link's target; nothing is ever created at "gone", so the link
    // dangles.
    std::filesystem::create_symlink(Linux("gone"), Linux("dangling"));
    // A dangling link counts as present because the entry itself is what matters. A missing
    // parent, or a file used as one, gives the same error as a missing file, while a path that
    // does not map into the Linux file system is an invalid name.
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
        // Cleared for each row, so an error left by the row before cannot pass for this one's.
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
    // A check that followed the link would find nothing there and let the copy through; the link
    // has to survive as a link.
    std::filesystem::create_symlink(Linux("gone"), Linux("link"));
    EXPECT_FALSE(CopyFileA(PathOf("from").c_str(), PathOf("link").c_str(), TRUE));
    EXPECT_TRUE(std::filesystem::is_symlink(Linux("link")));

    EXPECT_TRUE(CopyFileA(PathOf("from").c_str(), PathOf("made").c_str(), TRUE));
    EXPECT_EQ(Read("made"), "new");
    EXPECT_TRUE(CopyFileA(PathOf("from").c_str(), PathOf("to").c_str(), FALSE));
    EXPECT_EQ(Read("to"), "new");
    EXPECT_FALSE(CopyFileA(PathOf("missing").c_str(), PathOf("other").c_str(), TRUE));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    // The four are from, to, link and made. The copy from a missing source must not leave "other"
    // behind either.
    EXPECT_EQ(Entries(), 4u) << "no temporary file is left";

    // A file that appears between the look and the move is not replaced.
    const std::u16string target = Utf8ToWide(PathOf("late"));
    // The replacement is opened while the target name is still free and the other file is written
    // afterwards, so the conflict can show up only at the commit.
    QMFILE h = QMCreateReplacement(target.c_str());
    ASSERT_NE(h, nullptr);
    ASSERT_TRUE(QMWriteFile(h, "copy", 4));
    Write("late", "theirs");
    EXPECT_FALSE(QMCommitNewFile(h));
    EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
    // A refused commit does not end the handle's life; it still has to be closed. The count
    // afterwards is the earlier four entries plus "late".
    QMCloseFile(h);
    EXPECT_EQ(Read("late"), "theirs");
    EXPECT_EQ(Entries(), 5u);
}

// The string is returned by value, so a c_str() taken from it in a call's argument lasts until
// that call has returned, and no longer.
std::u16string W(const std::string& path) {
    return Utf8ToWide(path);
}

TEST_F(FileCopyTest, DeleteAndCopyByWidePath) {
    Write("a", "A");
    EXPECT_TRUE(CopyFileW(W(PathOf("a")).c_str(), W(PathOf("b")).c_str(), TRUE));
    EXPECT_EQ(Read("b"), "A");
    EXPECT_FALSE(CopyFileW(W(PathOf("a")).c_str(), W(PathOf("b")).c_str(), TRUE));
    EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
    EXPECT_FALSE(CopyFileW(nullptr, W(PathOf("b")).c_str(), FALSE));
    EXPECT_TRUE(DeleteFileW(W(PathOf("a")).c_str()));
    EXPECT_FALSE(std::filesystem::exists(Linux("a")));
    // Unlike PathFileExistsA, a delete tells a missing folder from a missing file. PathOf("") is
    // the folder's path with a trailing separator, which names no file.
    const struct {
        std::string path;
        DWORD error;
    } refused[] = {{PathOf("a"), ERROR_FILE_NOT_FOUND},
                   {PathOf("none/a"), ERROR_PATH_NOT_FOUND},
                   {PathOf(""), ERROR_INVALID_NAME},
                   {"D:\\elsewhere", ERROR_INVALID_NAME}};
    for (const auto& r : refused) {
        EXPECT_FALSE(DeleteFileW(W(r.path).c_str())) << r.path;
        EXPECT_EQ(GetLastError(), r.error) << r.path;
    }
    std::filesystem::create_directory(Linux("folder"));
    // Even an empty folder is refused, and it must still be there afterwards.
    EXPECT_FALSE(DeleteFileW(W(PathOf("folder")).c_str()));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_TRUE(std::filesystem::exists(Linux("folder")));
    EXPECT_FALSE(DeleteFileW(nullptr));
}

TEST_F(FileCopyTest, MovesReplaceInOneStepOnlyWhenAsked) {
    Write("new", "N");
    Write("old", "O");
    EXPECT_FALSE(MoveFileExW(W(PathOf("new")).c_str(), W(PathOf("old")).c_str(), 0));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(Read("old"), "O");
    // Flags of 0x2 alone are refused rather than ignored, and "new" has to survive this call for
    // the replacing move that follows.
    EXPECT_FALSE(MoveFileExW(W(PathOf("new")).c_str(), W(PathOf("old")).c_str(), 0x2));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_TRUE(
        MoveFileExW(W(PathOf("new")).c_str(), W(PathOf("old")).c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(Read("old"), "N");
    EXPECT_FALSE(std::filesystem::exists(Linux("new")));
    EXPECT_TRUE(MoveFileExW(W(PathOf("old")).c_str(), W(PathOf("free")).c_str(), 0));
    EXPECT_EQ(Read("free"), "N");
    // A missing source changes nothing; a folder is never moved over.
    EXPECT_FALSE(MoveFileExW(W(PathOf("gone")).c_str(), W(PathOf("free")).c_str(),
                             MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    std::filesystem::create_directory(Linux("folder"));
    // The replace flag covers files only: the folder stays, and the source keeps its name and
    // content.
    EXPECT_FALSE(MoveFileExW(W(PathOf("free")).c_str(), W(PathOf("folder")).c_str(),
                             MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(Read("free"), "N");
}

TEST_F(FileCopyTest, TheShellRenamesOneFileGivenAsDoubleTerminatedLists) {
    Write("built", "B");
    Write("image", "I");
    // The string carries one explicit NUL and c_str() supplies another behind it, which makes the
    // double terminator that ends a list of one path.
    auto list = [](const std::string& path) { return W(path) + std::u16string(1, u'\0'); };
    // The record stores bare pointers into these strings, so both must outlive every call that
    // uses op.
    std::u16string from = list(PathOf("built")), to = list(PathOf("image"));
    SHFILEOPSTRUCTW op{};
    op.wFunc = FO_RENAME;
    op.pFrom = from.c_str();
    op.pTo = to.c_str();
    // Without "no confirmation" an existing target is not replaced.
    op.fFlags = FOF_SILENT | FOF_NOERRORUI;
    // The error comes back as the function's result, so GetLastError is not consulted here.
    EXPECT_EQ(SHFileOperationW(&op), static_cast<int>(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(Read("image"), "I");
    op.fFlags = FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOCONFIRMMKDIR | FOF_NOERRORUI;
    EXPECT_EQ(SHFileOperationW(&op), 0);
    EXPECT_EQ(Read("image"), "B");
    EXPECT_FALSE(std::filesystem::exists(Linux("built")));
    // The same record run again finds its source already renamed; the target must keep what the
    // first run gave it.
    EXPECT_EQ(SHFileOperationW(&op), static_cast<int>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(Read("image"), "B");
    // One path per list, another operation, no record.
    Write("built", "B2");
    // Holds two terminated paths and then the closing NUL. "built" exists again at this point, and
    // the expected error is a bad parameter, not a missing file, so the shape of the list is what
    // gets refused.
    const std::u16string two = W(PathOf("built")) + u'\0' + W(PathOf("x")) + u'\0' + u'\0';
    op.pFrom = two.c_str();
    EXPECT_EQ(SHFileOperationW(&op), static_cast<int>(ERROR_INVALID_PARAMETER));
    // The valid list is put back so that the operation code is the only thing wrong in the next
    // call.
    op.pFrom = from.c_str();
    op.wFunc = 1;
    EXPECT_EQ(SHFileOperationW(&op), static_cast<int>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(SHFileOperationW(nullptr), static_cast<int>(ERROR_INVALID_PARAMETER));
    // None of the three refused calls may have moved the source.
    EXPECT_EQ(Read("built"), "B2");
}

}  // namespace
