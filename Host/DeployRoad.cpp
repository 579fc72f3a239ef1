/*
 * Plays one network deployment from start to finish: it gives the simulated server a task
 * document, sets this machine's adapter, and starts the task through the root object, whose answer
 * picks the backup or the restore preparation. Each preparation stops at its first failing step,
 * and Execute and the progress wait run only while the result is 0. The finish call is made after
 * success and failure alike, and its own code counts only when nothing failed before it. The
 * adapter facts set for the run are reset at the end.
 */
#include "DeployRoad.h"

#include <fstream>
#include <iterator>

#include "ITransmit.h"
#include "IUIDiskBackup.h"
#include "Network.h"
#include "StepPrinter.h"

// The export is cast to this type without a check, so it has to match the signature the module
// really exports.
typedef ITransmitControl* (*PFN_TransmitControl)();

namespace {

constexpr DWORD kVersionStamp = 6000000;
constexpr size_t kMaxDocumentBytes = 1u << 20;
// Questions a restore asks before the host gives up waiting for the start.
constexpr int kMaxStartQuestions = 120;
// The adapter the server knows this client by, on its login address.
const std::vector<BYTE> kClientMac = {0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F};

bool ReadDocument(const std::string& path, std::u16string& text) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    std::string bytes;
    bytes.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    // An empty file or one above 1,048,576 bytes (1u << 20) is refused like one that cannot be
    // opened; exactly that size still passes.
    if (bytes.empty() || bytes.size() > kMaxDocumentBytes) return false;
    text = Utf8ToWide(bytes);
    return !text.empty();
}

// Adds the records to parts in the order the partitions were named. The first failure returns its
// code with the earlier records still in parts; no partitions named gives 0 and an empty list.
DWORD PartitionsOf(IUIDiskBackup* pBackup, const HostDeployOptions& o, StepPrinter& out,
                   std::vector<_UI_PARTITION_INFO>& parts) {
    for (const auto& [dwDisk, dwPart] : o.partitions) {
        _UI_PARTITION_INFO p{};
        const std::string where = " " + std::to_string(dwDisk) + ":" + std::to_string(dwPart);
        if (DWORD c = out.Step("GetPartitionInfo" + where,
                               pBackup->GetPartitionInfo(dwDisk, dwPart, &p, kVersionStamp, 0,
                                                         nullptr)))
            return c;
        parts.push_back(p);
    }
    return 0;
}

DWORD PrepareRestore(CHostSession& session, const HostDeployOptions& o, StepPrinter& out) {
    IConductor* pRoot = session.Root();
    bool bCanStart = false;
    // The limit is tested before each question, so at most 120 are asked. With the default
    // interval of 500 ms that is about 60 seconds of waiting; an interval of 0 asks again at once.
    for (int n = 0; !bCanStart; ++n) {
        if (n == kMaxStartQuestions) return out.Step("QueryDeployState", QMMakeResult(0, QMERR_DEPLOY_START_NOT_GRANTED));
        if (DWORD c = pRoot->QueryDeployState(&bCanStart)) return out.Step("QueryDeployState", c);
        if (!bCanStart && o.dwIntervalMs) Sleep(o.dwIntervalMs);
    }
    // Printed once the start is granted, so the waiting does not show a step for each question.
    out.Step("QueryDeployState", 0);
    return out.Step("StartDeployRestoreTask", pRoot->StartDeployRestoreTask());
}

DWORD PrepareBackup(CHostSession& session, IUICommon* pObject, const HostDeployOptions& o,
                    StepPrinter& out) {
    // The cast is unchecked. It holds because RunDeployRoad calls this only when the root reported
    // a backup task.
    auto* pBackup = static_cast<IUIDiskBackup*>(pObject);
    std::vector<_UI_PARTITION_INFO> parts;
    if (DWORD c = PartitionsOf(pBackup, o, out, parts)) return c;
    IConductor* pRoot = session.Root();
    if (DWORD c = out.Step("StartDeployBackupTask",
                           pRoot->StartDeployBackupTask(true, o.bSystem, &parts)))
        return c;
    // The path comes from the backup object and goes to the root unchanged, so the partitions must
    // be accepted and the path read before it can be set.
    WCHAR szPath[MAX_PATH] = {};
    if (DWORD c = out.Step("GetImagePath", pBackup->GetImagePath(szPath))) return c;
    out.Image(WideToUtf8(WideView(szPath)));
    return out.Step("SetBackupTaskImageFullPath", pRoot->SetBackupTaskImageFullPath(szPath));
}

}  // namespace

