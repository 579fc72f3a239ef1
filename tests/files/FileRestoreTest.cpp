// The file restore object's paths that the loaded library cannot show: a
// restore object without a command pack answers each slot's own code before
// any engine or back-end call; the request's bits 9-31 are the object's age
// on the platform clock; a filter slot replaced by a derived class (slots 5
// and 6 are called through the table) that gives a filter of size 0; a
// record's text field filled from an empty text.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "MatchStr/MatchStrControl.h"
#include "Platform.h"
#include "base/BaseTestSupport.h"
#include "files/FileRestore.h"
#include "files/ImageSourceBlock.h"

namespace {

using base_test::Sim;

IMatchStrControl* Engine() {
    static auto fn =
        testing_support::StandInExport<PFN_MatchStrControl>("MatchStr", "MatchStrControl");
    return fn ? fn() : nullptr;
}

// Slot 5 gives a filter of size 0; slot 6 counts what it is handed back.
class CEmptyFilterRestore : public CUIFileRestore {
public:
    DWORD GenerateFilter(const void*, BYTE** ppFilter, DWORD* pSize) override {
        *ppFilter = new BYTE[16]();
        *pSize = 0;
        return 0;
    }
    DWORD FreeFilter(BYTE* pFilter) override {
        ++nFreed;
        return CUIFileRestore::FreeFilter(pFilter);
    }
    int nFreed = 0;
};

class FileRestoreTest : public base_test::BackEndTest {
protected:
    void SetUp() override {
        ASSERT_NE(Engine(), nullptr);
        BackEndTest::SetUp();
        Engine()->Reset();
    }
    void TearDown() override {
        Engine()->Reset();
        BackEndTest::TearDown();
    }
};

TEST_F(FileRestoreTest, WithoutACommandPackEachSlotAnswersItsOwnCodeAndNothingIsCalled) {
    auto* obj = new CUIFileRestore;
    EXPECT_EQ(obj->SetSearchWildcard(u"abc"), 0x02217305u);
    EXPECT_EQ(Engine()->ObjectsMade(), 0u);
    DWORD page[4] = {sizeof page};
    EXPECT_EQ(obj->GetSearchResults(page, 0), 0x07F17305u);
    EXPECT_EQ(obj->GetSearchResults(nullptr, 0), 0x07B17245u);
    EXPECT_EQ(obj->StopSearch(0), 0x09417305u);
    EXPECT_EQ(obj->Execute(0, 0, nullptr), 0x05217305u);
    EXPECT_EQ(obj->SetRestoreTargetPath(u"E:\\x"), 0x0EB17305u);
    _QM_VERSION version{};
    EXPECT_EQ(obj->SetRestoreVersion(&version), 0x0F817305u);
    EXPECT_EQ(Sim()->Journal().size(), 0u);
    obj->Release();
}

TEST_F(FileRestoreTest, TheRequestCarriesTheObjectsAgeInItsHighBits) {
    FakeClock clock;
    ScopedClock use(&clock);
    auto* obj = new CUIFileRestore;  // made under the clock
    InitFeature(obj);
    std::vector<uint8_t> b(16, 0);
    b[8] = 16;
    ASSERT_EQ(obj->SetSelectionBlob(b.data(), 16), 0u);
    // 0x800000 + 12345 ms: only the low 23 bits of the age are kept.
    clock.Advance(0x800000 + 12345);
    ASSERT_EQ(obj->Execute(0, 0, nullptr), 0u);
    const std::vector<uint8_t> r = Sim()->CallsOf(92).at(0).bytes;
    DWORD dwFlags = 0;
    std::memcpy(&dwFlags, r.data() + 6884, 4);
    EXPECT_EQ(dwFlags >> 9, 12345u);
    EXPECT_EQ(dwFlags & 0x1FF, 0x48u);
    obj->WaitForAllThreadExit();
    obj->Release();
}

TEST_F(FileRestoreTest, AFilterOfSizeZeroIsHandedBackAndNothingIsSent) {
    auto* obj = new CEmptyFilterRestore;
    InitFeature(obj);
    IUIFindOperator* find = obj;
    EXPECT_EQ(find->SetSearchWildcard(u"abc"), 0x03F17250u);
    EXPECT_EQ(obj->nFreed, 1);
    EXPECT_EQ(Sim()->CountOf(70), 0u);
    obj->WaitForAllThreadExit();
    obj->Release();
}

// A text field filled from an empty view (the summary's target when bit 2
// is set) is all zero and copies nothing from the view's null pointer.
TEST(FileRestoreFields, AnEmptyTextLeavesItsFieldZero) {
    WCHAR field[8];
    std::memset(field, 0xAB, sizeof field);
    PutTextField(field, std::u16string_view());
    for (WCHAR ch : field) EXPECT_EQ(ch, 0);
    PutTextField(field, u"abcdefghij");
    EXPECT_EQ(std::u16string(field), u"abcdefg");
}

}  // namespace
