/*
 * Wraps the exports of a network-drive library as calls that answer with the product's own error
 * numbers instead of the library's codes. Each method looks up the exports it needs through one
 * replaceable resolver at the time of the call. Adapter settings also pass through a cache in the
 * object: a successful query replaces it, a successful change updates the matching entry, and a
 * later query falls back on it for an adapter without an address. The two listing calls report the
 * room needed when the caller's buffer is missing or too small.
 */
#include "management/NetworkManager.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

#include "Platform.h"
#include "frame/EngineLoader.h"

namespace {

constexpr char kNetworkDriveLibrary[] = "DURuzAdovu.dll";

FARPROC DefaultResolver(const char* pszExport) {
    return GetProcFromModule(kNetworkDriveLibrary, pszExport);
}

// Read afresh at each look-up, so a new resolver counts from the next export on. It is never set
// to null, which is why LibraryExport calls it without a test.
std::atomic<PFN_NetworkExportResolver> g_pfnResolver{&DefaultResolver};

// An export of the network-drive library, or null after a level-3 line.
template <class F>
F LibraryExport(const char* pszExport) {
    // F must be the true signature of the export named by the text; the cast checks nothing.
    auto pfn = reinterpret_cast<F>(g_pfnResolver.load()(pszExport));
    if (!pfn)
        QM_LOG(3, "[Conductor] %S or its export %S is missing\n", kNetworkDriveLibrary, pszExport);
    return pfn;
}

// Copies a library text of at most `room` - 1 characters, terminated within
// the field; a longer text is cut. Nothing past the terminator or the limit
// is read.
void CopyLibraryText(WCHAR* pField, size_t room, const WCHAR* pszText) {
    if (!pszText) return;
    // `room` counts the terminator and must be at least 1, since `room` - 1 would wrap at 0. With
    // room for 4, "ABCDE" becomes "ABC".
    const size_t n = WideLengthBounded(pszText, room - 1);
    std::memcpy(pField, pszText, n * sizeof(WCHAR));
    pField[n] = 0;
}

std::u16string_view AdapterName(const _NETWORK_ADAPTER_INFO& adapter) {
    constexpr size_t kChars = sizeof(adapter.szAdapterName) / sizeof(WCHAR);
    // A name that fills its field without a terminator is taken as the whole field.
    return {adapter.szAdapterName, WideLengthBounded(adapter.szAdapterName, kChars)};
}

DWORD NetworkOrder(DWORD dwValue) {
    return __builtin_bswap32(dwValue);
}

}  // namespace

void SetNetworkExportResolver(PFN_NetworkExportResolver pfnResolver) {
    g_pfnResolver.store(pfnResolver ? pfnResolver : &DefaultResolver);
}

