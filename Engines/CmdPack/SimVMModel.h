// The virtual-machine part of the simulated back end's machine model: what
// command-pack slots 255 to 270 answer (SlotsVMConfig.cpp). The machine
// entries (255, 256), the guest system id of a described system (258) and
// the text of a guest id (261), the value lists by value (259, 260), the
// largest disk of each disk type (257; an MBR disk holds at most 2^32 - 1
// sectors), the disk types slot 267 lists, the hardware answer (263), the
// controllers (264, 265), the check answer (262) and the answers of 269 and
// 270. Lists are answered as {u32 count written, records} within the room
// the request and the header name.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "VMRecords.h"

struct SimVMEntry {
    DWORD dwId = 0;
    std::u16string name;  // cut to the record's 100 characters, terminated
    DWORD dwValue204 = 0;
    DWORD dwValue208 = 0;
};

// The guest id slot 258 answers for a system of that version and architecture.
struct SimVMGuestRule {
    DWORD dwMajor = 0;
    DWORD dwMinor = 0;
    WORD wArchitecture = VM_ARCH_X64;
    DWORD dwGuestId = 0;
};

struct SimVMModel {
    std::vector<SimVMEntry> entries = {{1, u"Desktop machine", 16, 1},
                                       {2, u"Server machine", 17, 0}};
    std::vector<SimVMGuestRule> guestRules = {
        {10, 0, VM_ARCH_X64, 28}, {10, 0, VM_ARCH_X86, 27}, {6, 1, VM_ARCH_X64, 24}};
    DWORD dwOtherGuestId = 1;  // a system no rule names
    std::map<DWORD, std::u16string> guestTexts = {
        {1, u"Other"}, {24, u"Windows 7 x64"}, {27, u"Windows 10"}, {28, u"Windows 10 x64"}};
    std::map<DWORD, std::vector<VMValueListRecord>> valueLists;  // by value
    std::map<DWORD, UINT64> maxSectorsByType = {
        {0, 0x400000000ull}, {1, 0x100000000ull}, {4, 0x200000000ull}};
    UINT64 u64OtherMaxSectors = 0x80000000ull;  // a type the map lacks
    std::vector<VMDiskTypeEntry> diskTypes = {{0, 0x400000000ull}, {1, 0x100000000ull}};
    std::array<BYTE, VM_HARDWARE_REPLY_BYTES> hardware = {0x00, 0x08, 0, 0, 2, 0, 0, 0, 1};
    std::vector<VMControllerRecord> controllers;  // filled by the model's constructor
    std::array<BYTE, VM_CHECK_REPLY_BYTES> checkAnswer = {};
    DWORD dwCheckResult = 0;      // slot 262's result
    DWORD dwValuePairAnswer = 1;  // slot 269's reply
    DWORD dwDiskBytesAnswer = 1;  // slot 270's reply

    SimVMModel() {
        // A controller place (0 at 0, not 0 at 104), a record that is none,
        // and another place.
        VMControllerRecord r{};
        r.dwValue104 = 1;
        controllers.push_back(r);
        r.dwValue0 = 1;
        r.dwValue104 = 0;
        controllers.push_back(r);
        r.dwValue0 = 0;
        r.dwValue104 = 2;
        controllers.push_back(r);
    }
};
