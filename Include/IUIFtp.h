// IUIFtp: the feature object of object-type id 24, which hands an FTP
// destination, as the user entered it, to the back end. The request built
// from the GUI's settings is also what the policy manager sends the FTP
// engine module (BuildFtpRequest). The slot runs on the caller's thread,
// also with a message id.
#pragma once

#include <cstddef>

#include "IUICommon.h"
#include "UICommonRecords.h"

constexpr size_t QM_FTP_SERVER_CHARS = 272;

// Bits of the request's flags word.
constexpr DWORD QM_FTP_FLAG_ANONYMOUS = 1u << 0;
constexpr DWORD QM_FTP_FLAG_MODE_SET = 1u << 1;
constexpr DWORD QM_FTP_FLAG_MODE_CLEAR = 1u << 2;

#pragma pack(push, 1)
// The FTP destination as the GUI fills it; read only.
struct _QM_FTP_SETTINGS {
    WCHAR szServer[QM_FTP_SERVER_CHARS];          // 0: server and folder
    DWORD dwNumber;                               // 544: copied to the request
    WCHAR szUserName[QM_NET_USER_CHARS];          // 548
    WCHAR szPassword[QM_NET_PASSWORD_CHARS];      // 612
    WORD wValue1;                                 // 1132: copied unchanged
    WORD wValue2;                                 // 1134
    DWORD dwAnonymous;                            // 1136
    DWORD dwMode;                                 // 1140
};
// The request of command-pack slot 159 (and of the FTP engine module).
struct _QM_FTP_REQUEST {
    WCHAR szServer[QM_FTP_SERVER_CHARS];      // 0
    WCHAR szUserName[QM_NET_USER_CHARS];      // 544: only when not anonymous
    WCHAR szPassword[QM_NET_PASSWORD_CHARS];  // 608: only when not anonymous
    DWORD dwNumber;                           // 1128
    WORD wValue1;                             // 1132
    WORD wValue2;                             // 1134
    DWORD dwFlags;                            // 1136
};
#pragma pack(pop)
// What the GUI callback gets with a message id.
using _QM_FTP_RESULT = _QM_CALL_RESULT;
static_assert(sizeof(_QM_FTP_SETTINGS) == 1144);
static_assert(offsetof(_QM_FTP_SETTINGS, dwNumber) == 544);
static_assert(offsetof(_QM_FTP_SETTINGS, szUserName) == 548);
static_assert(offsetof(_QM_FTP_SETTINGS, szPassword) == 612);
static_assert(offsetof(_QM_FTP_SETTINGS, wValue1) == 1132);
static_assert(offsetof(_QM_FTP_SETTINGS, wValue2) == 1134);
static_assert(offsetof(_QM_FTP_SETTINGS, dwAnonymous) == 1136);
static_assert(offsetof(_QM_FTP_SETTINGS, dwMode) == 1140);
static_assert(sizeof(_QM_FTP_REQUEST) == 1140);
static_assert(offsetof(_QM_FTP_REQUEST, szUserName) == 544);
static_assert(offsetof(_QM_FTP_REQUEST, szPassword) == 608);
static_assert(offsetof(_QM_FTP_REQUEST, dwNumber) == 1128);
static_assert(offsetof(_QM_FTP_REQUEST, wValue1) == 1132);
static_assert(offsetof(_QM_FTP_REQUEST, dwFlags) == 1136);
static_assert(sizeof(_QM_FTP_RESULT) == 8);

class QM_API IUIFtp : public IUICommon {
public:
    static constexpr DWORD kTypeId = 24;

    // slot 29: sends the request built from `pSettings` with `dwCode` where
    // other requests carry the version stamp. Message id 0: the back end's
    // result. Otherwise the result goes to the GUI callback as {result, 0}
    // with `lpContext` and the id, and the slot answers what the callback
    // answers (the back end's result without a callback). Error 773 before
    // Init, 581 for null settings.
    virtual DWORD SubmitFtpSetting(const _QM_FTP_SETTINGS* pSettings, DWORD dwCode, DWORD dwMsgId,
                                   void* lpContext) = 0;
};
