// CDeployTask: the backup object made ready from the task.
#include <cstring>
#include <string>

#include "Clock.h"
#include "ICommandPack.h"
#include "IConductor.h"
#include "IFolderTree.h"
#include "IJsonRelay.h"
#include "ITaskXML.h"
#include "IUIDiskBackup.h"
#include "QMResult.h"
#include "StringUtil.h"
#include "bootmedia/DeployImageRecord.h"
#include "bootmedia/DeployTask.h"
#include "frame/CodeLog.h"
#include "frame/EngineLoader.h"
#include "imaging/DiskBackup.h"

using namespace deploy_detail;

namespace {

// Turns the loaded deployment task into a backup object that is ready to start.
// CreateDeployDiskBackupObject reads the image record from m_pTaskXml and then sets schedule,
// options, destination and task name, comment, image location and, last, what to back up; the
// first failing step skips the rest. The destination step works through the folder tree of pRoot
// and looks for a name that is still free. The image record carries the account of the share and
// is wiped as soon as it is no longer needed. CopyBackupProgress is separate and feeds the
// progress messages to the server.
constexpr int kLogLevel = 3;
constexpr DWORD kNewTaskMode = 0;
constexpr DWORD kNewTaskRunType = 1;
constexpr DWORD kAnnounceOption = 1;
// The longest name a folder may be given: "KR(100)".
constexpr size_t kLongestNameChars = 7;

}  // namespace

// --- The backup.

DWORD CDeployTask::CreateDeployDiskBackupObject(IUIDiskBackup* pBackup, bool bOptionBit,
                                                bool bSystemBackup,
                                                const std::vector<_UI_PARTITION_INFO>& partitions,
                                                IConductor* pRoot) {
    // SetTaskDocument must have run before this, since the image record is read from m_pTaskXml.
    if (!m_pTaskXml || !pBackup) return QM_ERROR(QMERR_DEPLOY_NO_OBJECT);
    bool bPresent = false;
    _UI_NET_PATH image = ReadImageFile(m_pTaskXml, bPresent);
    ImageTexts texts;
    const bool bTexts = bPresent && ReadImageTexts(image, texts) && !texts.path.empty();
    if (!bTexts) {
        // Wiped on this path too: the record may be partly filled even when its texts cannot be
        // used.
        WipeImageRecord(image);
        return QM_ERROR(QMERR_DEPLOY_NO_OBJECT);
    }
    QM_LOG(kLogLevel, "[Conductor] %S qmImageStorage.szPath : %s", "CreateDeployDiskBackupObject",
           texts.path.c_str());
    IUIBackup& backup = *pBackup;
    const ScheduleExtra extra{};
    backup.SetScheduleExtra(&extra);
    DWORD dwCode = SetPreparedSchedule(backup);
    if (dwCode == 0) {
        // The relay is loaded once the schedule was accepted. A module or export that cannot be
        // had ends the preparation with QMERR_NO_CONVERTER.
        auto* pRelay =
            static_cast<IJsonRelay*>(::LoadDllAndGetImp(QM_RELAY_MODULE, QM_RELAY_EXPORT));
        dwCode = pRelay ? TakeConvertedOptions(backup, pRelay, bOptionBit, bSystemBackup)
                        : QM_ERROR(QMERR_NO_CONVERTER);
    }
    if (dwCode == 0) dwCode = PrepareBackupDestination(image, pRoot, pBackup);
    // This runs after a failure as well. PrepareBackupDestination is the last reader of the
    // record; the image location below uses the texts taken from it earlier.
    WipeImageRecord(image);
    if (dwCode == 0) dwCode = backup.SetComment(u"");
    if (dwCode == 0)
        dwCode = SetImageLocationTries(*pBackup, texts.path.c_str(), texts.user.c_str(),
                                       texts.password.c_str(), DEPLOY_BACKUP_LOCATION_KIND,
                                       "CreateDeployDiskBackupObject", "qmImageStorage.szPath2",
                                       kLogLevel);
    if (dwCode) return dwCode;
    // The selection calls are reached through another base of the same object, so no further
    // reference is taken.
    auto& selection = static_cast<IUIBackupDiskOperation&>(*pBackup);
    // A system backup ignores the partition list, which may then be empty.
    if (bSystemBackup) return selection.SelectSystem(1);
    // This is checked after the destination step, so the folder and the task name may already
    // exist when an empty list is refused.
    if (partitions.empty()) return QM_ERROR(QMERR_DEPLOY_NO_OBJECT);
    // Each partition is offered as it comes; their answers do not stop the rest.
    for (const _UI_PARTITION_INFO& partition : partitions) selection.SelectPartition(&partition);
    return 0;
}

ExcludeBlob CDeployTask::BuildSystemBackupFilter(IUIBackup* pBackup, const ExcludeBlob& list) {
    if (!pBackup) return ExcludeBlob();
    return BuildSystemExcludeList(*pBackup, list);
}

