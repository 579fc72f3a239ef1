/*
 * Keeps a list of computer records in step with a small binary file: loading appends what the file
 * holds, adding sorts the list again and drops repeated names, and saving replaces the file by a
 * rename. Texts are bounded by their fields throughout, so a record read from disk needs no
 * terminator of its own. Nothing is kept between calls; the list passed in is all the functions
 * share.
 */
#include "management/ManualComputers.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "Platform.h"

namespace {

std::string_view NameOf(const computer_info& record) {
    return NarrowFieldText(record.szName, sizeof record.szName);
}

}  // namespace

void TerminateComputerTexts(computer_info& record) {
    record.szName[sizeof record.szName - 1] = 0;
    record.szKey[sizeof record.szKey - 1] = 0;
    record.szAddress[sizeof record.szAddress - 1] = 0;
}

int CompareComputerNames(const computer_info& a, const computer_info& b) {
    return NameOf(a).compare(NameOf(b));
}

void LoadManualComputers(std::vector<computer_info>& list) {
    try {
        std::ifstream file(QM_MANUAL_COMPUTERS_FILE, std::ios::binary);
        if (!file) return;
        UINT64 u64Count = 0;
        if (!file.read(reinterpret_cast<char*>(&u64Count), sizeof u64Count)) return;
        // The count is not trusted for an allocation: records are read until
        // the file ends.
        for (UINT64 i = 0; i < u64Count; ++i) {
            computer_info record{};
            // A record the file ends in the middle of is dropped whole: with a count of 3 but only
            // 500 bytes after it, two records of 216 bytes are kept and the last 68 bytes are
            // ignored.
            if (!file.read(reinterpret_cast<char*>(&record), sizeof record)) break;
            TerminateComputerTexts(record);
            list.push_back(record);
        }
    } catch (const std::exception& e) {
        std::printf("%s\n", e.what());
    }
}

void SaveManualComputers(const std::vector<computer_info>& list) {
    if (list.empty()) return;
    try {
        const std::filesystem::path target(QM_MANUAL_COMPUTERS_FILE);
        std::filesystem::path temporary = target;
        temporary += ".new";
        bool bWritten = false;
        {
            // The stream has a block of its own so that it is closed before the rename; an open
            // file could not be moved on Windows.
            std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
            const UINT64 u64Count = list.size();
            file.write(reinterpret_cast<const char*>(&u64Count), sizeof u64Count);
            for (const computer_info& record : list) {
                if (!file) break;
                file.write(reinterpret_cast<const char*>(&record), sizeof record);
            }
            file.flush();
            // Taken after the flush, so that an error that shows only when buffered bytes are
            // written counts too.
            bWritten = static_cast<bool>(file);
        }
        std::error_code error;
        if (bWritten)
            std::filesystem::rename(temporary, target, error);
        if (!bWritten || error) std::filesystem::remove(temporary, error);
    } catch (const std::exception& e) {
        std::printf("%s\n", e.what());
    }
}

void AddManualComputer(std::vector<computer_info>& list, const computer_info& record) {
    list.push_back(record);
    // The new record stands last and the sort is stable, so an older record of the same name stays
    // in front of it and is the one std::unique keeps.
    std::stable_sort(list.begin(), list.end(), [](const computer_info& a, const computer_info& b) {
        return CompareComputerNames(a, b) < 0;
    });
    list.erase(std::unique(list.begin(), list.end(),
                           [](const computer_info& a, const computer_info& b) {
                               return CompareComputerNames(a, b) == 0;
                           }),
               list.end());
}
