// Records of the Outlook mail restore: the request sent to command-pack
// slot 250 (followed by the item filter blob), the summary the GUI reads
// (own slot 29) and the mail folder record of the tree stored in a mail
// backup image (slots 247 and 248). The request has the layout of the
// Exchange restore request up to 8,126, with no Exchange account in it and
// the target folder behind. Fields at odd offsets are bytes, written and
// read with memcpy.
#pragma once

#include <cstddef>

#include "ExchangeRestoreRecords.h"
#include "QMTypes.h"

constexpr DWORD QM_OUTLOOK_RESTORE_REQUEST_SIZE = 8646;  // without the filter blob
constexpr size_t QM_OUTLOOK_TARGET_FOLDER_CHARS = 260;
constexpr DWORD QM_MAIL_IMAGE_NODE_SIZE = 1580;
constexpr size_t QM_MAIL_IMAGE_NODE_TEXT_CHARS = 260;

#pragma pack(push, 1)
struct OutlookRestoreRequest {
    GUID imageGuid;                                  // 0
    WCHAR szImageName[80];                           // 16: the image file's name
    BYTE cReserved176[5544];                         // 176
    WCHAR szImagePath[260];                          // 5720
    BYTE cReserved6240[24];                          // 6240
    WCHAR szNetUser[32];                             // 6264: account of the image location
    WCHAR szNetPassword[260];                        // 6328
    _QM_VERSION version;                             // 6848
    BYTE cKindCode;                                  // 6880: the location kind, encoded
    BYTE cReserved6881[589];                         // 6881
    DWORD dwFlags;                                   // 7470: as the Exchange restore's
    WORD wContext3548;                               // 7474: from the common context
    WORD wContext3550;                               // 7476
    WCHAR szImagePassword[QM_IMAGE_PASSWORD_CHARS];  // 7478
    WCHAR szContextText[260];                        // 7606: the common context's text at 1392
    WCHAR szTargetFolder[QM_OUTLOOK_TARGET_FOLDER_CHARS];  // 8126
};

// 1,220 bytes, or 700 + 520 x n with the names of a counted filter.
struct OutlookRestoreTaskInfo {
    WCHAR szImageFileName[QM_EXCHANGE_RESTORE_FILE_NAME_CHARS];  // 0: with its extension
    BYTE cVersionDate[8];                                        // 160: the selected version's
    WCHAR szTargetFolder[QM_OUTLOOK_TARGET_FOLDER_CHARS];        // 168
    DWORD dwReserved688;                                         // 688
    DWORD dwRestoreMode;                                         // 692
    DWORD dwItemCount;                                           // 696
    WCHAR szItemNames[1][QM_EXCHANGE_RESTORE_NAME_CHARS];        // 700: one slot or more
};

// One mail folder of the tree stored in a mail backup image, as the back
// end writes it; the library moves it unread. Its folder path is what a
// child request names (the top folders have an empty parent path).
struct MailImageNodeRecord {
    DWORD dwId;                                        // 0
    DWORD dwFlags;                                     // 4: the back end's
    UINT64 u64Size;                                    // 8: bytes of the folder's messages
    WCHAR szName[QM_MAIL_IMAGE_NODE_TEXT_CHARS];       // 16
    WCHAR szPath[QM_MAIL_IMAGE_NODE_TEXT_CHARS];       // 536
    WCHAR szParentPath[QM_MAIL_IMAGE_NODE_TEXT_CHARS];  // 1056
    DWORD dwChildCount;                                // 1576
};
#pragma pack(pop)

static_assert(sizeof(OutlookRestoreRequest) == QM_OUTLOOK_RESTORE_REQUEST_SIZE);
static_assert(offsetof(OutlookRestoreRequest, szImageName) == 16);
static_assert(offsetof(OutlookRestoreRequest, szImagePath) == 5720);
static_assert(offsetof(OutlookRestoreRequest, szNetUser) == 6264);
static_assert(offsetof(OutlookRestoreRequest, szNetPassword) == 6328);
static_assert(offsetof(OutlookRestoreRequest, version) == 6848);
static_assert(offsetof(OutlookRestoreRequest, cKindCode) == 6880);
static_assert(offsetof(OutlookRestoreRequest, dwFlags) == 7470);
static_assert(offsetof(OutlookRestoreRequest, wContext3548) == 7474);
static_assert(offsetof(OutlookRestoreRequest, szImagePassword) == 7478);
static_assert(offsetof(OutlookRestoreRequest, szContextText) == 7606);
static_assert(offsetof(OutlookRestoreRequest, szTargetFolder) == 8126);
// What the two restores share lies where the Exchange request has it.
static_assert(offsetof(OutlookRestoreRequest, dwFlags) == offsetof(ExchangeRestoreRequest, dwFlags));
static_assert(offsetof(OutlookRestoreRequest, szContextText) ==
              offsetof(ExchangeRestoreRequest, szContextText));
static_assert(offsetof(OutlookRestoreRequest, szImagePassword) ==
              offsetof(ExchangeRestoreRequest, szImagePassword));
static_assert(offsetof(OutlookRestoreRequest, cKindCode) ==
              offsetof(ExchangeRestoreRequest, cKindCode));

static_assert(offsetof(OutlookRestoreTaskInfo, cVersionDate) == 160);
static_assert(offsetof(OutlookRestoreTaskInfo, szTargetFolder) == 168);
static_assert(offsetof(OutlookRestoreTaskInfo, dwRestoreMode) == 692);
static_assert(offsetof(OutlookRestoreTaskInfo, dwItemCount) == 696);
static_assert(offsetof(OutlookRestoreTaskInfo, szItemNames) == QM_EXCHANGE_RESTORE_INFO_HEAD);
static_assert(sizeof(OutlookRestoreTaskInfo) == QM_EXCHANGE_RESTORE_INFO_SIZE);

static_assert(sizeof(MailImageNodeRecord) == QM_MAIL_IMAGE_NODE_SIZE);
static_assert(offsetof(MailImageNodeRecord, szPath) == 536);
