/*
 * Turns back-end log events into a list of runs and derives display values from image flags, paths
 * and names. Events are filtered first and paired afterwards, since the pairing treats the last
 * element of its input specially. Nothing is shared between calls.
 */
#include "schedules/RunHistory.h"

#include <algorithm>
#include <iterator>

#include "QMResult.h"

bool IsKeptRunEvent(const TASK_RUN_EVENT& event) {
    const DWORD dwCode = event.dwEventCode;
    const DWORD dwPhase = event.dwPhase;
    if (dwPhase != QM_TASK_EVENT_START && dwPhase != QM_TASK_EVENT_END) return false;
    return std::find(std::begin(QM_TASK_RUN_EVENT_CODES), std::end(QM_TASK_RUN_EVENT_CODES),
                     dwCode) != std::end(QM_TASK_RUN_EVENT_CODES);
}

std::vector<TASK_HISTORY_ENTRY> BuildRunHistory(const std::vector<RunEvent>& events) {
    std::vector<TASK_HISTORY_ENTRY> history;
    TASK_HISTORY_ENTRY open{0, 0, 0};
    for (size_t i = 0; i < events.size(); ++i) {
        const RunEvent& e = events[i];
        if (e.dwPhase == QM_TASK_EVENT_START) {
            const bool bLast = i + 1 == events.size();
            // A first start that is not last only opens a run. Starts at 10 and 20 and an end at
            // 30 give a run from 10 with no end, then one from 20 to 30. A lone start at 10 is
            // listed at once, unfinished.
            if (open.u64Start == 0 && !bLast) {
                open.u64Start = e.u64Time;
                continue;
            }
            open.dwSuccess = 0;
            if (open.u64Start == 0) open.u64Start = e.u64Time;
            open.u64End = 0;
            history.push_back(open);
            open.u64Start = e.u64Time;
        } else if (e.dwPhase == QM_TASK_EVENT_END) {
            open.dwSuccess = QMSucceeded(e.dwResult) ? 1 : 0;
            open.u64End = e.u64Time;
            history.push_back(open);
            // Zero means that no run is open, so a second end in a row lists a run starting at 0.
            open.u64Start = 0;
        }
    }
    return history;
}

DWORD ImageFileKind(DWORD dwFlags) {
    // 0x8000 alone first: it has bit 15 too.
    if (dwFlags == QM_IMAGE_FILE_FLAG_BIT15) return 2;
    if (dwFlags & (QM_IMAGE_FILE_FLAG_BIT14 | QM_IMAGE_FILE_FLAG_BIT15)) return 1;
    return 0;
}

std::u16string ImageFolderOf(const std::u16string& path) {
    const size_t cut = path.rfind(u'\\');
    return cut == std::u16string::npos ? path : path.substr(0, cut);
}

std::u16string VersionFileName(const std::u16string& name, bool bCloudImage) {
    if (!bCloudImage) return name;
    const size_t colon = name.rfind(u':');
    return colon == std::u16string::npos ? name : name.substr(colon + 1);
}
