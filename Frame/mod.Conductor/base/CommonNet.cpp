/*
 * Length checks, record filling and the walk that connects a network path's parent folders. The
 * two checks run before the other calls: they report a text that is too long, while the copies
 * further on are merely bounded by their fields. ConnectParentFolders sends one zeroed request per
 * folder, filled by FillNetPath, and lets the back end's answer decide whether the walk goes on.
 */
#include "base/CommonNet.h"

#include <cstring>

#include "Platform.h"
#include "QMResult.h"
#include "StringUtil.h"
#include "frame/CodeLog.h"

namespace {

// True when the text holds at least `cchField` characters before its
// terminator, so that it does not fit a field of that width.
bool Overflows(const WCHAR* pText, size_t cchField) {
    // The scan stops at the field's width: in a field of 32 a text of 31 characters gives 31 and
    // fits, one of 32 or more gives 32 and does not.
    return pText && WideLengthBounded(pText, cchField) >= cchField;
}

}  // namespace

DWORD CheckPathLength(const WCHAR* pPath) {
    return Overflows(pPath, QM_MAX_PATH_CHARS + 1) ? QM_ERROR(QMERR_TOO_LONG) : 0;
}

DWORD CheckAccountLengths(const WCHAR* pUser, const WCHAR* pPassword) {
    if (Overflows(pUser, QM_NET_USER_CHARS) || Overflows(pPassword, QM_NET_PASSWORD_CHARS))
        return QM_ERROR(QMERR_ACCOUNT_TOO_LONG);
    return 0;
}

void FillNetPath(_UI_NET_PATH* pRecord, const WCHAR* pPath, const WCHAR* pUser,
                 const WCHAR* pPassword) {
    WStrCopyBounded(pRecord->szPath, QM_NET_PATH_FIELD_CHARS, pPath);
    WStrCopyBounded(pRecord->szUserName, QM_NET_USER_CHARS, pUser);
    WStrCopyBounded(pRecord->szPassword, QM_NET_PASSWORD_CHARS, pPassword);
}

bool IsNetworkPathText(const WCHAR* pPath) {
    // Each character is looked at only once the one before it proved no terminator.
    return pPath && pPath[0] == u'\\' && pPath[1] == u'\\' && pPath[2] != 0 && pPath[2] != u'.';
}

DWORD ConnectParentFolders(ICommandPack* pPack, const WCHAR* pPath, const WCHAR* pUser,
                           const WCHAR* pPassword, BYTE cFlag) {
    WCHAR szFolder[MAX_PATH] = {};
    // The walk cuts its text in place, so it works on a copy.
    WStrCopyN(szFolder, MAX_PATH, pPath);
    DWORD dwCode = 0;
    ForEachParentFolder(szFolder, [&](const WCHAR* pszFolder) {
        _UI_NET_CONNECT_REQUEST request{};
        FillNetPath(&request.netPath, pszFolder, pUser, pPassword);
        dwCode = pPack->ConnectNetworkPath(QM_VERSION_STAMP, &request, 0, cFlag);
        // Answering true ends the walk; false goes on to the next folder up, with dwCode keeping
        // the latest failure for the return.
        switch (QMErrorNumber(dwCode)) {
            case 0:
                return true;
            case QMERR_NET_CONNECT_FAILED:
                QM_LOG(3, "[Conductor] ConnectNetworkPath fail err = %d\n", dwCode);
                return true;
            case QMERR_NET_PATH_REFUSED:
            case QMERR_ACCOUNT_TOO_LONG:
            case QMERR_NET_ACCOUNT_REFUSED:
                // The three refusals become one code, and the walk stops because every folder
                // would be tried with the same account.
                dwCode = QM_ERROR(QMERR_NET_PATH_REFUSED);
                return true;
            default:
                return false;
        }
    });
    return dwCode;
}
