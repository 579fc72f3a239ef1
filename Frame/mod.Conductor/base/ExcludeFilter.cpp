/*
 * Builds, copies and hands out exclusion lists, each one a single heap block with a header and its
 * items. The default list is made from fixed patterns and from folders looked up on this machine,
 * then copied, so that the default and the current list never share memory. Each list is validated
 * by its magic before its count is used. A replacement is completed in a local block before it is
 * moved into place, which keeps the current list whole when memory runs out.
 */
#include "base/ExcludeFilter.h"

#include <cstring>
#include <new>
#include <string>

#include "Platform.h"
#include "QMResult.h"
#include "StringUtil.h"

namespace {

constexpr DWORD kTempValueBytes = 520;  // the most of the registry value read

// Splits at every '%' and joins the pieces, each piece that names an
// environment variable replaced by its value. Nothing bounds the result:
// the caller decides whether it fits.
std::u16string ExpandPieces(const std::u16string& text) {
    // "%USERPROFILE%\Temp" splits into an empty piece, "USERPROFILE" and "\Temp": the first adds
    // nothing, the second becomes its value, the third stays. A name without a value stays too,
    // but without its percent signs.
    std::u16string out;
    size_t i = 0;
    while (true) {
        size_t end = text.find(u'%', i);
        const std::u16string piece = text.substr(i, end == std::u16string::npos ? end : end - i);
        std::u16string value;
        if (!piece.empty() && GetEnvironmentValue(piece.c_str(), value))
            out += value;
        else
            out += piece;
        // Must come before the step below: npos + 1 is 0 and would start the scan again.
        if (end == std::u16string::npos) break;
        i = end + 1;
    }
    return out;
}

// The user's "Environment" value "TEMP" as text, bounded by the bytes read
// (a value need not end with a terminator); empty when it cannot be read.
std::u16string ReadUserTempValue() {
    HKEY hKey = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, u"Environment\\", 0, KEY_READ, &hKey) != ERROR_SUCCESS)
        return std::u16string();
    // Room for 260 characters; a longer value makes the query fail, and the text then counts as
    // missing.
    WCHAR buffer[kTempValueBytes / sizeof(WCHAR)] = {};
    DWORD dwType = REG_NONE, cb = sizeof buffer;
    const LSTATUS status =
        RegQueryValueExW(hKey, u"TEMP", nullptr, &dwType, reinterpret_cast<BYTE*>(buffer), &cb);
    RegCloseKey(hKey);
    if (status != ERROR_SUCCESS || (dwType != REG_SZ && dwType != REG_EXPAND_SZ))
        return std::u16string();
    // The byte count may include a terminator or an odd last byte: the division drops the odd
    // byte, the bounded length the terminator.
    const size_t chars = std::min<size_t>(cb, sizeof buffer) / sizeof(WCHAR);
    return std::u16string(buffer, WideLengthBounded(buffer, chars));
}

}  // namespace

void GetSpecialFolderPath(int nFolder, WCHAR* pszOut, const WCHAR* pszSuffix, BYTE bMustExist) {
    if (!pszOut) return;
    LPITEMIDLIST pidl = nullptr;
    // Returns with pszOut untouched, so a caller that reads it afterwards has to empty it first,
    // as BuildDefaultList does.
    if (SHGetSpecialFolderLocation(nullptr, nFolder, &pidl) != S_OK || !pidl) return;
    WCHAR szPath[MAX_PATH] = {};
    if (!SHGetPathFromIDListW(pidl, szPath)) szPath[0] = 0;
    // The shell allocated the item list and the caller has to free it; done here, no later branch
    // can leak it.
    ILFree(pidl);
    // A folder without a path gets no suffix: ".old" alone names no folder.
    if (szPath[0] && pszSuffix && pszSuffix[0]) {
        // Refused rather than cut: a cut path would name another folder.
        if (!WStrCatChecked(szPath, MAX_PATH, pszSuffix))
            szPath[0] = 0;
        else if (bMustExist && !PathIsDirectoryW(szPath))
            szPath[0] = 0;
    }
    // From here the output is always written, possibly as an empty text that tells the caller
    // there is no usable folder.
    WStrCopyN(pszOut, MAX_PATH, szPath);
}

