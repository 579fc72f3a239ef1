#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>

#include "JsonTestSupport.h"

using json_test::Dump;
using json_test::N;
using json_test::Parse;
using json_test::ParseError;

namespace {

const std::string kUnexpected = "parse error - unexpected token";
const std::string kMissingLow = "missing low surrogate";
const std::string kWrongLow = "missing or wrong low surrogate";

// Texts that read, and the compact text of what they read.
TEST(JsonParser, ReadsTextsAsTheWriterWouldWriteThem) {
    struct Case {
        std::u16string text;
        std::u16string dump;
    } cases[] = {
        {u"{\"a\":1.0,\"b\":1.25}", u"{\"a\":1,\"b\":1.250000}"},
        {u" \r\n\t{ \"k\" :\n[ 1 ,\ttrue , null ]\r\n}\n ", u"{\"k\":[1,true,null]}"},
        {u"{\"k\":1,\"k\":\"second\"}", u"{\"k\":\"second\"}"},
        {u"42", u"42"},
        {u"[1,-2,3.5]", u"[1,-2,3.500000]"},
        {u"\"a\\/b\"", u"\"a/b\""},
        {u"\"\\\"\\\\\\b\\f\\n\\r\\t\\u0041\\u00e9\\u00E9\"",
         u"\"\\\"\\\\\\b\\f\\n\\r\\tA\u00e9\u00e9\""},
        {u"\"raw\x01\u00ff\u4e2d\"", u"\"raw\\u0001\u00ff\u4e2d\""},
        {u"[,1]", u"[1]"},                    // a comma after the bracket is skipped
        {u"{,\"a\":true}", u"{\"a\":true}"},  // likewise after the brace
        {u"[[],{},\"\"]", u"[[],{},\"\"]"},
        {std::u16string(u"[1]\0garbage", 11), u"[1]"},  // the text ends at its first NUL
    };
    for (const auto& c : cases) EXPECT_EQ(N(Dump(Parse(c.text))), N(c.dump)) << N(c.text);
}

TEST(JsonParser, NumberTags) {
    struct Case {
        const char16_t* text;
        JsonType type;
        int64_t integer;
        double number;
    } cases[] = {
        {u"2", JSON_INT, 2, 0},
        {u"2.0", JSON_INT, 2, 0},
        {u"-0", JSON_INT, 0, 0},
        {u"-0.0", JSON_INT, 0, 0},
        {u"1e3", JSON_INT, 1000, 0},
        {u"1E+3", JSON_INT, 1000, 0},
        {u"1.25", JSON_DOUBLE, 0, 1.25},
        {u"25e-2", JSON_DOUBLE, 0, 0.25},
        // Integers read exactly, beyond the 53 bits a double holds.
        {u"9007199254740993", JSON_INT, 9007199254740993LL, 0},
        {u"9223372036854775807", JSON_INT, std::numeric_limits<int64_t>::max(), 0},
        {u"-9223372036854775808", JSON_INT, std::numeric_limits<int64_t>::min(), 0},
        // Outside the 64-bit range: a number with fraction.
        {u"9223372036854775808", JSON_DOUBLE, 0, 9223372036854775808.0},
        {u"-9223372036854775809", JSON_DOUBLE, 0, -9223372036854775808.0},
        {u"1e19", JSON_DOUBLE, 0, 1e19},
        {u"-1e300", JSON_DOUBLE, 0, -1e300},
        {u"1e999", JSON_DOUBLE, 0, std::numeric_limits<double>::infinity()},
    };
    for (const auto& c : cases) {
        JsonValue v = Parse(c.text);
        EXPECT_EQ(v.GetType(), c.type) << N(c.text);
        if (c.type == JSON_INT)
            EXPECT_EQ(v.GetInt64(), c.integer) << N(c.text);
        else
            EXPECT_EQ(v.GetDouble(), c.number) << N(c.text);
    }
}

TEST(JsonParser, NumbersOfAThousandDigits) {
    std::u16string digits(1000, u'7');
    JsonValue v = Parse(digits);
    EXPECT_TRUE(v.IsDouble());
    EXPECT_TRUE(std::isinf(v.GetDouble()));
    EXPECT_DOUBLE_EQ(Parse(u"0." + digits).GetDouble(), 0.7777777777777778);
    EXPECT_DOUBLE_EQ(Parse(u"[" + digits + u"e-997]").ElementAt(0).GetDouble(), 777.7777777777778);
}

TEST(JsonParser, Failures) {
    struct Case {
        std::u16string text;
        std::string message;
    } cases[] = {
        {u"", kUnexpected},
        {u"   ", kUnexpected},
        {u"[1,2,]", kUnexpected},  // trailing comma
        {u"{\"a\":1,}", kUnexpected},
        {u"[1,,2]", kUnexpected},
        {u"[,]", kUnexpected},
        {u"{\"a\" 1}", kUnexpected},
        {u"{1:2}", kUnexpected},
        {u"[1] 2", kUnexpected},  // text after the value
        {u"tru", kUnexpected},
        {u"True", kUnexpected},
        {u"nul", kUnexpected},
        {u"truex", kUnexpected},
        {u"-", kUnexpected},
        {u"01", kUnexpected},
        {u"1.", kUnexpected},  // the point is not part of the number
        {u"1.e5", kUnexpected},
        {u"1e", kUnexpected},
        {u"1e+", kUnexpected},
        {u".5", kUnexpected},
        {u"+1", kUnexpected},
        {u"\"\\x\"", kUnexpected},
        {u"\"\\u12G4\"", kUnexpected},
        {u"\"\\u12", kUnexpected},
        {u"\"unterminated", kUnexpected},
        {u"[\x01]", kUnexpected},  // control character between tokens
        {std::u16string(u"\"nul\0inside\"", 12), kUnexpected},
        {u"\"\\uD83D\"", kMissingLow},
        {u"\"\\uD83Dx\"", kMissingLow},
        {u"\"\\uD83D\\n\"", kMissingLow},
        {u"\"\\uD83D\xde00\"", kMissingLow},  // the low half must be an escape too
        {u"\"\\uD83D\\u0041\"", kWrongLow},
        {u"\"\\uDBFF\\uD800\"", kWrongLow},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseError(c.text), c.message) << N(c.text);
}

TEST(JsonParser, Surrogates) {
    EXPECT_EQ(*Parse(u"\"\\uD83D\\uDE00\"").GetString(), u"\xd83d\xde00");
    EXPECT_EQ(*Parse(u"\"\\udbff\\udfff\"").GetString(), u"\xdbff\xdfff");
    EXPECT_EQ(*Parse(u"\"\\uDE00\"").GetString(), u"\xde00");         // a lone low half stays
    EXPECT_EQ(*Parse(u"\"\xd83d raw\"").GetString(), u"\xd83d raw");  // raw units stay
    EXPECT_EQ(*Parse(u"\"\\u0000\"").GetString(), std::u16string(1, u'\0'));
}

TEST(JsonParser, NestingIsBounded) {
    auto nested = [](int depth, char16_t open, char16_t close) {
        return std::u16string(depth, open) + std::u16string(depth, close);
    };
    int limit = JsonParser::kMaxDepth;
    EXPECT_EQ(ParseError(nested(limit, u'[', u']')), "");
    EXPECT_EQ(ParseError(nested(limit + 1, u'[', u']')), kUnexpected);
    std::u16string objects;
    for (int i = 0; i < limit + 1; ++i) objects += u"{\"k\":";
    EXPECT_EQ(ParseError(objects + u"1" + std::u16string(limit + 1, u'}')), kUnexpected);
    // Far deeper than any stack holds: refused, not recursed into.
    EXPECT_EQ(ParseError(std::u16string(1000000, u'[')), kUnexpected);
}

// Every cut of a valid text either reads or fails with a message; the
// parser copies what it is given, so nothing behind the cut is read.
TEST(JsonParser, TruncatedTextsFailCleanly) {
    const std::u16string text =
        u"{\"a\":[1,-2.5e3,true,false,null,\"s\\u00e9\\uD83D\\uDE00\\\"\"],\"b\":{\"c\":{}}}";
    ASSERT_EQ(ParseError(text), "");
    for (size_t n = 0; n < text.size(); ++n) {
        std::string message = ParseError(text.substr(0, n));
        EXPECT_TRUE(message == kUnexpected || message == kMissingLow) << n << ": " << message;
    }
}

TEST(JsonParser, TextsThatAreNotUtf16) {
    // UTF-8 bytes taken as UTF-16 units, and random units.
    const char utf8[] = "{\"name\":\"caf\xc3\xa9\",\"n\":[1,2,3]}";
    std::u16string units((sizeof utf8 - 1) / 2, u'\0');
    std::memcpy(units.data(), utf8, units.size() * 2);
    EXPECT_EQ(ParseError(units), kUnexpected);

    std::mt19937 rng(7);
    for (int round = 0; round < 2000; ++round) {
        std::u16string noise(rng() % 64, u'\0');
        for (auto& c : noise) c = static_cast<char16_t>(rng() % 3 ? rng() % 0x80 : rng());
        std::string message = ParseError(noise);
        EXPECT_TRUE(message.empty() || message == kUnexpected || message == kMissingLow ||
                    message == kWrongLow)
            << message;
    }
}

TEST(JsonParser, FailureDestroysThePartlyBuiltValue) {
    // Under the sanitizer build a leak here fails the run.
    EXPECT_EQ(ParseError(u"{\"a\":[\"x\",{\"b\":[1,2,{\"c\":\"long string value\"}]}],\"d\":"),
              kUnexpected);
}

// Number tokens of every form, read against the C library's own reading:
// an integer token is exact when it fits in 64 bits; any other token is the
// correctly rounded double, an integer when it is whole and in range.
TEST(JsonParser, NumbersMatchTheCLibraryReading) {
    std::mt19937_64 rng(85);
    auto digits = [&](int n, bool lead) {
        std::string s;
        for (int k = 0; k < n; ++k)
            s += static_cast<char>('0' + (lead && k == 0 ? 1 + rng() % 9 : rng() % 10));
        return s;
    };
    for (int i = 0; i < 20000; ++i) {
        std::string text = rng() % 2 ? "-" : "";
        int whole = static_cast<int>(rng() % 22);
        text += whole == 0 ? "0" : digits(whole, true);
        bool integer = true;
        if (rng() % 2) {
            text += "." + digits(1 + static_cast<int>(rng() % 20), false);
            integer = false;
        }
        if (rng() % 3 == 0) {
            text += rng() % 2 ? "e" : "E";
            if (rng() % 2) text += rng() % 2 ? "-" : "+";
            text += digits(1 + static_cast<int>(rng() % 3), false);
            integer = false;
        }
        SCOPED_TRACE(text);
        JsonValue v = Parse(Utf8ToWide(text));
        double expected = StrToDoubleEnglish(text.c_str(), nullptr);
        errno = 0;
        long long exact = integer ? std::strtoll(text.c_str(), nullptr, 10) : 0;
        if (integer && errno == 0) {
            ASSERT_TRUE(v.IsInt());
            EXPECT_EQ(v.GetInt64(), exact);
        } else if (!integer && expected >= -9223372036854775808.0 &&
                   expected < 9223372036854775808.0 && expected == std::trunc(expected)) {
            ASSERT_TRUE(v.IsInt());
            EXPECT_EQ(v.GetInt64(), static_cast<int64_t>(expected));
        } else {
            ASSERT_TRUE(v.IsDouble());
            EXPECT_EQ(v.GetDouble(), expected);  // bit for bit, infinities and zeros too
            EXPECT_EQ(std::signbit(v.GetDouble()), std::signbit(expected));
        }
    }
}

// Values taken out of a tree that was read, or left in it while it changes,
// stay whole once the rest of the tree is gone (the sanitizer build checks
// every access).
TEST(JsonParser, ReadValuesOutliveTheTreeTheyCameFrom) {
    std::u16string text =
        u"{\"a\":{\"k1\":\"a string longer than a few units\",\"k2\":[1,2,3]},"
        u"\"b\":[\"s\",{\"x\":true}],\"c\":\"short\"}";
    JsonValue inner, element, str, copy;
    {
        JsonValue root = Parse(text);
        inner = std::move(root.MemberAt(u"a"));
        element = std::move(root.MemberAt(u"b").ElementAt(1));
        str = std::move(root.MemberAt(u"c"));
        copy = root;
        // A read object takes more members than it was read with, and loses some.
        for (int i = 0; i < 40; ++i)
            inner.MemberAt(Utf8ToWide("m" + std::to_string(i))) = JsonValue(i);
        inner.GetObject()->erase(u"k2");
        root.MemberAt(u"b").GetArray()->emplace_back(u"appended");
        EXPECT_EQ(N(Dump(root)), "{\"a\":null,\"b\":[\"s\",null,\"appended\"],\"c\":null}");
    }
    EXPECT_EQ(*inner.MemberAt(u"k1").GetString(), u"a string longer than a few units");
    EXPECT_EQ(inner.GetObject()->size(), 41u);
    EXPECT_EQ(inner.MemberAt(u"m39").GetInt64(), 39);
    EXPECT_EQ(N(Dump(element)), "{\"x\":true}");
    EXPECT_EQ(*str.GetString(), u"short");
    EXPECT_EQ(N(Dump(copy)), "{\"a\":null,\"b\":[\"s\",null],\"c\":null}");
    str.SetString(u"replaced");
    inner.MakeObject();
    EXPECT_EQ(N(Dump(inner)), "{}");

    // Objects large enough to leave the pool, and many small ones.
    std::u16string big = u"{";
    for (int i = 0; i < 3000; ++i)
        big += (i ? u",\"" : u"\"") + Utf8ToWide(std::to_string(100000 + i)) + u"\":[{}]";
    big += u"}";
    JsonValue kept;
    {
        JsonValue root = Parse(big);
        EXPECT_EQ(root.GetObject()->size(), 3000u);
        kept = std::move(root.MemberAt(u"101234"));
    }
    EXPECT_EQ(N(Dump(kept)), "[{}]");
}

}  // namespace
