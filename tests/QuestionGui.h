// The GUI side of a test that answers the back end's questions: its send
// function keeps every question it gets and runs the test's handler on the
// asking thread. One is current at a time; safe for concurrent questions.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <vector>

#include "IConductor.h"

struct QuestionGui {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<_QM_CONDUCTOR_MSG*> questions;
    std::vector<_QM_CONDUCTOR_MSG> copies;  // the records as they arrived
    std::vector<UINT64> contexts;
    std::vector<DWORD> sizes;
    std::function<DWORD(_QM_CONDUCTOR_MSG*)> onQuestion;

    static QuestionGui*& Current() {
        static QuestionGui* pGui = nullptr;
        return pGui;
    }
    static DWORD Send(void* lpContext, DWORD dwMsgId, const void* pData, DWORD dwSize) {
        QuestionGui& gui = *Current();
        if (dwMsgId != QM_MSG_BACKEND_QUESTION || dwSize != 8) return 0xBAD;
        UINT64 address;
        std::memcpy(&address, pData, sizeof address);
        auto* pMsg = reinterpret_cast<_QM_CONDUCTOR_MSG*>(address);
        std::function<DWORD(_QM_CONDUCTOR_MSG*)> handler;
        {
            std::lock_guard<std::mutex> g(gui.lock);
            gui.questions.push_back(pMsg);
            gui.copies.push_back(*pMsg);
            gui.contexts.push_back(reinterpret_cast<UINT64>(lpContext));
            gui.sizes.push_back(dwSize);
            handler = gui.onQuestion;
        }
        gui.changed.notify_all();
        return handler ? handler(pMsg) : 0;
    }
    // The n-th question (from 0), once it has arrived.
    _QM_CONDUCTOR_MSG* Question(size_t n) {
        std::unique_lock<std::mutex> g(lock);
        bool arrived =
            changed.wait_for(g, std::chrono::seconds(30), [&] { return questions.size() > n; });
        return arrived ? questions[n] : nullptr;
    }
    size_t Count() {
        std::lock_guard<std::mutex> g(lock);
        return questions.size();
    }
};
