// The image-file record of a deploy task, as both preparations read it:
// its texts within their fields, and the record wiped once read.
#pragma once

#include <algorithm>
#include <string>

#include "ITaskXML.h"
#include "UICommonRecords.h"
#include "WideString.h"

namespace deploy_detail {

// The image record's texts, each terminated within its field.
struct ImageTexts {
    std::u16string path, user, password;
    ~ImageTexts() { std::fill(password.begin(), password.end(), u'\0'); }
};

inline bool ReadImageTexts(const _UI_NET_PATH& image, ImageTexts& out) {
    const size_t cchPath = WideLengthBounded(image.szPath, QM_NET_PATH_FIELD_CHARS);
    const size_t cchUser = WideLengthBounded(image.szUserName, QM_NET_USER_CHARS);
    const size_t cchPassword = WideLengthBounded(image.szPassword, QM_NET_PASSWORD_CHARS);
    if (cchPath >= QM_NET_PATH_FIELD_CHARS || cchUser >= QM_NET_USER_CHARS ||
        cchPassword >= QM_NET_PASSWORD_CHARS)
        return false;
    out.path.assign(image.szPath, cchPath);
    out.user.assign(image.szUserName, cchUser);
    out.password.assign(image.szPassword, cchPassword);
    return true;
}

// The task's image record, zeroed first: an absent image file leaves it empty.
inline _UI_NET_PATH ReadImageFile(ITaskXML* pTask, bool& bPresent) {
    _UI_NET_PATH image{};
    bPresent = pTask->GetImageFile(&image) != FALSE;
    return image;
}

inline void WipeImageRecord(_UI_NET_PATH& image) {
    volatile BYTE* p = reinterpret_cast<volatile BYTE*>(&image);
    for (size_t i = 0; i < sizeof image; ++i) p[i] = 0;
}

}  // namespace deploy_detail
