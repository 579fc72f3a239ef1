// The network deployment client through the root object's slots 22 to 31,
// over the Transmit and SecondControlPxe stand-ins (the simulated server)
// and the simulated back end: the MAC, the packets byte for byte, the
// questions and their answers, progress, the heartbeat, the finish.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <mutex>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "ITransmit.h"
#include "Network.h"
#include "MachineFacts.h"
#include "Process.h"
#include "TestSupport.h"
#include "bootmedia/DeployTask.h"
#include "bootmedia/TaskXML.h"
#include "disk/CodeLogLines.h"
#include "frame/Conductor.h"
#include "imaging/DiskBackupFixture.h"
#include "imaging/DiskRestore.h"

namespace {

using namespace imaging_test;

typedef ITransmitControl* (*PFN_TransmitControl)();
typedef ISecondControlPxeControl* (*PFN_PxeControl)();

// The export is looked up once and the function pointer kept. A missing library gives null, which
// SetUp turns into a failed assertion.
ITransmitControl* Server() {
    static auto fn = testing_support::StandInExport<PFN_TransmitControl>("Transmit", "TransmitControl");
    return fn ? fn() : nullptr;
}
ISecondControlPxeControl* Pxe() {
    static auto fn =
        testing_support::StandInExport<PFN_PxeControl>("SecondControlPxe", "SecondControlPxeControl");
    return fn ? fn() : nullptr;
}

// The hyphenated form of the six adapter bytes that SetUp installs; change both together.
const std::u16string kMac = u"0A-1B-2C-3D-4E-5F";
// Goes into the driver path of each document that has one, and PasswordLogged searches the log for
// it.
const std::string kPassword = "Dr1verPw!";

// Records the rescue tools started, program and arguments apart, instead of
// running them, and ends each at once with its scripted exit code.
class ToolRecorder : public IProcessLauncher {
public:
    // Notes the line before deciding the outcome, so a refused start is listed too. Program and
    // arguments are joined with a bar, for example "wpeutil.exe|reboot" after the folder. A
    // refusal returns 0 with last error 5; otherwise the exit callback runs before Launch returns.
    DWORD Launch(const ProcessLaunch& l) override {
        std::lock_guard<std::mutex> g(lock);
        std::u16string line = l.pszApplication;
        if (l.pArguments)
            for (const std::u16string& a : *l.pArguments) line += u"|" + a;
        lines.push_back(line);
        if (bRefuse) {
            SetLastError(5);
            return 0;
        }
        // The callback runs with the lock held and the mutex is not recursive, so it must not call
        // Lines or Launch.
        if (l.pOnExit) (*l.pOnExit)(dwExitCode);
        return 4242;
    }
    std::vector<std::u16string> Lines() {
        std::lock_guard<std::mutex> g(lock);
        return lines;
    }
    std::mutex lock;
    std::vector<std::u16string> lines;
    DWORD dwExitCode = 0;
    bool bRefuse = false;
};

// Builds the XML text that the simulated server hands out. A negative nAfter leaves the
// after-finish setting out, and an empty driverPath leaves the driver folder out, so the client's
// handling of missing entries can be tested.
std::u16string Document(int nAfter, const std::u16string& driverPath) {
    CTaskXML* task = new CTaskXML;
    EXPECT_EQ(task->LoadXml(0xFFFFFFFF, 1, nullptr), 0u);
    _UI_NET_PATH image{};
    std::u16string path = u"\\\\srv\\img\\sys.kri";
    // Copied without a terminator; the zeroed structure supplies it, provided the path is shorter
    // than the field.
    std::memcpy(image.szPath, path.data(), path.size() * 2);
    EXPECT_TRUE(task->SetImageFile(&image));
    if (nAfter >= 0) {
        EXPECT_TRUE(task->SetAfterFinish(nAfter));
    }
    if (!driverPath.empty()) {
        _UI_NET_PATH drv{};
        std::memcpy(drv.szPath, driverPath.data(), driverPath.size() * 2);
        const std::u16string pw = Utf8ToWide(kPassword);
        std::memcpy(drv.szPassword, pw.data(), pw.size() * 2);
        EXPECT_TRUE(task->SetDriverPath(&drv));
    }
    // The text is taken as a string of its own before the document is released.
    std::u16string text = task->GetXml();
    task->Release();
    return text;
}

// The message command and the data of a recorded packet.
struct SentMessage {
    DWORD dwPacketCommand;
    DWORD dwCommand;
    size_t cbTotal;
    std::vector<BYTE> data;
};
// Cuts each recorded packet apart: packet command at 4, message command right behind the header,
// then the data size, then the data. Packets must therefore have at least CMBK_HEADER_SIZE + 8
// bytes.
std::vector<SentMessage> Messages() {
    std::vector<SentMessage> out;
    for (const TransmitSentPacket& p : Server()->Sent()) {
        SentMessage m{};
        std::memcpy(&m.dwPacketCommand, p.bytes.data() + 4, 4);
        std::memcpy(&m.dwCommand, p.bytes.data() + CMBK_HEADER_SIZE, 4);
        m.cbTotal = p.bytes.size();
        m.data.assign(p.bytes.begin() + CMBK_HEADER_SIZE + 8, p.bytes.end());
        out.push_back(m);
    }
    return out;
}
// Keeps the order of sending, which the progress test relies on when it compares percents.
std::vector<SentMessage> MessagesOf(DWORD dwCommand) {
    std::vector<SentMessage> out;
    for (const SentMessage& m : Messages())
        if (m.dwCommand == dwCommand) out.push_back(m);
    return out;
}
// Copies a full structure without looking at the data size, so pass it only progress and final
// progress messages.
DeployProgressData ProgressOf(const SentMessage& m) {
    DeployProgressData d{};
    std::memcpy(&d, m.data.data(), sizeof d);
    return d;
}

// Builds a packet whose sizes are all true. Tests that need a lying one change single fields
// afterwards, so that each refusal has one cause.
std::vector<BYTE> RawPacket(DWORD dwCommand, const std::vector<BYTE>& data) {
    std::vector<BYTE> bytes(CMBK_HEADER_SIZE + 8 + data.size(), 0);
    QueuedRequestHeader h{};
    h.dwMagic = CMBK_MAGIC;
    h.dwHeaderSize = CMBK_HEADER_SIZE;
    h.dwTotalSize = DWORD(bytes.size());
    std::memcpy(bytes.data(), &h, sizeof h);
    const DeployMessageHead head{dwCommand, DWORD(data.size())};
    std::memcpy(bytes.data() + CMBK_HEADER_SIZE, &head, 8);
    // An empty vector may have a null data pointer, which must not be given to memcpy.
    if (!data.empty()) std::memcpy(bytes.data() + CMBK_HEADER_SIZE + 8, data.data(), data.size());
    return bytes;
}

// The server, the PXE object, the network facts and the tool launcher are simulated and shared by
// the whole process, so they are reset both before and after each test. root_ owns the deployment
// client, and object_ holds the backup or restore object that the last Start produced.
class DeployClient : public DiskBackupTest {
protected:
    void SetUp() override {
        DiskBackupTest::SetUp();
        ASSERT_NE(Server(), nullptr);
        ASSERT_NE(Pxe(), nullptr);
        Server()->Reset();
        Pxe()->Reset();
        Log()->Clear();
        ResetNetworkFacts();
        // One adapter with two addresses, the one looked up being the second, so a search that
        // stops at the first address would miss it.
        SetAdapterFacts({{{0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F}, {"10.0.0.5", "192.168.10.20"}}});
        // The rescue tools are files of the system folder here; nothing runs.
        SetSystemDirectoryFact(u"C:\\Windows\\System32");
        ASSERT_FALSE(toolDir_.path().empty());
        SetSystemFolderBackingFact(toolDir_.path());
        for (const char* name : {"/Dism.exe", "/wpeutil.exe"}) {
            const std::string file = toolDir_.path() + name;
            // Both tools exist as small executable files, but starting them goes to tools_, which
            // only records.
            std::ofstream(file) << "#!/bin/sh\nexit 0\n";
            std::filesystem::permissions(file, std::filesystem::perms::owner_all);
        }
        SetProcessLauncherForTest(&tools_);
        ASSERT_EQ(list_->ReloadDisks(0), 0u);
        root_ = new CConductor;
        ASSERT_EQ(root_->Init(CONDUCTOR_MODE_CONNECT, nullptr, 0), 0u);
    }
    // object_ is released before the root. The launcher pointer is cleared because tools_ dies
    // with the fixture and the pointer would otherwise outlive it.
    void TearDown() override {
        if (object_) object_->Release();
        if (root_) root_->Release();
        SetProcessLauncherForTest(nullptr);
        ResetNetworkFacts();
        Server()->Reset();
        Pxe()->Reset();
        DiskBackupTest::TearDown();
    }
    // Overwrites object_ without releasing the old one, so a test that starts again after a
    // success must release it first.
    DWORD Start(bool* pbBackup = nullptr) {
        bool bBackup = false;
        const DWORD code = root_->StartDeployTask(&object_, &bBackup);
        if (pbBackup) *pbBackup = bBackup;
        return code;
    }
    bool PasswordLogged() {
        for (const auto& l : Log()->Lines())
            if (l.text.find(kPassword) != std::string::npos) return true;
        return false;
    }

