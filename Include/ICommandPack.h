// ICommandPack: the back end as the library sees it, an object of the engine
// module "CmdPack" (object id 0x30000). Only the slots the library calls are
// declared, in slot order, each with its slot number. One object takes calls
// from many threads at once.
#pragma once

#include "IQMCommon.h"

constexpr DWORD CMDPACK_OBJECT_ID = 0x30000;
constexpr DWORD QM_VERSION_STAMP = 6000000;       // first u32 of every request
constexpr DWORD QM_CONTEXT_STAMP = 15000;         // the root object's own context fetch
constexpr DWORD QM_COMMON_CONTEXT_SIZE = 4716;

// The library's callback for questions of the back end (command, first
// parameter, second parameter, context as registered, third parameter,
// in/out value or null) -> result code.
typedef DWORD (*PFN_CONDUCTOR_CALLBACK)(DWORD dwCommand, UINT64 u64Param1, DWORD dwParam2,
                                        void* lpContext, UINT64 u64Param3, DWORD* pInOut);

#pragma pack(push, 1)
// Connect record handed to slot 5.
struct _CONNECT_INFO {
    DWORD dwKind;      // 4 for mode 4, otherwise 0
    DWORD dwNameFlag;  // 0 with a connect name, 2 without
    char szName[64];   // narrow connect name with terminator
    DWORD dwValue;
    DWORD dwReserved;
    DWORD dwMode;
};
// Request header {version stamp, size of the record that follows or is expected}.
struct _QM_REQ_HEADER {
    DWORD dwVersion;
    DWORD dwSize;
};
#pragma pack(pop)
static_assert(sizeof(_CONNECT_INFO) == 84);
static_assert(offsetof(_CONNECT_INFO, szName) == 8);
static_assert(offsetof(_CONNECT_INFO, dwValue) == 72);
static_assert(offsetof(_CONNECT_INFO, dwMode) == 80);

class QM_API ICommandPack : public IQMCommon {
public:
    virtual DWORD RegisterCallback(PFN_CONDUCTOR_CALLBACK pfn, void* lpContext) = 0;  // slot 4
    virtual DWORD Connect(const _CONNECT_INFO* pInfo) = 0;                            // slot 5
    virtual DWORD Disconnect() = 0;                                                   // slot 6
    virtual DWORD ForwardCall(UINT64 a, UINT64 b) = 0;                                // slot 7
    // slot 129: header {stamp, 4716, 0}, reply buffer of 4716 bytes, 0.
    virtual DWORD GetCommonContext(const void* pHeader, void* pBuffer, DWORD dwZero) = 0;
    virtual DWORD RootRequestReloadContext(DWORD dwVersion, DWORD dwZero) = 0;  // slot 130
    virtual DWORD RootRequestNoData(DWORD dwVersion, DWORD dwZero) = 0;         // slot 131
};
