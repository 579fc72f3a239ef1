// The folder tree over the simulated back end: the batch requests byte for
// byte, the batches and the cursor over them, the entries (names, paths,
// sizes, times in a fixed zone), library and special paths, what a back end
// that lies or says nothing gets, and the engine questions.
#include "files/FolderTreeFixture.h"

namespace {

using namespace folder_test;

TEST_F(FolderTreeTest, OpenAndNextRequestsByteForByte) {
    const GUID source = {0x11223344, 0x5566, 0x7788, {1, 2, 3, 4, 5, 6, 7, 8}};
    obj_->SetSourceId(&source);
    EXPECT_EQ(std::memcmp(obj_->GetSourceId(), &source, 16), 0);
    // One entry more than a batch of 1000 holds, so that the last step of the cursor has to fetch
    // a second batch.
    Folders().folders[u"C:\\Big\\*"].entries = NumberedFiles(1001);
    ASSERT_EQ(obj_->SetMode(7), 0u);
    ASSERT_EQ(obj_->OpenFolder(u"C:\\Big\\*", u"second", 3, 0x1234, u"third"), 0u);

    // SetMode announced the mode, and the open announced it again.
    const auto modes = Sim()->CallsOf(17);
    ASSERT_EQ(modes.size(), 2u);
    EXPECT_EQ(modes[1].args[0], 7u);
    auto calls = Sim()->CallsOf(308);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args[0], 7u);  // the browse mode first
    const auto& b = calls[0].bytes;
    ASSERT_EQ(b.size(), kHeader + sizeof(FOLDER_OPEN_REQUEST));
    EXPECT_EQ(U32At(b, 0), 0x1234u);
    // 592596 is 4 + 1001 * 592: a count word and one WIN32_FIND_DATAW more than the 1000 entries
    // asked for below.
    EXPECT_EQ(U32At(b, 4), 592596u);
    EXPECT_EQ(U32At(b, 8), 0u);
    EXPECT_EQ(TextAt(b, kHeader, 272), u"C:\\Big\\*");
    EXPECT_EQ(TextAt(b, kHeader + 544, 260), u"second");
    EXPECT_EQ(U32At(b, kHeader + 1064), 1000u);
    EXPECT_EQ(U32At(b, kHeader + 1068), 1u);  // bit 0 of the open flag only
    // The third text takes 64 characters, or 128 bytes, which puts the source id right behind it
    // at 1200.
    EXPECT_EQ(TextAt(b, kHeader + 1072, 64), u"third");
    EXPECT_EQ(std::memcmp(b.data() + kHeader + 1200, &source, 16), 0);

    // The cursor runs past the full batch: slot 309 with the open path.
    for (int i = 0; i < 999; ++i) ASSERT_EQ(obj_->MoveNext(kStamp), 0u);
    EXPECT_EQ(Str(obj_->GetName()), u"f999");
    // This step carries a stamp of its own, which must appear in the request for the next batch
    // instead of the one given to OpenFolder.
    ASSERT_EQ(obj_->MoveNext(0x4321), 0u);
    EXPECT_EQ(Str(obj_->GetName()), u"f1000");
    calls = Sim()->CallsOf(309);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args[0], 7u);
    const auto& n = calls[0].bytes;
    ASSERT_EQ(n.size(), kHeader + sizeof(FOLDER_NEXT_REQUEST));
    EXPECT_EQ(U32At(n, 0), 0x4321u);
    EXPECT_EQ(U32At(n, 4), 592596u);
    EXPECT_EQ(TextAt(n, kHeader, 272), u"C:\\Big\\*");
    EXPECT_EQ(U32At(n, kHeader + 544), 1000u);
    EXPECT_EQ(std::memcmp(n.data() + kHeader + 548, &source, 16), 0);
    EXPECT_EQ(U32At(n, kHeader + 564), 0u);

    obj_->CloseFolder();
    calls = Sim()->CallsOf(310);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args[0], 7u);
    // CloseFolder takes no stamp. It sends neither 0x1234 from the open nor 0x4321 from the step,
    // but kStamp. The path starts at byte 0 because this request has no size header.
    EXPECT_EQ(calls[0].args[1], kStamp);
    EXPECT_EQ(TextAt(calls[0].bytes, 0, 272), u"C:\\Big\\*");
}

