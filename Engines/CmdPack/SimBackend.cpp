/*
 * Records calls to the simulated slots and decides whether a scripted answer replaces a slot's
 * own. A slot passes through Enter, which journals the call, picks a script or a fault, and may
 * block or delay the caller before handing the choice back. Tests steer this from other threads
 * through Script, SetFault and Unblock, all sharing m_lock with the journal and the callback. The
 * machine model has a separate lock, and questions to the registered callback are handed to
 * m_questions.
 */
#include "CmdPack/SimBackend.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Platform.h"

namespace {
const std::string kNoPeer;
thread_local const std::string* t_pPeer = nullptr;

// A process started apart (the console host) shows its journal to a test
// through the file CMDPACK_JOURNAL names: one line a call, the slot, its
// arguments and its request bytes in hex ("-" for none).
void AppendToJournalFile(const SimCall& call) {
    // Read once, at the first journaled call; a later change of the variable has no effect in this
    // process.
    static const char* const pszPath = std::getenv("CMDPACK_JOURNAL");
    if (!pszPath || !*pszPath) return;
    // Opened and closed for each call, so a finished line is on file for another process to read.
    // Enter calls this under m_lock, which keeps lines of concurrent threads whole and in journal
    // order.
    FILE* f = std::fopen(pszPath, "a");
    if (!f) return;
    std::fprintf(f, "%u", static_cast<unsigned>(call.dwSlot));
    for (UINT64 a : call.args) std::fprintf(f, " %llu", static_cast<unsigned long long>(a));
    std::fputs(" :", f);
    if (call.bytes.empty()) std::fputs("-", f);
    for (uint8_t b : call.bytes) std::fprintf(f, "%02x", b);
    std::fputc('\n', f);
    std::fclose(f);
}
}  // namespace

// Keeps the address of the string, not a copy, so the string must outlive the scope. Scopes nest:
// the destructor puts back the peer that was current before.
SimPeerScope::SimPeerScope(const std::string& peer) : m_pPrevious(t_pPeer) {
    t_pPeer = &peer;
}

SimPeerScope::~SimPeerScope() {
    t_pPeer = m_pPrevious;
}

const std::string& SimPeerScope::Current() {
    return t_pPeer ? *t_pPeer : kNoPeer;
}

CSimBackend& CSimBackend::Get() {
    static CSimBackend backend;
    return backend;
}

CSimBackend::CSimBackend() : m_machine(SimMachine::Default()) {
    m_machine.PublishBootDrives();
}

std::optional<SimScript> CSimBackend::Enter(DWORD dwSlot, std::vector<UINT64> args,
                                            const void* pBytes, size_t cbBytes) {
    std::optional<SimScript> script;
    {
        std::unique_lock<std::mutex> g(m_lock);
        SimCall call;
        call.dwSlot = dwSlot;
        call.args = std::move(args);
        call.peer = SimPeerScope::Current();
        if (pBytes && cbBytes)
            call.bytes.assign(static_cast<const uint8_t*>(pBytes),
                              static_cast<const uint8_t*>(pBytes) + cbBytes);
        AppendToJournalFile(call);
        m_journal.push_back(std::move(call));
        auto q = m_scripts.find(dwSlot);
        // Queued scripts are used up one per call and go before the standing fault. With two
        // scripts and a fault set, calls one and two get the scripts, and the third and later ones
        // the fault.
        if (q != m_scripts.end() && !q->second.empty()) {
            script = q->second.front();
            q->second.pop_front();
        } else if (auto f = m_faults.find(dwSlot); f != m_faults.end()) {
            script = f->second;
        }
        if (script && script->bBlock) {
            // The wait is for a change of the count, not for a flag, so an Unblock made before
            // this call does not release it: entering at count 3, it sleeps until the count
            // differs from 3. The wait gives up m_lock, so other slots and Unblock can proceed.
            uint64_t seen = m_releases[dwSlot];
            ++m_blocked[dwSlot];
            m_unblocked.wait(g, [&] { return m_releases[dwSlot] != seen; });
            --m_blocked[dwSlot];
        }
    }
    // Sleeps after m_lock is released, so a delayed slot does not hold up the others.
    if (script && script->dwDelayMs) Sleep(script->dwDelayMs);
    return script;
}

void CSimBackend::CopyReply(const SimScript& s, void* pBuf, size_t cb) {
    if (!pBuf || s.reply.empty()) return;
    // Copies the shorter of the two lengths: a 4-byte reply in an 8-byte buffer leaves the last 4
    // bytes as they were.
    std::memcpy(pBuf, s.reply.data(), s.reply.size() < cb ? s.reply.size() : cb);
}

