/*
 * Builds and sends the request that restores Exchange databases, Exchange mailboxes or Outlook
 * mail from a backup image, and reports a summary of the chosen items. Setters leave their values
 * in members or in m_Template; StartRestore copies the template, puts the kept item filter behind
 * it, has FillRequest add the image, version and account or folder, and hands the block to the
 * command pack. An item filter must therefore be kept before a start. The account check, version,
 * image check and target path go to the command pack at once, so it must be set by then. K settles
 * at compile time which slot and which fields a kind uses.
 */
#include "apps/ExchangeRestoreImpl.h"

#include <cstring>
#include <new>
#include <string>

#include "ExchangeBackupRecords.h"
#include "StringUtil.h"
#include "apps/AppBackupRecord.h"
#include "apps/FilterBlobCopy.h"
#include "frame/TaskConverters.h"
#include "frame/RecordFields.h"

namespace {

using R = ExchangeRestoreRequest;
using Info = ExchangeRestoreTaskInfo;

constexpr size_t kCheckUserChars = QM_NET_USER_CHARS;  // 31 characters and the terminator
constexpr size_t kCheckPasswordChars = 64;             // 63 characters and the terminator
constexpr size_t kTargetPathChars = 260;               // the record of slot 74
// Both offsets index m_CommonContext in bytes: 260 two-byte characters from 1392 end at 1912, well
// before the u16 pair at 3548.
constexpr size_t kContextTextAt = 1392;                // 260 characters of the common context
constexpr size_t kContextU16At = 3548;                 // its two u16 values
constexpr size_t kVersionDateAt = 24;                  // the date of a _QM_VERSION
constexpr size_t kVersionDateBytes = 8;

using record_fields::GetU32;
using record_fields::PutU32;

// The summary's size: one name slot, or one per item when the names are
// listed (the filter refuses counts whose size would pass 32 bits).
DWORD TaskInfoSize(DWORD nItems, bool bListed) {
    // The base size already holds one name slot, so an empty or unlisted filter still yields that
    // slot. Three listed items need the base plus two slots.
    if (!bListed || nItems == 0) return QM_EXCHANGE_RESTORE_INFO_SIZE;
    return QM_EXCHANGE_RESTORE_INFO_SIZE + QM_EXCHANGE_RESTORE_INFO_SLOT * (nItems - 1);
}

// Slot i starts i slot sizes after the first name. Nothing here checks i, so callers must keep it
// below the slot count the buffer was sized for.
void PutItemName(BYTE* pInfo, size_t i, const WCHAR* pszName) {
    PutRecordText(pInfo, offsetof(Info, szItemNames) + i * QM_EXCHANGE_RESTORE_INFO_SLOT,
                  QM_EXCHANGE_RESTORE_NAME_CHARS, pszName);
}

}  // namespace

template <class I, class K>
CExchangeRestoreImpl<I, K>::~CExchangeRestoreImpl() {
    DropRequest();
    std::memset(m_szExchangePassword, 0, sizeof m_szExchangePassword);
}

template <class I, class K>
void CExchangeRestoreImpl<I, K>::DropRequest() {
    // The wipe relies on m_cbRequest still being the size of this block, so pointer and size are
    // reset only afterwards and must always change together.
    if (m_pRequest) std::memset(m_pRequest.get(), 0, m_cbRequest);
    m_pRequest.reset();
    m_cbRequest = 0;
}

// --- The start.