TEST_F(FolderTreeTest, WithoutSetModeTheModeIsNoneAndNotAnnounced) {
    ASSERT_EQ(obj_->OpenFolder(u"C:\\Data\\*", u"", 0, kStamp, nullptr), 0u);
    EXPECT_EQ(Sim()->CountOf(17), 0u);
    auto calls = Sim()->CallsOf(308);
    ASSERT_EQ(calls.size(), 1u);
    // Until SetMode has succeeded once, this value stands for no mode and is sent with the open
    // request.
    EXPECT_EQ(calls[0].args[0], 0xFFFFFFFFu);
    EXPECT_EQ(TextAt(calls[0].bytes, kHeader + 544, 260), u"");
    // The third text was passed as null and is sent as an empty one.
    EXPECT_EQ(TextAt(calls[0].bytes, kHeader + 1072, 64), u"");
    // A failing SetMode keeps the mode.
    FailNext(17, 0x00517001);
    EXPECT_EQ(obj_->SetMode(0), 0x00517001u);
    ASSERT_EQ(obj_->OpenFolder(u"C:\\Data\\*", u"", 0, kStamp, nullptr), 0u);
    // The second open, made after the failed SetMode(0), still carries no mode: a new mode is
    // stored only when the back end accepts it.
    EXPECT_EQ(Sim()->CallsOf(308).back().args[0], 0xFFFFFFFFu);
}

TEST_F(FolderTreeTest, TheDefaultFolderEntryByEntry) {
    ASSERT_EQ(obj_->OpenFolder(u"C:\\Data\\*", u"", 0, kStamp, u""), 0u);
    ASSERT_EQ(obj_->MoveFirst(kStamp), 0u);
    EXPECT_EQ(Str(obj_->GetName()), u".");
    // The attribute queries return the masked bit itself, here 0x10, and not 1. Callers have to
    // compare with zero.
    EXPECT_EQ(obj_->IsDirectory(), 0x10u);
    EXPECT_EQ(obj_->IsDotEntry(), 1u);
    ASSERT_EQ(obj_->MoveNext(kStamp), 0u);
    EXPECT_EQ(obj_->IsDotEntry(), 1u);
    ASSERT_EQ(obj_->MoveNext(kStamp), 0u);
    EXPECT_EQ(Str(obj_->GetName()), u"Reports");
    EXPECT_EQ(obj_->IsDotEntry(), 0u);
    ASSERT_EQ(obj_->MoveNext(kStamp), 0u);
    EXPECT_EQ(Str(obj_->GetName()), u"a.txt");
    // The full path is the open path without its asterisk, one more backslash and the name. The
    // prefix already ends in a backslash, hence the two in a row.
    EXPECT_EQ(Str(obj_->GetFullPath()), u"C:\\Data\\\\a.txt");
    // The parent path is the open path as given, wildcard included, while the display path has the
    // asterisk cut off.
    EXPECT_EQ(Str(obj_->GetParentPath()), u"C:\\Data\\*");
    EXPECT_EQ(Str(obj_->GetOpenFolderDisplayPath()), u"C:\\Data\\");
    EXPECT_EQ(obj_->GetSize(), 1234u);
    EXPECT_EQ(obj_->IsDirectory(), 0u);
    // The fixture's clock is two hours ahead of UTC. The time goes through the local calendar and
    // back, so the offset has to cancel out.
    EXPECT_EQ(obj_->GetCreationTime(), kUnixTime);
    EXPECT_EQ(obj_->GetLastWriteTime(), kUnixTime);
    EXPECT_EQ(obj_->GetLastAccessTime(), kUnixTime);
    ASSERT_EQ(obj_->MoveNext(kStamp), 0u);
    EXPECT_EQ(obj_->IsReadOnly(), 1u);
    // The last entry: the back end is asked again and the folder ends.
    EXPECT_EQ(obj_->MoveNext(kStamp), 0x18217302u);
    EXPECT_EQ(Sim()->CountOf(309), 1u);
    EXPECT_EQ(obj_->GetName(), nullptr);
    EXPECT_EQ(obj_->GetSize(), 0u);
    // Reaching the end drops the batch, so MoveFirst cannot go back to the first entry. The folder
    // has to be opened again.
    EXPECT_EQ(obj_->MoveFirst(kStamp), 0x16317302u);
}

