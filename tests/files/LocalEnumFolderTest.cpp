// The local folder route over the folder engine's stand-in: which paths go
// to the engine and which to the command pack, the packets byte for byte, the
// engine's empty folder, a real temporary folder under Z:, and an engine that
// is absent, of the wrong kind, refuses or lies about its reply sizes.
#include <filesystem>
#include <fstream>
#include <map>
#include <tuple>

#include "CmdManager/CmdManagerControl.h"
#include "CodeLog/CodeLogControl.h"
#include "TestSupport.h"
#include "files/FolderTreeFixture.h"
#include "files/Win32LocalEnumFolder.h"

namespace {

using namespace folder_test;

// The export is looked up once and kept in the static. A failed lookup gives null, which SetUp
// turns into a fatal failure.
ICmdManagerControl* Engine() {
    static auto fn =
        testing_support::StandInExport<PFN_CmdManagerControl>("CmdManager", "CmdManagerControl");
    return fn ? fn() : nullptr;
}

ICodeLogControl* Log() {
    static auto fn =
        testing_support::StandInExport<PFN_CodeLogControl>("CodeLog", "CodeLogControl");
    return fn ? fn() : nullptr;
}

size_t LoadFailureLines() {
    size_t n = 0;
    for (const CodeLogLine& line : Log()->Lines())
        n += line.text.find("Failed to Load lib") != std::string::npos;
    return n;
}

std::u16string ZPath(const std::filesystem::path& p) {
    return Utf8ToWide(LinuxToWindowsPath(p.string()));
}

class LocalEnumFolderTest : public base_test::BackEndTest {
protected:
    void SetUp() override {
        BackEndTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_NE(Engine(), nullptr);
        ASSERT_NE(Log(), nullptr);
        Engine()->Reset();
        Log()->Clear();
        ASSERT_FALSE(temp_.path().empty());
        dir_ = temp_.path();
    }
    void TearDown() override {
        // obj_ is still null when a test ended before Make. Otherwise the object goes first,
        // before the engine is reset and the base class tears down.
        if (obj_) obj_->Release();
        Engine()->Reset();
        BackEndTest::TearDown();
    }
    void Make() {
        obj_ = new CWin32LocalEnumFolder;
        InitFeature(obj_);
    }
    void Write(const std::string& name, size_t size) {
        // The temporary stream is destroyed at the end of this statement, which closes the file,
        // so its full size is on disk before the folder is listed.
        std::ofstream(dir_ / name) << std::string(size, 'x');
    }

