/*
 * Checks the registry calls against a store of facts that each test sets up first. A key is opened
 * by its path, and from then on the handle alone leads to its values until it is closed. Values
 * are read in two calls, one for the size and one for the bytes. Keys have no entries of their
 * own: they exist as parts of the paths of stored values.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Platform.h"

namespace {

// The size is in bytes, so it is halved for UTF-16 units; it must not exceed the vector.
// Terminators counted in the size are dropped.
std::u16string TextOf(const std::vector<BYTE>& bytes, DWORD size) {
    std::u16string s(size / 2, u'\0');
    std::memcpy(s.data(), bytes.data(), s.size() * 2);
    while (!s.empty() && s.back() == 0) s.pop_back();
    return s;
}

TEST(Registry, TheUsersTempValueIsReadThroughAnOpenKey) {
    ScopedRegistryFacts facts;
    ResetRegistryFacts();
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"environment\\", 0, KEY_READ, &key), ERROR_SUCCESS);
    DWORD type = 0, size = 0;
    ASSERT_EQ(RegQueryValueExW(key, u"Temp", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_EXPAND_SZ);
    std::vector<BYTE> data(size);
    // One byte too few: the call must copy nothing and write the needed size back.
    DWORD shortSize = size - 1;
    EXPECT_EQ(RegQueryValueExW(key, u"TEMP", nullptr, nullptr, data.data(), &shortSize),
              ERROR_MORE_DATA);
    EXPECT_EQ(shortSize, size);
    EXPECT_EQ(data[0], 0);  // nothing copied
    ASSERT_EQ(RegQueryValueExW(key, u"TEMP", nullptr, nullptr, data.data(), &size), ERROR_SUCCESS);
    EXPECT_EQ(TextOf(data, size), u"%USERPROFILE%\\AppData\\Local\\Temp");
    EXPECT_EQ(RegQueryValueExW(key, u"NoSuchValue", nullptr, nullptr, nullptr, &size),
              static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    // A closed or made-up handle is refused, not followed.
    EXPECT_EQ(RegQueryValueExW(key, u"TEMP", nullptr, nullptr, nullptr, &size),
              static_cast<LSTATUS>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(RegCloseKey(key), static_cast<LSTATUS>(ERROR_INVALID_HANDLE));
}

TEST(Registry, KeysExistThroughTheValuesBelowThem) {
    ScopedRegistryFacts facts;
    // An empty name is the key's default value, queried below with a null name. The bytes 1, 0, 0,
    // 0 are a little-endian 1.
    SetRegistryFacts({{HKEY_LOCAL_MACHINE, u"A\\B\\C", u"", REG_DWORD, {1, 0, 0, 0}}});
    HKEY a = nullptr, c = nullptr, missing = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"a", 0, KEY_READ, &a), ERROR_SUCCESS);
    ASSERT_EQ(RegOpenKeyExW(a, u"b\\c", 0, KEY_READ, &c), ERROR_SUCCESS);
    // Whole components are compared, so "CD" does not match the stored "C".
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"A\\B\\CD", 0, KEY_READ, &missing),
              static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"A", 0, KEY_READ, &missing),
              static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND));
    DWORD v = 0, size = sizeof v;
    EXPECT_EQ(RegQueryValueExW(c, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(v, 1u);
    RegCloseKey(c);
    RegCloseKey(a);
}

}  // namespace
