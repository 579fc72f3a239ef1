// The save-path check of the policy manager (its slot 42): whether a folder
// on a network share can be written with a given account. It logs on as a
// local check account, connects the share with the account while running
// as that logon, makes and removes a test folder (or a test file) in the
// folder, and lets go of what it made. Runs on the caller's thread and
// changes that thread's account until it returns.
#pragma once

#include <string>
#include <string_view>

#include "QMTypes.h"

// The local account the check runs as; it joins the Administrators group
// and stays on the computer.
inline constexpr char16_t QM_CHECK_ACCOUNT_NAME[] = u"LQM User";
// Where the installation keeps the check account's password: a text value
// under HKEY_LOCAL_MACHINE. Without it no account is made and no check runs.
inline constexpr char16_t QM_CHECK_ACCOUNT_KEY[] = u"SOFTWARE\\Luumora\\Management";
inline constexpr char16_t QM_CHECK_ACCOUNT_VALUE[] = u"CheckAccountPassword";
// The test folder made in the folder under test (the test file adds ".dat").
inline constexpr char16_t QM_SAVE_PATH_TEST_NAME[] = u"Luumora_Tmp";
// The longest test folder path; a folder leaving no room in it for the
// separator and a name is refused.
constexpr size_t QM_SAVE_PATH_TEST_CHARS = 247;

// Runs the check of `path` with the share account `user` / `password` as
// the check account; 0 when the folder can be written.
DWORD CheckSavePathAsLocalUser(const WCHAR* path, const WCHAR* user, const WCHAR* password);
// Makes the check account and adds it to the Administrators group; false
// when either fails (an account that exists already is left as it is).
bool CreateCheckAccount(const WCHAR* name, const WCHAR* password);
// The local name of the built-in Administrators group (S-1-5-32-544); empty
// when none is found.
std::u16string GetAdministratorsGroupName();
// Connects the share of `path` with the account; the result code, and
// whether this call made the connection (and must cancel it).
DWORD ConnectShareAsUser(const WCHAR* path, const WCHAR* user, const WCHAR* password,
                         bool& bConnected);
// A path the check takes at all: shorter than 260 characters, no doubled
// backslash after the start (a UNC path's leading pair passes).
bool IsSavePathShapeAccepted(std::u16string_view path);
// True when the folder accepts a new folder or file (left nowhere after).
bool ValidateSavePath(const WCHAR* path);
// The network manager's "NetOpenNetworkOptimize"; false when the module or
// the export is missing.
bool NetOpenNetworkOptimize();
