// A tree just read lies wholly in the reader's pool and is freed without a
// walk. Every way of changing it afterwards must leave it freed exactly
// once: the sanitizer build reports a leak or a second free, and a read
// after a piece went too early.
#include <functional>
#include <string>
#include <utility>

#include "JsonTestSupport.h"

using json_test::Dump;
using json_test::N;
using json_test::Parse;

namespace {

constexpr char16_t kTree[] =
    u"{\"a\":[1,\"two\",{\"b\":[3,4],\"c\":\"five\"}],\"d\":{\"e\":\"six\"},\"f\":\"seven\"}";

std::u16string Long(char16_t unit) {
    return std::u16string(300, unit);
}

// Each change through each mutable way in, then the tree's text, then the
// tree goes at the end of the case.
TEST(JsonReadTree, ChangedInEachWayThenFreed) {
    struct Case {
        const char* name;
        std::function<void(JsonValue&)> change;
        std::u16string expected;
    };
    const std::u16string x = Long(u'x');
    const Case cases[] = {
        {"member added to a nested object",
         [&](JsonValue& r) { r.MemberAt(u"d").MemberAt(u"g") = JsonValue(x); },
         u"{\"a\":[1,\"two\",{\"b\":[3,4],\"c\":\"five\"}],\"d\":{\"e\":\"six\",\"g\":\"" + x +
             u"\"},\"f\":\"seven\"}"},
        {"member added deep through mutable containers",
         [&](JsonValue& r) {
             r.GetObject()->at(u"a").GetArray()->at(2).MemberAt(u"b").GetArray()->push_back(
                 JsonValue(x));
         },
         u"{\"a\":[1,\"two\",{\"b\":[3,4,\"" + x +
             u"\"],\"c\":\"five\"}],\"d\":{\"e\":\"six\"},\"f\":\"seven\"}"},
        {"try_emplace and erase",
         [&](JsonValue& r) {
             JsonObject& d = *r.MemberAt(u"d").GetObject();
             d.try_emplace(u"h", JsonValue(x));
             d.erase(u"e");
             r.GetObject()->erase(u"a");
         },
         u"{\"d\":{\"h\":\"" + x + u"\"},\"f\":\"seven\"}"},
        {"strings replaced",
         [&](JsonValue& r) {
             r.MemberAt(u"f").SetString(x);
             r.MemberAt(u"d").MemberAt(u"e").SetString(*r.MemberAt(u"f").GetString());
         },
         u"{\"a\":[1,\"two\",{\"b\":[3,4],\"c\":\"five\"}],\"d\":{\"e\":\"" + x +
             u"\"},\"f\":\"" + x + u"\"}"},
        {"values replaced through iteration",
         [&](JsonValue& r) {
             for (JsonMember& m : *r.MemberAt(u"d").GetObject()) m.second = JsonValue(x);
             for (JsonValue& v : *r.MemberAt(u"a").GetArray())
                 if (v.IsString()) v = JsonValue(int64_t{7});
         },
         u"{\"a\":[1,7,{\"b\":[3,4],\"c\":\"five\"}],\"d\":{\"e\":\"" + x +
             u"\"},\"f\":\"seven\"}"},
        {"containers emptied and remade",
         [&](JsonValue& r) {
             r.MemberAt(u"d").MakeObject();
             r.MemberAt(u"a").MakeArray().emplace_back(x);
             r.MemberAt(u"f").MakeArray();
         },
         u"{\"a\":[\"" + x + u"\"],\"d\":{},\"f\":[]}"},
        {"array became an object",
         [&](JsonValue& r) { r.MemberAt(u"a").MemberAt(u"k") = JsonValue(true); },
         u"{\"a\":{\"k\":true},\"d\":{\"e\":\"six\"},\"f\":\"seven\"}"},
        {"element replaced by index",
         [&](JsonValue& r) {
             JsonValue& a = r.MemberAt(u"a");
             a.ElementAt(1) = JsonValue(x);
             a.GetArray()->pop_back();
         },
         u"{\"a\":[1,\"" + x + u"\"],\"d\":{\"e\":\"six\"},\"f\":\"seven\"}"},
        {"nested array swapped with a built one",
         [&](JsonValue& r) {
             JsonValue built;
             built.MakeArray().emplace_back(x);
             std::swap(*r.MemberAt(u"a").GetArray(), *built.GetArray());
             r.MemberAt(u"old") = std::move(built);
         },
         u"{\"a\":[\"" + x + u"\"],\"d\":{\"e\":\"six\"},\"f\":\"seven\",\"old\":[1,\"two\",{\"b\":" +
             u"[3,4],\"c\":\"five\"}]}"},
        {"a part of itself assigned over it",
         [&](JsonValue& r) { r = r.MemberAt(u"d"); },
         u"{\"e\":\"six\"}"},
        {"a part of itself moved over it",
         [&](JsonValue& r) { r = std::move(r.MemberAt(u"a")); },
         u"[1,\"two\",{\"b\":[3,4],\"c\":\"five\"}]"},
        {"a part of another read tree moved in",
         [&](JsonValue& r) {
             JsonValue other = Parse(u"{\"z\":[\"from\",{\"y\":\"other\"}]}");
             r.MemberAt(u"d") = std::move(other.MemberAt(u"z"));
         },
         u"{\"a\":[1,\"two\",{\"b\":[3,4],\"c\":\"five\"}],\"d\":[\"from\",{\"y\":\"other\"}]," +
             std::u16string(u"\"f\":\"seven\"}")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JsonValue root = Parse(kTree);
        c.change(root);
        EXPECT_EQ(N(Dump(root)), N(c.expected));
    }
}

// Parts taken out keep their pieces after the tree has gone, and go on
// their own; a copy owns nothing of the tree.
TEST(JsonReadTree, PartsOutliveTheTree) {
    JsonValue part, copy, element;
    {
        JsonValue root = Parse(kTree);
        part = std::move(root.MemberAt(u"a"));
        copy = root.MemberAt(u"d");
        element = std::move(part.ElementAt(2).MemberAt(u"b"));
    }
    EXPECT_EQ(N(Dump(part)), "[1,\"two\",{\"b\":null,\"c\":\"five\"}]");
    EXPECT_EQ(N(Dump(copy)), "{\"e\":\"six\"}");
    EXPECT_EQ(N(Dump(element)), "[3,4]");
    part.Clear();
    EXPECT_EQ(N(Dump(element)), "[3,4]");
}

// A text large enough to fill several pool chunks: its parts reach across
// chunk boundaries, and each one taken out must keep exactly its own chunks.
TEST(JsonReadTree, PartsAcrossChunksGoExactlyOnce) {
    std::u16string text = u"[";
    for (int i = 0; i < 40; ++i) {
        text += i ? u",[" : u"[";
        for (int k = 0; k < 300; ++k)
            text += (k ? u",\"" : u"\"") + Utf8ToWide(std::to_string(i * 1000 + k)) + u"\"";
        text += u",{\"n\":" + Utf8ToWide(std::to_string(i)) + u"}]";
    }
    text += u"]";
    std::vector<JsonValue> kept;
    {
        JsonValue root = Parse(text);
        for (int i = 0; i < 40; i += 3) kept.push_back(std::move(root.ElementAt(i)));
        // Changing one part leaves the others sealed.
        root.ElementAt(1).GetArray()->emplace_back(int64_t{1});
    }
    for (size_t j = 0; j < kept.size(); ++j) {
        const JsonArray& a = *kept[j].GetArray();
        ASSERT_EQ(a.size(), 301u);
        EXPECT_EQ(N(*a[299].GetString()), std::to_string(j * 3 * 1000 + 299));
        EXPECT_EQ(a[300].GetObject()->at(u"n").GetInt64(), static_cast<int64_t>(j * 3));
    }
    // Freed in an order unlike the reading's.
    for (size_t j = kept.size(); j-- > 0;)
        if (j % 2) kept[j].Clear();
    kept.clear();
}

// Trees the reader cannot seal (a repeated key, a string or an object too
// large for the pool) and failed reads holding sealed parts on its stacks
// free all they hold.
TEST(JsonReadTree, UnsealedTreesAndFailedReadsFreeAll) {
    std::u16string large(40000, u'L');
    std::u16string many = u"{";
    for (int i = 0; i < 3000; ++i)
        many += (i ? u",\"k" : u"\"k") + Utf8ToWide(std::to_string(i)) + u"\":[\"v\"]";
    many += u"}";
    const std::u16string texts[] = {
        u"{\"a\":[\"x\",{\"b\":\"y\"}],\"a\":{\"c\":[\"z\"]},\"d\":[\"w\"]}",
        u"[[\"s\"],\"" + large + u"\",{\"t\":[\"u\"]}]",
        u"[" + many + u",[\"tail\"]]",
    };
    for (const std::u16string& text : texts) {
        JsonValue root = Parse(text);
        EXPECT_EQ(N(Dump(root)).size(), N(Dump(Parse(Dump(root)))).size());
    }
    EXPECT_EQ(N(Dump(Parse(texts[0]))), "{\"a\":{\"c\":[\"z\"]},\"d\":[\"w\"]}");
    for (const char16_t* broken : {u"[[\"a\",{\"b\":[\"c\"]}],{\"d\":\"e\"},", u"{\"a\":[\"b\"],\"c\":{\"d\":[1,}"}) {
        std::u16string text = broken;
        EXPECT_THROW(JsonParser(text).Parse(), std::invalid_argument);
    }
}

}  // namespace
