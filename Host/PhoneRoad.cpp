/*
 * Lists phones and backs up or restores one of them, each road driving its back-end object through
 * a fixed chain of steps. The backup and restore roads first pick the phone through a short-lived
 * device manager and carry its record, by value, into the object that does the work. dwResult
 * links the chain: a step runs only while it is 0, so the first failure is what the road returns.
 * Every setting goes in before Execute, and the object is waited on before its release even when a
 * step has failed.
 */
#include "HostListRoom.h"
#include "PhoneRoad.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "FileSelectionBlob.h"
#include "HostJson.h"
#include "IUIAndroidBackup.h"
#include "IUIAndroidDevManager.h"
#include "IUIAndroidRestore.h"
#include "FileRestoreRoad.h"
#include "RestoreVersion.h"
#include "Platform.h"
#include "ProgressInfo.h"
#include "QMResult.h"
#include "StepPrinter.h"
#include "TaskInfo.h"

namespace {

constexpr DWORD kVersionStamp = 6000000;
constexpr DWORD kNewTask = 0;
constexpr DWORD kLocalKind = 1;
constexpr DWORD kNetworkKind = 2;

// The texts of a record, read within their fields.
std::string NameOf(const ANDROID_DEVICE_INFO& d) {
    // A name that fills the whole field has no terminator, so the length is bounded by the field
    // size.
    return WideToUtf8(
        std::u16string_view(d.Name, WideLengthBounded(d.Name, QM_ANDROID_NAME_CHARS)));
}
std::string SerialOf(const ANDROID_DEVICE_INFO& d) {
    return WideToUtf8(
        std::u16string_view(d.Serial, WideLengthBounded(d.Serial, QM_ANDROID_NAME_CHARS)));
}
std::string AddressOf(const ANDROID_DEVICE_INFO& d) {
    // Without a zero in the field, find returns its end and the whole field becomes the text.
    return std::string(d.IpAddr, std::find(d.IpAddr, d.IpAddr + QM_ANDROID_IP_CHARS, '\0'));
}

void PrintPhone(DWORD i, const ANDROID_DEVICE_INFO& d, bool bJson) {
    if (bJson)
        std::printf("{\"phone\":%u,\"name\":%s,\"serial\":%s,\"ip\":%s,\"port\":%u}\n", i,
                    JsonString(NameOf(d)).c_str(), JsonString(SerialOf(d)).c_str(),
                    JsonString(AddressOf(d)).c_str(), d.Port);
    else
        std::printf("phone %u: %s  serial %s  %s:%u\n", i, NameOf(d).c_str(), SerialOf(d).c_str(),
                    AddressOf(d).c_str(), d.Port);
}

// The phones of the back end's list: 0 and the list, or the failing code.
DWORD ListPhones(IUIAndroidDevManager* pManager, StepPrinter& out,
                 std::vector<ANDROID_DEVICE_INFO>& phones) {
    DWORD dwCount = 0;
    if (DWORD c = out.Step("GetDeviceCount", pManager->GetDeviceCount(dwCount))) return c;
    dwCount = HostListRoom(dwCount);
    phones.assign(dwCount, ANDROID_DEVICE_INFO{});
    // No phones is a success with an empty list, and the second call is not made.
    if (dwCount == 0) return 0;
    if (DWORD c = out.Step("GetAllDeviceInfo", pManager->GetAllDeviceInfo(phones.data(), dwCount)))
        return c;
    // The list can only shrink here: with room for 5 records, a count of 3 leaves 3, and a count
    // of 8 still leaves 5.
    phones.resize(std::min<size_t>(dwCount, phones.size()));
    return 0;
}

// The first phone of the back end's list that `wanted` takes, through a
// device manager of its own: as FindPhoneBySerial.
template <class Wanted>
bool FindPhone(CHostSession& session, StepPrinter& out, ANDROID_DEVICE_INFO& phone,
               DWORD& dwResult, Wanted&& wanted) {
    auto* pManager = MakeFeature<IUIAndroidDevManager>(session, out, dwResult);
    if (!pManager) return false;
    std::vector<ANDROID_DEVICE_INFO> phones;
    dwResult = ListPhones(pManager, out, phones);
    // The records are copies held in the vector, so the manager can go before the search starts.
    pManager->Release();
    // True says only that the manager was made; callers must still test dwResult before using the
    // phone.
    if (dwResult) return true;
    for (DWORD i = 0; i < phones.size(); ++i) {
        // The first match in list order wins, so of two phones with the same serial the one with
        // the lower index is taken.
        if (!wanted(i, phones[i])) continue;
        phone = phones[i];
        return true;
    }
    // Reached when nothing matched, which includes an empty list.
    dwResult = out.Step("phone", QMMakeResult(0, QMERR_INDEX_OUT_OF_RANGE));
    return true;
}

// Phone `index` of the back end's list.
bool ChoosePhone(CHostSession& session, StepPrinter& out, DWORD index, ANDROID_DEVICE_INFO& phone,
                 DWORD& dwResult) {
    // The index is only compared, never used to reach into the list, so one past the end simply
    // matches nothing and gives the index error.
    return FindPhone(session, out, phone, dwResult,
                     [&](DWORD i, const ANDROID_DEVICE_INFO&) { return i == index; });
}

}  // namespace

