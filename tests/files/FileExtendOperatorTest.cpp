// The group-file operator on group files the tests write: the user file made
// from the default one (and never over one that exists), reading groups and
// extensions (descriptions of default extensions from the registered file
// types, an element lacking an attribute ends the reading, long values are
// cut, bad files change nothing), the four changes and their codes, changes
// of other operators and processes kept, the name of the group files'
// mutex, a change that waits for another process, an installation folder
// that cannot be written, and the shipped default files.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <chrono>
#include <clocale>
#include <thread>
#include <vector>

#include "CodeLog/CodeLogControl.h"
#include "QMResult.h"
#include "files/FileExtendOperator.h"
#include "files/GroupFiles.h"

namespace {

using namespace group_files_test;
using testing_support::ForkedChild;

// The whole code that AddGroup answers for a group name already in the file, and AddExtend for an
// extension already in the same group. Tests that compare a whole code pin the place that failed
// as well as the reason; those that go through QMErrorNumber pin the reason alone.
constexpr DWORD kExists = 0x24F17326;

// The process keeps one handle of the group files' mutex from its first use,
// so the lock folder is the suite's own from start to end, where a forked
// child finds the same lock file.
class LockFolderEnvironment : public ::testing::Environment {
public:
    void SetUp() override { SetGlobalMutexFolder(dir_.path() + "/locks"); }
    void TearDown() override { SetGlobalMutexFolder(""); }

private:
    // Lives as long as the environment object, which googletest owns from registration on, so the
    // folder's path stays usable through the whole run.
    testing_support::TempDir dir_;
};
// The registration is the initializer of a namespace variable, so it happens before main runs the
// tests. Googletest deletes the environment itself; deleting it here as well would free it twice.
[[maybe_unused]] const auto* const g_lockFolder =
    ::testing::AddGlobalTestEnvironment(new LockFolderEnvironment);

// The export is looked up on the first call and kept, while the control is asked for again on each
// call. Without the export the answer is null.
ICodeLogControl* Log() {
    static auto fn =
        testing_support::StandInExport<PFN_CodeLogControl>("CodeLog", "CodeLogControl");
    return fn ? fn() : nullptr;
}

// Polls on the real steady clock, so a fake clock installed by a test neither shortens nor
// stretches the 20 seconds. The predicate is tried before the deadline is looked at, and a
// condition that does not come true ends in false instead of a hang.
template <class Pred>
bool Eventually(Pred pred) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::yield();
    }
    return true;
}

// The arguments are pasted in without escaping, which lets a test place an entity reference or raw
// UTF-8 bytes in a name. GroupXml("Apps") gives a group with the icon "Apps.ico", no extensions
// and default "No".
std::string GroupXml(const std::string& name, const std::string& items = "",
                     const std::string& flag = "No") {
    return "<GROUP default=\"" + flag + "\" name=\"" + name + "\" icon=\"" + name + ".ico\">" +
           items + "</GROUP>";
}
// Written with default "No", so the comment read back is the one in the file; for a default
// extension it would come from the registered file types.
std::string ItemXml(const std::string& name, const std::string& comment = "c") {
    return "<EXTEND default=\"No\" name=\"" + name + "\" icon=\"i\" comment=\"" + comment + "\"/>";
}
std::string FileXml(const std::string& groups) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><FileExtend>" + groups + "</FileExtend>";
}

// The registered file types the tests see: "txt" is one, "jpg" is not.
std::vector<RegistryValueFact> TextFileType() {
    // The description takes two steps: the unnamed value of ".txt" gives the type name "txtfile",
    // and the unnamed value of the key "txtfile" gives "Text Document". Leaving out either fact
    // breaks the chain.
    return {{HKEY_CLASSES_ROOT, u".txt", u"", REG_SZ, RegistryTextBytes(u"txtfile")},
            {HKEY_CLASSES_ROOT, u"txtfile", u"", REG_SZ, RegistryTextBytes(u"Text Document")}};
}

class FileExtendOperatorTest : public ::testing::Test {
protected:
    // Googletest builds a new fixture for each test, so every test starts with these facts, its
    // own installation and empty maps.
    void SetUp() override { SetRegistryFacts(TextFileType()); }

    // Mode 0 reads the user file, and null names select the operator's own file names,
    // FileExtend.xml and FileExtend_default.xml.
    DWORD OpenUser(CFileExtendOperator& op) {
        return op.Open(groups_, extends_, 0, nullptr, nullptr);
    }

    // The group names of the maps, and the extension names of one group.
    static std::vector<std::u16string> Names(const FileExtGroupMap& groups) {
        std::vector<std::u16string> names;
        for (const auto& g : groups) names.push_back(g.first);
        return names;
    }
    // A group that has no entry in the map answers "<no list>", which keeps it apart from a group
    // whose list is there but empty. The test of missing attributes depends on that difference.
    static std::vector<std::u16string> Names(const FileExtExtendMap& extends,
                                             const std::u16string& group) {
        std::vector<std::u16string> names;
        auto it = extends.find(group);
        if (it == extends.end()) return {u"<no list>"};
        for (const auto& i : it->second) names.push_back(i.first);
        return names;
    }
    // What a fresh operator reads from the user file now.
    void Reread(FileExtGroupMap& groups, FileExtExtendMap& extends, DWORD expected = 0) {
        // A new operator has no document in memory, so what it returns can come from the saved
        // file alone and not from what the changing operator still holds.
        CFileExtendOperator op;
        EXPECT_EQ(op.Open(groups, extends, 0, nullptr, nullptr), expected);
    }

    ScopedRegistryFacts registry_;
    Installation inst_;
    FileExtGroupMap groups_;
    FileExtExtendMap extends_;
};

