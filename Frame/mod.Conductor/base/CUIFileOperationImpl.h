// CUIFileOperationImpl: the mixin level that gives a file or phone feature
// object IUIFileOperation: the selection and filter blobs the GUI builds (opaque
// here), the chosen group names, a path list, a select flag, two options, and
// the file-type groups of a group file with their extensions, read on first
// use through the object's own CFileExtendOperator and changed through it.
//
// Base is the common mixin (CUICommonImpl), or a level above it, over a
// feature interface that derives from IUIFileOperation.
//
// Thread promises: the group slots (6 to 12) may be called from several
// threads at once: the group and extension lists and the operator are used
// only under the level's re-entrant lock, which is held while the group file
// is read or written (and the operator waits there for the group files'
// mutex shared with other processes); it is never held while the back end or
// the GUI is called. The selection and filter blobs are replaced and read
// under a leaf lock of their own, so that a size calculation may copy the
// selection while the GUI sets another. The other fields are plain values
// that the GUI sets before the feature object reads them, without a lock.
#pragma once

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "FileExtendRecords.h"
#include "IUIFileOperation.h"
#include "Platform.h"
#include "QMResult.h"
#include "StringUtil.h"
#include "base/CUICommonImpl.h"
#include "files/FileExtendOperator.h"
#include "frame/Thread.h"

template <class Base>
class CUIFileOperationImpl : public Base {
public:
    CUIFileOperationImpl() = default;
    CUIFileOperationImpl(const CUIFileOperationImpl&) = delete;
    CUIFileOperationImpl& operator=(const CUIFileOperationImpl&) = delete;

    // --- Blobs.

    DWORD SetSelectionBlob(const void* pData, DWORD dwSize) override {  // slot 1
        CAutoCriticalSection guard(m_blobLock);
        return SetBlob(m_pSelectionBlob, m_dwSelectionBlobSize, pData, dwSize);
    }
    DWORD GetSelectionBlob(void* pBuffer, DWORD* pSize) override {  // slot 2
        CAutoCriticalSection guard(m_blobLock);
        if (!m_pSelectionBlob) return QM_ERROR(QMERR_NO_SELECTION_BLOB);
        return GetBlob(m_pSelectionBlob, m_dwSelectionBlobSize, pBuffer, pSize);
    }
    DWORD SetFilterBlob(const void* pData, DWORD dwSize) override {  // slot 3
        CAutoCriticalSection guard(m_blobLock);
        return SetBlob(m_pFilterBlob, m_dwFilterBlobSize, pData, dwSize);
    }
    DWORD GetFilterBlob(void* pBuffer, DWORD* pSize) override {  // slot 4
        CAutoCriticalSection guard(m_blobLock);
        if (!m_pFilterBlob) return 0;
        return GetBlob(m_pFilterBlob, m_dwFilterBlobSize, pBuffer, pSize);
    }

    // --- The group file and its groups.

    // slot 5. A cut name would open another file, so a long one is refused.
    DWORD SetFileGroupFile(const WCHAR* pszName, const WCHAR* pszFallback) override {
        const WCHAR* pszChosen = pszName ? pszName : pszFallback;
        if (!pszChosen) return 0;
        const size_t cch = WideLengthBounded(pszChosen, MAX_PATH);
        if (cch >= MAX_PATH || !IsPlainFileName(std::u16string_view(pszChosen, cch)))
            return QM_ERROR(QMERR_INVALID);
        std::memcpy(m_szGroupFileName, pszChosen, cch * sizeof(WCHAR));
        m_szGroupFileName[cch] = 0;
        return 0;
    }

    DWORD GetFileGroups(DWORD* pCount, FILE_EXT_GROUP_ENTRY* pGroups) override {  // slot 6
        if (!pCount) return QM_ERROR(QMERR_INVALID);
        CAutoCriticalSection guard(m_groupLock);
        if (DWORD code = LoadGroups()) return code;
        const DWORD dwCount = static_cast<DWORD>(m_mapGroups.size());
        if (!pGroups || *pCount < dwCount) {
            *pCount = dwCount;
            return QM_ERROR(QMERR_BUFFER_SMALL);
        }
        // Only the group record of each entry: the rest is the GUI's.
        size_t i = 0;
        for (const auto& entry : m_mapGroups)
            std::memcpy(&pGroups[i++].group, &entry.second.group, sizeof(FILE_EXT_GROUP));
        return 0;
    }

