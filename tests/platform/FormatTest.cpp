/*
 * Checks the text formatter in its wide, narrow and bounded forms, then small platform services:
 * UTF-8 and UTF-16 conversion, path mapping, the replaceable clock, GUIDs and library loading.
 * Most wide cases go through the helper W, which packs its arguments for FormatWideStringV. The
 * tests do not build on each other.
 */
#include <gtest/gtest.h>

#include "Platform.h"

namespace {

struct WideCase {
    const char16_t* format;
    std::u16string expected;
};

// Arguments reach the formatter unchecked, so each must have the type its format asks for. That is
// why the 64-bit values and the null string in the cases below are cast.
std::u16string W(const char16_t* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::u16string s = FormatWideStringV(fmt, ap);
    va_end(ap);
    return s;
}

TEST(Formatter, WindowsConventionsInAWideFormat) {
    const char* narrow = "narrow";
    const char16_t* wide = u"wide";
    // In a wide format a plain %s takes wide text and %S narrow text; the prefixes h, l and w in
    // the next case fix the kind explicitly.
    EXPECT_EQ(W(u"%s|%S", wide, narrow), u"wide|narrow");
    EXPECT_EQ(W(u"%hs|%ls|%ws", narrow, wide, wide), u"narrow|wide|wide");
    EXPECT_EQ(W(u"[%8s][%-6S]", wide, "ab"), u"[    wide][ab    ]");
    EXPECT_EQ(W(u"%.3s", wide), u"wid");
    EXPECT_EQ(W(u"%d %i %u", -5, 7, 4294967295u), u"-5 7 4294967295");
    EXPECT_EQ(W(u"%I64d %I64u", static_cast<long long>(-9000000000LL),
                static_cast<unsigned long long>(18446744073709551615ULL)),
              u"-9000000000 18446744073709551615");
    EXPECT_EQ(W(u"%x %X %08x %#x", 0x451702du, 0xABCu, 0x1au, 255u), u"451702d ABC 0000001a 0xff");
    EXPECT_EQ(W(u"%I64x", static_cast<unsigned long long>(0x123456789ULL)), u"123456789");
    EXPECT_EQ(W(u"%c%C", u'w', 'n'), u"wn");
    // The sign counts towards the width: -42 padded to five with zeros is -0042.
    EXPECT_EQ(W(u"%5d|%-5d|%05d", 42, 42, -42), u"   42|42   |-0042");
    EXPECT_EQ(W(u"%*d", 4, 7), u"   7");
    // The double nearest 1.505 lies slightly below it, so two decimals give 1.50 and not 1.51.
    EXPECT_EQ(W(u"%.2f %f", 1.505, 1.5), u"1.50 1.500000");
    EXPECT_EQ(W(u"100%%"), u"100%");
    EXPECT_EQ(W(u"%s", static_cast<const char16_t*>(nullptr)), u"(null)");
    EXPECT_EQ(W(u"\u00e9%S", "\xc3\xa9"), u"\u00e9\u00e9");  // UTF-8 argument widened
    EXPECT_EQ(W(u"trailing %"), u"trailing %");
}

TEST(Formatter, NarrowFormatSwapsTheStringKinds) {
    // The letters trade meaning here: %s is narrow and %S is wide, converted to UTF-8.
    EXPECT_EQ(FormatNarrowString("%s|%S", "n", u"w"), "n|w");
    EXPECT_EQ(FormatNarrowString("KR%s.dll", "CmdPack"), "KRCmdPack.dll");
    EXPECT_EQ(FormatNarrowString("%S", u"\u00e9"), "\xc3\xa9");
}

TEST(Formatter, BoundedFormsCutAndTerminate) {
    char16_t buf[5];
    // Five cells hold four characters and the terminator; the result is the count written, not the
    // eight wanted.
    EXPECT_EQ(FormatWide(buf, 5, u"%s", u"abcdefgh"), 4u);
    EXPECT_EQ(std::u16string(buf), u"abcd");
    // Prefilled without a NUL, so the terminator found later must come from the call.
    char nb[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(FormatNarrow(nb, 4, "%d", 123456), 3u);
    EXPECT_STREQ(nb, "123");
    EXPECT_EQ(FormatNarrow(nullptr, 0, "%d", 1), 0u);
}

TEST(WideString, ConversionsRoundTripAndReplaceBadInput) {
    // The last character is U+1F600: four bytes in UTF-8 and the surrogate pair D83D DE00 in
    // UTF-16.
    EXPECT_EQ(Utf8ToWide("a\xc3\xa9\xf0\x9f\x98\x80"), (std::u16string{u'a', 0xE9, 0xD83D, 0xDE00}));
    EXPECT_EQ(WideToUtf8(std::u16string{u'a', 0xE9, 0xD83D, 0xDE00}), "a\xc3\xa9\xf0\x9f\x98\x80");
    std::u16string out;
    // FF cannot start a sequence and C3 lacks its second byte. The result is false, yet the output
    // is filled with one U+FFFD for each.
    EXPECT_FALSE(Utf8ToWideExact("\xff\xc3", out));
    EXPECT_EQ(out, (std::u16string{0xFFFD, 0xFFFD}));
    std::string n;
    // A high surrogate without its partner has no exact UTF-8 form.
    EXPECT_FALSE(WideToUtf8Exact(std::u16string{0xD800}, n));
    EXPECT_EQ(WideLengthBounded(u"abcdef", 3), 3u);
}

TEST(Paths, LinuxFileSystemIsDriveZ) {
    std::string l;
    EXPECT_TRUE(WindowsToLinuxPath("Z:\\opt\\app\\host", l));
    EXPECT_EQ(l, "/opt/app/host");
    EXPECT_TRUE(WindowsToLinuxPath("z:\\", l));
    EXPECT_EQ(l, "/");
    EXPECT_FALSE(WindowsToLinuxPath("D:\\Backups", l));
    EXPECT_EQ(LinuxToWindowsPath("/opt/app/host"), "Z:\\opt\\app\\host");
    EXPECT_EQ(LinuxToWindowsPath("/"), "Z:\\");
}

TEST(Clock, FakeClockRecordsSleepsWithoutWaiting) {
    FakeClock fake;
    ScopedClock use(&fake);
    // Only the difference is compared, so the fake clock may start at any value.
    UINT64 t0 = GetTickCount64();
    Sleep(3000);
    Sleep(3000);
    EXPECT_EQ(fake.TotalSlept(), 6000u);
    EXPECT_EQ(GetTickCount64() - t0, 6000u);
}

TEST(Guid, TwoGuidsDiffer) {
    GUID a{}, b{};
    ASSERT_EQ(CoCreateGuid(&a), 0u);
    ASSERT_EQ(CoCreateGuid(&b), 0u);
    EXPECT_FALSE(a == b);
    EXPECT_NE(CoCreateGuid(nullptr), 0u);
}

TEST(Modules, BareNamesAreNeverLoaded) {
    // A name without a folder is refused even where the system's loader could find such a library.
    EXPECT_EQ(LoadLibraryA("libc.so.6"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
    EXPECT_EQ(LoadLibraryA(nullptr), nullptr);
}

}  // namespace