TEST_F(FileExtendOperatorTest, TheFirstOpenCopiesTheDefaultFileAndReadsTheCopy) {
    inst_.Write("FileExtend_default.xml", kDefaultXml);
    // A null second argument asks for the locale without changing it. The answer is copied into a
    // string because a later setlocale call may overwrite the buffer it points to.
    const std::string locale = std::setlocale(LC_ALL, nullptr);
    CFileExtendOperator op;
    ASSERT_EQ(OpenUser(op), 0u);
    EXPECT_EQ(inst_.Read("FileExtend.xml"), kDefaultXml);
    EXPECT_EQ(std::setlocale(LC_ALL, nullptr), locale) << "the process's locale is left alone";

    EXPECT_EQ(Names(groups_), (std::vector<std::u16string>{u"Documents", u"Pictures"}));
    const FILE_EXT_GROUP_ENTRY& docs = groups_.at(u"Documents");
    EXPECT_EQ(docs.group.dwDefault, 1u);
    EXPECT_EQ(Text(docs.group.szIcon), u"doc.ico");
    for (BYTE b : docs.callerContainer) EXPECT_EQ(b, 0) << "the caller's container stays empty";
    EXPECT_EQ(Names(extends_, u"Documents"), (std::vector<std::u16string>{u"log", u"txt"}));
    // The two extensions show both sources of a comment: txt is in the default set and takes its
    // text from the registry, while log is not and keeps the text of the file.
    const FILE_EXT_ITEM& txt = extends_.at(u"Documents").at(u"txt");
    const FILE_EXT_ITEM& log = extends_.at(u"Documents").at(u"log");
    EXPECT_EQ(txt.dwDefault, 1u);
    EXPECT_EQ(Text(txt.szIcon), u"t.ico");
    EXPECT_EQ(Text(txt.szComment), u"Text Document") << "the registered type's, not the file's";
    EXPECT_EQ(log.dwDefault, 0u);
    EXPECT_EQ(Text(log.szComment), u"Log file");
    // A default extension the registry knows nothing of is loaded without one.
    EXPECT_EQ(Names(extends_, u"Pictures"), (std::vector<std::u16string>{u"jpg"}));
    EXPECT_EQ(Text(extends_.at(u"Pictures").at(u"jpg").szComment), u"");

    // Changes go to the copy; the next reader reads the copy, not the default.
    const FILE_EXT_GROUP mine = Group(u"Mine", u"m.ico");
    // The group is added after the default groups were copied, yet the list below shows it between
    // them: the names come in the order of the map's keys, not of the file.
    ASSERT_EQ(op.AddGroup(&mine), 0u);
    EXPECT_EQ(inst_.Read("FileExtend_default.xml"), kDefaultXml);
    FileExtGroupMap groups;
    FileExtExtendMap extends;
    Reread(groups, extends);
    EXPECT_EQ(Names(groups), (std::vector<std::u16string>{u"Documents", u"Mine", u"Pictures"}));
}

TEST(FileTypeDescription, ComesFromTheRegisteredTypeOrLeavesTheFieldEmpty) {
    ScopedRegistryFacts registry;
    const auto text = [](HKEY root, const std::u16string& key, const std::u16string& value) {
        return RegistryValueFact{root, key, u"", REG_SZ, RegistryTextBytes(value)};
    };
    // One character in two UTF-16 units. After 510 letters its first half would be unit 511, the
    // last that fits before the terminator, so a plain cut would leave half a character. The
    // expected text therefore stops at 510 units.
    const std::u16string pair = u"\U0001F600";
    std::vector<BYTE> unended = RegistryTextBytes(u"Plain Text");
    unended.resize(unended.size() - 2);  // no terminator
    // Four different codes tell how far the lookup came: no key for the extension, no usable type
    // name in it, no key for the type, no description in that. The row with 80 letters also
    // registers a type under the first 79, so a type name that was silently cut would find "Cut"
    // and fail the row.
    const struct {
        const char* what;
        std::vector<RegistryValueFact> facts;
        DWORD dwCode;
        std::u16string description;
    } rows[] = {
        {"registered", TextFileType(), 0, u"Text Document"},
        {"no extension key",
         {text(HKEY_CLASSES_ROOT, u"txtfile", u"Text Document")},
         0x2E317101,
         u""},
        {"only under another root",
         {text(HKEY_CURRENT_USER, u".txt", u"txtfile"),
          text(HKEY_CURRENT_USER, u"txtfile", u"Text Document")},
         0x2E317101,
         u""},
        {"no type name",
         {{HKEY_CLASSES_ROOT, u".txt", u"Content Type", REG_SZ, RegistryTextBytes(u"text/plain")}},
         0x2ED17102,
         u""},
        {"type name not a text",
         {{HKEY_CLASSES_ROOT, u".txt", u"", REG_DWORD, {1, 0, 0, 0}}},
         0x2ED17102,
         u""},
        {"type name too long to read whole",
         {text(HKEY_CLASSES_ROOT, u".txt", std::u16string(80, u't')),
          text(HKEY_CLASSES_ROOT, std::u16string(79, u't'), u"Cut")},
         0x2ED17102,
         u""},
        {"no type key", {text(HKEY_CLASSES_ROOT, u".txt", u"txtfile")}, 0x2F417101, u""},
        {"no description",
         {text(HKEY_CLASSES_ROOT, u".txt", u"txtfile"),
          {HKEY_CLASSES_ROOT, u"txtfile\\shell", u"", REG_SZ, RegistryTextBytes(u"open")}},
         0x2FE17102,
         u""},
        {"description without its terminator",
         {text(HKEY_CLASSES_ROOT, u".txt", u"txtfile"),
          {HKEY_CLASSES_ROOT, u"txtfile", u"", REG_SZ, unended}},
         0,
         u"Plain Text"},
        {"long description cut, not inside a pair",
         {text(HKEY_CLASSES_ROOT, u".txt", u"txtfile"),
          text(HKEY_CLASSES_ROOT, u"txtfile", std::u16string(510, u'd') + pair + u"tail")},
         0,
         std::u16string(510, u'd')},
        {"keys without letter case",
         {text(HKEY_CLASSES_ROOT, u".TXT", u"TxtFile"),
          text(HKEY_CLASSES_ROOT, u"txtfile", u"Text Document")},
         0,
         u"Text Document"},
    };
    for (const auto& row : rows) {
        // The facts of a row take the place of those of the row before; otherwise "no extension
        // key" would still find the ".txt" of the first row.
        SetRegistryFacts(row.facts);
        WCHAR field[FILE_EXT_COMMENT_CHARS];
        // Filling the field first shows that a failed lookup really writes an empty text: a field
        // left untouched would still hold the marks.
        std::fill(std::begin(field), std::end(field), u'#');
        EXPECT_EQ(ReadFileTypeDescription(u"txt", field, FILE_EXT_COMMENT_CHARS), row.dwCode)
            << row.what;
        EXPECT_EQ(Text(field), row.description) << row.what;
    }
}

