// The XML DOM over libxml2: walking elements, the attribute length answer,
// changes saved in one step, and files that are empty, not UTF-8, without a
// document element, too large, or that declare entities and DTDs, which are
// never loaded or expanded.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Platform.h"
#include "QMResult.h"
#include "TestSupport.h"

namespace {

using testing_support::TempDir;

class XmlTest : public ::testing::Test {
protected:
    // The Z: path of a file of the temporary folder.
    std::string PathOf(const std::string& name) {
        return LinuxToWindowsPath(dir_.path() + "/" + name);
    }
    // Returns the Z: path, so a call can write a file and open it in one expression. An existing
    // file is replaced.
    std::string Write(const std::string& name, const std::string& text) {
        std::ofstream(dir_.path() + "/" + name, std::ios::binary) << text;
        return PathOf(name);
    }
    std::string Read(const std::string& name) {
        std::ifstream f(dir_.path() + "/" + name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    // The attribute's value, or "<missing>" / "<error N>".
    static std::string Attr(const CXmlNode& node, const char* name) {
        // A null buffer asks for the length, and QMERR_BUFFER_SMALL is the expected answer, with n
        // set to the length including the terminator. Any other code is returned as text, so that
        // a failed comparison shows it.
        int n = 0;
        DWORD code = node.GetNodeProperty(name, nullptr, n);
        if (QMErrorNumber(code) == QMERR_XML_NO_ATTRIBUTE) return "<missing>";
        if (QMErrorNumber(code) != QMERR_BUFFER_SMALL)
            return "<error " + std::to_string(code) + ">";
        std::vector<char> buf(static_cast<size_t>(n));
        code = node.GetNodeProperty(name, buf.data(), n);
        return code == 0 ? std::string(buf.data()) : "<error " + std::to_string(code) + ">";
    }
    // The "name" attributes of the root's children, in order.
    static std::vector<std::string> ChildNames(const CXmlDocument& doc) {
        std::vector<std::string> names;
        // The walk ends at the first node that is not valid, which is how the last sibling
        // answers.
        for (CXmlNode n = doc.GetRootElement().GetChildrenNode(); n.NodeValid();
             n = n.GetSiblingNode())
            names.push_back(Attr(n, "name"));
        return names;
    }

    TempDir dir_;
};

TEST_F(XmlTest, WalksElementsOnlyAndAnswersTheAttributeLengthFirst) {
    // Text, a comment and a processing instruction stand between the elements, so a walk that did
    // not skip them would give extra children.
    const std::string path =
        Write("a.xml",
              "<?xml version=\"1.0\"?>\n<root>text<!-- c -->"
              "<g name=\"one\" v=\"caf\xC3\xA9 &amp; &lt;x&gt;\"><i name=\"in\"/></g>"
              "<?pi x?><g name=\"two\"/></root>");
    CXmlDocument doc;
    ASSERT_EQ(doc.OpenXmlFile(path.c_str(), "UTF-8"), 0u);
    const CXmlNode root = doc.GetRootElement();
    ASSERT_TRUE(root.NodeValid());
    EXPECT_EQ(ChildNames(doc), (std::vector<std::string>{"one", "two"}));
    const CXmlNode first = root.GetChildrenNode();
    EXPECT_EQ(Attr(first.GetChildrenNode(), "name"), "in");
    // Going past the last sibling, or below an element without children, gives a node that is not
    // valid rather than an error.
    EXPECT_FALSE(first.GetChildrenNode().GetSiblingNode().NodeValid());
    EXPECT_FALSE(first.GetSiblingNode().GetChildrenNode().NodeValid());

    // The length with the terminator, a buffer too small, then the value.
    const std::string value = "caf\xC3\xA9 & <x>";
    int n = 0;
    EXPECT_EQ(QMErrorNumber(first.GetNodeProperty("v", nullptr, n)), QMERR_BUFFER_SMALL);
    // The length is that of the decoded value in UTF-8 bytes: 11, since the accented letter takes
    // two and each reference becomes one character, plus the terminator makes 12.
    EXPECT_EQ(n, static_cast<int>(value.size() + 1));
    std::vector<char> buf(value.size() + 8, 'x');
    // 11 holds the text but not its terminator. The buffer must stay untouched, not receive a cut
    // value, which the 'x' shows. A separate variable is passed so that n keeps its 12 for the
    // call that succeeds.
    int small = static_cast<int>(value.size());
    EXPECT_EQ(QMErrorNumber(first.GetNodeProperty("v", buf.data(), small)), QMERR_BUFFER_SMALL);
    EXPECT_EQ(buf[0], 'x');
    EXPECT_EQ(first.GetNodeProperty("v", buf.data(), n), 0u);
    EXPECT_EQ(std::string(buf.data()), value);
    EXPECT_EQ(Attr(first, "V"), "<missing>");  // names are exact
    // A node that was never attached to a document has its own error, apart from a missing
    // attribute.
    EXPECT_EQ(QMErrorNumber(CXmlNode().GetNodeProperty("v", nullptr, n)), QMERR_XML_NO_NODE);
}

TEST_F(XmlTest, FilesThatCannotBeUsedLeaveTheDocumentEmpty) {
    std::filesystem::create_directory(dir_.path() + "/folder.xml");
    // What cannot be read as a file gives QMERR_XML_READ; what was read but is no usable document
    // gives QMERR_XML_PARSE. The UTF-16 row states its length of 10 because its text contains zero
    // bytes, at which a plain literal would end.
    const struct {
        const char* file;
        std::string text;  // not written for the first two rows
        DWORD dwError;
    } rows[] = {
        {"missing.xml", "", QMERR_XML_READ},
        {"folder.xml", "", QMERR_XML_READ},
        {"empty.xml", "", QMERR_XML_PARSE},
        {"blank.xml", "  \n", QMERR_XML_PARSE},
        {"declaration.xml", "<?xml version=\"1.0\" encoding=\"utf-8\"?>", QMERR_XML_PARSE},
        {"comment.xml", "<!-- only a comment -->", QMERR_XML_PARSE},
        {"latin1.xml", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r n=\"caf\xE9\"/>",
         QMERR_XML_PARSE},
        {"utf16.xml", std::string("\xFF\xFE<\0r\0/\0>\0", 10), QMERR_XML_PARSE},
        {"unclosed.xml", "<r><g name=\"a\"></r>", QMERR_XML_PARSE},
        {"two-roots.xml", "<r/><s/>", QMERR_XML_PARSE},
        {"undeclared.xml", "<r n=\"&nope;\"/>", QMERR_XML_PARSE},
    };
    for (size_t i = 0; i < std::size(rows); ++i) {
        // The first row must stay absent, and the second is a folder that cannot be opened for
        // writing.
        if (i >= 2) Write(rows[i].file, rows[i].text);
        CXmlDocument doc;
        // A good document is loaded first, so the checks below prove that a failed open drops it
        // and does not merely leave an empty one empty.
        Write("ok.xml", "<r/>");
        ASSERT_EQ(doc.OpenXmlFile(PathOf("ok.xml").c_str(), "utf-8"), 0u);
        EXPECT_EQ(QMErrorNumber(doc.OpenXmlFile(PathOf(rows[i].file).c_str(), "utf-8")),
                  rows[i].dwError)
            << rows[i].file;
        EXPECT_FALSE(doc.GetRootElement().NodeValid()) << rows[i].file;
        // The refusal must come before the target is touched, since ok.xml is a usable file here.
        EXPECT_EQ(QMErrorNumber(doc.SaveXmlFile(PathOf("ok.xml").c_str(), "utf-8")),
                  QMERR_NO_DOCUMENT)
            << rows[i].file;
    }
    // Another encoding, a path outside the Z: drive, no path at all.
    CXmlDocument doc;
    // The file itself is good, left by the last pass of the loop, so the encoding name alone is
    // refused.
    EXPECT_EQ(QMErrorNumber(doc.OpenXmlFile(PathOf("ok.xml").c_str(), "utf-16")),
              QMERR_NOT_SUPPORTED);
    EXPECT_EQ(QMErrorNumber(doc.OpenXmlFile("C:\\ok.xml", "utf-8")), QMERR_XML_READ);
    EXPECT_EQ(QMErrorNumber(doc.OpenXmlFile(nullptr, "utf-8")), QMERR_INVALID);
}

TEST_F(XmlTest, AFileOverTheLimitIsNotRead) {
    const std::string linux = dir_.path() + "/big.xml";
    {
        // The scope closes the stream, so its text is written out before the size is changed.
        std::ofstream f(linux, std::ios::binary);
        f << "<r>";
    }
    // Extending a file this way fills it with zero bytes without writing them, so a file one byte
    // over the limit costs little. The expected code is the read error: the content would not
    // parse either, so a parse error would mean that the limit was missed.
    ASSERT_EQ(truncate(linux.c_str(), CXmlDocument::kMaxFileSize + 1), 0);
    CXmlDocument doc;
    EXPECT_EQ(QMErrorNumber(doc.OpenXmlFile(PathOf("big.xml").c_str(), "utf-8")), QMERR_XML_READ);
}

// Two outcomes are accepted for each row: the parser refuses the text, or the document opens with
// QMERR_XML_DTD_IGNORED and shows no trace of what was declared.
TEST_F(XmlTest, EntitiesAndDtdsAreNeitherLoadedNorExpanded) {
    // The targets of the file references really exist, and each carries a mark of its own, so
    // loading one would show instead of failing quietly.
    Write("secret.txt", "SECRET");
    Write("outside.dtd", "<!ATTLIST g icon CDATA \"from-dtd\">");
    Write("inject.xml", "<g name=\"injected\"/>");
    const std::string secret = dir_.path() + "/secret.txt";
    const std::string dtd = dir_.path() + "/outside.dtd";
    const std::string inject = dir_.path() + "/inject.xml";
    // Each entity is ten references to the one before it: l1 stands for 10 times "lol", l2 for
    // 100, and l11 for 10^11, about 300 GB of text if it were expanded.
    std::string laughs = "<!ENTITY l0 \"lol\">";
    for (int i = 1; i < 12; ++i)
        laughs += "<!ENTITY l" + std::to_string(i) + " \"" + [&] {
            std::string s;
            for (int k = 0; k < 10; ++k) s += "&l" + std::to_string(i - 1) + ";";
            return s;
        }() + "\">";
    // The address in the network row is from a range reserved for documentation, so an attempt to
    // fetch it would end in a wait and not in an answer.
    const struct {
        const char* what;
        std::string text;
    } rows[] = {
        {"internal entity",
         "<!DOCTYPE r [<!ENTITY e \"Evil\">]><r><g name=\"&e;\" icon=\"i&e;\"/></r>"},
        {"entity loop guard", "<!DOCTYPE r [" + laughs + "]><r><g name=\"&l11;\"/></r>"},
        {"external entity in content",
         "<!DOCTYPE r [<!ENTITY x SYSTEM \"file://" + secret + "\">]><r>&x;<g name=\"a\"/></r>"},
        {"external element entity",
         "<!DOCTYPE r [<!ENTITY x SYSTEM \"file://" + inject + "\">]><r>&x;<g name=\"a\"/></r>"},
        {"external parameter entity",
         "<!DOCTYPE r [<!ENTITY % p SYSTEM \"file://" + dtd + "\"> %p;]><r><g name=\"a\"/></r>"},
        {"external DTD", "<!DOCTYPE r SYSTEM \"file://" + dtd + "\"><r><g name=\"a\"/></r>"},
        {"network DTD", "<!DOCTYPE r SYSTEM \"http://192.0.2.1/x.dtd\"><r><g name=\"a\"/></r>"},
        {"DTD default attribute",
         "<!DOCTYPE r [<!ATTLIST g icon CDATA \"from-dtd\">]><r><g name=\"a\"/></r>"},
    };
    for (const auto& row : rows) {
        const auto start = std::chrono::steady_clock::now();
        CXmlDocument doc;
        const DWORD code = doc.OpenXmlFile(Write("e.xml", row.text).c_str(), "utf-8");
        // Expanding the nested entities or waiting for the network would take far longer than
        // this, so the time limit catches both even when the result looks right.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << row.what;
        // A declaration that was not applied: the document can be used.
        if (QMErrorNumber(code) != QMERR_XML_DTD_IGNORED) {
            EXPECT_EQ(QMErrorNumber(code), QMERR_XML_PARSE) << row.what;
            continue;
        }
        for (CXmlNode n = doc.GetRootElement().GetChildrenNode(); n.NodeValid();
             n = n.GetSiblingNode()) {
            const std::string name = Attr(n, "name"), icon = Attr(n, "icon");
            EXPECT_EQ(name.find("Evil"), std::string::npos) << row.what;
            EXPECT_EQ(name.find("lol"), std::string::npos) << row.what;
            EXPECT_NE(name, "injected") << row.what;
            // Only the first row writes an icon itself, and its reference must stay unexpanded. In
            // the other rows an icon could only come from a declaration.
            EXPECT_TRUE(icon == "<missing>" || icon == "i&e;") << row.what << ": " << icon;
        }
        // Exactly one child: an element brought in by an entity would make it two.
        EXPECT_EQ(ChildNames(doc).size(), 1u) << row.what;
    }
    // A reference reads as it was written.
    CXmlDocument doc;
    // The loop would also accept a parse error here; this row is required to open, so that the
    // reading of references is really checked.
    ASSERT_EQ(QMErrorNumber(doc.OpenXmlFile(Write("e.xml", rows[0].text).c_str(), "utf-8")),
              QMERR_XML_DTD_IGNORED);
    EXPECT_EQ(ChildNames(doc), (std::vector<std::string>{"&e;"}));
}

TEST_F(XmlTest, ChangesAreSavedWholeAndReadBack) {
    const std::string path =
        Write("c.xml", "<?xml version=\"1.0\"?><root><g name=\"old\"/></root>");
    CXmlDocument doc;
    ASSERT_EQ(doc.OpenXmlFile(path.c_str(), "utf-8"), 0u);
    CXmlNode root = doc.GetRootElement();
    CXmlNode added;
    ASSERT_EQ(root.CreateNode(added, "GROUP", nullptr, nullptr, nullptr), 0u);
    ASSERT_TRUE(added.NodeValid());
    // The characters are those that need escaping or are easily lost: markup, quotes, a three-byte
    // character, and a tab, which a parser turns into a blank unless it was saved as a character
    // reference.
    EXPECT_EQ(added.SetNodeProperty("name", "a&b <c> \"d\" \xE2\x82\xAC\tx"), 0u);
    EXPECT_EQ(added.SetNodeProperty("name", "second"), 0u);  // replaces the value
    EXPECT_EQ(added.SetNodeProperty("comment", "a&b <c> \"d\" \xE2\x82\xAC\tx"), 0u);
    // Values and names XML cannot hold are refused and change nothing.
    EXPECT_EQ(QMErrorNumber(added.SetNodeProperty("icon", "bell\x07")), QMERR_XML_VALUE);
    EXPECT_EQ(QMErrorNumber(added.SetNodeProperty("icon", "bad\xFF")), QMERR_XML_VALUE);
    EXPECT_EQ(QMErrorNumber(added.SetNodeProperty("1x", "v")), QMERR_XML_VALUE);
    EXPECT_EQ(QMErrorNumber(added.SetNodeProperty("a b", "v")), QMERR_XML_VALUE);
    CXmlNode bad;
    EXPECT_EQ(QMErrorNumber(root.CreateNode(bad, "no good", nullptr, nullptr, nullptr)),
              QMERR_XML_VALUE);
    EXPECT_EQ(Attr(added, "icon"), "<missing>");
    // The first child is still the old element, so the new one was added behind it.
    CXmlNode old = root.GetChildrenNode();
    ASSERT_EQ(old.DeleteNode(), 0u);
    // Deleting also empties the node object it was called on, so a second call finds no node
    // instead of following a removed one.
    EXPECT_FALSE(old.NodeValid());
    EXPECT_EQ(QMErrorNumber(old.DeleteNode()), QMERR_XML_NO_NODE);

    // A save that cannot be made leaves the file as it was.
    const std::string before = Read("c.xml");
    const std::string nowhere = LinuxToWindowsPath(dir_.path() + "/no-such-folder/c.xml");
    EXPECT_EQ(QMErrorNumber(doc.SaveXmlFile(nowhere.c_str(), "utf-8")), QMERR_XML_WRITE);
    EXPECT_EQ(Read("c.xml"), before);

    ASSERT_EQ(doc.SaveXmlFile(path.c_str(), "utf-8"), 0u);
    // A search that may match only at position 0 tests the beginning. The encoding is new: the
    // declaration that was read named none.
    EXPECT_EQ(Read("c.xml").rfind("<?xml version=\"1.0\" encoding=\"utf-8\"?>", 0), 0u);
    size_t files = 0;
    for (auto it = std::filesystem::directory_iterator(dir_.path());
         it != std::filesystem::directory_iterator(); ++it)
        ++files;
    // Counted after a failed save as well as a good one, so neither may leave anything behind.
    EXPECT_EQ(files, 1u) << "no temporary file is left";
    CXmlDocument again;
    ASSERT_EQ(again.OpenXmlFile(path.c_str(), "utf-8"), 0u);
    EXPECT_EQ(ChildNames(again), (std::vector<std::string>{"second"}));
    EXPECT_EQ(Attr(again.GetRootElement().GetChildrenNode(), "comment"),
              "a&b <c> \"d\" \xE2\x82\xAC\tx");
}

// In-memory UTF-16 text: the path form, texts read and set as text, the
// whole document written back without a declaration, and texts refused.
TEST_F(XmlTest, TextInMemoryIsParsedSelectedAndWrittenBack) {
    CXmlDocument doc;
    // The declared encoding matches the form of the text in memory and is accepted.
    ASSERT_EQ(doc.LoadXmlText(u"<?xml version=\"1.0\" encoding=\"UTF-16\"?><r><a><b>1</b>"
                              u"<b>2</b></a><x><a><b>3</b></a></x><a><b>4</b></a></r>"),
              0u);
    std::string text;
    // Several elements fit this path; the first in document order is taken.
    ASSERT_EQ(doc.SelectFirstNode("//a/b").GetNodeText(text), 0u);
    EXPECT_EQ(text, "1");
    ASSERT_EQ(doc.SelectFirstNode("//x/a/b").GetNodeText(text), 0u);
    EXPECT_EQ(text, "3");
    ASSERT_EQ(doc.SelectFirstNode("//r").GetNodeText(text), 0u);
    // The text of an element is that of everything below it, joined in order.
    EXPECT_EQ(text, "1234");
    // A path is "//" and then names with single slashes between them. The first of these is well
    // formed but matches nothing; the others break the form, and both cases give a node that is
    // not valid.
    for (const char* bad : {"//a/c", "/a", "//", "//a//b", "a/b", "//a/"})
        EXPECT_FALSE(doc.SelectFirstNode(bad).NodeValid()) << bad;

    CXmlNode b = doc.SelectFirstNode("//a/b");
    // Text goes in unescaped: it is stored as characters and not parsed, and the output below has
    // it as &lt;&amp;&gt;. The refused value that follows leaves it in place.
    EXPECT_EQ(b.SetNodeText("<&>"), 0u);
    EXPECT_EQ(QMErrorNumber(b.SetNodeText("\x01")), QMERR_XML_VALUE);
    CXmlNode c;
    ASSERT_EQ(doc.SelectFirstNode("//x").CreateNode(c, "c"), 0u);
    // Setting an empty text makes a difference in the output: the element is written as a start
    // and an end tag, not as one closed tag.
    EXPECT_EQ(c.SetNodeText(""), 0u);
    EXPECT_TRUE(doc.SelectFirstNode("//x").FindChildNode("c").NodeValid());
    std::u16string out;
    ASSERT_EQ(doc.GetXmlText(out), 0u);
    EXPECT_EQ(out, u"<r><a><b>&lt;&amp;&gt;</b><b>2</b></a><x><a><b>3</b></a><c></c></x>"
                   u"<a><b>4</b></a></r>");

    // As with files, a failed load drops the document that was there before.
    EXPECT_EQ(QMErrorNumber(doc.LoadXmlText(u"<r>")), QMERR_XML_PARSE);
    EXPECT_FALSE(doc.GetRootElement().NodeValid());
    EXPECT_EQ(QMErrorNumber(doc.GetXmlText(out)), QMERR_NO_DOCUMENT);
    // A low surrogate without its high half is not valid UTF-16, so the text is refused.
    EXPECT_EQ(QMErrorNumber(doc.LoadXmlText(std::u16string(u"<r>\xDC00</r>"))), QMERR_XML_PARSE);
    EXPECT_EQ(QMErrorNumber(doc.LoadXmlText(u"<!DOCTYPE r><r/>")), QMERR_XML_DTD_IGNORED);
    // The load before this one left a usable document, as QMERR_XML_DTD_IGNORED does, so the
    // missing root is the work of Clear.
    doc.Clear();
    EXPECT_FALSE(doc.GetRootElement().NodeValid());
}

}  // namespace
