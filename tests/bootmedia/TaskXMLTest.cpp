// The deploy-task document: its answers before and after loading, the values
// written and read back under their fixed paths, numbers read the way the
// system's runtime reads them, bounded copies, and texts it refuses (not
// well-formed, a document type, too long, a lone surrogate) with 0x22F in a
// code of module 0x9F.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "QMResult.h"
#include "bootmedia/TaskXML.h"
#include "frame/ModuleCount.h"

namespace {

// Task documents are counted objects, so the smart pointer gives back its reference through
// Release() and does not delete.
struct Releaser {
    void operator()(ITaskXML* p) const {
        if (p) p->Release();
    }
};
using TaskPtr = std::unique_ptr<ITaskXML, Releaser>;

// A new task starts with one reference, and the smart pointer takes that one over without an
// AddRef().
TaskPtr NewTask() {
    return TaskPtr(new CTaskXML);
}

// The task with the text loaded (0 expected).
TaskPtr Loaded(const std::u16string& text) {
    // The 7 and 8 become the first and second value, which the test of refused texts later looks
    // for.
    TaskPtr t = NewTask();
    EXPECT_EQ(t->LoadXml(7, 8, text.c_str()), 0u);
    return t;
}

// A null text becomes a marker of its own, since a document may also answer with an empty text and
// the tests must tell the two apart.
std::u16string Xml(ITaskXML* t) {
    const WCHAR* p = t->GetXml();
    return p ? std::u16string(p) : u"<null>";
}

// The module stands in bits 12 to 19 of a code: 0x9F22F shifted right by 12 gives 0x9F.
DWORD Module(DWORD code) {
    return (code >> 12) & 0xFF;
}

// Zeroes the whole field before copying, so that structures can be compared byte by byte, and cuts
// the text at N - 1 characters to keep a terminator.
template <size_t N>
void Fill(WCHAR (&field)[N], const std::u16string& text) {
    std::memset(field, 0, sizeof field);
    std::memcpy(field, text.data(), std::min(text.size(), N - 1) * sizeof(WCHAR));
}

TEST(TaskXML, AnswersBeforeAnyDocumentAndCountsAsALiveObject) {
    // The count is shared by the whole module, so the test compares with the value found at the
    // start and does not assume zero.
    const DWORD before = GetModuleRefCount();
    TaskPtr t = NewTask();
    EXPECT_EQ(GetModuleRefCount(), before + 1);
    // Each reference counts towards the module, not each object: one task with two references
    // raises the count by 2.
    t->AddRef();
    EXPECT_EQ(GetModuleRefCount(), before + 2);
    t->Release();
    _UI_NET_PATH path{};
    DeployIpRange range{};
    DeployIpByComputer byComputer{};
    WCHAR name[DEPLOY_COMPUTER_NAME_CHARS] = {};
    EXPECT_EQ(t->GetXml(), nullptr);
    EXPECT_EQ(t->GetTaskName(), nullptr);
    EXPECT_FALSE(t->GetImageFile(&path));
    EXPECT_FALSE(t->GetDriverPath(&path));
    EXPECT_FALSE(t->GetComputerName(name));
    EXPECT_FALSE(t->GetIpRange(&range));
    EXPECT_FALSE(t->GetIpByComputer(&byComputer));
    EXPECT_EQ(t->GetDestinationDiskNo(), 0xFFFFFFFFu);
    // Without a document this reads 0 and the flags read false. Once an empty task is loaded the
    // same getters give 0xFFFFFFFF and true.
    EXPECT_EQ(t->GetAfterFinish(), 0u);
    EXPECT_FALSE(t->GetUniversalFlag());
    EXPECT_FALSE(t->GetChangeSID());
    EXPECT_FALSE(t->GetNeedBackupFirstFlag());
    EXPECT_FALSE(t->GetOverwrittenFlag());
    EXPECT_FALSE(t->SetComputerName(u"PC"));
    EXPECT_FALSE(t->SetDestinationDiskNo(1));
    EXPECT_FALSE(t->SetChangeSID(1));
    EXPECT_EQ(t->GetFirstValue(), 0u);
    EXPECT_EQ(t->GetSecondValue(), 0u);
    // The two values live beside the document, so they can be set before anything is loaded.
    EXPECT_EQ(t->SetFirstValue(5), 1u);
    EXPECT_EQ(t->GetFirstValue(), 5u);

    void* out = nullptr;
    const DWORD withOut = t->QueryInterface(1, &out);
    const DWORD without = t->QueryInterface(1, nullptr);
    EXPECT_EQ(QMErrorNumber(withOut), 0x6u);
    EXPECT_EQ(QMErrorNumber(without), 0xAu);
    EXPECT_EQ(Module(withOut), QM_TASK_XML_MODULE);
    EXPECT_EQ(Module(without), QM_TASK_XML_MODULE);
    // Released by hand, because the count can be checked only after the last reference is gone.
    t.reset();
    EXPECT_EQ(GetModuleRefCount(), before);
}

TEST(TaskXML, AnEmptyTextHoldsAnEmptyTaskWhoseFlagsReadSet) {
    // Null and the empty text must behave alike: both load a bare root element and store the two
    // values.
    for (const WCHAR* text : {static_cast<const WCHAR*>(nullptr), u""}) {
        TaskPtr t = NewTask();
        ASSERT_EQ(t->LoadXml(7, 8, text), 0u);
        EXPECT_EQ(Xml(t.get()), u"<xml></xml>");
        EXPECT_EQ(t->GetFirstValue(), 7u);
        EXPECT_EQ(t->GetSecondValue(), 8u);
        EXPECT_TRUE(t->GetUniversalFlag());
        EXPECT_TRUE(t->GetChangeSID());
        EXPECT_TRUE(t->GetNeedBackupFirstFlag());
        EXPECT_TRUE(t->GetOverwrittenFlag());
        EXPECT_EQ(t->GetDestinationDiskNo(), 0xFFFFFFFFu);
        EXPECT_EQ(t->GetAfterFinish(), 0xFFFFFFFFu);
        EXPECT_EQ(t->GetTaskName(), nullptr);
    }
}

TEST(TaskXML, SettersMakeTheirPathsAndReadBack) {
    TaskPtr t = Loaded(u"");
    ASSERT_TRUE(t->SetTaskName(u"T"));
    // Setting the name creates the task element on the way, and that new element holds the text 0.
    EXPECT_EQ(Xml(t.get()), u"<xml><task name=\"T\">0</task></xml>");
    ASSERT_NE(t->GetTaskName(), nullptr);
    EXPECT_EQ(std::u16string(t->GetTaskName()), u"T");

    ASSERT_TRUE(t->SetComputerName(u"PC-01"));
    WCHAR name[DEPLOY_COMPUTER_NAME_CHARS] = {};
    ASSERT_TRUE(t->GetComputerName(name));
    EXPECT_EQ(std::u16string(name), u"PC-01");
    EXPECT_FALSE(t->SetComputerName(nullptr));

    DeployIpRange range{};
    Fill(range.szStartAddress, u"10.0.0.10");
    Fill(range.szEndAddress, u"10.0.0.99");
    Fill(range.szGateway, u"10.0.0.1");
    Fill(range.szSubnetMask, u"255.255.255.0");
    Fill(range.szDns, u"10.0.0.2");
    ASSERT_TRUE(t->SetIpRange(&range));
    DeployIpRange back{};
    ASSERT_TRUE(t->GetIpRange(&back));
    // Comparing every byte works because both structures start zeroed and Fill() leaves zeros
    // after each text. The getter must leave no other bytes there either.
    EXPECT_EQ(std::memcmp(&range, &back, sizeof range), 0);

    DeployIpByComputer pc{};
    Fill(pc.szComputerAddress, u"10.0.0.50");
    Fill(pc.szGateway, u"10.0.0.254");
    Fill(pc.szSubnetMask, u"255.0.0.0");
    Fill(pc.szDns, u"10.0.0.3");
    ASSERT_TRUE(t->SetIpByComputer(&pc));
    DeployIpByComputer pcBack{};
    ASSERT_TRUE(t->GetIpByComputer(&pcBack));
    EXPECT_EQ(std::memcmp(&pc, &pcBack, sizeof pc), 0);

    _UI_NET_PATH image{};
    // The ampersand and the angle brackets have to be escaped in the document and restored on
    // reading, or the comparison below fails.
    Fill(image.szPath, u"\\\\srv\\images\\a & <b>.kri");
    Fill(image.szUserName, u"deploy");
    Fill(image.szPassword, u"s3cret");
    ASSERT_TRUE(t->SetImageFile(&image));
    _UI_NET_PATH imageBack{};
    ASSERT_TRUE(t->GetImageFile(&imageBack));
    EXPECT_EQ(std::memcmp(&image, &imageBack, sizeof image), 0);
    // Works here because the path element was created just before. This setter makes no elements.
    EXPECT_TRUE(t->SetImagePathText(u"\\\\srv\\other.kri"));
    ASSERT_TRUE(t->GetImageFile(&imageBack));
    EXPECT_EQ(std::u16string(imageBack.szPath), u"\\\\srv\\other.kri");

    ASSERT_TRUE(t->SetDestinationDiskNo(2));
    ASSERT_TRUE(t->SetAfterFinish(3));
    EXPECT_EQ(t->GetDestinationDiskNo(), 2u);
    EXPECT_EQ(t->GetAfterFinish(), 3u);
    // The whole text is kept, to show that a refused negative number changes nothing anywhere in
    // the document.
    const std::u16string before = Xml(t.get());
    EXPECT_FALSE(t->SetDestinationDiskNo(-1));
    EXPECT_FALSE(t->SetAfterFinish(-1));
    EXPECT_EQ(Xml(t.get()), before);
    EXPECT_EQ(t->GetDestinationDiskNo(), 2u);

    ASSERT_TRUE(t->SetChangeSID(0));
    EXPECT_FALSE(t->GetChangeSID());
    ASSERT_TRUE(t->SetUniversalFlag(0xFFFFFFFFu));  // written as "-1"
    EXPECT_TRUE(t->GetUniversalFlag());
    EXPECT_NE(Xml(t.get()).find(u"<UniversalFlag>-1</UniversalFlag>"), std::u16string::npos);
    ASSERT_TRUE(t->SetNeedBackupFirstFlag(0));
    EXPECT_FALSE(t->GetNeedBackupFirstFlag());
}

TEST(TaskXML, NumbersAndFlagsReadAsTheRuntimeReadsThem) {
    // Leading blanks are skipped and reading stops at the first character that is no digit, so "
    // 12x" gives 12. Numbers out of range stop at the limits of a signed 32-bit value. An element
    // that is present but empty reads 0 and false, whereas an absent one reads 0xFFFFFFFF and
    // true.
    struct Case {
        const char16_t* text;
        DWORD dwNumber;
        bool bFlag;
    } cases[] = {
        {u"0", 0, false},
        {u"7", 7, true},
        {u" 12x", 12, true},
        {u"-1", 0xFFFFFFFFu, true},
        {u"x", 0, false},
        {u"", 0, false},
        {u"99999999999", 0x7FFFFFFFu, true},
        {u"-99999999999", 0x80000000u, true},
    };
    for (const Case& c : cases) {
        const std::u16string text = c.text;
        // The same text goes into one flag and two numbers. The element names must be spelled
        // exactly as the getters look them up, distinationDiskNo included.
        TaskPtr t = Loaded(u"<xml><task><OverwrittenFlag>" + text +
                           u"</OverwrittenFlag><distinationDiskNo>" + text +
                           u"</distinationDiskNo><operation><afterFinish>" + text +
                           u"</afterFinish></operation></task></xml>");
        EXPECT_EQ(!!t->GetOverwrittenFlag(), c.bFlag) << std::string(text.begin(), text.end());
        EXPECT_EQ(t->GetDestinationDiskNo(), c.dwNumber);
        EXPECT_EQ(t->GetAfterFinish(), c.dwNumber);
    }
}

TEST(TaskXML, ReadsAreCutToTheirFieldsAndTheWholeTextIsHandedOut) {
    const std::u16string password(300, u'p');
    const std::u16string name(200, u'n');
    const std::u16string task =
        u"<xml><task name=\"" + name + u"\"><imageFile><pathName>P</pathName><account><userName>U" +
        u"</userName><password>" + password + u"</password></account></imageFile><computerName>" +
        std::u16string(100, u'c') + u"</computerName>" + u"<filler>" + std::u16string(8000, u'f') +
        u"</filler></task></xml>";
    TaskPtr t = Loaded(task);
    _UI_NET_PATH path;
    // Filled with a pattern, so a terminator that was not written shows up instead of being
    // covered by zeros.
    std::memset(&path, 0xEE, sizeof path);
    ASSERT_TRUE(t->GetImageFile(&path));
    EXPECT_EQ(std::u16string(path.szPassword), std::u16string(259, u'p'));
    EXPECT_EQ(path.szPassword[259], 0);
    EXPECT_EQ(std::u16string(path.szUserName), u"U");
    // One element more than the field, as a guard that shows a write past the end.
    WCHAR computer[DEPLOY_COMPUTER_NAME_CHARS + 1];
    std::memset(computer, 0xEE, sizeof computer);
    ASSERT_TRUE(t->GetComputerName(computer));
    EXPECT_EQ(std::u16string(computer), std::u16string(63, u'c'));
    EXPECT_EQ(computer[DEPLOY_COMPUTER_NAME_CHARS], 0xEEEE);  // nothing past the 64
    ASSERT_NE(t->GetTaskName(), nullptr);
    // The name is 200 characters long in the document and comes back as its first 128.
    EXPECT_EQ(std::u16string(t->GetTaskName()), std::u16string(128, u'n'));
    // More than 4096 characters: the whole text.
    EXPECT_EQ(Xml(t.get()), task);
    // The driver path is missing: false, at its first field.
    EXPECT_FALSE(t->GetDriverPath(&path));
    // A surrogate pair is not cut in half.
    TaskPtr pair = Loaded(u"<xml><task><computerName>" + std::u16string(62, u'c') +
                          u"\U0001F600</computerName></task></xml>");
    // The text has 62 letters and a pair, 64 units in all, and the field takes 63 and a
    // terminator. A plain cut would keep the first half of the pair, so both halves are dropped
    // and 62 letters remain.
    ASSERT_TRUE(pair->GetComputerName(computer));
    EXPECT_EQ(std::u16string(computer), std::u16string(62, u'c'));
}

TEST(TaskXML, SetImagePathTextCreatesNothing) {
    TaskPtr t = Loaded(u"<xml><task/></xml>");
    EXPECT_FALSE(t->SetImagePathText(u"X"));
    // The document is unchanged in content. The empty element is only written out with a start and
    // an end tag.
    EXPECT_EQ(Xml(t.get()), u"<xml><task></task></xml>");
}

TEST(TaskXML, RefusedTextsLeaveAnEmptyDocumentAndTheOldValues) {
    std::u16string deep;
    for (int i = 0; i < 2000; ++i) deep += u"<a>";
    for (int i = 0; i < 2000; ++i) deep += u"</a>";
    const std::u16string lone =
        u"<xml><task name=\"" + std::u16string(1, u'\xD800') + u"\"/></xml>";
    // The content alone has as many characters as the limit allows, so the root tags push the text
    // over it.
    const std::u16string huge =
        u"<xml>" + std::u16string(DEPLOY_TASK_XML_MAX_CHARS, u'x') + u"</xml>";
    // A document type is refused even when it declares nothing, so no entity of the text's own is
    // ever expanded.
    const struct {
        const char* what;
        std::u16string text;
    } cases[] = {
        {"not closed", u"<xml><task>"},
        {"document type",
         u"<!DOCTYPE xml [<!ENTITY e SYSTEM \"file:///etc/passwd\">]>"
         u"<xml><task><computerName>&e;</computerName></task></xml>"},
        {"plain document type", u"<!DOCTYPE xml><xml></xml>"},
        {"deep nesting", deep},
        {"lone surrogate", lone},
        {"over the limit", huge},
        {"undeclared entity", u"<xml><task>&e;</task></xml>"},
    };
    for (const auto& c : cases) {
        // The old document has the flag at 0. If it reads true after the failed load, the old
        // document is gone.
        TaskPtr t = Loaded(u"<xml><task><ChangeSID>0</ChangeSID></task></xml>");
        // The 1 and 2 must not be stored: both values change only when the text is accepted.
        const DWORD code = t->LoadXml(1, 2, c.text.c_str());
        EXPECT_EQ(QMErrorNumber(code), 0x22Fu) << c.what;
        EXPECT_EQ(Module(code), QM_TASK_XML_MODULE) << c.what;
        EXPECT_EQ(t->GetFirstValue(), 7u) << c.what;
        EXPECT_EQ(t->GetSecondValue(), 8u) << c.what;
        // An empty document is held: a missing flag reads set.
        EXPECT_TRUE(t->GetChangeSID()) << c.what;
        // Empty and not null, which sets a failed load apart from a task that was never loaded.
        // Setters fail on it, whereas loading an empty text gives a root element that they can
        // build on.
        EXPECT_EQ(Xml(t.get()), u"") << c.what;
        EXPECT_FALSE(t->SetComputerName(u"PC")) << c.what;
    }
}

// The text arrives as wide characters, so the byte encoding it names has no meaning. Honouring it
// would spoil the two accented letters.
TEST(TaskXML, TheEncodingDeclarationIsIgnored) {
    TaskPtr t = Loaded(
        u"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>"
        u"<xml><task name=\"caf\u00e9\"><computerName>\u00fc</computerName>"
        u"</task></xml>");
    ASSERT_NE(t->GetTaskName(), nullptr);
    EXPECT_EQ(std::u16string(t->GetTaskName()), u"caf\u00e9");
    WCHAR name[DEPLOY_COMPUTER_NAME_CHARS] = {};
    ASSERT_TRUE(t->GetComputerName(name));
    EXPECT_EQ(std::u16string(name), u"\u00fc");
}

TEST(TaskXML, PathsTakeTheFirstElementOfEachName) {
    // The root is not xml, and the first xml element lies deeper, inside other. The search takes
    // that one, then its first task and the first computerName, so the answer is A and the later
    // empty xml plays no part.
    TaskPtr t = Loaded(
        u"<root><other><xml><task><computerName>A</computerName>"
        u"<computerName>B</computerName></task><task><computerName>C"
        u"</computerName></task></xml></other><xml/></root>");
    WCHAR name[DEPLOY_COMPUTER_NAME_CHARS] = {};
    ASSERT_TRUE(t->GetComputerName(name));
    EXPECT_EQ(std::u16string(name), u"A");
    // The setter follows the same path as the getter, so it replaces A in place, and the second
    // computerName keeps its B.
    ASSERT_TRUE(t->SetComputerName(u"Z"));
    ASSERT_TRUE(t->GetComputerName(name));
    EXPECT_EQ(std::u16string(name), u"Z");
    EXPECT_NE(Xml(t.get()).find(u"<computerName>B</computerName>"), std::u16string::npos);
}

}  // namespace
