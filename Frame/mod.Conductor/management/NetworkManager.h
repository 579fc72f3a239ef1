// CNetworkManager: the feature object of object-type id 15. It lists, maps,
// moves and removes network drives and reads and sets the IPv4 settings of
// the adapters through the product's network-drive library, looked up by
// name at each call. It keeps a cache of the adapter list, so that an
// adapter that reports no address keeps showing its last known settings.
//
// Thread promises: every slot runs on the calling thread; none is queued and
// none takes the object's locks. The cache has no lock: one GUI thread at a
// time uses an object.
#pragma once

#include <vector>

#include "IUINetworkManager.h"
#include "base/CUICommonImpl.h"

// Where the manager finds the library's exports, by name (null when one is
// missing). Null restores the default, the library in the library's folder;
// a fuzz harness answers with exports of its own. Set while no manager runs.
typedef FARPROC (*PFN_NetworkExportResolver)(const char* pszExport);
void SetNetworkExportResolver(PFN_NetworkExportResolver pfnResolver);

class CNetworkManager : public CUICommonImpl<IUINetworkManager> {
public:
    CNetworkManager() = default;

    DWORD GetType() override { return IUINetworkManager::kTypeId; }  // slot 6

    DWORD GetNetworkDrives(_UI_NET_DRIVE_INFO* pDrives, DWORD* pCount) override;  // slot 29
    DWORD MapNetworkDrive(const WCHAR* pszPath, DWORD dwDrive, const WCHAR* pszUser,
                          const WCHAR* pszPassword) override;  // slot 30
    DWORD UnmapNetworkDrive(DWORD dwDrive) override;           // slot 31
    DWORD EditNetDriver(const WCHAR* pszPath, DWORD dwOldDrive, DWORD dwNewDrive,
                        const WCHAR* pszOldUser, const WCHAR* pszOldPassword,
                        const WCHAR* pszNewUser, const WCHAR* pszNewPassword) override;  // slot 32
    DWORD SetTcpIpData(_UI_TCPIP_INFO* pInfo) override;                                  // slot 33
    DWORD QueryNetworkAdaptersInfo(_NETWORK_ADAPTER_INFO* pAdapters,
                                   int* pSize) override;  // slot 34

    // A static address and mask fit together: the mask is greater than the
    // address, its last octet is not 255 and its one bits are one run from
    // the top. Values with the first octet in the most significant byte.
    static bool IsValidIpMask(DWORD dwAddress, DWORD dwMask);

protected:
    ~CNetworkManager() override = default;

private:
    // The cached entry of the adapter of that name, or null.
    _NETWORK_ADAPTER_INFO* FindCachedAdapter(const _NETWORK_ADAPTER_INFO& adapter);
    _NETWORK_ADAPTER_INFO* FindCachedAdapter(std::u16string_view name);

    std::vector<_NETWORK_ADAPTER_INFO> m_adapterCache;
};
