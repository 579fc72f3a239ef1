// Records of the network drives and the IPv4 settings of the adapters: those
// the GUI reads and writes through the network manager (object-type id 15)
// and those of the product's network-drive library ("DURuzAdovu.dll") that
// the manager fills and reads. Plain data, shared by the library, the host
// and the library's stand-in.
#pragma once

#include <cstddef>

#include "QMTypes.h"

constexpr size_t QM_NET_DRIVE_PATH_CHARS = 272;      // remote path field
constexpr size_t QM_NET_DRIVE_USER_CHARS = 32;       // user name field
constexpr size_t QM_NET_DRIVE_PASSWORD_CHARS = 260;  // password field
constexpr size_t QM_TCPIP_NAME_CHARS = 260;          // adapter name of the GUI's record
constexpr DWORD QM_NET_DRIVE_LETTERS = 26;           // drive numbers 0 (A) to 25 (Z)
constexpr DWORD QM_NET_ADAPTER_ROOM = 20;            // adapters one library query holds

// Flags of _NETWORK_SET.
constexpr DWORD QM_NETSET_ADDRESS_AUTO = 0x1;
constexpr DWORD QM_NETSET_ADDRESS_STATIC = 0x2;
constexpr DWORD QM_NETSET_DNS_AUTO = 0x8;
constexpr DWORD QM_NETSET_DNS_STATIC = 0x30;  // 0x10 and 0x20 together

#pragma pack(push, 1)

// One drive letter as the library reports it (InquiryDriveState). The texts
// belong to the library and stay valid until that drive's next inquiry.
struct _NETWORK_DRIVE {
    DWORD dwReserved;
    DWORD dwIsNetworkDrive;  // nonzero: the letter holds a network drive
    BYTE reserved8[8];
    UINT64 u64Bytes1;  // the library's two byte counts of the drive's space
    UINT64 u64Bytes2;
    const WCHAR* pszRemotePath;  // or null
    const WCHAR* pszUserName;    // or null
    const WCHAR* pszPassword;    // or null
};
static_assert(sizeof(_NETWORK_DRIVE) == 56);
static_assert(offsetof(_NETWORK_DRIVE, dwIsNetworkDrive) == 4);
static_assert(offsetof(_NETWORK_DRIVE, u64Bytes1) == 16);
static_assert(offsetof(_NETWORK_DRIVE, u64Bytes2) == 24);
static_assert(offsetof(_NETWORK_DRIVE, pszRemotePath) == 32);
static_assert(offsetof(_NETWORK_DRIVE, pszUserName) == 40);
static_assert(offsetof(_NETWORK_DRIVE, pszPassword) == 48);

// One network drive as the GUI receives it. A text the library gave no
// pointer for keeps the caller's bytes.
struct _UI_NET_DRIVE_INFO {
    BYTE cDriveLetter;  // 'A' + drive number
    BYTE reserved1;
    WCHAR szRemotePath[QM_NET_DRIVE_PATH_CHARS];
    WCHAR szUserName[QM_NET_DRIVE_USER_CHARS];
    WCHAR szPassword[QM_NET_DRIVE_PASSWORD_CHARS];
    BYTE reserved1130[2];
    DWORD dwKiB1;  // the first byte count / 1024, truncated
    DWORD dwKiB2;  // the second byte count / 1024
};
static_assert(sizeof(_UI_NET_DRIVE_INFO) == 1140);
static_assert(offsetof(_UI_NET_DRIVE_INFO, szRemotePath) == 2);
static_assert(offsetof(_UI_NET_DRIVE_INFO, szUserName) == 546);
static_assert(offsetof(_UI_NET_DRIVE_INFO, szPassword) == 610);
static_assert(offsetof(_UI_NET_DRIVE_INFO, dwKiB1) == 1132);
static_assert(offsetof(_UI_NET_DRIVE_INFO, dwKiB2) == 1136);

