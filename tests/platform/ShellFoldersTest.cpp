/*
 * Checks the shell folder and path calls, whose answers come from a store of folder facts, except
 * for Z: paths, which are looked up on the real disk. Each test starts from the default facts, and
 * some then install a changed copy to reach the failures. A special folder takes two steps, first
 * an item list and then its path, and the list must be freed by the caller.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "Platform.h"

namespace {

TEST(ShellFolders, SpecialFoldersComeFromTheStore) {
    ScopedFolderFacts facts(DefaultFolderFacts());
    LPITEMIDLIST pidl = nullptr;
    ASSERT_EQ(SHGetSpecialFolderLocation(nullptr, CSIDL_WINDOWS, &pidl), S_OK);
    WCHAR path[MAX_PATH];
    ASSERT_TRUE(SHGetPathFromIDListW(pidl, path));
    EXPECT_EQ(std::u16string(path), u"C:\\Windows");
    ILFree(pidl);
    EXPECT_FALSE(SHGetPathFromIDListW(pidl, path));  // freed: no longer followed
    EXPECT_EQ(path[0], 0);

    FolderFacts f = DefaultFolderFacts();
    f.specialFolders.erase(CSIDL_INTERNET_CACHE);
    f.specialFolders[CSIDL_PROFILE] = u"";  // no file-system path
    // 3 + 260 characters cannot fit a path buffer of 260.
    f.specialFolders[CSIDL_WINDOWS] = u"C:\\" + std::u16string(MAX_PATH, u'w');  // too long
    SetFolderFacts(f);
    // A folder missing from the store fails at the first step and clears the pointer. The two
    // below get their item list and fail only when its path is asked for.
    EXPECT_EQ(SHGetSpecialFolderLocation(nullptr, CSIDL_INTERNET_CACHE, &pidl), E_FAIL);
    EXPECT_EQ(pidl, nullptr);
    for (int csidl : {CSIDL_PROFILE, CSIDL_WINDOWS}) {
        ASSERT_EQ(SHGetSpecialFolderLocation(nullptr, csidl, &pidl), S_OK);
        EXPECT_FALSE(SHGetPathFromIDListW(pidl, path));
        EXPECT_EQ(path[0], 0);
        ILFree(pidl);
    }
}

TEST(ShellFolders, FoldersExistOnZAsOnLinuxAndElsewhereAsTheStoreSays) {
    ScopedFolderFacts facts(DefaultFolderFacts());
    auto tmp = std::filesystem::temp_directory_path() / "conductor-shellfolders-test";
    std::filesystem::create_directories(tmp);
    const std::u16string z = Utf8ToWide(LinuxToWindowsPath(tmp.string()));
    EXPECT_TRUE(PathIsDirectoryW(z.c_str()));
    EXPECT_FALSE(PathIsDirectoryW((z + u"\\missing").c_str()));
    std::filesystem::remove_all(tmp);
    EXPECT_FALSE(PathIsDirectoryW(z.c_str()));

    EXPECT_TRUE(PathIsDirectoryW(u"c:\\windows\\"));  // above a folder of the store
    EXPECT_TRUE(PathIsDirectoryW(u"C:\\Windows\\System32"));
    EXPECT_TRUE(PathIsDirectoryW(u"D:\\"));  // a drive of the machine facts
    EXPECT_FALSE(PathIsDirectoryW(u"E:\\"));
    EXPECT_FALSE(PathIsDirectoryW(u"C:\\Windows.old"));
    // Part of a component is no match, although System32 begins with this text.
    EXPECT_FALSE(PathIsDirectoryW(u"C:\\Windows\\system3"));
    EXPECT_FALSE(PathIsDirectoryW(nullptr));
    EXPECT_FALSE(PathIsDirectoryW(u"\\\\server\\share"));
}

TEST(ShellFolders, TempPathAndLongNames) {
    ScopedFolderFacts facts(DefaultFolderFacts());
    WCHAR buf[MAX_PATH];
    const DWORD n = GetTempPathW(MAX_PATH, buf);
    EXPECT_EQ(std::u16string(buf), u"C:\\Users\\User\\AppData\\Local\\Temp\\");
    EXPECT_EQ(n, 33u);
    // Success counts 33 characters without the terminator. A buffer of 33 is one too small, and
    // the answer is then the size needed, 34.
    EXPECT_EQ(GetTempPathW(n, buf), n + 1);

    FolderFacts f = DefaultFolderFacts();
    f.shortNames[u"C:\\Users\\USER~1"] = u"C:\\Users\\User";
    f.tempPath.clear();
    SetFolderFacts(f);
    EXPECT_EQ(GetTempPathW(MAX_PATH, buf), 0u);

    // In place, as the library calls it.
    WCHAR path[MAX_PATH] = u"c:\\users\\user~1\\AppData\\Local\\Temp\\";
    // "user~1" becomes "User", two characters shorter, so the text shrinks from 35 to 33. The
    // known part also takes the store's letter case.
    EXPECT_EQ(GetLongPathNameW(path, path, MAX_PATH), 33u);
    EXPECT_EQ(std::u16string(path), u"C:\\Users\\User\\AppData\\Local\\Temp\\");
    WCHAR small[10] = u"unchanged";
    // Nine letters and a terminator fill the buffer, so any write would show. The answer is the
    // size needed, with the terminator.
    EXPECT_EQ(GetLongPathNameW(u"C:\\PROGRA~1", small, 10), 17u);
    EXPECT_EQ(std::u16string(small), u"unchanged");
    EXPECT_EQ(GetLongPathNameW(u"C:\\Users\\USER~1\\Missing", path, MAX_PATH), 0u);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

}  // namespace
