// CUIImage: the mixin level that gives a feature object IUIImage, the
// versions stored in one backup image, the files of each version, the
// image's text, type, information flags and the OS version of a stored
// system, the selection of one version and the layout stored in it; and
// IUIImageDiskInfo where the feature interface derives from it.
//
// Base is the common mixin (CUICommonImpl, possibly with levels between)
// over a feature interface that derives from IUIImage.
//
// Thread promises: the GUI's threads call the slots while the queued bodies
// (slots 8, 9, 10, 11 and 14 with a message id) run on the shared
// executor's workers. One leaf lock of the object guards the layout
// pointer, the selected version, the image GUID, the pending text and every
// cache; it is held only to read or replace them, never while the back end
// or the GUI is called. A reader takes a shared reference to the layout
// under it, so a layout replaced by a selection lives until its last reader
// is done, and a selection loads into a layout no one sees until it is put
// in place (of selections that overlap, the last begun decides). Calls into
// one layout come from the GUI one at a time, as CImageDisk requires. The
// image password and the account password leave the object only inside
// requests to the back end: nothing here logs them.
//
// No member says `override`: the four disk queries override
// IUIImageDiskInfo only where the feature derives from it, and a class that
// marks some overriders and not others draws a warning.
#pragma once

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "DiskRecords.h"
#include "IUIImage.h"
#include "IUIImageDiskInfo.h"
#include "ImageRecords.h"
#include "QMResult.h"
#include "base/CUICommonImpl.h"
#include "base/CUIImageImpl.h"
#include "base/ImageVersions.h"
#include "disk/ImageDisk.h"
#include "disk/ImageReaderSource.h"
#include "frame/CodeLog.h"
#include "frame/Thread.h"

template <class Base>
class CUIImage : public CUIImageImpl<Base> {
public:
    CUIImage() = default;

    // --- IUIImage.

    // slot 7. A count beyond QM_MAX_IMAGE_RECORDS is error 8.
    DWORD OpenNewestVersion() {
        const GUID filter = CurrentGuid();  // zero: no filter
        DWORD dwCount = 0;
        DWORD code = QueryVersionCount(dwCount, filter, QM_VERSION_STAMP);
        if (!QMSucceeded(code)) return code;
        DWORD dwSize = 0;
        if (!ImageRecordsReplySize(dwCount, sizeof(_QM_VERSION), 0, &dwSize))
            return QM_ERROR(QMERR_NO_MEMORY);
        std::vector<_QM_VERSION> versions;
        try {
            versions.resize(dwCount);
        } catch (const std::bad_alloc&) {
            return QM_ERROR(QMERR_NO_MEMORY);
        }
        size_t nWritten = 0;
        code =
            ListVersions(versions.empty() ? nullptr : versions.data(), dwCount, filter, &nWritten);
        if (!QMSucceeded(code)) return code;
        if (nWritten == 0) return QM_ERROR(QMERR_INVALID);
        const _QM_VERSION newest = versions[NewestVersionIndex(versions.data(), nWritten)];
        ImageVersionFile file{};
        code = FindVersionFile(newest.dwKey, &file);
        if (!QMSucceeded(code)) return code;
        const GUID versionGuid = file.imageGuid;
        SetImageGuid(&versionGuid);
        return LoadVersion(newest, QM_VERSION_STAMP);
    }

    // slot 8. The queued form posts the bare 4-byte result.
    DWORD SelectVersion(const _QM_VERSION& version, DWORD dwHeaderWord, DWORD dwMsgId,
                        void* lpContext) {
        if (IsNullAddress(&version)) return QM_ERROR(QMERR_INVALID);
        if (dwMsgId != 0)
            return this->QueueUntrackedCall(&CUIImage::SelectVersionInThread, version, dwHeaderWord,
                                            dwMsgId, lpContext);
        return LoadVersion(version, dwHeaderWord);
    }

    // slot 9: no filter sends a zero GUID (the image GUID is not the default).
    DWORD GetVersionCount(DWORD& dwCount, const GUID* pFilter, DWORD dwHeaderWord, DWORD dwMsgId,
                          void* lpContext) {
        if (IsNullAddress(&dwCount)) return QM_ERROR(QMERR_INVALID);
        const GUID filter = pFilter ? *pFilter : GUID{};
        if (dwMsgId != 0)
            return this->QueueUntrackedCall(&CUIImage::GetVersionCountAsync, dwCount, filter,
                                            dwHeaderWord, dwMsgId, lpContext);
        return QueryVersionCount(dwCount, filter, dwHeaderWord);
    }