TEST_F(FileExtendOperatorTest, OpeningTheDefaultFileMakesTheMissingUserFileFirst) {
    inst_.Write("FileExtend_default.xml", kDefaultXml);
    CFileExtendOperator op;
    // Mode 1 reads the default file into the maps, but the missing user file is made all the same.
    ASSERT_EQ(op.Open(groups_, extends_, 1, nullptr, nullptr), 0u);
    EXPECT_EQ(inst_.Read("FileExtend.xml"), kDefaultXml);
    EXPECT_EQ(groups_.size(), 2u);

    // A user file that exists is left alone, and mode 1 still reads the default.
    const std::string mine = FileXml(GroupXml("Mine"));
    inst_.Write("FileExtend.xml", mine);
    CFileExtendOperator again;
    // The user file now holds just "Mine", so finding Documents and Pictures proves which of the
    // two files was read.
    ASSERT_EQ(again.Open(groups_, extends_, 1, nullptr, nullptr), 0u);
    EXPECT_EQ(Names(groups_), (std::vector<std::u16string>{u"Documents", u"Pictures"}));
    EXPECT_EQ(inst_.Read("FileExtend.xml"), mine);
}

TEST_F(FileExtendOperatorTest, GivenNamesArePlainFileNamesBesideTheHost) {
    // No FileExtend_default.xml is written in this test, so an operator that fell back to its own
    // names would have nothing to read.
    inst_.Write("Phone_default.xml", FileXml(GroupXml("Apps")));
    CFileExtendOperator phone;
    ASSERT_EQ(phone.Open(groups_, extends_, 0, u"Phone.xml", u"Phone_default.xml"), 0u);
    EXPECT_EQ(Names(groups_), (std::vector<std::u16string>{u"Apps"}));
    EXPECT_TRUE(inst_.Exists("Phone.xml"));
    EXPECT_FALSE(inst_.Exists("FileExtend.xml"));

    // Later opens without names use the names given before.
    ASSERT_EQ(phone.Open(groups_, extends_, 1, nullptr, nullptr), 0u);
    EXPECT_EQ(Names(groups_), (std::vector<std::u16string>{u"Apps"}));
    EXPECT_FALSE(inst_.Exists("FileExtend.xml"));

    // The first name has 304 units. The second has 254, which a Linux file name of at most 255
    // bytes could still hold, and it is refused as too long all the same. Both strings must
    // outlive the table, which keeps pointers into them.
    const std::u16string longName = std::u16string(300, u'a') + u".xml";
    const std::u16string longPath = std::u16string(250, u'a') + u".xml";
    const struct {
        const WCHAR* file;
        const WCHAR* def;
        DWORD dwError;
    } rows[] = {
        {u"x.xml", nullptr, QMERR_INVALID},
        {u"x.xml", u"", QMERR_INVALID},
        {u"..\\FileExtend.xml", u"d.xml", QMERR_INVALID},
        {u"sub/x.xml", u"d.xml", QMERR_INVALID},
        {u"Z:x.xml", u"d.xml", QMERR_INVALID},
        {u"..", u"d.xml", QMERR_INVALID},
        {u"", u"d.xml", QMERR_INVALID},
        {u"x.xml", u"..\\..\\d.xml", QMERR_INVALID},
        {u"bad\xD800.xml", u"d.xml", QMERR_INVALID},
        {longName.c_str(), u"d.xml", QMERR_TOO_LONG},
        {longPath.c_str(), u"d.xml", QMERR_TOO_LONG},
    };
    for (const auto& row : rows) {
        CFileExtendOperator op;
        // A refused name must leave the caller's maps as they were, so each row starts with one
        // group that has to survive the call.
        groups_ = {{u"kept", FILE_EXT_GROUP_ENTRY{}}};
        EXPECT_EQ(QMErrorNumber(op.Open(groups_, extends_, 0, row.file, row.def)), row.dwError)
            << WideToUtf8(WideView(row.file));
        EXPECT_EQ(Names(groups_), (std::vector<std::u16string>{u"kept"}));
    }
    // A name with ".." that got through would leave its file in the root, next to the folder the
    // program files are in. That folder is the one entry expected here.
    size_t entries = 0;
    for (auto it = std::filesystem::directory_iterator(inst_.Root());
         it != std::filesystem::directory_iterator(); ++it)
        ++entries;
    EXPECT_EQ(entries, 1u) << "nothing is made beside the installation's folder";
    EXPECT_FALSE(inst_.Exists("x.xml"));
}