DWORD CNetworkManager::GetNetworkDrives(_UI_NET_DRIVE_INFO* pDrives, DWORD* pCount) {
    if (!pCount) return QM_ERROR(QMERR_INVALID);
    auto pfnAvailable = LibraryExport<PFN_GetAvailableDrives>("GetAvailableDrives");
    auto pfnInquiry = LibraryExport<PFN_InquiryDriveState>("InquiryDriveState");
    if (!pfnAvailable || !pfnInquiry) return QM_ERROR(QMERR_NET_DRIVE_LIST);

    const unsigned uFree = pfnAvailable();
    int listed[QM_NET_DRIVE_LETTERS];
    DWORD dwListed = 0;
    for (int nDrive = 0; nDrive < static_cast<int>(QM_NET_DRIVE_LETTERS); ++nDrive) {
        // A set bit, bit 0 for A, takes the letter out of the search before the library is asked
        // about it. In 0x03FFFFF3 bits 2 and 3 are clear, so C and D are inquired.
        if (uFree & (1u << nDrive)) continue;
        _NETWORK_DRIVE drive{};
        // A drive whose state cannot be read is passed over here; in the second pass the same
        // failure ends the call.
        if (pfnInquiry(nDrive, &drive) != 0 || !drive.dwIsNetworkDrive) continue;
        QM_LOG(1, "[Conductor] GetNetworkDrives: network drive %c:\n", 'A' + nDrive);
        listed[dwListed++] = nDrive;
    }
    // Nothing is written to the buffer before the number is known. A null buffer ends here even
    // when no drive was found, with a count of 0.
    if (!pDrives || *pCount < dwListed) {
        *pCount = dwListed;
        return QM_ERROR(QMERR_BUFFER_SMALL);
    }
    *pCount = dwListed;
    for (DWORD i = 0; i < dwListed; ++i) {
        _NETWORK_DRIVE drive{};
        // Asked again because the first pass kept only the drive numbers. The texts in `drive` are
        // pointers, so they are copied before the next inquiry. When this fails, the count is
        // already set and earlier entries are filled, so the caller must go by the result.
        const unsigned uCode = pfnInquiry(listed[i], &drive);
        if (uCode != 0) {
            QM_LOG(1, "[Conductor] GetNetworkDrives: InquiryDriveState(%d) = %u\n", listed[i],
                   uCode);
            return QM_ERROR(QMERR_NET_DRIVE_LIST);
        }
        _UI_NET_DRIVE_INFO& out = pDrives[i];
        out.cDriveLetter = static_cast<BYTE>('A' + listed[i]);
        CopyLibraryText(out.szRemotePath, QM_NET_DRIVE_PATH_CHARS, drive.pszRemotePath);
        CopyLibraryText(out.szUserName, QM_NET_DRIVE_USER_CHARS, drive.pszUserName);
        CopyLibraryText(out.szPassword, QM_NET_DRIVE_PASSWORD_CHARS, drive.pszPassword);
        // Whole KiB, rounded down: 1,048,575 bytes give 1023.
        out.dwKiB1 = static_cast<DWORD>(drive.u64Bytes1 / 1024);
        out.dwKiB2 = static_cast<DWORD>(drive.u64Bytes2 / 1024);
    }
    return 0;
}

DWORD CNetworkManager::MapNetworkDrive(const WCHAR* pszPath, DWORD dwDrive, const WCHAR* pszUser,
                                       const WCHAR* pszPassword) {
    if (!pszPath) return QM_ERROR(QMERR_INVALID);
    auto pfnMap = LibraryExport<PFN_MapNetworkDrive>("MapNetworkDrive");
    if (!pfnMap) return QM_ERROR(QMERR_NET_MAP);
    const unsigned uCode = pfnMap(pszPath, static_cast<int>(dwDrive), pszUser, pszPassword);
    QM_LOG(1, "[Conductor] MapNetworkDrive(%d) = %u\n", static_cast<int>(dwDrive), uCode);
    return uCode ? QM_ERROR(QMERR_NET_MAP) : 0;
}

DWORD CNetworkManager::UnmapNetworkDrive(DWORD dwDrive) {
    auto pfnUnmap = LibraryExport<PFN_UnmapNetworkDrive>("UnmapNetworkDrive");
    if (!pfnUnmap) return QM_ERROR(QMERR_NET_UNMAP);
    const unsigned uCode = pfnUnmap(static_cast<int>(dwDrive));
    if (uCode == 0) return 0;
    QM_LOG(1, "[Conductor] UnmapNetworkDrive(%d) = %u\n", static_cast<int>(dwDrive), uCode);
    return QM_ERROR(QMERR_NET_UNMAP);
}

DWORD CNetworkManager::EditNetDriver(const WCHAR* pszPath, DWORD dwOldDrive, DWORD dwNewDrive,
                                     const WCHAR* pszOldUser, const WCHAR* pszOldPassword,
                                     const WCHAR* pszNewUser, const WCHAR* pszNewPassword) {
    // Without a path neither mapping could be made: the old one is kept.
    if (!pszPath) return QM_ERROR(QMERR_INVALID);
    // Through the object's own slots, as the GUI would call them.
    const DWORD dwUnmap = UnmapNetworkDrive(dwOldDrive);
    // The old drive goes first, because an edit that keeps the letter needs it free for the new
    // mapping. From here on a failed mapping has to be undone.
    if (!QMSucceeded(dwUnmap)) {
        QM_LOG(1, "[Conductor] EditNetDriver: the old drive cannot be removed: 0x%08X\n", dwUnmap);
        return dwUnmap;
    }
    const DWORD dwMap = MapNetworkDrive(pszPath, dwNewDrive, pszNewUser, pszNewPassword);
    QM_LOG(1, "[Conductor] EditNetDriver: the new mapping: 0x%08X\n", dwMap);
    if (QMSucceeded(dwMap)) return dwMap;
    // One path serves both mappings, so `pszPath` must be the old drive's path for this to bring
    // the old mapping back.
    const DWORD dwRestore = MapNetworkDrive(pszPath, dwOldDrive, pszOldUser, pszOldPassword);
    if (!QMSucceeded(dwRestore)) return QM_ERROR(QMERR_NET_EDIT_RESTORE_FAILED);
    QM_LOG(1, "[Conductor] EditNetDriver: the old mapping is back\n");
    // The old drive is back, but the edit failed: the caller gets the error of the new mapping.
    // QMERR_NET_EDIT_RESTORE_FAILED is kept for the case where both mappings failed.
    return dwMap;
}