DWORD GetUserTempFolder(WCHAR* pszOut, DWORD dwCapacity) {
    if (!pszOut) return QM_ERROR(QMERR_INVALID);
    std::u16string text = ReadUserTempValue();
    if (!text.empty()) {
        std::u16string expanded = ExpandPieces(text);
        // An expansion that comes out empty keeps the unexpanded text.
        if (!expanded.empty()) text.swap(expanded);
    }
    if (text.empty()) {
        WCHAR szTemp[MAX_PATH] = {};
        const DWORD n = GetTempPathW(MAX_PATH, szTemp);
        // For a buffer that is too small the system answers the size it needs, so only a count
        // below MAX_PATH means that szTemp was filled.
        if (n > 0 && n < MAX_PATH) text.assign(szTemp, n);
    }
    // A text that does not fit a path with its terminator is not used.
    if (text.empty() || text.size() >= MAX_PATH) return QM_ERROR(QMERR_NO_TEMP_FOLDER);

    WCHAR szLong[MAX_PATH] = {};
    const DWORD n = GetLongPathNameW(text.c_str(), szLong, MAX_PATH);
    // A long form that does not fit leaves the short one, which names the
    // same folder.
    if (n > 0 && n < MAX_PATH) text.assign(szLong, n);
    if (!text.empty() && text.back() == u'\\') text.pop_back();
    // The capacity must also hold the terminator: 259 characters fit 260, 260 do not. Nothing has
    // been written to pszOut before this test.
    if (text.empty() || text.size() >= dwCapacity) return QM_ERROR(QMERR_NO_TEMP_FOLDER);
    std::memcpy(pszOut, text.c_str(), (text.size() + 1) * sizeof(WCHAR));
    return 0;
}

CExcludeFilter::CExcludeFilter() {
    // The result is dropped because a constructor cannot return it: without memory the filter
    // simply has no lists, and the getters then leave the caller's pointer alone.
    BuildDefaultList();
}

CExcludeFilter::~CExcludeFilter() = default;

DWORD CExcludeFilter::BuildDefaultList() {
    // Dropped first, so a failed allocation leaves no default list, while the current one stays as
    // it was.
    m_default = Blob();

    WCHAR szTemp[MAX_PATH] = {};
    if (GetUserTempFolder(szTemp, MAX_PATH) != 0) szTemp[0] = 0;
    WCHAR szCache[MAX_PATH] = {};
    GetSpecialFolderPath(CSIDL_INTERNET_CACHE, szCache, u"", 1);
    WCHAR szOldWindows[MAX_PATH] = {};
    GetSpecialFolderPath(CSIDL_WINDOWS, szOldWindows, u".old", 0);

    static const WCHAR* const kNames[] = {u"$Recycle.Bin", u"*.kri", u"*.tmp"};
    const WCHAR* const paths[] = {szTemp, szCache, szOldWindows};
    // The items are counted before the allocation: three names plus the folders found, so from 3
    // to 6. The filling loops below must use the same conditions, or they would run past the
    // block.
    DWORD dwCount = std::size(kNames);
    for (const WCHAR* p : paths)
        if (p[0]) ++dwCount;

    const DWORD dwSize = static_cast<DWORD>(ExcludeListSize(dwCount));
    Blob blob;
    blob.pData.reset(new (std::nothrow) BYTE[dwSize]);
    if (!blob.pData) return QM_ERROR(QMERR_NO_MEMORY);
    blob.dwSize = dwSize;
    // Each item gets either a name or a path; zeroing leaves the other field empty and the bytes
    // behind each text defined, which the byte comparison in IsExcludeItemInList depends on.
    std::memset(blob.pData.get(), 0, dwSize);
    _EXCLUDE_LIST* pList = blob.List();
    pList->dwMagic = EXCLUDE_LIST_MAGIC;
    pList->dwCount = dwCount;
    DWORD i = 0;
    for (const WCHAR* name : kNames) WStrCopyN(pList->items[i++].szName, EXCLUDE_NAME_CHARS, name);
    for (const WCHAR* p : paths)
        if (p[0]) WStrCopyN(pList->items[i++].szPath, EXCLUDE_PATH_CHARS, p);

    // Moved before SetList, which copies from the block m_default now owns.
    m_default = std::move(blob);
    SetList(m_default.List());
    return 0;
}