TEST_F(FolderTreeTest, BatchesAndTheirEnds) {
    // 1999 entries make one full batch, f0 to f999, and a short one of 999, f1000 to f1998.
    Folders().folders[u"D:\\Many\\*"].entries = NumberedFiles(1999);
    Folders().folders[u"D:\\Few\\*"].entries = NumberedFiles(5);
    ASSERT_EQ(obj_->SetMode(0), 0u);
    // A first batch under 1000 comes back as 0, also in browse mode 0.
    EXPECT_EQ(obj_->OpenFolder(u"D:\\Few\\*", u"", 0, kStamp, nullptr), 0u);
    DWORD end = 0;
    EXPECT_EQ(Walk(&end).size(), 5u);
    EXPECT_EQ(end, 0x18217302u);

    // In browse mode 0 the short second batch is the last: 0x14317265 with
    // its 999 records; the cursor walks them and the folder then ends.
    ASSERT_EQ(obj_->OpenFolder(u"D:\\Many\\*", u"", 0, kStamp, nullptr), 0u);
    EXPECT_EQ(obj_->EnumFolderNext(u"D:\\Many\\*", u"", kStamp), 0x14317265u);
    // EnumFolderNext has replaced the first batch, and MoveFirst goes to the start of the batch
    // held now, not of the folder. The walk therefore begins at f1000.
    std::vector<std::u16string> names = Walk(&end);
    ASSERT_EQ(names.size(), 999u);
    EXPECT_EQ(names.front(), u"f1000");
    EXPECT_EQ(names.back(), u"f1998");
    EXPECT_EQ(end, 0x18217302u);

    // Walking from the start crosses the full batch onto the next one.
    ASSERT_EQ(obj_->OpenFolder(u"D:\\Many\\*", u"", 0, kStamp, nullptr), 0u);
    names = Walk(&end);
    // Here no batch was fetched by hand, so the walk begins at f0 and MoveNext fetches the second
    // batch after f999.
    ASSERT_EQ(names.size(), 1999u);
    EXPECT_EQ(names[999], u"f999");
    EXPECT_EQ(names[1000], u"f1000");
    EXPECT_EQ(end, 0x18217302u);
}

TEST_F(FolderTreeTest, EmptyFirstBatchesAreAskedAgainAHundredTimesAtMost) {
    SimFolder& slow = Folders().folders[u"E:\\Slow\\*"];
    slow.entries = NumberedFiles(1200);
    slow.dwEmptyFirstBatches = 3;
    ASSERT_EQ(obj_->OpenFolder(u"E:\\Slow\\*", u"", 0, kStamp, nullptr), 0u);
    EXPECT_EQ(Sim()->CountOf(308), 1u);
    // The open request is not repeated. The three empty batches are followed by next requests, the
    // third of which brings the first records.
    EXPECT_EQ(Sim()->CountOf(309), 3u);
    ASSERT_EQ(obj_->MoveFirst(kStamp), 0u);
    EXPECT_EQ(Str(obj_->GetName()), u"f0");

    Folders().folders[u"E:\\Never\\*"].dwEmptyFirstBatches = 1000;
    Sim()->ClearJournal();
    // Giving up after 100 tries is not reported as an error: the open returns 0 and only MoveFirst
    // shows that there is no entry.
    EXPECT_EQ(obj_->OpenFolder(u"E:\\Never\\*", u"", 0, kStamp, nullptr), 0u);
    EXPECT_EQ(Sim()->CountOf(309), 100u);
    EXPECT_EQ(obj_->MoveFirst(kStamp), 0x16317302u);
}