bool CNetworkManager::IsValidIpMask(DWORD dwAddress, DWORD dwMask) {
    if (dwMask <= dwAddress) return false;
    if ((dwMask & 0xFF) == 0xFF) return false;
    // Each shift brings the next bit to the top until only zeros are left, so a zero at the top
    // with ones still below it is a gap. 0xFF00FF00 fails at the ninth test, when m is 0x00FF0000.
    for (DWORD m = dwMask; m != 0; m <<= 1)
        if (!(m & 0x80000000u)) return false;
    return true;
}

DWORD CNetworkManager::SetTcpIpData(_UI_TCPIP_INFO* pInfo) {
    if (!pInfo) return QM_ERROR(QMERR_INVALID);
    // The library reads the name up to its terminator.
    if (WideLengthBounded(pInfo->szAdapterName, QM_TCPIP_NAME_CHARS) == QM_TCPIP_NAME_CHARS)
        return QM_ERROR(QMERR_INVALID);
    // Starts at zero, so the values left out for an automatic address or automatic DNS reach the
    // library as 0.
    _NETWORK_SET set{};
    // Only a pointer into the caller's record, which must stay in place until the library call
    // returns.
    set.pszAdapterName = pInfo->szAdapterName;
    if (pInfo->dwAddressAuto) {
        set.dwFlags = QM_NETSET_ADDRESS_AUTO;
    } else {
        if (!IsValidIpMask(pInfo->dwAddress, pInfo->dwMask)) return QM_ERROR(QMERR_IP_MASK);
        set.dwAddress = pInfo->dwAddress;
        set.dwMask = pInfo->dwMask;
        set.dwGateway = pInfo->dwGateway;
        set.dwFlags = QM_NETSET_ADDRESS_STATIC;
    }
    if (pInfo->dwDnsAuto) {
        set.dwFlags |= QM_NETSET_DNS_AUTO;
    } else {
        set.dwDns1 = pInfo->dwDns1;
        set.dwDns2 = pInfo->dwDns2;
        set.dwFlags |= QM_NETSET_DNS_STATIC;
    }
    auto pfnSet = LibraryExport<PFN_SetTcpIpData>("SetTcpIpData");
    if (!pfnSet) return QM_ERROR(QMERR_TCPIP_SET);
    if (pfnSet(&set) != 0) return QM_ERROR(QMERR_TCPIP_SET);

    // The cache shows what was applied, the record's address, mask and
    // gateway also when the address is automatic.
    const std::u16string_view name(pInfo->szAdapterName,
                                   WideLengthBounded(pInfo->szAdapterName, QM_TCPIP_NAME_CHARS));
    // Reached only after the library accepted the settings. An adapter the cache does not hold is
    // not added; the next query brings it in.
    if (_NETWORK_ADAPTER_INFO* pCached = FindCachedAdapter(name)) {
        pCached->dwAddressAuto = pInfo->dwAddressAuto;
        // Cached entries have the byte order of the adapter records, the reverse of the one in
        // `pInfo`. QueryNetworkAdaptersInfo hands them out with no further swap.
        pCached->dwAddress = NetworkOrder(pInfo->dwAddress);
        pCached->dwMask = NetworkOrder(pInfo->dwMask);
        pCached->dwGateway = NetworkOrder(pInfo->dwGateway);
        pCached->dwDnsAuto = pInfo->dwDnsAuto;
        pCached->dwDns1 = NetworkOrder(pInfo->dwDns1);
        pCached->dwDns2 = NetworkOrder(pInfo->dwDns2);
    }
    return 0;
}

