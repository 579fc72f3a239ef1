/*
 * Answers folder queries from three sources: the Linux file system for Z: and UNC paths,
 * GetDriveTypeW for other drive roots, and a locked store of facts for the remaining paths.
 * PathKind makes that choice for the attribute, directory and long-name queries. Special folders
 * take two steps: a lookup makes an item list holding a copy of the path, and the list stays
 * registered in the store until ILFree takes it out. The store's lock is not recursive, so each of
 * its methods takes it once and calls no other method of the store.
 */
#include "ShellFolders.h"

#include <filesystem>
#include <mutex>
#include <set>

#include "MachineFacts.h"
#include "Module.h"
#include "FolderOps.h"
#include "Paths.h"
#include "WideString.h"

struct QMItemIdList {
    std::u16string path;
};

namespace {

bool IsZPath(std::u16string_view p) {
    return p.size() >= 2 && (p[0] == u'Z' || p[0] == u'z') && p[1] == u':';
}

bool IsDriveRoot(std::u16string_view p) {
    const bool letter = p.size() >= 2 &&
                        ((p[0] >= u'A' && p[0] <= u'Z') || (p[0] >= u'a' && p[0] <= u'z')) &&
                        p[1] == u':';
    return letter && (p.size() == 2 || (p.size() == 3 && (p[2] == u'\\' || p[2] == u'/')));
}

// The key a folder path is compared under: '/' read as '\', no trailing
// separator, folded to lower case.
std::u16string FolderKey(std::u16string_view p) {
    std::u16string k(p);
    for (char16_t& c : k)
        if (c == u'/') c = u'\\';
    while (!k.empty() && k.back() == u'\\') k.pop_back();
    return WideFoldCase(k);
}

bool IsSameOrBelow(const std::u16string& key, const std::u16string& folder) {
    return key.size() <= folder.size() && folder.compare(0, key.size(), key) == 0 &&
           (key.size() == folder.size() || folder[key.size()] == u'\\');
}

// What a Z: path, or a UNC path while connected, is on the Linux file
// system: 0 missing, 1 file, 2 folder.
int LinuxKind(std::u16string_view p) {
    std::string linux;
    if (!ResolveReachablePath(p, linux)) return 0;
    // With an error code, a path that cannot be looked at counts as missing instead of throwing a
    // file-system error.
    std::error_code ec;
    auto st = std::filesystem::status(linux, ec);
    if (ec || !std::filesystem::exists(st)) return 0;
    return std::filesystem::is_directory(st) ? 2 : 1;
}

class FolderStore {
public:
    FolderStore() : m_facts(DefaultFolderFacts()) {}

    FolderFacts Get() {
        std::lock_guard<std::mutex> g(m_lock);
        return m_facts;
    }
    void Set(const FolderFacts& f) {
        std::lock_guard<std::mutex> g(m_lock);
        m_facts = f;
    }
    bool SpecialFolder(int csidl, std::u16string& path) {
        std::lock_guard<std::mutex> g(m_lock);
        auto it = m_facts.specialFolders.find(csidl);
        if (it == m_facts.specialFolders.end()) return false;
        path = it->second;
        return true;
    }
    std::u16string TempPath() {
        std::lock_guard<std::mutex> g(m_lock);
        return m_facts.tempPath;
    }
    bool HoldsFolder(const std::u16string& key) {
        std::lock_guard<std::mutex> g(m_lock);
        for (const auto& d : m_facts.directories)
            if (IsSameOrBelow(key, FolderKey(d))) return true;
        return false;
    }
    // The path with its longest leading part known by a short name replaced.
    std::u16string LongForm(const std::u16string& path) {
        // Folded but with its separators kept, because bestLen is measured on this text and then
        // cuts path: folding must keep the length.
        const std::u16string key = WideFoldCase(path);
        std::lock_guard<std::mutex> g(m_lock);
        size_t bestLen = 0;
        const std::u16string* pLong = nullptr;
        for (const auto& [shortName, longName] : m_facts.shortNames) {
            const std::u16string s = FolderKey(shortName);
            // Shorter or equal matches are passed over, so the longest wins whatever the map
            // order; an empty name would match every path.
            if (s.empty() || s.size() <= bestLen) continue;
            if (key.compare(0, s.size(), s) != 0) continue;
            // The match must stop at a separator or the end: "c:\progra~1" is no leading part of
            // "c:\progra~12".
            if (key.size() != s.size() && key[s.size()] != u'\\' && key[s.size()] != u'/') continue;
            bestLen = s.size();
            pLong = &longName;
        }
        if (!pLong) return path;
        std::u16string longName = *pLong;
        while (!longName.empty() && longName.back() == u'\\') longName.pop_back();
        // "C:\PROGRA~1\App" is cut at 11 and gives "C:\Program Files\App"; the long name lost its
        // trailing backslash because the rest brings its own.
        return longName + path.substr(bestLen);
    }