    testing_support::TempDir toolDir_;
    ScopedMachineFacts facts_;
    ToolRecorder tools_;
    CConductor* root_ = nullptr;
    IUICommon* object_ = nullptr;
};

// Follows one start through its three messages in order: the backup question, client state 2, the
// can-start question. A progress request from the server comes last.
TEST_F(DeployClient, ARestoreStartsWithTheMacOfTheLoginAdapterAndPacketsByteForByte) {
    Server()->SetTask(false, 0, Document(-1, u""));
    bool bBackup = true;
    ASSERT_EQ(Start(&bBackup), 0u);
    EXPECT_FALSE(bBackup);
    ASSERT_NE(object_, nullptr);
    EXPECT_NE(dynamic_cast<CUIDiskRestore*>(object_), nullptr);
    EXPECT_EQ(root_->DeployClient()->MacText(), kMac);
    EXPECT_EQ(root_->DeployClient()->ServerAddress(), u"192.168.10.1");

    const std::vector<SentMessage> sent = Messages();
    ASSERT_EQ(sent.size(), 3u);
    // The backup question: 232 bytes with the 17-character MAC.
    EXPECT_EQ(sent[0].dwCommand, DEPLOY_CMD_IS_BACKUP);
    // After the 184-byte header and the 8-byte message head, 40 bytes remain. The stated data size
    // is 36: 17 characters and a terminator at 2 bytes each.
    EXPECT_EQ(sent[0].cbTotal, 232u);
    EXPECT_EQ(sent[0].dwPacketCommand, DEPLOY_PACKET_MESSAGE);
    DWORD cbData = 0;
    std::memcpy(&cbData, Server()->Sent()[0].bytes.data() + CMBK_HEADER_SIZE + 4, 4);
    EXPECT_EQ(cbData, 36u);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(sent[0].data.data()), 17), kMac);
    // The header: magic, sizes, version 1, the server's address and port.
    const std::vector<BYTE> raw = Server()->Sent()[0].bytes;
    QueuedRequestHeader h{};
    std::memcpy(&h, raw.data(), sizeof h);
    EXPECT_EQ(h.dwMagic, CMBK_MAGIC);
    EXPECT_EQ(h.dwHeaderSize, 184u);
    EXPECT_EQ(h.dwTotalSize, 232u);
    EXPECT_EQ(h.wHeaderVersion, 1u);
    EXPECT_EQ(h.dwVersionStamp, 0u);
    EXPECT_EQ(h.dwReplySize, 0u);
    DeployPeerAddress peer{};
    std::memcpy(&peer, h.peerAddress, sizeof peer);
    EXPECT_STREQ(peer.szAddress, "192.168.10.1");
    EXPECT_EQ(peer.dwPort, 11186u);
    // State 2: 328 bytes; the can-start question.
    EXPECT_EQ(sent[1].dwCommand, DEPLOY_CMD_CLIENT_STATE);
    // 184 + 8 leaves 136 bytes of state data.
    EXPECT_EQ(sent[1].cbTotal, 328u);
    DeployStateData state{};
    std::memcpy(&state, sent[1].data.data(), sizeof state);
    EXPECT_EQ(state.dwState, 2u);
    EXPECT_EQ(sent[2].dwCommand, DEPLOY_CMD_CAN_START);

    // Progress on the server's request: 924 bytes, packet command 0xC00001.
    EXPECT_EQ(Server()->Order(DEPLOY_CMD_GET_PROGRESS), 0u);
    const auto progress = MessagesOf(DEPLOY_CMD_PROGRESS);
    ASSERT_EQ(progress.size(), 1u);
    EXPECT_EQ(progress[0].cbTotal, 924u);
    EXPECT_EQ(progress[0].dwPacketCommand, DEPLOY_PACKET_PROGRESS);
    EXPECT_EQ(std::u16string(ProgressOf(progress[0]).szMac), kMac);
}

