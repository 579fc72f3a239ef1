// The drive-letter, mount, network-account and system-information members
// of CUICommonImpl. Included by CUICommonImpl.h only.
#pragma once

#include <algorithm>

#include "StringUtil.h"
#include "frame/PathUtil.h"

// --- Mounted images.

template <class I>
DWORD CUICommonImpl<I>::GetMountInfo(_UI_MOUNT_INFO* pInfo, DWORD* pCount, DWORD dwVersion,
                                     DWORD dwMsgId, void* lpContext) {
    if (!pInfo || !pCount || *pCount == 0) return QM_ERROR(QMERR_INVALID);
    if (!m_lpCommandPack) return QM_ERROR(QMERR_NO_COMMAND_PACK);
    if (dwMsgId == 0) return QueryMountInfo(dwVersion, pInfo, pCount);
    return QueueTrackedCall(&CUICommonImpl::GetMountInfoInThread, pInfo, *pCount, dwVersion,
                            dwMsgId, lpContext);
}

template <class I>
DWORD CUICommonImpl<I>::GetMountCount(DWORD* pCount, DWORD dwVersion, DWORD dwMsgId,
                                      void* lpContext) {
    if (!pCount) return QM_ERROR(QMERR_INVALID);
    *pCount = 0;
    if (dwMsgId != 0)
        return QueueTrackedCall(&CUICommonImpl::GetMountCountInThread, dwVersion, dwMsgId,
                                lpContext);
    QueryMountInfo(dwVersion, nullptr, pCount);
    return 0;
}

template <class I>
DWORD CUICommonImpl<I>::QueryMountInfo(DWORD dwVersion, _UI_MOUNT_INFO* pInfo, DWORD* pCount,
                                       DWORD* pConverted) {
    return QueryMountedImages(m_lpCommandPack, dwVersion, pInfo, pCount, pConverted);
}

// The packet carries the records converted, never more than the room the
// GUI offered, whatever number the back end reports.
template <class I>
DWORD CUICommonImpl<I>::GetMountInfoInThread(_UI_MOUNT_INFO* pInfo, DWORD dwCount, DWORD dwVersion,
                                             DWORD dwMsgId, void* lpContext, HANDLE hEvent) {
    DWORD dwConverted = 0;
    const DWORD dwCode = QueryMountInfo(dwVersion, pInfo, &dwCount, &dwConverted);
    return NotifyResult(lpContext, dwMsgId, dwCode, pInfo,
                        dwConverted * static_cast<DWORD>(sizeof(_UI_MOUNT_INFO)));
}

template <class I>
DWORD CUICommonImpl<I>::GetMountCountInThread(DWORD dwVersion, DWORD dwMsgId, void* lpContext,
                                              HANDLE hEvent) {
    DWORD dwCount = 0;
    QueryMountInfo(dwVersion, nullptr, &dwCount);
    return NotifyResult(lpContext, dwMsgId, 0, &dwCount, sizeof dwCount);
}

// --- Drive letters.

template <class I>
DWORD CUICommonImpl<I>::GetAlreadyMountedLetters() {
    std::memset(m_szMountedLetters, 0, sizeof m_szMountedLetters);
    m_dwMountedLetterCount = 0;
    DWORD dwCount = 0;
    DWORD dwCode = GetMountCount(&dwCount, QM_VERSION_STAMP, 0, nullptr);
    if (dwCode != 0 || dwCount == 0) return dwCode;
    // The count may change between the two questions: the list asks for as
    // many records as the first answer named and reads no more than it got.
    const DWORD dwRoom = std::min(dwCount, QM_MOUNT_ROOM_LIMIT);
    std::unique_ptr<_UI_MOUNT_INFO[]> pInfo(new (std::nothrow) _UI_MOUNT_INFO[dwRoom]());
    if (!pInfo) return QM_ERROR(QMERR_ALLOC);
    dwCount = dwRoom;
    dwCode = GetMountInfo(pInfo.get(), &dwCount, QM_VERSION_STAMP, 0, nullptr);
    if (!QMSucceeded(dwCode)) return dwCode;
    const DWORD n = std::min(dwCount, dwRoom);
    for (DWORD i = 0; i < n; ++i) {
        const WCHAR cLetter = pInfo[i].partInfo.cDriveLetter;
        // Letters outside A-Z and repeated ones are not listed twice.
        if (AddDriveLetter(m_szMountedLetters, m_dwMountedLetterCount, cLetter))
            QM_LOG(3, "[Conductor] Already mounted driver letter : %c\n", cLetter);
    }
    return dwCode;
}

