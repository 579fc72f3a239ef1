// The default exclusion list, the current list, and the two folder helpers,
// on the machine facts of the platform layer.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "Platform.h"
#include "QMResult.h"
#include "base/ExcludeFilter.h"

namespace {

// Checks how an exclusion filter builds its default list, copies and hands out its current list,
// and how two helpers turn machine facts into folder paths. Tests first shape simulated
// environment, registry and folder facts, then construct a filter or call a helper, so the answer
// follows from those facts and not from the real machine. List tests read the result back through
// ItemsOf, while helper tests prefill the output buffer with a marker to tell an untouched buffer
// from an empty or written one. SetUp puts the facts in a known state and has to stay repeatable,
// because one test calls it again for each of its cases.
class ExcludeFilterTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetEnvironment();
        ResetRegistryFacts();
        ResetFolderFacts();
    }
    // Takes raw bytes so that a test can store what a text helper would not produce: a missing
    // terminator, or a type other than text.
    void SetTempValue(const std::vector<BYTE>& bytes, DWORD type = REG_EXPAND_SZ) {
        SetRegistryValueFact({HKEY_CURRENT_USER, u"Environment", u"TEMP", type, bytes});
    }
    void SetTempValue(const std::u16string& text) { SetTempValue(RegistryTextBytes(text)); }
    void RemoveTempValue() { RemoveRegistryValueFact(HKEY_CURRENT_USER, u"Environment", u"TEMP"); }
    // Edits a copy of the current facts and stores it back whole, so whatever the callback leaves
    // alone keeps its value, including changes from an earlier call.
    void EditFolders(const std::function<void(FolderFacts&)>& edit) {
        FolderFacts f = GetFolderFacts();
        edit(f);
        SetFolderFacts(f);
    }

    // The scopes are members, so they are constructed before SetUp resets anything and destroyed
    // only after the test body has finished.
    ScopedEnvironment env_;
    ScopedRegistryFacts registry_;
    ScopedFolderFacts folders_;
};

struct Item {
    std::u16string name;
    std::u16string path;
    // Lets EXPECT_EQ compare whole vectors of items, order included.
    bool operator==(const Item&) const = default;
};
// GoogleTest finds this by argument-dependent lookup and uses it to show items as readable text in
// a failure message.
void PrintTo(const Item& i, std::ostream* os) {
    *os << "{" << WideToUtf8(i.name) << ", " << WideToUtf8(i.path) << "}";
}

// Reads only the dwCount items the list claims; the zero item behind them has to be checked
// separately. The pointer must not be null.
std::vector<Item> ItemsOf(const _EXCLUDE_LIST* p) {
    std::vector<Item> items;
    for (DWORD i = 0; i < p->dwCount; ++i)
        items.push_back({p->items[i].szName, p->items[i].szPath});
    return items;
}

std::u16string TempFolder(DWORD* pCode = nullptr, DWORD capacity = MAX_PATH) {
    // One element more than the helper is told about. The '#' filling shows after a failure
    // whether the first character was written.
    std::vector<WCHAR> out(capacity + 1, u'#');
    DWORD code = GetUserTempFolder(out.data(), capacity);
    if (pCode) *pCode = code;
    if (code) return out[0] == u'#' ? u"<untouched>" : u"<written>";
    return out.data();
}

// A list of n items in a buffer of its own, first item named `name`.
std::vector<BYTE> MakeList(DWORD n, const std::u16string& name) {
    // Zero filling leaves every path, and every name after the first, as an empty terminated
    // string.
    std::vector<BYTE> b(ExcludeListSize(n), 0);
    auto* p = reinterpret_cast<_EXCLUDE_LIST*>(b.data());
    p->dwMagic = EXCLUDE_LIST_MAGIC;
    p->dwCount = n;
    // Copies the terminator too: "*.iso" is 5 characters, so 12 bytes. The name's length is not
    // checked against the field.
    if (n) std::memcpy(p->items[0].szName, name.c_str(), (name.size() + 1) * 2);
    return b;
}

