/*
 * Prepares the check of a backup image and sends it through the command-pack method that belongs
 * to the image's kind. SetCheckInfo must run first: it connects the location, reads the image
 * information, derives the kind from its flags, stores path and password in the base object and
 * fetches the last version. It zeroes the kind early and sets it again after the last step has
 * succeeded, so a nonzero kind is what opens Execute. Execute then has FillRequest join the kept
 * members with the base object's location texts into one request, sends it and wipes it.
 */
#include "imaging/ImageCheck.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <vector>

#include "StringUtil.h"
#include "base/ImageVersions.h"
#include "frame/TaskConverters.h"

namespace {

struct KindRow {
    DWORD dwFlag;
    DWORD dwKind;
};
// In the order the flags are looked at: the first set one decides.
constexpr KindRow kKinds[] = {{0x4, 1},   {0x80, 1}, {0x2, 2}, {0x10, 3},
                              {0x200, 6}, {0x20, 4}, {0x40, 5}};

using CheckSlot = DWORD (ICommandPack::*)(DWORD, const void*, DWORD);
// The call goes through pfnCheck; dwSlot is just the number that is logged and that
// ImageCheckSlotOf returns. The two must be changed together, or the log names a slot that was not
// called.
struct SlotRow {
    DWORD dwKind;
    DWORD dwSlot;
    CheckSlot pfnCheck;
};
constexpr SlotRow kSlots[] = {
    {1, 64, &ICommandPack::CheckImageKind1},  {2, 63, &ICommandPack::CheckImageKind2},
    {3, 178, &ICommandPack::CheckImageKind3}, {4, 251, &ICommandPack::CheckImageKind4},
    {5, 279, &ICommandPack::CheckImageKind5}, {6, 179, &ICommandPack::CheckImageKind6}};

const SlotRow* SlotRowOf(DWORD dwKind) {
    for (const SlotRow& row : kSlots)
        if (row.dwKind == dwKind) return &row;
    return nullptr;
}

// The option word's bits 2-9 (the mode) and 11-31 (the elapsed time).
constexpr DWORD kModeShift = 2;
// Sent when no mode flag is given: 7 << 2 puts 0x1C into the option word.
constexpr DWORD kModeWithoutFlag = 7;
constexpr DWORD kElapsedShift = 11;
// 21 bits, the room left above bit 10. A larger elapsed value loses its high bits: 0x200001 is
// sent as 1.
constexpr DWORD kElapsedMask = 0x1FFFFF;

// Overwrites the characters in place and keeps the length, so the buffer that held the password is
// the one that gets zeroed.
void Wipe(std::u16string& text) {
    std::fill(text.begin(), text.end(), u'\0');
}

}  // namespace

// The table order matters when several flags are set: 0x82 holds 0x80 and 0x2 and gives kind 1,
// 0x220 holds 0x200 and 0x20 and gives kind 6.
DWORD ImageCheckKindOf(DWORD dwFlags) {
    for (const KindRow& row : kKinds)
        if (dwFlags & row.dwFlag) return row.dwKind;
    return 0;
}

DWORD ImageCheckSlotOf(DWORD dwKind) {
    const SlotRow* row = SlotRowOf(dwKind);
    return row ? row->dwSlot : 0;
}

// With "D:\bak\old.kri" and the name "disk", the last backslash is at 6, the first seven
// characters are kept and the result is "D:\bak\disk.kri". A refused name is no error: the caller
// goes on with the path it had.
std::u16string KeepImageName(const std::u16string& path, const WCHAR* pName, size_t cchName,
                             size_t cchMax) {
    const std::u16string name = MakeWString(pName, cchName);
    const size_t slash = path.rfind(u'\\');
    if (slash == std::u16string::npos || name.empty()) return path;
    // A name that is no plain file name would lead the check to another
    // folder or file.
    if (name.find_first_of(u"\\/:") != std::u16string::npos ||
        name.find(u"..") != std::u16string::npos)
        return path;
    std::u16string renamed = path.substr(0, slash + 1) + name + u".kri";
    // Strictly less, because cchMax counts the terminator: with a bound of 260, a new path of 259
    // characters is taken and one of 260 is dropped.
    return renamed.size() < cchMax ? renamed : path;
}