    // slot 10: the header word is not used (6000000 is sent).
    DWORD GetVersionList(_QM_VERSION* pOut, DWORD& dwCount, const GUID* pFilter, DWORD,
                         DWORD dwMsgId, void* lpContext) {
        if (IsNullAddress(&dwCount)) return QM_ERROR(QMERR_INVALID);
        const GUID filter = pFilter ? *pFilter : CurrentGuid();
        if (dwMsgId != 0)
            return this->QueueUntrackedCall(&CUIImage::GetVersionListAsync, pOut, dwCount, filter,
                                            dwMsgId, lpContext);
        size_t nWritten = 0;
        return ListVersions(pOut, dwCount, filter, &nWritten);
    }

    // slot 11: the size is read only by the queued form.
    DWORD GetImageText(WCHAR* pOut, DWORD& dwSize, DWORD dwHeaderWord, DWORD dwMsgId,
                       void* lpContext) {
        if (dwMsgId != 0) {
            if (IsNullAddress(&dwSize)) return QM_ERROR(QMERR_INVALID);
            return this->QueueUntrackedCall(&CUIImage::GetImageTextAsync, pOut, dwSize,
                                            dwHeaderWord, dwMsgId, lpContext);
        }
        DWORD cbWritten = 0;
        return QueryImageText(pOut, dwHeaderWord, &cbWritten);
    }

    DWORD GetVersionFileInfo(const _QM_VERSION& version, ImageVersionFile* pOut) {  // slot 12
        if (IsNullAddress(&version) || !pOut) return QM_ERROR(QMERR_INVALID);
        ImageVersionFile file;
        const DWORD code = FindVersionFile(version.dwKey, &file);
        if (QMSucceeded(code)) CopyVersionFileInfo(file, pOut);
        return code;
    }
    DWORD GetVersionFile(const _QM_VERSION& version, ImageVersionFile* pOut) {  // slot 13
        if (IsNullAddress(&version) || !pOut) return QM_ERROR(QMERR_INVALID);
        ImageVersionFile file;
        const DWORD code = FindVersionFile(version.dwKey, &file);
        if (QMSucceeded(code)) std::memcpy(pOut, &file, sizeof file);
        return code;
    }

    // slot 14: the queued form works on a copy of the caller's value.
    DWORD GetImageType(QM_IMAGE_TYPE& type, DWORD dwHeaderWord, DWORD dwMsgId, void* lpContext) {
        if (IsNullAddress(&type)) return QM_ERROR(QMERR_INVALID);
        if (dwMsgId != 0)
            return this->QueueUntrackedCall(&CUIImage::GetImageTypeInThread, type, dwHeaderWord,
                                            dwMsgId, lpContext);
        return QueryImageType(type, dwHeaderWord);
    }

    void SetImageGuid(const GUID* pGuid) {  // slot 15
        if (!pGuid) return;
        CAutoCriticalSection guard(m_versionLock);
        m_imageGuid = *pGuid;
    }
    void GetImageGuid(GUID* pOut) {  // slot 16
        if (!pOut) return;
        *pOut = CurrentGuid();
    }

    // slot 17: at most the room's paths are copied, each terminated within
    // its entry; *pCount becomes the number copied, with 619 the number the
    // back end needs, after another failure 0.
    DWORD QueryPathList(WCHAR (*pOut)[QM_IMAGE_PATH_FIELD_CHARS], DWORD* pCount,
                        DWORD dwHeaderWord) {
        if (!pOut || !pCount) return QM_ERROR(QMERR_INVALID);
        if (!this->m_lpCommandPack) return QM_ERROR(QMERR_NO_COMMAND_PACK);
        const DWORD dwRoom = *pCount;
        DWORD dwSize = 0;
        if (!ImageReplySize(dwRoom, QM_IMAGE_PATH_FIELD_CHARS * sizeof(WCHAR),
                            QM_IMAGE_PATH_FIELD_CHARS * sizeof(WCHAR) + sizeof(DWORD), &dwSize))
            return QM_ERROR(QMERR_NO_MEMORY);
        std::vector<BYTE> reply;
        try {
            reply.assign(dwSize, 0);
        } catch (const std::bad_alloc&) {
            return QM_ERROR(QMERR_NO_MEMORY);
        }
        const _QM_REQ_HEADER header{dwHeaderWord, dwSize};
        const DWORD code =
            this->m_lpCommandPack->GetImageVolumeList(&header, dwRoom, reply.data(), 0);
        if (QMSucceeded(code)) {
            *pCount = CopyPathList(reply, pOut, dwRoom);
        } else if (QMErrorNumber(code) == QMERR_BACK_END_ROOM) {
            std::memcpy(pCount, reply.data(), sizeof(DWORD));
        } else {
            *pCount = 0;
        }
        return code;
    }

