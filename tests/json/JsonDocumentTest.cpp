/*
 * Exercises a JSON document from building to text and back, along with the free functions that
 * read typed values from its nodes. Indexing a document yields node references that add null
 * members or elements as they go. Serialize prunes the nulls still left and stores the text that
 * GetText and GetByteLength report. The parsing tests run the other way, from counted UTF-16 text
 * to a value, and compare a dump of the result. The helper tests check both what is returned and
 * what stays untouched when a read is refused.
 */
#include <cstring>

#include "JsonTestSupport.h"
#include "frame/JsonDocument.h"
#include "frame/JsonHelpers.h"

using json_test::DebugOutputCapture;
using json_test::Dump;
using json_test::N;
using json_test::Parse;

namespace {

TEST(JsonDocument, SerializePrunesMembersNeverSet) {
    JsonDocument doc;
    EXPECT_TRUE(doc[u"name"].SetString(u"Disk backup"));
    // Indexing alone adds the member, as a null. Serialize has to drop it again, or the text would
    // carry "unset":null.
    doc[u"unset"];
    ASSERT_TRUE(doc.Serialize());
    const std::u16string expected = u"{\"name\":\"Disk backup\"}";
    ASSERT_NE(doc.GetText(), nullptr);
    EXPECT_EQ(N(doc.GetText()), N(expected));
    // The length is in bytes and includes the terminator: 22 characters plus one, times two, gives
    // 46.
    EXPECT_EQ(doc.GetByteLength(), (expected.size() + 1) * 2);
}

TEST(JsonDocument, NullRootGivesNoText) {
    JsonDocument doc;
    EXPECT_EQ(doc.GetText(), nullptr);
    EXPECT_EQ(doc.GetByteLength(), 0u);
    doc[u"only"];  // a member that stays null: the root is {} after pruning
    // Clear takes the root back to null, which still serializes successfully but yields no text
    // and length 0, rather than the word null.
    doc.Root().Clear();
    EXPECT_TRUE(doc.Serialize());
    EXPECT_EQ(doc.GetText(), nullptr);
    EXPECT_EQ(doc.GetByteLength(), 0u);
}

TEST(JsonDocument, ElementsAndNesting) {
    JsonDocument doc;
    JsonNodeRef list = doc[u"list"];
    EXPECT_TRUE(JsonNodeRef::Element(list, 3));  // a null node becomes four nulls
    EXPECT_EQ(list.Get()->GetArray()->size(), 4u);
    EXPECT_TRUE(doc[u"scheme"][0][u"scheduletype"].SetInt(-3));
    // Index 2 leaves a null at index 1. Pruning closes that gap, so this object ends up second in
    // the text, while the list of four nulls shrinks to an empty array that is itself kept.
    EXPECT_TRUE(doc[u"scheme"][2][u"name"].SetString(u"x"));
    doc.Serialize();
    EXPECT_EQ(N(doc.GetText()),
              "{\"list\":[],\"scheme\":[{\"scheduletype\":-3},{\"name\":\"x\"}]}");
}

TEST(JsonDocument, NullReferencesFailQuietly) {
    JsonDocument doc;
    doc[u"s"].SetString(u"text");
    JsonNodeRef intoString = doc[u"s"][u"child"];  // a string is not an object
    EXPECT_FALSE(intoString);
    EXPECT_FALSE(intoString.SetString(u"x"));
    EXPECT_FALSE(intoString.SetInt(1));
    EXPECT_FALSE(doc[u"s"][0]);  // nor an array
    EXPECT_FALSE(doc[nullptr]);
    EXPECT_FALSE(doc[u""]);
    EXPECT_FALSE(doc[u"n"].SetString(nullptr));
    EXPECT_FALSE(JsonNodeRef::Member(JsonNodeRef(), u"a"));
    EXPECT_FALSE(JsonNodeRef::Element(JsonNodeRef(), 0));
    EXPECT_FALSE(doc[u"big"][-1]);
    EXPECT_FALSE(JsonNodeRef::Element(doc[u"huge"], static_cast<size_t>(-1)));  // cannot be held
    // The refused steps through s have not turned the string into an object or array.
    EXPECT_EQ(*doc.Root().MemberAt(u"s").GetString(), u"text");
}

TEST(JsonDocument, PruneWalksDepthFirst) {
    // Only nulls are removed, not containers that become empty: {"c":null} turns into {} and stays
    // as the one element of b.
    JsonValue v = Parse(u"[null,1,null,null,{\"a\":null,\"b\":[null,{\"c\":null}]},null]");
    PruneNullMembers(v);
    EXPECT_EQ(N(Dump(v)), "[1,{\"b\":[{}]}]");
}

struct ParseTextFixture : ::testing::Test {
    // GoogleTest builds a new fixture for each test, so the capture lives for one test. The bodies
    // read its lines through the static Lines().
    DebugOutputCapture capture;
};

TEST_F(ParseTextFixture, ReadsACountedText) {
    const char16_t text[] = u"{\"a\":1}";
    JsonValue target;
    // The count is in characters, not bytes: seven of text and the NUL make 8.
    TryParseJsonText(target, text, sizeof text / 2);  // the terminator counted
    EXPECT_EQ(N(Dump(target)), "{\"a\":1}");
    EXPECT_TRUE(target.MemberAt(u"a").IsInt());

    const char16_t unterminated[] = {u'[', u'7', u']', u'x', u'x'};
    TryParseJsonText(target, unterminated, 3);  // nothing read beyond the count
    EXPECT_EQ(N(Dump(target)), "[7]");
    EXPECT_TRUE(DebugOutputCapture::Lines().empty());
}

TEST_F(ParseTextFixture, FailureKeepsTheTargetAndWritesTheMessage) {
    const std::u16string bad = u"{\"a\":1,}";
    JsonValue target;
    TryParseJsonText(target, bad.c_str(), bad.size());
    EXPECT_TRUE(target.IsNull());
    target = Parse(u"[true]");
    TryParseJsonText(target, bad.c_str(), bad.size());
    EXPECT_EQ(N(Dump(target)), "[true]");
    TryParseJsonText(target, bad.c_str(), 0);  // empty input
    TryParseJsonText(target, nullptr, 10);
    EXPECT_EQ(N(Dump(target)), "[true]");
    // One line for each failed call: the bad text twice, then the zero count and the null pointer.
    EXPECT_EQ(DebugOutputCapture::Lines(),
              std::vector<std::string>(4, "parse error - unexpected token"));
}

TEST_F(ParseTextFixture, UnalignedTextIsRead) {
    const std::u16string text = u"{\"k\":\"v\"}";
    std::vector<char> bytes(text.size() * 2 + 1);
    // Starting one byte into the buffer puts the characters at an odd address, so a parser reading
    // them in place as 16-bit units would make misaligned accesses.
    std::memcpy(bytes.data() + 1, text.data(), text.size() * 2);
    JsonValue target;
    TryParseJsonText(target, reinterpret_cast<const WCHAR*>(bytes.data() + 1), text.size());
    EXPECT_EQ(N(Dump(target)), "{\"k\":\"v\"}");
}

TEST_F(ParseTextFixture, ParseJsonTextResetsTheDocument) {
    const std::u16string text = u"{\"n\":5}";
    JsonDocument doc;
    doc[u"old"].SetInt(1);
    doc.Serialize();
    // This length is in bytes: 7 characters give 14, plus 1 is 15, which halves back to 7. The
    // earlier serialized text must go too, since it describes the old root.
    ParseJsonText(doc, text.c_str(),
                  static_cast<int>(text.size() * 2 + 1));  // odd: last byte dropped
    EXPECT_EQ(doc.GetText(), nullptr);
    EXPECT_EQ(doc.GetByteLength(), 0u);
    EXPECT_EQ(N(Dump(doc.Root())), "{\"n\":5}");

    // 13 bytes hold 6 whole characters, so the closing brace is lost. Unlike TryParseJsonText, a
    // failure here leaves a null root, not the previous value.
    ParseJsonText(doc, text.c_str(), static_cast<int>(text.size() * 2 - 1));  // cut: does not parse
    EXPECT_TRUE(doc.Root().IsNull());
    ParseJsonText(doc, text.c_str(), -4);
    EXPECT_TRUE(doc.Root().IsNull());
}

TEST(JsonHelpers, TypedReads) {
    JsonValue v = Parse(
        u"{\"b\":true,\"f\":false,\"s\":\"abc\",\"i\":-2,\"big\":4294967297,\"d\":3.75,"
        u"\"huge\":1e30,\"a\":[1,2,3],\"o\":{\"x\":1},\"z\":null}");
    JsonNodeRef root;
    JsonMakeNodeRef(v, root);
    JsonNodeRef missing;

    BYTE flag = 9;
    EXPECT_TRUE(JsonGetBool(root[u"b"], &flag));
    EXPECT_EQ(flag, 1);
    EXPECT_TRUE(JsonGetBool(root[u"f"], &flag));
    EXPECT_EQ(flag, 0);
    EXPECT_FALSE(JsonGetBool(root[u"i"], &flag));
    EXPECT_FALSE(JsonGetBool(missing, &flag));

    DWORD n = 7;
    // Integers keep their low 32 bits: -2 becomes 0xFFFFFFFE and 4294967297, which is 2^32 + 1,
    // becomes 1. Fractions are cut, 3.75 to 3, and 1e30 reads as 0 yet still succeeds.
    struct IntCase {
        const char16_t* key;
        bool ok;
        DWORD value;
    } ints[] = {{u"i", true, 0xFFFFFFFEu}, {u"big", true, 1}, {u"d", true, 3},
                {u"huge", true, 0},        {u"s", false, 0},  {u"z", false, 0}};
    for (const auto& c : ints) {
        // Set again for each case, so that a refused read shows by leaving the 7 in place.
        n = 7;
        EXPECT_EQ(JsonGetInt(root[c.key], &n), c.ok) << N(c.key);
        EXPECT_EQ(n, c.ok ? c.value : 7u) << N(c.key);
    }

    std::u16string text;
    EXPECT_TRUE(JsonGetWString(root[u"s"], text));
    EXPECT_EQ(text, u"abc");
    EXPECT_FALSE(JsonGetWString(root[u"i"], text));

    WCHAR buffer[4] = {u'#', u'#', u'#', u'#'};
    EXPECT_FALSE(JsonGetString(root[u"s"], buffer, 3));  // three characters need four
    EXPECT_EQ(buffer[0], u'#');
    EXPECT_TRUE(JsonGetString(root[u"s"], buffer, 4));
    EXPECT_EQ(std::u16string(buffer), u"abc");
    EXPECT_FALSE(JsonGetString(root[u"s"], nullptr, 4));
    EXPECT_FALSE(JsonGetString(root[u"i"], buffer, 4));

    // Containers count their members, other values count as 1, and null or missing nodes as 0. The
    // 10 for root relies on the lookups above using only keys in the text, since indexing an
    // absent key would add it.
    struct CountCase {
        JsonNodeRef node;
        DWORD count;
    } counts[] = {{root[u"a"], 3}, {root[u"o"], 1}, {root[u"i"], 1}, {root[u"b"], 1},
                  {root[u"s"], 1}, {root[u"z"], 0}, {missing, 0},    {root, 10}};
    for (const auto& c : counts) EXPECT_EQ(JsonGetCount(c.node), c.count);

    EXPECT_TRUE(JsonHasKey(v, u"o"));
    EXPECT_FALSE(JsonHasKey(v, u"O"));
    EXPECT_FALSE(JsonHasKey(v, nullptr));
    EXPECT_FALSE(JsonRefHasKey(root[u"a"], u"a"));
    EXPECT_FALSE(JsonRefHasKey(missing, u"a"));
    JsonNodeRef copy;
    // Copying a reference shares the node: both point at the same value.
    EXPECT_EQ(JsonCopyNodeRef(copy, root[u"o"]).Get(), root[u"o"].Get());
}

TEST(JsonHelpers, GetValueReplacesTheOldContent) {
    JsonValue v = Parse(u"{\"o\":{\"x\":[1,{\"y\":2}]},\"z\":null}");
    JsonNodeRef root(&v);
    JsonValue out = Parse(u"[1,2,3]");
    EXPECT_TRUE(JsonGetValue(root[u"o"], &out));
    EXPECT_EQ(N(Dump(out)), "{\"x\":[1,{\"y\":2}]}");
    EXPECT_FALSE(JsonGetValue(root[u"z"], &out));
    EXPECT_FALSE(JsonGetValue(JsonNodeRef(), &out));
    EXPECT_FALSE(JsonGetValue(root[u"o"], nullptr));
    EXPECT_EQ(N(Dump(out)), "{\"x\":[1,{\"y\":2}]}");
    // The node lies inside the value it is copied into.
    EXPECT_TRUE(JsonGetValue(root[u"o"][u"x"][1], &v));
    EXPECT_EQ(N(Dump(v)), "{\"y\":2}");
}

TEST(JsonHelpers, ParseUnsignedEnglish) {
    struct Case {
        const char16_t* text;
        int base;
        DWORD value;
        // Characters consumed, counting leading blanks, sign and prefix. When no number is found
        // it is 0, even if blanks or a sign came first, as in " -". Too large a number gives
        // 0xFFFFFFFF, with or without a minus, and its remaining digits are still consumed.
        size_t used;
    } cases[] = {
        {u"42", 10, 42, 2},
        {u" \t+17 ", 10, 17, 5},
        {u"-1", 10, 0xFFFFFFFFu, 2},  // negated modulo 2^32
        {u"-5", 0, 0xFFFFFFFBu, 2},
        {u"4294967295", 10, 0xFFFFFFFFu, 10},
        {u"4294967296", 10, 0xFFFFFFFFu, 10},  // 32 bits, not the 64 of this platform
        {u"-4294967296", 10, 0xFFFFFFFFu, 11},
        {u"123456789012345678901234567890x", 10, 0xFFFFFFFFu, 30},
        {u"0x1F", 0, 31, 4},
        {u"0X1f", 16, 31, 4},
        {u"1fz", 16, 31, 2},
        {u"017", 0, 15, 3},
        {u"08", 0, 0, 1},   // the octal "0", then a digit of no octal number
        {u"0x", 16, 0, 1},  // a prefix without digits is the number 0
        {u"0xg", 0, 0, 1},
        {u"0x10", 10, 0, 1},
        {u"Zz", 36, 35 * 36 + 35, 2},
        {u"1021", 2, 2, 2},
        {u"abc", 10, 0, 0},
        {u"", 10, 0, 0},
        {u" -", 10, 0, 0},
        {u"12", 1, 0, 0},  // bases outside 2..36 (0 aside) read nothing
        {u"12", 37, 0, 0},
        {u"12", -1, 0, 0},
        {u"\u0661", 10, 0, 0},  // a digit of another script is no digit
        {u"7\u00e9", 10, 7, 1},
    };
    for (const auto& c : cases) {
        const WCHAR* end = nullptr;
        EXPECT_EQ(ParseUnsignedEnglish(c.text, &end, c.base), c.value)
            << N(c.text) << " base " << c.base;
        EXPECT_EQ(static_cast<size_t>(end - c.text), c.used) << N(c.text) << " base " << c.base;
    }
    EXPECT_EQ(ParseUnsignedEnglish(nullptr, nullptr, 10), 0u);
    EXPECT_EQ(ParseUnsignedEnglish(u"9", nullptr, 10), 9u);
}

TEST(JsonHelpers, ParseDoubleEnglish) {
    struct Case {
        const char16_t* text;
        double value;
        size_t used;
    } cases[] = {{u"1.5", 1.5, 3}, {u"  -2.25e1,", -22.5, 9}, {u"7x", 7, 1},      {u"abc", 0, 0},
                 {u"", 0, 0},      {u"0x10", 16, 4},          {u"3.\u00e9", 3, 2}};
    for (const auto& c : cases) {
        const WCHAR* end = nullptr;
        EXPECT_EQ(ParseDoubleEnglish(c.text, &end), c.value) << N(c.text);
        EXPECT_EQ(static_cast<size_t>(end - c.text), c.used) << N(c.text);
    }
    EXPECT_EQ(ParseDoubleEnglish(nullptr, nullptr), 0.0);
}

}  // namespace
