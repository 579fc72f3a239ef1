// Network paths and their accounts: the parts of the common feature mixin
// that need no object (length checks, the records sent to the back end, the
// walk over a path's parent folders). Plain functions, safe for concurrent
// use. Passwords go to the back end only: nothing here logs them.
#pragma once

#include "ICommandPack.h"
#include "StringUtil.h"
#include "UICommonRecords.h"

// 0 when a path fits the library's path buffers (at most 259 characters),
// else error 13. A null path counts as empty. Reads at most 260 characters.
DWORD CheckPathLength(const WCHAR* pPath);
// 0 when the user name (at most 31 characters) and the password (at most 259)
// fit their fields with a terminator, else error 685. Null texts count as
// empty. Reads no further than the fields' widths.
DWORD CheckAccountLengths(const WCHAR* pUser, const WCHAR* pPassword);

// Fills a zeroed record with texts that passed the checks above (null texts
// stay empty).
void FillNetPath(_UI_NET_PATH* pRecord, const WCHAR* pPath, const WCHAR* pUser,
                 const WCHAR* pPassword);

// True for "\\server...": at least three characters, two backslashes first
// and no dot third (so "\\.\device" is none). False for null.
bool IsNetworkPathText(const WCHAR* pPath);

// Calls visit(folder) for the folders above the path in szFolder (cut in
// place), the nearest first: the text before its last backslash, then before
// each earlier one, down to the server of a "\\server\share" path (or the
// drive of a local one); "\" and the empty text are never visited. Ends when
// visit answers true.
template <class Visit>
void ForEachParentFolder(WCHAR* szFolder, Visit visit) {
    // A "\\server" is the last folder of a network path: "\" and the empty
    // path name nothing to connect.
    const size_t cchShortest = (szFolder[0] == u'\\' && szFolder[1] == u'\\') ? 3 : 1;
    for (WCHAR* pCut = WStrRChr(szFolder, u'\\');
         pCut && static_cast<size_t>(pCut - szFolder) >= cchShortest;
         pCut = WStrRChr(szFolder, u'\\')) {
        *pCut = 0;
        if (visit(static_cast<const WCHAR*>(szFolder))) return;
    }
}

// Calls visit(text) for each cut of szText (in place) at its last backslash,
// while a backslash is left: "\\srv\s\f" gives "\\srv\s", "\\srv", "\"
// and the empty text. Ends when visit answers true.
template <class Visit>
void ForEachBackslashCut(WCHAR* szText, Visit visit) {
    for (WCHAR* pCut = WStrRChr(szText, u'\\'); pCut; pCut = WStrRChr(szText, u'\\')) {
        *pCut = 0;
        if (visit(static_cast<const WCHAR*>(szText))) return;
    }
}

// Connects the folders above a checked path with a checked account through
// command-pack slot 26, the nearest first: the text before the path's last
// backslash, then before each earlier one, down to the server of a
// "\\server\share" path (or the drive of a local one); nothing shorter is
// tried. Ends at the first folder that connects (its code), at a refusal of
// the account (back-end error 617, 618 or 685: error 618) or at back-end
// error 622 (logged and passed on). Otherwise the last folder's failure, or
// 0 when there was no folder to try.
DWORD ConnectParentFolders(ICommandPack* pPack, const WCHAR* pPath, const WCHAR* pUser,
                           const WCHAR* pPassword, BYTE cFlag);
