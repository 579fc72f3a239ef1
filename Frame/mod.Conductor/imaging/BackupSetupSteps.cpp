/*
 * Prepares a backup through the object's interfaces: a schedule sent as JSON, options passed
 * through the relay, and an image location set with retries. In TakeConvertedOptions the default
 * options and exclusion list are written into one JsonDocument, adjusted there and read back as
 * records. The list read back is checked, narrowed for a system backup, and handed over as a raw
 * pointer inside the option record. ExcludeBlob owns the list memory throughout, and no state is
 * kept between calls.
 */
#include "imaging/BackupSetupSteps.h"

#include <cstring>
#include <new>
#include <vector>

#include "ICommandPack.h"
#include "IJsonRelay.h"
#include "Clock.h"
#include "StringUtil.h"
#include "base/ExcludeFilter.h"
#include "frame/CodeLog.h"
#include "frame/JSONBuf.h"
#include "frame/JsonDocument.h"

namespace {

constexpr int kPreparedScheduleType = 6;

// The list the converter holds in the document, believed only when its
// size can be a list's and the filled list's magic and count agree with it.
DWORD ReadConvertedList(IJsonRelay* pRelay, JsonDocument& doc, ExcludeBlob& out) {
    // The relay is asked twice: a null buffer yields only the size, then the second call fills a
    // buffer of that size.
    DWORD cbList = 0;
    if (DWORD dwRelay = pRelay->JsonToRecord(QM_RELAY_KIND_EXCLUDE_LIST, &doc, nullptr, &cbList))
        return dwRelay;
    // The lower bound comes first because the unsigned subtraction would wrap for a size below the
    // header. What follows the header must be whole items; none at all is accepted.
    if (cbList < sizeof(_EXCLUDE_LIST) || (cbList - sizeof(_EXCLUDE_LIST)) % sizeof(_EXCLUDE_ITEM))
        return QM_ERROR(QMERR_INVALID);
    std::unique_ptr<BYTE[]> pList(new (std::nothrow) BYTE[cbList]());
    if (!pList) return QM_ERROR(QMERR_NO_MEMORY);
    DWORD cbFilled = cbList;
    if (DWORD dwRelay =
            pRelay->JsonToRecord(QM_RELAY_KIND_EXCLUDE_LIST, &doc, pList.get(), &cbFilled))
        return dwRelay;
    // The count is checked against the size here because later loops run to dwCount and would
    // otherwise read past the buffer.
    DWORD head[2];
    std::memcpy(head, pList.get(), sizeof head);
    if (cbFilled != cbList || head[0] != EXCLUDE_LIST_MAGIC || ExcludeListSize(head[1]) != cbList)
        return QM_ERROR(QMERR_INVALID);
    out.pData = std::move(pList);
    out.dwSize = cbList;
    return 0;
}

// A blob whose size, magic and count agree.
bool IsWholeList(const ExcludeBlob& blob) {
    // The size test has to precede the copy, which reads the first eight bytes of the blob.
    if (!blob.pData || blob.dwSize < sizeof(_EXCLUDE_LIST)) return false;
    DWORD head[2];
    std::memcpy(head, blob.pData.get(), sizeof head);
    return head[0] == EXCLUDE_LIST_MAGIC && ExcludeListSize(head[1]) == blob.dwSize;
}

}  // namespace

