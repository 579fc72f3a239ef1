// Path and text helpers over the library's Windows paths: the host
// executable's folder, the parent folder and the last component of a path,
// the "Cloud\" prefix, and narrow/wide conversion (narrow text is UTF-8).
// Plain functions, safe for concurrent use.
#pragma once

#include <string>
#include <string_view>

#include "QMTypes.h"

// The host executable's folder in Windows form with its trailing backslash
// ("Z:\opt\app\"). False for a null buffer, when the path cannot be had, when
// it is longer than 259 characters, or when the folder and its terminator do
// not fit the capacity (nothing is cut).
bool GetModuleDirectory(WCHAR* pszBuffer, size_t cchCapacity);

// Skips trailing '\' and '/', then returns the text up to and including the
// backslash before the last component. The first three characters (a drive
// root) are never examined: "C:\a.txt" gives "C:\", a path of up to three
// characters is its own parent, and an empty path gives an empty text.
std::u16string GetParentFolder(std::u16string_view path);
std::u16string GetParentFolder(const WCHAR* pszPath);
// The whole text when it holds neither '\' nor '/'; otherwise, trailing
// separators skipped, the text behind the last separator before them up to
// the end (the trailing separators included). The first three characters
// are never examined. Empty for an empty path.
std::u16string GetFileNameFromPath(std::u16string_view path);
std::u16string GetFileNameFromPath(const WCHAR* pszPath);

// Wide to narrow (UTF-8) and back; empty for null.
std::string WideToAnsiString(const WCHAR* pszText);
std::u16string AnsiToWStringMbs(const char* pszText);

// True when the path begins with "Cloud\" in any letter case; false for null.
bool IsCloudPath(const WCHAR* pszPath);
