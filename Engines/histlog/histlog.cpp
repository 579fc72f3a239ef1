// Stand-in of the task history log: export "log_write" (wide format,
// argument list) keeps each line for tests.
#include <cstdarg>
#include <mutex>

#include "StandIn.h"
#include "histlog/HistLogControl.h"

namespace {
std::mutex g_lock;
std::vector<std::string> g_lines;
}  // namespace

extern "C" QM_API void log_write(const WCHAR* pszFormat, va_list args) {
    std::string line = WideToUtf8(FormatWideStringV(pszFormat, args));
    std::lock_guard<std::mutex> g(g_lock);
    g_lines.push_back(std::move(line));
}

extern "C" QM_API std::vector<std::string> HistLogLines() {
    std::lock_guard<std::mutex> g(g_lock);
    return g_lines;
}

extern "C" QM_API void HistLogClear() {
    std::lock_guard<std::mutex> g(g_lock);
    g_lines.clear();
}
