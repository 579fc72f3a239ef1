// Test access to the "histlog.dll" stand-in: the history lines written, UTF-8.
#pragma once

#include <string>
#include <vector>

typedef std::vector<std::string> (*PFN_HistLogLines)();
typedef void (*PFN_HistLogClear)();