void CSimBackend::SetCallback(PFN_CONDUCTOR_CALLBACK pfn, void* ctx) {
    std::lock_guard<std::mutex> g(m_lock);
    m_pfnCallback = pfn;
    m_pCallbackContext = ctx;
}

void CSimBackend::Reset() {
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_journal.clear();
        m_scripts.clear();
        m_faults.clear();
        m_pfnCallback = nullptr;
        m_pCallbackContext = nullptr;
        // Counts are raised, not cleared, because a blocked caller wakes only when its count
        // differs from the one it saw.
        for (auto& r : m_releases) ++r.second;
        ++m_connectReleases;
    }
    m_unblocked.notify_all();
    m_connectReleased.notify_all();
    std::lock_guard<std::mutex> g(m_modelLock);
    m_machine = SimMachine::Default();
    m_machine.PublishBootDrives();
}

std::vector<SimCall> CSimBackend::Journal() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_journal;
}

std::vector<SimCall> CSimBackend::CallsOf(DWORD dwSlot) {
    std::lock_guard<std::mutex> g(m_lock);
    std::vector<SimCall> out;
    for (const auto& c : m_journal)
        if (c.dwSlot == dwSlot) out.push_back(c);
    return out;
}

size_t CSimBackend::CountOf(DWORD dwSlot) {
    std::lock_guard<std::mutex> g(m_lock);
    size_t n = 0;
    for (const auto& c : m_journal) n += c.dwSlot == dwSlot;
    return n;
}

void CSimBackend::ClearJournal() {
    std::lock_guard<std::mutex> g(m_lock);
    m_journal.clear();
}

void CSimBackend::Script(DWORD dwSlot, const SimScript& script) {
    std::lock_guard<std::mutex> g(m_lock);
    m_scripts[dwSlot].push_back(script);
}

void CSimBackend::SetFault(DWORD dwSlot, const SimScript& script) {
    std::lock_guard<std::mutex> g(m_lock);
    m_faults[dwSlot] = script;
}

void CSimBackend::ClearFault(DWORD dwSlot) {
    std::lock_guard<std::mutex> g(m_lock);
    m_faults.erase(dwSlot);
}

void CSimBackend::Unblock(DWORD dwSlot) {
    {
        std::lock_guard<std::mutex> g(m_lock);
        ++m_releases[dwSlot];
    }
    m_unblocked.notify_all();
}

size_t CSimBackend::BlockedIn(DWORD dwSlot) {
    std::lock_guard<std::mutex> g(m_lock);
    auto it = m_blocked.find(dwSlot);
    return it == m_blocked.end() ? 0 : it->second;
}

bool CSimBackend::HasCallback() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_pfnCallback != nullptr;
}

DWORD CSimBackend::AskQuestion(DWORD dwCommand, UINT64 p1, DWORD p2, UINT64 p3, DWORD* pInOut) {
    UINT64 hQuestion = StartQuestion(dwCommand, p1, p2, p3, pInOut);
    // Stays the answer when no callback is registered, since StartQuestion then returns 0.
    DWORD dwResult = 0xFFFFFFFFu;
    if (hQuestion) WaitQuestion(hQuestion, &dwResult, pInOut);
    return dwResult;
}

UINT64 CSimBackend::StartQuestion(DWORD dwCommand, UINT64 p1, DWORD p2, UINT64 p3,
                                  const DWORD* pInOut) {
    PFN_CONDUCTOR_CALLBACK pfn;
    void* ctx;
    {
        // Callback and context are copied as a pair, and the lock is dropped before the question
        // starts, so a callback that enters a slot can take m_lock.
        std::lock_guard<std::mutex> g(m_lock);
        pfn = m_pfnCallback;
        ctx = m_pCallbackContext;
    }
    if (!pfn) return 0;
    return m_questions.Start(pfn, ctx, dwCommand, p1, p2, p3, pInOut);
}

bool CSimBackend::WaitQuestion(UINT64 hQuestion, DWORD* pResult, DWORD* pInOut) {
    return m_questions.Wait(hQuestion, pResult, pInOut);
}

bool CSimBackend::QuestionEnded(UINT64 hQuestion) {
    return m_questions.Ended(hQuestion);
}

void CSimBackend::HoldConnect() {
    std::unique_lock<std::mutex> g(m_lock);
    // One count serves all connects, so a single release frees everyone held at that moment, while
    // a later connect waits for the next.
    const uint64_t seen = m_connectReleases;
    ++m_connectsHeld;
    m_connectReleased.wait(g, [&] { return m_connectReleases != seen; });
    --m_connectsHeld;
}

void CSimBackend::ReleaseConnects() {
    {
        std::lock_guard<std::mutex> g(m_lock);
        ++m_connectReleases;
    }
    m_connectReleased.notify_all();
}

size_t CSimBackend::BlockedConnects() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_connectsHeld;
}