    LPITEMIDLIST NewItemList(std::u16string path) {
        auto* p = new QMItemIdList{std::move(path)};
        std::lock_guard<std::mutex> g(m_lock);
        m_items.insert(p);
        return p;
    }
    bool ItemPath(LPCITEMIDLIST p, std::u16string& path) {
        std::lock_guard<std::mutex> g(m_lock);
        // The pointer is looked up in the live set before it is read, and the copy is made under
        // the lock so that ILFree cannot delete the list meanwhile.
        if (!m_items.count(p)) return false;
        path = p->path;
        return true;
    }
    void FreeItemList(LPITEMIDLIST p) {
        {
            std::lock_guard<std::mutex> g(m_lock);
            // Erasing decides who deletes: a second free of the same pointer finds nothing and
            // returns.
            if (!m_items.erase(p)) return;
        }
        delete p;
    }

private:
    std::mutex m_lock;
    FolderFacts m_facts;                    // guarded by m_lock
    std::set<const QMItemIdList*> m_items;  // live item lists; guarded by m_lock
};

FolderStore& TheStore() {
    static FolderStore s;
    return s;
}

// 0 missing, 1 file, 2 folder.
int PathKind(std::u16string_view p) {
    if (p.empty()) return 0;
    // Tested ahead of the drive roots, since "Z:" is one too and would otherwise not reach the
    // Linux file system.
    if (IsZPath(p) || (p.size() >= 2 && p[0] == u'\\' && p[1] == u'\\')) return LinuxKind(p);
    if (IsDriveRoot(p)) {
        const WCHAR root[4] = {p[0], u':', u'\\', 0};
        return GetDriveTypeW(root) == DRIVE_NO_ROOT_DIR ? 0 : 2;
    }
    // The store lists folders alone, so a file path on these drives counts as missing.
    return TheStore().HoldsFolder(FolderKey(p)) ? 2 : 0;
}

}  // namespace

FolderFacts DefaultFolderFacts() {
    FolderFacts f;
    f.specialFolders[CSIDL_INTERNET_CACHE] =
        u"C:\\Users\\User\\AppData\\Local\\Microsoft\\Windows\\INetCache";
    f.specialFolders[CSIDL_WINDOWS] = u"C:\\Windows";
    f.specialFolders[CSIDL_PROFILE] = u"C:\\Users\\User";
    f.specialFolders[CSIDL_LOCAL_APPDATA] = u"C:\\Users\\User\\AppData\\Local";
    f.tempPath = u"C:\\Users\\User\\AppData\\Local\\Temp\\";
    f.directories = {
        u"C:\\Windows\\system32",
        u"C:\\Users\\User\\AppData\\Local\\Temp",
        u"C:\\Users\\User\\AppData\\Local\\Microsoft\\Windows\\INetCache",
        u"C:\\Program Files",
    };
    f.shortNames[u"C:\\PROGRA~1"] = u"C:\\Program Files";
    return f;
}

FolderFacts GetFolderFacts() {
    return TheStore().Get();
}

void SetFolderFacts(const FolderFacts& facts) {
    TheStore().Set(facts);
}

void ResetFolderFacts() {
    SetFolderFacts(DefaultFolderFacts());
}

HRESULT SHGetSpecialFolderLocation(void*, int csidl, LPITEMIDLIST* ppidl) {
    if (!ppidl) return E_INVALIDARG;
    *ppidl = nullptr;
    std::u16string path;
    // An empty path is still found here and gets a live list; SHGetPathFromIDListW is what fails
    // for it.
    if (!TheStore().SpecialFolder(csidl, path)) return E_FAIL;
    *ppidl = TheStore().NewItemList(std::move(path));
    return S_OK;
}

BOOL SHGetPathFromIDListW(LPCITEMIDLIST pidl, WCHAR* pszPath) {
    if (!pszPath) return FALSE;
    pszPath[0] = 0;
    std::u16string path;
    if (!pidl || !TheStore().ItemPath(pidl, path)) return FALSE;
    // The terminator needs a place, so the longest path that fits has MAX_PATH - 1 characters.
    if (path.empty() || path.size() >= MAX_PATH) return FALSE;
    CopySizedText(path, pszPath, MAX_PATH);
    return TRUE;
}

void ILFree(LPITEMIDLIST pidl) {
    if (pidl) TheStore().FreeItemList(pidl);
}

DWORD GetTempPathW(DWORD nBufferLength, WCHAR* lpBuffer) {
    std::u16string path = TheStore().TempPath();
    if (path.empty()) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return 0;
    }
    if (path.back() != u'\\') path += u'\\';
    return CopySizedText(path, lpBuffer, nBufferLength);
}

DWORD GetLongPathNameW(const WCHAR* lpszShortPath, WCHAR* lpszLongPath, DWORD cchBuffer) {
    if (!lpszShortPath) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const std::u16string longPath = TheStore().LongForm(std::u16string(WideView(lpszShortPath)));
    // Asked of the long form, as the default facts list "C:\Program Files" and not its short name.
    if (PathKind(longPath) == 0) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return 0;
    }
    return CopySizedText(longPath, lpszLongPath, cchBuffer);
}

DWORD GetFileAttributesW(const WCHAR* lpFileName) {
    switch (PathKind(WideView(lpFileName))) {
        case 2:
            return FILE_ATTRIBUTE_DIRECTORY;
        case 1:
            return FILE_ATTRIBUTE_NORMAL;
        default:
            SetLastError(ERROR_FILE_NOT_FOUND);
            return INVALID_FILE_ATTRIBUTES;
    }
}

BOOL PathIsDirectoryW(const WCHAR* pszPath) {
    // The true value is 0x10 and not 1, so callers must test for non-zero, not compare with TRUE.
    return PathKind(WideView(pszPath)) == 2 ? static_cast<BOOL>(FILE_ATTRIBUTE_DIRECTORY) : FALSE;
}