template <class I, class K>
DWORD CExchangeRestoreImpl<I, K>::StartRestore() {
    ICommandPack* pPack = this->m_lpCommandPack;
    if (!pPack) return QM_ERROR(QMERR_NO_COMMAND_PACK);
    std::unique_ptr<BYTE[]> pRequest;
    DWORD cbRequest = 0;
    {
        // The lock is held from fetching the blob pointer until the blob is copied, since pKept
        // points at the filter's own storage. From then on the start works on its private copy.
        CAutoCriticalSection guard(this->m_filterLock);
        const BYTE* pKept = this->KeptFilterLocked();
        if (!pKept) return QM_ERROR(QMERR_NO_ITEM_FILTER);
        // Without a filter the former request stays in place. Past this line it is gone, so a
        // later failure leaves the object with no request.
        DropRequest();
        // The kept blob's end offset lies within it and below 32 bits.
        const UINT64 cb64 = UINT64{K::kRequestSize} + KeptFilterLength(pKept);
        // The sum is taken in 64 bits because a 32-bit one could wrap to a small size, and the
        // filter copy would then run past the end of the block.
        if (cb64 > 0xFFFFFFFFull) return QM_ERROR(QMERR_NO_MEMORY);
        cbRequest = static_cast<DWORD>(cb64);
        pRequest.reset(new (std::nothrow) BYTE[cbRequest]());
        if (!pRequest) return QM_ERROR(QMERR_NO_MEMORY);
        std::memcpy(pRequest.get(), m_Template, sizeof m_Template);
        // The filter begins exactly where the fixed record ends, at K::kRequestSize, with no gap.
        AppendKeptFilter(pKept, pRequest.get() + K::kRequestSize);
    }
    // The block becomes the member only once it is completely filled, so a half-built request is
    // never kept or sent.
    if (!FillRequest(pRequest.get())) {
        std::memset(pRequest.get(), 0, cbRequest);
        return QM_ERROR(QMERR_NO_MEMORY);
    }
    // The member goes on owning the block after the command-pack call returns, until DropRequest
    // releases it.
    m_pRequest = std::move(pRequest);
    m_cbRequest = cbRequest;
    if constexpr (K::kMail) {
        const DWORD dwCode =
            pPack->StartOutlookMailRestore(QM_VERSION_STAMP, m_pRequest.get(), m_cbRequest, 0);
        QM_LOG(1, "[Conductor] Outlook mail restore: size %u, result 0x%x", m_cbRequest, dwCode);
        return dwCode;
    }
    // m_bMailSlot counts only for a kind that offers the choice. There SetUseDatabaseSlot(0) leads
    // to slot 228 and any nonzero value to slot 172; the other Exchange kind stays on 172.
    const bool bMail = K::kMailSlotChoice && m_bMailSlot;
    const DWORD dwCode =
        bMail ? pPack->StartExchangeMailRestore(QM_VERSION_STAMP, m_pRequest.get(), m_cbRequest, 0)
              : pPack->StartExchangeRestore(QM_VERSION_STAMP, m_pRequest.get(), m_cbRequest, 0);
    // The path query follows whether or not the start succeeded, and the caller still gets the
    // start's own code.
    this->PostQueryPath();
    QM_LOG(1, "[Conductor] Exchange restore %u: slot %u, size %u, result 0x%x", I::kTypeId,
           bMail ? 228u : 172u, m_cbRequest, dwCode);
    return dwCode;
}

template <class I, class K>
bool CExchangeRestoreImpl<I, K>::FillRequest(BYTE* p) {
    ImageLocationTexts location;
    try {
        // The location is copied before anything is written, so a false return from here leaves
        // the record as the template had it.
        location = this->CopyImageLocation();
    } catch (const std::bad_alloc&) {
        return false;
    }
    WCHAR szName[QM_IMAGE_NAME_CHARS] = {};
    this->GetImageName(szName);
    PutRecordText(p, offsetof(R, szImageName), QM_IMAGE_NAME_CHARS, szName);
    const _QM_VERSION version = this->SelectedVersion();
    std::memcpy(p + offsetof(R, version), &version, sizeof version);
    // Two adjacent u16 values are copied as one run of 4 bytes, from offset 3548 to 3551 of the
    // context.
    std::memcpy(p + offsetof(R, wContext3548), this->m_CommonContext + kContextU16At,
                2 * sizeof(WORD));
    // The context is the back end's: its text is read within its field.
    PutRecordText(p, offsetof(R, szContextText), MAX_PATH,
                  RecordText(this->m_CommonContext, kContextTextAt, MAX_PATH).c_str());
    PutRecordText(p, offsetof(R, szImagePassword), QM_IMAGE_PASSWORD_CHARS,
                  location.strImagePassword.c_str());
    PutRecordText(p, offsetof(R, szImagePath), QM_IMAGE_PATH_CHARS, location.strImagePath.c_str());
    PutRecordText(p, offsetof(R, szNetUser), QM_NET_USER_CHARS, location.strAccountUser.c_str());
    PutRecordText(p, offsetof(R, szNetPassword), QM_NET_PASSWORD_CHARS,
                  location.strAccountPassword.c_str());
    GUID imageGuid{};
    this->GetImageGuid(&imageGuid);
    std::memcpy(p + offsetof(R, imageGuid), &imageGuid, sizeof imageGuid);
    // Just the low byte of the location flag enters the kind code; higher bits are masked off
    // before encoding.
    p[offsetof(R, cKindCode)] = EncodeKindInHighNibble(location.dwLocationFlag & 0xFFu);
    if constexpr (K::kMail) {
        PutRecordText(p, offsetof(OutlookRestoreRequest, szTargetFolder),
                      QM_OUTLOOK_TARGET_FOLDER_CHARS, m_szTargetFolder);
    } else {
        PutRecordText(p, offsetof(R, cExchangeUser), QM_EXCHANGE_RESTORE_USER_CHARS,
                      m_szExchangeUser);
        PutRecordText(p, offsetof(R, cExchangePassword), QM_EXCHANGE_RESTORE_PASSWORD_CHARS,
                      m_szExchangePassword);
    }
    // Bits 0 to 3 as the template and bit 1 leave them, the age above.
    const DWORD dwLow = (GetU32(p, offsetof(R, dwFlags)) | QM_EXCHANGE_RESTORE_FLAG_ALWAYS) & 0xFu;
    const DWORD dwAge = this->GetElapsedTicks() & QM_EXCHANGE_RESTORE_AGE_MASK;
    // The template's bits above 3 are dropped to make room for the age. For example, flags 0x25
    // with bit 1 added give 0x27, masked to 0x7, and the masked tick count is shifted in above
    // that.
    PutU32(p, offsetof(R, dwFlags), dwLow | (dwAge << QM_EXCHANGE_RESTORE_AGE_SHIFT));
    // The local password copies are overwritten at their full length, which has to come after the
    // last PutRecordText that reads them.
    location.strImagePassword.assign(location.strImagePassword.size(), u'\0');
    location.strAccountPassword.assign(location.strAccountPassword.size(), u'\0');
    return true;
}