// The adapter list is tried first and NetBIOS is the fallback. The first LANA supplies the MAC
// here although its reset answered NRC_BRIDGE, so that code alone does not end the search.
TEST_F(DeployClient, WithoutAnAdapterOfTheLoginAddressTheMacComesThroughNetbios) {
    SetAdapterFacts({{{1, 2, 3, 4, 5, 6}, {"10.9.9.9"}}});
    SetNetbiosFacts({{3, NRC_BRIDGE, {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}},
                     {5, NRC_GOODRET, {1, 1, 1, 1, 1, 1}}});
    std::u16string mac;
    EXPECT_EQ(CDeployTask::GetMACAddressByIP("192.168.10.20", mac), 0u);
    // The status is that of the first listed LANA, whichever reset answered.
    EXPECT_EQ(mac, u"AA-BB-CC-DD-EE-FF");
    // A lying list size: the list is not read, NetBIOS answers.
    SetAdapterFacts({{{0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F}, {"192.168.10.20"}}});
    SetAdapterSizeLieForTest(-200);
    EXPECT_EQ(CDeployTask::GetMACAddressByIP("192.168.10.20", mac), 0u);
    EXPECT_EQ(mac, u"AA-BB-CC-DD-EE-FF");
    // With a true size again the adapter list wins, though NetBIOS could still answer.
    SetAdapterSizeLieForTest(0);
    EXPECT_EQ(CDeployTask::GetMACAddressByIP("192.168.10.20", mac), 0u);
    EXPECT_EQ(mac, kMac);
    // Neither route: the NetBIOS code unchanged.
    ResetNetworkFacts();
    EXPECT_EQ(CDeployTask::GetMACAddressByIP("192.168.10.20", mac), DWORD(NRC_BRIDGE));
}

