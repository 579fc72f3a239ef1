// The texts of result codes, looked up in the installation's error-message
// file ("res/QMEMLib.ini" beside the host executable's folder). One
// process-wide INI object holds the file; lookups are serialised on one lock,
// so these functions may be called from any thread.
#pragma once

#include <string>

#include "QMTypes.h"

constexpr size_t QM_ERROR_TEXT_SIZE = 512;

// The error-message file's path in the library's Windows form; empty when
// the host path cannot be had whole.
std::string GetErrorMessageFilePath();
// The CODE key of a result code: the whole code for 0xF000xxxx and
// 0xF001xxxx, "ff00" for 0xFF00xxxx and 0xFF01xxxx, else the error number,
// all in lower-case hexadecimal.
std::string ErrorMessageKey(DWORD dwCode);

// Builds the text of dwCode into `pszOut` (QM_ERROR_TEXT_SIZE bytes, always
// terminated). False, with pszOut untouched, when the file cannot be loaded
// or pszOut is null. dwSize is not used.
bool LoadErrorMessage(DWORD dwCode, DWORD dwSize, char* pszOut);
// Writes at most dwSize characters of the text and a terminator into pszDst
// (which holds dwSize + 1 bytes) and logs the text. False, with pszDst
// untouched, when there is no text.
bool GetErrorText(DWORD dwCode, DWORD dwSize, char* pszDst);
// Whether the last load of the error-message file succeeded.
bool IsErrorMessageFileLoaded();
