#include "frame/QuestionRegistry.h"

#include <new>

#include "frame/EventHandle.h"

bool CQuestionRegistry::Add(_QM_CONDUCTOR_MSG* pMsg, CEventHandle* pEvent) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_bShut || !pMsg) return false;
    try {
        return m_entries.emplace(pMsg, Entry{pMsg, pEvent, false}).second;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

void CQuestionRegistry::Remove(const _QM_CONDUCTOR_MSG* pMsg) {
    // Notified under the lock: once the last record is out, the root object
    // (and this registry) may be destroyed at once.
    std::lock_guard<std::mutex> guard(m_lock);
    m_entries.erase(pMsg);
    m_removed.notify_all();
}

bool CQuestionRegistry::IsOpen(const _QM_CONDUCTOR_MSG* pMsg) const {
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_entries.find(pMsg);
    return it != m_entries.end() && !it->second.bAnswered;
}

bool CQuestionRegistry::Answer(_QM_CONDUCTOR_MSG* pMsg, bool bSetCode, DWORD dwReplyCode) {
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_entries.find(pMsg);
    if (it == m_entries.end() || it->second.bAnswered) return false;
    AnswerLocked(it->second, bSetCode, dwReplyCode);
    return true;
}

void CQuestionRegistry::AnswerLocked(Entry& entry, bool bSetCode, DWORD dwReplyCode) {
    entry.bAnswered = true;
    if (bSetCode) entry.pMsg->dwReplyCode = dwReplyCode;
    // The event registered with the record, not the record's own field,
    // which the GUI could have overwritten.
    if (entry.pEvent) entry.pEvent->Set();
}

void CQuestionRegistry::Shut() {
    std::lock_guard<std::mutex> guard(m_lock);
    ShutLocked();
}

void CQuestionRegistry::ShutAndWait() {
    std::unique_lock<std::mutex> guard(m_lock);
    ShutLocked();
    m_removed.wait(guard, [this] { return m_entries.empty(); });
}

void CQuestionRegistry::ShutLocked() {
    m_bShut = true;
    for (auto& item : m_entries)
        if (!item.second.bAnswered) AnswerLocked(item.second, false, 0);
}

size_t CQuestionRegistry::Count() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_entries.size();
}
