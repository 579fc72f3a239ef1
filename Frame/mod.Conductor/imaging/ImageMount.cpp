/*
 * Collects partitions to mount under drive letters and sends them to the back end as one request,
 * and dismounts single letters. AddMount checks and copies an entry into the pending list; Execute
 * lays out a head followed by one entry per pending mount, with location and passwords taken from
 * the base object. Execute does not empty the list, so ClearPendingMounts has to come before a new
 * batch. Unmount works without the list: it turns the letter into a drive mask and calls the back
 * end directly, or queues UnmountAndReport when a message id is given.
 */
#include "imaging/ImageMount.h"

#include <cstring>
#include <memory>
#include <new>

#include "StringUtil.h"

namespace {

constexpr DWORD kLetterCount = 26;

// A list of what is accepted: a file system code not named here, including one added later, is
// refused by AddMount.
bool IsMountableFileSystem(BYTE cCode) {
    switch (cCode) {
    case FS_FAT12:
    case FS_FAT16:
    case FS_FAT32:
    case FS_NTFS:
    case FS_REFS:
        return true;
    default:
        return false;
    }
}

// The letter's distance from 'A', either case; -1 outside A-Z.
int DriveNumberOf(char cLetter) {
    // The cast makes bytes from 0x80 up negative whether plain char is signed or not, so they end
    // as -1. 'c' is 99, becomes 67 and gives 2, the same as 'C'; '[' gives 26 and is refused.
    int c = static_cast<signed char>(cLetter);
    if (c >= 'a') c -= 'a' - 'A';
    c -= 'A';
    return c >= 0 && c < static_cast<int>(kLetterCount) ? c : -1;
}

// Copies the text into the field when it fits with its terminator.
template <size_t N>
bool PutText(WCHAR (&field)[N], const std::u16string& text) {
    // N counts the terminator, so a text of N - 1 characters is the longest taken. No terminator
    // is written: the field must be zeroed beforehand, as the head in Execute is.
    if (text.size() >= N) return false;
    std::memcpy(field, text.data(), text.size() * sizeof(WCHAR));
    return true;
}

}  // namespace

DWORD CUIImageMount::ClearPendingMounts() {
    m_PendingMounts.clear();
    return 0;
}

// The version and partition are copied into the entry, so the caller's records may go away after
// the call. A refused or failed call leaves the list as it was.
DWORD CUIImageMount::AddMount(const _QM_VERSION* pVersion, const _UI_PARTITION_INFO* pPartition,
                              char cLetter) {
    if (!pVersion || !pPartition) return QM_ERROR(QMERR_INVALID);
    if (!IsMountableFileSystem(pPartition->cFileSystem)) return QM_ERROR(QMERR_NOT_MOUNTABLE);
    QM_LOG(3, "[Conductor] Add mount pt = %d , disk = %d , nDrive = %d\n", pPartition->cPartNo,
           pPartition->cDiskNo, static_cast<signed char>(cLetter));
    QM_LOG(3,
           "[Conductor] Add mount QM_VERSION : qmVersion.ImgFileNo = %d , qmVersion.ImgFileNum = %d "
           ", qmVersion.VolumeNum = %d\n",
           pVersion->dwImgFileNo, pVersion->wImgFileNum, pVersion->wVolumeNum);
    // A letter outside A-Z would reach the back end as a negative or
    // foreign drive number.
    const int nDrive = DriveNumberOf(cLetter);
    if (nDrive < 0) return QM_ERROR(QMERR_INVALID);
    PendingMountEntry entry;
    std::memcpy(&entry.version, pVersion, sizeof entry.version);
    std::memcpy(&entry.partition, pPartition, sizeof entry.partition);
    entry.cDriveNumber = static_cast<BYTE>(nDrive);
    try {
        m_PendingMounts.push_back(entry);
    } catch (const std::bad_alloc&) {
        return QM_ERROR(QMERR_NO_MEMORY);
    }
    return 0;
}

