// The one usage event a boot-medium operation reports to the sibling
// usage-statistics module ("usagemon64.dll", else "usagemon.dll", export
// "_SetInfoData"). Both modules are taken only from this library's own
// folder; a missing module, export or folder means no report, and the
// caller's result never depends on it. No state, no lock: any thread.
#pragma once

#include "QMTypes.h"

// Passes the five values unchanged to "_SetInfoData" when it exists.
void ReportUsageEvent(const WCHAR* pField, void* pZero, INT64 i64Value, BYTE cFlag,
                      const WCHAR* pEvent);
// The address of an export of the statistics module, or null.
void* GetUsageMonitorProc(const char* pszExport);
// A module from this library's folder; null when the folder is unknown or
// folder and name do not fit 260 characters (never the search path).
HMODULE LoadLibraryBesideModule(const char* pszFileName);
// This library's folder with its trailing backslash into 260 characters;
// false when it is unknown or does not fit.
bool GetModuleFolderA(char* pszFolder);

// The event the rescue media and the emergency disk report.
inline constexpr const WCHAR* kUsageEventName = u"action_emergency_disk";
inline constexpr const WCHAR* kUsageEventField = u"_result";
// Reports the outcome of a boot-medium operation: 1 when its error number is 0.
void ReportBootMediaOutcome(DWORD dwResult);
