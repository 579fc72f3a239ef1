/*
 * Lays out the restore summary as a fixed head followed by equally sized group names, and checks a
 * selection blob's stated length before a caller copies by it. The writer takes no buffer size, so
 * the caller must have checked the room first.
 */
#include "files/FileRestoreSummary.h"

#include <cstring>

#include "files/ImageSourceBlock.h"

void WriteFileRestoreSummary(BYTE* pOut, std::u16string_view imagePath, const _QM_VERSION& version,
                             std::u16string_view target, bool bOptionB,
                             const std::vector<std::u16string>& groups) {
    std::memset(pOut, 0, static_cast<size_t>(DiskFileRestoreInfoSize(groups.size())));
    _UI_DISK_FILE_RESTORE_INFO head{};
    // "D:\bak\a.img" gives "a.img"; a path without a backslash is used whole.
    const size_t slash = imagePath.rfind(u'\\');
    PutTextField(head.szImageFileName,
                 imagePath.substr(slash == std::u16string_view::npos ? 0 : slash + 1));
    static_assert(offsetof(_QM_VERSION, wYear) == 24 && sizeof(_QM_VERSION) == 32);
    std::memcpy(head.cVersionDate, reinterpret_cast<const BYTE*>(&version) + 24,
                sizeof head.cVersionDate);
    PutTextField(head.szDestination, target);
    head.dwOptionBit4 = bOptionB ? 1 : 0;
    head.dwGroupCount = static_cast<DWORD>(groups.size());
    constexpr size_t kNamesAt = offsetof(_UI_DISK_FILE_RESTORE_INFO, szGroupNames);
    // Stops where the names begin; the loop writes those straight into pOut, entry i at kNamesAt
    // plus i name sizes.
    std::memcpy(pOut, &head, kNamesAt);
    for (size_t i = 0; i < groups.size(); ++i) {
        WCHAR szName[QM_RESTORE_GROUP_NAME_CHARS];
        PutTextField(szName, groups[i]);
        std::memcpy(pOut + kNamesAt + i * sizeof szName, szName, sizeof szName);
    }
}

bool SelectionBlobLength(const BYTE* pBlob, DWORD cbHeld, DWORD* pcbLength) {
    if (!pBlob || cbHeld < QM_SELECTION_BLOB_MIN_SIZE) return false;
    DWORD cbLength = 0;
    std::memcpy(&cbLength, pBlob + QM_SELECTION_LENGTH_AT, sizeof cbLength);
    // With 100 bytes held, 12 to 100 pass and 101 is refused, leaving *pcbLength unwritten.
    if (cbLength < QM_SELECTION_BLOB_MIN_SIZE || cbLength > cbHeld) return false;
    *pcbLength = cbLength;
    return true;
}
