#include "disk/ImageDisk.h"

#include "StringUtil.h"
#include "disk/DiskConvert.h"

bool IsTapePath(const WCHAR* pszPath) {
    if (!pszPath) return false;
    for (size_t i = 0; QM_TAPE_PATH_PREFIX[i]; ++i)
        if (pszPath[i] != QM_TAPE_PATH_PREFIX[i]) return false;
    return true;
}

CImageDisk::CImageDisk(ICommandPack* pCommandPack) : m_lpCommandPack(pCommandPack) {}

CImageDisk::~CImageDisk() = default;

DWORD CImageDisk::GetPartitionInfoByLetter(BYTE cLetter, _UI_PARTITION_INFO* pOut) {
    if (!pOut) return QM_ERROR(QMERR_INVALID);
    if (!m_bLoaded) return QM_ERROR(QMERR_NO_LAYOUT);
    // 0 is what a record without a letter holds: no partition carries it.
    if (cLetter != 0)
        for (const _IMAGE_PT_INFO& r : m_records)
            if (r.ptInfo.cDriveLetter == cLetter) return ConvertPtInfoToUI(&r.ptInfo, pOut);
    return QM_ERROR(QMERR_NO_MATCHING_PARTITION);
}