    testing_support::TempDir temp_;
    std::filesystem::path dir_;
    CWin32LocalEnumFolder* obj_ = nullptr;
};

TEST_F(LocalEnumFolderTest, RoutesByModeAndPath) {
    Make();
    // No SetMode: C:\Data goes to the engine (which cannot list drive C:).
    EXPECT_NE(obj_->OpenFolder(u"C:\\Data\\*", u"", 0, kStamp, nullptr), 0u);
    EXPECT_EQ(Sim()->CountOf(308), 0u);
    ASSERT_EQ(Engine()->Calls().size(), 1u);
    EXPECT_EQ(Engine()->Calls()[0].dwCommand, QM_ENUM_FOLDER_OPEN);
    // A UNC path always goes to the command pack.
    obj_->OpenFolder(u"\\\\server\\share\\*", u"", 0, kStamp, nullptr);
    EXPECT_EQ(Sim()->CountOf(308), 1u);
    EXPECT_EQ(Engine()->Calls().size(), 1u);
    // Browse modes 0 and 1 go to the command pack, any other to the engine.
    for (DWORD mode : {0u, 1u, 2u}) {
        SCOPED_TRACE(mode);
        Sim()->ClearJournal();
        Engine()->Reset();
        ASSERT_EQ(obj_->SetMode(mode), 0u);
        obj_->OpenFolder(u"C:\\Data\\*", u"", 0, kStamp, nullptr);
        obj_->OpenFolder(u"\\\\server\\share\\*", u"", 0, kStamp, nullptr);
        // With mode 2 only the UNC path reaches the command pack and the engine gets the other
        // one; with modes 0 and 1 both paths go to the pack, so 2 calls there and none for the
        // engine.
        EXPECT_EQ(Sim()->CountOf(308), mode == 2 ? 1u : 2u);
        EXPECT_EQ(Engine()->Calls().size(), mode == 2 ? 1u : 0u);
    }
    // A one-character path is refused on both routes.
    EXPECT_EQ(obj_->EnumFolderOpen(u"C", u"", 0, kStamp, nullptr), 0x07017306u);
    ASSERT_EQ(obj_->SetMode(0), 0u);
    EXPECT_EQ(obj_->EnumFolderOpen(u"C", u"", 0, kStamp, nullptr), 0x07017306u);
    EXPECT_EQ(obj_->OpenFolder(u"", u"", 0, kStamp, nullptr), 0u);
}

TEST_F(LocalEnumFolderTest, PacketsByteForByte) {
    Write("a.txt", 3);
    Make();
    const std::u16string path = ZPath(dir_) + u"\\*";
    ASSERT_EQ(obj_->OpenFolder(path.c_str(), u"two", 1, 0x1234, u"three"), 0u);
    DWORD code = 0;
    // The dot entries and a.txt come first; after them MoveNext asks the engine for another batch
    // under the stamp 0x4321 and gets the end code. The bound of 10 keeps a missing end from
    // looping forever.
    for (int i = 0; i < 10 && code == 0; ++i) code = obj_->MoveNext(0x4321);
    EXPECT_EQ(code, QMMakeResult(0x182, QMERR_FOLDER_END));
    obj_->CloseFolder();
    const auto calls = Engine()->Calls();
    ASSERT_EQ(calls.size(), 3u);
    // One row per request: open, next, close. The sizes leave out the 184-byte header, so the open
    // packet is 184 + 1216 = 1400 bytes long and the close reply is a header alone. Open and next
    // carry the caller's stamps; CloseFolder takes none and sends 6000000.
    const struct {
        DWORD command, version, payload, reply;
    } want[] = {{0x20006, 0x1234, 1216, 592596}, {0x20007, 0x4321, 568, 592596},
                {0x20008, 6000000, 544, 0}};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const auto& b = calls[i].request;
        ASSERT_EQ(b.size(), 184u + want[i].payload);
        EXPECT_EQ(U32At(b, 0), CMBK_MAGIC);
        EXPECT_EQ(U32At(b, 4), want[i].command);
        EXPECT_EQ(U32At(b, 8), 184u);
        EXPECT_EQ(U32At(b, 12), 184u + want[i].payload);
        EXPECT_EQ(U32At(b, 16), 1u);  // u16 1 and u16 0
        EXPECT_EQ(U32At(b, 24), want[i].version);
        EXPECT_EQ(U32At(b, 180), 184u + want[i].reply);
        EXPECT_EQ(U32At(b, 28), 0u);
        EXPECT_EQ(TextAt(b, 184, 272), path);
        EXPECT_EQ(calls[i].cbReply, 184u + want[i].reply);
        const auto& r = calls[i].replyHeader;
        ASSERT_EQ(r.size(), 184u);
        EXPECT_EQ(U32At(r, 12), 184u + want[i].reply);
        EXPECT_EQ(U32At(r, 16), 2u);
        EXPECT_EQ(U32At(r, 28), 0x0511725Bu);
    }
    // The path field is 272 units of two bytes, so the second text starts at 544. Its 260 units
    // end at 544 + 520 = 1064, where two DWORDs stand before the third text at 1072.
    EXPECT_EQ(TextAt(calls[0].request, 184 + 544, 260), u"two");
    EXPECT_EQ(U32At(calls[0].request, 184 + 1064), 1000u);
    EXPECT_EQ(U32At(calls[0].request, 184 + 1068), 1u);
    EXPECT_EQ(TextAt(calls[0].request, 184 + 1072, 64), u"three");
}

TEST_F(LocalEnumFolderTest, AnEmptyFolderIsZeroEntriesAndNoFurtherRequest) {
    Make();
    // The pattern matches nothing, not even the dot entries. MoveFirst has to answer from the
    // empty first batch, so the call count stays at 1.
    const std::u16string path = ZPath(dir_) + u"\\*.none";
    ASSERT_EQ(obj_->OpenFolder(path.c_str(), u"", 0, kStamp, nullptr), 0u);
    EXPECT_EQ(obj_->MoveFirst(kStamp), QMMakeResult(0x163, QMERR_FOLDER_END));
    EXPECT_EQ(Engine()->Calls().size(), 1u);
}

