// Shared state of the boot-media and management engine stand-ins: the journal, the scripted
// codes and out values, the registered callbacks and the blocking write.
// Header-only; each module holds one instance.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <new>

#include "BootEngineControl.h"
#include "IBootEngines.h"
#include "StandIn.h"

// Keeps a module's scripts, journal and callbacks behind one lock, so a test can steer the engine
// objects and read back what was asked of them. An object deriving from CBootEngineObject is
// counted through Made and Gone; its slots call Enter, which journals the call and gives the
// scripted code, and then Out, which lays scripted values over what the slot found. A write goes
// through BeginExecute, WaitWhileBlocked and EndExecute in that order, and Stop takes hold only
// between the first and the last. BootEngineFactory hands the module's caller a creator, not an
// object.
class CBootEngineState : public IBootEngineControl {
public:
    void Reset() override {
        // The live count, the callbacks and the stop marks stay as they are: living objects still
        // refer to them, and a count set to 0 would wrap below zero at the next Gone.
        std::lock_guard<std::mutex> g(m_lock);
        m_bAbsent = false;
        m_results.clear();
        m_outs.clear();
        m_calls.clear();
        m_bBlocks = false;
        m_executeMessages.clear();
        m_buildPercents = {50};
        m_bEntryUp = false;
        m_entryImage.clear();
        m_dwPercent = 0;
        // Blocking is off by now, so a write waiting in WaitWhileBlocked has to wake and go on.
        m_cv.notify_all();
    }
    void SetAbsent(bool bAbsent) override {
        std::lock_guard<std::mutex> g(m_lock);
        m_bAbsent = bAbsent;
    }
    void SetResult(DWORD dwSlot, DWORD dwCode) override {
        std::lock_guard<std::mutex> g(m_lock);
        // A code of 0 is stored, not erased: Enter then answers 0 as if nothing were scripted, but
        // HasResult still says true.
        m_results[dwSlot] = dwCode;
    }
    void SetOut(DWORD dwSlot, size_t nIndex, DWORD dwValue) override {
        std::lock_guard<std::mutex> g(m_lock);
        m_outs[{dwSlot, nIndex}] = dwValue;
    }
    std::vector<BootEngineCall> Calls() override {
        std::lock_guard<std::mutex> g(m_lock);
        return m_calls;
    }
    size_t ObjectsAlive() override {
        std::lock_guard<std::mutex> g(m_lock);
        return m_nAlive;
    }
    size_t CallbacksRegistered() override {
        std::lock_guard<std::mutex> g(m_lock);
        return m_callbacks.size();
    }
    void SetExecuteBlocks(bool bBlocks) override {
        std::lock_guard<std::mutex> g(m_lock);
        m_bBlocks = bBlocks;
        // Turning blocking off must wake a waiting write, which checks its condition again only
        // when notified.
        m_cv.notify_all();
    }
    void AddExecuteMessage(DWORD dwCode) override {
        std::lock_guard<std::mutex> g(m_lock);
        m_executeMessages.push_back(dwCode);
    }
    // Builds a full-size message whatever the payload: the rest stays zero and a longer payload is
    // cut at QM_ENGINE_MESSAGE_PAYLOAD_SIZE. The code goes in twice, as the header's command and
    // at its own offset.
    std::vector<DWORD> SendMessage(DWORD dwCode, const std::vector<BYTE>& payload) override {
        std::vector<BYTE> bytes(QM_ENGINE_MESSAGE_SIZE, 0);
        QueuedRequestHeader header{};
        header.dwMagic = CMBK_MAGIC;
        header.dwCommand = dwCode;
        header.dwHeaderSize = CMBK_HEADER_SIZE;
        header.dwTotalSize = QM_ENGINE_MESSAGE_SIZE;
        header.wHeaderVersion = 1;
        std::memcpy(bytes.data(), &header, sizeof header);
        std::memcpy(bytes.data() + QM_ENGINE_MESSAGE_CODE_OFFSET, &dwCode, 4);
        std::memcpy(bytes.data() + QM_ENGINE_MESSAGE_PAYLOAD_OFFSET, payload.data(),
                    std::min(payload.size(), QM_ENGINE_MESSAGE_PAYLOAD_SIZE));
        return SendRawMessage(bytes);
    }
    std::vector<DWORD> SendRawMessage(const std::vector<BYTE>& bytes) override {
        std::map<const void*, Callback> callbacks;
        {
            // The callbacks are copied under the lock and called after it is let go. A callback
            // may then call back into this state, for instance through Stop; with the lock held
            // that would deadlock, as the mutex is not recursive.
            std::lock_guard<std::mutex> g(m_lock);
            callbacks = m_callbacks;
        }
        std::vector<DWORD> answers;
        // The map is keyed by object address, so the answers come in address order, not in order
        // of registration.
        for (const auto& [pOwner, cb] : callbacks)
            answers.push_back(cb.pfn(bytes.empty() ? nullptr : bytes.data(),
                                     static_cast<DWORD>(bytes.size()), 0, 0, cb.lpContext));
        return answers;
    }

