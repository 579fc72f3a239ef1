// The file selection level over the common mixin, in a temporary
// installation: the blobs, the path list and the chosen groups, and the
// file-type groups read on first use and changed in the lists and the group
// file together.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "base/BaseTestSupport.h"
#include "base/FileFeatures.h"
#include "files/GroupFiles.h"

namespace {

using namespace file_features_test;
using namespace group_files_test;

// The complete code, compared as it stands and not through QMErrorNumber: what AddFileExtend
// answers for an extension name the group already has.
constexpr DWORD kExists = 0x24F17326;

class FileOperationTest : public BackupFeatureTest {
protected:
    // Asks twice: the call without a buffer only gives the count, the second fills the records.
    // With two groups n becomes 2, three entries are made, and the vector is cut back to 2. The
    // probe answers QMERR_BUFFER_SMALL even when there are no groups, which Items cannot rely on.
    std::vector<FILE_EXT_GROUP_ENTRY> Groups(IUIFileOperation* p) {
        DWORD n = 0;
        EXPECT_EQ(QMErrorNumber(p->GetFileGroups(&n, nullptr)), QMERR_BUFFER_SMALL);
        // A buffer even for none: without one the answer is always 588.
        std::vector<FILE_EXT_GROUP_ENTRY> groups(n + 1);
        EXPECT_EQ(p->GetFileGroups(&n, groups.data()), 0u);
        groups.resize(n);
        return groups;
    }
    // The order is the feature's own and the tests compare it exactly: names come sorted, so an
    // added Mine stands between Documents and Pictures.
    std::vector<std::u16string> GroupNames(IUIFileOperation* p) {
        std::vector<std::u16string> names;
        for (const auto& g : Groups(p)) names.push_back(Text(g.group.szName));
        return names;
    }
    std::vector<FILE_EXT_ITEM> Items(IUIFileOperation* p, const WCHAR* group) {
        DWORD n = 0;
        const DWORD code = p->GetFileExtends(group, &n, nullptr);
        // Nothing to fetch: an unknown group answers 0 and leaves the count alone, so n says
        // nothing here.
        if (code == 0) return {};
        EXPECT_EQ(QMErrorNumber(code), QMERR_BUFFER_SMALL);
        std::vector<FILE_EXT_ITEM> items(n + 1);
        EXPECT_EQ(p->GetFileExtends(group, &n, items.data()), 0u);
        items.resize(n);
        return items;
    }
    std::vector<std::u16string> ItemNames(IUIFileOperation* p, const WCHAR* group) {
        std::vector<std::u16string> names;
        for (const auto& i : Items(p, group)) names.push_back(Text(i.szName));
        return names;
    }
    // What the user file holds now, as a fresh operator reads it.
    std::vector<std::u16string> FileItemNames(const std::u16string& group,
                                              std::vector<std::u16string>* pGroups = nullptr) {
        FileExtGroupMap groups;
        FileExtExtendMap extends;
        CFileExtendOperator op;
        // Read into maps of its own, so the feature's lists neither help nor hide a difference.
        EXPECT_EQ(op.Open(groups, extends, 0, nullptr, nullptr), 0u);
        if (pGroups) {
            pGroups->clear();
            for (const auto& g : groups) pGroups->push_back(g.first);
        }
        std::vector<std::u16string> names;
        // A group that is not in the file and one without extensions both give an empty result; a
        // caller that must tell them apart looks at pGroups.
        auto it = extends.find(group);
        if (it != extends.end())
            for (const auto& i : it->second) names.push_back(i.first);
        return names;
    }
    static FILE_EXT_GROUP_ENTRY Entry(const FILE_EXT_GROUP& g) {
        FILE_EXT_GROUP_ENTRY e{};
        e.group = g;
        return e;
    }

