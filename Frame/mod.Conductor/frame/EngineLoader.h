// Engine modules: loaded by name from the library's own folder, each with one
// factory "QMCreateObject" that hands out creators by object id. Factory
// holders are filled once per module and never emptied; nothing is unloaded.
// Everything here may be called from any thread.
#pragma once

#include <string>

#include "IQMCommon.h"
#include "QMResult.h"
#include "frame/CodeLog.h"

// The engine modules the library knows, with the object id of each.
struct EngineModuleEntry {
    const char* pszName;
    DWORD dwObjectId;
};
extern const EngineModuleEntry g_EngineModules[];
extern const size_t g_EngineModuleCount;
// The object id of a module of the table, 0 for an unknown name.
DWORD GetEngineModuleId(const char* pszName);

// The Linux folder that holds libConductor.so (the test program's folder when
// the library's code is linked into it).
std::string GetLibraryFolder();
// Points the library's folder elsewhere (empty restores); for tests only.
void SetLibraryFolderOverride(const std::string& folder);
// Loads a module file ("X.dll" or "X.so") from the library's folder by
// absolute path. A name with a path separator or ".." is refused.
HMODULE LoadModuleFromLibraryFolder(const char* pszFileName);

PFN_QMCreateObject LoadEngineModule(const char* pszModuleName, HMODULE* phModule);
DWORD CallModuleFactory(const char* pszModuleName, DWORD dwObjectId, IQmCreator** ppCreator);
DWORD LoadCodeLogCreator(IQmCreator** ppCreator);

// Makes an object of interface I from module `pszModuleName`: the module's
// creator must be a CQmBaseCreator over I answering `dwObjectId`. Null on
// every failure; the creator is released in every case.
template <class I>
I* LoadEngineObject(const char* pszModuleName, DWORD dwObjectId) {
    IQmCreator* pCreator = nullptr;
    DWORD code = CallModuleFactory(pszModuleName, dwObjectId, &pCreator);
    if (QMErrorNumber(code) != 0) {
        QMWriteLog(1, QM_LOG_MODULE, u"Failed to Load lib (Err=0x%x) %S", code,
                   pszModuleName ? pszModuleName : "");
        return nullptr;
    }
    if (!pCreator) return nullptr;
    I* pObject = nullptr;
    if (auto* pTyped = dynamic_cast<CQmBaseCreator<I>*>(pCreator)) {
        if (pTyped->GetObjectId() == dwObjectId) pObject = pTyped->CreateObject();
    }
    pCreator->Release();
    return pObject;
}

// An export of a sibling library in the library's folder; null when either is
// missing. A module that cannot be loaded is reported in the history log.
FARPROC GetProcFromModule(const char* pszModule, const char* pszExport);
// An export of a sibling module loaded from the library's folder and never
// unloaded (export name first); null when either is missing. Writes no log.
FARPROC GetModuleProc(const char* pszExport, const char* pszModule);

// GetModuleProc with the module named first, as the JSON relay's loader
// calls it.
inline FARPROC LoadDllProc(const char* pszModule, const char* pszExport) {
    return GetModuleProc(pszExport, pszModule);
}
// The interface a sibling library in the library's folder hands out through
// an export without arguments ("GetImp" unless named), over LoadDllProc;
// null when the library or the export is missing, or the export gives none.
// The library is never unloaded.
void* LoadDllAndGetImp(const char* pszModule, const char* pszExport = "GetImp");

// One line into the task history log through "histlog.dll" "log_write";
// dropped when the module or the export is missing.
void WriteHistoryLog(const WCHAR* pszFormat, ...);

// The file name of a source path, as history lines name their source.
constexpr const char* SourceBaseName(const char* path) {
    const char* base = path;
    for (const char* p = path; *p; ++p)
        if (*p == '/' || *p == '\\') base = p + 1;
    return base;
}

// Writes the history line "<file> <line> RET=<last>" of a failure whose code
// carries that line, and answers the code.
DWORD WriteFailureHistory(DWORD dwCode, const char* pszFile, DWORD dwLast);
// A failure made at this line: its code, written to the history log with the
// result of the last back-end call (0 when none).
#define QM_HISTORY_FAILURE(number, last) \
    WriteFailureHistory(QM_ERROR(number), SourceBaseName(__FILE__), (last))
typedef void (*PFN_HISTLOG_WRITE)(const WCHAR* pszFormat, va_list args);
