// IUINetworkManager: the feature object of object-type id 15. It lists,
// maps, moves and removes the network drives of this machine and reads and
// sets the IPv4 settings of its network adapters, through the product's
// network-drive library. Every slot runs on the caller's thread; one GUI
// thread at a time uses an object.
#pragma once

#include "IUICommon.h"
#include "NetworkRecords.h"

class QM_API IUINetworkManager : public IUICommon {
public:
    static constexpr DWORD kTypeId = 15;

    // slot 29: the letters that hold network drives. *pCount: in, the room
    // of pDrives in entries; out, the number of network drives. Error 588
    // (the number written) for a null buffer or too little room; 532 when a
    // drive cannot be read again (the entries before it are written). The
    // records carry the connection's password, which slot 32 needs back.
    virtual DWORD GetNetworkDrives(_UI_NET_DRIVE_INFO* pDrives, DWORD* pCount) = 0;
    // slot 30: maps the path onto the drive (the library's numbering; 0 is
    // A). User and password may be null. 581 for a null path, 533 when the
    // library refuses.
    virtual DWORD MapNetworkDrive(const WCHAR* pszPath, DWORD dwDrive, const WCHAR* pszUser,
                                  const WCHAR* pszPassword) = 0;
    // slot 31: removes the drive's mapping; 534 when the library refuses.
    virtual DWORD UnmapNetworkDrive(DWORD dwDrive) = 0;
    // slot 32: moves the path's mapping from the old drive and account to
    // the new ones. The old drive's removal failing gives its code; a new
    // mapping that fails gives 533 with the old one mapped again, or 531
    // when that fails too.
    virtual DWORD EditNetDriver(const WCHAR* pszPath, DWORD dwOldDrive, DWORD dwNewDrive,
                                const WCHAR* pszOldUser, const WCHAR* pszOldPassword,
                                const WCHAR* pszNewUser, const WCHAR* pszNewPassword) = 0;
    // slot 33: applies the settings to the adapter named in the record. 581
    // for a null record or a name without a terminator, 537 for a static
    // address and mask that do not fit together, 535 when the library fails.
    virtual DWORD SetTcpIpData(_UI_TCPIP_INFO* pInfo) = 0;
    // slot 34: the adapters with their settings. *pSize: in, the bytes of
    // pAdapters; out, the bytes of the list. 588 (the size written) for a
    // null buffer or too little room, 536 when the library fails, 626 when
    // no room can be had for its answer. An adapter that reports no address
    // shows the settings last read or applied for it.
    virtual DWORD QueryNetworkAdaptersInfo(_NETWORK_ADAPTER_INFO* pAdapters, int* pSize) = 0;
};