TEST_F(LocalEnumFolderTest, ListsARealFolderWithAttributesSizesAndTimes) {
    Write("big.bin", 5000);
    Write("ro.txt", 7);
    std::filesystem::permissions(dir_ / "ro.txt", std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::remove);
    std::filesystem::create_directory(dir_ / "sub");
    Make();
    const std::u16string path = ZPath(dir_) + u"\\*";
    ASSERT_EQ(obj_->OpenFolder(path.c_str(), u"", 0, kStamp, nullptr), 0u);
    std::map<std::u16string, std::tuple<DWORD, DWORD, UINT64>> seen;
    for (DWORD code = obj_->MoveFirst(kStamp); code == 0; code = obj_->MoveNext(kStamp))
        seen[Str(obj_->GetName())] = {obj_->IsDirectory(), obj_->IsReadOnly(), obj_->GetSize()};
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_TRUE(seen.count(u".") && seen.count(u".."));
    EXPECT_EQ(seen[u"big.bin"], std::make_tuple(0u, 0u, UINT64{5000}));
    EXPECT_EQ(seen[u"ro.txt"], std::make_tuple(0u, 1u, UINT64{7}));
    EXPECT_EQ(std::get<0>(seen[u"sub"]), 0x10u);
}

TEST_F(LocalEnumFolderTest, WithoutTheModuleOneLogLineAndEveryLocalBatchFails) {
    // This has to come before Make, since the log line is expected as soon as the object is built,
    // before a folder is opened.
    Engine()->SetAbsent(true);
    Make();
    EXPECT_EQ(LoadFailureLines(), 1u);
    const std::u16string path = ZPath(dir_) + u"\\*";
    EXPECT_EQ(obj_->OpenFolder(path.c_str(), u"", 0, kStamp, nullptr), 0x0341700Au);
    EXPECT_EQ(obj_->EnumFolderNext(path.c_str(), u"", kStamp), 0x0341700Au);
    EXPECT_EQ(LoadFailureLines(), 1u);
    // The command-pack route still works.
    ASSERT_EQ(obj_->SetMode(0), 0u);
    EXPECT_EQ(obj_->OpenFolder(u"C:\\Data\\*", u"", 0, kStamp, nullptr), 0u);
}

TEST_F(LocalEnumFolderTest, AWrongKindOfCreatorGivesNoEngineAndNoLogLine) {
    Engine()->SetWrongKind(true);
    Make();
    EXPECT_EQ(LoadFailureLines(), 0u);
    const std::u16string path = ZPath(dir_) + u"\\*";
    EXPECT_EQ(obj_->OpenFolder(path.c_str(), u"", 0, kStamp, nullptr), 0x0341700Au);
}

TEST_F(LocalEnumFolderTest, RefusalsAndLyingReplySizesStayInBounds) {
    Write("a", 1);
    Make();
    const std::u16string path = ZPath(dir_) + u"\\*";
    Engine()->RefuseCommand(QM_ENUM_FOLDER_OPEN, 0x00517005);
    EXPECT_EQ(obj_->OpenFolder(path.c_str(), u"", 0, kStamp, nullptr), 0x00517005u);
    // A refused open leaves no entries behind, so the walk ends at its first step; the code 0
    // below then lifts the refusal.
    EXPECT_EQ(obj_->MoveFirst(kStamp), QMMakeResult(0x163, QMERR_FOLDER_END));
    Engine()->RefuseCommand(QM_ENUM_FOLDER_OPEN, 0);
    // Header sizes far past the packet: nothing is read beyond it.
    for (auto sizes : {std::pair<DWORD, DWORD>{184, 0xFFFFFFF0u}, {0, 0x7FFFFFFF}, {900000, 4}}) {
        // In 32 bits 184 + 0xFFFFFFF0 wraps round to 168, so a bounds check on the plain sum would
        // let the first pair through. The 900000 of the last pair is more than the whole reply of
        // 184 + 592596 bytes.
        Engine()->SetLyingSizes(sizes.first, sizes.second);
        obj_->OpenFolder(path.c_str(), u"", 0, kStamp, nullptr);
        // The codes and names are not compared, because the entries may be nonsense here; what
        // counts is that the walk stays inside the buffer. The limit of 2000 steps ends it even if
        // the claimed entry count is huge.
        for (DWORD code = obj_->MoveFirst(kStamp), i = 0; code == 0 && i < 2000;
             code = obj_->MoveNext(kStamp), ++i)
            obj_->GetName();
    }
}

}  // namespace
