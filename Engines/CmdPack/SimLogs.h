// The log records of the simulated back end's machine model (SlotsLogs.cpp),
// held compactly: a task table and one small entry per record, turned into
// 2344-byte records only when a page is answered. Slot 138 opens a query per
// selector (kind 0 all, 1 one task, 2 a date range, 3 like 2) and answers its
// first page, slot 139 the next from that query's cursor, the last page with
// error number 0x108; slot 134 ends the query; slot 140 deletes by record
// id; slot 137 keeps the export request; slot 136 answers `dwValue136`.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "QMTypes.h"

struct SimLogTask {
    std::array<uint8_t, 16> id{};  // all zero: a record of no task
    std::u16string name;
    std::u16string text;  // the text of each of its records
};

struct SimLogEntry {
    uint32_t nTask = 0;      // index into SimLogs::tasks
    DWORD dwState = 0;
    DWORD dwResult = 0;
    DWORD dwOperation = 0;
    uint64_t u64Stamp = 0;   // the 8-byte stamp as stored
    uint64_t u64Id = 0;      // record id: these 8 bytes, then 8 zero bytes
    uint8_t cFlag = 0;
};

struct SimLogs {
    std::vector<SimLogTask> tasks;
    std::vector<SimLogEntry> records;        // in the order the back end delivers them
    std::map<std::string, size_t> cursors;   // open queries: selector bytes -> next index
    std::optional<std::vector<uint8_t>> lastExport;  // slot 137's request, whole
    DWORD dwValue136 = 0x136;
};

// The 8-byte stamp of a date and time {u16 year, u8 month, day, hour,
// minute, second, weekday 0}, as a little-endian u64.
inline uint64_t SimLogStamp(int year, int month, int day, int hour, int minute, int second) {
    return uint64_t(uint16_t(year)) | uint64_t(uint8_t(month)) << 16 |
           uint64_t(uint8_t(day)) << 24 | uint64_t(uint8_t(hour)) << 32 |
           uint64_t(uint8_t(minute)) << 40 | uint64_t(uint8_t(second)) << 48;
}

// The log records of the embedded default machine: a few tasks across the
// categories, one failed run, one of state 1, one of an all-zero task id.
SimLogs SimDefaultLogs();
