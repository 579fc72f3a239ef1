// Tape catalogue folders: the folder tree's tape mode over the simulated
// back end's catalogue (slot 182 with 1800000, the ".bak" filter, the
// cursor that wraps), and the folder list's retries on error 8 against back
// ends that repeat themselves, grow without end or name impossible sizes.
#include "files/FolderTreeFixture.h"

namespace {

using namespace folder_test;

constexpr const char16_t* kCatalog = u"\\\\.\\Tape0\\Catalog";

std::vector<SimTapeItem> TapeItems(std::initializer_list<const char16_t*> names) {
    std::vector<SimTapeItem> out;
    BYTE n = 1;
    for (const char16_t* name : names) out.push_back({name, {{n, n}}, UINT64{n++} * 100});
    return out;
}

// A reply of slot 182: error 8 with the count, or a count and no records.
std::vector<uint8_t> CountReply(DWORD dwCount) {
    std::vector<uint8_t> reply(4);
    std::memcpy(reply.data(), &dwCount, 4);
    return reply;
}

DWORD CapacityOf(const SimCall& call) {
    return U32At(call.bytes, kHeader + 520);
}

TEST_F(FolderTreeTest, TapeFoldersAreListedWholeWithoutBackupFiles) {
    ASSERT_EQ(obj_->OpenFolder(kCatalog, u"", 0, kStamp, nullptr), 0u);
    EXPECT_EQ(Sim()->CountOf(308), 0u);
    auto calls = Sim()->CallsOf(182);
    ASSERT_EQ(calls.size(), 1u);
    const auto& b = calls[0].bytes;
    EXPECT_EQ(U32At(b, 0), 1800000u);
    EXPECT_EQ(U32At(b, 4), 100u * 1076 + 4);
    EXPECT_EQ(TextAt(b, kHeader, 260), kCatalog);
    EXPECT_EQ(CapacityOf(calls[0]), 100u);
    EXPECT_EQ(U32At(b, kHeader + 524), 1u);

    EXPECT_EQ(Str(obj_->GetParentPath()), u"\\\\.\\Tape0\\Catalog\\");
    ASSERT_EQ(obj_->MoveFirst(kStamp), 0u);
    EXPECT_EQ(Str(obj_->GetName()), u"System.kri");
    EXPECT_EQ(Str(obj_->GetFullPath()), u"System.kri");
    EXPECT_EQ(obj_->GetSize(), 0x100000000ull);
    BYTE id[16] = {};
    EXPECT_EQ(obj_->GetItemId(id), 0u);
    EXPECT_EQ(id[0], 1);
    // The attribute, time and display slots have nothing to say here.
    EXPECT_EQ(obj_->IsDirectory() | obj_->IsHidden() | obj_->IsDotEntry(), 0u);
    EXPECT_EQ(obj_->GetCreationTime(), 0);
    EXPECT_EQ(obj_->GetOpenFolderDisplayPath(), nullptr);
    ASSERT_EQ(obj_->MoveNext(kStamp), 0u);
    EXPECT_EQ(Str(obj_->GetName()), u"readme.txt");  // Old.bak was dropped
    // At the end: the end code, and back on the first entry.
    EXPECT_EQ(obj_->MoveNext(kStamp), 0x08A17302u);
    EXPECT_EQ(Str(obj_->GetName()), u"System.kri");
    // Nothing is closed in tape mode.
    obj_->CloseFolder();
    EXPECT_EQ(Sim()->CountOf(310), 0u);

    // Open flag 1 lists a tape path through the batches.
    Sim()->ClearJournal();
    obj_->OpenFolder(kCatalog, u"", 1, kStamp, nullptr);
    EXPECT_EQ(Sim()->CountOf(182), 0u);
    EXPECT_EQ(Sim()->CountOf(308), 1u);
}

TEST_F(FolderTreeTest, TapeFoldersThatFilterToNothingAndLargeOnes) {
    auto& tapes = Folders().tapeFolders;
    tapes[u"\\\\.\\Tape1\\Old"] = TapeItems({u"a.bak", u"B.BAK"});
    EXPECT_EQ(obj_->OpenFolder(u"\\\\.\\Tape1\\Old", u"", 0, kStamp, nullptr), 0x10917001u);
    EXPECT_EQ(obj_->MoveFirst(kStamp), 0x07617301u);
    EXPECT_EQ(obj_->MoveNext(kStamp), 0x08417301u);
    EXPECT_EQ(obj_->GetName(), nullptr);

    tapes[u"\\\\.\\Tape1\\Mixed"] = TapeItems({u"archive.bak.txt", u"notes", u"x.bak", u"y.bakup"});
    ASSERT_EQ(obj_->OpenFolder(u"\\\\.\\Tape1\\Mixed", u"", 0, kStamp, nullptr), 0u);
    std::vector<std::u16string> names;
    obj_->MoveFirst(kStamp);
    do names.push_back(Str(obj_->GetName()));
    while (obj_->MoveNext(kStamp) == 0);
    EXPECT_EQ(names, (std::vector<std::u16string>{u"archive.bak.txt", u"notes", u"y.bakup"}));

    // 250 entries: capacity 100 gets error 8 and the count, then 250.
    std::vector<SimTapeItem> many;
    for (size_t i = 0; i < 250; ++i) many.push_back({NumberedName(i), {}, i});
    tapes[u"\\\\.\\Tape1\\Many"] = many;
    Sim()->ClearJournal();
    ASSERT_EQ(obj_->OpenFolder(u"\\\\.\\Tape1\\Many", u"", 0, kStamp, nullptr), 0u);
    const auto calls = Sim()->CallsOf(182);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(CapacityOf(calls[0]), 100u);
    EXPECT_EQ(CapacityOf(calls[1]), 250u);
    EXPECT_EQ(U32At(calls[1].bytes, 4), 250u * 1076 + 4);

    tapes[u"\\\\.\\Tape1\\Empty"] = {};
    EXPECT_EQ(obj_->OpenFolder(u"\\\\.\\Tape1\\Empty", u"", 0, kStamp, nullptr), 0x05A17B8Au);
    EXPECT_EQ(Str(obj_->GetParentPath()), u"\\\\.\\Tape1\\Empty\\");
}

class FolderItemListTest : public base_test::BackEndTest {
protected:
    void Script(DWORD dwCode, std::vector<uint8_t> reply) {
        FailNext(182, dwCode, std::move(reply));
    }
    FolderItemList list_;
};

TEST_F(FolderItemListTest, RetriesOnlyWhileTheFolderGrows) {
    constexpr DWORD kMore = 0x00517008;
    struct Case {
        std::vector<DWORD> needs;  // the counts named with error 8, in order
        std::vector<DWORD> capacities;
        DWORD dwResult;
    };
    const Case cases[] = {
        // The same count again: no third try; the back end's answer is returned.
        {{500, 500}, {100, 500}, kMore},
        // A folder that keeps growing: four tries in all.
        {{200, 300, 400, 500, 600}, {100, 200, 300, 400}, kMore},
        // A need whose reply would not fit 32 bits, or past the cap.
        {{0xFFFFFFFF}, {100}, 0x04617272},
        {{QM_TAPE_MAX_ITEMS + 1}, {100}, 0x04617272},
        // A shrinking count is no reason to ask again.
        {{50}, {100}, kMore},
    };
    for (const Case& c : cases) {
        Sim()->ClearJournal();
        for (DWORD need : c.needs) Script(kMore, CountReply(need));
        EXPECT_EQ(list_.Fill(pack_, kCatalog, 1800000), c.dwResult) << c.needs.size();
        const auto calls = Sim()->CallsOf(182);
        ASSERT_EQ(calls.size(), c.capacities.size());
        for (size_t i = 0; i < calls.size(); ++i) EXPECT_EQ(CapacityOf(calls[i]), c.capacities[i]);
        EXPECT_EQ(list_.GetCount(), 0u);
        EXPECT_EQ(list_.MoveFirst(), 0x07617301u);
        Sim()->Reset();
    }
}

TEST_F(FolderItemListTest, RefusalsAndWhatTheReplyCanHold) {
    EXPECT_EQ(list_.Fill(nullptr, kCatalog, 1800000), 0x02617306u);
    EXPECT_EQ(list_.Fill(pack_, nullptr, 1800000), 0x02A17075u);
    const std::u16string longest(259, u'p');
    const std::u16string over(260, u'p');
    EXPECT_EQ(list_.Fill(pack_, over.c_str(), 1800000), 0x02A17075u);
    EXPECT_EQ(Sim()->CountOf(182), 0u);
    EXPECT_EQ(QMErrorNumber(list_.Fill(pack_, longest.c_str(), 1800000)), 3u);
    EXPECT_EQ(list_.GetFolderPath(), longest + u"\\");
    // Other errors come back as they are.
    Script(0x00517057, {});
    EXPECT_EQ(list_.Fill(pack_, kCatalog, 1800000), 0x00517057u);

    // A count above the capacity is held to it; names fill their field.
    std::vector<uint8_t> reply = CountReply(5000);
    reply.resize(4 + 2 * sizeof(_FOLDER_ITEM));
    _FOLDER_ITEM item{};
    for (WCHAR& c : item.szName) c = u'z';  // no terminator
    item.u64Size = 7;
    std::memcpy(reply.data() + 4, &item, sizeof item);
    Script(0, reply);
    ASSERT_EQ(list_.Fill(pack_, kCatalog, 1800000), 0u);
    EXPECT_EQ(list_.GetCount(), 100u);
    EXPECT_EQ(Str(list_.GetName()), std::u16string(MAX_PATH, u'z'));
    EXPECT_EQ(list_.GetSize(), 7u);
    BYTE id[16];
    std::memset(id, 0xEE, sizeof id);
    for (int i = 0; i < 99; ++i) ASSERT_EQ(list_.MoveNext(), 0u);
    EXPECT_EQ(list_.MoveNext(), 0x08A17302u);
    list_.GetItemId(id);
    EXPECT_EQ(id[0], 0);
}

}  // namespace
