// Writing a key of an INI file (WritePrivateProfileStringW), named by a Z:
// path. The file is replaced in one step (FileCopy.h): a reader sees the old
// content or the new one, never a file half written. Text is UTF-8. Safe for
// concurrent use on distinct files; writers of one file serialise their
// calls (the last one's content wins).
#pragma once

#include "QMTypes.h"

// Sets the key of the section to the value, making the file or the section
// when missing; a null value removes the key, a null key the whole section.
// Sections and keys compare without regard to ASCII letter case, as the
// profile readers do; the key's first place is kept and its other lines in
// sections of that name are dropped, so one value is left. Lines the call
// does not touch keep their bytes and their line ends. A section, key or
// value holding a line end (or a key holding '=', a section ']') is refused
// with ERROR_INVALID_PARAMETER; a file above 4 MiB with ERROR_FILE_TOO_LARGE.
// FALSE with the last error set, and the file as it was, on any failure.
QM_API BOOL WritePrivateProfileStringW(const WCHAR* lpAppName, const WCHAR* lpKeyName,
                                       const WCHAR* lpString, const WCHAR* lpFileName);