// Each engine object is taken away alone and put back before the next, so every code has a single
// cause. The mask keeps the low 12 bits, the error number; the full code 0x12D17002 below would
// give 2.
TEST_F(DeployClient, MissingEngineObjectsAndForeignAnswersFailTheStart) {
    Pxe()->SetAbsent(true);
    EXPECT_EQ(Start() & 0xFFF, 0x317u);
    EXPECT_EQ(object_, nullptr);
    Pxe()->SetAbsent(false);
    Server()->SetAbsent(true);
    EXPECT_EQ(Start() & 0xFFF, 0x10Fu);
    DWORD code = 0;
    EXPECT_EQ(LoadTransmitObject(&code), nullptr);
    EXPECT_EQ(code, 0x12D17002u);
    Server()->SetAbsent(false);
    // An answer for another MAC.
    Server()->SetAnswerMac(u"0A-1B-2C-3D-4E-60");
    EXPECT_EQ(Start() & 0xFFF, 0xC04u);
    EXPECT_EQ(object_, nullptr);
    // A start that fails before the kind is known reports nothing.
    EXPECT_TRUE(MessagesOf(DEPLOY_CMD_FINAL_PROGRESS).empty());
    // A longer MAC beginning with the client's passes the backup question
    // only: the can-start failure is reported, the heartbeat stopped.
    Server()->SetAnswerMac(kMac + u"-77");
    EXPECT_EQ(Start() & 0xFFF, 0xC04u);
    EXPECT_EQ(object_, nullptr);
    // This start got past the backup question, so its kind was known and exactly one final message
    // goes out. It carries 100 percent although it reports a failure.
    const auto finals = MessagesOf(DEPLOY_CMD_FINAL_PROGRESS);
    ASSERT_EQ(finals.size(), 1u);
    EXPECT_EQ(ProgressOf(finals[0]).progress.dwResult & 0xFFF, 0xC04u);
    EXPECT_EQ(ProgressOf(finals[0]).progress.dwPercent, 100u);
    EXPECT_FALSE(root_->DeployClient()->HeartbeatRunning());
    // A failed start must leave none of the server's objects behind.
    EXPECT_EQ(Server()->ObjectsAlive(), 0u);
}

