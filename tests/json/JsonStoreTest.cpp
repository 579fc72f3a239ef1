// How the value keeps its members, elements and strings: members stay where
// they are while others come and go, the members of a read object end in key
// order whatever the text's order, and arrays and strings read into the
// reader's pool move, grow and outlive the tree like any others (the
// sanitizer build checks every access).
#include <algorithm>
#include <random>
#include <utility>

#include "JsonTestSupport.h"

using json_test::Dump;
using json_test::N;
using json_test::Parse;

namespace {

std::u16string Key(int i) {
    return Utf8ToWide("key" + std::to_string(i));
}

// A handle on a member (as a document's node reference is) stays valid
// while members are added before and after it and others are removed, in a
// built object and in a read one whose members lie in its own allocation.
TEST(JsonStore, MembersKeepTheirPlaceWhileOthersComeAndGo) {
    for (bool read : {false, true}) {
        SCOPED_TRACE(read ? "read" : "built");
        JsonValue root = read ? Parse(u"{\"m\":{\"key50\":\"held\",\"key10\":1,\"key90\":2}}")
                              : JsonValue();
        JsonValue& object = root.MemberAt(u"m");
        JsonValue* pHeld = &object.MemberAt(u"key50");
        if (!read) *pHeld = JsonValue(u"held");
        JsonValue* pFirst = &object.MemberAt(u"key10");
        std::mt19937 rng(85);
        std::vector<int> order(200);
        for (int i = 0; i < 200; ++i) order[i] = i;
        std::shuffle(order.begin(), order.end(), rng);
        for (int i : order) object.MemberAt(Key(i)).SetString(u"x");  // 10 and 50 are there
        EXPECT_EQ(object.GetObject()->size(), 200u);
        for (int i = 0; i < 200; i += 3) {
            if (i == 50) continue;
            EXPECT_EQ(object.GetObject()->erase(Key(i)), 1u);
        }
        EXPECT_EQ(pHeld, &object.MemberAt(u"key50"));
        EXPECT_EQ(*pHeld->GetString(), u"x");
        EXPECT_EQ(pFirst, &object.MemberAt(u"key10"));

        // Iteration is in code-unit order of the keys; erase gives the next.
        const JsonObject& members = *object.GetObject();
        EXPECT_TRUE(std::is_sorted(members.begin(), members.end(),
                                   [](const JsonMember& a, const JsonMember& b) {
                                       return a.first < b.first;
                                   }));
        JsonObject& editable = *object.GetObject();
        auto it = editable.find(u"key10");
        ASSERT_NE(it, editable.end());
        auto next = std::next(it)->first;
        EXPECT_EQ(editable.erase(it)->first, next);
        EXPECT_EQ(editable.count(u"key10"), 0u);
        EXPECT_THROW(editable.at(u"key10"), std::out_of_range);
    }
}

// A text's members in any order, repeated keys among them, escaped keys
// equal to plain ones: sorted by code unit (units above 0x7FFF last), the
// later member of a key wins, as the writer's own texts read.
TEST(JsonStore, ReadObjectsEndInKeyOrderWithTheLastOfARepeatedKey) {
    struct Case {
        std::u16string text;
        std::u16string dump;
    } cases[] = {
        {u"{\"b\":1,\"a\":2,\"b\":3,\"a\":4,\"c\":5}", u"{\"a\":4,\"b\":3,\"c\":5}"},
        {u"{\"\\u0061\":1,\"a\":2,\"\\u0062\":[3]}", u"{\"a\":2,\"b\":[3]}"},
        {u"{\"\uffff\":1,\"\u00e9\":2,\"z\":3,\"\":4}", u"{\"\":4,\"z\":3,\"\u00e9\":2,\"\uffff\":1}"},
        {u"{\"k\":1,\"k\":2,\"k\":3}", u"{\"k\":3}"},
        {u"{\"a\\\"b\":{\"y\":1,\"x\":2},\"a\":[{\"q\":1,\"p\":2}]}",
         u"{\"a\":[{\"p\":2,\"q\":1}],\"a\\\"b\":{\"x\":2,\"y\":1}}"},
    };
    for (const auto& c : cases) {
        JsonValue v = Parse(c.text);
        EXPECT_EQ(N(Dump(v)), N(c.dump)) << N(c.text);
        // Every member is found by its key after the ordering.
        for (const JsonMember& member : *v.GetObject())
            EXPECT_TRUE(v.HasMember(member.first)) << N(c.text);
    }

    // Many members in reverse order, every key twice, the second wins.
    std::u16string text = u"{";
    for (int round = 0; round < 2; ++round)
        for (int i = 999; i >= 0; --i)
            text += (text.size() > 1 ? u",\"" : u"\"") + Key(i) + u"\":" +
                    Utf8ToWide(std::to_string(round * 1000 + i));
    JsonValue many = Parse(text + u"}");
    ASSERT_EQ(many.GetObject()->size(), 1000u);
    EXPECT_EQ(many.MemberAt(u"key0").GetInt64(), 1000);
    EXPECT_EQ(many.MemberAt(u"key999").GetInt64(), 1999);
    EXPECT_EQ(many.GetObject()->begin()->first, u"key0");
}

// Arrays read into the pool are moved, swapped and grown with arrays from
// the heap; each buffer goes back where it came from, even after the tree it
// was read in is gone.
TEST(JsonStore, ReadArraysMoveAndGrowLikeAnyOther) {
    JsonArray kept;
    JsonValue built;
    JsonArray& mine = built.MakeArray();
    mine.emplace_back(int64_t{7});
    {
        JsonValue root = Parse(u"{\"a\":[1,\"two\",[3]],\"b\":[4,5],\"c\":[6]}");
        kept = std::move(*root.MemberAt(u"a").GetArray());  // the buffer in the pool
        root.MemberAt(u"b").GetArray()->swap(mine);
        JsonArray& c = *root.MemberAt(u"c").GetArray();
        for (int i = 0; i < 100; ++i) c.emplace_back(int64_t{i});  // leaves its buffer
        c.shrink_to_fit();
        EXPECT_EQ(c.size(), 101u);
        JsonValue copy = root;
        EXPECT_EQ(N(Dump(copy.MemberAt(u"b"))), "[7]");
    }
    EXPECT_EQ(N(Dump(JsonValue(u"x"))), "\"x\"");
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_EQ(*kept[1].GetString(), u"two");
    EXPECT_EQ(N(Dump(kept[2])), "[3]");
    EXPECT_EQ(N(Dump(built)), "[4,5]");
    mine.emplace_back(int64_t{6});
    EXPECT_EQ(N(Dump(built)), "[4,5,6]");
}

// Strings read hold their units with a terminator and copy out as strings,
// short or long, escaped or not, in the pool or (too long for it) not.
TEST(JsonStore, StringsReadHoldTheirUnits) {
    std::u16string longText(40000, u'a');
    longText[20000] = u'\u00e9';
    const std::u16string cases[] = {u"", u"s", u"a string longer than a few units",
                                    u"tab\there \"quoted\" \\ \xd83d\xde00", longText};
    for (const std::u16string& text : cases) {
        std::u16string escaped;
        JsonEscapeString(text, escaped);
        JsonValue v = Parse(u"[\"" + escaped + u"\",{\"" + escaped + u"\":0}]");
        const JsonStringValue* pText = v.ElementAt(0).GetString();
        ASSERT_NE(pText, nullptr);
        std::u16string copied = *pText;
        EXPECT_EQ(copied, text);
        EXPECT_EQ(pText->c_str()[text.size()], u'\0');
        EXPECT_EQ(v.ElementAt(1).GetObject()->begin()->first, text);
        JsonValue again;
        again.SetString(*pText);
        EXPECT_EQ(*again.GetString(), text);
    }
}

// Copies of objects, read or built, are deep and in the same order, and
// assigning one object over another leaves the source as it was.
TEST(JsonStore, ObjectCopiesAreDeep) {
    JsonValue read = Parse(u"{\"b\":[1],\"a\":{\"x\":\"y\"}}");
    read.MemberAt(u"c") = JsonValue(u"added");
    JsonValue copy = read;
    copy.MemberAt(u"a").MemberAt(u"x").SetString(u"changed");
    EXPECT_EQ(N(Dump(read)), "{\"a\":{\"x\":\"y\"},\"b\":[1],\"c\":\"added\"}");
    EXPECT_EQ(N(Dump(copy)), "{\"a\":{\"x\":\"changed\"},\"b\":[1],\"c\":\"added\"}");

    JsonObject assigned(*read.GetObject());
    assigned = *copy.GetObject();
    EXPECT_EQ(assigned.at(u"a").GetObject()->at(u"x").GetString()->size(), 7u);
    *read.GetObject() = *read.MemberAt(u"a").GetObject();  // from a part of itself
    EXPECT_EQ(N(Dump(read)), "{\"x\":\"y\"}");
}

}  // namespace
