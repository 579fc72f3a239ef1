/*
 * Both calls check their input, put it into a local structure, hand that to one command-pack slot
 * and pass the result to ReportOnCallerThread, whose answer the caller gets. Input refused at the
 * start is returned directly, without a report.
 */
#include "management/Email.h"

#include <cstring>

#include "Platform.h"

namespace {

// A caller's text into a field: read no further than the field holds, cut,
// terminated (the field was zeroed).
template <size_t N>
void PutCut(WCHAR (&to)[N], const WCHAR* pText) {
    if (!pText) return;
    // N - 1 keeps the last zeroed character as terminator: with N = 4, "abcdef" becomes "abc".
    std::memcpy(to, pText, WideLengthBounded(pText, N - 1) * sizeof(WCHAR));
}

}  // namespace

void BuildEmailRequest(const WCHAR* pText1, const WCHAR* pText2, const WCHAR* pText3,
                       DWORD dwNumber, _UI_EMAIL_REQUEST& request) {
    std::memset(&request, 0, sizeof request);
    PutCut(request.szText1, pText1);
    PutCut(request.szText2, pText2);
    PutCut(request.szText3, pText3);
    request.dwNumber = dwNumber;
}

DWORD CUIEmail::SendMailSettings(const _UI_EMAIL_SETTING* pSetting, DWORD dwCode, DWORD dwMsgId,
                                 void* lpContext) {
    if (!m_lpCommandPack) return QM_ERROR(QMERR_NO_COMMAND_PACK);
    if (!pSetting || pSetting->szFirstText[0] == 0) return QM_ERROR(QMERR_INVALID);
    // The settings may hold the mail account's password: the copy lives
    // only for the call.
    _UI_EMAIL_SETTING copy;
    DWORD dwResult = 0;
    {
        // The inner block ends the guard's life before ReportOnCallerThread runs, so the copy is
        // not held during the report.
        ScopedWipe<_UI_EMAIL_SETTING> wipe(copy);
        std::memcpy(&copy, pSetting, sizeof copy);
        // Any nonzero mode, such as 5, is sent as QM_EMAIL_MODE_ON.
        copy.dwMode = copy.dwMode ? QM_EMAIL_MODE_ON : QM_EMAIL_MODE_OFF;
        dwResult = m_lpCommandPack->SendMailSettings(dwCode, &copy, 0);
    }
    return ReportOnCallerThread(dwResult, dwMsgId, lpContext);
}

DWORD CUIEmail::SendMailRequest(const WCHAR* pText1, const WCHAR* pText2, const WCHAR* pText3,
                                DWORD dwNumber, DWORD dwCode, DWORD dwMsgId, void* lpContext) {
    if (!pText1 || !pText2 || pText1[0] == 0 || pText2[0] == 0) return QM_ERROR(QMERR_INVALID);
    if (!m_lpCommandPack) return QM_ERROR(QMERR_NO_COMMAND_PACK);
    _UI_EMAIL_REQUEST request;
    BuildEmailRequest(pText1, pText2, pText3, dwNumber, request);
    const DWORD dwResult = m_lpCommandPack->SendMailRequest(dwCode, &request, 0);
    return ReportOnCallerThread(dwResult, dwMsgId, lpContext);
}
