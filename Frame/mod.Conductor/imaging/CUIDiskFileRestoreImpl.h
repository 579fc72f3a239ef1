// CUIDiskFileRestoreImpl: the mixin level that gives the disk restore
// object IUIFileRestoreBase, a restore of single files out of the disk
// image it has open: the destination and the option bits of its
// file-restore record, a summary for the GUI, and the request (command-pack
// slot 282) that the restore object's Execute sends in file-restore mode:
// a filled copy of the record followed by the selection blob.
//
// Base is the search level (CUIFindOperatorImpl) over the file selection
// level, the image levels and the common mixin, over a feature interface
// that derives from IUIFileRestoreBase. R is the record,
// _QM_DISK_FILE_RESTORE.
//
// Thread promises: the slots and the request run on the GUI's thread and
// take no lock of their own; the image fields are read through the image
// levels' locks, the selection through the file selection level, whose
// plain values the GUI sets before Execute. The record is never cleared
// between restores. The passwords of the request are overwritten before it
// is freed and never reach a log line.
#pragma once

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

#include "FileRestoreRecords.h"
#include "ICommandPack.h"
#include "IUIFileRestoreBase.h"
#include "QMResult.h"
#include "files/FileRestoreSummary.h"
#include "files/ImageSourceBlock.h"
#include "frame/CodeLog.h"
#include "frame/TaskConverters.h"

template <class B, class R>
class CUIDiskFileRestoreImpl : public B {
    static_assert(std::is_trivially_copyable_v<R> && sizeof(R) == sizeof(_QM_DISK_FILE_RESTORE));

public:
    CUIDiskFileRestoreImpl() = default;
    CUIDiskFileRestoreImpl(const CUIDiskFileRestoreImpl&) = delete;
    CUIDiskFileRestoreImpl& operator=(const CUIDiskFileRestoreImpl&) = delete;

    // --- IUIFileRestoreBase.

    DWORD GetRestoreFlag2(DWORD* pOut) override { return GetBit(QM_FILE_RESTORE_BIT2, pOut); }
    DWORD SetRestoreFlag2(DWORD dwValue) override { return SetBit(QM_FILE_RESTORE_BIT2, dwValue); }

    // slot 3. The kind is stored first, whatever follows. A value at its
    // field's limit would lose its terminator in the request: refused.
    DWORD SetRestoreDestination(const WCHAR* pszPath, const WCHAR* pszUser,
                                const WCHAR* pszPassword, DWORD dwLocationKind) override {
        this->StoreLocationFlag(dwLocationKind);
        if (!pszPath || !*pszPath || !WStrFits(pszPath, QM_IMAGE_OPEN_PATH_CHARS))
            return QM_ERROR(QMERR_INVALID);
        if (!WStrFits(pszUser, QM_NET_USER_CHARS)) return QM_ERROR(QMERR_INVALID);
        if (!WStrFits(pszPassword, QM_NET_PASSWORD_CHARS)) return QM_ERROR(QMERR_INVALID);
        _UI_NET_PATH& destination = m_FileRestore.destination;
        PutTextField(destination.szPath, pszPath);
        if (pszUser) PutTextField(destination.szUserName, pszUser);
        if (pszPassword) PutTextField(destination.szPassword, pszPassword);
        return 0;
    }

    // slot 4.
    DWORD GetRestoreSourcePath(WCHAR* pOut, DWORD* pSize) override {
        if (!pSize) return QM_ERROR(QMERR_INVALID);
        std::u16string path;
        try {
            path = this->CopyImagePath();
        } catch (const std::bad_alloc&) {
            return QM_ERROR(QMERR_NO_MEMORY);
        }
        const size_t cchNeeded = path.size() + 1;
        if (!pOut || *pSize < cchNeeded) {
            *pSize = static_cast<DWORD>(cchNeeded);
            return QM_ERROR(QMERR_BUFFER_SMALL);
        }
        std::memcpy(pOut, path.c_str(), cchNeeded * sizeof(WCHAR));
        return 0;
    }

    DWORD SetRestoreFlag4(DWORD dwValue) override { return SetBit(QM_FILE_RESTORE_BIT4, dwValue); }
    DWORD GetRestoreFlag4(DWORD* pOut) override { return GetBit(QM_FILE_RESTORE_BIT4, pOut); }
    DWORD SetRestoreFlag5(DWORD dwValue) override { return SetBit(QM_FILE_RESTORE_BIT5, dwValue); }
    DWORD GetRestoreFlag5(DWORD* pOut) override { return GetBit(QM_FILE_RESTORE_BIT5, pOut); }

