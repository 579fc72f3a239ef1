// Helpers of the file-type group suites: an installation in a temporary
// folder (the host executable's folder, where the group files live), group
// files written and read back, and group and extension records.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "FileExtendRecords.h"
#include "Platform.h"
#include "TestSupport.h"

namespace group_files_test {

// A shipped default file: two default groups; "txt" is a default extension
// whose comment in the file is not read, "log" is not one.
inline const char kDefaultXml[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<FileExtend>\n"
    "  <GROUP default=\"Yes\" name=\"Documents\" icon=\"doc.ico\">\n"
    "    <EXTEND default=\"Yes\" name=\"txt\" icon=\"t.ico\" comment=\"not read\"/>\n"
    "    <EXTEND default=\"No\" name=\"log\" icon=\"l.ico\" comment=\"Log file\"/>\n"
    "  </GROUP>\n"
    "  <GROUP default=\"Yes\" name=\"Pictures\" icon=\"pic.ico\">\n"
    "    <EXTEND default=\"Yes\" name=\"jpg\" icon=\"j.ico\"/>\n"
    "  </GROUP>\n"
    "</FileExtend>\n";

// The host executable at <temp>/bin/conductor-host; the group files are
// written beside it. Put back at the end of the scope.
class Installation {
public:
    Installation() {
        bin_ = dir_.path() + "/bin";
        std::filesystem::create_directories(bin_);
        SetHostExecutablePath(bin_ + "/conductor-host");
    }
    ~Installation() { SetHostExecutablePath(""); }
    Installation(const Installation&) = delete;
    Installation& operator=(const Installation&) = delete;

    const std::string& Bin() const { return bin_; }
    const std::string& Root() const { return dir_.path(); }
    std::string PathOf(const std::string& name) const { return bin_ + "/" + name; }
    void Write(const std::string& name, const std::string& text) const {
        std::ofstream(PathOf(name), std::ios::binary) << text;
    }
    std::string Read(const std::string& name) const {
        std::ifstream f(PathOf(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    bool Exists(const std::string& name) const { return std::filesystem::exists(PathOf(name)); }

private:
    testing_support::TempDir dir_;
    std::string bin_;
};

template <size_t N>
std::u16string Text(const WCHAR (&field)[N]) {
    return std::u16string(field, WideLengthBounded(field, N));
}
template <size_t N>
void Put(WCHAR (&field)[N], const std::u16string& s) {
    const size_t n = s.size() < N ? s.size() : N;
    std::memcpy(field, s.data(), n * sizeof(WCHAR));
}

inline FILE_EXT_GROUP Group(const std::u16string& name, const std::u16string& icon,
                            DWORD dwDefault = 0) {
    FILE_EXT_GROUP g{};
    g.dwDefault = dwDefault;
    Put(g.szName, name);
    Put(g.szIcon, icon);
    return g;
}
inline FILE_EXT_ITEM Item(const std::u16string& name, const std::u16string& icon,
                          const std::u16string& comment, DWORD dwDefault = 0) {
    FILE_EXT_ITEM i{};
    i.dwDefault = dwDefault;
    Put(i.szName, name);
    Put(i.szIcon, icon);
    Put(i.szComment, comment);
    return i;
}

}  // namespace group_files_test