bool FindPhoneBySerial(CHostSession& session, StepPrinter& out, const std::string& serial,
                       ANDROID_DEVICE_INFO& phone, DWORD& dwResult) {
    return FindPhone(session, out, phone, dwResult, [&](DWORD, const ANDROID_DEVICE_INFO& d) {
        return SerialOf(d) == serial;
    });
}

DWORD RunPhonesRoad(CHostSession& session, const HostPhonesOptions& o) {
    StepPrinter out(session, "phones", o.bJson);
    DWORD dwResult = 0;
    auto* pManager = MakeFeature<IUIAndroidDevManager>(session, out, dwResult);
    if (!pManager) return dwResult;
    // Done before the listing so that the count and the records come from the refreshed state.
    if (o.bRefresh) dwResult = out.Step("Refresh", pManager->Refresh());
    std::vector<ANDROID_DEVICE_INFO> phones;
    if (!dwResult) dwResult = ListPhones(pManager, out, phones);
    if (!dwResult && o.bInstall) {
        // The index refers to the list just fetched: with two phones 0 and 1 pass and 2 is
        // refused, as is any index when the list is empty.
        if (o.dwInstall >= phones.size()) {
            dwResult = out.Step("phone", QMMakeResult(0, QMERR_INDEX_OUT_OF_RANGE));
        } else {
            dwResult = out.Step("PushInstall", pManager->PushInstall(&phones[o.dwInstall]));
        }
    }
    // Does not depend on dwResult, so the phones are still shown when the installation has failed.
    for (DWORD i = 0; i < phones.size(); ++i) PrintPhone(i, phones[i], o.bJson);
    pManager->Release();
    out.FinalResult(dwResult,
                    FormatNarrowString(",\"count\":%u", static_cast<DWORD>(phones.size())));
    return dwResult;
}

DWORD RunPhoneBackupRoad(CHostSession& session, const HostPhoneBackupOptions& o) {
    StepPrinter out(session, "phone-backup", o.bJson);
    DWORD dwResult = 0;
    GUID taskId{};
    bool bHaveTask = false;
    ANDROID_DEVICE_INFO phone{};
    if (!ChoosePhone(session, out, o.dwPhone, phone, dwResult)) return dwResult;
    // The phone could not be had although the manager was made; no final result has been printed
    // for that yet, so it is printed here.
    if (dwResult) {
        out.FinalResult(dwResult);
        return dwResult;
    }
    auto* pBackup = MakeFeature<IUIAndroidBackup>(session, out, dwResult);
    if (!pBackup) return dwResult;
    out.Info("phone " + NameOf(phone) + " at " + AddressOf(phone));
    const std::u16string name = Utf8ToWide(o.name);
    const std::u16string dest = Utf8ToWide(o.dest);
    // Two leading backslashes with something after them mean a network share: \\nas\phones is sent
    // as kNetworkKind, D:\phones as kLocalKind.
    const bool bNetwork = dest.size() > 2 && dest[0] == u'\\' && dest[1] == u'\\';
    // The single root entry selects everything; dwTypes is what narrows the content.
    const std::vector<uint8_t> blob = BuildFileSelectionBlob({u"\\"});
    _UI_BACKUP_OPTION option{};
    dwResult = out.Step("SetSelectAndroidDevice", pBackup->SetSelectAndroidDevice(&phone));
    if (!dwResult) dwResult = out.Step("SetSelectType", pBackup->SetSelectType(o.dwTypes));
    if (!dwResult)
        dwResult = out.Step("SetTaskNameAndMode",
                            pBackup->SetTaskNameAndMode(name.c_str(), nullptr, kNewTask, 1,
                                                        kVersionStamp, 0, nullptr));
    if (!dwResult)
        dwResult = out.Step("GetDefaultBackupOption",
                            pBackup->GetDefaultBackupOption(option, kVersionStamp, 0, nullptr));
    if (!dwResult) {
        // The defaults come from the back end and go back to it with these two fields cleared, so
        // no exclude list is in force.
        option.dwGroupOwn = 0;
        option.pExcludeList = nullptr;
        dwResult = out.Step("SetBackupOption", pBackup->SetBackupOption(&option));
    }
    if (!dwResult)
        dwResult = out.Step("SetImageLocation",
                            pBackup->SetImageLocation(dest.c_str(), nullptr, nullptr,
                                                      bNetwork ? kNetworkKind : kLocalKind));
    if (!dwResult) {
        WCHAR szPath[MAX_PATH] = {};
        // Asked only after the name and the location are set. The path is for display, so a
        // failure here neither stops the road nor changes dwResult.
        if (pBackup->GetImagePath(szPath) == 0) out.Image(WideToUtf8(WideView(szPath)));
        dwResult = out.Step("SetSelectionBlob", pBackup->SetSelectionBlob(
                                                    blob.data(), static_cast<DWORD>(blob.size())));
    }
    if (!dwResult) dwResult = out.Step("Execute", pBackup->Execute(kVersionStamp, 0, nullptr));
    if (!dwResult) {
        // The record also holds the location's password, which stays here.
        _QM_TASK_INFO_ task{};
        dwResult = out.Step("FillTaskInfo", pBackup->FillTaskInfo(&task));
        // The task id is the first 16 bytes of the record. It counts only when bHaveTask is set,
        // since after a failed FillTaskInfo these bytes mean nothing.
        std::memcpy(&taskId, &task, sizeof taskId);
        bHaveTask = dwResult == 0;
    }
    // Without an id the progress cannot be followed, but the backup has already started; the wait
    // below still lets its threads end.
    if (bHaveTask) {
        out.Info("task " + GuidText(taskId));
        dwResult = FollowProgress(pBackup, taskId, o.dwIntervalMs, out);
    }
    pBackup->WaitForAllThreadExit();
    pBackup->Release();
    out.Final(dwResult, taskId, bHaveTask);
    return dwResult;
}