    // slot 18: the OS version of the system in a partition of the selected
    // layout; nothing is written on a failure.
    DWORD GetImageOSVersion(const _QM_VERSION& version, DWORD dwDiskPos, DWORD dwPartPos,
                            _IMAGE_OS_VERSION_REPLY* pOut) {
        if (IsNullAddress(&version) || !pOut) return QM_ERROR(QMERR_INVALID);
        const std::shared_ptr<CImageDisk> layout = Layout();
        if (!layout) return QM_ERROR(QMERR_NO_LAYOUT);
        _PT_INFO partition{};
        DWORD code = layout->GetPartitionRecord(dwDiskPos, dwPartPos, &partition);
        if (!QMSucceeded(code)) return code;
        if (!this->m_lpCommandPack) return QM_ERROR(QMERR_NO_COMMAND_PACK);
        ImageLocationTexts location;
        std::unique_ptr<_IMAGE_OS_VERSION_REQUEST> request(new (std::nothrow)
                                                               _IMAGE_OS_VERSION_REQUEST);
        if (!request || !CopyLocation(&location)) return QM_ERROR(QMERR_NO_MEMORY);
        FillOSVersionRequest(request.get(), CurrentGuid(), location.strImagePath,
                             location.strAccountUser, location.strAccountPassword,
                             location.strImagePassword, version, partition);
        const _QM_REQ_HEADER header{QM_VERSION_STAMP, sizeof(_IMAGE_OS_VERSION_REPLY)};
        _IMAGE_OS_VERSION_REPLY reply{};
        code = this->m_lpCommandPack->GetImageOSVersion(&header, request.get(), &reply, 0);
        if (!QMSucceeded(code)) return code;
        *pOut = reply;
        const DWORD dwValue4 = reply.dwValue4, dwValue8 = reply.dwValue8;
        const DWORD dwValue288 = reply.wValue288;
        QM_LOG(1, "[Conductor]UIImage get image os ver(%d %d %d)", dwValue4, dwValue8, dwValue288);
        return code;
    }

    // slots 19 and 20: false when the information cannot be had.
    bool IsImageFlag100() { return (ImageInfoFlags() & QM_IMAGE_INFO_FLAG_100) != 0; }
    bool IsImageFlag400() { return (ImageInfoFlags() & QM_IMAGE_INFO_FLAG_400) != 0; }

    DWORD SetPartitionAttrBits(DWORD dwValue, DWORD dwDiskNo, DWORD dwPartNo) {  // slot 21
        const std::shared_ptr<CImageDisk> layout = Layout();
        if (!layout) return QM_ERROR(QMERR_NO_LAYOUT);
        return layout->SetPartitionAttrBits(dwValue, dwDiskNo, dwPartNo);
    }
    void ResetPartitionAttrBits(DWORD dwDiskNo, DWORD dwPartNo) {  // slot 22
        if (const std::shared_ptr<CImageDisk> layout = Layout())
            layout->ResetPartitionAttrBits(dwDiskNo, dwPartNo);
    }

    // --- IUICommon slot 16: the stored partition with that drive letter.
    DWORD RefreshInfo(BYTE cDriveLetter, void* pPartitionOut) {
        return GetPartitionByLetter(cDriveLetter, static_cast<_UI_PARTITION_INFO*>(pPartitionOut));
    }
    DWORD GetPartitionByLetter(BYTE cDriveLetter, _UI_PARTITION_INFO* pOut) {
        const std::shared_ptr<CImageDisk> layout = Layout();
        if (!layout) return QM_ERROR(QMERR_NO_LAYOUT);
        return layout->GetPartitionInfoByLetter(cDriveLetter, pOut);
    }

    // --- Own virtual operations, in this order behind GetImageName. The
    // first four are IUIImageDiskInfo slots 1 to 4 where the feature has it.