TEST_F(ExcludeFilterTest, DefaultListOfAMachineThatKnowsAllThreeFolders) {
    CExcludeFilter filter;
    _EXCLUDE_LIST* pDefault = nullptr;
    ASSERT_EQ(filter.GetDefaultList(&pDefault), 0u);
    ASSERT_NE(pDefault, nullptr);
    EXPECT_EQ(pDefault->dwMagic, EXCLUDE_LIST_MAGIC);
    // ".old" is listed though no such folder exists.
    EXPECT_EQ(ItemsOf(pDefault),
              (std::vector<Item>{
                  {u"$Recycle.Bin", u""},
                  {u"*.kri", u""},
                  {u"*.tmp", u""},
                  {u"", u"C:\\Users\\User\\AppData\\Local\\Temp"},
                  {u"", u"C:\\Users\\User\\AppData\\Local\\Microsoft\\Windows\\INetCache"},
                  {u"", u"C:\\Windows.old"},
              }));
    // The current list is a copy of it, 6 x 2586 + 2594 bytes, the last item zero.
    _EXCLUDE_LIST* pCurrent = nullptr;
    DWORD size = 0;
    ASSERT_EQ(filter.GetListAndSize(&pCurrent, &size), 0u);
    EXPECT_NE(pCurrent, pDefault);
    EXPECT_EQ(size, 6u * 2586 + 2594);
    EXPECT_EQ(std::memcmp(pCurrent, pDefault, size), 0);
    // Index 6 is one past the six counted items but still inside the block: 2594 is 8 bytes for
    // magic and count plus one spare item of 2586.
    const BYTE* tail = reinterpret_cast<const BYTE*>(&pCurrent->items[6]);
    EXPECT_EQ(std::vector<BYTE>(tail, tail + 2586), std::vector<BYTE>(2586, 0));
}

TEST_F(ExcludeFilterTest, FoldersTheShellDoesNotReportAreLeftOut) {
    EditFolders([](FolderFacts& f) {
        f.specialFolders.erase(CSIDL_INTERNET_CACHE);
        f.specialFolders.erase(CSIDL_WINDOWS);
        // Removing the TEMP value alone would not be enough, since the system's temporary path is
        // the fallback. Erasing CSIDL_WINDOWS also takes away the ".old" entry, which is built
        // from that folder.
        f.tempPath.clear();
    });
    RemoveTempValue();
    CExcludeFilter filter;
    _EXCLUDE_LIST* p = nullptr;
    filter.GetDefaultList(&p);
    EXPECT_EQ(ItemsOf(p),
              (std::vector<Item>{{u"$Recycle.Bin", u""}, {u"*.kri", u""}, {u"*.tmp", u""}}));
}