// The IPv4 settings the GUI asks to apply to one adapter. Addresses are u32
// with the first octet in the most significant byte.
struct _UI_TCPIP_INFO {
    WCHAR szAdapterName[QM_TCPIP_NAME_CHARS];  // terminated
    DWORD dwAddressAuto;
    DWORD dwAddress;
    DWORD dwMask;
    DWORD dwGateway;
    DWORD dwDnsAuto;
    DWORD dwDns1;
    DWORD dwDns2;
};
static_assert(sizeof(_UI_TCPIP_INFO) == 548);
static_assert(offsetof(_UI_TCPIP_INFO, dwAddressAuto) == 520);
static_assert(offsetof(_UI_TCPIP_INFO, dwAddress) == 524);
static_assert(offsetof(_UI_TCPIP_INFO, dwMask) == 528);
static_assert(offsetof(_UI_TCPIP_INFO, dwGateway) == 532);
static_assert(offsetof(_UI_TCPIP_INFO, dwDnsAuto) == 536);
static_assert(offsetof(_UI_TCPIP_INFO, dwDns1) == 540);
static_assert(offsetof(_UI_TCPIP_INFO, dwDns2) == 544);

// The settings handed to the library's SetTcpIpData; values as in
// _UI_TCPIP_INFO, 0 where the flags make them automatic.
struct _NETWORK_SET {
    const WCHAR* pszAdapterName;  // the caller's _UI_TCPIP_INFO, whose first field is the name
    DWORD dwFlags;                // QM_NETSET_*
    DWORD dwAddress;
    DWORD dwMask;
    DWORD dwGateway;
    DWORD dwDns1;
    DWORD dwDns2;
};
static_assert(sizeof(_NETWORK_SET) == 32);
static_assert(offsetof(_NETWORK_SET, dwFlags) == 8);
static_assert(offsetof(_NETWORK_SET, dwAddress) == 12);
static_assert(offsetof(_NETWORK_SET, dwMask) == 16);
static_assert(offsetof(_NETWORK_SET, dwGateway) == 20);
static_assert(offsetof(_NETWORK_SET, dwDns1) == 24);
static_assert(offsetof(_NETWORK_SET, dwDns2) == 28);

// One adapter as the library reports it and the GUI receives it. Addresses
// are in network byte order (the first octet in the lowest byte). The bytes
// between the name and byte 784 are the library's, passed on unchanged.
constexpr size_t QM_ADAPTER_NAME_BYTES = 784;
struct _NETWORK_ADAPTER_INFO {
    WCHAR szAdapterName[QM_ADAPTER_NAME_BYTES / sizeof(WCHAR)];  // terminated within, or not
    DWORD dwAddressAuto;
    DWORD dwAddress;  // 0 when the adapter has none
    DWORD dwMask;
    DWORD dwGateway;
    DWORD dwDnsAuto;
    DWORD dwDns1;
    DWORD dwDns2;
};
static_assert(sizeof(_NETWORK_ADAPTER_INFO) == 812);
static_assert(offsetof(_NETWORK_ADAPTER_INFO, dwAddressAuto) == 784);
static_assert(offsetof(_NETWORK_ADAPTER_INFO, dwAddress) == 788);
static_assert(offsetof(_NETWORK_ADAPTER_INFO, dwMask) == 792);
static_assert(offsetof(_NETWORK_ADAPTER_INFO, dwGateway) == 796);
static_assert(offsetof(_NETWORK_ADAPTER_INFO, dwDnsAuto) == 800);
static_assert(offsetof(_NETWORK_ADAPTER_INFO, dwDns1) == 804);
static_assert(offsetof(_NETWORK_ADAPTER_INFO, dwDns2) == 808);

#pragma pack(pop)

constexpr int QM_NET_ADAPTER_BUFFER_BYTES =
    static_cast<int>(QM_NET_ADAPTER_ROOM * sizeof(_NETWORK_ADAPTER_INFO));  // 16,240

// The exports of the network-drive library. Each returns 0 for success.
typedef unsigned (*PFN_GetAvailableDrives)();  // bit n set: letter 'A' + n is free
typedef unsigned (*PFN_InquiryDriveState)(int nDrive, _NETWORK_DRIVE* pDrive);
typedef unsigned (*PFN_MapNetworkDrive)(const WCHAR* pszPath, int nDrive, const WCHAR* pszUser,
                                        const WCHAR* pszPassword);
typedef unsigned (*PFN_UnmapNetworkDrive)(int nDrive);
typedef unsigned (*PFN_SetTcpIpData)(_NETWORK_SET* pSet);
typedef unsigned (*PFN_QueryNetworkAdaptersInfo)(_NETWORK_ADAPTER_INFO* pBuffer, int nSize,
                                                 int* pReturnedSize);