    virtual DWORD GetImageDiskCount(DWORD* pCount) {
        const std::shared_ptr<CImageDisk> layout = Layout();
        if (!layout) return QM_ERROR(QMERR_NO_LAYOUT);
        return layout->GetDiskCount(pCount);
    }
    virtual DWORD GetImagePartitionCount(DWORD* pCount, DWORD dwDiskPos) {
        const std::shared_ptr<CImageDisk> layout = Layout();
        if (!layout) return QM_ERROR(QMERR_NO_LAYOUT);
        return layout->GetPartitionCount(dwDiskPos, pCount);
    }
    virtual DWORD GetImageDiskInfo(DWORD dwDiskPos, _UI_DISK_INFO* pOut) {
        const std::shared_ptr<CImageDisk> layout = Layout();
        if (!layout) return QM_ERROR(QMERR_NO_LAYOUT);
        return layout->GetDiskInfo(dwDiskPos, pOut);
    }
    virtual DWORD GetImagePartitionInfo(DWORD dwDiskPos, DWORD dwPartPos,
                                        _UI_PARTITION_INFO* pOut) {
        const std::shared_ptr<CImageDisk> layout = Layout();
        if (!layout) return QM_ERROR(QMERR_NO_LAYOUT);
        return layout->GetPartitionInfo(dwDiskPos, dwPartPos, pOut);
    }

    virtual DWORD SetPendingText(const WCHAR* pText) {
        if (!pText) return QM_ERROR(QMERR_BAD_ARGUMENT);
        try {
            std::u16string text = pText;
            CAutoCriticalSection guard(m_versionLock);
            m_strPendingText.swap(text);
        } catch (const std::bad_alloc&) {
            return QM_ERROR(QMERR_NO_MEMORY);
        }
        return 0;
    }
    // The buffer must hold the text that was set, with its terminator.
    virtual DWORD TakePendingText(WCHAR* pOut) {
        if (!pOut) return QM_ERROR(QMERR_BAD_ARGUMENT);
        std::u16string text;
        {
            CAutoCriticalSection guard(m_versionLock);
            text.swap(m_strPendingText);
        }
        std::memcpy(pOut, text.c_str(), (text.size() + 1) * sizeof(WCHAR));
        return 0;
    }

    // The queued bodies of slots 9, 10 and 11. Each posts {result, n, data}
    // where the data is what the body wrote: the count; the records copied
    // out (none after a failure); at most `dwSize` bytes of the text written
    // (none after a failure).
    virtual DWORD GetVersionCountAsync(DWORD& dwCount, GUID filter, DWORD dwHeaderWord,
                                       DWORD dwMsgId, void* lpContext) {
        const DWORD code = QueryVersionCount(dwCount, filter, dwHeaderWord);
        const DWORD dwValue = dwCount;
        return this->NotifyResult(lpContext, dwMsgId, code, &dwValue, sizeof dwValue);
    }
    virtual DWORD GetVersionListAsync(_QM_VERSION* pOut, DWORD& dwCount, GUID filter, DWORD dwMsgId,
                                      void* lpContext) {
        size_t nWritten = 0;
        const DWORD code = ListVersions(pOut, dwCount, filter, &nWritten);
        return this->NotifyResult(lpContext, dwMsgId, code, pOut,
                                  static_cast<DWORD>(nWritten * sizeof(_QM_VERSION)));
    }
    virtual DWORD GetImageTextAsync(WCHAR* pOut, DWORD& dwSize, DWORD dwHeaderWord, DWORD dwMsgId,
                                    void* lpContext) {
        DWORD cbWritten = 0;
        const DWORD code = QueryImageText(pOut, dwHeaderWord, &cbWritten);
        const DWORD cb = std::min(dwSize, cbWritten);
        return this->NotifyResult(lpContext, dwMsgId, code, pOut, cb);
    }

    // What the restore's inner disk reads the stored layout with. An empty
    // path and password when their copy cannot be had.
    ImageReaderSource GetImageReaderSource() const {
        ImageReaderSource source;
        ImageLocationTexts location;
        if (CopyLocation(&location)) {
            source.strImagePath = std::move(location.strImagePath);
            source.strPassword = std::move(location.strImagePassword);
        }
        CAutoCriticalSection guard(m_versionLock);
        source.layout = this->m_pImageDisk;
        source.version = this->m_SelectedVersion;
        source.imageId = m_imageGuid;
        return source;
    }

protected:
    ~CUIImage() = default;