    void SetBuildPercents(const std::vector<DWORD>& percents) override {
        std::lock_guard<std::mutex> g(m_lock);
        m_buildPercents = percents;
    }
    void SetEntryUp(bool bUp) override {
        std::lock_guard<std::mutex> g(m_lock);
        // Only the flag changes; EntryImage goes on answering the image of the last PutEntryUp
        // until Reset.
        m_bEntryUp = bUp;
    }
    bool EntryUp() override {
        std::lock_guard<std::mutex> g(m_lock);
        return m_bEntryUp;
    }
    std::u16string EntryImage() override {
        std::lock_guard<std::mutex> g(m_lock);
        return m_entryImage;
    }

    // --- Used by the modules' objects.
    std::vector<DWORD> BuildPercents() {
        std::lock_guard<std::mutex> g(m_lock);
        return m_buildPercents;
    }
    void PutEntryUp(const std::u16string& image) {
        std::lock_guard<std::mutex> g(m_lock);
        m_bEntryUp = true;
        m_entryImage = image;
    }
    bool Absent() {
        std::lock_guard<std::mutex> g(m_lock);
        return m_bAbsent;
    }
    void Made() {
        std::lock_guard<std::mutex> g(m_lock);
        ++m_nAlive;
    }
    // The last step of an object's life. pOwner must be the address the object registered and
    // wrote under, or its callback would stay behind and be called for a dead object.
    void Gone(const void* pOwner) {
        std::lock_guard<std::mutex> g(m_lock);
        --m_nAlive;
        m_callbacks.erase(pOwner);
        // Only a write under way has a mark; setting it lets a blocked write end when its object
        // is released.
        if (m_stopped.count(pOwner)) m_stopped[pOwner] = true;
        m_cv.notify_all();
    }
    // Journals a call; its scripted code.
    DWORD Enter(DWORD dwSlot, std::vector<UINT64> args, const WCHAR* pText = nullptr,
                const void* pBytes = nullptr, size_t cbBytes = 0) {
        // The call is journaled whatever the scripted code is, so a test also sees the calls it
        // made fail.
        std::lock_guard<std::mutex> g(m_lock);
        BootEngineCall call{dwSlot, std::move(args), {}, {}};
        if (pText) call.text = pText;
        if (pBytes)
            call.bytes.assign(static_cast<const BYTE*>(pBytes),
                              static_cast<const BYTE*>(pBytes) + cbBytes);
        m_calls.push_back(std::move(call));
        auto it = m_results.find(dwSlot);
        return it == m_results.end() ? 0 : it->second;
    }
    // Writes the scripted out value of the slot, when one is set.
    void Out(DWORD dwSlot, size_t nIndex, DWORD* pOut) {
        std::lock_guard<std::mutex> g(m_lock);
        auto it = m_outs.find({dwSlot, nIndex});
        // With no script or a null pointer nothing is written, so a slot can store its own finding
        // first and call this after it: the scripted value wins, otherwise the finding stays.
        if (pOut && it != m_outs.end()) *pOut = it->second;
    }
    bool HasResult(DWORD dwSlot) {
        std::lock_guard<std::mutex> g(m_lock);
        return m_results.count(dwSlot) != 0;
    }
    bool HasOut(DWORD dwSlot, size_t nIndex) {
        std::lock_guard<std::mutex> g(m_lock);
        return m_outs.count({dwSlot, nIndex}) != 0;
    }
    void Register(const void* pOwner, PFN_ENGINE_CALLBACK pfn, void* lpContext) {
        std::lock_guard<std::mutex> g(m_lock);
        // An object has at most one callback: a second registration replaces the first, and a null
        // function removes it.
        if (pfn)
            m_callbacks[pOwner] = {pfn, lpContext};
        else
            m_callbacks.erase(pOwner);
    }
    // The start of a write: the scripted messages; the percent back to 0.
    void BeginExecute(const void* pOwner) {
        std::vector<DWORD> codes;
        {
            std::lock_guard<std::mutex> g(m_lock);
            codes = m_executeMessages;
            // This mark makes the write stoppable. It is set before the messages go out, so a Stop
            // made from a callback already counts, while one made before Execute does not carry
            // over.
            m_stopped[pOwner] = false;
            m_dwPercent = 0;
        }
        // Sent without the lock, because SendRawMessage takes it itself. The messages reach every
        // registered callback, not just the one of pOwner.
        for (DWORD code : codes) SendMessage(code, {});
    }
    // While blocking is set, waits until Stop or the release of the object.
    void WaitWhileBlocked(const void* pOwner) {
        std::unique_lock<std::mutex> g(m_lock);
        // The wait gives up the lock, so Stop can get in. Example: with blocking on, the mark is
        // false and the write sleeps; Stop sets it to true and notifies, and the wait ends.
        m_cv.wait(g, [&] { return !m_bBlocks || m_stopped[pOwner]; });
    }
    bool Stopped(const void* pOwner) {
        std::lock_guard<std::mutex> g(m_lock);
        return m_stopped[pOwner];
    }
    void EndExecute(const void* pOwner) {
        std::lock_guard<std::mutex> g(m_lock);
        // Without the mark a late Stop finds nothing to stop, and the next write starts fresh.
        m_stopped.erase(pOwner);
    }
    // A build or a write without chunks: the messages, then the block until Stop.
    void RunExecute(const void* pOwner) {
        BeginExecute(pOwner);
        WaitWhileBlocked(pOwner);
        EndExecute(pOwner);
    }
    void SetPercent(DWORD dwPercent) {
        std::lock_guard<std::mutex> g(m_lock);
        m_dwPercent = dwPercent;
    }
    DWORD Percent() {
        std::lock_guard<std::mutex> g(m_lock);
        // The value outlives the write: it stays until the next BeginExecute or Reset sets it to
        // 0.
        return m_dwPercent;
    }
    void Stop(const void* pOwner) {
        std::lock_guard<std::mutex> g(m_lock);
        if (m_stopped.count(pOwner)) m_stopped[pOwner] = true;
        m_cv.notify_all();
    }

private:
    struct Callback {
        PFN_ENGINE_CALLBACK pfn;
        void* lpContext;
    };
    std::mutex m_lock;
    std::condition_variable m_cv;
    bool m_bAbsent = false;
    std::map<DWORD, DWORD> m_results;
    // Keyed by slot and index of the out pointer: SetOut(15, 1, 32) is what Out(15, 1, pBits)
    // later writes.
    std::map<std::pair<DWORD, size_t>, DWORD> m_outs;
    std::vector<BootEngineCall> m_calls;
    size_t m_nAlive = 0;
    std::map<const void*, Callback> m_callbacks;
    bool m_bBlocks = false;
    std::vector<DWORD> m_executeMessages;
    // Holds an entry from BeginExecute to EndExecute: false while the write may go on, true once
    // it was stopped or its object released.
    std::map<const void*, bool> m_stopped;
    std::vector<DWORD> m_buildPercents{50};
    bool m_bEntryUp = false;
    std::u16string m_entryImage;
    DWORD m_dwPercent = 0;  // of the write under way
};

