// libFuzzer harness for the INI reader on arbitrary bytes: CIniFile::Parse
// with the lookups the error-text code makes, then the same bytes as the
// installation's error-message file, read through LoadErrorMessage and
// GetErrorText. Built by scripts/fuzz, not by CMake.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Platform.h"
#include "frame/CodeLog.h"
#include "frame/ErrorText.h"
#include "frame/IniFile.h"

// No logger in the harness: the error-text code's log line is dropped.
ILog* GetCodeLog() { return nullptr; }
void BuildLogRecord(WCHAR* pRecord, const WCHAR*) { pRecord[0] = 0; }

namespace {

// The error-message file of a host placed in a folder of this process.
const std::string& MessageFilePath() {
    static const std::string path = [] {
        char folder[] = "/tmp/conductor-fuzz-XXXXXX";
        if (!mkdtemp(folder)) std::abort();
        std::string root = folder;
        if (std::system(("mkdir -p " + root + "/bin " + root + "/res").c_str()) != 0) std::abort();
        SetHostExecutablePath(root + "/bin/conductor-host");
        return root + "/res/QMEMLib.ini";
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CIniFile ini;
    const char* text = reinterpret_cast<const char*>(data);
    ini.Parse(text, size);

    // The lookups of an error-message text: language, then the code's token,
    // then the token's text in that language.
    std::string language, token, message;
    ini.GetString("LANGUAGE", "CURRENT", "DEFAULT", language);
    ini.GetString("CODE", "ff00", "%VR_ERR_UNKNOWN%", token);
    size_t lastPercent = token.rfind('%');
    token.resize(lastPercent == std::string::npos ? 0 : lastPercent + 1);
    ini.GetString(language.c_str(), token.c_str(), "", message);

    // Keys and sections taken from the input itself.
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