DWORD SetPreparedSchedule(IUIBackup& backup) {
    JsonDocument schedule;
    // The && chain stops at the first member that cannot be set, and any such failure is reported
    // as lack of memory.
    bool bBuilt = schedule[u"executorname"].SetString(u"") &&
                  schedule[u"executorpassword"].SetString(u"") &&
                  schedule[u"backuptype"].SetInt(1) &&
                  schedule[u"scheme"][0][u"scheduletype"].SetInt(kPreparedScheduleType);
    if (!bBuilt || !schedule.Serialize()) return QM_ERROR(QMERR_NO_MEMORY);
    IJSONBuf* pJson = CreateJSONBuf(0);
    if (!pJson) return QM_ERROR(QMERR_NO_MEMORY);
    // This preset code stands when SetData does not answer a positive value; otherwise
    // SetScheduleJson's answer replaces it. The buffer is released either way.
    DWORD dwCode = QM_ERROR(QMERR_NO_MEMORY);
    if (pJson->SetData(schedule.GetText(), static_cast<int>(schedule.GetByteLength())) > 0)
        dwCode = backup.SetScheduleJson(pJson);
    pJson->Release();
    return dwCode;
}

DWORD TakeConvertedOptions(IUIBackup& backup, IJsonRelay* pRelay, bool bSelectionMode,
                           bool bSystemBackup) {
    if (!pRelay) return QM_ERROR(QMERR_NO_CONVERTER);
    _UI_BACKUP_OPTION option{};
    // The backup object's answers are judged by QMSucceeded, whereas any non-zero relay answer
    // ends the function. Keep the two conventions apart when adding calls.
    DWORD dwCode = backup.GetDefaultBackupOption(option, QM_VERSION_STAMP, 0, nullptr);
    if (!QMSucceeded(dwCode)) return dwCode;
    // The bit is written in both cases, so the value in the defaults never decides it.
    if (bSelectionMode)
        option.cFlags |= QM_OPTION_SECTOR_BY_SECTOR;
    else
        option.cFlags &= static_cast<BYTE>(~QM_OPTION_SECTOR_BY_SECTOR);
    void* pDefault = nullptr;
    dwCode = backup.GetDefaultExcludeList(&pDefault);
    if (!QMSucceeded(dwCode)) return dwCode;

    JsonDocument doc;
    if (DWORD dwRelay =
            pRelay->RecordToJson(QM_RELAY_KIND_BACKUP_OPTION, &option, sizeof option, &doc))
        return dwRelay;
    // A successful call may still yield no default list; then only the options are written to the
    // document.
    if (const auto* pList = static_cast<const _EXCLUDE_LIST*>(pDefault)) {
        const auto cbList = static_cast<DWORD>(ExcludeListSize(pList->dwCount));
        if (DWORD dwRelay = pRelay->RecordToJson(QM_RELAY_KIND_EXCLUDE_LIST, pList, cbList, &doc))
            return dwRelay;
    }
    if (!doc[u"performance"][u"useexcludefilter"].SetInt(1)) {
        // A member of another type is replaced by the object it should be.
        try {
            doc.Root().MemberAt(u"performance") = JsonValue();
        } catch (const std::bad_alloc&) {
            return QM_ERROR(QMERR_NO_MEMORY);
        }
        if (!doc[u"performance"][u"useexcludefilter"].SetInt(1)) return QM_ERROR(QMERR_NO_MEMORY);
    }

    // The options are read back only after useexcludefilter is set, so the relay converts a
    // document that already holds it.
    _UI_BACKUP_OPTION converted{};
    DWORD cbConverted = sizeof converted;
    if (DWORD dwRelay =
            pRelay->JsonToRecord(QM_RELAY_KIND_BACKUP_OPTION, &doc, &converted, &cbConverted))
        return dwRelay;
    if (cbConverted != sizeof converted) return QM_ERROR(QMERR_INVALID);
    converted.pExcludeList = nullptr;  // what came through the text is no pointer
    ExcludeBlob list;
    if (DWORD dwList = ReadConvertedList(pRelay, doc, list)) return dwList;
    // The narrowed list replaces the one read back only once it is whole;
    // both stay owned here until slot 2 has copied the one handed on.
    ExcludeBlob system;
    if (bSystemBackup) {
        system = BuildSystemExcludeList(backup, list);
        converted.pExcludeList = system.pData.get();
    } else {
        converted.pExcludeList = list.pData.get();
    }
    return backup.SetBackupOption(&converted);
}