    // The layout of the selected version (null without one), for as long as
    // the caller holds it.
    std::shared_ptr<CImageDisk> Layout() const {
        CAutoCriticalSection guard(m_versionLock);
        return this->m_pImageDisk;
    }
    _QM_VERSION SelectedVersion() const {
        CAutoCriticalSection guard(m_versionLock);
        return this->m_SelectedVersion;
    }
    // The selected version alone, without loading its layout (the file
    // restore's own version slot).
    void StoreSelectedVersion(const _QM_VERSION& version) {
        CAutoCriticalSection guard(m_versionLock);
        this->m_SelectedVersion = version;
    }

    // What the restore objects' own slots share; each passes the codes it
    // answers. The image path and its terminator into *pSize characters,
    // copied only when the size exceeds the path's length, else the length
    // in *pSize and dwSmallCode (a null size: 581).
    DWORD QueryImagePathInto(WCHAR* pOut, DWORD* pSize, DWORD dwSmallCode) const {
        if (!pSize) return QM_ERROR(QMERR_INVALID);
        std::u16string path;
        try {
            path = this->CopyImagePath();
        } catch (const std::bad_alloc&) {
            return QM_ERROR(QMERR_NO_MEMORY);
        }
        if (!pOut || *pSize <= path.size()) {
            *pSize = static_cast<DWORD>(path.size());
            return dwSmallCode;
        }
        std::memcpy(pOut, path.c_str(), (path.size() + 1) * sizeof(WCHAR));
        return 0;
    }
    // The image path, at most 259 characters and the terminator, into a
    // buffer of 260; dwNullCode without one.
    DWORD CopyImagePathBounded(WCHAR* pOut, DWORD dwNullCode) const {
        if (!pOut) return dwNullCode;
        std::u16string path;
        try {
            path = this->CopyImagePath();
        } catch (const std::bad_alloc&) {
            return QM_ERROR(QMERR_NO_MEMORY);
        }
        WStrCopyN(pOut, QM_IMAGE_PATH_CHARS, path.c_str());
        return 0;
    }
    // The version to restore: the selected version from now on (no layout
    // load), then handed to the back end (command-pack slot 78), whose
    // answer is returned; a null version 581, no command pack dwNoPackCode.
    DWORD SubmitRestoreVersion(const _QM_VERSION* pVersion, DWORD dwNoPackCode) {
        if (!pVersion) return QM_ERROR(QMERR_INVALID);
        if (!this->m_lpCommandPack) return dwNoPackCode;
        StoreSelectedVersion(*pVersion);
        return this->m_lpCommandPack->SubmitImageBlock32(QM_VERSION_STAMP, pVersion, 0);
    }
    DWORD CopySelectedVersion(_QM_VERSION* pOut) const {
        if (!pOut) return QM_ERROR(QMERR_INVALID);
        *pOut = SelectedVersion();
        return 0;
    }

private:
    GUID CurrentGuid() const {
        CAutoCriticalSection guard(m_versionLock);
        return m_imageGuid;
    }
    bool CopyLocation(ImageLocationTexts* pOut) const {
        try {
            *pOut = this->CopyImageLocation();
        } catch (const std::bad_alloc&) {
            return false;
        }
        return true;
    }
    // Errors the back end answers for an image it cannot read.
    static DWORD MapUnreadable(DWORD code) {
        return QMErrorNumber(code) == QMERR_IMAGE_UNREADABLE ? QM_ERROR(QMERR_IMAGE_NOT_READ)
                                                             : code;
    }

    // Loads the layout of a version into a new layout object and puts it in
    // place when the load succeeds and no later selection has begun. The
    // layout held before is gone from the start; its readers keep theirs.
    DWORD LoadVersion(const _QM_VERSION& version, DWORD dwHeaderWord) {
        std::shared_ptr<CImageDisk> layout;
        try {
            layout = std::make_shared<CImageDisk>(this->m_lpCommandPack);
        } catch (const std::bad_alloc&) {
        }
        std::shared_ptr<CImageDisk> old;
        DWORD dwTicket = 0;
        GUID imageGuid{};
        {
            CAutoCriticalSection guard(m_versionLock);
            old.swap(this->m_pImageDisk);
            if (layout) this->m_SelectedVersion = version;
            dwTicket = ++m_dwSelections;
            imageGuid = m_imageGuid;
        }
        old.reset();
        ImageLocationTexts location;
        if (!layout || !CopyLocation(&location)) return QM_ERROR(QMERR_NO_MEMORY);
        const DWORD code = layout->Load(location.strImagePath.c_str(), version,
                                        location.strImagePassword.c_str(), dwHeaderWord, imageGuid);
        if (QMSucceeded(code)) {
            CAutoCriticalSection guard(m_versionLock);
            if (dwTicket == m_dwSelections) this->m_pImageDisk.swap(layout);
        }
        return code;
    }

