#include "files/RestoreSlots.h"

#include <cstring>

#include "QMResult.h"
#include "StringUtil.h"
#include "UICommonRecords.h"
#include "files/ImageSourceBlock.h"

namespace {

// The record of slot 74: one path of 260 characters.
constexpr size_t kTargetPathRecordChars = 260;

}  // namespace

DWORD CheckRestoreTarget(const WCHAR* pszPath, const WCHAR* pszUser, const WCHAR* pszPassword,
                         size_t cchPathField, const RestoreTargetCodes& codes) {
    if (!pszPath || !*pszPath || !WStrFits(pszPath, cchPathField)) return codes.dwPath;
    // A user or password that would lose its terminator in its field is
    // refused rather than cut into another one.
    if (!WStrFits(pszUser, QM_NET_USER_CHARS)) return codes.dwUser;
    if (!WStrFits(pszPassword, QM_NET_PASSWORD_CHARS)) return codes.dwPassword;
    return 0;
}

DWORD SendRestoreTargetPath(ICommandPack* pPack, const WCHAR* pszPath, DWORD dwNullCode,
                            DWORD dwEmptyCode, DWORD dwNoPackCode) {
    if (!pszPath) return dwNullCode;
    if (!*pszPath) return dwEmptyCode;
    // The record holds 259 characters and the terminator: a longer path
    // would reach the back end cut.
    if (!WStrFits(pszPath, kTargetPathRecordChars)) return QM_ERROR(QMERR_INVALID);
    if (!pPack) return dwNoPackCode;
    WCHAR szRecord[kTargetPathRecordChars];
    PutTextField(szRecord, pszPath);
    return pPack->SetRestoreTargetPath(QM_VERSION_STAMP, szRecord, 0);
}