TEST_F(FileExtendOperatorTest, AnElementLackingAnAttributeEndsTheReadingWithTheGroupsBeforeIt) {
    // A complete group before the faulty element shows what is kept, and the group C after it in
    // the rows shows that reading does not go on past the fault.
    const std::string a = GroupXml("A", ItemXml(".a"));
    const struct {
        const char* what;
        std::string file;
        std::vector<std::u16string> groups;
        std::vector<std::u16string> itemsOfA;
    } rows[] = {
        {"group without icon",
         a + "<GROUP default=\"No\" name=\"B\"/>" + GroupXml("C"),
         {u"A"},
         {u".a"}},
        {"group without name",
         a + "<GROUP default=\"No\" icon=\"b\"/>" + GroupXml("C"),
         {u"A"},
         {u".a"}},
        {"group without default",
         a + "<GROUP name=\"B\" icon=\"b\"/>" + GroupXml("C"),
         {u"A"},
         {u".a"}},
        {"extension without name",
         GroupXml("A", ItemXml(".a") + "<EXTEND default=\"No\" icon=\"i\"/>") + GroupXml("C"),
         {u"A"},
         {u"<no list>"}},
    };
    for (const auto& row : rows) {
        inst_.Write("FileExtend.xml", FileXml(row.file));
        // Unlike a refused name or a file that does not parse, this failure does replace the maps:
        // the stale group must be gone and the groups read before the fault are handed over. In
        // the last row the fault lies inside A, so A is there as a group but its list, .a
        // included, is not.
        groups_ = {{u"stale", FILE_EXT_GROUP_ENTRY{}}};
        CFileExtendOperator op;
        EXPECT_EQ(QMErrorNumber(OpenUser(op)), QMERR_XML_NO_ATTRIBUTE) << row.what;
        EXPECT_EQ(Names(groups_), row.groups) << row.what;
        EXPECT_EQ(Names(extends_, u"A"), row.itemsOfA) << row.what;
        EXPECT_EQ(inst_.Read("FileExtend.xml"), FileXml(row.file)) << row.what;
    }
    // An element without a name also ends a change's search for a name.
    inst_.Write("FileExtend.xml", FileXml(rows[1].file));
    CFileExtendOperator op;
    // The answer is not checked because this open ends in the same attribute error. The document
    // stays open nevertheless: the change below reports the missing attribute and not the code for
    // having no document.
    OpenUser(op);
    const FILE_EXT_GROUP d = Group(u"D", u"d");
    EXPECT_EQ(QMErrorNumber(op.AddGroup(&d)), QMERR_XML_NO_ATTRIBUTE);
}

TEST_F(FileExtendOperatorTest, FilesThatCannotBeReadChangeNothing) {
    // The log is emptied first, so the line searched for below must come from this open.
    Log()->Clear();
    CFileExtendOperator none;
    EXPECT_EQ(QMErrorNumber(OpenUser(none)), QMERR_XML_READ) << "neither file is there";
    bool bLogged = false;
    // Error 0x2 is the Windows code for a file that is not found. Here it is the default file that
    // is missing, so the copy fails before anything can be read.
    for (const CodeLogLine& line : Log()->Lines())
        bLogged = bLogged || line.text.find("CopyFile failed, error 0x2") != std::string::npos;
    EXPECT_TRUE(bLogged);

    // A user file that is there but cannot be read is never replaced by the
    // default file: the user's groups may be in it.
    inst_.Write("FileExtend_default.xml", kDefaultXml);
    const std::string user = inst_.PathOf("FileExtend.xml");
    // Each row makes something at the user file's path and then checks that it is still there
    // after the open. The link matters because a test that follows it would report a missing file
    // and start the copy. The pipe matters because a plain blocking open for reading would wait
    // for a writer that does not come.
    const struct {
        const char* what;
        std::function<void()> make;
        std::function<bool()> still;
    } kept[] = {
        {"a folder", [&] { std::filesystem::create_directory(user); },
         [&] { return std::filesystem::is_directory(user); }},
        {"a pipe", [&] { mkfifo(user.c_str(), 0600); },
         [&] { return std::filesystem::is_fifo(user); }},
        {"a link to nothing",
         [&] { std::filesystem::create_symlink(inst_.Root() + "/gone", user); },
         [&] { return std::filesystem::is_symlink(user); }},
        {"a file without rights",
         [&] {
             inst_.Write("FileExtend.xml", "<mine/>");
             chmod(user.c_str(), 0);
         },
         [&] {
             // The rights must come back before the text can be compared, since an ordinary user
             // could not read the file with mode 0.
             chmod(user.c_str(), 0600);
             return inst_.Read("FileExtend.xml") == "<mine/>";
         }},
    };
    for (const auto& row : kept) {
        row.make();
        CFileExtendOperator op;
        const DWORD code = OpenUser(op);
        // Rights do not stop the superuser, who reads the file.
        if (geteuid() != 0 || std::string(row.what) != "a file without rights") {
            EXPECT_EQ(QMErrorNumber(code), QMERR_XML_READ) << row.what;
        }
        EXPECT_TRUE(row.still()) << row.what;
        // Clears the path for the next row. For the link this removes the link itself and not what
        // it points to.
        std::filesystem::remove(user);
    }

    // An empty file, a declaration without a document, a byte that is not valid UTF-8, a tag cut
    // off in the middle, and "<F/>" in two-byte units without a byte order mark. The last needs
    // its length of 8 given, because a plain string would end at the first zero byte.
    const std::string rows[] = {
        "",
        "<?xml version=\"1.0\"?>",
        "<FileExtend><GROUP default=\"No\" name=\"caf\xE9\" icon=\"i\"/></FileExtend>",
        "<FileExtend><GROUP",
        std::string("<\0F\0/\0>\0", 8),
    };
    for (const std::string& text : rows) {
        inst_.Write("FileExtend.xml", text);
        groups_ = {{u"kept", FILE_EXT_GROUP_ENTRY{}}};
        CFileExtendOperator op;
        EXPECT_EQ(QMErrorNumber(OpenUser(op)), QMERR_XML_PARSE) << text;
        EXPECT_EQ(Names(groups_), (std::vector<std::u16string>{u"kept"}));
        EXPECT_EQ(inst_.Read("FileExtend.xml"), text) << "the bad file is not replaced";
        // With no document open, every change answers its own code.
        const FILE_EXT_GROUP g = Group(u"G", u"g");
        const FILE_EXT_ITEM i = Item(u".g", u"g", u"c");
        EXPECT_EQ(op.AddGroup(&g), 0x0EF1700Au);
        EXPECT_EQ(op.AddExtend(u"Documents", &i), 0x12F1700Au);
        EXPECT_EQ(op.DeleteExtend(u"Documents", u"txt"), 0x1761700Au);
        EXPECT_EQ(op.DeleteGroup(u"Documents"), 0x1A51700Au);
    }

    // A document element without groups, and an entity that is not expanded.
    inst_.Write("FileExtend.xml", "<FileExtend/>");
    // A file without groups is a valid file: the open succeeds and empties the maps, where the bad
    // files above left the old group in them.
    CFileExtendOperator empty;
    EXPECT_EQ(OpenUser(empty), 0u);
    EXPECT_TRUE(groups_.empty());
    inst_.Write("FileExtend.xml",
                "<!DOCTYPE x [<!ENTITY e \"Evil\">]><x>" + GroupXml("&e;") + "</x>");
    // The name comes back as the five characters... of the reference itself and not as the text
    // the entity stands for. The document element here is "x", so the open does not insist on
    // "FileExtend".
    CFileExtendOperator entity;
    EXPECT_EQ(OpenUser(entity), 0u);
    EXPECT_EQ(Names(groups_), (std::vector<std::u16string>{u"&e;"}));
}

