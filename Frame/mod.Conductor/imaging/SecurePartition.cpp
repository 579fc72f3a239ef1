/*
 * Passes secure-partition operations on to the command pack and fetches the list of secure images
 * for the GUI. The operations hand the caller's record through as it is. GetSecureImageList is
 * meant for two calls, one without an array to learn the count and one with it; the records come
 * back through a buffer of its own, and ToSecureDisplayPath then rewrites their device paths for
 * display.
 */
#include "imaging/SecurePartition.h"

#include <cstring>
#include <memory>
#include <new>
#include <string_view>

#include "Platform.h"

namespace {

constexpr std::u16string_view kDevicePrefix = u"\\\\.\\";
constexpr std::u16string_view kDisplayPrefix = u"QMSecure\\";
constexpr size_t kRecordSize = sizeof(_SECURE_IMAGE_RECORD);

}  // namespace

// Rewrites the field in place and clears all of it, so pField must have room for
// QM_SECURE_PATH_CHARS characters.
void ToSecureDisplayPath(WCHAR* pField) {
    if (!pField) return;
    // A path from the back end is read within its field, terminated or not.
    const std::u16string_view path(pField, WideLengthBounded(pField, QM_SECURE_PATH_CHARS));
    // The first match is replaced wherever it stands: "\\.\X\a.kri" is shown as
    // "QMSecure\X\a.kri".
    const size_t at = path.find(kDevicePrefix);
    std::u16string shown;
    if (at == std::u16string_view::npos) {
        shown.assign(path);
    } else {
        shown.assign(path.substr(0, at));
        shown.append(kDisplayPrefix);
        shown.append(path.substr(at + kDevicePrefix.size()));
    }
    // The new prefix is five characters longer than the old one, so a nearly full field can
    // overflow; the end is cut to leave room for the terminator. The text was built aside because
    // path still points into the field cleared next.
    if (shown.size() > QM_SECURE_PATH_CHARS - 1) shown.resize(QM_SECURE_PATH_CHARS - 1);
    std::memset(pField, 0, QM_SECURE_PATH_CHARS * sizeof(WCHAR));
    std::memcpy(pField, shown.data(), shown.size() * sizeof(WCHAR));
}

DWORD CUISecurePartition::SecurePartitionOp29(void* pRecord) {
    return Forward(&ICommandPack::SecurePartitionOp214, pRecord);
}
DWORD CUISecurePartition::SecurePartitionOp30(void* pRecord) {
    return Forward(&ICommandPack::SecurePartitionOp215, pRecord);
}
DWORD CUISecurePartition::SecurePartitionOp31(void* pRecord) {
    return Forward(&ICommandPack::SecurePartitionOp216, pRecord);
}
DWORD CUISecurePartition::SecurePartitionOp33(void* pRecord) {
    if (!m_lpCommandPack) return QM_ERROR(QMERR_SECURE_NO_PACK);
    // The second header value is the reply size, 0 here because no reply buffer is passed.
    const CommandHeader header{QM_VERSION_STAMP, 0};
    return m_lpCommandPack->OpenImageSession(&header, pRecord, 0);
}
DWORD CUISecurePartition::SecurePartitionOp34(void* pRecord) {
    if (!m_lpCommandPack) return QM_ERROR(QMERR_SECURE_NO_PACK);
    const CommandHeader header{QM_VERSION_STAMP, 0};
    return m_lpCommandPack->CloseImageSession(&header, pRecord, 0);
}
DWORD CUISecurePartition::SecurePartitionOp35(void* pRecord) {
    return Forward(&ICommandPack::SecurePartitionOp221, pRecord);
}

DWORD CUISecurePartition::GetSecureImageList(_SECURE_IMAGE_RECORD* pRecords, DWORD* pCount) {
    if (!m_lpCommandPack) return QM_ERROR(QMERR_SECURE_NO_PACK);
    if (!pCount) return QM_ERROR(QMERR_INVALID);
    if (!pRecords) {
        const CommandHeader header{QM_VERSION_STAMP, sizeof(DWORD)};
        return m_lpCommandPack->GetSecureImageCount(&header, pCount, 0);
    }
    const DWORD dwCapacity = *pCount;
    // Computed in 64 bits, so a huge capacity is caught by the test below and does not wrap to a
    // small buffer.
    const UINT64 cbReply = UINT64{dwCapacity} * kRecordSize + sizeof(DWORD);
    if (cbReply > 0xFFFFFFFFu) return QM_ERROR(QMERR_INVALID);
    std::unique_ptr<BYTE[]> pReply(new (std::nothrow) BYTE[cbReply]);
    if (!pReply) return QM_ERROR(QMERR_ALLOC);
    std::memset(pReply.get(), 0, cbReply);
    // The leading DWORD carries the room on the way out and is read as the record count on the way
    // back.
    std::memcpy(pReply.get(), &dwCapacity, sizeof dwCapacity);
    const CommandHeader header{QM_VERSION_STAMP, cbReply};
    const DWORD dwCode = m_lpCommandPack->GetSecureImageList(&header, pReply.get(), 0);
    // On failure neither the caller's count nor the array has been touched.
    if (dwCode != 0) return dwCode;
    DWORD dwCount = 0;
    std::memcpy(&dwCount, pReply.get(), sizeof dwCount);
    // More records than the room would overrun the reply and the GUI's
    // array: nothing is copied, and the GUI learns the number.
    if (dwCount > dwCapacity) {
        *pCount = dwCount;
        // With room for 4 and 6 records reported, *pCount becomes 6 and the caller can retry with
        // a larger array.
        return QM_ERROR(QMERR_BUFFER_SMALL);
    }
    *pCount = dwCount;
    // The count was checked against the capacity, so this stays within both the reply and the
    // caller's array. The paths are converted afterwards in the caller's copy.
    if (dwCount) std::memcpy(pRecords, pReply.get() + sizeof(DWORD), size_t{dwCount} * kRecordSize);
    for (DWORD i = 0; i < dwCount; ++i) ToSecureDisplayPath(pRecords[i].szImagePath);
    return 0;
}