// --- The own slots.

template <class I, class K>
DWORD CExchangeRestoreImpl<I, K>::SetAccount(const WCHAR* pszUser, const WCHAR* pszPassword,
                                             DWORD dwStamp) {
    // Nothing is cut: a cut text would name another account.
    if (!WStrFits(pszUser, kCheckUserChars) || !WStrFits(pszPassword, kCheckPasswordChars))
        return QM_ERROR(QMERR_INVALID);
    ICommandPack* pPack = this->m_lpCommandPack;
    if (!pPack) return QM_ERROR(QMERR_NO_COMMAND_PACK);
    BYTE check[sizeof(ExchangeAccountCheck)] = {};
    PutRecordText(check, offsetof(ExchangeAccountCheck, szUserName), kCheckUserChars, pszUser);
    PutRecordText(check, offsetof(ExchangeAccountCheck, szPassword), kCheckPasswordChars,
                  pszPassword);
    // The account is tried out first and kept only if this call succeeds, so a refused one leaves
    // the former account for the next start.
    const DWORD dwCode = pPack->ExchangeOp166(dwStamp, check, 0, 0);
    std::memset(check, 0, sizeof check);
    // If either text is null the former account stays, even when the check succeeds.
    if (QMSucceeded(dwCode) && pszUser && pszPassword) {
        WStrCopyField(m_szExchangeUser, QM_EXCHANGE_RESTORE_USER_CHARS, pszUser);
        // Clearing the whole field first keeps the tail of a longer former password from surviving
        // behind a shorter new one.
        std::memset(m_szExchangePassword, 0, sizeof m_szExchangePassword);
        WStrCopyField(m_szExchangePassword, kCheckPasswordChars, pszPassword);
    }
    return dwCode;
}

