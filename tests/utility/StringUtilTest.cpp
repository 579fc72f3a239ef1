/*
 * Checks the bounded copy, append, compare and search helpers for UTF-16 text, above all at the
 * edges of their buffers. Dest puts a marker just past the capacity to expose a write beyond it,
 * and Unterminated gives a block of exact size to expose a read beyond it. The cutting forms
 * shorten a text to what fits, while the checked forms answer false and leave the buffer as it
 * was. Capacities count units, terminator included.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "StringUtil.h"

namespace {

constexpr char16_t kSentinel = u'#';

// A destination of `capacity` units followed by a sentinel that no call may
// touch, filled with 'x' (so no terminator inside).
struct Dest {
    // The extra unit keeps the marker inside memory the vector owns, so a write one too far
    // changes it without harming anything else.
    explicit Dest(size_t capacity) : units(capacity + 1, u'x') { units[capacity] = kSentinel; }
    char16_t* data() { return units.data(); }
    char16_t last() const { return units.back(); }
    // Reads up to the first zero. A new Dest has none, so the call under test must have written a
    // terminator first.
    std::u16string text() const { return std::u16string(units.data()); }
    std::vector<char16_t> units;
};

// An exact-size heap copy without terminator: reading past it is caught by
// the sanitizer build.
std::unique_ptr<char16_t[]> Unterminated(std::u16string_view s) {
    std::unique_ptr<char16_t[]> p(new char16_t[s.size()]);
    std::copy(s.begin(), s.end(), p.get());
    return p;
}

struct CopyCase {
    size_t capacity;
    const char16_t* src;
    size_t expected;
    std::u16string text;
};

// The result counts the terminator only when the whole text fitted. With capacity 4, "abc" gives 4
// but "abcdef" gives 3, the same as "ab", so the number alone does not tell a cut copy from a
// shorter text.
TEST(WideStrings, CopyNCutsAtCapacityAndReportsWhatWasWritten) {
    const CopyCase cases[] = {
        {4, u"abcdef", 3, u"abc"},                       // cut: capacity - 1
        {4, u"ab", 3, u"ab"},                            // two characters and the terminator
        {4, u"abc", 4, u"abc"},                          // fits exactly
        {4, u"", 1, u""},          {1, u"abc", 0, u""},  // room for the terminator only
    };
    for (const CopyCase& c : cases) {
        Dest d(c.capacity);
        EXPECT_EQ(WStrCopyN(d.data(), c.capacity, c.src), c.expected) << c.capacity;
        EXPECT_EQ(d.text(), c.text);
        EXPECT_EQ(d.last(), kSentinel);
    }
    Dest d(4);
    EXPECT_EQ(WStrCopyN(d.data(), 0, u"abc"), 0u);
    EXPECT_EQ(d.units[0], u'x');  // capacity 0 writes nothing
    EXPECT_EQ(WStrCopyN(nullptr, 4, u"abc"), 0u);
    EXPECT_EQ(WStrCopyN(d.data(), 4, nullptr), 0u);
    EXPECT_EQ(WStrCopy(d.data(), 4, u"hello"), d.data());
    EXPECT_EQ(d.text(), u"hel");
    EXPECT_EQ(WStrCopy(nullptr, 4, u"a"), nullptr);
}

TEST(WideStrings, CopiesReadNoMoreOfAnUnterminatedSourceThanTheCapacity) {
    auto src = Unterminated(u"abcd");
    Dest d(4);
    EXPECT_EQ(WStrCopyN(d.data(), 4, src.get()), 3u);
    EXPECT_EQ(d.text(), u"abc");
    // No terminator is found within 4 units, so the checked copy refuses instead of looking at a
    // fifth.
    EXPECT_FALSE(WStrCopyChecked(d.data(), 4, src.get()));
    EXPECT_EQ(MakeWString(src.get(), 4), u"abcd");
    EXPECT_EQ(MakeWString(src.get(), 2), u"ab");
    // An unterminated destination is found within its capacity.
    auto dst = Unterminated(u"wxyz");
    // There is no zero in the 4 units and so no place for the q. Only the last unit is overwritten
    // by a terminator, and "wxyz" becomes "wxy".
    EXPECT_EQ(WStrCat(dst.get(), 4, u"q"), dst.get());
    EXPECT_EQ(std::u16string(dst.get()), u"wxy");
}

struct CatCase {
    size_t capacity;
    std::u16string start;  // empty start with full = true means no terminator
    bool full;
    const char16_t* src;
    std::u16string text;
};

TEST(WideStrings, CatIntoAFullBufferOnlyTerminates) {
    const CatCase cases[] = {
        {6, u"", true, u"zz", u"xxxxx"},       // no terminator within capacity
        {6, u"ab", false, u"cd", u"abcd"},     // fits
        {6, u"ab", false, u"cdef", u"abcde"},  // cut at capacity - 1
        {6, u"abcde", false, u"f", u"abcde"},  // already at the limit
    };
    for (const CatCase& c : cases) {
        Dest d(c.capacity);
        // The + 1 brings the terminator along. A full case keeps the x fill, which with capacity 6
        // ends up as five x and a zero.
        if (!c.full) std::copy(c.start.c_str(), c.start.c_str() + c.start.size() + 1, d.data());
        EXPECT_EQ(WStrCat(d.data(), c.capacity, c.src), d.data());
        EXPECT_EQ(d.text(), c.text);
        EXPECT_EQ(d.last(), kSentinel);
    }
    Dest d(3);
    // Capacity 0 has no room even for a terminator, so nothing is written, yet the destination is
    // returned. A null source below gives null instead.
    EXPECT_EQ(WStrCat(d.data(), 0, u"a"), d.data());
    EXPECT_EQ(d.units[0], u'x');
    EXPECT_EQ(WStrCat(nullptr, 3, u"a"), nullptr);
    EXPECT_EQ(WStrCat(d.data(), 3, nullptr), nullptr);
}

TEST(WideStrings, CheckedFormsRefuseWhatDoesNotFitAndLeaveTheBufferAlone) {
    char16_t buf[6] = u"ab";
    EXPECT_TRUE(WStrCatChecked(buf, 6, u"cde"));  // exactly 5 + terminator
    EXPECT_EQ(std::u16string(buf), u"abcde");
    EXPECT_FALSE(WStrCatChecked(buf, 6, u"f"));
    EXPECT_EQ(std::u16string(buf), u"abcde");
    EXPECT_FALSE(WStrCopyChecked(buf, 6, u"uvwxyz"));
    EXPECT_EQ(std::u16string(buf), u"abcde");
    EXPECT_TRUE(WStrCopyChecked(buf, 6, u"uvwxy"));
    EXPECT_EQ(std::u16string(buf), u"uvwxy");
    EXPECT_FALSE(WStrCopyChecked(buf, 0, u""));
    EXPECT_FALSE(WStrCopyChecked(nullptr, 6, u"a"));
    auto unterminated = Unterminated(u"abcdef");
    // Even an empty text is refused: without a terminator in the 6 units there is no end to append
    // to.
    EXPECT_FALSE(WStrCatChecked(unterminated.get(), 6, u""));
}

TEST(WideStrings, CompareSearchAndSmallHelpers) {
    EXPECT_EQ(WStrICmp(u"C:\\Data", u"c:\\dATA"), 0);
    EXPECT_LT(WStrICmp(u"abc", u"ABD"), 0);
    // The terminator of "abc" meets the d, and the result is their difference, 0 - 'd'.
    EXPECT_EQ(WStrICmp(u"abc", u"abcd"), -u'd');
    EXPECT_NE(WStrICmp(u"\u00c9", u"\u00e9"), 0);  // only A-Z fold
    // Null gives 0, the same answer as equal texts, so a caller who must tell them apart has to
    // test for null first.
    EXPECT_EQ(WStrICmp(nullptr, u"a"), 0);

    const char16_t* p = u"a\\b\\c";
    EXPECT_EQ(WStrRChr(p, u'\\'), p + 3);
    EXPECT_EQ(WStrRChr(p, u'z'), nullptr);
    // Searching for 0 finds the terminator, which stands behind the five characters.
    EXPECT_EQ(WStrRChr(p, 0), p + 5);
    EXPECT_EQ(WStrRChr(static_cast<const char16_t*>(nullptr), u'a'), nullptr);

    EXPECT_EQ(WStrLen(nullptr), 0u);
    EXPECT_EQ(SafeWcsLen(u"abc"), 3u);
    EXPECT_EQ(MakeWString(nullptr, 5), u"");
    EXPECT_EQ(MakeWString(u"", 5), u"");
    EXPECT_EQ(WStringOrEmpty(nullptr), u"");
    EXPECT_EQ(WStringOrEmpty(u"x"), u"x");

    char16_t buf[8] = u"zzzzzzz";
    // The 3 includes the terminator, which leaves room for two characters.
    SafeWcsNCopy(buf, 3, u"hello");
    EXPECT_EQ(std::u16string(buf), u"he");
    WStrCatFwd(buf, 8, u"llo");
    EXPECT_EQ(std::u16string(buf), u"hello");
    WStrCopyBounded(buf, 8, nullptr);  // nothing happens
    EXPECT_EQ(std::u16string(buf), u"hello");
    EXPECT_TRUE(WStrCopyIfValid(u"src", buf));  // source first
    EXPECT_EQ(std::u16string(buf), u"src");
    EXPECT_FALSE(WStrCopyIfValid(nullptr, buf));
    // No capacity is passed, so the caller must know that the text fits.
    WStrCopyRaw(buf, u"raw");
    EXPECT_EQ(std::u16string(buf), u"raw");
}

}  // namespace