    DWORD SelectVersionInThread(_QM_VERSION version, DWORD dwHeaderWord, DWORD dwMsgId,
                                void* lpContext) {
        const DWORD code = LoadVersion(version, dwHeaderWord);
        this->m_queuedCalls.AnswerUnderWay();
        this->NotifyCallback(lpContext, dwMsgId, &code, sizeof code);
        return code;
    }
    DWORD GetImageTypeInThread(QM_IMAGE_TYPE type, DWORD dwHeaderWord, DWORD dwMsgId,
                               void* lpContext) {
        const DWORD code = QueryImageType(type, dwHeaderWord);
        return this->NotifyResult(lpContext, dwMsgId, code, &type, sizeof type);
    }

    // The version count (slot 56) into the caller's count, which becomes the
    // version count whatever the answer; the version cache is dropped.
    DWORD QueryVersionCount(DWORD& dwCount, const GUID& filter, DWORD dwHeaderWord) {
        if (!this->m_lpCommandPack) return QM_ERROR(QMERR_NO_COMMAND_PACK);
        ImageLocationTexts location;
        if (!CopyLocation(&location)) return QM_ERROR(QMERR_NO_MEMORY);
        const ImageIdentBlock block =
            MakeImageIdentBlock(location.strImagePath, location.strImagePassword, filter);
        const _QM_REQ_HEADER header{dwHeaderWord, sizeof(DWORD)};
        DWORD dwValue = dwCount;
        const DWORD code = MapUnreadable(
            this->m_lpCommandPack->GetImageVersionCount(&header, &block, &dwValue, 0));
        dwCount = dwValue;
        std::optional<std::vector<_QM_VERSION>> dropped;
        {
            CAutoCriticalSection guard(m_versionLock);
            m_dwVersionCount = dwValue;
            dropped.swap(m_versionCache);
            ++m_dwCountQueries;
        }
        return code;
    }

    // The version list (slot 57) into room for dwCount records, then the
    // version files in any case. *pWritten: the records copied out. The
    // cache is kept only when no count query came meanwhile, so that it
    // always holds the version count's records.
    DWORD ListVersions(_QM_VERSION* pOut, DWORD& dwCount, const GUID& filter, size_t* pWritten) {
        *pWritten = 0;
        if (!pOut || dwCount == 0) return QM_ERROR(QMERR_INVALID);
        DWORD n = 0, dwQueries = 0;
        {
            CAutoCriticalSection guard(m_versionLock);
            if (dwCount < m_dwVersionCount) {
                dwCount = m_dwVersionCount;
                return QM_ERROR(QMERR_ARRAY_SMALL);
            }
            if (m_versionCache) {
                const size_t k = std::min<size_t>(m_versionCache->size(), dwCount);
                if (k) std::memcpy(pOut, m_versionCache->data(), k * sizeof(_QM_VERSION));
                *pWritten = k;
                return 0;
            }
            n = m_dwVersionCount;
            dwQueries = m_dwCountQueries;
        }
        if (!this->m_lpCommandPack) return QM_ERROR(QMERR_NO_COMMAND_PACK);
        DWORD dwSize = 0;
        if (!ImageRecordsReplySize(n, sizeof(_QM_VERSION), sizeof(_QM_VERSION) + sizeof(DWORD),
                                   &dwSize))
            return QM_ERROR(QMERR_NO_MEMORY);
        ImageLocationTexts location;
        std::vector<BYTE> reply;
        std::vector<_QM_VERSION> records;
        try {
            reply.assign(dwSize, 0);
            records.resize(n);
            location = this->CopyImageLocation();
        } catch (const std::bad_alloc&) {
            return QM_ERROR(QMERR_NO_MEMORY);
        }
        const ImageListRequest request{
            MakeImageIdentBlock(location.strImagePath, location.strImagePassword, filter), n};
        const _QM_REQ_HEADER header{QM_VERSION_STAMP, dwSize};
        const DWORD code = MapUnreadable(
            this->m_lpCommandPack->GetImageVersionList(&header, &request, reply.data(), 0));
        if (QMSucceeded(code) && n) {
            std::memcpy(records.data(), reply.data() + sizeof(DWORD), n * sizeof(_QM_VERSION));
            std::memcpy(pOut, records.data(), n * sizeof(_QM_VERSION));
            *pWritten = n;
        }
        if (QMSucceeded(code)) {
            CAutoCriticalSection guard(m_versionLock);
            if (dwQueries == m_dwCountQueries) m_versionCache.emplace().swap(records);
        }
        const DWORD dwFilesCode = LoadVersionFiles();
        return QMSucceeded(code) ? dwFilesCode : code;
    }