DWORD CImageCheck::SetCheckInfo(const WCHAR* pImagePath, const GUID* pImageId, DWORD dwKeepName,
                                const WCHAR* pImagePassword, DWORD dwLocationKind,
                                const WCHAR* pAccountPassword, const WCHAR* pUser,
                                DWORD dwModeFlag) {
    // One bound for the path: the request holds 259 characters and the
    // terminator, and the location setter takes no more.
    if (!pImagePath || !pImagePath[0] || !WStrFits(pImagePath, QM_CHECK_PATH_CHARS) ||
        !WStrFits(pImagePassword, QM_IMAGE_PASSWORD_CHARS) ||
        !WStrFits(pUser, QM_IMAGE_USER_CHARS) ||
        !WStrFits(pAccountPassword, QM_IMAGE_ACCOUNT_PASSWORD_CHARS))
        return QM_ERROR(QMERR_INVALID);
    if (!m_lpCommandPack) return QM_ERROR(QMERR_NO_COMMAND_PACK);
    // A null id is sent as an all-zero GUID; the same id then goes into the information, count and
    // version calls.
    const GUID id = pImageId ? *pImageId : GUID{};

    // The account that connects (the given one, or the one the back end
    // keeps for the path) is the one used from here on; a location that
    // cannot be connected is still checked: the back end may reach it.
    _UI_NET_ACCOUNT account{};
    WStrCopyBounded(account.szUserName, QM_NET_USER_CHARS, pUser);
    WStrCopyBounded(account.szPassword, QM_NET_PASSWORD_CHARS, pAccountPassword);
    const DWORD dwConnect = this->ConnectWithSavedAccount(pImagePath, &account, 0);
    if (!QMSucceeded(dwConnect))
        QM_LOG(3, "[Conductor] ImageCheck connect location failed(0x%x)\n", dwConnect);

    // Nothing is left to check until the whole call has succeeded.
    m_dwImageKind = 0;
    m_ImageInfo = _QM_IMAGE_INFO{};
    m_CheckVersion = _QM_VERSION{};
    // These two stay set even when a later step fails. That does no harm to Execute, which stops
    // at kind 0 before it reads them.
    m_dwLocationKind = dwLocationKind;
    m_dwModeFlag = dwModeFlag;

    _QM_IMAGE_INFO info{};
    // This asks with the path as given, since the name for a renamed path comes out of this very
    // answer.
    DWORD code = ReadImageInfo(pImagePath, pImagePassword, id, &info);
    // Only the unreadable-image error ends the call here. After another failure info is all zero,
    // so the kind is 0 and the remaining steps still run; if they succeed, SetCheckInfo returns 0
    // and Execute answers not supported.
    if (QMErrorNumber(code) == QMERR_IMAGE_UNREADABLE) return QM_ERROR(QMERR_IMAGE_NOT_READ);
    const DWORD dwKind = ImageCheckKindOf(info.dwFlags);

    try {
        std::u16string path = pImagePath;
        // Zero is the case that swaps the file name for the one in the image information; a
        // nonzero value leaves the caller's path alone.
        if (dwKeepName == 0)
            path = KeepImageName(path, info.szName, QM_IMAGE_INFO_NAME_CHARS, QM_CHECK_PATH_CHARS);
        // The texts fit (checked above), so a failure here is the
        // connection's, which does not stop the check either.
        code = this->SetImageLocation(path.c_str(), account.szUserName, account.szPassword, 0);
        if (!QMSucceeded(code))
            QM_LOG(3, "[Conductor] ImageCheck connect image path failed(0x%x)\n", code);
    } catch (const std::bad_alloc&) {
        // This return skips the wipe after the block, so the account is cleared here as well.
        std::memset(&account, 0, sizeof account);
        return QM_ERROR(QMERR_NO_MEMORY);
    }
    std::memset(&account, 0, sizeof account);
    // Unlike a failed connection, a refused password ends the call. It has to be set before
    // ReadLastVersion, which takes path and password from CopyImageLocation and not from
    // arguments.
    code = this->SetImagePassword(nullptr, pImagePassword);
    if (!QMSucceeded(code)) return code;

    DWORD dwCount = 0;
    // The count sizes the reply buffer of the version list and limits how many records are
    // believed in it.
    code = this->GetVersionCount(dwCount, &id, QM_CHECK_VERSION_COUNT_WORD, 0, nullptr);
    if (!QMSucceeded(code)) return code;
    _QM_VERSION version{};
    code = ReadLastVersion(dwCount, id, &version);
    if (!QMSucceeded(code)) return code;

    // Stored together at the end, so that information, kind and version belong to the same image.
    // An early return above leaves the kind at 0.
    m_ImageInfo = info;
    m_dwImageKind = dwKind;
    m_CheckVersion = version;
    QM_LOG(1, "[Conductor] ImageCheck image kind %d, flags 0x%x, version %d\n", dwKind,
           info.dwFlags, version.dwKey);
    return 0;
}