TEST_F(FileExtendOperatorTest, LongValuesAreCutToTheirFields) {
    const std::string pair = "\xF0\x9F\x98\x80";  // one character, two UTF-16 units
    // 49 letters, a pair and one more letter make 52 units, while the group name field takes 50
    // and a terminator. Cutting at 50 would keep half of the pair, so 49 units are expected.
    const std::string name = std::string(49, 'n') + pair + "z";
    inst_.Write("FileExtend.xml",
                FileXml("<GROUP default=\"No\" name=\"" + std::string(80, 'g') + "\" icon=\"" +
                        std::string(300, 'i') + "\"><EXTEND default=\"No\" name=\"" +
                        std::string(60, 'e') + "\" icon=\"" + std::string(300, 'j') +
                        "\" comment=\"" + std::string(600, 'c') + "\"/></GROUP>" + GroupXml(name)));
    CFileExtendOperator op;
    ASSERT_EQ(OpenUser(op), 0u);
    // The cut name is also the key in both maps, so a caller finds the group and its list under
    // the 50 letters and not under the 80 of the file.
    const std::u16string cutGroup(50, u'g');
    ASSERT_EQ(Names(groups_), (std::vector<std::u16string>{cutGroup, std::u16string(49, u'n')}));
    EXPECT_EQ(Text(groups_.at(cutGroup).group.szIcon), std::u16string(259, u'i'));
    const FILE_EXT_ITEM& item = extends_.at(cutGroup).begin()->second;
    // Each expected length is one less than its field, the last unit being the terminator: 51 for
    // the extension's name, 259 for the icon and 511 for the comment.
    EXPECT_EQ(Text(item.szName), std::u16string(51, u'e'));
    EXPECT_EQ(Text(item.szIcon), std::u16string(259, u'j'));
    EXPECT_EQ(Text(item.szComment), std::u16string(511, u'c'));
}

TEST_F(FileExtendOperatorTest, AFileOfSeveralMiBIsReadAndChanged) {
    std::string groups;
    const std::string comment(100, 'c');
    for (int i = 0; i < 30000; ++i)
        groups += GroupXml("g" + std::to_string(i), ItemXml("e" + std::to_string(i), comment));
    const std::string file = FileXml(groups);
    // Makes sure the test stays about a large file. A group with a five-digit number takes 216
    // bytes, so 30000 of them come to about 6.4 million, above the 5242880 bytes asked for.
    ASSERT_GT(file.size(), size_t{5} << 20);
    inst_.Write("FileExtend.xml", file);
    CFileExtendOperator op;
    ASSERT_EQ(OpenUser(op), 0u);
    EXPECT_EQ(groups_.size(), 30000u);
    EXPECT_EQ(extends_.size(), 30000u);
    // The last group is deleted and one in the middle gets an extension, so both changes have to
    // work far into the file. The second is made to the file the first has just saved.
    EXPECT_EQ(op.DeleteGroup(u"g29999"), 0u);
    const FILE_EXT_ITEM item = Item(u"new", u"i", u"c");
    EXPECT_EQ(op.AddExtend(u"g15000", &item), 0u);
    Reread(groups_, extends_);
    EXPECT_EQ(groups_.size(), 29999u);
    EXPECT_EQ(Names(extends_, u"g15000"), (std::vector<std::u16string>{u"e15000", u"new"}));
}