// The pointer leads into m_adapterCache and holds only until the next successful query swaps the
// vector.
_NETWORK_ADAPTER_INFO* CNetworkManager::FindCachedAdapter(std::u16string_view name) {
    for (_NETWORK_ADAPTER_INFO& cached : m_adapterCache)
        if (AdapterName(cached) == name) return &cached;
    return nullptr;
}

_NETWORK_ADAPTER_INFO* CNetworkManager::FindCachedAdapter(const _NETWORK_ADAPTER_INFO& adapter) {
    return FindCachedAdapter(AdapterName(adapter));
}

DWORD CNetworkManager::QueryNetworkAdaptersInfo(_NETWORK_ADAPTER_INFO* pAdapters, int* pSize) {
    if (!pSize) return QM_ERROR(QMERR_INVALID);
    constexpr size_t kRoom = QM_NET_ADAPTER_ROOM;
    std::unique_ptr<_NETWORK_ADAPTER_INFO[]> buffer(new (std::nothrow)
                                                        _NETWORK_ADAPTER_INFO[kRoom]);
    if (!buffer) return QM_ERROR(QMERR_ALLOC);
    // QM_NET_ADAPTER_BUFFER_BYTES must not exceed kRoom records, since both this clearing and the
    // library's write go by it.
    std::memset(buffer.get(), 0, QM_NET_ADAPTER_BUFFER_BYTES);

    auto pfnQuery = LibraryExport<PFN_QueryNetworkAdaptersInfo>("QueryNetworkAdaptersInfo");
    if (!pfnQuery) return QM_ERROR(QMERR_ADAPTER_QUERY);
    int nReturned = 0;
    const unsigned uCode = pfnQuery(buffer.get(), QM_NET_ADAPTER_BUFFER_BYTES, &nReturned);
    QM_LOG(1, "[Conductor] QueryNetworkAdaptersInfo = %u, %d bytes\n", uCode, nReturned);
    if (uCode != 0) return QM_ERROR(QMERR_ADAPTER_QUERY);
    // A size the buffer cannot hold, or not of whole records, is a failure
    // of the library: nothing of it is believed.
    if (nReturned < 0 || nReturned > QM_NET_ADAPTER_BUFFER_BYTES ||
        nReturned % static_cast<int>(sizeof(_NETWORK_ADAPTER_INFO)) != 0)
        return QM_ERROR(QMERR_ADAPTER_QUERY);
    const size_t nAdapters = static_cast<size_t>(nReturned) / sizeof(_NETWORK_ADAPTER_INFO);

    // *pSize counts bytes, not records, both ways. Returning here leaves the cache alone, so a
    // call that only asks for the size loses no remembered settings.
    if (!pAdapters || *pSize < nReturned) {
        *pSize = nReturned;
        return QM_ERROR(QMERR_BUFFER_SMALL);
    }
    std::vector<_NETWORK_ADAPTER_INFO> fresh;
    try {
        fresh.reserve(nAdapters);
        for (size_t i = 0; i < nAdapters; ++i) {
            // An adapter reporting address 0 is replaced by its whole cached entry, not just by
            // the address. That entry goes into the new cache too, so it outlasts repeated
            // queries, while an adapter missing from the answer is forgotten.
            const _NETWORK_ADAPTER_INFO* pCached =
                (!m_adapterCache.empty() && buffer[i].dwAddress == 0) ? FindCachedAdapter(buffer[i])
                                                                      : nullptr;
            fresh.push_back(pCached ? *pCached : buffer[i]);
        }
    } catch (const std::bad_alloc&) {
        return QM_ERROR(QMERR_ALLOC);
    }
    // The buffer and the cache change only after the loop that may throw, so a failed allocation
    // leaves both as they were.
    if (nAdapters) std::memcpy(pAdapters, fresh.data(), nAdapters * sizeof(_NETWORK_ADAPTER_INFO));
    m_adapterCache.swap(fresh);
    *pSize = nReturned;
    return 0;
}