// The server says yes only after two refusals. Start uses up the first, the first query the
// second, and the second query gets the yes. The third query is answered from the stored flag, so
// three messages are sent in all, not four.
TEST_F(DeployClient, CanStartIsAskedUntilSetThenAnsweredUnasked) {
    Server()->SetStartAfter(2);
    ASSERT_EQ(Start(), 0u);
    bool bCan = true;
    EXPECT_EQ(root_->QueryDeployState(&bCan), 0u);
    EXPECT_FALSE(bCan);
    EXPECT_EQ(root_->QueryDeployState(&bCan), 0u);
    EXPECT_TRUE(bCan);
    EXPECT_EQ(root_->QueryDeployState(&bCan), 0u);
    EXPECT_TRUE(bCan);
    EXPECT_EQ(MessagesOf(DEPLOY_CMD_CAN_START).size(), 3u);
    // Null output pointers are refused with 581 by each of these root calls.
    EXPECT_EQ(root_->QueryDeployState(nullptr) & 0xFFF, 581u);
    EXPECT_EQ(root_->GetDeployFlag(nullptr) & 0xFFF, 581u);
    EXPECT_EQ(root_->GetDeployImageFile(nullptr) & 0xFFF, 581u);
    EXPECT_EQ(root_->StartDeployTask(nullptr, nullptr) & 0xFFF, 581u);
}

// Answer mode 0 is the normal one; 1 delays the answer, 2 drops it, and 3 and 4 spoil the packet.
// Each kind of question has its own timeout code, 0xC04 for can-start and 0xC01 for the task.
TEST_F(DeployClient, LateMissingShortAndLyingAnswers) {
    ASSERT_EQ(Start(), 0u);
    CDeployTask* c = root_->DeployClient();
    // A missing answer: the wait ends on the clock with 0xC04.
    Server()->SetAnswerMode(2);
    EXPECT_EQ(c->QueryCanStartRestoreTask() & 0xFFF, 0xC04u);
    // A late answer does not answer the next question of another kind.
    Server()->SetAnswerMode(1);
    EXPECT_EQ(c->QueryCanStartRestoreTask() & 0xFFF, 0xC04u);
    Server()->SetAnswerMode(2);
    EXPECT_EQ(c->GetDeployTask() & 0xFFF, 0xC01u);
    // Short and lying packets are refused.
    Server()->SetAnswerMode(3);
    EXPECT_EQ(c->QueryCanStartRestoreTask() & 0xFFF, 0xC04u);
    Server()->SetAnswerMode(4);
    EXPECT_EQ(c->QueryCanStartRestoreTask() & 0xFFF, 0xC04u);
    Server()->SetAnswerMode(0);
    // After all those failures a normal answer still gets through, so no stale state blocks the
    // client.
    EXPECT_EQ(c->QueryCanStartRestoreTask(), 0u);
}

// Calls the receive path directly with packets that must not be read past their end. Every refusal
// is code 9, and the loop prints the index of the case that differs.
TEST_F(DeployClient, BadPacketsGetCodeNine) {
    ASSERT_EQ(Start(), 0u);
    CDeployTask* c = root_->DeployClient();
    std::vector<BYTE> reply(sizeof(DeployReply), 'A');  // an unterminated MAC
    std::vector<BYTE> task(4 + 10, 'x');                 // an unterminated document
    // The first four bytes are the result. Zero means success there, so the refusal has to come
    // from the text without an end.
    std::fill(task.begin(), task.begin() + 4, 0);
    std::vector<BYTE> ok = RawPacket(DEPLOY_CMD_CAN_START_ANSWER, std::vector<BYTE>(130, 0));
    std::vector<BYTE> pastTotal = ok;
    // The field at 8 holds the header size. 5000 lies far beyond this packet's 184 + 8 + 130 = 322
    // bytes.
    const DWORD bigOffset = 5000;
    std::memcpy(pastTotal.data() + 8, &bigOffset, 4);
    std::vector<BYTE> dataPastTotal = ok;
    // Here the header is right, but the message head claims more data than the packet contains.
    const DWORD bigData = 4000;
    std::memcpy(dataPastTotal.data() + CMBK_HEADER_SIZE + 4, &bigData, 4);
    const std::vector<std::vector<BYTE>> cases = {
        std::vector<BYTE>(100, 0),
        RawPacket(DEPLOY_CMD_CAN_START_ANSWER, reply),
        RawPacket(DEPLOY_CMD_IS_BACKUP_ANSWER, std::vector<BYTE>(129, 0)),
        RawPacket(DEPLOY_CMD_TASK, task),
        RawPacket(DEPLOY_CMD_TASK, {}),
        pastTotal,
        dataPastTotal,
    };
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(Server()->Deliver(cases[i]) & 0xFFF, 9u) << i;
    EXPECT_EQ(c->OnRecvData(nullptr, 0) & 0xFFF, 9u);
    EXPECT_EQ(CDeployTask::RecvCallback(ok.data(), DWORD(ok.size()), 0, 0, nullptr) & 0xFFF, 9u);
    // Unknown commands are ignored.
    EXPECT_EQ(Server()->Deliver(RawPacket(0x1234, {})), 0u);
}