template <class I>
DWORD CUICommonImpl<I>::GetComputerLogicalDrives() {
    const DWORD dwDrives = ::GetLogicalDrives();
    QM_LOG(3, "[Conductor] GetComputerLogicalDrives nDrives = 0x%x\n", dwDrives);
    return dwDrives;
}

template <class I>
void CUICommonImpl<I>::GetUsedDriveLetters() {
    std::memset(m_szUsedLetters, 0, sizeof m_szUsedLetters);
    m_dwUsedLetterCount = 0;
    m_dwHasDriveA = 0;
    m_dwHasDriveB = 0;
    const DWORD dwDrives = GetComputerLogicalDrives();
    for (DWORD bit = 0; bit < QM_DRIVE_LETTER_COUNT; ++bit) {
        if (!(dwDrives & (1u << bit))) continue;
        if (bit == 0) m_dwHasDriveA = 1;
        if (bit == 1) m_dwHasDriveB = 1;
        const WCHAR cLetter = static_cast<WCHAR>(u'A' + bit);
        if (!IsMountedLetter(cLetter))
            AddDriveLetter(m_szUsedLetters, m_dwUsedLetterCount, cLetter);
    }
}

template <class I>
bool CUICommonImpl<I>::GetOSMainVer() {
    if (!m_lpCommandPack) return false;
    OSVERSIONINFOEXW version{};
    const DWORD dwCode = QueryBackEndOSVersion(m_lpCommandPack, &version);
    if (!QMSucceeded(dwCode)) {
        QM_LOG(3, "[Conductor] GetOSMainVer failed(0x%x)\n", dwCode);
        return false;
    }
    return MayOfferFloppyLetters(version);
}

// The size needed is counted from the letters that are written, so that it
// always matches them.
template <class I>
DWORD CUICommonImpl<I>::GetImageMountDrivers(WCHAR* pLetters, DWORD* pByteLength, DWORD dwRefresh) {
    if (!pByteLength) return QM_ERROR(QMERR_INVALID);
    if (dwRefresh) {
        const DWORD dwCode = GetAlreadyMountedLetters();
        QM_LOG(1, "[Conductor] GetImageMountDrivers() with result : 0x%x\n", dwCode);
        QM_LOG(1, "[Conductor] Mounted letter number = %d\n", m_dwMountedLetterCount);
        if (!QMSucceeded(dwCode)) return dwCode;
    }
    GetUsedDriveLetters();
    QM_LOG(1, "[Conductor] Used letter number = %d\n", m_dwUsedLetterCount);
    if (!GetOSMainVer()) {
        // Missing floppy letters stay reserved on such systems.
        if (!m_dwHasDriveA) AddDriveLetter(m_szUsedLetters, m_dwUsedLetterCount, u'A');
        if (!m_dwHasDriveB) AddDriveLetter(m_szUsedLetters, m_dwUsedLetterCount, u'B');
    }
    QM_LOG(1, "[Conductor] After filter A, B letters = %d\n", m_dwUsedLetterCount);

    WCHAR szFree[QM_DRIVE_LETTER_COUNT];
    DWORD dwFree = 0;
    for (DWORD i = 0; i < QM_DRIVE_LETTER_COUNT; ++i) {
        const WCHAR cLetter = static_cast<WCHAR>(u'A' + i);
        if (!IsUsedLetter(cLetter) && !IsMountedLetter(cLetter)) szFree[dwFree++] = cLetter;
    }
    const DWORD cbNeeded = dwFree * static_cast<DWORD>(sizeof(WCHAR));
    QM_LOG(1, "[Conductor] pDriverBuff = 0x%x, realBuffLen = %d, buffLen = %d\n",
           static_cast<DWORD>(reinterpret_cast<uintptr_t>(pLetters)), cbNeeded, *pByteLength);
    if (!pLetters || *pByteLength < cbNeeded) {
        *pByteLength = cbNeeded;
        return QM_ERROR(QMERR_BUFFER_SMALL);
    }
    *pByteLength = cbNeeded;
    for (DWORD i = 0; i < dwFree; ++i) {
        pLetters[i] = szFree[i];
        QM_LOG(1, "[Conductor] Unused driver letter : %c\n", szFree[i]);
    }
    return 0;
}

