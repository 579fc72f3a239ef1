// The computers the user added by name, kept in "manual_computers.dat" in
// the working directory: a u64 count, then that many 216-byte
// computer_info records, sorted by name with one record per name. Plain
// functions; the caller owns the list and its locking.
#pragma once

#include <vector>

#include "IPolicyManager.h"

constexpr const char* QM_MANUAL_COMPUTERS_FILE = "manual_computers.dat";

// A computer record whose text fields end inside their fields (byte 63
// becomes the terminator).
void TerminateComputerTexts(computer_info& record);
// Byte-wise comparison of two records' names, read within their fields.
int CompareComputerNames(const computer_info& a, const computer_info& b);

// Appends the file's whole records to `list`; a missing file or a record
// cut short ends the reading, nothing else is reported.
void LoadManualComputers(std::vector<computer_info>& list);
// Writes the list beside the file and moves it over the old one, so a
// failed write leaves the old file; an empty list leaves the file as it is.
void SaveManualComputers(const std::vector<computer_info>& list);
// Appends the record, sorts the list by name and keeps the first record of
// each name (names compare exactly).
void AddManualComputer(std::vector<computer_info>& list, const computer_info& record);