    DWORD GetFileExtends(const WCHAR* pszGroup, DWORD* pCount,
                         FILE_EXT_ITEM* pItems) override {  // slot 7
        if (!pszGroup || !pCount) return QM_ERROR(QMERR_INVALID);
        CAutoCriticalSection guard(m_groupLock);
        if (DWORD code = LoadGroups()) return code;
        auto it = m_mapExtends.find(WideView(pszGroup));
        if (it == m_mapExtends.end()) return 0;
        const DWORD dwCount = static_cast<DWORD>(it->second.size());
        if (!pItems || *pCount < dwCount) {
            *pCount = dwCount;
            return QM_ERROR(QMERR_BUFFER_SMALL);
        }
        size_t i = 0;
        for (const auto& entry : it->second)
            std::memcpy(&pItems[i++], &entry.second, sizeof(FILE_EXT_ITEM));
        return 0;
    }

    // slot 8: a name already listed keeps its old record; the group file is
    // asked in any case, also for a group without an extension list.
    DWORD AddFileExtend(const WCHAR* pszGroup, const FILE_EXT_ITEM* pItem) override {
        if (!pszGroup || WideLengthBounded(pszGroup, kMaxGroupArgChars + 1) > kMaxGroupArgChars ||
            !pItem || !Terminated(*pItem))
            return QM_ERROR(QMERR_INVALID);
        const FILE_EXT_ITEM item = *pItem;
        CAutoCriticalSection guard(m_groupLock);
        if (DWORD code = LoadGroups()) return code;
        return AddExtendLoaded(pszGroup, item);
    }

    DWORD DeleteFileExtend(const WCHAR* pszGroup, const WCHAR* pszExtend) override {  // slot 9
        if (!pszGroup || !pszExtend) return QM_ERROR(QMERR_INVALID);
        CAutoCriticalSection guard(m_groupLock);
        if (DWORD code = LoadGroups()) return code;
        auto group = m_mapExtends.find(WideView(pszGroup));
        if (group == m_mapExtends.end()) return 0;
        auto item = group->second.find(WideView(pszExtend));
        if (item == group->second.end()) return 0;
        group->second.erase(item);
        return m_pFileExtendOperator->DeleteExtend(pszGroup, pszExtend);
    }

    // slot 10: the group leaves the lists and the file, then comes back with
    // its extensions as the default group file has them, added as slots 11
    // and 8 add them.
    DWORD LoadFileGroups(const WCHAR* pszGroup) override {
        if (!pszGroup) return QM_ERROR(QMERR_INVALID);
        CAutoCriticalSection guard(m_groupLock);
        if (!m_pFileExtendOperator) return QM_ERROR(QMERR_INVALID);
        try {
            std::unique_ptr<CFileExtendOperator> pDefaults(new (std::nothrow) CFileExtendOperator);
            if (!pDefaults) return QM_ERROR(QMERR_NO_CREATOR);
            FileExtGroupMap defaultGroups;
            FileExtExtendMap defaultExtends;
            const bool bNames = m_szGroupFileName[0] && m_szDefaultGroupFileName[0];
            if (DWORD code = pDefaults->Open(defaultGroups, defaultExtends, 1,
                                             bNames ? m_szGroupFileName : nullptr,
                                             bNames ? m_szDefaultGroupFileName : nullptr))
                return code;
            const std::u16string name(WideView(pszGroup));
            if (m_mapGroups.erase(name)) {
                m_mapExtends.erase(name);
                if (DWORD code = m_pFileExtendOperator->DeleteGroup(pszGroup)) return code;
            }
            auto group = defaultGroups.find(name);
            if (group == defaultGroups.end()) return 0;
            if (DWORD code = AddGroupLoaded(group->second.group)) return code;
            auto items = defaultExtends.find(name);
            if (items == defaultExtends.end()) return 0;
            for (const auto& item : items->second)
                if (DWORD code = AddExtendLoaded(pszGroup, item.second)) return code;
            return 0;
        } catch (const std::bad_alloc&) {
            return QM_ERROR(QMERR_ALLOC);
        }
    }

