// The process environment as the library's original system keeps it: names
// compare without letter case and keep the spelling they were first set
// with. It is not the Linux process environment: it starts with an embedded
// default, the environment of a user session on the workstation of the
// machine facts (user "User"), which tests and the host may replace.
// Safe for concurrent use: one lock guards every access.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "QMTypes.h"
#include "ScopedFacts.h"

constexpr DWORD ERROR_ENVVAR_NOT_FOUND = 203;
// The longest value the environment holds, in characters.
constexpr DWORD ENVIRONMENT_VALUE_MAX = 32767;

// As on the original system: with room for the value and its terminator,
// copies both and returns the length; otherwise writes nothing and returns
// the size needed, terminator included. 0 with ERROR_ENVVAR_NOT_FOUND for a
// name that is not set (and ERROR_INVALID_PARAMETER for a null name).
QM_API DWORD GetEnvironmentVariableW(const WCHAR* lpName, WCHAR* lpBuffer, DWORD nSize);
// Sets or, with a null value, removes a variable. FALSE with
// ERROR_INVALID_PARAMETER for a null or empty name, a name holding '=', or a
// value longer than ENVIRONMENT_VALUE_MAX.
QM_API BOOL SetEnvironmentVariableW(const WCHAR* lpName, const WCHAR* lpValue);
// The whole value in one step (no race between asking the size and
// reading); false when the name is not set.
QM_API bool GetEnvironmentValue(const WCHAR* lpName, std::u16string& value);

// Name and value pairs, ordered by name without letter case.
using EnvironmentBlock = std::vector<std::pair<std::u16string, std::u16string>>;
QM_API EnvironmentBlock DefaultEnvironment();
QM_API EnvironmentBlock GetEnvironmentBlock();
// Replaces the whole environment; pairs that SetEnvironmentVariableW would
// refuse are dropped, and of two names equal without letter case the last
// wins.
QM_API void SetEnvironmentBlock(const EnvironmentBlock& block);
QM_API void ResetEnvironment();

using ScopedEnvironment = ScopedFacts<EnvironmentBlock, GetEnvironmentBlock, SetEnvironmentBlock>;