TEST_F(FileExtendOperatorTest, ChangesAnswerTheirCodesAndSaveTheFile) {
    inst_.Write("FileExtend_default.xml", kDefaultXml);
    CFileExtendOperator op;
    ASSERT_EQ(OpenUser(op), 0u);
    const std::string before = inst_.Read("FileExtend.xml");
    // The icon differs from that of the existing group on purpose: the name alone decides whether
    // a group is already there.
    const FILE_EXT_GROUP docs = Group(u"Documents", u"other.ico");
    EXPECT_EQ(op.AddGroup(&docs), kExists);
    EXPECT_EQ(inst_.Read("FileExtend.xml"), before) << "nothing saved";

    const FILE_EXT_GROUP mine = Group(u"Mine", u"m.ico", 1);
    const FILE_EXT_ITEM md = Item(u"md", u"md.ico", u"Markdown", 1);
    const FILE_EXT_ITEM log = Item(u"log", u"l.ico", u"Log");
    const FILE_EXT_ITEM x = Item(u"x", u"x", u"x");
    EXPECT_EQ(op.AddGroup(&mine), 0u);
    EXPECT_EQ(op.AddExtend(u"Mine", &md), 0u);
    EXPECT_EQ(op.AddExtend(u"Pictures", &log), 0u) << "another group holds it";
    EXPECT_EQ(op.AddExtend(u"Documents", &log), kExists);
    EXPECT_EQ(op.AddExtend(u"Nope", &x), 0x14217224u);
    EXPECT_EQ(op.AddExtend(u"documents", &x), 0x14217224u) << "names are exact";
    // The same deletion twice gives success and then the code for a missing extension. A missing
    // group has another code, so a caller can tell which of the two names was wrong.
    EXPECT_EQ(op.DeleteExtend(u"Documents", u"log"), 0u);
    EXPECT_EQ(op.DeleteExtend(u"Documents", u"log"), 0x19017226u);
    EXPECT_EQ(op.DeleteExtend(u"Nope", u"x"), 0x18917224u);
    EXPECT_EQ(op.DeleteGroup(u"Pictures"), 0u);
    EXPECT_EQ(op.DeleteGroup(u"Pictures"), 0x1B817224u);
    // Names differing in letter case are two groups; other scripts round-trip.
    const FILE_EXT_GROUP upper = Group(u"Docs", u"d");
    const FILE_EXT_GROUP lower = Group(u"docs", u"d");
    const FILE_EXT_GROUP foreign = Group(u"Fotos é中😀", u"é.ico");
    const FILE_EXT_ITEM foreignItem = Item(u"éxt", u"i", u"文档");
    EXPECT_EQ(op.AddGroup(&upper), 0u);
    EXPECT_EQ(op.AddGroup(&lower), 0u);
    EXPECT_EQ(op.AddGroup(&foreign), 0u);
    EXPECT_EQ(op.AddExtend(foreign.szName, &foreignItem), 0u);
    // A text XML cannot hold is refused, and no part of its element is left;
    // so is a record whose text does not end in its field, or a name that is
    // not exact UTF-16 (it would be written as another name).
    const FILE_EXT_GROUP bell = Group(u"Bell\u0007", u"b");
    const FILE_EXT_ITEM bellItem = Item(u"b", u"b", u"ring\u0007");
    EXPECT_EQ(QMErrorNumber(op.AddGroup(&bell)), QMERR_XML_VALUE);
    EXPECT_EQ(QMErrorNumber(op.AddExtend(u"Mine", &bellItem)), QMERR_XML_VALUE);
    // Filling the whole array overwrites the terminator, so reading this name as an ordinary
    // string would run on into the next field.
    FILE_EXT_GROUP unended = Group(u"Open", u"o");
    std::fill(std::begin(unended.szName), std::end(unended.szName), u'n');
    FILE_EXT_ITEM unendedItem = Item(u"u", u"u", u"u");
    std::fill(std::begin(unendedItem.szIcon), std::end(unendedItem.szIcon), u'i');
    const FILE_EXT_GROUP lone = Group(u"Lone\xD800", u"l");
    EXPECT_EQ(QMErrorNumber(op.AddGroup(&unended)), QMERR_INVALID);
    EXPECT_EQ(QMErrorNumber(op.AddExtend(u"Mine", &unendedItem)), QMERR_INVALID);
    EXPECT_EQ(QMErrorNumber(op.AddGroup(&lone)), QMERR_INVALID);
    // The name begins like an existing group but ends in half a surrogate pair. It must be refused
    // as invalid; if the half were dropped, the group "Mine" would be deleted.
    EXPECT_EQ(QMErrorNumber(op.DeleteGroup(u"Mine\xDC00")), QMERR_INVALID);
    EXPECT_EQ(QMErrorNumber(op.DeleteExtend(u"Mine", nullptr)), QMERR_INVALID);
    // After all the refused calls the operator still works on the file and gives the ordinary
    // answer for a missing extension.
    EXPECT_EQ(op.DeleteExtend(u"Mine", u"nothing"), 0x19017226u);

    FileExtGroupMap groups;
    FileExtExtendMap extends;
    // The refused groups are missing from this list. The order goes by code units, where capitals
    // come before small letters, so "docs" stands last, after "Mine".
    Reread(groups, extends);
    EXPECT_EQ(Names(groups),
              (std::vector<std::u16string>{u"Docs", u"Documents", u"Fotos \u00E9\u4E2D\U0001F600",
                                           u"Mine", u"docs"}));
    // The default mark of a group is saved as given, 1 here, whereas the mark of a new extension
    // is not, as the check of md below shows.
    EXPECT_EQ(groups.at(u"Mine").group.dwDefault, 1u);
    EXPECT_EQ(Text(groups.at(u"Mine").group.szIcon), u"m.ico");
    EXPECT_EQ(Text(groups.at(foreign.szName).group.szIcon), u"\u00E9.ico");
    EXPECT_EQ(Names(extends, u"Documents"), (std::vector<std::u16string>{u"txt"}));
    EXPECT_EQ(Names(extends, u"Mine"), (std::vector<std::u16string>{u"md"}));
    EXPECT_EQ(Text(extends.at(foreign.szName).at(u"\u00E9xt").szComment), u"\u6587\u6863");
    // A new extension is written as not of the default set: its comment is read.
    const FILE_EXT_ITEM& readMd = extends.at(u"Mine").at(u"md");
    EXPECT_EQ(readMd.dwDefault, 0u);
    EXPECT_EQ(Text(readMd.szComment), u"Markdown");
    EXPECT_EQ(Text(readMd.szIcon), u"md.ico");
    EXPECT_NE(inst_.Read("FileExtend.xml").find("encoding=\"utf-8\""), std::string::npos);
}

TEST_F(FileExtendOperatorTest, EachChangeKeepsWhatOtherOperatorsSavedMeanwhile) {
    inst_.Write("FileExtend_default.xml", kDefaultXml);
    CFileExtendOperator a, b;
    FileExtGroupMap groups;
    FileExtExtendMap extends;
    ASSERT_EQ(OpenUser(a), 0u);
    ASSERT_EQ(b.Open(groups, extends, 0, nullptr, nullptr), 0u);
    // Both read the same file; each change is made to the file as it is then.
    const FILE_EXT_GROUP ga = Group(u"A", u"a");
    const FILE_EXT_GROUP gb = Group(u"B", u"b");
    const FILE_EXT_ITEM item = Item(u"a", u"a", u"a");
    // Operator a saves first. If b then saved the document it read at the start, group A would be
    // lost, so b has to read the file again before it changes it.
    ASSERT_EQ(a.AddGroup(&ga), 0u);
    ASSERT_EQ(b.AddGroup(&gb), 0u);
    EXPECT_EQ(b.AddExtend(u"A", &item), 0u) << "b sees a's group";
    EXPECT_EQ(a.AddGroup(&gb), kExists) << "a sees b's group";
    EXPECT_EQ(a.DeleteExtend(u"Documents", u"log"), 0u);
    EXPECT_EQ(b.DeleteExtend(u"Documents", u"log"), 0x19017226u);
    Reread(groups, extends);
    EXPECT_EQ(Names(groups), (std::vector<std::u16string>{u"A", u"B", u"Documents", u"Pictures"}));
    EXPECT_EQ(Names(extends, u"A"), (std::vector<std::u16string>{u"a"}));
    EXPECT_EQ(Names(extends, u"Documents"), (std::vector<std::u16string>{u"txt"}));

    // A file made unreadable meanwhile stops the change; nothing is written.
    inst_.Write("FileExtend.xml", "<broken");
    const FILE_EXT_GROUP gc = Group(u"C", u"c");
    // Operator a still holds a good document from before, but it neither adds to that one nor
    // saves it over the damaged file.
    EXPECT_EQ(QMErrorNumber(a.AddGroup(&gc)), QMERR_XML_PARSE);
    EXPECT_EQ(inst_.Read("FileExtend.xml"), "<broken");
}