    // slot 11: only the group record of the entry is read.
    DWORD AddFileGroup(const FILE_EXT_GROUP_ENTRY* pGroup) override {
        if (!pGroup || !Terminated(pGroup->group)) return QM_ERROR(QMERR_INVALID);
        const FILE_EXT_GROUP group = pGroup->group;
        CAutoCriticalSection guard(m_groupLock);
        if (DWORD code = LoadGroups()) return code;
        return AddGroupLoaded(group);
    }

    DWORD DeleteFileGroup(const WCHAR* pszGroup) override {  // slot 12
        if (!pszGroup) return QM_ERROR(QMERR_INVALID);
        CAutoCriticalSection guard(m_groupLock);
        if (DWORD code = LoadGroups()) return code;
        auto it = m_mapGroups.find(WideView(pszGroup));
        if (it == m_mapGroups.end()) return 0;
        if (it->second.group.dwDefault) return QM_ERROR(QMERR_DEFAULT_GROUP);
        m_mapExtends.erase(it->first);
        m_mapGroups.erase(it);
        return m_pFileExtendOperator->DeleteGroup(pszGroup);
    }

    // --- Choices.

    DWORD SetSelectFlag(DWORD dwFlag) override {  // slot 13
        m_dwSelectFlag = dwFlag;
        return 0;
    }
    // slot 14: each name is read within its 52-character entry.
    DWORD SetSelectedGroups(const WCHAR* pNames, DWORD dwCount) override {
        if (!pNames || dwCount == 0) return QM_ERROR(QMERR_INVALID);
        try {
            std::vector<std::u16string> names;
            names.reserve(dwCount);
            for (DWORD i = 0; i < dwCount; ++i) {
                const WCHAR* pEntry = pNames + size_t{i} * kSelectedGroupChars;
                names.emplace_back(pEntry, WideLengthBounded(pEntry, kSelectedGroupChars));
            }
            m_vecSelectedGroups.swap(names);
        } catch (const std::bad_alloc&) {
            return QM_ERROR(QMERR_ALLOC);
        } catch (const std::length_error&) {
            return QM_ERROR(QMERR_ALLOC);
        }
        return 0;
    }
    DWORD SetPathList(const std::vector<std::u16string>& paths) override {  // slot 15
        if (IsNullAddress(&paths)) return QM_ERROR(QMERR_INVALID);
        try {
            m_vecPathList = paths;
        } catch (const std::bad_alloc&) {
            return QM_ERROR(QMERR_ALLOC);
        }
        return 0;
    }
    DWORD GetPathList(std::vector<std::u16string>& paths) override {  // slot 16
        if (IsNullAddress(&paths)) return QM_ERROR(QMERR_INVALID);
        try {
            paths = m_vecPathList;
        } catch (const std::bad_alloc&) {
            return QM_ERROR(QMERR_ALLOC);
        }
        return 0;
    }
    DWORD GetPathCount() override { return static_cast<DWORD>(m_vecPathList.size()); }  // 17
    DWORD GetPathAt(DWORD dwIndex, WCHAR* pBuffer, DWORD dwSize) override {             // slot 18
        if (dwIndex >= m_vecPathList.size() || !pBuffer) return QM_ERROR(QMERR_BAD_ARGUMENT);
        const std::u16string& path = m_vecPathList[dwIndex];
        if (dwSize <= path.size()) return QM_ERROR(QMERR_BAD_ARGUMENT);
        std::memcpy(pBuffer, path.c_str(), (path.size() + 1) * sizeof(WCHAR));
        return 0;
    }
    DWORD GetSelectFlag() override { return m_dwSelectFlag; }  // slot 19
    DWORD SetFileOptionA(DWORD dwValue) override {             // slot 20
        m_dwFileOptionA = dwValue;
        return 0;
    }
    DWORD GetFileOptionA() override { return m_dwFileOptionA; }  // slot 21
    DWORD SetFileOptionB(DWORD dwValue) override {               // slot 22
        m_dwFileOptionB = dwValue;
        return 0;
    }
    DWORD GetFileOptionB() override { return m_dwFileOptionB; }  // slot 23

