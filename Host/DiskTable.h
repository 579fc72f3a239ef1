// The host's view of the machine's disks: read through a feature object's
// IUIDiskInfo part as the GUI reads them, and written as a table for people
// or as JSON for programs. Used from the host's main thread.
#pragma once

#include <string>
#include <vector>

#include "DiskRecords.h"
#include "IUIDiskInfo.h"

struct HostDiskRow {
    _UI_DISK_INFO info;
    std::vector<_UI_PARTITION_INFO> partitions;  // free space included
};

// Every disk and every entry of every disk, in the live list's order.
// 0, or the first failing query's code with `failed` naming it.
DWORD ReadDisks(IUIDiskInfo* pDisks, std::vector<HostDiskRow>& disks, std::string& failed);

// Per disk a heading line (number, model, style, size, bus and flags), then
// a table of its entries: number, style, size, file system, drive letter,
// label and flags.
std::string FormatDiskTable(const std::vector<HostDiskRow>& disks);
// {"disks": [{..., "partitions": [...]}]}, sizes in bytes; one line, without
// its line end (it may go inside another object).
std::string FormatDiskJson(const std::vector<HostDiskRow>& disks);
