/*
 * Runs each callback call on its own thread and keeps the outcome in a shared record, which the
 * map finds by handle. Start files the record, the thread fills it under the record's lock, and
 * Wait removes it from the map and collects the values. The map's lock is never held while a
 * callback is awaited, so other questions can go on meanwhile.
 */
#include "CmdPack/SimQuestions.h"

CSimQuestions::~CSimQuestions() {
    for (auto& item : m_questions) {
        std::thread& t = item.second->thread;
        if (!t.joinable()) continue;
        bool bEnded;
        {
            std::lock_guard<std::mutex> g(item.second->lock);
            bEnded = item.second->bEnded;
        }
        // A std::thread destroyed while joinable ends the process, so each one is joined or
        // detached here; a detached thread still owns its record.
        if (bEnded)
            t.join();
        else
            t.detach();
    }
}

UINT64 CSimQuestions::Start(PFN_CONDUCTOR_CALLBACK pfn, void* ctx, DWORD dwCommand, UINT64 p1,
                            DWORD p2, UINT64 p3, const DWORD* pInOut) {
    auto q = std::make_shared<Question>();
    q->bHasInOut = pInOut != nullptr;
    q->dwInOut = pInOut ? *pInOut : 0;
    UINT64 handle;
    // Held until the thread is stored in the record, so Wait cannot find the handle and join too
    // early.
    std::lock_guard<std::mutex> g(m_lock);
    handle = m_nextHandle++;
    m_questions[handle] = q;
    // The thread keeps its own reference: the record outlives a forgotten
    // handle. Its value behind the pointer is its own until it ends.
    q->thread = std::thread([q, pfn, ctx, dwCommand, p1, p2, p3] {
        DWORD dwValue = q->dwInOut;
        DWORD dwResult = pfn(dwCommand, p1, p2, ctx, p3, q->bHasInOut ? &dwValue : nullptr);
        std::lock_guard<std::mutex> lock(q->lock);
        q->dwResult = dwResult;
        q->dwInOut = dwValue;
        q->bEnded = true;
        q->ended.notify_all();
    });
    return handle;
}

std::shared_ptr<CSimQuestions::Question> CSimQuestions::Find(UINT64 hQuestion) {
    std::lock_guard<std::mutex> g(m_lock);
    auto it = m_questions.find(hQuestion);
    return it == m_questions.end() ? nullptr : it->second;
}

bool CSimQuestions::Wait(UINT64 hQuestion, DWORD* pResult, DWORD* pInOut) {
    std::shared_ptr<Question> q;
    {
        std::lock_guard<std::mutex> g(m_lock);
        auto it = m_questions.find(hQuestion);
        if (it == m_questions.end()) return false;
        q = it->second;
        // Erased before waiting, so a second Wait or an Ended on this handle returns false at
        // once.
        m_questions.erase(it);
    }
    {
        std::unique_lock<std::mutex> lock(q->lock);
        q->ended.wait(lock, [&] { return q->bEnded; });
        if (pResult) *pResult = q->dwResult;
        if (pInOut && q->bHasInOut) *pInOut = q->dwInOut;
    }
    q->thread.join();
    return true;
}

bool CSimQuestions::Ended(UINT64 hQuestion) {
    std::shared_ptr<Question> q = Find(hQuestion);
    if (!q) return false;
    std::lock_guard<std::mutex> lock(q->lock);
    return q->bEnded;
}
