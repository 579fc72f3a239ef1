// The rescue-media builder's test fixture: the stand-in engines reset, a
// temporary installation folder, the GUI that records notices, the
// progress sink, and a builder whose task a test may replace.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "BootEngineControl.h"
#include "NetShares.h"
#include "Platform.h"
#include "QuestionGui.h"
#include "TestSupport.h"
#include "bootmedia/EmergencyWinPE.h"
#include "bootmedia/UsageEvent.h"
#include "frame/Conductor.h"
#include "frame/EngineLoader.h"
#include "rescuekit/RescueKitControl.h"
#include "usagemon/UsageMonControl.h"

namespace {

using testing_support::StandInExport;
using testing_support::TempDir;

// Builds the export's name from the module: "Boot" is asked for "BootControl". Null means that the
// module or export was not found; SetUp checks this once for the four engines, so the tests use
// the pointer directly.
inline IBootEngineControl* Engine(const char* module) {
    const std::string name = std::string(module) + "Control";
    auto pfn = StandInExport<PFN_BootEngineControl>(module, name.c_str());
    return pfn ? pfn() : nullptr;
}
// Both usage monitor modules offer the same export name, so the module argument alone tells them
// apart.
inline IUsageMonControl* UsageMon(const char* module) {
    auto pfn = StandInExport<PFN_UsageMonControl>(module, "UsageMonControl");
    return pfn ? pfn() : nullptr;
}
inline IRescueKitControl* RescueKit() {
    auto pfn = StandInExport<PFN_RescueKitControl>("rescuekit", "RescueKitControl");
    return pfn ? pfn() : nullptr;
}

// The progress packets the object posts to the GUI callback.
struct ProgressSink {
    // Guards packets and msgIds, which grow together, so one index fits both.
    std::mutex lock;
    std::condition_variable arrived;
    std::vector<std::vector<BYTE>> packets;
    std::vector<DWORD> msgIds;

    // The callback is a plain function, so it finds its sink through this pointer. It has to be
    // set before a builder can post, because Callback does not test it for null.
    static ProgressSink*& Current() {
        static ProgressSink* p = nullptr;
        return p;
    }
    static DWORD Callback(void*, DWORD dwMsgId, const void* pData, DWORD dwSize) {
        ProgressSink& s = *Current();
        {
            std::lock_guard<std::mutex> g(s.lock);
            const BYTE* p = static_cast<const BYTE*>(pData);
            // Copies the bytes, so a packet stays valid after the sender's buffer is gone.
            s.packets.emplace_back(p, p + dwSize);
            s.msgIds.push_back(dwMsgId);
        }
        s.arrived.notify_all();
        return 0;
    }
    // The n-th packet (from 0) once it has come.
    std::vector<BYTE> Packet(size_t n) {
        // Waits up to 30 s and then gives an empty vector, so a packet that never comes fails the
        // test's size check instead of hanging. The result is a copy and can be read without the
        // lock.
        std::unique_lock<std::mutex> g(lock);
        arrived.wait_for(g, std::chrono::seconds(30), [&] { return packets.size() > n; });
        return packets.size() > n ? packets[n] : std::vector<BYTE>();
    }
};

// A packet is 8 leading bytes followed by the record. Any other size gives a zeroed record, so a
// short packet is not read past its end.
inline _QM_PROGRESS_INFO RecordOf(const std::vector<BYTE>& packet) {
    _QM_PROGRESS_INFO info{};
    if (packet.size() == 8 + sizeof info) std::memcpy(&info, packet.data() + 8, sizeof info);
    return info;
}

// The builder with its task replaced by the test's.
class ScriptedWinPE : public CUIEmergencyWinPE {
public:
    // Runs in place of the builder's own task; left empty, the real one runs. It is set before
    // Execute, because the run calls it from its worker.
    std::function<DWORD(ScriptedWinPE&)> task;
    DWORD ExecuteTask() override { return task ? task(*this) : CUIEmergencyWinPE::ExecuteTask(); }
    using CUIEmergencyWinPE::CancelCheck;
    using CUIEmergencyWinPE::Run;
    // This and the setters below put the builder into a state that would otherwise need a real
    // run.
    void SetDriverWriting(bool b) { m_bQueryDriverProgress.store(b ? 1 : 0); }
    bool IsDriverWriting() const { return m_bQueryDriverProgress.load() != 0; }
    void SetPercent(DWORD d) { m_uPercent.store(d); }
    void SetCancelled() { m_bCancelled.store(1); }
};

// A clock whose sleeps run a hook (a step of the test) and return at once.
class HookClock : public FakeClock {
public:
    std::function<void()> onSleep;
    void Sleep(DWORD ms) override {
        // The time is counted before the hook runs, so the hook sees a clock that has already
        // moved on. It runs on the thread that sleeps.
        FakeClock::Sleep(ms);
        if (onSleep) onSleep();
    }
};

// Owns the environment of one test: the folder, the fake machine and clock, the GUI and the sink.
// A test sets up engines and facts first, then calls Make(), starts a run and reads what the GUI
// and sink have gathered.
class EmergencyWinPETest : public ::testing::Test {
protected:
    void SetUp() override {
        // The engines keep their state between tests, so each one is reset here. An engine that is
        // not there ends the setup before it is used.
        for (const char* m : {"Boot", "BootDriver", "PeMaker", "EFIBoot"}) {
            ASSERT_NE(Engine(m), nullptr) << m;
            Engine(m)->Reset();
        }
        UsageMon("usagemon64")->Reset();
        UsageMon("usagemon")->Reset();
        RescueKit()->Reset();
        // Places the installation folder: the tests find image.iso and winpe.ini in the bin folder
        // beside this path.
        SetHostExecutablePath(host_.path() + "/bin/conductor-host");
        std::filesystem::create_directories(host_.path() + "/bin");
        std::filesystem::create_directories(host_.path() + "/res");
        QuestionGui::Current() = &gui_;
        ProgressSink::Current() = &sink_;
        gui_.onQuestion = [this](_QM_CONDUCTOR_MSG* m) {
            if (m->dwCommand == QM_WINPE_NOTICE || m->dwCommand == QM_WINPE_QUESTION) {
                _UI_PE_MESSAGE msg;
                // The message carries the address of the sender's struct, so the content is copied
                // before the reply lets the sender go on.
                std::memcpy(&msg, reinterpret_cast<const void*>(m->u64Param1), sizeof msg);
                std::lock_guard<std::mutex> g(noticeLock_);
                // Text and code are added under one lock, so that index i means the same notice in
                // both lists.
                notices_.push_back(msg);
                noticeCodes_.push_back(m->dwCommand);
            } else {
                std::lock_guard<std::mutex> g(noticeLock_);
                relayed_.push_back({m->dwCommand, m->dwParam2});
                // The payload is read only when the size parameter says that there is one; for
                // other messages the first parameter need not be an address.
                if (m->dwParam2 == QM_ENGINE_MESSAGE_PAYLOAD_SIZE)
                    relayedFirstByte_.push_back(
                        *reinterpret_cast<const BYTE*>(m->u64Param1));
            }
            // answerNo_ refuses every message, answerNoToQuestions_ only the question, so a test
            // can let notices pass and still decline.
            const bool bNo =
                answerNo_ || (answerNoToQuestions_ && m->dwCommand == QM_WINPE_QUESTION);
            return bNo ? root_->SetReplyCancel(m, nullptr) : root_->SetReplyCode1(m);
        };
        root_ = new CConductor;
        root_->SetSendMsgFunc(&QuestionGui::Send);
    }
    void TearDown() override {
        root_->Release();
        // The GUI and the sink are members and end with the fixture, so the global pointers to
        // them are cleared here.
        QuestionGui::Current() = nullptr;
        ProgressSink::Current() = nullptr;
        SetHostExecutablePath("");
        SetLibraryFolderOverride("");
        ClearMissingExports();
    }

