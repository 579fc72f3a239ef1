// The item filter level through the tests' Exchange feature: the kept copy
// of the GUI's filter blob, its count and item pointers, the header written
// back into the GUI's buffer, refusals that keep everything as it was, the
// name list and the appending of the kept blob behind a record.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "apps/ExchangeFeature.h"

namespace {

using namespace apps_test;

DWORD Err(DWORD code) {
    return code & 0xFFF;
}

class ExchangeFilterTest : public ExchangeFeatureTest {};

TEST_F(ExchangeFilterTest, SetFilterCountsItemsAndWritesTheHeaderBack) {
    std::vector<uint8_t> blob = BlobOfItems(3);
    ASSERT_EQ(filter_->SetFilter(blob.data(), static_cast<DWORD>(blob.size())), 0u);
    EXPECT_EQ(obj_->GetFilterCount(), 3u);
    EXPECT_EQ(std::memcmp(blob.data(), "FLTR", 4), 0);
    EXPECT_EQ(U32At(blob, 12), 3u);
    ASSERT_NE(obj_->GetFilterItems(), nullptr);
    EXPECT_EQ(obj_->GetFilterItems(), obj_->GetFilterBlob() + 56);
    EXPECT_EQ(obj_->GetCountedItems(), nullptr);
    // The copy is the caller's buffer as it stands after the write-back.
    std::vector<uint8_t> out(blob.size());
    DWORD size = static_cast<DWORD>(out.size());
    ASSERT_EQ(filter_->GetFilter(out.data(), &size), 0u);
    EXPECT_EQ(size, blob.size());
    EXPECT_EQ(out, blob);
    size = static_cast<DWORD>(out.size());
    ASSERT_EQ(filter_->GetFilterAlias(out.data(), &size), 0u);
    EXPECT_EQ(out, blob);
}

TEST_F(ExchangeFilterTest, CountsFollowTheOffsetsAndStayWithinTheEnd) {
    struct Case {
        DWORD start, end;
        size_t size;
        DWORD count;
    };
    const Case cases[] = {
        {56, 56, 56, 0},                // no item
        {56, 56 + 1571, 56 + 1571, 0},  // less than one item beyond the start
        {56, 56 + 1572, 56 + 1572, 1},
        {56, 56 + 2 * 1572 + 9, 56 + 2 * 1572 + 9, 2},  // the remainder dropped
        {56 + 1572, 56, 4000, 0},                       // the end below the start
        {0, 3 * 1572, 3 * 1572, 2},                     // only two items fit between 56 and the end
        {56, 56 + 1572, 9000, 1},                       // room behind the end is kept, not counted
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> blob = MakeBlob(c.start, c.end, 77, c.size);
        ASSERT_EQ(filter_->SetFilter(blob.data(), static_cast<DWORD>(blob.size())), 0u)
            << c.start << " " << c.end;
        EXPECT_EQ(obj_->GetFilterCount(), c.count) << c.start << " " << c.end;
        EXPECT_EQ(U32At(blob, 12), c.count);
        EXPECT_EQ(obj_->GetFilterSize(), c.size);
        EXPECT_EQ(obj_->GetFilterLength(), c.end);
    }
}

TEST_F(ExchangeFilterTest, SetFilterCountedKeepsTheCallersCount) {
    std::vector<uint8_t> blob = MakeBlob(56, 56 + 3 * 1572, 7, 56 + 3 * 1572);
    ASSERT_EQ(filter_->SetFilterCounted(blob.data(), static_cast<DWORD>(blob.size())), 0u);
    EXPECT_EQ(obj_->GetFilterCount(), 7u);
    EXPECT_EQ(obj_->GetFilterItems(), nullptr);
    EXPECT_EQ(obj_->GetCountedItems(), obj_->GetFilterBlob() + 56);
    EXPECT_EQ(std::memcmp(blob.data(), "FLTR", 4), 0);
    EXPECT_EQ(U32At(blob, 12), 7u);  // not rewritten

    // A count whose task-information record would pass 32 bits is refused;
    // the largest that fits is kept.
    const DWORD dwLargest = (0xFFFFFFFFu - 3352) / 520 + 1;
    for (DWORD bad : {0xFFFFFFFFu, dwLargest + 1}) {
        std::vector<uint8_t> b = MakeBlob(56, 56, bad, 56);
        const std::vector<uint8_t> before = b;
        EXPECT_EQ(Err(filter_->SetFilterCounted(b.data(), 56)), 581u) << bad;
        EXPECT_EQ(b, before);
        EXPECT_EQ(obj_->GetFilterCount(), 7u);  // the earlier blob stays
    }
    std::vector<uint8_t> b = MakeBlob(56, 56, dwLargest, 56);
    EXPECT_EQ(filter_->SetFilterCounted(b.data(), 56), 0u);
    EXPECT_EQ(obj_->GetFilterCount(), dwLargest);
}

TEST_F(ExchangeFilterTest, GetFilterAnswersTheSizeWithoutRoomAndNothingWithoutABlob) {
    DWORD size = 1234;
    EXPECT_EQ(Err(filter_->GetFilter(nullptr, &size)), 822u);
    EXPECT_EQ(size, 1234u);
    EXPECT_EQ(Err(filter_->GetFilter(nullptr, nullptr)), 581u);

    std::vector<uint8_t> blob = BlobOfItems(2);
    ASSERT_EQ(filter_->SetFilter(blob.data(), static_cast<DWORD>(blob.size())), 0u);
    size = 0;
    EXPECT_EQ(Err(filter_->GetFilter(nullptr, &size)), 588u);
    EXPECT_EQ(size, blob.size());
    std::vector<uint8_t> small(blob.size() - 1, 0xEE);
    size = static_cast<DWORD>(small.size());
    EXPECT_EQ(Err(filter_->GetFilter(small.data(), &size)), 588u);
    EXPECT_EQ(size, blob.size());
    EXPECT_EQ(small, std::vector<uint8_t>(blob.size() - 1, 0xEE));
    EXPECT_EQ(Err(filter_->GetFilter(small.data(), nullptr)), 581u);
}

TEST_F(ExchangeFilterTest, ASecondBlobReplacesTheFirst) {
    std::vector<uint8_t> first = BlobOfItems(3);
    ASSERT_EQ(filter_->SetFilter(first.data(), static_cast<DWORD>(first.size())), 0u);
    std::vector<uint8_t> second = BlobOfItems(1);
    ASSERT_EQ(filter_->SetFilter(second.data(), static_cast<DWORD>(second.size())), 0u);
    EXPECT_EQ(obj_->GetFilterCount(), 1u);
    EXPECT_EQ(obj_->GetFilterSize(), second.size());
    EXPECT_EQ(std::memcmp(obj_->GetFilterBlob(), second.data(), second.size()), 0);
    // Counted after plain: the other pointer is the one set.
    ASSERT_EQ(filter_->SetFilterCounted(first.data(), static_cast<DWORD>(first.size())), 0u);
    EXPECT_EQ(obj_->GetFilterItems(), nullptr);
    EXPECT_NE(obj_->GetCountedItems(), nullptr);
}

// A blob whose header or end offset lies outside what the caller hands over
// would let later copies of the end offset read behind the kept bytes.
TEST_F(ExchangeFilterTest, BlobsOutsideTheirSizeAreRefusedAndChangeNothing) {
    std::vector<uint8_t> kept = BlobOfItems(2);
    ASSERT_EQ(filter_->SetFilter(kept.data(), static_cast<DWORD>(kept.size())), 0u);
    struct Case {
        DWORD end;
        size_t size;
    };
    const Case cases[] = {{56, 55}, {56, 0}, {56 + 1572, 56 + 1571}, {0xFFFFFFFFu, 4096}};
    for (const Case& c : cases) {
        for (bool counted : {false, true}) {
            std::vector<uint8_t> blob = MakeBlob(56, c.end, 1, std::max<size_t>(c.size, 56));
            const std::vector<uint8_t> before = blob;
            const DWORD size = static_cast<DWORD>(c.size);
            const DWORD code = counted ? filter_->SetFilterCounted(blob.data(), size)
                                       : filter_->SetFilter(blob.data(), size);
            EXPECT_EQ(Err(code), 581u) << c.end << " " << c.size;
            EXPECT_EQ(blob, before);
            EXPECT_EQ(obj_->GetFilterCount(), 2u);
            EXPECT_EQ(obj_->GetFilterSize(), kept.size());
        }
    }
    EXPECT_EQ(Err(filter_->SetFilter(nullptr, 100)), 581u);
    EXPECT_EQ(Err(filter_->SetFilterCounted(nullptr, 100)), 581u);
}

TEST_F(ExchangeFilterTest, AppendingCopiesExactlyTheEndOffset) {
    // 100 bytes of room behind the end stay behind.
    std::vector<uint8_t> blob = MakeBlob(56, 56 + 1572, 0, 56 + 1572 + 100);
    for (size_t i = 56 + 1572; i < blob.size(); ++i) blob[i] = 0x99;
    ASSERT_EQ(filter_->SetFilter(blob.data(), static_cast<DWORD>(blob.size())), 0u);
    std::vector<uint8_t> dest(blob.size() + 8, 0x11);
    EXPECT_EQ(obj_->AppendFilter(dest.data()), 56u + 1572u);
    EXPECT_EQ(std::memcmp(dest.data(), blob.data(), 56 + 1572), 0);
    for (size_t i = 56 + 1572; i < dest.size(); ++i) ASSERT_EQ(dest[i], 0x11) << i;
}

TEST_F(ExchangeFilterTest, NamesAreReadWithinTheirItem) {
    std::vector<uint8_t> blob = BlobOfItems(2);
    ASSERT_EQ(filter_->AddFilterString(blob.data() + 56), 0u);
    // A name that fills its item unterminated ends at the item's end.
    std::vector<uint8_t> item(QM_FILTER_ITEM_SIZE + 16, 0);
    for (size_t at = 4; at < QM_FILTER_ITEM_SIZE; at += 2) item[at] = 'x';
    ASSERT_EQ(filter_->AddFilterString(item.data()), 0u);
    EXPECT_EQ(Err(filter_->AddFilterString(nullptr)), 581u);
    const auto& names = obj_->GetFilterStrings();
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0], u"Item0");
    EXPECT_EQ(names[1], std::u16string(784, u'x'));
    // The list is apart from the blob.
    ASSERT_EQ(filter_->SetFilter(blob.data(), static_cast<DWORD>(blob.size())), 0u);
    EXPECT_EQ(obj_->GetFilterStrings().size(), 2u);
    EXPECT_EQ(filter_->ClearFilterStrings(), 0u);
    EXPECT_TRUE(obj_->GetFilterStrings().empty());
}

}  // namespace
