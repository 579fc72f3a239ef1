// IUIImageCheck: the feature object of object-type id 6, the check of a
// backup image by the back end. The GUI names the image through slot 29,
// which connects its location, reads the image's information and its
// versions and decides the image kind; Execute (IUICommon slot 7) then sends
// one 7540-byte check request to the back-end slot of that kind, and the
// check is followed through slot 15 (operation type 6) and stopped through
// slot 9. One GUI thread drives an object at a time.
#pragma once

#include <cstddef>

#include "IUICommon.h"
#include "IUIImage.h"

// Characters of the image path the check takes, with the terminator.
constexpr size_t QM_CHECK_PATH_CHARS = 260;
// The characters of the common context's path copied into the request.
constexpr size_t QM_CHECK_CONTEXT_PATH_CHARS = 260;
// Where the request's two copied context values lie in the common context.
constexpr size_t QM_CHECK_CONTEXT_WORDS_AT = 3548;
constexpr size_t QM_CHECK_CONTEXT_PATH_AT = 1392;
// The header word of the version count a check asks for.
constexpr DWORD QM_CHECK_VERSION_COUNT_WORD = 1800000;

#pragma pack(push, 1)
// The check request, sent to the back end unchanged; every byte not named
// is zero.
struct ImageCheckRequest {
    GUID imageId;  // the image information's
    BYTE cReserved1[5704];
    WCHAR szImagePath[272];  // at most 259 characters
    WCHAR szUser[32];        // of the location's account
    WCHAR szPassword[260];   // of the location's account
    _QM_VERSION version;     // the one SetCheckInfo selected
    BYTE cLocationKind;      // the location kind, encoded in the high nibble
    BYTE cReserved2[3];
    // Bits 2-9: 0 with the mode flag set, 7 without; bits 11-31: the
    // milliseconds since the object was made.
    DWORD dwOptionWord;
    WORD wContextWords[2];  // the common context's two u16 at 3548
    WCHAR szImagePassword[64];
    WCHAR szContextPath[QM_CHECK_CONTEXT_PATH_CHARS];  // the common context's at 1392
};
#pragma pack(pop)
static_assert(sizeof(ImageCheckRequest) == 7540);
static_assert(offsetof(ImageCheckRequest, szImagePath) == 5720);
static_assert(offsetof(ImageCheckRequest, szUser) == 6264);
static_assert(offsetof(ImageCheckRequest, szPassword) == 6328);
static_assert(offsetof(ImageCheckRequest, version) == 6848);
static_assert(offsetof(ImageCheckRequest, cLocationKind) == 6880);
static_assert(offsetof(ImageCheckRequest, dwOptionWord) == 6884);
static_assert(offsetof(ImageCheckRequest, wContextWords) == 6888);
static_assert(offsetof(ImageCheckRequest, szImagePassword) == 6892);
static_assert(offsetof(ImageCheckRequest, szContextPath) == 7020);

class QM_API IUIImageCheck : public IUICommon, public IUIImage {
public:
    static constexpr DWORD kTypeId = 6;

    // slot 29: the image to check. The path (under 260 characters), the
    // image password (under 64), the user (under 32) and the account
    // password (under 260) are checked first: error 581, nothing changed.
    // The location is connected (a failure does not stop the call), the
    // image information read (its error 48: 785), and unless dwKeepName the
    // path's file name becomes the image's own name + ".kri"; then the
    // version count (header word 1800000) and the list, whose last version
    // is the one checked. An image without versions: 581. pImageId null:
    // no id.
    virtual DWORD SetCheckInfo(const WCHAR* pImagePath, const GUID* pImageId, DWORD dwKeepName,
                               const WCHAR* pImagePassword, DWORD dwLocationKind,
                               const WCHAR* pAccountPassword, const WCHAR* pUser,
                               DWORD dwModeFlag) = 0;
};