DWORD CDeployTask::PrepareBackupDestination(const _UI_NET_PATH& image, IConductor* pRoot,
                                            IUIDiskBackup* pBackup) {
    // Without a root there is no folder tree to work on: the step is skipped and counts as
    // success.
    if (!pRoot || !pBackup) return 0;
    ImageTexts texts;
    if (!ReadImageTexts(image, texts)) return QM_ERROR(QMERR_DEPLOY_NO_OBJECT);
    void* pOut = nullptr;
    DWORD dwCode = pRoot->QueryInterface(IFolderTree::kTypeId, &pOut);
    if (!QMSucceeded(dwCode)) return dwCode;
    if (!pOut) return QM_ERROR(QMERR_NO_CREATOR);
    // From here on every path must reach the Release at the end, which is why failures are carried
    // in dwCode instead of returned.
    auto* pTree = static_cast<IFolderTree*>(pOut);

    WCHAR szComputer[DEPLOY_COMPUTER_NAME_ROOM] = {};
    DWORD dwRoom = DEPLOY_COMPUTER_NAME_ROOM;
    std::u16string folder = texts.path;
    if (!GetComputerNameW(szComputer, &dwRoom) || !szComputer[0]) {
        dwCode = QM_ERROR(QMERR_NO_COMPUTER_NAME);
    } else {
        if (folder.empty() || folder.back() != u'\\') folder += u'\\';
        folder += szComputer;
        // The closing separator lets MakeTaskFolder append a name directly: \\srv\img on machine
        // PC1 gives \\srv\img\PC1\. With MAX_PATH at 260, a folder of 252 characters passes the
        // check below (252 + 7 = 259) and one of 253 is refused.
        folder += u'\\';
        // Every path the naming may make must fit, or none is made.
        if (folder.size() + kLongestNameChars >= MAX_PATH)
            dwCode = QM_ERROR(QMERR_DEPLOY_PATH_TOO_LONG);
    }
    // The account goes to the tree before any folder is submitted, and for the path of the task
    // itself rather than the computer's folder below it.
    if (dwCode == 0)
        dwCode = pTree->SendPathAccount(texts.path.c_str(), texts.user.c_str(),
                                        texts.password.c_str(), QM_VERSION_STAMP);
    if (QMSucceeded(dwCode)) dwCode = MakeTaskFolder(pTree, pRoot, pBackup, folder);
    pTree->Release();
    return dwCode;
}

// If the computer's folder is new, it serves as the destination and just the task name is made
// unique. If it is taken, each candidate name gets a subfolder of its own, and a name wins when
// both the tree and the backup object accept it.
DWORD CDeployTask::MakeTaskFolder(IFolderTree* pTree, IConductor* pRoot, IUIDiskBackup* pBackup,
                                  const std::u16string& folder) {
    DWORD dwCode = pTree->SubmitFolderPath(folder.c_str(), QM_VERSION_STAMP);
    if (QMSucceeded(dwCode)) {
        pRoot->SendPathWithOption(folder.c_str(), kAnnounceOption);
        return SetUniqueTaskName(pBackup, DEPLOY_TASK_BASE_NAME);
    }
    if (QMErrorNumber(dwCode) != QMERR_FOLDER_NAME_TAKEN) return dwCode;
    const GUID noTask{};
    // The first try is the bare base name, then come (2), (3) and so on; there is no (1).
    for (int n = 1; n <= DEPLOY_LAST_NAME_NUMBER; ++n) {
        const std::u16string name = n == 1 ? std::u16string(DEPLOY_TASK_BASE_NAME)
                                           : FormatWideString(u"%s(%d)", DEPLOY_TASK_BASE_NAME, n);
        const std::u16string path = folder + name;
        dwCode = pTree->SubmitFolderPath(path.c_str(), QM_VERSION_STAMP);
        if (QMErrorNumber(dwCode) == QMERR_FOLDER_NAME_TAKEN) continue;
        if (!QMSucceeded(dwCode)) return dwCode;
        pRoot->SendPathWithOption(path.c_str(), kAnnounceOption);
        dwCode = pBackup->SetTaskNameAndMode(name.c_str(), &noTask, kNewTaskMode, kNewTaskRunType,
                                             QM_VERSION_STAMP, 0, nullptr);
        // A task name that is taken moves on to the next number, with a new folder to match.
        // Success and other errors end the search.
        if (QMErrorNumber(dwCode) != QMERR_TASK_NAME_TAKEN) return dwCode;
    }
    // With all numbers used up, the last "taken" code goes back to the caller.
    return dwCode;
}

// Tries name, name(2), name(3) up to DEPLOY_LAST_NAME_NUMBER. Any answer other than "name taken"
// ends the search, so the caller gets success, the first other error, or "taken" when no number
// was free.
DWORD CDeployTask::SetUniqueTaskName(IUIDiskBackup* pBackup, const std::u16string& name) {
    if (!pBackup) return QM_ERROR(QMERR_DEPLOY_NO_OBJECT);
    const GUID noTask{};
    DWORD dwCode = 0;
    for (int n = 1; n <= DEPLOY_LAST_NAME_NUMBER; ++n) {
        const std::u16string candidate =
            n == 1 ? name : FormatWideString(u"%s(%d)", name.c_str(), n);
        dwCode = pBackup->SetTaskNameAndMode(candidate.c_str(), &noTask, kNewTaskMode,
                                             kNewTaskRunType, QM_VERSION_STAMP, 0, nullptr);
        if (QMErrorNumber(dwCode) != QMERR_TASK_NAME_TAKEN) return dwCode;
    }
    return dwCode;
}

// --- Progress for the server.

DWORD CDeployTask::CopyBackupProgress(IUIDiskBackup* pBackup, _QM_PROGRESS_INFO* pOut) {
    if (!pBackup || !pOut) return QM_ERROR(QMERR_BAD_ARGUMENT);
    // The progress cache belongs to the concrete class, not to the interface; another
    // implementation of IUIDiskBackup is answered with QMERR_FAILED.
    auto* pObject = dynamic_cast<CUIDiskBackup*>(pBackup);
    if (!pObject) return QM_ERROR(QMERR_FAILED);
    pObject->CopyProgressCache(pOut);
    return 0;
}
