// The questions the simulated back end asks the library through its
// registered callback, each on a thread of the back end's own, as the real
// back end asks from its worker threads. Several may be outstanding at once;
// a test starts one, answers it through the library's GUI side, and waits
// for the result code the library gave back. Safe for concurrent use.
#pragma once

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "ICommandPack.h"

class CSimQuestions {
public:
    CSimQuestions() = default;
    // Threads of questions never waited for are let go (or joined when they
    // have ended), so that the process can end while one is still blocked.
    ~CSimQuestions();
    CSimQuestions(const CSimQuestions&) = delete;
    CSimQuestions& operator=(const CSimQuestions&) = delete;

    // Calls pfn(command, p1, p2, ctx, p3, in/out pointer or null) on a new
    // thread; the handle of the question (never 0).
    UINT64 Start(PFN_CONDUCTOR_CALLBACK pfn, void* ctx, DWORD dwCommand, UINT64 p1, DWORD p2,
                 UINT64 p3, const DWORD* pInOut);
    // Waits for the question to end and forgets it: its result code and the
    // value behind its pointer (when it had one). False for an unknown handle.
    bool Wait(UINT64 hQuestion, DWORD* pResult, DWORD* pInOut);
    // True once the question has ended; false also for an unknown handle.
    bool Ended(UINT64 hQuestion);

private:
    struct Question {
        std::mutex lock;
        std::condition_variable ended;
        bool bEnded = false;
        DWORD dwResult = 0;
        bool bHasInOut = false;
        DWORD dwInOut = 0;
        std::thread thread;
    };
    std::shared_ptr<Question> Find(UINT64 hQuestion);

    std::mutex m_lock;
    std::map<UINT64, std::shared_ptr<Question>> m_questions;  // guarded by m_lock
    UINT64 m_nextHandle = 1;                                  // guarded by m_lock
};
