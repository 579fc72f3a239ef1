// The registry, as far as the library reads it: keys under the predefined
// roots, opened by path, and their values. Linux has none, so the keys and
// values are machine facts kept in a store that starts with an embedded
// default (the user's "Environment" key with TEMP and TMP, the system's
// processor architecture, a few file types under HKEY_CLASSES_ROOT: ".txt"
// names "txtfile", whose default value is "Text Document") and that tests
// fill. HKEY_CLASSES_ROOT is a root of its own here, not a view of others.
// Key paths and value names compare without letter case; a key exists when
// it holds a value or a key below it does. Values are the bytes stored: a
// text value need not end with a terminator, so readers bound what they
// read by the size answered. Safe for concurrent use: one lock guards the
// store and the open keys.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "QMTypes.h"
#include "ScopedFacts.h"

typedef struct QMRegistryKey* HKEY;
typedef int32_t LSTATUS;

#define HKEY_CLASSES_ROOT (reinterpret_cast<HKEY>(uintptr_t{0x80000000}))
#define HKEY_CURRENT_USER (reinterpret_cast<HKEY>(uintptr_t{0x80000001}))
#define HKEY_LOCAL_MACHINE (reinterpret_cast<HKEY>(uintptr_t{0x80000002}))

constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD REG_MULTI_SZ = 7;

constexpr DWORD KEY_QUERY_VALUE = 0x0001;
constexpr DWORD KEY_READ = 0x20019;

constexpr LSTATUS ERROR_SUCCESS = 0;
constexpr LSTATUS ERROR_MORE_DATA = 234;

// Opens a key below a root or an open key (an empty or null path opens the
// same key again). ERROR_FILE_NOT_FOUND for a key that does not exist,
// ERROR_INVALID_HANDLE for a handle that is neither a root nor open,
// ERROR_INVALID_PARAMETER for a null out pointer.
QM_API LSTATUS RegOpenKeyExW(HKEY hKey, const WCHAR* lpSubKey, DWORD ulOptions, DWORD samDesired,
                             HKEY* phkResult);
// Reads a value (null or empty name: the key's default value). The type is
// written when asked for. With a null data pointer, *lpcbData = the size.
// With a buffer shorter than the value, ERROR_MORE_DATA, *lpcbData = the
// size, and nothing copied. ERROR_FILE_NOT_FOUND for a missing value.
QM_API LSTATUS RegQueryValueExW(HKEY hKey, const WCHAR* lpValueName, DWORD* lpReserved,
                                DWORD* lpType, BYTE* lpData, DWORD* lpcbData);
QM_API LSTATUS RegCloseKey(HKEY hKey);

// Reads a text value of a key below a root or an open key in one call,
// strings only (RRF_RT_REG_SZ; another type: ERROR_UNSUPPORTED_TYPE). The
// text comes back terminated: the size counts a terminator the store lacks.
// With a null data pointer, *pcbData = the size; with a short buffer,
// ERROR_MORE_DATA, *pcbData = the size and nothing copied.
constexpr DWORD RRF_RT_REG_SZ = 0x00000002;
constexpr LSTATUS ERROR_UNSUPPORTED_TYPE = 1630;
QM_API LSTATUS RegGetValueW(HKEY hKey, const WCHAR* lpSubKey, const WCHAR* lpValue, DWORD dwFlags,
                            DWORD* pdwType, void* pvData, DWORD* pcbData);

// --- The store.

struct RegistryValueFact {
    HKEY hRoot = HKEY_CURRENT_USER;
    std::u16string key;   // "Environment", "SYSTEM\CurrentControlSet\..."
    std::u16string name;  // empty: the key's default value
    DWORD dwType = REG_SZ;
    std::vector<BYTE> data;
};

// Text as a value's bytes, with its terminator.
QM_API std::vector<BYTE> RegistryTextBytes(std::u16string_view text);

QM_API std::vector<RegistryValueFact> DefaultRegistryFacts();
QM_API std::vector<RegistryValueFact> GetRegistryFacts();
// Replaces the whole store; of two facts for one value the last wins, facts
// under another root than the three above are dropped.
QM_API void SetRegistryFacts(const std::vector<RegistryValueFact>& facts);
// Adds a value or replaces the one with its root, key and name.
QM_API void SetRegistryValueFact(const RegistryValueFact& fact);
// Removes a value; false when there was none.
QM_API bool RemoveRegistryValueFact(HKEY hRoot, std::u16string_view key, std::u16string_view name);
QM_API void ResetRegistryFacts();

using ScopedRegistryFacts =
    ScopedFacts<std::vector<RegistryValueFact>, GetRegistryFacts, SetRegistryFacts>;