// Meant to be called twice if need be: a null or short buffer gets QMERR_BUFFER_SMALL and the
// needed byte count in *pSize, with which the caller can allocate and ask again. A changed filter
// in between can change that count.
template <class I, class K>
DWORD CExchangeRestoreImpl<I, K>::GetTaskInfo(void* pInfo, DWORD* pSize) {
    if (!pSize) return QM_ERROR(QMERR_INVALID);
    const DWORD nItems = this->GetFilterCount();
    // The names are listed, one slot each, only for a blob set the way
    // this object lists from.
    const bool bListed = K::kNamesFromStrings ? this->GetCountedItems() != nullptr
                                              : this->GetFilterItems() != nullptr;
    const DWORD cbNeeded = TaskInfoSize(nItems, bListed);
    // The caller's capacity must be compared before *pSize is overwritten with the needed size.
    const bool bFits = pInfo && *pSize >= cbNeeded;
    *pSize = cbNeeded;
    if (!bFits) return QM_ERROR(QMERR_BUFFER_SMALL);
    auto* p = static_cast<BYTE*>(pInfo);
    std::memset(p, 0, cbNeeded);
    std::u16string path;
    try {
        path = this->CopyImagePath();
    } catch (const std::bad_alloc&) {
        return QM_ERROR(QMERR_NO_MEMORY);
    }
    const size_t slash = path.rfind(u'\\');
    // Only the part after the last backslash is reported: in D:\img\a.x it is at index 6, so the
    // name starts at 7. A path without one is taken whole.
    PutRecordText(p, offsetof(Info, szImageFileName), QM_EXCHANGE_RESTORE_FILE_NAME_CHARS,
                  path.c_str() + (slash == std::u16string::npos ? 0 : slash + 1));
    const _QM_VERSION version = this->SelectedVersion();
    std::memcpy(p + offsetof(Info, cVersionDate),
                reinterpret_cast<const BYTE*>(&version) + kVersionDateAt, kVersionDateBytes);
    if constexpr (K::kMail)
        PutRecordText(p, offsetof(OutlookRestoreTaskInfo, szTargetFolder),
                      QM_OUTLOOK_TARGET_FOLDER_CHARS, m_szTargetFolder);
    PutU32(p, offsetof(Info, dwRestoreMode), m_dwRestoreMode);
    PutU32(p, offsetof(Info, dwItemCount), nItems);
    // This reverses TaskInfoSize: a base size plus two slots gives 3, and an unlisted summary
    // gives 1.
    const size_t nSlots =
        1 + (cbNeeded - QM_EXCHANGE_RESTORE_INFO_SIZE) / QM_EXCHANGE_RESTORE_INFO_SLOT;
    if constexpr (K::kNamesFromStrings) {
        const std::vector<std::u16string>& names = this->GetFilterStrings();
        // Both limits are needed, because the string list and the filter's count come from
        // separate calls and a name past nSlots would land outside the caller's buffer.
        for (size_t i = 0; i < names.size() && i < nSlots; ++i) PutItemName(p, i, names[i].c_str());
    } else if (const BYTE* pItems = this->GetFilterItems()) {
        // Within the kept blob: the filter counts no more items than it holds.
        for (size_t i = 0; i < nItems && i < nSlots; ++i) {
            // Each item is a fixed-size entry with its name at a fixed offset, so the read
            // position is computed from i; at most MAX_PATH characters are read.
            const std::u16string name =
                RecordText(pItems, i * QM_FILTER_ITEM_SIZE + QM_FILTER_ITEM_NAME_AT, MAX_PATH);
            PutItemName(p, i, name.c_str());
        }
    }
    return 0;
}

template <class I, class K>
DWORD CExchangeRestoreImpl<I, K>::GetRestoreMode(DWORD* pMode) {
    if (!pMode) return QM_ERROR(QMERR_INVALID);
    *pMode = m_dwRestoreMode;
    return 0;
}

template <class I, class K>
DWORD CExchangeRestoreImpl<I, K>::SetRestoreMode(DWORD dwMode) {
    // The value is taken unchecked. GetTaskInfo and GetRestoreMode report it; FillRequest does not
    // read it.
    m_dwRestoreMode = dwMode;
    return 0;
}

template <class I, class K>
DWORD CExchangeRestoreImpl<I, K>::SetRestoreVersion(const _QM_VERSION* pVersion) {
    if (!pVersion) return QM_ERROR(QMERR_INVALID);
    ICommandPack* pPack = this->m_lpCommandPack;
    if (!pPack) return QM_ERROR(QMERR_NO_COMMAND_PACK);
    // The version is stored before it is submitted, so it remains the selected one even if the
    // command pack returns an error. Without a command pack nothing is stored.
    this->StoreSelectedVersion(*pVersion);
    return pPack->SubmitImageBlock32(QM_VERSION_STAMP, pVersion, 0);
}

template <class I, class K>
DWORD CExchangeRestoreImpl<I, K>::GetRestoreVersion(_QM_VERSION* pOut) {
    if (!pOut) return QM_ERROR(QMERR_INVALID);
    *pOut = this->SelectedVersion();
    return 0;
}

template <class I, class K>
DWORD CExchangeRestoreImpl<I, K>::SetRestoreFlag(DWORD dwOn) {
    DWORD dwFlags = GetU32(m_Template, offsetof(R, dwFlags));
    // Only bit 0 of dwOn decides: 3 sets the flag and 2 clears it. The change is made in the
    // template, so it shows in the next start and not in a request already built.
    dwFlags = (dwOn & 1) ? (dwFlags | QM_EXCHANGE_RESTORE_FLAG_RESTORE)
                         : (dwFlags & ~QM_EXCHANGE_RESTORE_FLAG_RESTORE);
    PutU32(m_Template, offsetof(R, dwFlags), dwFlags);
    return 0;
}