DWORD RunPhoneRestoreRoad(CHostSession& session, const HostPhoneRestoreOptions& o) {
    StepPrinter out(session, "phone-restore", o.bJson);
    DWORD dwResult = 0;
    ANDROID_DEVICE_INFO phone{};
    if (!ChoosePhone(session, out, o.dwPhone, phone, dwResult)) return dwResult;
    std::vector<uint8_t> blob;
    // Built before the restore object is made, so a selection that cannot be encoded ends the road
    // early. The test of dwResult keeps an error from ChoosePhone from being overwritten.
    if (!dwResult && !BuildHostSelectionBlob(o.items.empty() ? std::vector<std::string>{"\\"}
                                                             : o.items,
                                             blob))
        dwResult = out.Step("selection", QM_ERROR(QMERR_INVALID));
    if (dwResult) {
        out.FinalResult(dwResult);
        return dwResult;
    }
    auto* pRestore = MakeFeature<IUIAndroidRestore>(session, out, dwResult);
    if (!pRestore) return dwResult;
    out.Info("phone " + NameOf(phone) + " at " + AddressOf(phone));
    const std::u16string image = Utf8ToWide(o.image);
    out.Image(o.image);
    // Both are views of the same object and hold no reference of their own, so the one Release
    // below covers them.
    IUIImage* pImage = pRestore;
    IUIFileOperation* pFiles = pRestore;
    dwResult =
        out.Step("SetImageLocation", pImage->SetImageLocation(image.c_str(), nullptr, nullptr, 0));
    // Comes after SetImageLocation, because the versions to choose from are those of that image.
    if (!dwResult) dwResult = ChooseRestoreVersion(pRestore, o.bVersion, o.dwVersionKey, out);
    if (!dwResult)
        dwResult = out.Step("SetSelectAndroidDevice", pRestore->SetSelectAndroidDevice(&phone));
    if (!dwResult) dwResult = out.Step("SetSelectType", pRestore->SetSelectType(o.dwSelectType));
    if (!dwResult)
        dwResult = out.Step("SetSelectionBlob",
                            pFiles->SetSelectionBlob(blob.data(), static_cast<DWORD>(blob.size())));
    if (!dwResult)
        dwResult = out.Step("SetReplaceExistFile",
                            pRestore->SetReplaceExistFile(o.bReplace ? 1 : 0));
    if (!dwResult) dwResult = out.Step("Execute", pRestore->Execute(kVersionStamp, 0, nullptr));
    // This road has no task record to take an id from, so it follows the progress with an all-zero
    // GUID.
    if (!dwResult) dwResult = FollowProgress(pRestore, GUID{}, o.dwIntervalMs, out);
    pRestore->WaitForAllThreadExit();
    pRestore->Release();
    out.FinalResult(dwResult, ",\"image\":" + JsonString(o.image) +
                                  FormatNarrowString(",\"phone\":%u", o.dwPhone));
    return dwResult;
}