    // The version files (slot 61) of the image into the cache: room for the
    // version count's (10 without one), once more for the count the back end
    // names with 619. The cache holds what the reply both names and holds.
    DWORD LoadVersionFiles() {
        if (!this->m_lpCommandPack) return QM_ERROR(QMERR_NO_COMMAND_PACK);
        ImageLocationTexts location;
        if (!CopyLocation(&location)) return QM_ERROR(QMERR_NO_MEMORY);
        if (location.strImagePath.empty()) return QM_ERROR(QMERR_BAD_ARGUMENT);
        DWORD n = 0;
        GUID imageGuid{};
        std::optional<std::vector<ImageVersionFile>> dropped;
        {
            CAutoCriticalSection guard(m_versionLock);
            dropped.swap(m_versionFiles);
            n = m_dwVersionCount ? m_dwVersionCount : kFirstVersionFileCount;
            m_dwVersionFileCount = n;
            imageGuid = m_imageGuid;
        }
        ImageListRequest request{
            MakeImageIdentBlock(location.strImagePath, location.strImagePassword, imageGuid), n};
        std::vector<BYTE> reply;
        DWORD code = AskVersionFiles(&request, reply);
        if (QMErrorNumber(code) == QMERR_BACK_END_ROOM) {
            std::memcpy(&request.dwCount, reply.data(), sizeof(DWORD));
            code = AskVersionFiles(&request, reply);
        }
        if (!QMSucceeded(code)) return code;
        std::vector<ImageVersionFile> files;
        try {
            files = TakeVersionFiles(reply);
        } catch (const std::bad_alloc&) {
            CAutoCriticalSection guard(m_versionLock);
            m_dwVersionFileCount = 0;
            return QM_ERROR(QMERR_NO_MEMORY);
        }
        CAutoCriticalSection guard(m_versionLock);
        m_dwVersionFileCount = static_cast<DWORD>(files.size());
        m_versionFiles.emplace().swap(files);
        return 0;
    }
    // One version-file request with room for request->dwCount records.
    DWORD AskVersionFiles(ImageListRequest* pRequest, std::vector<BYTE>& reply) {
        DWORD dwSize = 0;
        if (!ImageRecordsReplySize(pRequest->dwCount, sizeof(ImageVersionFile), sizeof(DWORD),
                                   &dwSize))
            return QM_ERROR(QMERR_NO_MEMORY);
        try {
            reply.assign(dwSize, 0);
        } catch (const std::bad_alloc&) {
            return QM_ERROR(QMERR_NO_MEMORY);
        }
        const _QM_REQ_HEADER header{QM_VERSION_STAMP, dwSize};
        return this->m_lpCommandPack->GetImageVersionFiles(&header, pRequest, reply.data(), 0);
    }

    DWORD FindVersionFile(DWORD dwKey, ImageVersionFile* pOut) const {
        CAutoCriticalSection guard(m_versionLock);
        if (!m_versionFiles || m_dwVersionFileCount == 0 || m_versionFiles->empty())
            return QM_ERROR(QMERR_NO_VERSION_FILES);
        for (const ImageVersionFile& file : *m_versionFiles)
            if (file.dwKey == dwKey) {
                std::memcpy(pOut, &file, sizeof file);
                return 0;
            }
        return QM_ERROR(QMERR_VERSION_NOT_FILED);
    }