// The path is put into the XML without escaping, which works because neither constant holds a
// character XML reserves. Backup and restore differ in the path alone.
std::u16string DefaultDeployDocument(bool bBackup) {
    const std::u16string path = bBackup ? u"\\\\DEPLOY-SRV\\Backups" : u"D:\\Backups\\Demo.kri";
    return u"<xml><task><imageFile><pathName>" + path +
           u"</pathName><account><userName></userName><password></password></account>"
           u"</imageFile><distinationDiskNo>1</distinationDiskNo>"
           u"<OverwrittenFlag>1</OverwrittenFlag></task></xml>";
}

DWORD RunDeployRoad(CHostSession& session, const HostDeployOptions& o) {
    StepPrinter out(session, "deploy", o.bJson);
    auto pfnServer =
        reinterpret_cast<PFN_TransmitControl>(session.ModuleExport("Transmit.so", "TransmitControl"));
    ITransmitControl* pServer = pfnServer ? pfnServer() : nullptr;
    std::u16string document;
    // Two failures share this exit, and pServer tells them apart: without a server the document is
    // not even read.
    if (!pServer || (o.bTaskFile && !ReadDocument(o.taskFile, document))) {
        const DWORD code = QMMakeResult(0, pServer ? QMERR_INVALID : QMERR_DEPLOY_NO_OBJECT);
        out.Step(pServer ? "ReadTask" : "TransmitControl", code);
        out.FinalResult(code);
        return code;
    }
    if (!o.bTaskFile) document = DefaultDeployDocument(o.bBackup);
    // The server's task for this client, and the adapter of the address the
    // client logs in from.
    pServer->Reset();
    pServer->SetTask(o.bBackup, 0, document);
    // The document has fields for an account's name and password, so this copy is zeroed once the
    // server has it.
    SecureZeroMemory(document.data(), document.size() * sizeof(WCHAR));
    SetAdapterFacts({{kClientMac, {"192.168.10.20"}}});

    IConductor* pRoot = session.Root();
    IUICommon* pObject = nullptr;
    bool bBackup = false;
    // o.bBackup only chose what the server hands out; from here on bBackup, the root's answer,
    // decides which preparation runs.
    DWORD dwResult = out.Step("StartDeployTask", pRoot->StartDeployTask(&pObject, &bBackup));
    std::string json = std::string(",\"backup\":") + (bBackup ? "true" : "false");
    if (!dwResult && pObject) {
        out.Info(bBackup ? "task: backup" : "task: restore");
        dwResult = bBackup ? PrepareBackup(session, pObject, o, out)
                           : PrepareRestore(session, o, out);
        if (!dwResult) dwResult = out.Step("Execute", pObject->Execute(kVersionStamp, 0, nullptr));
        if (!dwResult) dwResult = FollowProgress(pObject, GUID{}, o.dwIntervalMs, out);
        // Reached after a failed preparation or Execute too, and placed before the finish and the
        // Release so the object still exists while its threads end.
        pObject->WaitForAllThreadExit();
    }
    // The server learns the outcome, whatever it is.
    const DWORD dwFinish = out.Step("FinishDeployTask", pRoot->FinishDeployTask(dwResult));
    // The first failure wins: if Execute failed and the finish fails as well, the code of Execute
    // is reported.
    if (!dwResult) dwResult = dwFinish;
    if (pObject) pObject->Release();
    // Counted after the finish, so packets sent by that call are included.
    json += ",\"packets\":" + std::to_string(pServer->Sent().size());
    out.FinalResult(dwResult, json);
    ResetNetworkFacts();
    return dwResult;
}
