// The size message (4672) of a backup object's background calculation, as
// the host's roads wait for it: the object's GUI callback is SizeCallback
// with a SizeAnswer as the calculation's context. Used from the host's main
// thread and the object's size thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "Platform.h"
#include "ProgressInfo.h"
#include "QMResult.h"
#include "StepPrinter.h"

struct SizeAnswer {
    std::mutex lock;
    std::condition_variable arrived;
    bool bArrived = false;
    UINT64 u64Size = 0;
    DWORD dwTag = 0;
};

inline DWORD SizeCallback(void* lpContext, DWORD dwMsgId, const void* pData, DWORD dwSize) {
    auto* pAnswer = static_cast<SizeAnswer*>(lpContext);
    if (dwMsgId != QM_MSG_BACKUP_SIZE || !pAnswer) return 0;
    _QM_BACKUP_SIZE_MSG message{};
    if (pData && dwSize >= sizeof message) std::memcpy(&message, pData, sizeof message);
    std::lock_guard<std::mutex> g(pAnswer->lock);
    pAnswer->u64Size = message.u64Size;
    pAnswer->dwTag = message.dwTag;
    pAnswer->bArrived = true;
    pAnswer->arrived.notify_all();
    return 0;
}

// Waits (at most a minute) for the size and prints it: 0, or the failing
// step's code.
inline DWORD PrintArrivedSize(SizeAnswer& answer, StepPrinter& out, bool bJson) {
    std::unique_lock<std::mutex> g(answer.lock);
    if (!answer.arrived.wait_for(g, std::chrono::seconds(60), [&] { return answer.bArrived; }))
        return out.Step("size", QMMakeResult(0, QMERR_FAILED));
    if (bJson)
        std::printf("{\"step\":\"size\",\"bytes\":%llu}\n",
                    static_cast<unsigned long long>(answer.u64Size));
    else
        out.Info(
            FormatNarrowString("size %llu bytes", static_cast<unsigned long long>(answer.u64Size)));
    std::fflush(stdout);
    return 0;
}
