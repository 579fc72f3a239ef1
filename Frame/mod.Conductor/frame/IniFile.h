// CIniFile: a read-only INI reader over narrow (UTF-8) text. Section names
// and keys compare without regard to ASCII letter case; there is no comment
// syntax (lines without '=' simply fall away). Not safe for concurrent use:
// callers that share one object serialise their calls.
#pragma once

#include <cstddef>
#include <map>
#include <string>

#include "QMTypes.h"

class CIniFile {
public:
    // Files above this size are refused by Load.
    static constexpr size_t kMaxFileSize = 4u << 20;

    CIniFile() = default;
    CIniFile(const CIniFile&) = delete;
    CIniFile& operator=(const CIniFile&) = delete;

    void Clear();
    // Reads the file (a Linux path) as text and parses it. False, with the
    // object left empty, when it is not a regular file or cannot be opened,
    // sized, read or held.
    bool Load(const std::string& path);
    // Parses `length` bytes of INI text; false only for a non-zero length
    // with no text.
    bool Parse(const char* text, size_t length);
    // The value of key in section, or null when either is missing.
    const std::string* Find(const char* section, const char* key) const;
    // out = the value found, else a copy of `def`; returns out's length.
    size_t GetString(const char* section, const char* key, const char* def, std::string& out) const;

    const std::string& FileName() const { return m_fileName; }
    size_t SectionCount() const { return m_sections.size(); }

private:
    struct NoCaseLess {
        bool operator()(const std::string& a, const std::string& b) const;
    };
    using Section = std::map<std::string, std::string, NoCaseLess>;

    std::map<std::string, Section, NoCaseLess> m_sections;
    std::string m_fileName;
};

// The integer of a key of an INI file named by a Windows (Z:) path, as the
// system's profile reader gives it: blanks, a sign, a base prefix ("0x",
// "0o", "0b") and the digits that follow, taken as far as they go (a value
// without digits is 0). nDefault when the file, its section or the key is
// missing or the value is empty. The file is read anew on each call.
UINT GetPrivateProfileIntW(const WCHAR* lpAppName, const WCHAR* lpKeyName, int nDefault,
                           const WCHAR* lpFileName);

// The text of a key of an INI file named by a Windows (Z:) path into nSize
// characters, cut to nSize - 1 and terminated; the default (null: empty)
// when the file, its section or the key is missing. Answers the characters
// written. A null key or section (listings) is not supported: the default.
DWORD GetPrivateProfileStringW(const WCHAR* lpAppName, const WCHAR* lpKeyName,
                               const WCHAR* lpDefault, WCHAR* lpReturnedString, DWORD nSize,
                               const WCHAR* lpFileName);