TEST_F(FileExtendOperatorTest, TwoProcessesAddingAtOnceKeepEachOthersGroups) {
    inst_.Write("FileExtend_default.xml", kDefaultXml);
    CFileExtendOperator op;
    ASSERT_EQ(OpenUser(op), 0u);
    constexpr int kEach = 15;
    // Stops at the first failed change, so success means that each of the 15 groups was reported
    // as saved.
    const auto addAll = [](CFileExtendOperator& o, const std::u16string& prefix) {
        for (int i = 0; i < kEach; ++i) {
            const FILE_EXT_GROUP g = Group(prefix + Utf8ToWide(std::to_string(i)), u"i");
            if (o.AddGroup(&g) != 0) return false;
        }
        return true;
    };
    // The child's results 2, 3 and 4 reach the parent as its exit status and tell which step
    // failed; 0 means every group was added.
    ForkedChild child([&](ForkedChild& self) {
        FileExtGroupMap groups;
        FileExtExtendMap extends;
        CFileExtendOperator mine;
        if (mine.Open(groups, extends, 0, nullptr, nullptr) != 0) return 2;
        // The child signals once it has read the file and then waits, so neither side starts to
        // add before both hold the same old document. Without this meeting one process might
        // finish before the other began, and the test would prove nothing.
        self.SignalParent();
        if (!self.WaitForParent()) return 3;
        return addAll(mine, u"child") ? 0 : 4;
    });
    ASSERT_TRUE(child.Started());
    ASSERT_EQ(child.WaitForChild(), 1) << "both have read the file";
    child.SignalChild();
    EXPECT_TRUE(addAll(op, u"parent"));
    EXPECT_EQ(child.Wait(), 0);
    Reread(groups_, extends_);
    // The two default groups and 15 from each process make 32. The numbers start at 0, so
    // "child14" and "parent14" are the last ones added.
    EXPECT_EQ(groups_.size(), 2u + 2 * kEach);
    EXPECT_EQ(groups_.count(u"child14"), 1u);
    EXPECT_EQ(groups_.count(u"parent14"), 1u);
}

TEST(ShippedGroupFiles, FollowTheFormatAndReadAsTheirDefaults) {
    ScopedRegistryFacts registry;
    ResetRegistryFacts();
    Installation inst;
    for (const char* name : {"FileExtend_default.xml", "AndroidFileExtend_default.xml"}) {
        std::filesystem::copy_file(testing_support::BinFolder() + "/" + name, inst.PathOf(name));
        const std::u16string wide = Utf8ToWide(name);
        // Cuts the name at "_default" and puts the ending back: "FileExtend_default.xml" becomes
        // "FileExtend.xml".
        const std::u16string user = wide.substr(0, wide.find(u"_default")) + u".xml";
        FileExtGroupMap groups;
        FileExtExtendMap extends;
        CFileExtendOperator op;
        ASSERT_EQ(op.Open(groups, extends, 1, user.c_str(), wide.c_str()), 0u) << name;
        EXPECT_GE(groups.size(), 4u) << name;
        EXPECT_EQ(inst.Read(WideToUtf8(user)), inst.Read(name)) << "the user file is made from it";
        for (const auto& [groupName, entry] : groups) {
            EXPECT_EQ(entry.group.dwDefault, 1u) << name;
            EXPECT_FALSE(Text(entry.group.szIcon).empty()) << name;
            // A group without a list makes at() throw, which fails the test, so each shipped group
            // must have one even before its content is looked at.
            const FileExtItemMap& items = extends.at(groupName);
            EXPECT_FALSE(items.empty()) << name;
            for (const auto& [itemName, item] : items) {
                EXPECT_EQ(item.dwDefault, 1u) << name;
                EXPECT_FALSE(itemName.empty());
                // Names are kept without a dot because the lookup of a description puts it in
                // front itself, "txt" leading to the key ".txt". A shipped name with its own dot
                // would not be found there.
                EXPECT_EQ(itemName.find_first_of(u". "), std::u16string::npos) << name;
            }
        }
    }
    // The registry's embedded file types describe the default extensions.
    FileExtGroupMap groups;
    FileExtExtendMap extends;
    CFileExtendOperator op;
    ASSERT_EQ(op.Open(groups, extends, 1, nullptr, nullptr), 0u);
    EXPECT_EQ(Text(extends.at(u"Documents").at(u"txt").szComment), u"Text Document");
}

