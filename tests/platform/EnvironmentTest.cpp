/*
 * Drives the platform's environment calls through name matching, short buffers, refused input and
 * threads that write and read one variable. Each test creates a ScopedEnvironment before it
 * touches a variable. Expected results rest on USERPROFILE being present without a set call, or on
 * values the test stores first.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "Platform.h"

namespace {

TEST(Environment, NamesCompareWithoutLetterCaseAndKeepTheirFirstSpelling) {
    ScopedEnvironment env;
    WCHAR buf[64];
    // Success returns the length without the terminator: C:\Users\User is 13 characters.
    EXPECT_EQ(GetEnvironmentVariableW(u"userprofile", buf, 64), 13u);
    EXPECT_EQ(std::u16string(buf), u"C:\\Users\\User");

    ASSERT_TRUE(SetEnvironmentVariableW(u"MiniDestDiskSize", u"1000"));
    ASSERT_TRUE(SetEnvironmentVariableW(u"MINIDESTDISKSIZE", u"123456789"));
    std::u16string value;
    ASSERT_TRUE(GetEnvironmentValue(u"minidestdisksize", value));
    EXPECT_EQ(value, u"123456789");
    bool listed = false;
    // The second set must change the value but not the listed name, so the block is searched for
    // the first spelling, compared exactly.
    for (const auto& [name, v] : GetEnvironmentBlock())
        if (name == u"MiniDestDiskSize") listed = (v == u"123456789");
    EXPECT_TRUE(listed);

    // A null value deletes the variable, here through a third spelling.
    ASSERT_TRUE(SetEnvironmentVariableW(u"minidestdisksize", nullptr));
    SetLastError(0);
    EXPECT_EQ(GetEnvironmentVariableW(u"MINIDESTDISKSIZE", buf, 64), 0u);
    EXPECT_EQ(GetLastError(), ERROR_ENVVAR_NOT_FOUND);
}

TEST(Environment, AShortBufferGetsTheSizeAndNothingWritten) {
    ScopedEnvironment env;
    // One cell short: the 13 characters would fit, their terminator would not.
    WCHAR buf[13];
    std::fill(std::begin(buf), std::end(buf), u'#');
    EXPECT_EQ(GetEnvironmentVariableW(u"USERPROFILE", buf, 13), 14u);  // 13 characters + terminator
    EXPECT_EQ(buf[0], u'#');
    EXPECT_EQ(GetEnvironmentVariableW(u"USERPROFILE", nullptr, 0), 14u);
}

TEST(Environment, RefusesBadNamesAndOverlongValues) {
    ScopedEnvironment env;
    EXPECT_FALSE(SetEnvironmentVariableW(nullptr, u"x"));
    EXPECT_FALSE(SetEnvironmentVariableW(u"", u"x"));
    EXPECT_FALSE(SetEnvironmentVariableW(u"A=B", u"x"));
    std::u16string huge(ENVIRONMENT_VALUE_MAX + 1, u'x');
    EXPECT_FALSE(SetEnvironmentVariableW(u"HUGE", huge.c_str()));
    // Dropping one character brings the value to exactly ENVIRONMENT_VALUE_MAX, which is still
    // accepted.
    huge.pop_back();
    EXPECT_TRUE(SetEnvironmentVariableW(u"HUGE", huge.c_str()));
    EXPECT_EQ(GetEnvironmentVariableW(nullptr, nullptr, 0), 0u);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(Environment, ConcurrentSettersAndReadersSeeWholeValues) {
    ScopedEnvironment env;
    // The two values differ in length and letter, so a mixed or cut read equals neither.
    const std::u16string a(300, u'a'), b(500, u'b');
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i) {
                if (t % 2) {
                    SetEnvironmentVariableW(u"Shared", (i % 2 ? a : b).c_str());
                } else {
                    std::u16string v;
                    // A reader may run before the first set, so a missing variable is no failure.
                    if (GetEnvironmentValue(u"SHARED", v)) {
                        EXPECT_TRUE(v == a || v == b);
                    }
                }
            }
        });
    for (auto& t : threads) t.join();
}

}  // namespace