// IsWholeList is tested first, since the loop below trusts dwCount to stay inside the blob. An
// item must be in both lists to be kept: if the input holds A, B and C and the defaults hold C and
// A, the result is A, C.
ExcludeBlob BuildSystemExcludeList(IUIBackup& backup, const ExcludeBlob& list) {
    void* pDefault = nullptr;
    if (!IsWholeList(list) || !QMSucceeded(backup.GetDefaultExcludeList(&pDefault)) || !pDefault)
        return ExcludeBlob();
    const auto* pDefaultList = static_cast<const _EXCLUDE_LIST*>(pDefault);
    const _EXCLUDE_LIST* pIn = list.List();
    // These point into the caller's list, which must stay unchanged until the copying below is
    // done.
    std::vector<const _EXCLUDE_ITEM*> kept;
    try {
        for (DWORD i = 0; i < pIn->dwCount; ++i)
            if (IsExcludeItemInList(&pIn->items[i], pDefaultList)) kept.push_back(&pIn->items[i]);
    } catch (const std::bad_alloc&) {
        return ExcludeBlob();
    }
    ExcludeBlob out;
    // With nothing kept, this still makes a list with a count of 0, which differs from the blob
    // without data returned on failure.
    out.dwSize = static_cast<DWORD>(ExcludeListSize(kept.size()));
    // The trailing () zeroes the block, so the text that is not copied for an item reads as empty.
    out.pData.reset(new (std::nothrow) BYTE[out.dwSize]());
    if (!out.pData) return ExcludeBlob();
    auto* pOut = reinterpret_cast<_EXCLUDE_LIST*>(out.pData.get());
    pOut->dwMagic = pDefaultList->dwMagic;
    pOut->dwCount = static_cast<DWORD>(kept.size());
    for (size_t i = 0; i < kept.size(); ++i) {
        // One text of the two, as the item stands (its field whole).
        _EXCLUDE_ITEM& item = pOut->items[i];
        // The path wins when an item has both texts; the name is copied only when the path is
        // empty.
        if (kept[i]->szPath[0] == 0) {
            std::memcpy(item.szName, kept[i]->szName, sizeof item.szName);
            QM_LOG(1, "[UI]System Backup Type Filter : %s",
                   MakeWString(item.szName, EXCLUDE_NAME_CHARS).c_str());
        } else {
            std::memcpy(item.szPath, kept[i]->szPath, sizeof item.szPath);
            QM_LOG(1, "[UI]System Backup Path Filter : %s",
                   MakeWString(item.szPath, EXCLUDE_PATH_CHARS).c_str());
        }
    }
    return out;
}

// Every failure is retried, whatever its code, and the calling thread sleeps between tries. If the
// first two tries fail and the third succeeds, the pauses total 10 seconds and the third answer is
// returned. Five failures cost four pauses, 20 seconds, besides the time of the calls themselves.
DWORD SetImageLocationTries(IUIImageOperation& location, const WCHAR* pszFolder,
                            const WCHAR* pszUser, const WCHAR* pszPassword, DWORD dwKind,
                            const char* pszOperation, const char* pszLabel, int nLogLevel) {
    DWORD dwCode = 0;
    for (int nTry = 0; nTry < BACKUP_SETUP_LOCATION_TRIES; ++nTry) {
        // The pause comes before a retry, not after a failure, so nothing is waited for once the
        // last try has failed.
        if (nTry > 0) Sleep(BACKUP_SETUP_RETRY_MS);
        dwCode = location.SetImageLocation(pszFolder, pszUser, pszPassword, dwKind);
        QM_LOG(nLogLevel, "[Conductor] %S %S : %s, userName: %s, retry: %d, nRslt: 0x%x",
               pszOperation, pszLabel, pszFolder, pszUser, nTry, dwCode);
        if (QMSucceeded(dwCode)) return dwCode;
    }
    return dwCode;
}