// The reference count and life journal every engine object shares.
template <class I>
class CBootEngineObject : public I {
public:
    explicit CBootEngineObject(CBootEngineState& state) : m_state(state) { m_state.Made(); }
    ~CBootEngineObject() override { m_state.Gone(this); }
    DWORD Release() override {
        // The count starts at 1 for whoever made the object, so one Release without an AddRef
        // deletes it. The answer is 0, not the references left.
        if (--m_refs == 0) delete this;
        return 0;
    }
    DWORD AddRef() override {
        ++m_refs;
        return 0;
    }
    // No other interface is offered: a valid pointer gets 6, a null one 10, and *pp is not
    // written.
    DWORD QueryInterface(DWORD, void** pp) override { return pp ? 6 : 10; }

protected:
    static UINT64 A(const void* p) { return reinterpret_cast<uintptr_t>(p); }
    // A reference to the module's state, which must outlive the object because the destructor
    // still calls Gone on it.
    CBootEngineState& m_state;

private:
    std::atomic<int> m_refs{1};
};

// The module factory of one engine stand-in.
template <class I>
DWORD BootEngineFactory(CBootEngineState& state, CQmBaseCreator<I>& creator, DWORD dwWantedId,
                        DWORD dwVersion, DWORD dwObjectId, void** ppOut) {
    // The checks run in this order, so an absent module asked for a wrong id answers 2, not 6.
    // *ppOut is written only on success.
    if (!ppOut) return 9;
    if (state.Absent() || dwVersion > QM_FACTORY_VERSION) return 2;
    if (dwObjectId != dwWantedId) return 6;
    *ppOut = static_cast<IQmCreator*>(&creator);
    return 0;
}
