/*
 * Holds the type classifier and the template bodies that the Exchange database and mailbox editors
 * share for saving a task and for estimating its size. The save hands a packed buffer to the
 * kind's command-pack slot. The estimate runs on the editor's size thread, which starts it from
 * copied settings and can cancel it; K supplies the slots and failure codes.
 */
#include "apps/ModifyExchScheduleImpl.h"

#include <algorithm>
#include <functional>

int AppEditorTypeClass(DWORD dwType, bool* pbFlagBit2) {
    *pbFlagBit2 = false;
    // The pattern repeats every four types: 1, 0 with the flag, 1, 2. Mailbox variant 1 maps to 14
    // + 1 = 15, so it gives class 0 and a true flag; type 38 gives -1.
    switch (dwType) {
        case 10:
        case 12:
        case 14:
        case 16:
        case 18:
        case 20:
        case 22:
        case 24:
            return 1;
        case 11:
        case 15:
        case 19:
        case 23:
            *pbFlagBit2 = true;
            return 0;
        case 13:
        case 17:
        case 21:
        case 25:
            return 2;
        default:
            return -1;
    }
}

template <class I, class K>
DWORD CModifyExchScheduleImpl<I, K>::SubmitTaskData(const void* pData, DWORD cbData) {
    if (!this->m_lpCommandPack || !pData) return K::kSubmitRefused;
    return std::invoke(K::kSaveSlot, this->m_lpCommandPack, QM_VERSION_STAMP, pData, cbData,
                       DWORD{0});
}

template <class I, class K>
DWORD CModifyExchScheduleImpl<I, K>::StartCalcBackupSize() {
    ICommandPack* pPack = this->m_lpCommandPack;
    if (!pPack) return K::kSizeNoPack;
    // Copies, each under the lock its setter takes: the GUI may replace the
    // destination account or the filter while this thread builds.
    ImageLocationTexts location = this->CopyImageLocation();
    std::vector<BYTE> filter;
    if (!this->CopyKeptFilter(filter)) return K::kSizeNoMemory;
    std::unique_ptr<BYTE[]> pRequest;
    DWORD cbRequest = 0;
    // Only the blob's pointer is passed, without a length; an empty filter goes as null.
    DWORD dwCode = BuildExchangeSizeRequest(
        location.strAccountUser.c_str(), location.strAccountPassword.c_str(),
        filter.empty() ? nullptr : filter.data(), &pRequest, &cbRequest);
    std::fill(location.strAccountPassword.begin(), location.strAccountPassword.end(), u'\0');
    std::fill(location.strImagePassword.begin(), location.strImagePassword.end(), u'\0');
    if (dwCode) return K::kSizeNoMemory;
    // The request belongs to this function and is freed on return, so the slot can use the pointer
    // only during the call.
    dwCode = std::invoke(K::kSizeSlot, pPack, QM_VERSION_STAMP,
                         static_cast<const void*>(pRequest.get()), cbRequest, DWORD{0});
    SecureZeroMemory(pRequest.get(), cbRequest);
    return dwCode;
}

template <class I, class K>
DWORD CModifyExchScheduleImpl<I, K>::CancelExchSizeProgress(DWORD dwStamp, DWORD dwMsgId,
                                                            void* lpContext) {
    return CancelSizeCalculation(this->m_lpCommandPack, "CancelExchSizeProgress", K::kCancelNoPack,
                                 dwStamp, QM_OPTYPE_EXCHANGE_CALC_SIZE, dwMsgId,
                                 [&](DWORD dwId, const void* pData, DWORD cb) {
                                     return this->NotifyCallback(lpContext, dwId, pData, cb);
                                 });
}

// The member bodies above are visible only here, so a new pair of interface and kind needs its own
// line, or its editor fails to link.
template class CModifyExchBackupScheduleBase<IModifyExchBackupSchedule, ExchangeDatabaseEditorKind>;
template class CModifyExchBackupScheduleBase<IModifyExchMailBackupSchedule,
                                             ExchangeMailboxEditorKind>;
template class CModifyExchScheduleImpl<IModifyExchBackupSchedule, ExchangeDatabaseEditorKind>;
template class CModifyExchScheduleImpl<IModifyExchMailBackupSchedule, ExchangeMailboxEditorKind>;