    // The image text (slot 60), asked once and then kept (at most 1023
    // characters, so that it is handed out terminated in 1024). *pcbWritten:
    // the bytes written into the caller's buffer, none after a failure.
    DWORD QueryImageText(WCHAR* pOut, DWORD dwHeaderWord, DWORD* pcbWritten) {
        *pcbWritten = 0;
        if (!pOut) return QM_ERROR(QMERR_INVALID);
        std::u16string text;
        DWORD code = 0;
        try {
            {
                CAutoCriticalSection guard(m_versionLock);
                text = m_strImageText;
            }
            if (text.empty()) code = AskImageText(dwHeaderWord, &text);
        } catch (const std::bad_alloc&) {
            code = QM_ERROR(QMERR_NO_MEMORY);
        }
        if (!QMSucceeded(code)) text.clear();
        const size_t cch = WStrCopyN(pOut, QM_IMAGE_TEXT_CHARS, text.c_str());
        if (QMSucceeded(code)) *pcbWritten = static_cast<DWORD>(cch * sizeof(WCHAR));
        return code;
    }
    // Throws std::bad_alloc.
    DWORD AskImageText(DWORD dwHeaderWord, std::u16string* pText) {
        if (!this->m_lpCommandPack) return QM_ERROR(QMERR_NO_COMMAND_PACK);
        const ImageLocationTexts location = this->CopyImageLocation();
        const ImageIdentBlock block =
            MakeImageIdentBlock(location.strImagePath, location.strImagePassword, CurrentGuid());
        std::vector<WCHAR> reply(QM_IMAGE_TEXT_CHARS, 0);
        const _QM_REQ_HEADER header{dwHeaderWord, QM_IMAGE_TEXT_CHARS};
        const DWORD code =
            MapUnreadable(this->m_lpCommandPack->GetImageText(&header, &block, reply.data(), 0));
        if (!QMSucceeded(code)) return code;
        *pText = MakeWString(reply.data(), QM_IMAGE_TEXT_CHARS - 1);
        CAutoCriticalSection guard(m_versionLock);
        m_strImageText = *pText;
        return code;
    }

    DWORD QueryImageType(QM_IMAGE_TYPE& type, DWORD dwHeaderWord) {
        if (!this->m_lpCommandPack) return QM_ERROR(QMERR_NO_COMMAND_PACK);
        ImageLocationTexts location;
        if (!CopyLocation(&location)) return QM_ERROR(QMERR_NO_MEMORY);
        const ImageIdentBlock block =
            MakeImageIdentBlock(location.strImagePath, location.strImagePassword, CurrentGuid());
        const _QM_REQ_HEADER header{dwHeaderWord, sizeof(DWORD)};
        DWORD dwType = type;
        const DWORD code =
            MapUnreadable(this->m_lpCommandPack->GetImageType(&header, &block, &dwType, 0));
        type = static_cast<QM_IMAGE_TYPE>(dwType);
        return code;
    }

    // The flags of the image information (slot 58); 0 when it cannot be had.
    DWORD ImageInfoFlags() {
        if (!this->m_lpCommandPack) return 0;
        ImageLocationTexts location;
        if (!CopyLocation(&location)) return 0;
        const ImageIdentBlock block =
            MakeImageIdentBlock(location.strImagePath, location.strImagePassword, CurrentGuid());
        const _QM_REQ_HEADER header{QM_VERSION_STAMP, sizeof(_QM_IMAGE_INFO)};
        _QM_IMAGE_INFO info{};
        const DWORD code = this->m_lpCommandPack->GetImageInfo(&header, &block, &info, 0);
        return QMSucceeded(code) ? static_cast<DWORD>(info.dwFlags) : 0;
    }

    static constexpr DWORD kFirstVersionFileCount = 10;

    mutable CCritSec m_versionLock;  // a leaf lock; also guards the layout and selected version
    std::u16string m_strPendingText QM_GUARDED_BY(m_versionLock);
    GUID m_imageGuid QM_GUARDED_BY(m_versionLock) = {};
    DWORD m_dwVersionCount QM_GUARDED_BY(m_versionLock) = 0;
    // The records of the version count, from the last list request.
    std::optional<std::vector<_QM_VERSION>> m_versionCache QM_GUARDED_BY(m_versionLock);
    DWORD m_dwVersionFileCount QM_GUARDED_BY(m_versionLock) = 0;
    std::optional<std::vector<ImageVersionFile>> m_versionFiles QM_GUARDED_BY(m_versionLock);
    std::u16string m_strImageText QM_GUARDED_BY(m_versionLock);
    DWORD m_dwCountQueries QM_GUARDED_BY(m_versionLock) = 0;  // count queries made
    DWORD m_dwSelections QM_GUARDED_BY(m_versionLock) = 0;    // selections begun
};