template <class I, class K>
DWORD CExchangeRestoreImpl<I, K>::GetRestoreFlag(DWORD* pOut) {
    if (!pOut) return QM_ERROR(QMERR_INVALID);
    *pOut = (GetU32(m_Template, offsetof(R, dwFlags)) & QM_EXCHANGE_RESTORE_FLAG_RESTORE) ? 1 : 0;
    return 0;
}

template <class I, class K>
DWORD CExchangeRestoreImpl<I, K>::CheckRestoreImage() {
    ICommandPack* pPack = this->m_lpCommandPack;
    if (!pPack) return QM_ERROR(QMERR_NO_COMMAND_PACK);
    ImageLocationTexts location;
    try {
        location = this->CopyImageLocation();
    } catch (const std::bad_alloc&) {
        return QM_ERROR(QMERR_NO_MEMORY);
    }
    ExchangeRestoreImageCheck check{};
    // The check carries the image's GUID, path and password; the network account in the copied
    // location is not sent, only wiped below.
    this->GetImageGuid(&check.imageGuid);
    WStrCopyField(check.szImagePath, QM_IMAGE_PATH_CHARS, location.strImagePath.c_str());
    WStrCopyField(check.szImagePassword, QM_IMAGE_PASSWORD_CHARS,
                  location.strImagePassword.c_str());
    DWORD dwCode = 0;
    if constexpr (K::kMail) {
        // The mail slot takes the version stamp inside a header, where the Exchange slot takes it
        // as a plain argument.
        const CommandHeader header{QM_VERSION_STAMP, 0};
        dwCode = pPack->OutlookRestoreOp246(&header, &check, 0);
    } else {
        dwCode = pPack->ExchangeRestoreOp73(QM_VERSION_STAMP, &check, 0);
    }
    std::memset(&check, 0, sizeof check);
    location.strImagePassword.assign(location.strImagePassword.size(), u'\0');
    location.strAccountPassword.assign(location.strAccountPassword.size(), u'\0');
    return dwCode;
}

template <class I, class K>
DWORD CExchangeRestoreImpl<I, K>::SetRestorePath(const WCHAR* pszPath) {
    // A cut path would name another folder.
    if (!pszPath || !*pszPath || !WStrFits(pszPath, kTargetPathChars))
        return QM_ERROR(QMERR_INVALID);
    ICommandPack* pPack = this->m_lpCommandPack;
    if (!pPack) return QM_ERROR(QMERR_NO_COMMAND_PACK);
    // The call passes no length, so a full zero-filled record of 260 characters is handed over
    // instead of the caller's shorter string. The path is not kept in this object.
    WCHAR szRecord[kTargetPathChars] = {};
    WStrCopyField(szRecord, kTargetPathChars, pszPath);
    return pPack->SetRestoreTargetPath(QM_VERSION_STAMP, szRecord, 0);
}

template <class I, class K>
DWORD CExchangeRestoreImpl<I, K>::KeepTargetFolder(const WCHAR* pszFolder) {
    // A cut folder would be another folder; a missing one is no folder.
    if (!pszFolder) {
        std::memset(m_szTargetFolder, 0, sizeof m_szTargetFolder);
        return 0;
    }
    if (!WStrFits(pszFolder, QM_OUTLOOK_TARGET_FOLDER_CHARS)) return QM_ERROR(QMERR_INVALID);
    // Reached only for a text that fits, so a refused folder leaves the former one. FillRequest
    // and GetTaskInfo use the folder for the mail kind alone.
    std::memset(m_szTargetFolder, 0, sizeof m_szTargetFolder);
    WStrCopyField(m_szTargetFolder, QM_OUTLOOK_TARGET_FOLDER_CHARS, pszFolder);
    return 0;
}

template <class I, class K>
DWORD CExchangeRestoreImpl<I, K>::GetImagePath(WCHAR* pOut) {
    if (!pOut) return QM_ERROR(QMERR_INVALID);
    std::u16string path;
    try {
        path = this->CopyImagePath();
    } catch (const std::bad_alloc&) {
        return QM_ERROR(QMERR_NO_MEMORY);
    }
    // No buffer size is passed in, so pOut must have room for QM_IMAGE_PATH_CHARS characters.
    WStrCopyN(pOut, QM_IMAGE_PATH_CHARS, path.c_str());
    return 0;
}

// The member bodies are defined in this source and not in the header, so a further kind needs its
// own instantiation here or it will not link.
template class CExchangeRestoreImpl<IUIExchangeRestore, ExchangeDatabaseRestoreKind>;
template class CExchangeRestoreImpl<IUIExchangeMailRestore, ExchangeMailboxRestoreKind>;
template class CExchangeRestoreImpl<IUIOutlookMailRestore, OutlookMailRestoreKind>;