    // --- For the feature objects.

    // The two group files of the feature (the phone objects set theirs);
    // both empty: the operator's built-in names. Before the first group call.
    void SetGroupFileNames(const WCHAR* pszFile, const WCHAR* pszDefaultFile) {
        WStrCopyN(m_szGroupFileName, MAX_PATH, pszFile ? pszFile : u"");
        WStrCopyN(m_szDefaultGroupFileName, MAX_PATH, pszDefaultFile ? pszDefaultFile : u"");
    }
    const std::vector<std::u16string>& GetSelectedGroupNames() const { return m_vecSelectedGroups; }
    // Empties the chosen groups (a backup does after each start it asked for).
    void ClearSelectedGroups() { m_vecSelectedGroups.clear(); }
    // The blobs as held, for the GUI's thread, which alone replaces them: the
    // pointers stay valid until its next blob setter.
    const BYTE* GetSelectionBlobData() const {
        CAutoCriticalSection guard(m_blobLock);
        return m_pSelectionBlob.get();
    }
    DWORD GetSelectionBlobSize() const {
        CAutoCriticalSection guard(m_blobLock);
        return m_dwSelectionBlobSize;
    }
    const BYTE* GetFilterBlobData() const {
        CAutoCriticalSection guard(m_blobLock);
        return m_pFilterBlob.get();
    }
    DWORD GetFilterBlobSize() const {
        CAutoCriticalSection guard(m_blobLock);
        return m_dwFilterBlobSize;
    }
    // A copy of the selection blob as stored, for another thread (the size
    // calculation): empty without a blob; false when no room can be had.
    bool CopySelectionBlob(std::vector<BYTE>& out) const QM_REQUIRES(m_blobLock) {
        try {
            out.assign(m_pSelectionBlob.get(), m_pSelectionBlob.get() + m_dwSelectionBlobSize);
        } catch (const std::bad_alloc&) {
            return false;
        }
        return true;
    }

protected:
    ~CUIFileOperationImpl() override = default;

    // Guards the two blobs, which the GUI's thread replaces while a size
    // calculation copies the selection; a feature object also takes it
    // around what it copies with the selection (a leaf lock).
    mutable CCritSec m_blobLock;

private:
    // The longest group name slot 8 takes, and the width of an entry of slot 14.
    static constexpr size_t kMaxGroupArgChars = 51;
    static constexpr size_t kSelectedGroupChars = 52;

    static DWORD SetBlob(std::unique_ptr<BYTE[]>& pBlob, DWORD& dwBlobSize, const void* pData,
                         DWORD dwSize) {
        if (!pData || dwSize == 0) return QM_ERROR(QMERR_INVALID);
        pBlob.reset();
        dwBlobSize = dwSize;
        pBlob.reset(new (std::nothrow) BYTE[dwSize]());
        if (!pBlob) {
            dwBlobSize = 0;
            return QM_ERROR(QMERR_ALLOC);
        }
        std::memcpy(pBlob.get(), pData, dwSize);
        return 0;
    }
    static DWORD GetBlob(const std::unique_ptr<BYTE[]>& pBlob, DWORD dwBlobSize, void* pBuffer,
                         DWORD* pSize) {
        if (!pSize) return QM_ERROR(QMERR_INVALID);
        if (!pBuffer || *pSize < dwBlobSize) {
            *pSize = dwBlobSize;
            return QM_ERROR(QMERR_BUFFER_SMALL);
        }
        *pSize = dwBlobSize;
        std::memcpy(pBuffer, pBlob.get(), dwBlobSize);
        return 0;
    }

