// The network adapters of this machine as the adapter-list and NetBIOS
// calls report them (GetAdaptersInfo, Netbios), answered from a store that
// starts empty and that tests and the host fill (no adapter is read from
// Linux: the rescue environment's adapters are a machine fact). Safe for
// concurrent use.
#pragma once

#include <string>
#include <vector>

#include "QMTypes.h"

constexpr DWORD ERROR_BUFFER_OVERFLOW = 111;
constexpr DWORD ERROR_NO_DATA = 232;
constexpr size_t MAX_ADAPTER_ADDRESS_LENGTH = 8;

struct IP_ADDR_STRING {
    IP_ADDR_STRING* Next;
    char IpAddress[16];
    char IpMask[16];
    DWORD Context;
};

struct IP_ADAPTER_INFO {
    IP_ADAPTER_INFO* Next;
    DWORD ComboIndex;
    char AdapterName[260];
    char Description[132];
    UINT AddressLength;
    BYTE Address[MAX_ADAPTER_ADDRESS_LENGTH];
    DWORD Index;
    UINT Type;
    UINT DhcpEnabled;
    IP_ADDR_STRING* CurrentIpAddress;
    IP_ADDR_STRING IpAddressList;
};

// Fills the caller's buffer with the adapter list: the size needed and 111
// when *pSize is too small (or the buffer null), 232 without adapters, 87
// for a null size.
QM_API DWORD GetAdaptersInfo(IP_ADAPTER_INFO* pAdapterInfo, DWORD* pSize);

// --- NetBIOS: the three commands the library sends.
constexpr BYTE NCBRESET = 0x32;
constexpr BYTE NCBASTAT = 0x33;
constexpr BYTE NCBENUM = 0x37;
constexpr BYTE NRC_GOODRET = 0;
constexpr BYTE NRC_BUFLEN = 0x01;
constexpr BYTE NRC_ILLCMD = 0x03;
constexpr BYTE NRC_BRIDGE = 0x23;
constexpr size_t NCBNAMSZ = 16;
constexpr size_t MAX_LANA = 254;

struct NCB {
    BYTE ncb_command;
    BYTE ncb_retcode;
    BYTE ncb_lsn;
    BYTE ncb_num;
    BYTE* ncb_buffer;
    WORD ncb_length;
    char ncb_callname[NCBNAMSZ];
    char ncb_name[NCBNAMSZ];
    BYTE ncb_rto;
    BYTE ncb_sto;
    BYTE ncb_lana_num;
    BYTE ncb_cmd_cplt;
};

#pragma pack(push, 1)
struct LANA_ENUM {
    BYTE length;
    BYTE lana[MAX_LANA + 1];
};
struct ADAPTER_STATUS {
    BYTE adapter_address[6];
    BYTE rev_major;
    BYTE reserved0;
    BYTE adapter_type;
    BYTE rev_minor;
    WORD duration;
    BYTE reserved1[50];
};
#pragma pack(pop)
static_assert(sizeof(LANA_ENUM) == 256);

// NCBENUM, NCBRESET (with the scripted answer of its LANA), NCBASTAT of the
// call name "*" (the adapter address of the LANA); the return code, also in
// ncb_retcode. A buffer shorter than its answer: NRC_BUFLEN.
QM_API BYTE Netbios(NCB* pNcb);

// --- The store.
struct AdapterFact {
    std::vector<BYTE> address;           // hardware address (at most 8 bytes)
    std::vector<std::string> ipv4;       // dotted IPv4 texts
};
struct NetbiosFact {
    BYTE lana = 0;
    BYTE resetResult = NRC_GOODRET;
    BYTE address[6] = {};
};
QM_API void SetAdapterFacts(const std::vector<AdapterFact>& adapters);
QM_API void SetNetbiosFacts(const std::vector<NetbiosFact>& lanas);
// Tests: the size the size query reports is off by this many bytes.
QM_API void SetAdapterSizeLieForTest(int nDelta);
QM_API void ResetNetworkFacts();
