// The process-wide logger (engine module "CodeLog", object id 0x6000) and the
// form of every log record: 4096 bytes of UTF-16, "KR:" then the format text,
// cut so that a terminator always remains. Lines are dropped silently when
// there is no logger. Safe for concurrent use; nothing is allocated per line.
#pragma once

#include "ILog.h"
#include "QMResult.h"

constexpr DWORD QM_LOG_MODULE = 23;
constexpr DWORD QM_LOG_MODULE_ERRTEXT = 66;
constexpr size_t QM_LOG_RECORD_CHARS = 4096 / sizeof(WCHAR);

ILog* GetCodeLog();
// Fills `pRecord` (QM_LOG_RECORD_CHARS units) with "KR:" and the format text.
void BuildLogRecord(WCHAR* pRecord, const WCHAR* pszFormat);

template <class... Args>
void QMWriteLog(DWORD dwLevel, DWORD dwModule, const WCHAR* pszFormat, Args... args) {
    ILog* pLog = GetCodeLog();
    if (!pLog) return;
    WCHAR record[QM_LOG_RECORD_CHARS];
    BuildLogRecord(record, pszFormat);
    pLog->Write(dwLevel, dwModule, record, args...);
}

// A line of this library: module 23, the format given as a wide literal.
#define QM_LOG(level, fmt, ...) QMWriteLog((level), QM_LOG_MODULE, u"" fmt, ##__VA_ARGS__)