// A restore object whose progress cache the test sets.
class ProgressRestore : public CUIDiskRestore {
public:
    using CUIDiskRestore::StoreProgressCache;
};

// Starts the client with the test's own objects instead of going through the root, because the
// percents have to be placed in the restore object's cache.
TEST_F(DeployClient, ProgressNeverGoesBackAndTheFinishReportsTheFailure) {
    FeaturePtr<ProgressRestore> restore = Make<ProgressRestore>();
    FeaturePtr<CUIDiskBackup> backup = Make<CUIDiskBackup>();
    CDeployTask* c = root_->DeployClient();
    bool bBackup = true;
    ASSERT_EQ(c->StartDeployTask(restore.get(), backup.get(), &bBackup), 0u);
    EXPECT_FALSE(bBackup);
    for (DWORD pct : {30u, 50u, 40u}) {
        _QM_PROGRESS_INFO info{};
        info.dwPercent = pct;
        restore->StoreProgressCache(info);
        EXPECT_EQ(Server()->Order(DEPLOY_CMD_GET_PROGRESS), 0u);
    }
    std::vector<DWORD> sent;
    for (const auto& m : MessagesOf(DEPLOY_CMD_PROGRESS)) sent.push_back(ProgressOf(m).progress.dwPercent);
    // The cached 40 comes after a 50, so the client repeats 50.
    EXPECT_EQ(sent, (std::vector<DWORD>{30, 50, 50}));

    // A failed finish still reports 100 percent with state 5; the failure shows only in the
    // result. No tool may be started after it.
    EXPECT_EQ(root_->FinishDeployTask(QM_ERROR(0x30)), 0u);
    const auto finals = MessagesOf(DEPLOY_CMD_FINAL_PROGRESS);
    ASSERT_EQ(finals.size(), 1u);
    EXPECT_EQ(ProgressOf(finals[0]).progress.dwPercent, 100u);
    EXPECT_EQ(ProgressOf(finals[0]).progress.dwState, 5u);
    EXPECT_EQ(ProgressOf(finals[0]).progress.dwResult & 0xFFF, 0x30u);
    EXPECT_TRUE(tools_.Lines().empty());
}

// The expected tools are written in ToolRecorder's form, with a bar between program and arguments,
// in the order they must start.
struct AfterCase {
    int nAfter;
    bool bBackup;
    std::vector<std::u16string> tools;
};

// Drivers are injected before a reboot or shutdown, since either would end the session first.
// Values 1 and unset inject only, 2 reboots, 3 shuts down, and a backup does neither step even
// with 2.
TEST_F(DeployClient, TheFinishInjectsDriversPerBootEntryAndRebootsAsTheTaskSays) {
    const std::u16string dism = u"C:\\Windows\\System32\\Dism.exe|/Image:C:\\|/Add-driver|"
                                u"/Driver:\\\\srv\\drv|/recurse";
    const std::u16string reboot = u"C:\\Windows\\System32\\wpeutil.exe|reboot";
    const std::u16string shutdown = u"C:\\Windows\\System32\\wpeutil.exe|shutdown";
    const std::vector<AfterCase> cases = {
        {1, false, {dism}},
        {-1, false, {dism}},
        {2, false, {dism, reboot}},
        {3, false, {dism, shutdown}},
        {2, true, {}},
    };
    for (const AfterCase& k : cases) {
        SCOPED_TRACE(k.nAfter);
        Server()->SetTask(k.bBackup, 0, Document(k.nAfter, u"\\\\srv\\drv"));
        if (object_) object_->Release();
        object_ = nullptr;
        tools_.lines.clear();
        ASSERT_EQ(Start(), 0u);
        // A restore fetches its document from the server before the finish, which takes the driver
        // folder and the after-finish setting from it.
        if (!k.bBackup) {
            ASSERT_EQ(root_->DeployClient()->GetDeployTask(), 0u);
        }
        // Only the first of these gets drivers: the second is not a boot partition, and the third
        // has '*' where a drive letter should be. That is why each restore case expects a single
        // Dism line.
        _UI_PARTITION_INFO boot{}, data{}, bootNoLetter{};
        boot.dwBoot = 1;
        boot.cDriveLetter = 'C';
        data.cDriveLetter = 'D';
        bootNoLetter.dwBoot = 1;
        bootNoLetter.cDriveLetter = '*';
        root_->DeployClient()->SetFinalLayoutForTest({boot, data, bootNoLetter});
        EXPECT_EQ(root_->FinishDeployTask(0), 0u);
        EXPECT_EQ(tools_.Lines(), k.tools);
    }
    EXPECT_FALSE(PasswordLogged());
}

