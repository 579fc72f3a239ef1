// libFuzzer harness for the INI writer on arbitrary file content: the bytes
// are the existing "winpe.ini", a key is set and read back through the
// profile reader, then removed. Built by scripts/fuzz, not by CMake.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "FuzzRunFolder.h"
#include "Platform.h"
#include "frame/IniFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string linux = fuzz_support::RunFolder() + "/winpe.ini";
    static const std::u16string file = Utf8ToWide(LinuxToWindowsPath(linux));
    FILE* f = std::fopen(linux.c_str(), "wb");
    if (!f) return 0;
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
    const std::u16string value = Utf8ToWide(std::to_string(size % 97));
    // Any content of a profile's size takes the key: the file is only text.
    if (!WritePrivateProfileStringW(u"winpe", u"record", value.c_str(), file.c_str())) std::abort();
    WCHAR back[16] = {};
    GetPrivateProfileStringW(u"winpe", u"record", u"", back, 16, file.c_str());
    WritePrivateProfileStringW(u"winpe", u"record", nullptr, file.c_str());
    WritePrivateProfileStringW(u"winpe", nullptr, nullptr, file.c_str());
    return 0;
}
