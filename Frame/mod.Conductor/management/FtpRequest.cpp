/*
 * Turns the GUI's FTP settings into the back end's request: clears it, copies the bounded texts
 * and folds two settings into one flags field.
 */
#include "management/FtpRequest.h"

#include <cstring>

#include "Platform.h"

namespace {

// A text field into a smaller or equal one: cut, terminated, the rest zero.
template <size_t N, size_t M>
void CopyField(WCHAR (&to)[N], const WCHAR (&from)[M]) {
    static_assert(N <= M);
    const size_t cch = WideLengthBounded(from, N - 1);
    std::memcpy(to, from, cch * sizeof(WCHAR));
    // cch is at most N - 1, so this stays inside the field.
    to[cch] = 0;
}

}  // namespace

void BuildFtpRequest(const _QM_FTP_SETTINGS& settings, _QM_FTP_REQUEST& request) {
    std::memset(&request, 0, sizeof request);
    CopyField(request.szServer, settings.szServer);
    request.dwNumber = settings.dwNumber;
    // For an anonymous login both fields stay zero, even if the settings still hold a name and
    // password.
    if (settings.dwAnonymous == 0) {
        CopyField(request.szUserName, settings.szUserName);
        CopyField(request.szPassword, settings.szPassword);
    }
    request.wValue1 = settings.wValue1;
    request.wValue2 = settings.wValue2;
    request.dwFlags = (settings.dwAnonymous & QM_FTP_FLAG_ANONYMOUS) |
                      (settings.dwMode ? QM_FTP_FLAG_MODE_SET : QM_FTP_FLAG_MODE_CLEAR);
}