DWORD CUIImageMount::Execute(DWORD, DWORD, void*) {
    if (!m_lpCommandPack) return QM_ERROR(QMERR_NO_COMMAND_PACK);
    if (m_PendingMounts.empty()) return QM_ERROR(QMERR_INVALID);
    const size_t n = m_PendingMounts.size();
    const size_t cbRequest = MountImageRequestSize(n);
    // The size is handed to the back end as a DWORD; a larger one would be cut and no longer match
    // the buffer.
    if (cbRequest > 0xFFFFFFFFu) return QM_ERROR(QMERR_NO_MEMORY);
    std::unique_ptr<BYTE[]> pRequest(new (std::nothrow) BYTE[cbRequest]());
    if (!pRequest) return QM_ERROR(QMERR_NO_MEMORY);

    MountImageRequestHead head{};
    head.dwCount = static_cast<DWORD>(n);
    head.dwScheduleKind = MOUNT_SCHEDULE_KIND;
    // A text cut to its field would name another file or account: refused.
    {
        ImageLocationTexts texts = this->CopyImageLocation();
        const bool bFits = PutText(head.szImagePath, texts.strImagePath) &&
                           PutText(head.szUserName, texts.strAccountUser) &&
                           PutText(head.szPassword, texts.strAccountPassword) &&
                           PutText(head.szImagePassword, texts.strImagePassword);
        // Both password copies are wiped before bFits is looked at, so the refusing path drops
        // them too.
        std::fill(texts.strAccountPassword.begin(), texts.strAccountPassword.end(), u'\0');
        std::fill(texts.strImagePassword.begin(), texts.strImagePassword.end(), u'\0');
        if (!bFits) {
            std::memset(&head, 0, sizeof head);
            return QM_ERROR(QMERR_INVALID);
        }
    }
    const _QM_VERSION& version = m_PendingMounts.front().version;
    // The head has room for one version, and the first pending mount supplies it. The versions
    // kept with later entries are not sent.
    head.version = version;
    QM_LOG(3,
           "[Conductor] Mount ExecuteTask : qmVersion.ImgFileNo = %d , qmVersion.ImgFileNum = %d "
           ", qmVersion.VolumeNum = %d\n",
           version.dwImgFileNo, version.wImgFileNum, version.wVolumeNum);
    BYTE* pEntries = pRequest.get() + sizeof head;
    for (size_t i = 0; i < n; ++i) {
        const PendingMountEntry& pending = m_PendingMounts[i];
        // Zeroed first, since just the disk and partition numbers of ptInfo are filled here.
        MountRequestEntry entry{};
        entry.ptInfo.cDiskNo = pending.partition.cDiskNo;
        entry.ptInfo.cPartNo = pending.partition.cPartNo;
        entry.nDriveNumber = static_cast<signed char>(pending.cDriveNumber);
        QM_LOG(3, "[Conductor] Mount nDriver = %d , pt = %d , disk = %d\n", entry.nDriveNumber,
               entry.ptInfo.cPartNo, entry.ptInfo.cDiskNo);
        std::memcpy(pEntries + i * sizeof entry, &entry, sizeof entry);
    }
    // The head must be complete before it is copied into the buffer, so the GUID is fetched ahead
    // of that copy.
    this->GetImageGuid(&head.imageGuid);
    std::memcpy(pRequest.get(), &head, sizeof head);
    std::memset(&head, 0, sizeof head);
    const DWORD code = m_lpCommandPack->MountImage(QM_VERSION_STAMP, pRequest.get(),
                                                   static_cast<DWORD>(cbRequest), 0);
    std::memset(pRequest.get(), 0, cbRequest);  // the passwords go no further
    return code;
}

DWORD CUIImageMount::Unmount(char cLetter, DWORD dwValue, DWORD dwMsgId, void* lpContext) {
    if (!m_lpCommandPack) return QM_ERROR(QMERR_NO_COMMAND_PACK);
    const int nDrive = DriveNumberOf(cLetter);
    if (nDrive < 0) return QM_ERROR(QMERR_INVALID);
    // One bit per letter, A being bit 0: 'C' gives drive number 2 and mask 0x4, 'Z' gives bit 25.
    const DWORD dwMask = DWORD{1} << nDrive;
    // Without a message id there is nothing to post, so the caller waits and gets the dismount
    // result itself. Otherwise the return value is that of the queueing.
    if (dwMsgId == 0) return m_lpCommandPack->DismountImage(dwValue, dwMask, 0);
    return this->QueueUntrackedCall(&CUIImageMount::UnmountAndReport, dwMask, dwValue, dwMsgId,
                                    lpContext);
}

DWORD CUIImageMount::IgnorePointer(void*) {
    return 0;
}

DWORD CUIImageMount::UnmountAndReport(DWORD dwDriveMask, DWORD dwValue, DWORD dwMsgId,
                                      void* lpContext) {
    // The command pack is tested again because this body runs later than the test in Unmount. Note
    // the order: the mask comes first in this method, the value first in DismountImage.
    const DWORD code = m_lpCommandPack ? m_lpCommandPack->DismountImage(dwValue, dwDriveMask, 0)
                                       : QM_ERROR(QMERR_NO_COMMAND_PACK);
    const DWORD payload[2] = {code, 0};
    this->m_queuedCalls.AnswerUnderWay();
    // The dismount result travels in the first DWORD of the payload; the return value tells how
    // the notification went.
    return this->NotifyCallback(lpContext, dwMsgId, payload, sizeof payload);
}