    static bool IsPlainFileName(std::u16string_view name) {
        return name.empty() || (name != u"." && name != u".." &&
                                name.find_first_of(u"\\/:") == std::u16string_view::npos);
    }
    template <size_t N>
    static std::u16string FieldText(const WCHAR (&field)[N]) {
        return std::u16string(field, WideLengthBounded(field, N));
    }
    // Whether every text of a caller's record ends inside its field: one
    // that does not is refused rather than cut, before anything changes.
    template <size_t N>
    static bool Ends(const WCHAR (&field)[N]) {
        return WideLengthBounded(field, N) < N;
    }
    static bool Terminated(const FILE_EXT_GROUP& g) { return Ends(g.szName) && Ends(g.szIcon); }
    static bool Terminated(const FILE_EXT_ITEM& i) {
        return Ends(i.szName) && Ends(i.szComment) && Ends(i.szIcon);
    }

    // The groups are read once: an operator made and opened here stays,
    // also when opening failed, so a failed read is not repeated.
    DWORD LoadGroups() QM_REQUIRES(m_groupLock) {
        if (m_pFileExtendOperator) return 0;
        m_pFileExtendOperator.reset(new (std::nothrow) CFileExtendOperator);
        if (!m_pFileExtendOperator) return QM_ERROR(QMERR_NO_CREATOR);
        // A file object given a group file name (slot 5) has no default name
        // of its own: its user file is made from the built-in default file.
        const bool bNames = m_szGroupFileName[0] != 0;
        const WCHAR* pszDefault =
            m_szDefaultGroupFileName[0] ? m_szDefaultGroupFileName : g_szFileExtendDefaultFile;
        return m_pFileExtendOperator->Open(m_mapGroups, m_mapExtends, 0,
                                           bNames ? m_szGroupFileName : nullptr,
                                           bNames ? pszDefault : nullptr);
    }

    // The bodies of slots 11 and 8 once the groups are read.
    DWORD AddGroupLoaded(const FILE_EXT_GROUP& group) QM_REQUIRES(m_groupLock) {
        const std::u16string name = FieldText(group.szName);
        if (m_mapGroups.count(name)) return 0;
        try {
            FILE_EXT_GROUP_ENTRY entry{};
            entry.group = group;
            m_mapGroups.emplace(name, entry);
            m_mapExtends.insert_or_assign(name, FileExtItemMap());
        } catch (const std::bad_alloc&) {
            m_mapGroups.erase(name);
            return QM_ERROR(QMERR_ALLOC);
        }
        return m_pFileExtendOperator->AddGroup(&group);
    }
    DWORD AddExtendLoaded(const WCHAR* pszGroup, const FILE_EXT_ITEM& item)
        QM_REQUIRES(m_groupLock) {
        try {
            auto it = m_mapExtends.find(WideView(pszGroup));
            if (it != m_mapExtends.end()) it->second.emplace(FieldText(item.szName), item);
        } catch (const std::bad_alloc&) {
            return QM_ERROR(QMERR_ALLOC);
        }
        return m_pFileExtendOperator->AddExtend(pszGroup, &item);
    }

    DWORD m_dwSelectFlag = 0xFFFFFFFFu;
    std::unique_ptr<BYTE[]> m_pSelectionBlob QM_GUARDED_BY(m_blobLock);
    DWORD m_dwSelectionBlobSize QM_GUARDED_BY(m_blobLock) = 0;
    std::unique_ptr<BYTE[]> m_pFilterBlob QM_GUARDED_BY(m_blobLock);
    DWORD m_dwFilterBlobSize QM_GUARDED_BY(m_blobLock) = 0;
    std::vector<std::u16string> m_vecSelectedGroups;
    std::vector<std::u16string> m_vecPathList;
    FileExtGroupMap m_mapGroups QM_GUARDED_BY(m_groupLock);
    FileExtExtendMap m_mapExtends QM_GUARDED_BY(m_groupLock);
    DWORD m_dwFileOptionA = 0;
    DWORD m_dwFileOptionB = 0;
    WCHAR m_szGroupFileName[MAX_PATH] = {};
    WCHAR m_szDefaultGroupFileName[MAX_PATH] = {};
    std::unique_ptr<CFileExtendOperator> m_pFileExtendOperator QM_GUARDED_BY(m_groupLock);
    mutable CCritSec m_groupLock;
};
