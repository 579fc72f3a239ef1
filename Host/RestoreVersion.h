// The version a restore road reads from: the versions of the object's image
// listed (IUIImage slots 9 and 10), the one asked for by key or else the
// newest, handed to the object's SetRestoreVersion. Used from the host's
// main thread.
#pragma once

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "HostListRoom.h"
#include "IUIImage.h"
#include "StepPrinter.h"

inline bool NewerVersion(const _QM_VERSION& a, const _QM_VERSION& b) {
    return std::tie(a.wYear, a.cMonth, a.cDay, a.cHour, a.cMinute, a.cSecond) >
           std::tie(b.wYear, b.cMonth, b.cDay, b.cHour, b.cMinute, b.cSecond);
}

inline std::string VersionText(const _QM_VERSION& v) {
    return FormatNarrowString("version %u %04u-%02u-%02u %02u:%02u", v.dwKey, v.wYear, v.cMonth,
                              v.cDay, v.cHour, v.cMinute);
}

// Lists the image's versions, one line each, and picks the one of key dwKey
// (with bByKey) or else the newest: 0 and *pChosen, or the failing step's code.
inline DWORD PickImageVersion(IUIImage* pImage, bool bByKey, DWORD dwKey, StepPrinter& out,
                              _QM_VERSION* pChosen) {
    constexpr DWORD kVersionStamp = 6000000;
    DWORD n = 0;
    if (DWORD code =
            out.Step("versions", pImage->GetVersionCount(n, nullptr, kVersionStamp, 0, nullptr)))
        return code;
    n = HostListRoom(n);
    std::vector<_QM_VERSION> list(n ? n : 1);
    if (DWORD code = out.Step("version list",
                              pImage->GetVersionList(list.data(), n, nullptr, 0, 0, nullptr)))
        return code;
    list.resize(std::min<size_t>(n, list.size()));
    _QM_VERSION chosen{};
    bool bFound = false;
    for (const _QM_VERSION& v : list) {
        out.Info(VersionText(v));
        if (bByKey ? v.dwKey != dwKey : bFound && !NewerVersion(v, chosen)) continue;
        chosen = v;
        bFound = true;
    }
    if (!bFound) return out.Step("version", QM_ERROR(QMERR_INVALID));
    *pChosen = chosen;
    return 0;
}

// R is a restore interface that derives from IUIImage and has a
// SetRestoreVersion slot.
template <class R>
DWORD ChooseRestoreVersion(R* pRestore, bool bByKey, DWORD dwKey, StepPrinter& out) {
    _QM_VERSION chosen{};
    if (DWORD code = PickImageVersion(pRestore, bByKey, dwKey, out, &chosen)) return code;
    return out.Step("SetRestoreVersion " + std::to_string(chosen.dwKey),
                    pRestore->SetRestoreVersion(&chosen));
}