// --- Network paths and accounts. Passwords are sent to the back end and
// never logged.

template <class I>
DWORD CUICommonImpl<I>::SetPathAccount(const WCHAR* pPath, const WCHAR* pUser,
                                       const WCHAR* pPassword) {
    if (!pPath) return QM_ERROR(QMERR_INVALID);
    if (DWORD dwCode = CheckPathLength(pPath)) return dwCode;
    if (DWORD dwCode = CheckAccountLengths(pUser, pPassword)) return dwCode;
    if (!m_lpCommandPack) return QM_ERROR(QMERR_NO_COMMAND_PACK);
    if (IsCloudPath(pPath)) return 0;  // cloud accounts are not the back end's to keep
    _UI_NET_PATH record{};
    FillNetPath(&record, pPath, pUser, pPassword);
    return m_lpCommandPack->SetPathAccount(QM_VERSION_STAMP, &record);
}

template <class I>
DWORD CUICommonImpl<I>::GetPathAccount(const WCHAR* pPath, _UI_NET_ACCOUNT* pOut) {
    if (!m_lpCommandPack || !pOut) return QM_ERROR(QMERR_INVALID);
    *pOut = _UI_NET_ACCOUNT{};
    if (DWORD dwCode = CheckPathLength(pPath)) return dwCode;
    WCHAR szPath[QM_NET_PATH_FIELD_CHARS] = {};
    WStrCopyBounded(szPath, QM_NET_PATH_FIELD_CHARS, pPath);
    const _QM_REQ_HEADER header{QM_VERSION_STAMP, sizeof(_UI_NET_ACCOUNT)};
    const DWORD dwCode = m_lpCommandPack->GetPathAccount(&header, szPath, pOut, 0);
    // The back end's texts may lack a terminator; callers read them as texts.
    pOut->szUserName[QM_NET_USER_CHARS - 1] = 0;
    pOut->szPassword[QM_NET_PASSWORD_CHARS - 1] = 0;
    return dwCode;
}

template <class I>
DWORD CUICommonImpl<I>::ConnectNetworkPath(const WCHAR* pPath, const WCHAR* pUser,
                                           const WCHAR* pPassword, BYTE cFlag) {
    if (!pPath) return QM_ERROR(QMERR_INVALID);
    if (!m_lpCommandPack) return QM_ERROR(QMERR_NO_COMMAND_PACK);
    if (!pUser || !pUser[0]) return 0;
    if (DWORD dwCode = CheckPathLength(pPath)) return dwCode;
    if (DWORD dwCode = CheckAccountLengths(pUser, pPassword)) return dwCode;
    return ConnectParentFolders(m_lpCommandPack, pPath, pUser, pPassword, cFlag);
}