    // slot 9.
    DWORD FillFileRestoreRequest(void* pOut, DWORD* pSize) override {
        if (!pSize) return QM_ERROR(QMERR_INVALID);
        const std::vector<std::u16string>& groups = this->GetSelectedGroupNames();
        const UINT64 cbNeeded = DiskFileRestoreInfoSize(groups.size());
        if (cbNeeded > 0xFFFFFFFFu) return QM_ERROR(QMERR_INVALID);
        if (!pOut || *pSize < cbNeeded) {
            *pSize = static_cast<DWORD>(cbNeeded);
            return QM_ERROR(QMERR_BUFFER_SMALL);
        }
        std::u16string path;
        try {
            path = this->CopyImagePath();
        } catch (const std::bad_alloc&) {
            return QM_ERROR(QMERR_NO_MEMORY);
        }
        *pSize = static_cast<DWORD>(cbNeeded);
        const DWORD dwOptions = m_FileRestore.source.dwOptions;
        const std::u16string_view target = (dwOptions & QM_FILE_RESTORE_BIT2)
                                               ? std::u16string_view()
                                               : FieldView(m_FileRestore.destination.szPath);
        WriteFileRestoreSummary(static_cast<BYTE*>(pOut), path, this->SelectedVersion(), target,
                                (dwOptions & QM_FILE_RESTORE_BIT4) != 0, groups);
        return 0;
    }

protected:
    ~CUIDiskFileRestoreImpl() override { DropRequest(); }

    // Builds the file-restore request and sends it to the back end (slot
    // 282); the restore object's Execute runs it in file-restore mode. The
    // request stays until the next build or the destruction.
    DWORD StartFileRestore() {
        if (!this->m_lpCommandPack) return QM_ERROR(QMERR_NO_COMMAND_PACK);
        const BYTE* pBlob = this->GetSelectionBlobData();
        const DWORD cbHeld = this->GetSelectionBlobSize();
        if (!pBlob) return QM_ERROR(QMERR_NO_RESTORE_SELECTION);
        // The blob names its own length; one that claims more than it holds
        // would be read past its end, one under 12 does not hold its own length.
        DWORD cbBlob = 0;
        if (!SelectionBlobLength(pBlob, cbHeld, &cbBlob)) return QM_ERROR(QMERR_INVALID);

        DropRequest();
        const UINT64 cbRequest = UINT64{sizeof(R)} + cbBlob;
        if (cbRequest > 0xFFFFFFFFu) return QM_ERROR(QMERR_NO_MEMORY);
        std::unique_ptr<BYTE[]> pRequest(new (std::nothrow) BYTE[cbRequest]());
        if (!pRequest) return QM_ERROR(QMERR_NO_MEMORY);

        R record = m_FileRestore;
        const bool bFilled = FillRequestRecord(record);
        std::memcpy(pRequest.get(), &record, sizeof record);
        std::memset(&record, 0, sizeof record);
        if (!bFilled) {
            std::memset(pRequest.get(), 0, sizeof record);
            return QM_ERROR(QMERR_NO_MEMORY);
        }
        std::memcpy(pRequest.get() + sizeof(R), pBlob, cbBlob);
        m_pRequest = std::move(pRequest);
        m_cbRequest = static_cast<DWORD>(cbRequest);
        QM_LOG(1, "[Conductor] StartFixedDiskRestore size %u", m_cbRequest);
        const DWORD dwCode = this->m_lpCommandPack->StartFixedDiskRestore(
            QM_VERSION_STAMP, m_pRequest.get(), m_cbRequest, 0);
        QM_LOG(1, "[Conductor] StartFixedDiskRestore result 0x%x", dwCode);
        return dwCode;
    }

    // The last request built (null before the first or after a failed
    // allocation) and its size.
    const BYTE* LastRequest() const { return m_pRequest.get(); }
    DWORD LastRequestSize() const { return m_cbRequest; }

    R m_FileRestore{};  // only the option word and the destination are set here

private:
    DWORD SetBit(DWORD dwBit, DWORD dwValue) {
        DWORD& dwOptions = m_FileRestore.source.dwOptions;
        dwOptions = (dwValue & 1) ? (dwOptions | dwBit) : (dwOptions & ~dwBit);
        return 0;
    }
    DWORD GetBit(DWORD dwBit, DWORD* pOut) const {
        if (!pOut) return QM_ERROR(QMERR_INVALID);
        *pOut = (m_FileRestore.source.dwOptions & dwBit) ? 1 : 0;
        return 0;
    }

    // The copy for the request: the image source, its name and kind code,
    // and the option bits the request adds. False when the location cannot
    // be copied (no memory).
    bool FillRequestRecord(R& record) {
        const DWORD dwOptions = record.source.dwOptions;
        DWORD dwKind = 0;
        if (!this->FillImageSource(record.source, &dwKind)) return false;
        WCHAR szName[QM_IMAGE_NAME_CHARS] = {};
        this->GetImageName(szName);
        PutTextField(record.source.szImageName, FieldView(szName));
        record.source.cKindCode = EncodeKindInHighNibble(dwKind);
        record.source.dwOptions = dwOptions | QM_FILE_RESTORE_BIT3 |
                                  (this->GetSelectFlag() != 0 ? QM_FILE_RESTORE_SELECTED : 0);
        return true;
    }

    void DropRequest() {
        if (m_pRequest) std::memset(m_pRequest.get(), 0, m_cbRequest);
        m_pRequest.reset();
        m_cbRequest = 0;
    }

    std::unique_ptr<BYTE[]> m_pRequest;  // the last request of slot 282
    DWORD m_cbRequest = 0;
};