TEST_F(FolderTreeTest, PathsOfTheLimitAndEmptyPaths) {
    // 3 + 268 characters make 271, which with the terminator exactly fill the 272 characters of
    // the request's path field.
    const std::u16string fits = u"C:\\" + std::u16string(268, u'a');
    ASSERT_EQ(fits.size(), 271u);
    // The error comes from the back end, which does not know this folder. What matters is that the
    // path was sent, and sent whole.
    EXPECT_EQ(QMErrorNumber(obj_->OpenFolder(fits.c_str(), u"", 0, kStamp, nullptr)), 3u);
    ASSERT_EQ(Sim()->CountOf(308), 1u);
    EXPECT_EQ(TextAt(Sim()->CallsOf(308)[0].bytes, kHeader, 272), fits);
    Sim()->ClearJournal();
    const std::u16string over = fits + u"b";
    EXPECT_EQ(obj_->OpenFolder(over.c_str(), u"", 0, kStamp, nullptr), 0x0E017075u);
    EXPECT_EQ(Sim()->CountOf(308), 0u);
    // Nor is its listing closed in a cut path's name.
    obj_->CloseFolder();
    EXPECT_EQ(Sim()->CountOf(310), 0u);

    // An empty path changes nothing; a null one is refused.
    ASSERT_EQ(obj_->OpenFolder(u"C:\\Data\\*", u"", 0, kStamp, nullptr), 0u);
    // The cursor is moved to the second entry, so that a restart by the ignored open calls would
    // be seen in GetName below.
    ASSERT_EQ(obj_->MoveNext(kStamp), 0u);
    Sim()->ClearJournal();
    EXPECT_EQ(obj_->OpenFolder(u"", u"", 0, kStamp, nullptr), 0u);
    EXPECT_EQ(obj_->OpenFolder(nullptr, u"", 0, kStamp, nullptr), 0x07017306u);
    // Nothing was sent at all, so the listing already open was not closed either.
    EXPECT_TRUE(Sim()->Journal().empty());
    EXPECT_EQ(Str(obj_->GetName()), u"..");
    EXPECT_EQ(Str(obj_->GetParentPath()), u"C:\\Data\\*");
}

TEST_F(FolderTreeTest, LibraryPathsOpenAtTheirPlace) {
    Folders().folders[u"D:\\Media\\Music"].entries = NumberedFiles(2);
    // The library prefix is recognised in both spellings, and what goes to the back end starts at
    // the drive letter.
    for (const char16_t* path :
         {u"Lib\\Music\\D:\\Media\\Music", u"lib\\Music\\D:\\Media\\Music"}) {
        Sim()->ClearJournal();
        ASSERT_EQ(obj_->OpenFolder(path, u"", 0, kStamp, nullptr), 0u);
        ASSERT_EQ(Sim()->CountOf(308), 1u);
        EXPECT_EQ(TextAt(Sim()->CallsOf(308)[0].bytes, kHeader, 272), u"D:\\Media\\Music");
        EXPECT_EQ(Str(obj_->GetParentPath()), u"D:\\Media\\Music");
    }
    // A library path without a drive has no place: refused, nothing sent.
    Sim()->ClearJournal();
    EXPECT_EQ(obj_->OpenFolder(u"Lib\\Music", u"", 0, kStamp, nullptr), 0x07017306u);
    EXPECT_TRUE(Sim()->Journal().empty());
    // A refused open leaves the previous folder in place, path included.
    EXPECT_EQ(Str(obj_->GetParentPath()), u"D:\\Media\\Music");
}

TEST_F(FolderTreeTest, SpecialFoldersListFullPaths) {
    Folders().folders[u"My Document"].entries = {
        {u"C:\\Users\\me\\Documents\\x.txt", 0x20, 1, kFileTime, kFileTime, kFileTime}};
    // Both spellings get the same entries, so a difference in the display path can only come from
    // how the folder's name is compared.
    Folders().folders[u"my document"].entries = Folders().folders[u"My Document"].entries;
    ASSERT_EQ(obj_->OpenFolder(u"My Document", u"", 0, kStamp, nullptr), 0u);
    ASSERT_EQ(obj_->MoveFirst(kStamp), 0u);
    EXPECT_EQ(Str(obj_->GetOpenFolderDisplayPath()), u"");
    // The entry's name is already a complete path, so nothing is put in front of it. The name and
    // the parent path are its two parts, divided after the last backslash.
    EXPECT_EQ(Str(obj_->GetFullPath()), u"C:\\Users\\me\\Documents\\x.txt");
    EXPECT_EQ(Str(obj_->GetName()), u"x.txt");
    EXPECT_EQ(Str(obj_->GetParentPath()), u"C:\\Users\\me\\Documents\\");
    // Only the exact spelling counts as the special folder. Another case or one more letter makes
    // it an ordinary path with a display text.
    for (const char16_t* path : {u"my document", u"My Documents"}) {
        obj_->OpenFolder(path, u"", 0, kStamp, nullptr);
        EXPECT_NE(Str(obj_->GetOpenFolderDisplayPath()), u"");
    }
}