template <class I>
DWORD CUICommonImpl<I>::ConnectWithSavedAccount(const WCHAR* pPath, _UI_NET_ACCOUNT* pAccount,
                                                BYTE cFlag) {
    if (!pPath) return QM_ERROR(QMERR_INVALID);
    const DWORD dwCode = ConnectNetworkPath(pPath, pAccount ? pAccount->szUserName : nullptr,
                                            pAccount ? pAccount->szPassword : nullptr, cFlag);
    if (QMSucceeded(dwCode)) return dwCode;
    _UI_NET_ACCOUNT kept{};
    // No account kept (an empty user name) is no success: the first failure stands.
    if (!QMSucceeded(GetPathAccount(pPath, &kept)) || kept.szUserName[0] == 0) return dwCode;
    const DWORD dwRetry = ConnectNetworkPath(pPath, kept.szUserName, kept.szPassword, cFlag);
    if (!QMSucceeded(dwRetry)) return dwCode;
    if (pAccount) *pAccount = kept;
    return dwRetry;
}

template <class I>
DWORD CUICommonImpl<I>::DealFileCopyNetPathAccount(void* pTaskRecord) {
    if (!pTaskRecord) return QM_ERROR(QMERR_INVALID);
    BYTE* pTask = static_cast<BYTE*>(pTaskRecord);
    DWORD dwCode = ConnectWithSavedAccount(
        reinterpret_cast<const WCHAR*>(pTask + QM_TASK_IMAGE_PATH_OFFSET),
        reinterpret_cast<_UI_NET_ACCOUNT*>(pTask + QM_TASK_IMAGE_ACCOUNT_OFFSET), 0);
    QM_LOG(1, "DealFileCopyNetPathAccount Err = %ld", dwCode);
    dwCode = ConnectWithSavedAccount(
        reinterpret_cast<const WCHAR*>(pTask + QM_TASK_SECOND_PATH_OFFSET),
        reinterpret_cast<_UI_NET_ACCOUNT*>(pTask + QM_TASK_SECOND_ACCOUNT_OFFSET), 1);
    QM_LOG(1, "DealFileCopyNetPathAccount1 Err = %ld", dwCode);
    return dwCode;
}

// --- Requests passed on, the device state, the system information.

template <class I>
DWORD CUICommonImpl<I>::ForwardSlot162(void* pRequest) {
    if (!m_lpCommandPack) return QM_ERROR(QMERR_NO_COMMAND_PACK);
    return m_lpCommandPack->CommonForward162(QM_VERSION_STAMP, pRequest);
}

template <class I>
DWORD CUICommonImpl<I>::ForwardSlot163(void* pRequest) {
    if (!m_lpCommandPack) return QM_ERROR(QMERR_NO_COMMAND_PACK);
    return m_lpCommandPack->CommonForward163(QM_VERSION_STAMP, pRequest);
}

template <class I>
DWORD CUICommonImpl<I>::ForwardSlot168(DWORD dwValue) {
    if (!m_lpCommandPack) return QM_ERROR(QMERR_NO_COMMAND_PACK);
    return m_lpCommandPack->CommonForward168(dwValue, 0);
}

template <class I>
DWORD CUICommonImpl<I>::QueryDeviceState(DWORD* pState, DWORD dwVersion) {
    if (!m_lpCommandPack) return QM_ERROR(QMERR_NO_COMMAND_PACK);
    if (!pState) return QM_ERROR(QMERR_INVALID);
    // The back end marks in the common context when it need not be asked.
    constexpr size_t kDeviceStateByte = 3554;
    if (m_CommonContext[kDeviceStateByte] == 1) {
        *pState = 2;
        return 0;
    }
    const _QM_REQ_HEADER header{dwVersion, sizeof(DWORD)};
    return m_lpCommandPack->QueryDeviceState(&header, pState, 0);
}

template <class I>
DWORD CUICommonImpl<I>::GetSystemInfo(_UI_SYSTEM_INFO* pOut) {
    if (!pOut) return QM_ERROR(QMERR_INVALID);
    FillSystemInfo(pOut);
    return 0;
}