DWORD CImageCheck::ReadImageInfo(const WCHAR* pPath, const WCHAR* pImagePassword, const GUID& id,
                                 _QM_IMAGE_INFO* pInfo) {
    ImageIdentBlock block{};
    WStrCopyField(block.szImagePath, QM_IMAGE_PATH_FIELD_CHARS, pPath);
    WStrCopyField(block.szPassword, QM_IMAGE_PASSWORD_CHARS, pImagePassword);
    block.guid = id;
    const _QM_REQ_HEADER header{QM_VERSION_STAMP, sizeof(_QM_IMAGE_INFO)};
    const DWORD code = m_lpCommandPack->GetImageInfo(&header, &block, pInfo, 0);
    // The block holds the image password, so it is cleared before the result is looked at.
    std::memset(&block, 0, sizeof block);
    if (!QMSucceeded(code)) *pInfo = _QM_IMAGE_INFO{};
    return code;
}

// Fetches the whole list to get its last record. pOut is written just on success.
DWORD CImageCheck::ReadLastVersion(DWORD dwCount, const GUID& id, _QM_VERSION* pOut) {
    // No version: there is no last record to check.
    if (dwCount == 0) return QM_ERROR(QMERR_INVALID);
    DWORD dwSize = 0;
    // The reply is one DWORD with the count, followed by the version records; the size must fit
    // the DWORD that goes into the header.
    if (!ImageRecordsReplySize(dwCount, sizeof(_QM_VERSION), sizeof(_QM_VERSION) + sizeof(DWORD),
                               &dwSize))
        return QM_ERROR(QMERR_NO_MEMORY);
    std::vector<BYTE> reply;
    ImageLocationTexts location;
    try {
        // Zero-filled, so a reply in which nothing was written reads as count 0 and is refused
        // below.
        reply.assign(dwSize, 0);
        location = this->CopyImageLocation();
    } catch (const std::bad_alloc&) {
        return QM_ERROR(QMERR_NO_MEMORY);
    }
    ImageListRequest request{
        MakeImageIdentBlock(location.strImagePath, location.strImagePassword, id), dwCount};
    Wipe(location.strImagePassword);
    Wipe(location.strAccountPassword);
    const _QM_REQ_HEADER header{QM_VERSION_STAMP, dwSize};
    const DWORD code = m_lpCommandPack->GetImageVersionList(&header, &request, reply.data(), 0);
    std::memset(&request, 0, sizeof request);
    if (QMErrorNumber(code) == QMERR_IMAGE_UNREADABLE) return QM_ERROR(QMERR_IMAGE_NOT_READ);
    if (!QMSucceeded(code)) return code;
    // The reply's count is believed only within the records asked for.
    DWORD n = 0;
    std::memcpy(&n, reply.data(), sizeof n);
    // Asked for 3 records, a reply that claims 5 is read as 3 and the third record is taken; a
    // reply that claims 2 gives the second. Without the limit the copy below could read past the
    // buffer.
    n = std::min(n, dwCount);
    if (n == 0) return QM_ERROR(QMERR_INVALID);
    // Copied by bytes, because the records start right after a DWORD in a byte buffer and need not
    // be aligned for the struct.
    std::memcpy(pOut, reply.data() + sizeof(DWORD) + (n - 1) * sizeof(_QM_VERSION),
                sizeof(_QM_VERSION));
    return 0;
}