TEST_F(FolderTreeTest, EntriesAsTheBackEndDescribesThem) {
    WIN32_FIND_DATAW big = Record(u"big.bin", 0x2 | 0x100);
    // With 1 in both halves the size is 1 * 2^32 + 1 = 4294967297, which is wrong if the high half
    // is lost or the halves are swapped.
    big.nFileSizeHigh = 1;
    big.nFileSizeLow = 1;
    WIN32_FIND_DATAW dots = Record(u"..", 0x20);  // a file, not the parent folder
    WIN32_FIND_DATAW deep = Record(u"sub\\..", 0x10);
    // The name fills all 260 characters of the record, so GetName has to supply the terminator
    // itself and still return every character.
    WIN32_FIND_DATAW full = Record(std::u16string(MAX_PATH, u'n'));  // no terminator
    // This value is beyond the signed range that the file-time conversions accept, which is why
    // the entry's time is reported as -1.
    const FILETIME bad{0xFFFFFFFFu, 0xFFFFFFFFu};
    full.ftLastWriteTime = bad;
    FailNext(308, 0, BatchReply(4, {big, dots, deep, full}));
    ASSERT_EQ(obj_->OpenFolder(u"C:\\Any\\*", u"", 1, kStamp, nullptr), 0u);
    ASSERT_EQ(obj_->MoveFirst(kStamp), 0u);
    EXPECT_EQ(obj_->GetSize(), 4294967297ull);
    EXPECT_EQ(obj_->IsHidden(), 2u);
    EXPECT_EQ(obj_->IsTemporary(), 0x100u);
    EXPECT_EQ(obj_->IsTemporaryItem(), 0x100u);
    EXPECT_EQ(obj_->IsReadOnly(), 0u);
    ASSERT_EQ(obj_->MoveNext(kStamp), 0u);
    EXPECT_EQ(obj_->IsDotEntry(), 0u);
    // With open flag 1 the name is compared whole.
    ASSERT_EQ(obj_->MoveNext(kStamp), 0u);
    EXPECT_EQ(obj_->IsDotEntry(), 0u);
    ASSERT_EQ(obj_->MoveNext(kStamp), 0u);
    EXPECT_EQ(Str(obj_->GetName()), std::u16string(MAX_PATH, u'n'));
    EXPECT_EQ(obj_->GetLastWriteTime(), -1);
    // A prefix and name over 259 characters: no path rather than a cut one.
    EXPECT_EQ(obj_->GetFullPath(), nullptr);
}

TEST_F(FolderTreeTest, BackEndsThatLieOrSayNothing) {
    // A count word above 1000: at most 1000 records are taken.
    FailNext(308, 0, BatchReply(5000, {Record(u"first")}));
    // A full batch makes the cursor ask for another one, so this answer has to be scripted before
    // the walk. It has no records and ends the folder.
    FailNext(309, QM_FOLDER_LAST_BATCH, BatchReply(0, {}));
    ASSERT_EQ(obj_->OpenFolder(u"C:\\Lies\\*", u"", 0, kStamp, nullptr), 0u);
    DWORD end = 0;
    const auto names = Walk(&end);
    ASSERT_EQ(names.size(), 1000u);
    EXPECT_EQ(names[0], u"first");
    EXPECT_EQ(end, 0x18217302u);

    // A next batch answered 0 with no record ends the walk too.
    FailNext(308, 0, BatchReply(1, {Record(u"only")}));
    FailNext(309, 0, BatchReply(0, {}));
    ASSERT_EQ(obj_->OpenFolder(u"C:\\Quiet\\*", u"", 0, kStamp, nullptr), 0u);
    EXPECT_EQ(Walk(&end).size(), 1u);
    EXPECT_EQ(end, 0x18217302u);

    // A failing batch leaves no entry.
    FailNext(308, 0x00517005);
    EXPECT_EQ(obj_->OpenFolder(u"C:\\Data\\*", u"", 0, kStamp, nullptr), 0x00517005u);
    // The batch of the folder opened before must not survive the failed open, or its entries would
    // appear under the new path.
    EXPECT_EQ(obj_->MoveFirst(kStamp), 0x16317302u);
    EXPECT_EQ(obj_->GetName(), nullptr);
}

