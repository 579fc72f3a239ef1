// Records of the Exchange database and mailbox restores: the request sent
// to command-pack slots 172 and 228 (followed by the item filter blob), the
// image check of slot 73 and the summary the GUI reads (own slot 30).
// Fields at odd offsets are bytes, written and read with memcpy.
#pragma once

#include <cstddef>

#include "ImageRecords.h"
#include "QMTypes.h"

constexpr DWORD QM_EXCHANGE_RESTORE_REQUEST_SIZE = 8254;  // without the filter blob
constexpr DWORD QM_EXCHANGE_RESTORE_INFO_SIZE = 1220;     // with one name slot
constexpr DWORD QM_EXCHANGE_RESTORE_INFO_HEAD = 700;      // before the first name
constexpr DWORD QM_EXCHANGE_RESTORE_INFO_SLOT = 520;      // one name, 260 characters
constexpr size_t QM_EXCHANGE_RESTORE_NAME_CHARS = 260;
constexpr size_t QM_EXCHANGE_RESTORE_FILE_NAME_CHARS = 80;
constexpr size_t QM_EXCHANGE_RESTORE_USER_CHARS = 32;
constexpr size_t QM_EXCHANGE_RESTORE_PASSWORD_CHARS = 260;  // the field; 64 are sent to slot 166

// The flag word at 7470: bit 1 always, bit 2 the restore flag, bits 4-31 the
// low 28 bits of the object's age in milliseconds.
constexpr DWORD QM_EXCHANGE_RESTORE_FLAG_ALWAYS = 1u << 1;
constexpr DWORD QM_EXCHANGE_RESTORE_FLAG_RESTORE = 1u << 2;
constexpr DWORD QM_EXCHANGE_RESTORE_AGE_SHIFT = 4;
constexpr DWORD QM_EXCHANGE_RESTORE_AGE_MASK = 0x0FFFFFFFu;

#pragma pack(push, 1)
struct ExchangeRestoreRequest {
    GUID imageGuid;                                // 0
    WCHAR szImageName[80];                         // 16: the image file's name
    BYTE cReserved176[5544];                       // 176
    WCHAR szImagePath[260];                        // 5720
    BYTE cReserved6240[24];                        // 6240
    WCHAR szNetUser[32];                           // 6264: account of the image location
    WCHAR szNetPassword[260];                      // 6328
    _QM_VERSION version;                           // 6848
    BYTE cKindCode;                                // 6880: the location kind, encoded
    BYTE cExchangeUser[QM_EXCHANGE_RESTORE_USER_CHARS * 2];          // 6881
    BYTE cExchangePassword[QM_EXCHANGE_RESTORE_PASSWORD_CHARS * 2];  // 6945
    BYTE cReserved7465[5];                         // 7465
    DWORD dwFlags;                                 // 7470
    WORD wContext3548;                             // 7474: from the common context
    WORD wContext3550;                             // 7476
    WCHAR szImagePassword[QM_IMAGE_PASSWORD_CHARS];  // 7478
    WCHAR szContextText[260];                      // 7606: the common context's text at 1392
    BYTE cReserved8126[128];                       // 8126
};

struct ExchangeRestoreTaskInfo {
    WCHAR szImageFileName[QM_EXCHANGE_RESTORE_FILE_NAME_CHARS];  // 0: with its extension
    BYTE cVersionDate[8];   // 160: the 8 bytes at 24 of the selected version
    BYTE cReserved168[524];  // 168
    DWORD dwRestoreMode;    // 692
    DWORD dwItemCount;      // 696
    WCHAR szItemNames[1][QM_EXCHANGE_RESTORE_NAME_CHARS];  // 700: one slot or more
};

struct ExchangeRestoreImageCheck {
    GUID imageGuid;                                  // 0
    WCHAR szImagePath[260];                          // 16
    WCHAR szImagePassword[QM_IMAGE_PASSWORD_CHARS];  // 536
};
#pragma pack(pop)

static_assert(sizeof(ExchangeRestoreRequest) == QM_EXCHANGE_RESTORE_REQUEST_SIZE);
static_assert(offsetof(ExchangeRestoreRequest, szImageName) == 16);
static_assert(offsetof(ExchangeRestoreRequest, szImagePath) == 5720);
static_assert(offsetof(ExchangeRestoreRequest, szNetUser) == 6264);
static_assert(offsetof(ExchangeRestoreRequest, szNetPassword) == 6328);
static_assert(offsetof(ExchangeRestoreRequest, version) == 6848);
static_assert(offsetof(ExchangeRestoreRequest, cKindCode) == 6880);
static_assert(offsetof(ExchangeRestoreRequest, cExchangeUser) == 6881);
static_assert(offsetof(ExchangeRestoreRequest, cExchangePassword) == 6945);
static_assert(offsetof(ExchangeRestoreRequest, dwFlags) == 7470);
static_assert(offsetof(ExchangeRestoreRequest, wContext3548) == 7474);
static_assert(offsetof(ExchangeRestoreRequest, wContext3550) == 7476);
static_assert(offsetof(ExchangeRestoreRequest, szImagePassword) == 7478);
static_assert(offsetof(ExchangeRestoreRequest, szContextText) == 7606);
static_assert(offsetof(ExchangeRestoreRequest, cReserved8126) == 8126);

static_assert(sizeof(ExchangeRestoreTaskInfo) == QM_EXCHANGE_RESTORE_INFO_SIZE);
static_assert(offsetof(ExchangeRestoreTaskInfo, cVersionDate) == 160);
static_assert(offsetof(ExchangeRestoreTaskInfo, dwRestoreMode) == 692);
static_assert(offsetof(ExchangeRestoreTaskInfo, dwItemCount) == 696);
static_assert(offsetof(ExchangeRestoreTaskInfo, szItemNames) == QM_EXCHANGE_RESTORE_INFO_HEAD);
static_assert(offsetof(_QM_VERSION, wYear) == 24);

static_assert(sizeof(ExchangeRestoreImageCheck) == 664);
static_assert(offsetof(ExchangeRestoreImageCheck, szImagePath) == 16);
static_assert(offsetof(ExchangeRestoreImageCheck, szImagePassword) == 536);
