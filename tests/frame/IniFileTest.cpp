/*
 * Checks how CIniFile turns ini text into entries, and how GetPrivateProfileIntW reads whole
 * numbers out of such a file. The parser tests hand a byte buffer to Parse and compare what Find
 * returns, mostly through CheckAll with a table of expected hits and misses. The file tests write
 * their own files into a temporary folder and go through Load or the profile call. Objects and
 * folders are local to their test, so the tests can run in any order.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "frame/IniFile.h"

namespace {

// One expected look-up: section, key, and the value (null: not found).
struct Expect {
    const char* section;
    const char* key;
    const char* value;
};

struct ParseCase {
    const char* name;
    std::string text;
    std::vector<Expect> expects;
};

// A failed ASSERT_NE leaves only this helper, so the rest of this case is skipped while the
// calling test goes on to its next case. It has to come before the comparison, which dereferences
// v.
void CheckAll(const CIniFile& ini, const std::vector<Expect>& expects, const std::string& name) {
    for (const Expect& e : expects) {
        const std::string* v = ini.Find(e.section, e.key);
        if (!e.value) {
            EXPECT_EQ(v, nullptr) << name << ": [" << e.section << "] " << e.key;
        } else {
            ASSERT_NE(v, nullptr) << name << ": [" << e.section << "] " << e.key;
            EXPECT_EQ(*v, e.value) << name << ": [" << e.section << "] " << e.key;
        }
    }
}

TEST(IniFile, ParsesByTheRulesOfTheFormat) {
    // The null rows matter as much as the hits: they show that an entry did not also land under
    // another name. Blanks are cut on both sides of a key but only in front of a value, so "   my
    // key  \t=   value with blanks  " gives "my key" and "value with blanks  ". A key with nothing
    // but blanks behind '=' is not found at all, rather than found empty. An empty header leads
    // back to the nameless section: after [x] and [], k=v is found under "" and not under x.
    const std::vector<ParseCase> cases = {
        {"header blanks",
         "[  My Section  ]\nkey=v\n",
         {{"My Section", "key", "v"}, {"  My Section  ", "key", nullptr}}},
        {"blanks inside a header stay", "[a  b]\nk=1", {{"a  b", "k", "1"}, {"a b", "k", nullptr}}},
        {"blanks around key and value",
         "   my key  \t=   value with blanks  \n",
         {{"", "my key", "value with blanks  "}}},
        {"letter case", "[Code]\nAbC=1\n", {{"CODE", "abc", "1"}, {"code", "ABC", "1"}}},
        {"key right before '='", "key=value", {{"", "key", "value"}}},
        {"'=' at line start", "=v\n", {{"", "", "v"}}},
        {"nothing behind '='",
         "empty=\nblank=   \nnext=1",
         {{"", "empty", nullptr}, {"", "blank", nullptr}, {"", "next", "1"}}},
        {"'=' runs count as one", "a==b\nc = = d\n", {{"", "a", "b"}, {"", "c", "d"}}},
        {"text behind a header", "[s] k=v\n", {{"s", "k", "v"}, {"", "k", nullptr}}},
        {"header without ']'", "[broken\nk=v\n", {{"", "k", "v"}, {"broken", "k", nullptr}}},
        {"lines without '='",
         "; a comment\njust text\nk=v\n",
         {{"", "k", "v"}, {"", "just text", nullptr}, {"", "; a comment", nullptr}}},
        {"later value wins, sections continue",
         "[s]\na=1\n[t]\nb=2\n[S]\na=3\n",
         {{"s", "a", "3"}, {"t", "b", "2"}}},
        {"empty header", "[x]\n[]\nk=v\n", {{"", "k", "v"}, {"x", "k", nullptr}}},
        {"value at the end of the text", "k=v  ", {{"", "k", "v  "}}},
        {"high bytes are not blanks", "k=\xA0x\nm=\x85\n", {{"", "k", "\xA0x"}, {"", "m", "\x85"}}},
        {"CR only before LF is dropped", "k=v\r\nm=a\rb\n", {{"", "k", "v"}, {"", "m", "a\rb"}}},
    };
    for (const ParseCase& c : cases) {
        CIniFile ini;
        ASSERT_TRUE(ini.Parse(c.text.data(), c.text.size())) << c.name;
        CheckAll(ini, c.expects, c.name);
    }
}

TEST(IniFile, CrLfAndLfGiveTheSameEntries) {
    // The blank after the second %X% is there on purpose: it must survive in both forms, which
    // tells dropping the CR apart from trimming the end of a value.
    const std::string lf = "[LANGUAGE]\nCURRENT=DEFAULT\n[CODE]\n1a = %X% \n[DEFAULT]\n%X%=Text\n";
    std::string crlf;
    for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    const std::vector<Expect> expects = {
        {"LANGUAGE", "CURRENT", "DEFAULT"}, {"CODE", "1a", "%X% "}, {"DEFAULT", "%X%", "Text"}};
    CIniFile a, b;
    ASSERT_TRUE(a.Parse(lf.data(), lf.size()));
    ASSERT_TRUE(b.Parse(crlf.data(), crlf.size()));
    CheckAll(a, expects, "LF");
    CheckAll(b, expects, "CR LF");
    // Look-ups alone would not show an extra section made from a stray CR, so the counts are
    // compared too.
    EXPECT_EQ(a.SectionCount(), b.SectionCount());
}

TEST(IniFile, ParseEdgesAndGetString) {
    CIniFile ini;
    // A null pointer is valid text only together with length 0; with a length of 5 it is refused.
    EXPECT_TRUE(ini.Parse(nullptr, 0));
    EXPECT_FALSE(ini.Parse(nullptr, 5));
    const char text[] = "k=a\0b\nshort=123456";
    // The text is 18 characters plus the closing NUL, so the length passed is 19 - 1 - 3 = 15,
    // which ends right after "short=123". Parse must stop there, although "456" follows in memory.
    ASSERT_TRUE(ini.Parse(text, sizeof text - 1 - 3));  // stops inside the last value
    ASSERT_NE(ini.Find("", "k"), nullptr);
    // The length 3 is needed: built from the pointer alone, the expected string would end at the
    // inner NUL and be just "a".
    EXPECT_EQ(*ini.Find("", "k"), std::string("a\0b", 3));
    EXPECT_EQ(*ini.Find("", "short"), "123");
    EXPECT_EQ(ini.Find(nullptr, "k"), nullptr);
    EXPECT_EQ(ini.Find("", nullptr), nullptr);

    std::string out = "old";
    // The result is the length of what was put into out: 3 for "123", and 4 for "dflt" when the
    // section does not exist. Starting out as "old" shows that the text is replaced, not appended
    // to.
    EXPECT_EQ(ini.GetString("", "short", "dflt", out), 3u);
    EXPECT_EQ(out, "123");
    EXPECT_EQ(ini.GetString("none", "k", "dflt", out), 4u);
    EXPECT_EQ(out, "dflt");
    ini.Clear();
    EXPECT_EQ(ini.Find("", "k"), nullptr);
}

TEST(IniFile, LoadReadsTextModeAndRefusesWhatItCannotHold) {
    testing_support::TempDir dir;
    const std::string path = dir.path() + "/a.ini";
    {
        // Binary mode writes the bytes as given, and the inner block closes the stream so that
        // they are on disk before Load reads them.
        std::ofstream f(path, std::ios::binary);
        f << "[s]\r\nk = v \r\n";
    }
    CIniFile ini;
    ASSERT_TRUE(ini.Load(path));
    EXPECT_EQ(ini.FileName(), path);
    ASSERT_NE(ini.Find("s", "k"), nullptr);
    EXPECT_EQ(*ini.Find("s", "k"), "v ");

    // Missing file, a folder, a file above the size bound: false, left empty.
    EXPECT_FALSE(ini.Load(dir.path() + "/missing.ini"));
    // A failed Load also drops what the earlier one had read: the entry found just above and the
    // file name are both gone.
    EXPECT_EQ(ini.Find("s", "k"), nullptr);
    EXPECT_TRUE(ini.FileName().empty());
    EXPECT_FALSE(ini.Load(dir.path()));
    // Opening a pipe for reading normally blocks until someone opens it for writing. Nobody does
    // here, so a Load that simply opened it would hang the test.
    ASSERT_EQ(mkfifo((dir.path() + "/pipe.ini").c_str(), 0600), 0);
    EXPECT_FALSE(ini.Load(dir.path() + "/pipe.ini")) << "a pipe is not waited on";
    const std::string huge = dir.path() + "/huge.ini";
    {
        std::ofstream f(huge, std::ios::binary);
        f << "k=v\n";
    }
    // Growing the file fills it with zero bytes behind "k=v\n". One byte above the bound is
    // refused, and cut back to exactly the bound the same file loads and still yields k.
    std::filesystem::resize_file(huge, CIniFile::kMaxFileSize + 1);
    EXPECT_FALSE(ini.Load(huge));
    std::filesystem::resize_file(huge, CIniFile::kMaxFileSize);
    EXPECT_TRUE(ini.Load(huge));
    EXPECT_NE(ini.Find("", "k"), nullptr);
}

TEST(IniFile, ProfileIntegersReadAsTheSystemReadsThem) {
    testing_support::TempDir dir;
    const std::string path = dir.path() + "/p.ini";
    {
        std::ofstream f(path, std::ios::binary);
        f << "[Public]\nplain=1\nblanks=  42  \nsigned=-3\nhex=0x1F\nbinary=0b101\n"
             "trailing=7abc\nword=yes\nempty=\nhuge=99999999999\n";
    }
    // The profile call takes a Windows path in UTF-16, so the Linux path of the temporary folder
    // is converted first.
    const std::u16string file = Utf8ToWide(LinuxToWindowsPath(path));
    // A key that is missing or has no value gives the default 77, while a value without digits
    // ("yes") gives 0. "-3" comes back as the unsigned 0u - 3, and too large a number wraps at 32
    // bits: 99999999999 - 23 * 4294967296 = 1215752191.
    const struct {
        const char16_t* key;
        UINT value;
    } rows[] = {
        {u"plain", 1},  {u"PLAIN", 1},    {u"blanks", 42},        {u"signed", 0u - 3},
        {u"hex", 31},   {u"binary", 5},   {u"trailing", 7},       {u"word", 0},
        {u"empty", 77}, {u"missing", 77}, {u"huge", 1215752191u},
    };
    for (const auto& row : rows)
        EXPECT_EQ(GetPrivateProfileIntW(u"public", row.key, 77, file.c_str()), row.value)
            << WideToUtf8(row.key);
    EXPECT_EQ(GetPrivateProfileIntW(u"Other", u"plain", 77, file.c_str()), 77u);
    const std::u16string missing = Utf8ToWide(LinuxToWindowsPath(dir.path() + "/none.ini"));
    // The default -1 comes back through the unsigned result as 0xFFFFFFFF.
    EXPECT_EQ(GetPrivateProfileIntW(u"Public", u"plain", -1, missing.c_str()), 0xFFFFFFFFu);
    EXPECT_EQ(GetPrivateProfileIntW(u"Public", u"plain", 5, u"C:\\p.ini"), 5u);
    EXPECT_EQ(GetPrivateProfileIntW(u"Public", nullptr, 5, file.c_str()), 5u);
}

}  // namespace