TEST_F(FolderTreeTest, WithoutABatchOrABackEnd) {
    EXPECT_EQ(obj_->MoveFirst(kStamp), 0x16017301u);
    EXPECT_EQ(obj_->MoveNext(kStamp), 0x17817301u);
    EXPECT_EQ(obj_->GetName(), nullptr);
    EXPECT_EQ(obj_->GetFullPath(), nullptr);
    EXPECT_EQ(obj_->GetParentPath(), nullptr);
    EXPECT_EQ(obj_->GetSize(), 0u);
    EXPECT_EQ(obj_->IsDirectory(), 0u);
    EXPECT_EQ(obj_->GetCreationTime(), 0);
    BYTE id[16];
    // The buffer is filled with a non-zero pattern first, so the zeros found afterwards prove that
    // GetItemId cleared it even though it had no entry.
    std::memset(id, 0xAA, sizeof id);
    EXPECT_EQ(obj_->GetItemId(id), 0u);
    EXPECT_EQ(id[0] | id[15], 0);

    CWin32FolderTree* bare = new CWin32FolderTree;
    EXPECT_EQ(bare->GetType(), 10u);
    // An object without a command pack is refused with codes other than those of a prepared one
    // that has merely opened nothing, so the two cases can be told apart.
    EXPECT_EQ(bare->MoveFirst(kStamp), 0x15417301u);
    EXPECT_EQ(bare->MoveNext(kStamp), 0x16C17301u);
    EXPECT_EQ(QMErrorNumber(bare->SetMode(0)), 0x305u);
    EXPECT_EQ(bare->QueryEngineFlag(), 0x49D17305u);
    // Without a command pack the engine counts as busy, the same answer as when the back end
    // replies 0.
    EXPECT_EQ(bare->IsEngineBusy(), 1u);
    EXPECT_EQ(QMErrorNumber(bare->OpenFolder(u"C:\\Data\\*", u"", 0, kStamp, nullptr)), 0x306u);
    bare->StopAll();
    bare->CloseFolder();
    bare->Release();
    // StopAll and CloseFolder return quietly when there is no command pack, and neither they nor
    // the refused open reached the back end.
    EXPECT_EQ(Sim()->CountOf(10) + Sim()->CountOf(310) + Sim()->CountOf(308), 0u);
}

TEST_F(FolderTreeTest, EngineQuestionsAndTheSlotsOfTheNextLevel) {
    EXPECT_EQ(obj_->IsEngineBusy(), 1u);  // slot 105 answers 0
    FailNext(105, 0x00517001);
    // The answer is the reverse of the result code: 0 from the back end gives 1, and a failure
    // gives 0. QueryEngineFlag follows the same rule below.
    EXPECT_EQ(obj_->IsEngineBusy(), 0u);
    auto calls = Sim()->CallsOf(105);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].args[0], kStamp);
    EXPECT_EQ(obj_->QueryEngineFlag(), 1u);
    FailNext(231, 0x12317009);
    EXPECT_EQ(obj_->QueryEngineFlag(), 0u);
    EXPECT_EQ(Sim()->CallsOf(231)[0].args[0], kStamp);
    obj_->StopAll();
    EXPECT_EQ(Sim()->CountOf(10), 1u);

    // The exact total also shows that none of these questions sends anything besides its own
    // request.
    EXPECT_EQ(Sim()->Journal().size(), 5u);  // 105 twice, 231 twice, 10
}

}  // namespace
