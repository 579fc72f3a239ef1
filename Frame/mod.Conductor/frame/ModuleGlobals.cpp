/*
 * Names a storage bus type by a linear scan of a constant table, with no state that changes.
 */
#include "frame/ModuleGlobals.h"

const BusTypeName g_BusTypeNames[] = {
    {1, "SCSI Disk Device"}, {2, "ATAPI Bus"},         {3, "ATA Bus"},    {4, "1394 Disk Device"},
    {5, "SSA Disk Device"},  {6, "FIBER Disk Device"}, {7, "USB Device"}, {8, "RAID Disk Device"},
    {11, "Sata Bus"},        {15, "Virtual Disk Bus"},
};
// Taken from the array itself, so a new row is scanned without a second edit.
const size_t g_BusTypeNameCount = sizeof g_BusTypeNames / sizeof g_BusTypeNames[0];

const char* GetBusTypeName(DWORD dwBusType) {
    for (size_t i = 0; i < g_BusTypeNameCount; ++i)
        if (g_BusTypeNames[i].dwBusType == dwBusType) return g_BusTypeNames[i].pszName;
    return "Unknown";
}
