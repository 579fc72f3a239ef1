// Whatever the writer produces reads back as the value it was written from.
#include <cmath>
#include <cstring>
#include <random>

#include "JsonTestSupport.h"

using json_test::Dump;
using json_test::N;
using json_test::Parse;

namespace {

class Generator {
public:
    explicit Generator(unsigned seed) : m_rng(seed) {}

    // Doubles are exact in six decimals (multiples of 1/64, never whole) or
    // too large for the fixed form, so that the reread value is the same one.
    JsonValue Value(int depth) {
        switch (Pick(depth > 4 ? 6 : 8)) {
            case 0:
                return JsonValue();
            case 1:
                return JsonValue(Pick(2) == 0);
            case 2:
                return JsonValue(static_cast<int64_t>(m_rng()));  // the whole 64-bit range
            case 3: {
                if (Pick(4) == 0)
                    return JsonValue(std::ldexp(1.0 + Pick(1000) / 1000.0, 300 + Pick(700)) *
                                     (Pick(2) ? -1 : 1));
                int64_t sixtyFourths =
                    static_cast<int64_t>(m_rng() % 100000000) * 64 + 1 + Pick(63);
                return JsonValue(static_cast<double>(sixtyFourths) / 64.0 * (Pick(2) ? -1 : 1));
            }
            case 4:
            case 5:
                return JsonValue(Text());
            case 6: {
                JsonValue v;
                JsonArray& elements = v.MakeArray();
                for (int n = Pick(5); n > 0; --n) elements.push_back(Value(depth + 1));
                return v;
            }
            default: {
                JsonValue v;
                v.MakeObject();
                for (int n = Pick(5); n > 0; --n) v.MemberAt(Text()) = Value(depth + 1);
                return v;
            }
        }
    }

private:
    int Pick(int n) { return static_cast<int>(m_rng() % static_cast<uint64_t>(n)); }

    // Any code unit: controls, NUL, quotes, backslashes, lone surrogate halves.
    std::u16string Text() {
        static const char16_t kSpecial[] = u"\"\\/\b\f\n\r\t\x01\x1f \xd83d\xde00\xffff\u00e9";
        std::u16string s(Pick(12), u'\0');
        for (auto& c : s) {
            int kind = Pick(3);
            c = kind == 0   ? kSpecial[Pick(sizeof kSpecial / 2 - 1)]
                : kind == 1 ? static_cast<char16_t>(0x20 + Pick(0x5F))
                            : static_cast<char16_t>(m_rng());
        }
        return s;
    }

    std::mt19937_64 m_rng;
};

bool Equal(const JsonValue& a, const JsonValue& b) {
    if (a.GetType() != b.GetType()) return false;
    switch (a.GetType()) {
        case JSON_NULL:
            return true;
        case JSON_BOOL:
            return a.GetBool() == b.GetBool();
        case JSON_INT:
            return a.GetInt64() == b.GetInt64();
        case JSON_DOUBLE:
            return a.GetDouble() == b.GetDouble();
        case JSON_STRING:
            return *a.GetString() == *b.GetString();
        case JSON_ARRAY: {
            const JsonArray& x = *a.GetArray();
            const JsonArray& y = *b.GetArray();
            if (x.size() != y.size()) return false;
            for (size_t i = 0; i < x.size(); ++i)
                if (!Equal(x[i], y[i])) return false;
            return true;
        }
        case JSON_OBJECT: {
            const JsonObject& x = *a.GetObject();
            const JsonObject& y = *b.GetObject();
            if (x.size() != y.size()) return false;
            for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j)
                if (i->first != j->first || !Equal(i->second, j->second)) return false;
            return true;
        }
    }
    return false;
}

TEST(JsonRoundTrip, WrittenValuesReadBackEqual) {
    Generator gen(20240611);
    for (int round = 0; round < 3000; ++round) {
        JsonValue value = gen.Value(0);
        std::u16string text = Dump(value);
        JsonValue back;
        ASSERT_NO_THROW(back = Parse(text)) << N(text);
        ASSERT_TRUE(Equal(value, back)) << N(text);
        EXPECT_EQ(Dump(back), text);
    }
}

// Any double: the six decimals of the fixed form are all that is kept, and
// the rereading settles at once (the second text equals the first).
TEST(JsonRoundTrip, AnyDoubleReadsBackWithinTheFixedForm) {
    std::mt19937_64 rng(5);
    for (int round = 0; round < 20000; ++round) {
        uint64_t bits = rng();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        if (round % 2)
            d = std::ldexp(static_cast<double>(rng() % 1000000007) - 5e8, -(int)(rng() % 40));
        if (std::isnan(d)) continue;
        std::u16string text = Dump(JsonValue(d));
        JsonValue back = Parse(text);
        ASSERT_TRUE(back.IsNumber()) << N(text);
        // Half a unit of the sixth decimal, and the double nearest the text.
        double tolerance = std::fabs(d) < 1e90 ? 5e-7 + std::fabs(d) * 4e-16 : 0.0;
        EXPECT_LE(std::fabs(back.GetDouble() - d), tolerance) << N(text);
        EXPECT_EQ(Dump(Parse(Dump(back))), Dump(back)) << N(text);
    }
}

}  // namespace