DWORD CExcludeFilter::CopyToCurrent(const _EXCLUDE_LIST* pList, UINT64 u64Size) {
    if (pList == m_current.List()) return 0;
    Blob blob;
    blob.pData.reset(new (std::nothrow) BYTE[u64Size]);
    if (!blob.pData) return QM_ERROR(QMERR_NO_MEMORY);
    blob.dwSize = static_cast<DWORD>(u64Size);
    std::memcpy(blob.pData.get(), pList, blob.dwSize);
    // Frees the previous list, so pointers handed out for it earlier end here.
    m_current = std::move(blob);
    return 0;
}

DWORD CExcludeFilter::SetList(const _EXCLUDE_LIST* pList) {
    if (!pList || pList->dwMagic != EXCLUDE_LIST_MAGIC) return QM_ERROR(QMERR_BAD_ARGUMENT);
    if (pList == m_current.List()) return 0;
    const UINT64 u64Size = ExcludeListSize(pList->dwCount);
    // The block's size is kept in 32 bits, and CopyToCurrent narrows it without a test of its own.
    if (u64Size > 0xFFFFFFFFu) return QM_ERROR(QMERR_BAD_ARGUMENT);
    return CopyToCurrent(pList, u64Size);
}

DWORD CExcludeFilter::SetList(const _EXCLUDE_LIST* pList, DWORD dwSize) {
    // The header has to lie within the caller's bytes before its magic and count may be read.
    if (!pList || dwSize < offsetof(_EXCLUDE_LIST, items)) return QM_ERROR(QMERR_BAD_ARGUMENT);
    if (pList->dwMagic != EXCLUDE_LIST_MAGIC) return QM_ERROR(QMERR_BAD_ARGUMENT);
    if (pList == m_current.List()) return 0;
    const UINT64 u64Size = ExcludeListSize(pList->dwCount);
    // Compared in 64 bits, before any item is touched. Passing also proves that the size fits 32
    // bits.
    if (u64Size > dwSize) return QM_ERROR(QMERR_BAD_ARGUMENT);
    return CopyToCurrent(pList, u64Size);
}

DWORD CExcludeFilter::HandOut(const Blob& blob, _EXCLUDE_LIST** ppList) {
    if (!ppList) return QM_ERROR(QMERR_BAD_ARGUMENT);
    // Without a list the answer is still 0 and *ppList is unchanged, so callers should set it to
    // null beforehand and test it.
    if (blob.pData && blob.List()->dwMagic == EXCLUDE_LIST_MAGIC) *ppList = blob.List();
    return 0;
}

DWORD CExcludeFilter::GetList(_EXCLUDE_LIST** ppList) {
    return HandOut(m_current, ppList);
}

DWORD CExcludeFilter::GetDefaultList(_EXCLUDE_LIST** ppList) {
    return HandOut(m_default, ppList);
}

DWORD CExcludeFilter::GetListAndSize(_EXCLUDE_LIST** ppList, DWORD* pdwSize) {
    if (!pdwSize) return QM_ERROR(QMERR_BAD_ARGUMENT);
    *pdwSize = 0;
    if (!ppList) return QM_ERROR(QMERR_BAD_ARGUMENT);
    // Success without a list: the size of 0 set above is what tells the caller.
    if (!m_current.pData || m_current.List()->dwMagic != EXCLUDE_LIST_MAGIC) return 0;
    *ppList = m_current.List();
    *pdwSize = static_cast<DWORD>(ExcludeListSize(m_current.List()->dwCount));
    return 0;
}

bool IsExcludeItemInList(const _EXCLUDE_ITEM* pItem, const _EXCLUDE_LIST* pList) {
    if (!pItem || !pList || pList->dwMagic != EXCLUDE_LIST_MAGIC) return false;
    for (DWORD i = 0; i < pList->dwCount; ++i)
        if (std::memcmp(&pList->items[i], pItem, sizeof *pItem) == 0) return true;
    return false;
}