// The injector's exit code is logged and changes nothing; one that cannot
// start is logged with the reason and the finish goes on.
TEST_F(DeployClient, TheInjectorsExitCodeOrStartFailureIsLoggedOnly) {
    // In the refused case Launch returns before the exit callback, so the scripted exit code 3 is
    // never delivered and the last error is logged instead.
    const struct {
        bool bRefuse;
        const char* logged;
    } cases[] = {{false, "/recurse, ExitCode: 3"}, {true, "/recurse, CreateProcess failed, lasterr: 5"}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.logged);
        Server()->SetTask(false, 0, Document(1, u"\\\\srv\\drv"));
        if (object_) object_->Release();
        object_ = nullptr;
        tools_.dwExitCode = 3;
        tools_.bRefuse = k.bRefuse;
        Log()->Clear();
        ASSERT_EQ(Start(), 0u);
        ASSERT_EQ(root_->DeployClient()->GetDeployTask(), 0u);
        _UI_PARTITION_INFO boot{};
        boot.dwBoot = 1;
        boot.cDriveLetter = 'C';
        root_->DeployClient()->SetFinalLayoutForTest({boot});
        // Both cases finish with 0: a driver failure is no failure of the restore.
        EXPECT_EQ(root_->FinishDeployTask(0), 0u);
        const auto lines = Log()->Lines();
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const auto& l) {
            return l.text.find(k.logged) != std::string::npos;
        }));
    }
}

// The injector gets the folder as one argument, exactly as the server gave
// it, and the switch after it as its own, whatever backslashes end the path.
TEST_F(DeployClient, TheDriverFolderReachesTheInjectorAsOneArgument) {
    // Under the Windows quoting rules a backslash before a closing quote escapes it. A quoted
    // folder that ends in one would swallow the /recurse switch unless the backslashes are
    // doubled.
    for (const std::u16string path :
         {u"\\\\srv\\drv", u"\\\\srv\\drv\\", u"D:\\", u"\\\\srv\\drv\\\\",
          u"\\\\srv\\a\\b c", u"\\\\srv\\a\\b c\\"}) {
        SCOPED_TRACE(WideToUtf8(path));
        const std::u16string line = CDeployTask::BuildDriverLine(u'C', path);
        std::string program;
        std::vector<std::string> args;
        // The line is split again, so the test checks what the tool would receive, not how the
        // quoting looks.
        ASSERT_TRUE(SplitCommandLine(WideToUtf8(line), program, args));
        EXPECT_EQ(program, "Dism.exe");
        EXPECT_EQ(args, (std::vector<std::string>{"/Image:C:\\", "/Add-driver",
                                                  "/Driver:" + WideToUtf8(path), "/recurse"}));
    }
}

// An empty line means refusal. The first call is the accepted control; the others fail for a
// quote, a line break, a missing drive letter and a path of 500 characters.
TEST_F(DeployClient, DriverPathsThatMayNotEnterACommandLine) {
    EXPECT_FALSE(CDeployTask::BuildDriverLine(u'C', u"\\\\srv\\drv").empty());
    EXPECT_TRUE(CDeployTask::BuildDriverLine(u'C', u"\\\\srv\\d\" /x \"").empty());
    EXPECT_TRUE(CDeployTask::BuildDriverLine(u'C', u"\\\\srv\\d\nx").empty());
    EXPECT_TRUE(CDeployTask::BuildDriverLine(u'*', u"\\\\srv\\drv").empty());
    EXPECT_TRUE(CDeployTask::BuildDriverLine(u'C', std::u16string(500, u'a')).empty());
}

