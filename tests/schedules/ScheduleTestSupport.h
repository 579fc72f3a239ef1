// What the scheduled-task manager's suites share: task ids and scripted
// answers of the simulated back end.
#pragma once

#include <utility>
#include <vector>

#include "CmdPack/SimControl.h"
#include "QMTypes.h"

namespace schedule_test {

inline GUID IdOf(DWORD dwFirst) {
    GUID id{};
    id.Data1 = dwFirst;
    return id;
}

inline SimScript Answer(DWORD dwCode, std::vector<uint8_t> reply = {}) {
    SimScript s;
    s.dwCode = dwCode;
    s.reply = std::move(reply);
    return s;
}

}  // namespace schedule_test
