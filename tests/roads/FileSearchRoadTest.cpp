// The image file search through the loaded library: made by
// CreateObject(53), it starts searches over the back end's image file
// lists and hands out their records one by one from pages of 1000, going
// back to the back end only when a page is used up.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "FileSearchRecords.h"
#include "IUIFileSearch.h"
#include "QMResult.h"
#include "RoadSupport.h"

namespace {

using testing_support::U32At;
using road::Installed;
using Bytes = std::vector<uint8_t>;


FILE_SEARCH_REQUEST RequestFor(const std::u16string& pattern, DWORD dwRecordSize) {
    FILE_SEARCH_REQUEST r{};
    std::memcpy(r.szPattern, pattern.data(), pattern.size() * 2);
    r.dwRecordSize = dwRecordSize;
    return r;
}

// A scripted page: {count, count records of `cb` bytes, each starting with its index}.
SimScript Page(DWORD dwCount, DWORD cb, DWORD dwCode, DWORD dwWritten = 0xFFFFFFFFu) {
    SimScript s;
    s.dwCode = dwCode;
    const DWORD n = dwWritten == 0xFFFFFFFFu ? dwCount : dwWritten;
    s.reply.assign(4 + size_t{n} * cb, 0);
    std::memcpy(s.reply.data(), &dwCount, 4);
    for (DWORD i = 0; i < n; ++i) std::memcpy(s.reply.data() + 4 + size_t{i} * cb, &i, 4);
    return s;
}

class FileSearchRoad : public road::ObjectRoad<IUIFileSearch> {
protected:
    // The calls of one command of slot 316.
    std::vector<SimCall> Commands(DWORD dwCommand) {
        std::vector<SimCall> out;
        for (const SimCall& c : sim_->CallsOf(316))
            if (c.args[0] == dwCommand) out.push_back(c);
        return out;
    }
    UINT64 Start(DWORD dwRecordSize, const std::u16string& pattern = u"*") {
        const FILE_SEARCH_REQUEST request = RequestFor(pattern, dwRecordSize);
        UINT64 h = 0;
        EXPECT_EQ(obj_->StartFileSearch(&request, &h), 0u);
        return h;
    }
};

TEST_F(FileSearchRoad, ASearchOfTheDemoImageListsItsMatchesThenEnds) {
    EXPECT_EQ(obj_->GetType(), 53u);
    ASSERT_EQ(obj_->PrepareFileSearch(), 0u);
    const UINT64 h = Start(sizeof(FILE_SEARCH_RECORD), u"*.DOCX");
    std::vector<std::u16string> found;
    FILE_SEARCH_RECORD r{};
    DWORD dwCode = 0;
    while ((dwCode = obj_->GetNextSearchResult(h, &r, sizeof r)) == 0)
        found.push_back(std::u16string(r.szPath));
    EXPECT_EQ(found, std::vector<std::u16string>{u"C:\\Users\\Demo\\Documents\\report.docx"});
    EXPECT_EQ(r.u64Size, 1048576u);
    // The end is a code of its own, also on later reads, without more fetches.
    EXPECT_EQ(QMErrorNumber(dwCode), 0x302u);
    EXPECT_EQ(QMErrorNumber(obj_->GetNextSearchResult(h, &r, sizeof r)), 0x302u);
    const auto fetches = Commands(QM_FS_CMD_FETCH);
    ASSERT_EQ(fetches.size(), 2u);
    EXPECT_EQ(fetches[0].bytes.size(), 16u);
    EXPECT_EQ(U32At(fetches[0].bytes, 8), sizeof(FILE_SEARCH_RECORD));
    EXPECT_EQ(U32At(fetches[0].bytes, 12), 1000u);
    EXPECT_EQ(fetches[0].args[2], 536004u);
    EXPECT_EQ(obj_->CloseFileSearch(h), 0u);
    EXPECT_EQ(obj_->FinishFileSearch(), 0u);
    EXPECT_TRUE(sim_->Machine().fileSearch.open.empty());
    EXPECT_EQ(Commands(QM_FS_CMD_PREPARE).size() + Commands(QM_FS_CMD_FINISH).size(), 2u);
}

TEST_F(FileSearchRoad, StartRefusesBadArgumentsBeforeSending) {
    FILE_SEARCH_REQUEST request = RequestFor(u"*", 600);
    EXPECT_EQ(obj_->StartFileSearch(&request, nullptr), 0x04817009u);
    UINT64 h = 0;
    EXPECT_EQ(QMErrorNumber(obj_->StartFileSearch(nullptr, &h)), 9u);
    for (DWORD dwSize : {0u, 4294968u, 0xFFFFFFFFu}) {
        request.dwRecordSize = dwSize;
        EXPECT_EQ(QMErrorNumber(obj_->StartFileSearch(&request, &h)), 9u) << dwSize;
    }
    EXPECT_EQ(sim_->CountOf(316), 0u);
    // A refused start makes no entry.
    request.dwRecordSize = 600;
    SimScript refused;
    refused.dwCode = 0x5717;
    sim_->Script(316, refused);
    EXPECT_EQ(obj_->StartFileSearch(&request, &h), 0x5717u);
    BYTE record[600];
    EXPECT_EQ(obj_->GetNextSearchResult(h, record, 600), 0x06C17001u);
    // Unknown, wrong-size and null reads.
    h = Start(600);
    EXPECT_EQ(obj_->GetNextSearchResult(h, record, 599), 0x07117001u);
    EXPECT_EQ(obj_->GetNextSearchResult(h, nullptr, 600), 0x06617009u);
    EXPECT_EQ(obj_->GetNextSearchResult(h, record, 0), 0x06617009u);
    EXPECT_EQ(obj_->GetNextSearchResult(h + 99, record, 600), 0x06C17001u);
    // Closed: gone, and a handle without an entry still sends its close.
    EXPECT_EQ(obj_->CloseFileSearch(h), 0u);
    EXPECT_EQ(obj_->GetNextSearchResult(h, record, 600), 0x06C17001u);
    sim_->ClearJournal();
    EXPECT_EQ(obj_->CloseFileSearch(0x1234) & 0xFFF, 6u);
    const auto closes = Commands(QM_FS_CMD_CLOSE);
    ASSERT_EQ(closes.size(), 1u);
    UINT64 u64Sent = 0;
    std::memcpy(&u64Sent, closes[0].bytes.data(), 8);
    EXPECT_EQ(u64Sent, 0x1234u);
}

TEST_F(FileSearchRoad, PagesAreFetchedOnlyWhenUsedUp) {
    const UINT64 h = Start(600);
    // A full page: one fetch, then 999 reads from memory.
    sim_->Script(316, Page(1000, 600, 0xB85));
    sim_->Script(316, Page(2, 600, 0x5717));
    BYTE record[600];
    for (DWORD i = 0; i < 1000; ++i) {
        ASSERT_EQ(obj_->GetNextSearchResult(h, record, 600), 0u);
        DWORD dwIndex = 0;
        std::memcpy(&dwIndex, record, 4);
        ASSERT_EQ(dwIndex, i);
    }
    EXPECT_EQ(Commands(QM_FS_CMD_FETCH).size(), 1u);
    // After a 0xB85 page a new fetch; after another code its records, then
    // that code on every read, without fetching again.
    EXPECT_EQ(obj_->GetNextSearchResult(h, record, 600), 0u);
    EXPECT_EQ(obj_->GetNextSearchResult(h, record, 600), 0u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(obj_->GetNextSearchResult(h, record, 600), 0x5717u);
    EXPECT_EQ(Commands(QM_FS_CMD_FETCH).size(), 2u);
}

TEST_F(FileSearchRoad, ThePageBoundsWhatALyingCountYields) {
    const UINT64 h = Start(600);
    sim_->Script(316, Page(0xFFFFFFFFu, 600, 0x5717, 3));
    BYTE record[600];
    DWORD n = 0;
    while (obj_->GetNextSearchResult(h, record, 600) == 0 && n < 2000) ++n;
    EXPECT_EQ(n, 1000u);  // what the page holds, never more
    // An empty 0xB85 page is answered as it is; an empty 0 page is the end.
    const UINT64 h2 = Start(600);
    sim_->Script(316, Page(0, 600, 0xB85));
    EXPECT_EQ(obj_->GetNextSearchResult(h2, record, 600), 0xB85u);
    sim_->Script(316, Page(0, 600, 0));
    EXPECT_EQ(QMErrorNumber(obj_->GetNextSearchResult(h2, record, 600)), 0x302u);
}

TEST_F(FileSearchRoad, ThePageIsSizedByTheFirstFetchAndGrownForLargerRecords) {
    BYTE record[2000];
    const UINT64 h = Start(600);
    EXPECT_EQ(QMErrorNumber(obj_->GetNextSearchResult(h, record, 600)), 0u);
    EXPECT_EQ(Commands(QM_FS_CMD_FETCH).back().args[2], 600004u);
    const UINT64 small = Start(540);
    EXPECT_EQ(obj_->GetNextSearchResult(small, record, 540), 0u);
    EXPECT_EQ(Commands(QM_FS_CMD_FETCH).back().args[2], 600004u);
    const UINT64 large = Start(2000);
    EXPECT_EQ(obj_->GetNextSearchResult(large, record, 2000), 0u);
    EXPECT_EQ(Commands(QM_FS_CMD_FETCH).back().args[2], 2000004u);
}

TEST_F(FileSearchRoad, AHandleGivenOutAgainStartsAfresh) {
    const UINT64 h = Start(600);
    BYTE record[600];
    ASSERT_EQ(obj_->GetNextSearchResult(h, record, 600), 0u);
    // The back end answers the same handle for a new search with another size.
    SimScript again;
    again.dwCode = 0;
    again.reply.assign(8, 0);
    std::memcpy(again.reply.data(), &h, 8);
    sim_->Script(316, again);
    const FILE_SEARCH_REQUEST request = RequestFor(u"*", 700);
    UINT64 h2 = 0;
    ASSERT_EQ(obj_->StartFileSearch(&request, &h2), 0u);
    ASSERT_EQ(h2, h);
    EXPECT_EQ(obj_->GetNextSearchResult(h, record, 600), 0x07117001u);
    sim_->Script(316, Page(1, 700, 0));
    BYTE bigger[700];
    EXPECT_EQ(obj_->GetNextSearchResult(h, bigger, 700), 0u);
}

TEST_F(FileSearchRoad, ABackEndFailingEveryCommandIsPassedOn) {
    SimScript failing;
    failing.dwCode = 0x5718;
    sim_->SetFault(316, failing);
    EXPECT_EQ(obj_->PrepareFileSearch(), 0x5718u);
    const FILE_SEARCH_REQUEST request = RequestFor(u"*", 600);
    UINT64 h = 0;
    EXPECT_EQ(obj_->StartFileSearch(&request, &h), 0x5718u);
    EXPECT_EQ(obj_->CloseFileSearch(h), 0x5718u);
    EXPECT_EQ(obj_->FinishFileSearch(), 0x5718u);
    sim_->ClearFault(316);
}

}  // namespace
