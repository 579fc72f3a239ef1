// What the restore objects' own slots share besides the image level's
// helpers: the checks of a restore target and its account and the target
// path handed to the back end alone (command-pack slot 74). Each
// object passes the codes it answers. Plain functions, safe for concurrent
// use on separate buffers; nothing here logs a password.
#pragma once

#include "ICommandPack.h"
#include "QMTypes.h"

// The codes of a refused target: a null, empty or too long path, a user
// name that would lose its terminator in its 32 characters, a password that
// would in its 260.
struct RestoreTargetCodes {
    DWORD dwPath;
    DWORD dwUser;
    DWORD dwPassword;
};

// 0 when the path is given, not empty and fits cchPathField characters with
// its terminator, and a given user and password fit their fields; else the
// code of the first that does not. Reads no further than the fields.
DWORD CheckRestoreTarget(const WCHAR* pszPath, const WCHAR* pszUser, const WCHAR* pszPassword,
                         size_t cchPathField, const RestoreTargetCodes& codes);

// The 520-byte record of one path (under 260 characters) sent to slot 74:
// dwNullCode, dwEmptyCode, 581 for a longer path, dwNoPackCode without a
// command pack; else the back end's answer.
DWORD SendRestoreTargetPath(ICommandPack* pPack, const WCHAR* pszPath, DWORD dwNullCode,
                            DWORD dwEmptyCode, DWORD dwNoPackCode);
