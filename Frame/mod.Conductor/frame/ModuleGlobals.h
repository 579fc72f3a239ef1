// Fixed data the library holds from load to unload. Constant: safe for
// concurrent use.
#pragma once

#include <cstddef>

#include "QMTypes.h"

// The local account the management side creates for its save-path check.
inline constexpr WCHAR g_szLocalAccessUser[] = u"LQM User";
// The file of the computers added by hand to the central console.
inline constexpr char g_szManagedComputersFile[] = "manual_computers.dat";

// Storage bus types as the system numbers them, with the names the disk
// list shows.
struct BusTypeName {
    DWORD dwBusType;
    const char* pszName;
};
extern const BusTypeName g_BusTypeNames[];
extern const size_t g_BusTypeNameCount;

// The name of a bus type; "Unknown" for a code not in the table.
const char* GetBusTypeName(DWORD dwBusType);
