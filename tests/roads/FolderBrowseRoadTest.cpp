// The folder tree through the loaded library: made by CreateObject(10), it
// lists a temporary folder under Z: through the folder engine, every entry
// with its size and time, in two batches, to the end of the folder.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "CmdManager/CmdManagerControl.h"
#include "IEnumFolder.h"
#include "IFolderTree.h"
#include "Platform.h"
#include "QMResult.h"
#include "RoadSupport.h"
#include "TestSupport.h"

namespace {

using road::Installed;

// Builds a folder whose contents are known in advance, then walks it through the tree object and
// compares what comes back with the recorded sizes. The count has to be exact: 998 files, "sub",
// "." and ".." make 1001 entries.
TEST(FolderBrowseRoad, ATemporaryFolderOf1001EntriesInTwoBatches) {
    ASSERT_TRUE(Installed().Loaded());
    auto control = testing_support::StandInExport<PFN_CmdManagerControl>("CmdManager",
                                                                          "CmdManagerControl");
    ASSERT_NE(control, nullptr);
    control()->Reset();
    testing_support::TempDir temp;
    ASSERT_FALSE(temp.path().empty());
    const std::filesystem::path dir = temp.path();
    // 998 files and a subfolder, with "." and "..": 1001 entries.
    std::map<std::string, size_t> sizes;
    for (size_t i = 0; i < 998; ++i) {
        const std::string name = "file" + std::to_string(i);
        // The temporary stream closes at the end of the statement, so the bytes are on disk before
        // the listing. Sizes run from 0 to 16: file5 holds 5 bytes, file17 none.
        std::ofstream(dir / name) << std::string(i % 17, 'x');
        sizes[name] = i % 17;
    }
    std::filesystem::create_directory(dir / "sub");
    struct stat st {};
    ASSERT_EQ(::stat((dir / "file5").c_str(), &st), 0);

    IConductor* root = Installed().NewRoot();
    ASSERT_NE(root, nullptr);
    ASSERT_EQ(root->Init(CONDUCTOR_MODE_CONNECT, nullptr, 0), 0u);
    void* out = nullptr;
    ASSERT_EQ(root->CreateObject(IFolderTree::kTypeId, &out), 0u);
    auto* tree = static_cast<IFolderTree*>(out);
    ASSERT_NE(tree, nullptr);
    const std::u16string path = Utf8ToWide(LinuxToWindowsPath(dir.string())) + u"\\*";
    ASSERT_EQ(tree->OpenFolder(path.c_str(), u"", 1, QM_VERSION_STAMP, nullptr), 0u);

    size_t n = 0, dirs = 0;
    DWORD code = tree->MoveFirst(QM_VERSION_STAMP);
    // The loop stops at any nonzero code. Only the comparison with 0x18217302 afterwards tells the
    // end of the folder from a failure.
    while (code == 0) {
        ++n;
        const std::string name = WideToUtf8(tree->GetName());
        if (tree->IsDirectory()) {
            ++dirs;
        } else {
            ASSERT_EQ(sizes.count(name), 1u) << name;
            EXPECT_EQ(tree->GetSize(), sizes[name]) << name;
            if (name == "file5") {
                EXPECT_EQ(tree->GetLastWriteTime(), INT64{st.st_mtim.tv_sec});
            }
        }
        code = tree->MoveNext(QM_VERSION_STAMP);
    }
    EXPECT_EQ(code, 0x18217302u);
    EXPECT_EQ(n, 1001u);
    // The three directories are ".", ".." and "sub".
    EXPECT_EQ(dirs, 3u);
    const auto calls = control()->Calls();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[0].dwCommand, QM_ENUM_FOLDER_OPEN);
    EXPECT_EQ(calls[1].dwCommand, QM_ENUM_FOLDER_NEXT);
    tree->CloseFolder();
    EXPECT_EQ(control()->Calls().back().dwCommand, QM_ENUM_FOLDER_CLOSE);

    // The tree goes before the root, and the root is shut down before its release; only then can
    // the unload check hold.
    tree->Release();
    EXPECT_EQ(control()->ObjectsAlive(), 0u);
    root->Uninit();
    root->Release();
    EXPECT_TRUE(Installed().canUnloadNow());
}

}  // namespace