TEST_F(ExcludeFilterTest, UserTempFolderCases) {
    struct Case {
        const char* what;
        std::function<void()> setup;
        std::u16string expect;
        DWORD code;
    };
    const std::u16string big(5000, u'x');
    // 520 bytes are 260 UTF-16 units of 'A'. Only the even bytes are set, as the low half of each
    // unit, and no zero unit ends the text.
    std::vector<BYTE> unterminated(520, 0);
    for (size_t i = 0; i < unterminated.size(); i += 2) unterminated[i] = 'A';
    const std::vector<BYTE> shortUnterminated = {'C', 0, ':', 0, '\\', 0, 'T', 0};
    // The setups are stored here and run one by one in the loop below, each after a fresh reset.
    // The capture by reference is sound because the captured locals outlive that loop.
    const std::vector<Case> cases = {
        {"variable and folder, trailing backslash dropped",
         [&] { SetTempValue(u"%USERPROFILE%\\Temp\\"); }, u"C:\\Users\\User\\Temp", 0},
        {"no TEMP value: the system's temporary path", [&] { RemoveTempValue(); },
         u"C:\\Users\\User\\AppData\\Local\\Temp", 0},
        {"neither: no folder",
         [&] {
             RemoveTempValue();
             EditFolders([](FolderFacts& f) { f.tempPath.clear(); });
         },
         u"<untouched>", 1},
        {"a short name in its long form",
         [&] {
             // Only the leading part of the path has a long form on record; the remaining
             // components must come through unchanged.
             SetTempValue(u"C:\\Users\\USER~1\\AppData\\Local\\Temp");
             EditFolders(
                 [](FolderFacts& f) { f.shortNames[u"C:\\Users\\USER~1"] = u"C:\\Users\\User"; });
         },
         u"C:\\Users\\User\\AppData\\Local\\Temp", 0},
        {"a value that is not text",
         [&] {
             SetTempValue({1, 0, 0, 0}, REG_DWORD);
         },
         u"C:\\Users\\User\\AppData\\Local\\Temp", 0},
        {"a value larger than is read", [&] { SetTempValue(std::u16string(300, u'y')); },
         u"C:\\Users\\User\\AppData\\Local\\Temp", 0},
        {"a variable of thousands of characters is not cut",
         [&] {
             // The expansion has 5005 characters, far over the 260 offered. The expected outcome
             // is error 1 with the buffer untouched, not a shortened path that would name another
             // folder.
             SetEnvironmentVariableW(u"BIG", big.c_str());
             SetTempValue(u"%BIG%\\Temp");
         },
         u"<untouched>", 1},
        {"a value of 260 characters without terminator", [&] { SetTempValue(unterminated); },
         u"<untouched>", 1},
        {"a short value without terminator", [&] { SetTempValue(shortUnterminated); }, u"C:\\T", 0},
        {"an expansion to nothing keeps the text", [&] { SetTempValue(u"%%"); }, u"%%", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Undoes the previous case. Without it, the cleared tempPath of the "neither" case would
        // break the later cases that expect the fallback.
        SetUp();
        c.setup();
        DWORD code = 0;
        EXPECT_EQ(TempFolder(&code), c.expect);
        EXPECT_EQ(QMErrorNumber(code), c.code);
    }
}

TEST_F(ExcludeFilterTest, UserTempFolderNeedsRoomForItsTerminator) {
    SetTempValue(u"C:\\Users\\User\\");  // 13 characters once the backslash is gone
    DWORD code = 0;
    // Thirteen characters need 14 elements with the terminator, so 13 is the largest capacity that
    // must fail and 14 the smallest that must work.
    EXPECT_EQ(TempFolder(&code, 13), u"<untouched>");
    EXPECT_EQ(QMErrorNumber(code), 1u);
    EXPECT_EQ(TempFolder(&code, 14), u"C:\\Users\\User");
    EXPECT_EQ(QMErrorNumber(GetUserTempFolder(nullptr, 10)), 581u);
}

TEST_F(ExcludeFilterTest, SpecialFolderPathCases) {
    EditFolders([](FolderFacts& f) {
        f.specialFolders[CSIDL_PROFILE] = u"";
        // 3 + 254 gives 257 characters, which fit in MAX_PATH (260) with a terminator. Adding
        // ".old" makes 261, which do not.
        f.specialFolders[CSIDL_LOCAL_APPDATA] = u"C:\\" + std::u16string(254, u'a');
    });
    struct Case {
        int csidl;
        const WCHAR* suffix;
        BYTE mustExist;
        std::u16string expect;
    };
    const std::vector<Case> cases = {
        {CSIDL_WINDOWS, u"", 1, u"C:\\Windows"},  // an empty suffix ignores the flag
        {CSIDL_WINDOWS, u".old", 0, u"C:\\Windows.old"},
        {CSIDL_WINDOWS, u".old", 1, u""},
        {CSIDL_WINDOWS, u"\\system32", 1, u"C:\\Windows\\system32"},
        {0x7F, u"", 0, u"<untouched>"},    // unknown to the shell
        {CSIDL_PROFILE, u".old", 0, u""},  // no path: no suffix alone
        {CSIDL_LOCAL_APPDATA, u"", 0, u"C:\\" + std::u16string(254, u'a')},
        {CSIDL_LOCAL_APPDATA, u".old", 0, u""},  // 261 characters do not fit
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.csidl);
        // The marker separates two outcomes: a folder unknown to the shell leaves the buffer
        // alone, while a known folder without a usable result empties it.
        WCHAR out[MAX_PATH] = u"<untouched>";
        GetSpecialFolderPath(c.csidl, out, c.suffix, c.mustExist);
        EXPECT_EQ(std::u16string(out), c.expect);
    }
}

