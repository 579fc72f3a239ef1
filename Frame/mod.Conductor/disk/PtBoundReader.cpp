#include "disk/PtBoundReader.h"

#include <cstring>
#include <new>

#include "ImageRecords.h"
#include "QMResult.h"
#include "disk/ImageDisk.h"
#include "disk/VirtualDisk.h"
#include "frame/CodeLog.h"

namespace {

constexpr size_t kReplyHead = sizeof(DWORD);  // the reply's first u32, before the blob

// The request held the image password: it is cleared before the stack frame
// goes, with stores the compiler keeps.
void WipeRequest(_DISK_ADJUST_REQUEST& body) {
    volatile BYTE* p = reinterpret_cast<volatile BYTE*>(&body);
    for (size_t i = 0; i < sizeof body; ++i) p[i] = 0;
}

// True when the blob at `p` holds no more entries than `cbRoom` bytes.
bool BlobFits(const BYTE* p, size_t cbRoom) {
    _DISK_LAYOUT head{};
    if (cbRoom < sizeof head) return false;
    std::memcpy(&head, p, sizeof head);
    return sizeof head + UINT64{head.dwCount} * sizeof(_DISK_LAYOUT_ENTRY) <= cbRoom;
}

}  // namespace

CPtBoundReader::CPtBoundReader(ICommandPack* pCommandPack, const BYTE* pImageId)
    : m_lpCommandPack(pCommandPack) {
    if (pImageId) std::memcpy(m_cImageId, pImageId, sizeof m_cImageId);
}

CPtBoundReader::~CPtBoundReader() = default;

void CPtBoundReader::Release() {
    delete this;
}

bool CPtBoundReader::Allocate(size_t cb) {
    m_pReply.reset();
    m_dwBufferSize = 0;
    m_pReply.reset(new (std::nothrow) BYTE[cb]());
    if (!m_pReply) return false;
    m_dwBufferSize = static_cast<DWORD>(cb);
    return true;
}

const _DISK_LAYOUT* CPtBoundReader::GetDiskAdjustSize(DWORD dwDiskNo, std::u16string strImagePath,
                                                      std::u16string strPassword,
                                                      const void* pVersion) {
    if (strImagePath.empty() || !m_lpCommandPack || !pVersion) return nullptr;
    // Texts that do not fit their fields are refused: a cut path names
    // another image, a cut password is another password.
    if (strImagePath.size() >= DISK_ADJUST_PATH_CHARS ||
        strPassword.size() >= DISK_ADJUST_PASSWORD_CHARS) {
        QM_LOG(3, "[Conductor] GetDiskAdjustSize: image path or password too long\n");
        return nullptr;
    }
    CommandHeader header{QM_VERSION_STAMP, 0};
    if (IsTapePath(strImagePath.c_str())) {
        QM_LOG(1, "[Conductor] GetDiskAdjustSize: the image lies on a tape\n");
        header.dwVersion = QM_TAPE_VERSION_STAMP;
    }
    _DISK_ADJUST_REQUEST body{};
    std::memcpy(body.szImagePath, strImagePath.data(), strImagePath.size() * sizeof(WCHAR));
    std::memcpy(body.szPassword, strPassword.data(), strPassword.size() * sizeof(WCHAR));
    std::memcpy(body.cImageId, m_cImageId, sizeof body.cImageId);
    std::memcpy(body.cVersion, pVersion, sizeof body.cVersion);
    body.dwDiskNo = dwDiskNo;

    DWORD dwCapacity = DISK_LAYOUT_FIRST_OFFER;
    for (int attempt = 0;; ++attempt) {
        body.dwCapacity = dwCapacity;
        header.u64Size = UINT64{dwCapacity} + kReplyHead;
        if (!Allocate(dwCapacity + kReplyHead)) break;
        const DWORD code = m_lpCommandPack->GetDiskAdjustSize(&header, &body, m_pReply.get(), 0);
        if (QMSucceeded(code)) {
            WipeRequest(body);
            if (!BlobFits(m_pReply.get() + kReplyHead, dwCapacity)) {
                QM_LOG(
                    3,
                    "[Conductor] GetDiskAdjustSize: disk %d: the blob claims more than %d bytes\n",
                    dwDiskNo, dwCapacity);
                return nullptr;
            }
            return reinterpret_cast<const _DISK_LAYOUT*>(m_pReply.get() + kReplyHead);
        }
        // One more try after any failure, only when the back end names a
        // larger room that a full blob can need.
        DWORD dwNeeded = 0;
        std::memcpy(&dwNeeded, m_pReply.get(), sizeof dwNeeded);
        if (attempt > 0 || dwNeeded <= dwCapacity || dwNeeded > DISK_LAYOUT_MAX_BYTES) {
            QM_LOG(3, "[Conductor] GetDiskAdjustSize: disk %d: 0x%X (needed %d)\n", dwDiskNo, code,
                   dwNeeded);
            break;
        }
        dwCapacity = dwNeeded;
    }
    WipeRequest(body);
    return nullptr;
}

const _DISK_LAYOUT* CPtBoundReader::GetLocalDiskAdjustSize(DWORD dwDiskNo) {
    CVirtualDisk* pList = CVirtualDisk::GetInstance(m_lpCommandPack);
    if (!pList) return nullptr;
    DWORD dwCapacity = BOUND_READER_FIRST_ENTRIES;
    for (;;) {
        if (!Allocate(sizeof(_DISK_LAYOUT) + size_t{dwCapacity} * sizeof(_DISK_LAYOUT_ENTRY)))
            return nullptr;
        auto* pHead = reinterpret_cast<_DISK_LAYOUT*>(m_pReply.get());
        pHead->dwCount = dwCapacity;
        pHead->dwDiskNo = dwDiskNo;
        DWORD dwCount = dwCapacity;
        const DWORD code = pList->GetLayoutBlob(
            dwDiskNo, reinterpret_cast<_DISK_LAYOUT_ENTRY*>(m_pReply.get() + sizeof(_DISK_LAYOUT)),
            &dwCount);
        pHead->dwCount = dwCount;
        if (QMSucceeded(code)) return dwCount <= dwCapacity ? pHead : nullptr;
        // Again only while the list names a larger count, within its cap.
        if (QMErrorNumber(code) != QMERR_NO_MEMORY || dwCount <= dwCapacity ||
            dwCount > DISK_LAYOUT_MAX_ENTRIES)
            return nullptr;
        dwCapacity = dwCount;
    }
}