// Expects a zeroed request. Copying the location texts can throw bad_alloc, which Execute catches.
void CImageCheck::FillRequest(ImageCheckRequest* pRequest) {
    ImageLocationTexts location = this->CopyImageLocation();
    ImageCheckRequest& r = *pRequest;
    r.imageId = m_ImageInfo.imageId;
    WStrCopyField(r.szImagePath, std::size(r.szImagePath), location.strImagePath.c_str());
    WStrCopyField(r.szUser, std::size(r.szUser), location.strAccountUser.c_str());
    WStrCopyField(r.szPassword, std::size(r.szPassword), location.strAccountPassword.c_str());
    r.version = m_CheckVersion;
    r.cLocationKind = EncodeKindInHighNibble(m_dwLocationKind);
    const DWORD dwMode = m_dwModeFlag ? 0 : kModeWithoutFlag;
    // Example: without a mode flag and with 5 elapsed ticks the word is 0x1C | 0x2800 = 0x281C;
    // with a mode flag it is 0x2800.
    r.dwOptionWord =
        (dwMode << kModeShift) | ((this->GetElapsedTicks() & kElapsedMask) << kElapsedShift);
    // The context parts are taken as raw bytes at fixed offsets of the common context, as many as
    // the request field holds, so offsets and field sizes must stay in step with that layout.
    std::memcpy(r.wContextWords, m_CommonContext + QM_CHECK_CONTEXT_WORDS_AT,
                sizeof r.wContextWords);
    WStrCopyField(r.szImagePassword, std::size(r.szImagePassword),
                  location.strImagePassword.c_str());
    std::memcpy(r.szContextPath, m_CommonContext + QM_CHECK_CONTEXT_PATH_AT,
                sizeof r.szContextPath);
    Wipe(location.strImagePassword);
    Wipe(location.strAccountPassword);
}

DWORD CImageCheck::Execute(DWORD, DWORD, void*) {
    if (!m_lpCommandPack) return QM_ERROR(QMERR_NO_COMMAND_PACK);
    // Kind 0 has no check: answering success would report an image checked
    // that no one looked at.
    const SlotRow* row = SlotRowOf(m_dwImageKind);
    if (!row) return QM_ERROR(QMERR_NOT_SUPPORTED);
    // Allocated with value initialisation, so fields that FillRequest does not set go out as zero.
    std::unique_ptr<ImageCheckRequest> pRequest(new (std::nothrow) ImageCheckRequest());
    if (!pRequest) return QM_ERROR(QMERR_NO_MEMORY);
    try {
        FillRequest(pRequest.get());
    } catch (const std::bad_alloc&) {
        // The request may be partly filled when the exception arrives, so it is cleared before it
        // is freed.
        std::memset(pRequest.get(), 0, sizeof *pRequest);
        return QM_ERROR(QMERR_NO_MEMORY);
    }
    QM_LOG(1, "[Conductor] ImageCheck Execute slot %d\n", row->dwSlot);
    const DWORD code = (m_lpCommandPack->*(row->pfnCheck))(QM_VERSION_STAMP, pRequest.get(), 0);
    std::memset(pRequest.get(), 0, sizeof *pRequest);  // the passwords go no further
    return code;
}