TEST_F(ExcludeFilterTest, SetListCopiesSoundBlobsAndKeepsTheListOtherwise) {
    CExcludeFilter filter;
    auto one = MakeList(1, u"*.iso");
    ASSERT_EQ(filter.SetList(reinterpret_cast<_EXCLUDE_LIST*>(one.data())), 0u);
    one.assign(one.size(), 0);  // the filter holds its own copy
    _EXCLUDE_LIST* p = nullptr;
    DWORD size = 0;
    filter.GetListAndSize(&p, &size);
    EXPECT_EQ(size, 2586u + 2594);
    EXPECT_EQ(ItemsOf(p), (std::vector<Item>{{u"*.iso", u""}}));

    auto bad = MakeList(2, u"*.bad");
    // Everything but the magic is well formed, so the refusal can only come from that field.
    reinterpret_cast<_EXCLUDE_LIST*>(bad.data())->dwMagic = 0xEA01EB03;
    EXPECT_EQ(QMErrorNumber(filter.SetList(reinterpret_cast<_EXCLUDE_LIST*>(bad.data()))), 9u);
    EXPECT_EQ(QMErrorNumber(filter.SetList(nullptr)), 9u);
    // A count whose size does not fit 32 bits is refused before anything is read.
    _EXCLUDE_LIST head{EXCLUDE_LIST_MAGIC, 0xFFFFFFFF, {}};
    EXPECT_EQ(QMErrorNumber(filter.SetList(&head)), 9u);
    // The sized form refuses a blob that claims more than it holds.
    auto two = MakeList(2, u"*.two");
    auto* pTwo = reinterpret_cast<_EXCLUDE_LIST*>(two.data());
    // Two items take 2 x 2586 + 2594 = 7766 bytes, so this is one byte short. The 7 below does not
    // even cover the 8 bytes of magic and count.
    EXPECT_EQ(QMErrorNumber(filter.SetList(pTwo, DWORD(two.size() - 1))), 9u);
    EXPECT_EQ(QMErrorNumber(filter.SetList(pTwo, 7)), 9u);
    EXPECT_EQ(QMErrorNumber(filter.SetList(&head, sizeof head)), 9u);
    _EXCLUDE_LIST* pNow = nullptr;
    filter.GetListAndSize(&pNow, &size);
    // An equal pointer shows that the refused calls did not replace the list, so pointers handed
    // out earlier still hold.
    EXPECT_EQ(pNow, p);
    EXPECT_EQ(ItemsOf(pNow), (std::vector<Item>{{u"*.iso", u""}}));

    // Its own pointer changes nothing; a sound sized blob is taken.
    EXPECT_EQ(filter.SetList(pNow), 0u);
    // Passing the filter its own list must be recognised: releasing the old list before copying
    // would read freed memory.
    filter.GetList(&pNow);
    EXPECT_EQ(pNow, p);
    EXPECT_EQ(filter.SetList(pTwo, DWORD(two.size())), 0u);
    // Fetched again because the accepted list has replaced the one p and pNow pointed to; neither
    // old pointer may be read from here on.
    filter.GetListAndSize(&pNow, &size);
    EXPECT_EQ(size, 2 * 2586u + 2594);
    // The default list is not touched by any of it.
    _EXCLUDE_LIST* pDefault = nullptr;
    filter.GetDefaultList(&pDefault);
    EXPECT_EQ(pDefault->dwCount, 6u);
}

// Reaches the base constructor that takes NoListsTag, which leaves both lists absent. A filter
// constructed the ordinary way already has both.
class CEmptyFilter : public CExcludeFilter {
public:
    CEmptyFilter() : CExcludeFilter(NoListsTag{}) {}
};

TEST_F(ExcludeFilterTest, BeforeAnyListNothingIsHandedOut) {
    CEmptyFilter filter;
    // A marker address that is only compared, never dereferenced. With no list the getters return
    // 0 yet leave the pointer as it was, so success alone does not prove that a list was handed
    // out.
    _EXCLUDE_LIST* p = reinterpret_cast<_EXCLUDE_LIST*>(0x10);
    DWORD size = 77;
    EXPECT_EQ(filter.GetListAndSize(&p, &size), 0u);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(filter.GetList(&p), 0u);
    EXPECT_EQ(filter.GetDefaultList(&p), 0u);
    EXPECT_EQ(p, reinterpret_cast<_EXCLUDE_LIST*>(0x10));
    // Set again to show that the size is zeroed even when the call fails with 9 for the null list
    // pointer.
    size = 77;
    EXPECT_EQ(QMErrorNumber(filter.GetListAndSize(nullptr, &size)), 9u);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(QMErrorNumber(filter.GetList(nullptr)), 9u);
    EXPECT_EQ(QMErrorNumber(filter.GetListAndSize(&p, nullptr)), 9u);
}

}  // namespace