TEST_F(FileExtendOperatorTest, TheMutexNameFollowsTheInstallationSetting) {
    // The setting counts when IsWandr is 1 in the section Public, with letter case of the section
    // and spaces around the value ignored. Other values, another section or no file give the first
    // name.
    const struct {
        const char* ini;  // null: no file
        const char16_t* name;
    } rows[] = {
        {nullptr, u"_KR_FILE_EXTEND_OPERATOR_H_"},
        {"[Public]\nIsWandr=1\n", u"_Wandr_FILE_EXTEND_OPERATOR_H_"},
        {"[public]\nIsWandr = 1 \n", u"_Wandr_FILE_EXTEND_OPERATOR_H_"},
        {"[Public]\nIsWandr=0\n", u"_KR_FILE_EXTEND_OPERATOR_H_"},
        {"[Public]\nIsWandr=2\n", u"_KR_FILE_EXTEND_OPERATOR_H_"},
        {"[Public]\nIsWandr=yes\n", u"_KR_FILE_EXTEND_OPERATOR_H_"},
        {"[Other]\nIsWandr=1\n", u"_KR_FILE_EXTEND_OPERATOR_H_"},
    };
    std::filesystem::create_directories(inst_.Root() + "/res");
    for (const auto& row : rows) {
        // Removes the file of the row before, so that a row without text really runs without a
        // file. Removing one that is not there is no error.
        std::filesystem::remove(inst_.Root() + "/res/UIConfig.ini");
        // The stream is a temporary that closes at the end of this statement, so the text is in
        // the file before the name is asked for.
        if (row.ini) std::ofstream(inst_.Root() + "/res/UIConfig.ini") << row.ini;
        std::u16string name;
        CFileExtendOperator::GetFileExtendMutexName(name);
        EXPECT_EQ(name, row.name) << (row.ini ? row.ini : "no file");
    }
}

TEST_F(FileExtendOperatorTest, AChangeWaitsWhileAnotherProcessHoldsTheMutex) {
    inst_.Write("FileExtend_default.xml", kDefaultXml);
    CFileExtendOperator op;
    ASSERT_EQ(OpenUser(op), 0u);
    std::u16string name;
    CFileExtendOperator::GetFileExtendMutexName(name);
    ForkedChild child([&](ForkedChild& self) {
        HANDLE h = CreateGlobalMutex(name.c_str());
        // A timeout of 0 takes the mutex at once or gives up, so the child signals only while it
        // really holds it.
        if (!h || WaitForGlobalMutex(h, 0) != WAIT_OBJECT_0) return 3;
        self.SignalParent();
        if (!self.WaitForParent()) return 4;
        ReleaseGlobalMutex(h);
        return 0;
    });
    ASSERT_TRUE(child.Started());
    ASSERT_EQ(child.WaitForChild(), 1);

    // The waiting change sleeps on this clock, so many rounds of waiting pass without real delay
    // and can be counted.
    FakeClock clock;
    ScopedClock scoped(&clock);
    const std::string before = inst_.Read("FileExtend.xml");
    const FILE_EXT_GROUP mine = Group(u"Mine", u"m.ico");
    // A value that stands for "not returned yet"; as long as it is there, AddGroup is still
    // waiting.
    std::atomic<DWORD> result{0xFFFFFFFFu};
    std::thread change([&] { result = op.AddGroup(&mine); });
    // It keeps looking on the clock, and the file stays as it was.
    EXPECT_TRUE(Eventually([&] { return clock.SleepCount() >= 20; }));
    EXPECT_EQ(result.load(), 0xFFFFFFFFu);
    EXPECT_EQ(inst_.Read("FileExtend.xml"), before);
    // The child has to let go of the mutex before the join, or the join would wait for a change
    // that cannot finish.
    child.SignalChild();
    change.join();
    EXPECT_EQ(result.load(), 0u);
    EXPECT_EQ(child.Wait(), 0);
    EXPECT_NE(inst_.Read("FileExtend.xml").find("Mine"), std::string::npos);
}

TEST_F(FileExtendOperatorTest, AnInstallationFolderThatCannotBeWrittenLosesNothing) {
    inst_.Write("FileExtend_default.xml", kDefaultXml);
    inst_.Write("FileExtend.xml", kDefaultXml);
    // Another user's view of the installation: it may read, not write.
    ASSERT_EQ(chmod(inst_.Root().c_str(), 0755), 0);
    // Mode 0555 lets everyone list and read the folder, but no file can be made, renamed or
    // removed in it without the superuser's rights.
    ASSERT_EQ(chmod(inst_.Bin().c_str(), 0555), 0);
    ForkedChild child([&](ForkedChild&) {
        // The group is changed first, since a process that has given up the superuser's identity
        // may no longer change it. Status 90 and 91 mean that the conditions for the test could
        // not be set up, and the parent skips it.
        if (setgid(65534) != 0 || setuid(65534) != 0) return 90;
        if (access(inst_.Bin().c_str(), W_OK) == 0) return 91;
        FileExtGroupMap groups;
        FileExtExtendMap extends;
        // Mine.xml does not exist and cannot be made here. The open must fail and leave the maps
        // empty, and must not quietly read the default file in its place.
        CFileExtendOperator missing;
        if (QMErrorNumber(missing.Open(groups, extends, 0, u"Mine.xml",
                                       u"FileExtend_default.xml")) != QMERR_XML_READ)
            return 10;
        if (!groups.empty()) return 11;
        CFileExtendOperator op;
        if (op.Open(groups, extends, 0, nullptr, nullptr) != 0 || groups.size() != 2) return 12;
        const FILE_EXT_GROUP g = Group(u"Mine", u"m");
        if (QMErrorNumber(op.AddGroup(&g)) != QMERR_XML_WRITE) return 13;
        // Pictures is in the file, so the deletion itself would work and the error can come from
        // saving alone.
        if (QMErrorNumber(op.DeleteGroup(u"Pictures")) != QMERR_XML_WRITE) return 14;
        return 0;
    });
    ASSERT_TRUE(child.Started());
    const int status = child.Wait();
    // The rights are given back before the skip or any check, so that the folder can be emptied
    // again however the test ends.
    chmod(inst_.Bin().c_str(), 0755);
    if (status == 90 || status == 91) GTEST_SKIP() << "no other user to run as";
    EXPECT_EQ(status, 0);
    EXPECT_EQ(inst_.Read("FileExtend.xml"), kDefaultXml);
    // The two files are the ones written at the start. A third would be a started copy of Mine.xml
    // or something left behind by a failed save.
    size_t files = 0;
    for (auto it = std::filesystem::directory_iterator(inst_.Bin());
         it != std::filesystem::directory_iterator(); ++it)
        ++files;
    EXPECT_EQ(files, 2u) << "no copy and no temporary file";
}

}  // namespace
