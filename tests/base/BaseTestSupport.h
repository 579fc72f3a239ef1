// Helpers of the feature-object suites: the simulated back end's control,
// reading the bytes it journaled, the GUI's side of the callback (an inbox of
// the packets posted, usable from any thread) and a fixture that holds a
// command pack of the reset back end.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "CmdPack/SimControl.h"
#include "Clock.h"
#include "IUICommon.h"
#include "base/MultiPartBlob.h"
#include "TestSupport.h"
#include "frame/CommandPackLoader.h"
#include "frame/Executor.h"
#include "threads/Gate.h"

namespace base_test {

using threads_test::kLongWaitMs;

inline ISimControl* Sim() {
    static auto fn =
        testing_support::StandInExport<PFN_CmdPackControl>("CmdPack", "CmdPackControl");
    return fn ? fn() : nullptr;
}

using testing_support::U32At;

// The part of a packed task container under a tag (empty without one).
inline std::vector<uint8_t> PartOf(const std::vector<uint8_t>& container, DWORD dwTag) {
    CMultiPartBlob blob;
    blob.Load(container.data(), static_cast<DWORD>(container.size()));
    DWORD cb = 0;
    if (!blob.GetPart(dwTag, nullptr, &cb)) return {};
    std::vector<uint8_t> part(cb);
    blob.GetPart(dwTag, part.data(), &cb);
    return part;
}

// A fake clock whose sleeps wait until the test lets them end, so that a
// request can be made while a loop waits between two polls.
class GatedClock : public FakeClock {
public:
    void Sleep(DWORD ms) override {
        FakeClock::Sleep(ms);
        std::unique_lock<std::mutex> g(m_lock);
        ++m_waiting;
        m_changed.notify_all();
        m_changed.wait(g, [&] { return m_bOpen; });
    }
    // True once `n` sleeps have begun.
    bool WaitSleeping(size_t n) {
        std::unique_lock<std::mutex> g(m_lock);
        return m_changed.wait_for(g, std::chrono::milliseconds(kLongWaitMs),
                                  [&] { return m_waiting >= n; });
    }
    void Open() {
        std::lock_guard<std::mutex> g(m_lock);
        m_bOpen = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    size_t m_waiting = 0;
    bool m_bOpen = false;
};

// What the GUI received through its callback.
struct Packet {
    DWORD dwMsgId;
    bool bNullData;
    DWORD dwSize;
    std::vector<uint8_t> bytes;
};

// The GUI's side: the callback's context. It keeps every packet, answers a
// fixed value, and may close an object when a packet arrives (waits for its
// calls, then releases it, from inside the callback).
class Inbox {
public:
    static DWORD Callback(void* lpContext, DWORD dwMsgId, const void* pData, DWORD dwSize) {
        auto* self = static_cast<Inbox*>(lpContext);
        Packet p{dwMsgId, pData == nullptr, dwSize, {}};
        if (pData)
            p.bytes.assign(static_cast<const uint8_t*>(pData),
                           static_cast<const uint8_t*>(pData) + dwSize);
        IUICommon* pClose = self->m_pCloseOnPacket.exchange(nullptr);
        {
            std::lock_guard<std::mutex> g(self->m_lock);
            self->m_packets.push_back(std::move(p));
        }
        self->m_changed.notify_all();
        if (pClose) {
            pClose->WaitForAllThreadExit();
            pClose->Release();
        }
        return self->m_dwAnswer;
    }

    // True once `n` packets have arrived (within a bound a passing test never reaches).
    bool WaitFor(size_t n) {
        std::unique_lock<std::mutex> g(m_lock);
        return m_changed.wait_for(g, std::chrono::milliseconds(kLongWaitMs),
                                  [&] { return m_packets.size() >= n; });
    }
    std::vector<Packet> Packets() {
        std::lock_guard<std::mutex> g(m_lock);
        return m_packets;
    }
    void CloseOnNextPacket(IUICommon* p) { m_pCloseOnPacket = p; }
    void SetAnswer(DWORD dw) { m_dwAnswer = dw; }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Packet> m_packets;
    std::atomic<IUICommon*> m_pCloseOnPacket{nullptr};
    std::atomic<DWORD> m_dwAnswer{0};
};

// Waits, within the bound, until `pred` holds.
template <class Pred>
inline bool Eventually(Pred pred) {
    const UINT64 end = GetTickCount64() + kLongWaitMs;
    while (!pred()) {
        if (GetTickCount64() > end) return false;
        std::this_thread::yield();
    }
    return true;
}

// The simulated back end, reset, one command-pack object of the test's own,
// and the shared pool started. Derived fixtures make their feature objects
// in SetUp after this one's and release them in TearDown before it.
class BackEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(Sim(), nullptr);
        Sim()->Reset();
        pack_ = CreateCommandPackObject("CmdPack");
        ASSERT_NE(pack_, nullptr);
        CExecutorPool::GetShared().StartIfNotStarted(CExecutorPool::kMaxStartThreads);
    }
    void TearDown() override {
        Sim()->Reset();
        if (pack_) pack_->Release();
    }

    // Init with the pack and the model's common context, then a clean journal.
    void InitFeature(IUICommon* p) {
        ASSERT_EQ(p->Init(pack_, Sim()->Machine().commonContext.data()), 0u);
        Sim()->ClearJournal();
    }
    // The next call of the slot answers `dwCode` and these reply bytes.
    void FailNext(DWORD dwSlot, DWORD dwCode, std::vector<uint8_t> reply = {}) {
        SimScript s;
        s.dwCode = dwCode;
        s.reply = std::move(reply);
        Sim()->Script(dwSlot, s);
    }

    ICommandPack* pack_ = nullptr;
};

}  // namespace base_test