    // Built before SetUp and destroyed after TearDown, so the installation is there for as long as
    // the feature lives.
    Installation inst_;
};

TEST_F(FileOperationTest, BlobsAndPlainValues) {
    CBackupFeature* p = obj_.get();
    // The two getters differ before anything is set: a missing selection is an error, a missing
    // filter answers 0. The 77 must survive both, so after a 0 the size may still be the caller's
    // own.
    DWORD size = 77;
    EXPECT_EQ(QMErrorNumber(p->GetSelectionBlob(nullptr, &size)), QMERR_NO_SELECTION_BLOB);
    EXPECT_EQ(p->GetFilterBlob(nullptr, &size), 0u);
    EXPECT_EQ(size, 77u);

    const BYTE data[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    using Set = DWORD (CBackupFeature::*)(const void*, DWORD);
    using Get = DWORD (CBackupFeature::*)(void*, DWORD*);
    const struct {
        Set set;
        Get get;
    } blobs[] = {{&CBackupFeature::SetSelectionBlob, &CBackupFeature::GetSelectionBlob},
                 {&CBackupFeature::SetFilterBlob, &CBackupFeature::GetFilterBlob}};
    for (const auto& blob : blobs) {
        EXPECT_EQ(QMErrorNumber((p->*blob.set)(nullptr, 4)), QMERR_INVALID);
        EXPECT_EQ(QMErrorNumber((p->*blob.set)(data, 0)), QMERR_INVALID);
        // The other half of the data goes in first: if the second call appended, the size read
        // back would be 24 and not 16.
        ASSERT_EQ((p->*blob.set)(data + 8, 8), 0u);
        ASSERT_EQ((p->*blob.set)(data, sizeof data), 0u);  // replaces the first
        size = 0;
        EXPECT_EQ(QMErrorNumber((p->*blob.get)(nullptr, &size)), QMERR_BUFFER_SMALL);
        EXPECT_EQ(size, 16u);
        BYTE out[32];
        // 0xEE occurs nowhere in data. out[0] then shows that a buffer one byte short receives
        // nothing, and out[16] that a larger one is written only up to the blob's end.
        std::memset(out, 0xEE, sizeof out);
        size = 15;
        EXPECT_EQ(QMErrorNumber((p->*blob.get)(out, &size)), QMERR_BUFFER_SMALL);
        EXPECT_EQ(size, 16u);
        EXPECT_EQ(out[0], 0xEE);
        size = sizeof out;
        EXPECT_EQ((p->*blob.get)(out, &size), 0u);
        EXPECT_EQ(size, 16u);
        EXPECT_EQ(std::memcmp(out, data, 16), 0);
        EXPECT_EQ(out[16], 0xEE);
        EXPECT_EQ(QMErrorNumber((p->*blob.get)(out, nullptr)), QMERR_INVALID);
    }

    EXPECT_EQ(p->GetSelectFlag(), 0xFFFFFFFFu);
    EXPECT_EQ(p->GetFileOptionA(), 0u);
    EXPECT_EQ(p->GetFileOptionB(), 0u);
    EXPECT_EQ(p->SetSelectFlag(3), 0u);
    EXPECT_EQ(p->SetFileOptionA(5), 0u);
    EXPECT_EQ(p->SetFileOptionB(7), 0u);
    EXPECT_EQ(p->GetSelectFlag(), 3u);
    EXPECT_EQ(p->GetFileOptionA(), 5u);
    EXPECT_EQ(p->GetFileOptionB(), 7u);
}

TEST_F(FileOperationTest, PathListAndChosenGroups) {
    CBackupFeature* p = obj_.get();
    ASSERT_EQ(p->SetPathList({u"C:\\a", u"D:\\longer\\path"}), 0u);
    EXPECT_EQ(p->GetPathCount(), 2u);
    // Filled beforehand to show that GetPathList replaces the vector's content and does not add to
    // it.
    std::vector<std::u16string> paths{u"old"};
    EXPECT_EQ(p->GetPathList(paths), 0u);
    EXPECT_EQ(paths, (std::vector<std::u16string>{u"C:\\a", u"D:\\longer\\path"}));
    const std::u16string& path = paths[1];
    WCHAR buf[64];
    std::fill(std::begin(buf), std::end(buf), u'#');
    // The size counts characters and must include the terminator: this path has 14, so 14 is
    // refused with the buffer untouched and 15 is enough.
    EXPECT_EQ(QMErrorNumber(p->GetPathAt(1, buf, static_cast<DWORD>(path.size()))),
              QMERR_BAD_ARGUMENT);
    EXPECT_EQ(buf[0], u'#');
    EXPECT_EQ(p->GetPathAt(1, buf, static_cast<DWORD>(path.size() + 1)), 0u);
    EXPECT_EQ(std::u16string(buf), path);
    EXPECT_EQ(QMErrorNumber(p->GetPathAt(2, buf, 64)), QMERR_BAD_ARGUMENT);
    EXPECT_EQ(QMErrorNumber(p->GetPathAt(0, nullptr, 64)), QMERR_BAD_ARGUMENT);

    // Names are read within their 52-character entries, terminated or not.
    WCHAR names[3][52];
    // The middle entry keeps all 52 letters and no terminator, with Pictures directly behind it; a
    // reader that looked for a terminator would run on into that name. The copies of 10 and 9
    // characters include the terminator, so the letters left behind it must be ignored.
    std::fill(&names[0][0], &names[0][0] + 3 * 52, u'A');
    std::memcpy(names[0], u"Documents", 10 * sizeof(WCHAR));
    std::memcpy(names[2], u"Pictures", 9 * sizeof(WCHAR));
    EXPECT_EQ(QMErrorNumber(p->SetSelectedGroups(nullptr, 3)), QMERR_INVALID);
    EXPECT_EQ(QMErrorNumber(p->SetSelectedGroups(&names[0][0], 0)), QMERR_INVALID);
    ASSERT_EQ(p->SetSelectedGroups(&names[0][0], 3), 0u);
    EXPECT_EQ(p->GetSelectedGroupNames(),
              (std::vector<std::u16string>{u"Documents", std::u16string(52, u'A'), u"Pictures"}));
    ASSERT_EQ(p->SetSelectedGroups(&names[2][0], 1), 0u);
    EXPECT_EQ(p->GetSelectedGroupNames(), (std::vector<std::u16string>{u"Pictures"}));
}

TEST_F(FileOperationTest, GroupListsAnswerTheirCountsAndWriteOnlyTheirRecords) {
    inst_.Write("FileExtend_default.xml", kDefaultXml);
    CBackupFeature* p = obj_.get();
    DWORD count = 0;
    EXPECT_EQ(QMErrorNumber(p->GetFileGroups(&count, nullptr)), QMERR_BUFFER_SMALL);
    EXPECT_EQ(count, 2u);
    FILE_EXT_GROUP_ENTRY entries[2];
    // The pattern shows which bytes get written. With room for one record of two, nothing is
    // written, not even the first; only the count is corrected to 2.
    std::memset(entries, 0xCC, sizeof entries);
    count = 1;
    EXPECT_EQ(QMErrorNumber(p->GetFileGroups(&count, entries)), QMERR_BUFFER_SMALL);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(entries[0].group.dwDefault, 0xCCCCCCCCu);
    ASSERT_EQ(p->GetFileGroups(&count, entries), 0u);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(Text(entries[0].group.szName), u"Documents");
    EXPECT_EQ(Text(entries[1].group.szName), u"Pictures");
    EXPECT_EQ(entries[1].group.dwDefault, 1u);
    EXPECT_EQ(Text(entries[1].group.szIcon), u"pic.ico");
    // The rest of each entry belongs to the caller, who may have filled it before the call, so a
    // successful answer must leave it as it was.
    for (const auto& e : entries) {
        for (BYTE b : e.reserved) EXPECT_EQ(b, 0xCC);
        for (BYTE b : e.callerContainer) EXPECT_EQ(b, 0xCC);
    }
    EXPECT_EQ(QMErrorNumber(p->GetFileGroups(nullptr, entries)), QMERR_INVALID);

    // An unknown group is no error and the count keeps its 7, so a caller cannot read the 0 as a
    // filled buffer.
    count = 7;
    FILE_EXT_ITEM items[2];
    EXPECT_EQ(p->GetFileExtends(u"Nope", &count, items), 0u);
    EXPECT_EQ(count, 7u);
    count = 1;
    EXPECT_EQ(QMErrorNumber(p->GetFileExtends(u"Documents", &count, items)), QMERR_BUFFER_SMALL);
    EXPECT_EQ(count, 2u);
    ASSERT_EQ(p->GetFileExtends(u"Documents", &count, items), 0u);
    EXPECT_EQ(Text(items[0].szComment), u"Log file");
    EXPECT_EQ(Text(items[1].szName), u"txt");
    EXPECT_EQ(QMErrorNumber(p->GetFileExtends(nullptr, &count, items)), QMERR_INVALID);
    EXPECT_EQ(QMErrorNumber(p->GetFileExtends(u"Documents", nullptr, items)), QMERR_INVALID);
}

TEST_F(FileOperationTest, GroupChangesUpdateTheListsAndTheFile) {
    inst_.Write("FileExtend_default.xml", kDefaultXml);
    CBackupFeature* p = obj_.get();
    // The first question for the groups reads them and creates the user file, so its text can be
    // taken only after this.
    ASSERT_EQ(GroupNames(p), (std::vector<std::u16string>{u"Documents", u"Pictures"}));
    const std::string before = inst_.Read("FileExtend.xml");

    // A name that exists: nothing changes, in the lists or the file.
    const FILE_EXT_GROUP_ENTRY docs = Entry(Group(u"Documents", u"other.ico"));
    EXPECT_EQ(p->AddFileGroup(&docs), 0u);
    EXPECT_EQ(Text(Groups(p)[0].group.szIcon), u"doc.ico");
    EXPECT_EQ(inst_.Read("FileExtend.xml"), before);

    EXPECT_EQ(QMErrorNumber(p->DeleteFileGroup(u"Documents")), QMERR_DEFAULT_GROUP);
    EXPECT_EQ(p->DeleteFileGroup(u"Nope"), 0u);
    const FILE_EXT_GROUP_ENTRY mine = Entry(Group(u"Mine", u"m.ico"));
    EXPECT_EQ(p->AddFileGroup(&mine), 0u);
    EXPECT_EQ(GroupNames(p), (std::vector<std::u16string>{u"Documents", u"Mine", u"Pictures"}));
    EXPECT_EQ(ItemNames(p, u"Mine"), std::vector<std::u16string>{});

    // Extensions: the 52-character name is refused; a group without a list
    // still reaches the group file, which answers.
    const FILE_EXT_ITEM md = Item(u".md", u"md.ico", u"Markdown");
    const std::u16string name52(52, u'n');
    EXPECT_EQ(QMErrorNumber(p->AddFileExtend(name52.c_str(), &md)), QMERR_INVALID);
    EXPECT_EQ(p->AddFileExtend(u"Nope", &md), 0x14217224u);
    EXPECT_EQ(p->AddFileExtend(u"Mine", &md), 0u);
    const FILE_EXT_ITEM md2 = Item(u".md", u"second.ico", u"Again");
    // The name alone decides: another icon and comment under the same name are refused and the
    // first record stays.
    EXPECT_EQ(p->AddFileExtend(u"Mine", &md2), kExists);
    ASSERT_EQ(Items(p, u"Mine").size(), 1u);
    EXPECT_EQ(Text(Items(p, u"Mine")[0].szIcon), u"md.ico");
    // Deleting is lenient where adding is not: a missing extension or group answers 0.
    EXPECT_EQ(p->DeleteFileExtend(u"Documents", u".none"), 0u);
    EXPECT_EQ(p->DeleteFileExtend(u"Nope", u".md"), 0u);
    EXPECT_EQ(p->DeleteFileExtend(u"Documents", u"log"), 0u);
    EXPECT_EQ(ItemNames(p, u"Documents"), (std::vector<std::u16string>{u"txt"}));

    std::vector<std::u16string> fileGroups;
    EXPECT_EQ(FileItemNames(u"Mine", &fileGroups), (std::vector<std::u16string>{u".md"}));
    EXPECT_EQ(fileGroups, (std::vector<std::u16string>{u"Documents", u"Mine", u"Pictures"}));
    EXPECT_EQ(FileItemNames(u"Documents"), (std::vector<std::u16string>{u"txt"}));

    EXPECT_EQ(p->DeleteFileGroup(u"Mine"), 0u);
    EXPECT_EQ(GroupNames(p), (std::vector<std::u16string>{u"Documents", u"Pictures"}));
    FileItemNames(u"Mine", &fileGroups);
    EXPECT_EQ(fileGroups, (std::vector<std::u16string>{u"Documents", u"Pictures"}));

    // A record whose text does not end inside its field is refused whole:
    // neither the lists nor the file change.
    FILE_EXT_GROUP_ENTRY unended = Entry(Group(u"Open", u"o"));
    std::fill(std::begin(unended.group.szIcon), std::end(unended.group.szIcon), u'i');
    EXPECT_EQ(QMErrorNumber(p->AddFileGroup(&unended)), QMERR_INVALID);
    FILE_EXT_ITEM unendedItem = Item(u"x", u"i", u"c");
    std::fill(std::begin(unendedItem.szComment), std::end(unendedItem.szComment), u'c');
    EXPECT_EQ(QMErrorNumber(p->AddFileExtend(u"Documents", &unendedItem)), QMERR_INVALID);
    EXPECT_EQ(GroupNames(p), (std::vector<std::u16string>{u"Documents", u"Pictures"}));
    EXPECT_EQ(ItemNames(p, u"Documents"), (std::vector<std::u16string>{u"txt"}));
    EXPECT_EQ(FileItemNames(u"Documents", &fileGroups), (std::vector<std::u16string>{u"txt"}));
    EXPECT_EQ(fileGroups, (std::vector<std::u16string>{u"Documents", u"Pictures"}));

    // Null arguments.
    EXPECT_EQ(QMErrorNumber(p->AddFileExtend(nullptr, &md)), QMERR_INVALID);
    EXPECT_EQ(QMErrorNumber(p->AddFileExtend(u"Mine", nullptr)), QMERR_INVALID);
    EXPECT_EQ(QMErrorNumber(p->DeleteFileExtend(nullptr, u".md")), QMERR_INVALID);
    // Mine was deleted above, and deleting from an unknown group would answer 0; the error here
    // shows that null is refused whether or not the group exists.
    EXPECT_EQ(QMErrorNumber(p->DeleteFileExtend(u"Mine", nullptr)), QMERR_INVALID);
    EXPECT_EQ(QMErrorNumber(p->AddFileGroup(nullptr)), QMERR_INVALID);
    EXPECT_EQ(QMErrorNumber(p->DeleteFileGroup(nullptr)), QMERR_INVALID);
    EXPECT_EQ(QMErrorNumber(p->LoadFileGroups(nullptr)), QMERR_INVALID);
}

TEST_F(FileOperationTest, LoadFileGroupsPutsAGroupBackAsTheDefaultFileHasIt) {
    inst_.Write("FileExtend_default.xml", kDefaultXml);
    CBackupFeature* p = obj_.get();
    EXPECT_EQ(QMErrorNumber(p->LoadFileGroups(u"Documents")), QMERR_INVALID) << "nothing read yet";

    const FILE_EXT_ITEM md = Item(u".md", u"md.ico", u"Markdown");
    const FILE_EXT_GROUP_ENTRY mine = Entry(Group(u"Mine", u"m.ico"));
    // This call makes the first read that LoadFileGroups does not make itself; the missing log
    // below proves that it had groups to work on.
    ASSERT_EQ(p->DeleteFileExtend(u"Documents", u"log"), 0u);
    ASSERT_EQ(p->AddFileExtend(u"Documents", &md), 0u);
    ASSERT_EQ(p->AddFileGroup(&mine), 0u);
    ASSERT_EQ(ItemNames(p, u"Documents"), (std::vector<std::u16string>{u".md", u"txt"}));

    ASSERT_EQ(p->LoadFileGroups(u"Documents"), 0u);
    // The whole group is replaced, not merged: log is back with its comment and the added .md is
    // gone, in the lists as in the file.
    const std::vector<FILE_EXT_ITEM> items = Items(p, u"Documents");
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(Text(items[0].szName), u"log");
    EXPECT_EQ(Text(items[0].szComment), u"Log file");
    EXPECT_EQ(Text(items[1].szName), u"txt");
    EXPECT_EQ(items[1].dwDefault, 1u);
    EXPECT_EQ(Groups(p)[0].group.dwDefault, 1u);
    std::vector<std::u16string> fileGroups;
    EXPECT_EQ(FileItemNames(u"Documents", &fileGroups),
              (std::vector<std::u16string>{u"log", u"txt"}));

    // A group the default file does not have only leaves.
    ASSERT_EQ(p->LoadFileGroups(u"Mine"), 0u);
    EXPECT_EQ(GroupNames(p), (std::vector<std::u16string>{u"Documents", u"Pictures"}));
    FileItemNames(u"Mine", &fileGroups);
    EXPECT_EQ(fileGroups, (std::vector<std::u16string>{u"Documents", u"Pictures"}));
    EXPECT_EQ(p->LoadFileGroups(u"Nope"), 0u);
}

TEST_F(FileOperationTest, TheGroupFileNameIsAPlainNameTakenWhole) {
    inst_.Write("FileExtend_default.xml", kDefaultXml);
    CBackupFeature* p = obj_.get();
    // 256 letters and .xml make 260 characters. Such a name is refused rather than cut, since a
    // shortened name would mean another file.
    const std::u16string name260 = std::u16string(256, u'x') + u".xml";
    EXPECT_EQ(p->SetFileGroupFile(nullptr, nullptr), 0u);
    // This name must outlast the refused calls that follow: the read then makes Mine.xml, with the
    // default file's text unchanged, and no FileExtend.xml.
    EXPECT_EQ(p->SetFileGroupFile(nullptr, u"Mine.xml"), 0u);
    EXPECT_EQ(QMErrorNumber(p->SetFileGroupFile(name260.c_str(), nullptr)), QMERR_INVALID);
    EXPECT_EQ(QMErrorNumber(p->SetFileGroupFile(u"..\\FileExtend.xml", nullptr)), QMERR_INVALID);
    EXPECT_EQ(QMErrorNumber(p->SetFileGroupFile(u"sub/a.xml", nullptr)), QMERR_INVALID);
    EXPECT_EQ(GroupNames(p), (std::vector<std::u16string>{u"Documents", u"Pictures"}));
    EXPECT_EQ(inst_.Read("Mine.xml"), kDefaultXml);
    EXPECT_FALSE(inst_.Exists("FileExtend.xml"));
    // Once the groups are read the name no longer matters.
    EXPECT_EQ(p->SetFileGroupFile(u"Other.xml", nullptr), 0u);
    const FILE_EXT_GROUP_ENTRY g = Entry(Group(u"G", u"g"));
    EXPECT_EQ(p->AddFileGroup(&g), 0u);
    // Searched with its quotes, as a bare letter would also be found in the GROUP tags.
    EXPECT_NE(inst_.Read("Mine.xml").find("\"G\""), std::string::npos);
    EXPECT_FALSE(inst_.Exists("Other.xml"));
}

TEST_F(FileOperationTest, ThePhoneObjectsUseTheirOwnGroupFiles) {
    inst_.Write("AndroidFileExtend_default.xml",
                "<A><GROUP default=\"Yes\" name=\"Apps\" icon=\"a\"/></A>");
    FeaturePtr<CPhoneFeature> phone(new CPhoneFeature);
    InitFeature(phone.get());
    EXPECT_EQ(GroupNames(phone.get()), (std::vector<std::u16string>{u"Apps"}));
    EXPECT_TRUE(inst_.Exists("AndroidFileExtend.xml"));
    // The fixture's own feature lives in the same installation but was not asked for its groups,
    // so it made no file.
    EXPECT_FALSE(inst_.Exists("FileExtend.xml"));
    EXPECT_EQ(QMErrorNumber(phone->DeleteFileGroup(u"Apps")), QMERR_DEFAULT_GROUP);
    // Apps cannot be deleted as a default group, yet it can be read in again from the default
    // file.
    EXPECT_EQ(phone->LoadFileGroups(u"Apps"), 0u);
    EXPECT_EQ(GroupNames(phone.get()), (std::vector<std::u16string>{u"Apps"}));
}

TEST_F(FileOperationTest, AFailedUpdateOfTheFileLeavesTheListsChanged) {
    inst_.Write("FileExtend_default.xml", kDefaultXml);
    CBackupFeature* p = obj_.get();
    // The groups must be read while the file is still whole; otherwise the first read would fail
    // and the calls below would test something else.
    ASSERT_EQ(GroupNames(p).size(), 2u);
    // The user file becomes a folder, which is neither read again nor replaced.
    std::filesystem::remove(inst_.PathOf("FileExtend.xml"));
    // The inner folder keeps the outer one from being empty, so removing it as a file or renaming
    // over it would fail too.
    std::filesystem::create_directories(inst_.PathOf("FileExtend.xml") + "/keep");
    const FILE_EXT_GROUP_ENTRY mine = Entry(Group(u"Mine", u"m.ico"));
    // The code reports the file only. The lists keep the change, so after such an error they and
    // the file differ.
    EXPECT_EQ(QMErrorNumber(p->AddFileGroup(&mine)), QMERR_XML_READ);
    EXPECT_EQ(GroupNames(p), (std::vector<std::u16string>{u"Documents", u"Mine", u"Pictures"}));
    EXPECT_EQ(QMErrorNumber(p->DeleteFileExtend(u"Documents", u"log")), QMERR_XML_READ);
    EXPECT_EQ(ItemNames(p, u"Documents"), (std::vector<std::u16string>{u"txt"}));
    EXPECT_TRUE(std::filesystem::is_directory(inst_.PathOf("FileExtend.xml") + "/keep"));
}

TEST_F(FileOperationTest, AFailedFirstReadIsNotRepeated) {
    CBackupFeature* p = obj_.get();
    DWORD count = 0;
    // There is no default file yet, so the first read fails; that one attempt counts, and the file
    // written next is not looked at.
    EXPECT_EQ(QMErrorNumber(p->GetFileGroups(&count, nullptr)), QMERR_XML_READ);
    inst_.Write("FileExtend_default.xml", kDefaultXml);
    EXPECT_TRUE(GroupNames(p).empty());
    const FILE_EXT_GROUP_ENTRY mine = Entry(Group(u"Mine", u"m.ico"));
    // The group still enters the list, while the code tells that nothing was stored.
    EXPECT_EQ(p->AddFileGroup(&mine), 0x0EF1700Au) << "no group file is open";
    EXPECT_EQ(GroupNames(p), (std::vector<std::u16string>{u"Mine"}));
    EXPECT_FALSE(inst_.Exists("FileExtend.xml"));
}

TEST_F(FileOperationTest, GroupSlotsMayBeCalledFromSeveralThreads) {
    inst_.Write("FileExtend_default.xml", kDefaultXml);
    CBackupFeature* p = obj_.get();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([p, t] {
            // The answers are not checked here; a lost change would show in the totals after the
            // join. Names carry thread and index, so no two calls add the same group.
            for (int i = 0; i < 10; ++i) {
                const std::u16string name =
                    u"T" + Utf8ToWide(std::to_string(t)) + u"-" + Utf8ToWide(std::to_string(i));
                FILE_EXT_GROUP_ENTRY e{};
                e.group = Group(name, u"i");
                p->AddFileGroup(&e);
                DWORD n = 0;
                p->GetFileGroups(&n, nullptr);
                const FILE_EXT_ITEM item = Item(u".x", u"i", u"c");
                p->AddFileExtend(name.c_str(), &item);
            }
        });
    // The threads hold a bare pointer, so all must end before the feature is released or its
    // result is read.
    for (auto& t : threads) t.join();
    // 4 threads with 10 groups each and the 2 default ones make 42, in the lists and in the file.
    EXPECT_EQ(GroupNames(p).size(), 42u);
    std::vector<std::u16string> fileGroups;
    EXPECT_EQ(FileItemNames(u"T3-9", &fileGroups), (std::vector<std::u16string>{u".x"}));
    EXPECT_EQ(fileGroups.size(), 42u);
}

}  // namespace