TEST_F(DeployClient, KeepAlivesFailingSixtySecondsCancelOnceAndRaiseTheFlag) {
    // 12 failures stay under the limit and 13 reach it, so the pair pins the boundary from both
    // sides.
    for (DWORD failing : {12u, 13u}) {
        SCOPED_TRACE(failing);
        Server()->Reset();
        Server()->SetFailingKeepAlives(failing);
        if (object_) object_->Release();
        object_ = nullptr;
        ASSERT_EQ(Start(), 0u);
        // The heartbeat runs on the fake clock: past the 60 s mark after 14
        // keep-alives, or once it has stopped.
        bool bLost = false;
        // Real time, and only a guard against hanging; the 60 seconds themselves pass on the fake
        // clock.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            EXPECT_EQ(root_->GetDeployFlag(&bLost), 0u);
            if (bLost || Server()->KeepAlives() >= 14) break;
            std::this_thread::yield();
        }
        EXPECT_EQ(bLost, failing == 13);
        // Slot 97 must be called once when the connection is lost and not at all otherwise,
        // however many keep-alives fail.
        EXPECT_EQ(Ctl()->CallsOf(97).size(), failing == 13 ? 1u : 0u);
        root_->DeployClient()->SetStopFlag();
        Ctl()->ClearJournal();
    }
}

// 868 bytes are 184 + 8 + 676 of data. A path of 272 characters is refused with 581 and not cut
// short, and the message count stays at 1.
TEST_F(DeployClient, TheImagePathIsSentWholeOrNotAtAll) {
    ASSERT_EQ(Start(), 0u);
    const std::u16string path = u"\\\\srv\\bk\\WS01\\KR\\KR.kri";
    EXPECT_EQ(root_->SetBackupTaskImageFullPath(path.c_str()), 0u);
    auto sent = MessagesOf(DEPLOY_CMD_IMAGE_PATH);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].cbTotal, 868u);
    DeployImagePathData d{};
    std::memcpy(&d, sent[0].data.data(), sizeof d);
    EXPECT_EQ(std::u16string(d.szPath), path);
    const std::u16string tooLong(272, u'p');
    EXPECT_EQ(root_->SetBackupTaskImageFullPath(tooLong.c_str()) & 0xFFF, 581u);
    EXPECT_EQ(MessagesOf(DEPLOY_CMD_IMAGE_PATH).size(), 1u);
}

TEST_F(DeployClient, ANewDocumentLeavesReadersTheirsAndAFailedOneTheOld) {
    Server()->SetTask(true, 0, Document(2, u""));
    bool bBackup = false;
    ASSERT_EQ(Start(&bBackup), 0u);
    EXPECT_TRUE(bBackup);
    EXPECT_NE(dynamic_cast<CUIDiskBackup*>(object_), nullptr);
    CDeployTask* c = root_->DeployClient();
    // The caller gets a reference of its own and must release it. It keeps the old document
    // readable after the client has taken the next one, so held still answers 2.
    ITaskXML* held = c->AcquireTaskDocument();
    ASSERT_NE(held, nullptr);
    Server()->SetTask(true, 0, Document(3, u""));
    EXPECT_EQ(c->GetDeployTask(), 0u);
    EXPECT_EQ(held->GetAfterFinish(), 2u);
    held->Release();
    // A task message with a failure keeps the document and is the answer.
    Server()->SetTask(true, QM_ERROR(0x44), u"");
    EXPECT_EQ(c->GetDeployTask() & 0xFFF, 0x44u);
    ITaskXML* now = c->AcquireTaskDocument();
    ASSERT_NE(now, nullptr);
    // Still 3, the value of the last good document: the failed message did not replace it.
    EXPECT_EQ(now->GetAfterFinish(), 3u);
    now->Release();
}

}  // namespace

// Two GUI threads starting the deployment task at once: each start ends the
// heartbeat of the start before it, never one still being made.
TEST_F(DeployClient, StartsFromTwoThreadsAtOnceEndEachOthersHeartbeat) {
    Server()->SetTask(false, 0, Document(-1, u""));
    std::atomic<int> started{0};
    auto starts = [&] {
        for (int i = 0; i < 20; ++i) {
            // Each thread uses its own pointers, because the fixture's Start writes to the shared
            // object_.
            IUICommon* p = nullptr;
            bool bBackup = false;
            if (root_->StartDeployTask(&p, &bBackup) == 0) ++started;
            if (p) p->Release();
        }
    };
    std::thread first(starts), second(starts);
    first.join();
    second.join();
    // Of the 40 starts at least one must succeed; the test does not demand all of them. The last
    // check is that a heartbeat is still running once both threads are done.
    EXPECT_GT(started.load(), 0);
    EXPECT_TRUE(root_->DeployClient()->HeartbeatRunning());
}
