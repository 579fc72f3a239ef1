// Records of the conversion of a stored backup into virtual-disk files: the
// request of command-pack slot 68 (ConvertToVirtualDiskRequest); the image
// file entry the GUI lists is the TASK_IMAGE_FILE_ENTRY of
// TaskHistoryRecords.h. The folder connection
// (slot 25) is a _UI_NET_CONNECT_REQUEST of UICommonRecords.h, the image
// queries take the ImageIdentBlock and ImageListRequest of ImageRecords.h.
// Plain data, shared by the library, the host and the back end;
// little-endian, texts UTF-16.
#pragma once

#include <cstddef>

#include "ImageRecords.h"
#include "QMTypes.h"
#include "TaskHistoryRecords.h"
#include "UICommonRecords.h"

constexpr DWORD QM_OPTYPE_CONVERT_TO_VIRTUAL_DISK = 17;
constexpr size_t QM_CONVERT_ID_COUNT = 256;  // ids a request carries
constexpr DWORD QM_CONVERT_NO_ID = 0xFFFFFFFF;
// The flag word of a request: one of the two bits, by the option.
constexpr DWORD QM_CONVERT_FLAG_OPTION_ZERO = 0x4;
constexpr DWORD QM_CONVERT_FLAG_OPTION_SET = 0x8;
// The room the version lookup gives each cached entry (slot 57).
constexpr DWORD QM_CONVERT_VERSION_ROOM = 36;

#pragma pack(push, 1)

// The conversion request of slot 68.
struct ConvertToVirtualDiskRequest {
    GUID taskGuid;                                   // 0
    BYTE cReserved16[5704];                          // 16
    _UI_NET_PATH imageLocation;                      // 5720, the task record's, whole
    _QM_VERSION version;                             // 6848, the selected version
    BYTE cKind;                                      // 6880, the task record's byte 2132
    BYTE cReserved6881[3];                           // 6881
    DWORD dwFlags;                                   // 6884, QM_CONVERT_FLAG_*
    DWORD dwReserved6888;                            // 6888
    WCHAR szImagePassword[QM_IMAGE_PASSWORD_CHARS];  // 6892
    BYTE cReserved7020[520];                         // 7020
    _UI_NET_PATH target;                             // 7540, folder of the virtual-disk files
    DWORD dwIds[QM_CONVERT_ID_COUNT];                // 8668, QM_CONVERT_NO_ID when unused
};

#pragma pack(pop)

static_assert(sizeof(ConvertToVirtualDiskRequest) == 9692);
static_assert(offsetof(ConvertToVirtualDiskRequest, imageLocation) == 5720);
static_assert(offsetof(ConvertToVirtualDiskRequest, version) == 6848);
static_assert(offsetof(ConvertToVirtualDiskRequest, cKind) == 6880);
static_assert(offsetof(ConvertToVirtualDiskRequest, dwFlags) == 6884);
static_assert(offsetof(ConvertToVirtualDiskRequest, szImagePassword) == 6892);
static_assert(offsetof(ConvertToVirtualDiskRequest, cReserved7020) == 7020);
static_assert(offsetof(ConvertToVirtualDiskRequest, target.szPath) == 7540);
static_assert(offsetof(ConvertToVirtualDiskRequest, target.szUserName) == 8084);
static_assert(offsetof(ConvertToVirtualDiskRequest, target.szPassword) == 8148);
static_assert(offsetof(ConvertToVirtualDiskRequest, dwIds) == 8668);
