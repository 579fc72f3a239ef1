// The rescue image format of the stand-ins: the WinPE maker's stand-in
// writes it, the boot engine's stand-in reads its header, tests make and
// read images with it. A header of lines, a blank line, then the content:
//   PEIMAGE
//   type=<image type: 0 none, 1 Linux-based, 2 WinPE, 3 WinPE for UEFI>
//   bits=<32 or 64>
//   source=<package or local>
//   kind=<WinPE kind>
//   driver=<driver folder>        one line per folder, in order
//   windows=<Windows folder or none>
// Anything else (another start, a header without its blank line) is not an
// image of this format.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "QMTypes.h"

struct BootImageHeader {
    DWORD dwType = 3;
    DWORD dwBits = 64;
    std::string source = "local";
    DWORD dwKind = 0;
    std::vector<std::string> drivers;
    std::string windows = "none";
};

inline std::string MakeBootImage(const BootImageHeader& h, std::string_view content = "WinPE") {
    std::string s = "PEIMAGE\ntype=" + std::to_string(h.dwType) +
                    "\nbits=" + std::to_string(h.dwBits) + "\nsource=" + h.source +
                    "\nkind=" + std::to_string(h.dwKind) + "\n";
    for (const std::string& d : h.drivers) s += "driver=" + d + "\n";
    s += "windows=" + h.windows + "\n\n";
    s += content;
    return s;
}

// The header of an image's first bytes; false when they are not one.
inline bool ReadBootImage(std::string_view bytes, BootImageHeader& out) {
    constexpr std::string_view kStart = "PEIMAGE\n";
    if (bytes.substr(0, kStart.size()) != kStart) return false;
    const size_t end = bytes.find("\n\n");
    if (end == std::string_view::npos) return false;
    BootImageHeader h;
    h.drivers.clear();
    auto number = [](std::string_view v, DWORD& n) {
        if (v.empty() || v.size() > 9) return false;
        DWORD x = 0;
        for (char c : v) {
            if (c < '0' || c > '9') return false;
            x = x * 10 + static_cast<DWORD>(c - '0');
        }
        n = x;
        return true;
    };
    std::string_view rest = bytes.substr(kStart.size(), end + 1 - kStart.size());
    while (!rest.empty()) {
        const size_t nl = rest.find('\n');
        const std::string_view line = rest.substr(0, nl);
        rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos) return false;
        const std::string_view key = line.substr(0, eq), value = line.substr(eq + 1);
        if (key == "type"   ? !number(value, h.dwType)
            : key == "bits" ? !number(value, h.dwBits)
            : key == "kind" ? !number(value, h.dwKind)
                            : false)
            return false;
        if (key == "source") h.source = value;
        if (key == "driver") h.drivers.emplace_back(value);
        if (key == "windows") h.windows = value;
    }
    out = h;
    return true;
}
