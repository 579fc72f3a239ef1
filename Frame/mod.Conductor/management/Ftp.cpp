/*
 * Builds one FTP request from the GUI's settings, sends it synchronously and reports the result on
 * the caller's thread.
 */
#include "management/Ftp.h"

#include "Platform.h"
#include "management/FtpRequest.h"

DWORD CUIFtp::SubmitFtpSetting(const _QM_FTP_SETTINGS* pSettings, DWORD dwCode, DWORD dwMsgId,
                               void* lpContext) {
    if (!m_lpCommandPack) return QM_ERROR(QMERR_NO_COMMAND_PACK);
    if (!pSettings) return QM_ERROR(QMERR_INVALID);
    _QM_FTP_REQUEST request;
    DWORD dwResult = 0;
    {
        // The password lives in the request only for the call.
        ScopedWipe<_QM_FTP_REQUEST> wipe(request);
        // Filled only once the guard exists, so the password is covered from the start.
        BuildFtpRequest(*pSettings, request);
        dwResult = m_lpCommandPack->FtpOp159(dwCode, &request, 0);
    }
    return ReportOnCallerThread(dwResult, dwMsgId, lpContext);
}
