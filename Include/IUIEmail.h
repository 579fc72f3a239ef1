// IUIEmail: the feature object of object-type id 23, which hands the mail
// notification settings and mail requests to the back end. Both slots make
// their back-end call on the caller's thread, also with a message id: then
// the result reaches the GUI callback before the slot returns.
#pragma once

#include <cstddef>

#include "IUICommon.h"
#include "UICommonRecords.h"

constexpr size_t QM_EMAIL_SETTING_SIZE = 2080;
constexpr size_t QM_EMAIL_SETTING_TEXT_CHARS = 554;  // the room before the mode field
constexpr size_t QM_EMAIL_TEXT1_CHARS = 260;
constexpr size_t QM_EMAIL_TEXT2_CHARS = 128;
constexpr size_t QM_EMAIL_TEXT3_CHARS = 1000;

// The mode values the back end is sent: any nonzero mode of the GUI's
// becomes QM_EMAIL_MODE_ON, zero QM_EMAIL_MODE_OFF.
constexpr DWORD QM_EMAIL_MODE_ON = 3;
constexpr DWORD QM_EMAIL_MODE_OFF = 2;

#pragma pack(push, 1)
// The mail settings as the GUI fills them. The library reads the first
// text (it must not be empty) and rewrites the mode in its own copy; every
// other byte is the GUI's and the back end's and passes unread.
struct _UI_EMAIL_SETTING {
    WCHAR szFirstText[QM_EMAIL_SETTING_TEXT_CHARS];  // 0: NUL-terminated
    DWORD dwMode;                                    // 1108
    BYTE cRest[QM_EMAIL_SETTING_SIZE - 1112];        // 1112
};
// A mail request, built by the library from the GUI's texts and number.
struct _UI_EMAIL_REQUEST {
    WCHAR szText1[QM_EMAIL_TEXT1_CHARS];  // 0: required
    WCHAR szText2[QM_EMAIL_TEXT2_CHARS];  // 520: required
    WCHAR szText3[QM_EMAIL_TEXT3_CHARS];  // 776: optional, all zero when absent
    DWORD dwNumber;                       // 2776: the caller's, unchanged
};
#pragma pack(pop)
static_assert(sizeof(_UI_EMAIL_SETTING) == QM_EMAIL_SETTING_SIZE);
static_assert(offsetof(_UI_EMAIL_SETTING, dwMode) == 1108);
static_assert(sizeof(_UI_EMAIL_REQUEST) == 2780);
static_assert(offsetof(_UI_EMAIL_REQUEST, szText2) == 520);
static_assert(offsetof(_UI_EMAIL_REQUEST, szText3) == 776);
static_assert(offsetof(_UI_EMAIL_REQUEST, dwNumber) == 2776);

class QM_API IUIEmail : public IUICommon {
public:
    static constexpr DWORD kTypeId = 23;

    // slot 29: sends a copy of `pSetting`, its mode made 3 (nonzero) or 2
    // (zero), with `dwCode` where other requests carry the version stamp;
    // the caller's record is not changed. Message id 0: the back end's
    // result. Otherwise the result goes to the GUI callback as {result, 0}
    // with `lpContext` and the id, and the slot answers what the callback
    // answers (the back end's result without a callback). Error 773 before
    // Init (checked first), 581 for a null record or an empty first text.
    virtual DWORD SendMailSettings(const _UI_EMAIL_SETTING* pSetting, DWORD dwCode, DWORD dwMsgId,
                                   void* lpContext) = 0;
    // slot 30: sends the request of the three texts (cut to 259, 127 and 999
    // characters; the third may be null) and `dwNumber`, answered as slot
    // 29. Error 581 for a null or empty first or second text (checked
    // first), 773 before Init.
    virtual DWORD SendMailRequest(const WCHAR* pText1, const WCHAR* pText2, const WCHAR* pText3,
                                  DWORD dwNumber, DWORD dwCode, DWORD dwMsgId,
                                  void* lpContext) = 0;
};
