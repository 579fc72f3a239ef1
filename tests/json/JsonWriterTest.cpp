#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "JsonTestSupport.h"

using json_test::Dump;
using json_test::N;
using json_test::Parse;

namespace {

JsonValue Object(std::initializer_list<std::pair<const char16_t*, JsonValue>> members) {
    JsonValue v;
    v.MakeObject();
    for (const auto& [key, value] : members) v.MemberAt(key) = value;
    return v;
}

TEST(JsonWriter, CompactTextOfEveryKind) {
    JsonValue nested;
    nested.MakeArray().emplace_back().MakeObject();  // [{}]
    JsonValue emptyArray;
    emptyArray.MakeArray();
    JsonValue emptyObject;
    emptyObject.MakeObject();

    struct Case {
        JsonValue value;
        std::u16string text;
    } cases[] = {
        {JsonValue(), u"null"},
        {JsonValue(true), u"true"},
        {JsonValue(false), u"false"},
        {JsonValue::FromInt(-5), u"-5"},
        {JsonValue(std::numeric_limits<int64_t>::min()), u"-9223372036854775808"},
        {JsonValue(1.5), u"1.500000"},
        {JsonValue(0.5), u"0.500000"},
        {JsonValue(-0.25), u"-0.250000"},
        {emptyArray, u"[]"},
        {emptyObject, u"{}"},
        {nested, u"[{}]"},
        {Object({{u"b", JsonValue(1)}, {u"a", JsonValue(2)}, {u"C", JsonValue(3)}}),
         u"{\"C\":3,\"a\":2,\"b\":1}"},
        {JsonValue(u"tab\t quote\" unit\x1f back\\ cr\r lf\n bs\b ff\f"),
         u"\"tab\\t quote\\\" unit\\u001f back\\\\ cr\\r lf\\n bs\\b ff\\f\""},
        {JsonValue(u"a/b \u00e9\u4e2d\xd83d\xde00 \x01"),
         u"\"a/b \u00e9\u4e2d\xd83d\xde00 \\u0001\""},
        {JsonValue(std::u16string_view(u"nul\0in", 6)), u"\"nul\\u0000in\""},
    };
    for (const auto& c : cases) EXPECT_EQ(N(Dump(c.value)), N(c.text));
}

TEST(JsonWriter, KeysAreEscapedLikeStrings) {
    JsonValue v = Object({{u"q\"k\x02", JsonValue(true)}});
    EXPECT_EQ(N(Dump(v)), N(u"{\"q\\\"k\\u0002\":true}"));
}

// %f texts up to 98 characters are written as they stand; longer ones are
// written in the exponent form that reads back as the same double.
TEST(JsonWriter, OversizedDoublesReadBackExactly) {
    for (double fits : {9e90, -9e89}) {  // 98 characters: 91 digits (or sign and 90), decimals
        std::u16string text = Dump(JsonValue(fits));
        EXPECT_EQ(text.size(), 98u) << N(text);
        EXPECT_EQ(text.find(u'e'), std::u16string::npos) << N(text);
    }

    const double big[] = {2e91, -2e90, 1.2345678901234567e200, DBL_MAX, -DBL_MAX};
    for (double d : big) {
        std::u16string text = Dump(JsonValue(d));
        EXPECT_LE(text.size(), 98u) << N(text);
        EXPECT_NE(text.find(u'e'), std::u16string::npos) << N(text);
        JsonValue back = Parse(text);
        ASSERT_TRUE(back.IsDouble()) << N(text);
        EXPECT_EQ(back.GetDouble(), d) << N(text);
    }
    EXPECT_EQ(N(Dump(JsonValue(1e100))), "1e+100");  // the shortest form that reads back
}

TEST(JsonWriter, NonFiniteDoublesStillGiveJson) {
    double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(N(Dump(JsonValue(inf))), "1e999");
    EXPECT_EQ(N(Dump(JsonValue(-inf))), "-1e999");
    EXPECT_EQ(Parse(Dump(JsonValue(-inf))).GetDouble(), -inf);
    EXPECT_EQ(N(Dump(JsonValue(std::numeric_limits<double>::quiet_NaN()))), "null");
}

TEST(JsonValue, TagsAndPayloadMakeATwelveByteRecord) {
    JsonValue v(int64_t{0x0102030405060708});
    unsigned char bytes[12];
    std::memcpy(bytes, &v, sizeof bytes);
    EXPECT_EQ(bytes[0], 4);  // tag, then the payload right behind it
    EXPECT_EQ(bytes[4], 0x08);
    EXPECT_EQ(bytes[11], 0x01);
    JsonValue b(true);
    std::memcpy(bytes, &b, sizeof bytes);
    EXPECT_EQ(bytes[0], 6);
    EXPECT_EQ(bytes[4], 1);
}

TEST(JsonValue, TagsAboveSixCountAsNull) {
    JsonValue v;
    const unsigned char record[12] = {7, 0, 0, 0, 0xEF, 0xBE, 0xAD, 0xDE, 0, 0, 0, 0};
    std::memcpy(static_cast<void*>(&v), record, sizeof record);
    EXPECT_TRUE(v.IsNull());
    EXPECT_EQ(N(Dump(v)), "null");
    JsonValue copy(v);
    EXPECT_TRUE(copy.IsNull());
    v.Clear();  // owns nothing, frees nothing
}

TEST(JsonValue, AssignCopiesDeeplyAndMayTakeAPartOfItself) {
    JsonValue v = Object({{u"inner", Object({{u"x", JsonValue(u"deep")}})}, {u"n", JsonValue(1)}});
    JsonValue copy;
    copy.Assign(v);
    v.MemberAt(u"inner").MemberAt(u"x").SetString(u"changed");
    EXPECT_EQ(N(Dump(copy)), "{\"inner\":{\"x\":\"deep\"},\"n\":1}");

    copy.Assign(copy.MemberAt(u"inner"));  // the source lives inside the target
    EXPECT_EQ(N(Dump(copy)), "{\"x\":\"deep\"}");
    copy.Assign(copy);
    EXPECT_EQ(N(Dump(copy)), "{\"x\":\"deep\"}");

    v = std::move(v.MemberAt(u"inner"));  // moved out of itself
    EXPECT_EQ(N(Dump(v)), "{\"x\":\"changed\"}");

    JsonValue s(u"text");
    s.SetString(*s.GetString());
    EXPECT_EQ(*s.GetString(), u"text");
}

TEST(JsonValue, MakeContainersAndMembers) {
    JsonValue v(u"was a string");
    JsonObject& members = v.MakeObject();
    EXPECT_TRUE(v.IsObject());
    EXPECT_TRUE(members.empty());
    EXPECT_FALSE(v.HasMember(u"k"));
    EXPECT_TRUE(v.MemberAt(u"k").IsNull());  // inserted as null
    EXPECT_TRUE(v.HasMember(u"k"));
    EXPECT_FALSE(v.HasMember(u"K"));  // keys are case-sensitive
    v.MakeObject();
    EXPECT_FALSE(v.HasMember(u"k"));  // an object is emptied

    JsonArray& elements = v.MakeArray();
    elements.emplace_back(int64_t{3});
    EXPECT_EQ(v.ElementAt(0).GetInt64(), 3);
    EXPECT_EQ(v.GetContainer(), &elements);
    EXPECT_FALSE(JsonValue(u"x").HasMember(u"x"));
}

// The fixed form of every kind of double, against the C library's "%f":
// whole and fractional, halfway cases of binary fractions, tiny and large
// magnitudes up to the 98 characters a number may take.
TEST(JsonWriter, DoublesMatchTheCLibraryFixedForm) {
    std::mt19937_64 rng(85);
    auto check = [](double v) {
        char expected[400];
        int n = FormatEnglish(expected, sizeof expected, "%f", v);
        if (n <= 0 || n > 98) return;
        std::u16string out;
        JsonValue(v).Dump(out);
        ASSERT_EQ(N(out), std::string(expected, static_cast<size_t>(n)))
            << "bits " << std::hexfloat << v;
    };
    for (int i = 0; i < 20000; ++i) {
        // Random bits over the magnitudes the fixed form holds.
        uint64_t bits = (rng() & 0x800FFFFFFFFFFFFFull) | ((0x3C0ull + rng() % 0x160) << 52);
        double v;
        std::memcpy(&v, &bits, sizeof v);
        check(v);
        // k / 2^m: exact in binary, ties at the seventh decimal among them.
        check(static_cast<double>(static_cast<int64_t>(rng() % 2000001) - 1000000) /
              static_cast<double>(1ull << (1 + rng() % 30)));
        check(static_cast<double>(rng() % 100000) / 1000.0);
    }
    for (double v : {0.0, -0.0, 5e-7, -5e-7, 4.9999999e-7, 0.0000005000000001, 1e-300, -1e-300,
                     9007199254740993.0, 1e89, -1e89, 123456789.0000005,
                     // Around 2^64 millionths, and the smallest magnitudes.
                     18446744073709.551615, 18446744073709.55, -18446744073709.55,
                     18446744073709.553, 5e-324, -5e-324, 2.2250738585072014e-308})
        check(v);
}

// The text replaces whatever the string held, longer or shorter, and a
// text far longer than the string's room comes out whole.
TEST(JsonWriter, DumpReplacesTheStringsContents) {
    JsonValue big;
    JsonArray& items = big.MakeArray();
    std::u16string expected = u"[";
    for (int i = 0; i < 30000; ++i) {
        items.emplace_back(u"item \"" + std::u16string(1, static_cast<char16_t>(u'a' + i % 26)));
        expected += (i ? u",\"item \\\"" : u"\"item \\\"");
        expected += static_cast<char16_t>(u'a' + i % 26);
        expected += u'"';
    }
    expected += u']';
    JsonValue small(int64_t{-42});

    std::u16string out(100000, u'x');
    small.Dump(out);
    EXPECT_EQ(N(out), "-42");
    big.Dump(out);
    EXPECT_EQ(out, expected);
    small.Dump(out);
    EXPECT_EQ(N(out), "-42");
    std::u16string fresh;
    big.Dump(fresh);
    EXPECT_EQ(fresh, expected);
    big.Dump(fresh);
    EXPECT_EQ(fresh, expected);
}

}  // namespace