    // The caller owns the builder and ends it with Release(). Engine outputs that are probed at
    // construction have to be set before this call.
    ScriptedWinPE* Make() {
        auto* p = new ScriptedWinPE;
        p->SetCallBack(&ProgressSink::Callback);
        return p;
    }
    void Attach(ScriptedWinPE* p) {
        _UI_WINPE_SETTINGS settings{};
        p->SetParameters(root_, &settings, nullptr, nullptr);
    }
    // Runs the object's task to its end.
    DWORD RunToEnd(ScriptedWinPE* p) {
        // A result other than 0 means that no run was started, so there is no event to wait for.
        DWORD r = p->Execute(0, 0, nullptr);
        if (r == 0) {
            EXPECT_EQ(WaitForSingleObject(p->GetDoneEvent(), 30000), WAIT_OBJECT_0);
            // The worker's queued call ends just after the event: a next run,
            // or the object's release, waits for it.
            p->WaitForAllThreadExit();
        }
        return r;
    }
    _QM_PROGRESS_INFO Poll(ScriptedWinPE* p, DWORD dwMsgId = 0) {
        size_t n;
        {
            std::lock_guard<std::mutex> g(sink_.lock);
            // The count is taken before the request, so Packet(n) waits for a packet posted after
            // it and not for an older one.
            n = sink_.packets.size();
        }
        _QM_PROGRESS_INFO caller{};
        // The pattern makes a write to the caller's record visible; a zeroed record could hide
        // one.
        std::memset(&caller, 0x5A, sizeof caller);
        GUID id{};
        EXPECT_EQ(p->GetProgressInfo(id, caller, 0, dwMsgId, nullptr), 0u);
        std::vector<BYTE> packet = sink_.Packet(n);
        EXPECT_EQ(packet.size(), 608u);
        // The caller's record is never written.
        EXPECT_EQ(reinterpret_cast<BYTE*>(&caller)[0], 0x5A);
        return RecordOf(packet);
    }
    std::vector<_UI_PE_MESSAGE> Notices() {
        // Returns a copy made under the lock, so a test can walk the list while a run still adds
        // to it.
        std::lock_guard<std::mutex> g(noticeLock_);
        return notices_;
    }
    std::vector<DWORD> NoticeCodes() {
        std::lock_guard<std::mutex> g(noticeLock_);
        return noticeCodes_;
    }

    TempDir host_;
    ScopedMachineFacts facts_;
    ScopedNetShareFacts shares_;
    FakeClock clock_;
    // Declared after clock_, whose address it takes, and therefore destroyed before it.
    ScopedClock scoped_{&clock_};
    QuestionGui gui_;
    ProgressSink sink_;
    CConductor* root_ = nullptr;
    // Plain flags that the GUI reads during a run, so a test sets them before the run starts.
    bool answerNo_ = false;
    bool answerNoToQuestions_ = false;
    std::mutex noticeLock_;
    std::vector<_UI_PE_MESSAGE> notices_;
    std::vector<DWORD> noticeCodes_;  // 4110 or 31, one per entry of notices_
    std::vector<std::pair<DWORD, DWORD>> relayed_;
    std::vector<BYTE> relayedFirstByte_;
};

inline size_t CountSlot(IBootEngineControl* c, DWORD slot) {
    size_t n = 0;
    // A comparison adds 1 or 0, so the sum is the number of calls to that slot since the log was
    // last reset.
    for (const BootEngineCall& call : c->Calls()) n += call.dwSlot == slot;
    return n;
}
}  // namespace
