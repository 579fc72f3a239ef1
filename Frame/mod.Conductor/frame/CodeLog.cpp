/*
 * Makes the process-wide logger on first demand and lays out log records. The object is published
 * through an atomic pointer, so later calls find it without the lock.
 */
#include "frame/CodeLog.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "frame/EngineLoader.h"

namespace {
std::atomic<ILog*> g_pCodeLog{nullptr};
std::mutex g_codeLogLock;
}  // namespace

void BuildLogRecord(WCHAR* pRecord, const WCHAR* pszFormat) {
    std::memset(pRecord, 0, QM_LOG_RECORD_CHARS * sizeof(WCHAR));
    pRecord[0] = u'K';
    pRecord[1] = u'R';
    pRecord[2] = u':';
    if (!pszFormat) return;
    // 2048 units less 3 for the prefix and 1 for the terminator: 2044.
    size_t room = QM_LOG_RECORD_CHARS - 3 - 1;
    for (size_t i = 0; i < room && pszFormat[i]; ++i) pRecord[3 + i] = pszFormat[i];
}

ILog* GetCodeLog() {
    if (ILog* p = g_pCodeLog.load(std::memory_order_acquire)) return p;
    std::lock_guard<std::mutex> guard(g_codeLogLock);
    // Another thread may have stored it during the wait.
    if (ILog* p = g_pCodeLog.load(std::memory_order_acquire)) return p;
    IQmCreator* pCreator = nullptr;
    if (QMErrorNumber(LoadCodeLogCreator(&pCreator)) != 0 || !pCreator) return nullptr;
    ILog* pLog = nullptr;
    if (auto* pTyped = dynamic_cast<CQmBaseCreator<ILog>*>(pCreator)) {
        if (pTyped->GetObjectId() == CODELOG_OBJECT_ID) pLog = pTyped->CreateObject();
    }
    pCreator->Release();
    // A null stays null here, so the next call tries again.
    g_pCodeLog.store(pLog, std::memory_order_release);
    return pLog;
}
