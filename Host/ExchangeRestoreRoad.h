// The host's Exchange restore road, as the GUI's Exchange restore wizard
// drives the database restore object (id 27) or, with --mailbox, the
// mailbox restore object (id 35): the image and its versions, the version
// to restore from (the newest unless one is named), optionally the Exchange
// tree stored in that version printed, the items chosen by name into the
// item filter, the Exchange account, the target path, the image check, the
// start and the restore's progress until the back end reports it finished.
// Each step is printed as a line of text or, with --json, as one JSON
// object. No password is ever printed. Used from the host's main thread.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "ExchangeRestoreRecords.h"
#include "ICommandPack.h"
#include "HostSession.h"
#include "Platform.h"
#include "QMResult.h"
#include "RestoreVersion.h"
#include "StepPrinter.h"

struct HostExchangeRestoreOptions {
    std::string image;
    bool bVersion = false;
    DWORD dwVersionKey = 0;  // with bVersion; else the newest version
    bool bTree = false;
    std::vector<std::string> items;  // node names of the stored tree
    bool bUser = false;
    std::string user;
    std::string password;  // read from the standard input, with bUser
    bool bTarget = false;
    std::string target;
    bool bMailbox = false;
    bool bDatabaseSlot = false;  // with bMailbox: start through the database command
    bool bJson = false;
    DWORD dwIntervalMs = 500;
};

// Runs the road on the session's root object, started already (Init). The
// result: 0 when the back end finished the restore with success, else the
// first failing step's code or the restore's own result.
DWORD RunExchangeRestoreRoad(CHostSession& session, const HostExchangeRestoreOptions& options);

// The image of a restore object, its chosen version (the newest unless one
// is named; its image id, its stored tree opened) and the version handed
// to the object's own slot SetRestoreVersion. 0 or the failing step's code.
template <class I>
DWORD OpenRestoreVersion(I* p, const std::string& image, bool bVersion, DWORD dwVersionKey,
                         StepPrinter& out) {
    const std::u16string path = Utf8ToWide(image);
    out.Image(image);
    if (DWORD c =
            out.Step("SetImageLocation", p->SetImageLocation(path.c_str(), nullptr, nullptr, 0)))
        return c;
    _QM_VERSION chosen{};
    if (DWORD c = PickImageVersion(p, bVersion, dwVersionKey, out, &chosen)) return c;
    ImageVersionFile file{};
    if (DWORD c = out.Step("GetVersionFile", p->GetVersionFile(chosen, &file))) return c;
    p->SetImageGuid(&file.imageGuid);
    if (DWORD c = out.Step("SelectVersion", p->SelectVersion(chosen, QM_VERSION_STAMP, 0, nullptr)))
        return c;
    return out.Step("SetRestoreVersion " + std::to_string(chosen.dwKey),
                    p->SetRestoreVersion(&chosen));
}

// The summary a restore object hands the GUI (names from byte 700): the
// names it lists.
template <class I>
DWORD PrintRestoreSummary(I* p, StepPrinter& out) {
    DWORD cb = 0;
    p->GetTaskInfo(nullptr, &cb);
    std::vector<uint8_t> info(std::max<DWORD>(cb, QM_EXCHANGE_RESTORE_INFO_SIZE), 0);
    cb = static_cast<DWORD>(info.size());
    if (DWORD c = out.Step("GetTaskInfo", p->GetTaskInfo(info.data(), &cb))) return c;
    const size_t nSlots = 1 + (cb - QM_EXCHANGE_RESTORE_INFO_SIZE) / QM_EXCHANGE_RESTORE_INFO_SLOT;
    for (size_t i = 0; i < nSlots; ++i) {
        WCHAR name[QM_EXCHANGE_RESTORE_NAME_CHARS];
        std::memcpy(name, info.data() + QM_EXCHANGE_RESTORE_INFO_HEAD + i * sizeof name,
                    sizeof name);
        const size_t cch = WideLengthBounded(name, QM_EXCHANGE_RESTORE_NAME_CHARS);
        if (cch) out.Info("restore " + WideToUtf8(std::u16string(name, cch)));
    }
    return 0;
}

