// libFuzzer harness for the INI reader on arbitrary bytes: CIniFile::Parse
// with lookups of names from the input, then the same bytes as the
// installation's error-message file, read through LoadErrorMessage and
// GetErrorText. Built by scripts/fuzz, not by CMake.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/stat.h>

#include "Platform.h"
#include "FuzzRunFolder.h"
#include "frame/CodeLog.h"
#include "frame/ErrorText.h"
#include "frame/IniFile.h"

// No logger in the harness: the error-text code's log line is dropped.
ILog* GetCodeLog() {
    return nullptr;
}
void BuildLogRecord(WCHAR* pRecord, const WCHAR*) {
    pRecord[0] = 0;
}

namespace {

// The error-message file of the run's installation.
const std::string& MessageFilePath() {
    static const std::string path = [] {
        const std::string& root = fuzz_support::RunFolder();
        mkdir((root + "/res").c_str(), 0700);
        return root + "/res/QMEMLib.ini";
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CIniFile ini;
    const char* text = reinterpret_cast<const char*>(data);
    ini.Parse(text, size);

    // Keys and sections taken from the input itself.
    std::string message;
    if (size > 2) {
        size_t half = size / 2;
        std::string a(text, half), b(text + half, size - half);
        ini.Find(a.c_str(), b.c_str());
        ini.GetString(b.c_str(), a.c_str(), nullptr, message);
    }

    // The same bytes as the error-message file.
    FILE* f = std::fopen(MessageFilePath().c_str(), "wb");
    if (!f) std::abort();
    if (size && std::fwrite(data, 1, size, f) != size) std::abort();
    std::fclose(f);
    DWORD code = 0x80000001;
    if (size >= 4) std::memcpy(&code, data, 4);
    for (DWORD c : {code, 0xFF000001u, 0xF0000005u, 0u}) {
        char out[QM_ERROR_TEXT_SIZE];
        LoadErrorMessage(c, 0, out);
        char dst[17];
        GetErrorText(c, 16, dst);
    }
    return 0;
}
