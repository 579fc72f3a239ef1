// CQuestionRegistry: the back-end questions of one root object that are on
// their way to the GUI or waiting for its answer, each record with its event.
// A reply acts only on a registered record that has not been answered yet,
// and the record is marked answered, its reply code written and its event
// signalled in one step under the registry's lock; the asking thread takes
// its record out (under the same lock) before it destroys it. So a late,
// repeated, stale or forged reply touches no memory. Safe for concurrent use.
#pragma once

#include <condition_variable>
#include <map>
#include <mutex>

#include "IConductor.h"

class CEventHandle;

class CQuestionRegistry {
public:
    CQuestionRegistry() = default;
    CQuestionRegistry(const CQuestionRegistry&) = delete;
    CQuestionRegistry& operator=(const CQuestionRegistry&) = delete;

    // Registers a new question; false when the registry is shut or the entry
    // cannot be allocated.
    bool Add(_QM_CONDUCTOR_MSG* pMsg, CEventHandle* pEvent);
    // Takes the record out, answered or not. No reply reaches it afterwards.
    void Remove(const _QM_CONDUCTOR_MSG* pMsg);
    // True while the record is registered and not yet answered.
    bool IsOpen(const _QM_CONDUCTOR_MSG* pMsg) const;
    // Answers an open record: writes dwReplyCode into it when bSetCode, then
    // signals the event registered with it. False, with nothing touched, when
    // the record is not registered or was answered already.
    bool Answer(_QM_CONDUCTOR_MSG* pMsg, bool bSetCode, DWORD dwReplyCode);
    // For the root object's end: refuses new questions and releases every
    // open one without an answer.
    void Shut();
    // Shut, then waits until every asking thread has taken its record out.
    void ShutAndWait();
    size_t Count() const;

private:
    struct Entry {
        _QM_CONDUCTOR_MSG* pMsg;
        CEventHandle* pEvent;
        bool bAnswered;
    };
    // Answers an entry; the lock is held.
    static void AnswerLocked(Entry& entry, bool bSetCode, DWORD dwReplyCode);
    // Refuses new questions and releases the open ones; the lock is held.
    void ShutLocked();

    mutable std::mutex m_lock;
    std::condition_variable m_removed;
    std::map<const _QM_CONDUCTOR_MSG*, Entry> m_entries;  // guarded by m_lock
    bool m_bShut = false;                                 // guarded by m_lock
};
