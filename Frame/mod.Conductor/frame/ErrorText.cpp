#include "frame/ErrorText.h"

#include <cstring>
#include <mutex>
#include <new>

#include "Platform.h"
#include "frame/CodeLog.h"
#include "frame/IniFile.h"

namespace {

std::mutex g_errorTextLock;
CIniFile g_errorMessages;             // guarded by g_errorTextLock
bool g_bErrorMessagesLoaded = false;  // guarded by g_errorTextLock

constexpr char kInternalError[] = "Internal error.";

}  // namespace

std::string GetErrorMessageFilePath() {
    char szHost[MAX_PATH] = {};
    DWORD n = GetModuleFileNameA(nullptr, szHost, MAX_PATH);
    // A path that fills the buffer may have been cut; a cut path would name
    // another folder's file.
    if (n == 0 || n >= MAX_PATH - 1) return std::string();
    std::string folder(szHost, n);
    size_t slash = folder.rfind('\\');
    if (slash == std::string::npos) return std::string();
    folder.resize(slash);
    // A host started from its 64-bit subfolder uses the folder above.
    size_t x64 = folder.find("\\x64");
    if (x64 != std::string::npos) folder.resize(x64);
    return folder + "/../res/QMEMLib.ini";
}

std::string ErrorMessageKey(DWORD dwCode) {
    DWORD high = dwCode >> 16;
    DWORD key;
    if (high == 0xF000 || high == 0xF001)
        key = dwCode;
    else if (high == 0xFF00 || high == 0xFF01)
        key = 0xFF00;
    else
        key = QMErrorNumber(dwCode);
    char buf[16];
    FormatNarrow(buf, sizeof buf, "%x", key);
    return buf;
}

namespace {

bool LoadErrorMessageLocked(DWORD dwCode, char* pszOut) {
    std::string linuxPath;
    std::string path = GetErrorMessageFilePath();
    g_bErrorMessagesLoaded =
        !path.empty() && WindowsToLinuxPath(path, linuxPath) && g_errorMessages.Load(linuxPath);
    if (!g_bErrorMessagesLoaded) g_errorMessages.Clear();
    if (!g_bErrorMessagesLoaded || !pszOut) return false;

    std::string language, token, message;
    g_errorMessages.GetString("LANGUAGE", "CURRENT", "DEFAULT", language);
    g_errorMessages.GetString("CODE", ErrorMessageKey(dwCode).c_str(), "%VR_ERR_UNKNOWN%", token);
    // Text behind the token's closing '%' is dropped; a value without any
    // '%' names no token at all.
    size_t lastPercent = token.rfind('%');
    token.resize(lastPercent == std::string::npos ? 0 : lastPercent + 1);
    g_errorMessages.GetString(language.c_str(), token.c_str(), "", message);

    if (message == kInternalError) {
        FormatNarrow(pszOut, QM_ERROR_TEXT_SIZE, "%s\tErrorCode:0x%x", message.c_str(), dwCode);
    } else {
        size_t n = std::strlen(message.c_str());
        if (n > QM_ERROR_TEXT_SIZE - 1) n = QM_ERROR_TEXT_SIZE - 1;
        std::memcpy(pszOut, message.data(), n);
        pszOut[n] = 0;
    }
    return true;
}

}  // namespace

bool LoadErrorMessage(DWORD dwCode, DWORD /*dwSize*/, char* pszOut) {
    std::lock_guard<std::mutex> guard(g_errorTextLock);
    try {
        return LoadErrorMessageLocked(dwCode, pszOut);
    } catch (const std::bad_alloc&) {
        g_errorMessages.Clear();
        g_bErrorMessagesLoaded = false;
        return false;
    }
}

bool GetErrorText(DWORD dwCode, DWORD dwSize, char* pszDst) {
    if (!pszDst) return false;
    char szText[QM_ERROR_TEXT_SIZE] = {};
    if (!LoadErrorMessage(dwCode, dwSize, szText)) return false;
    // The text is an argument of a constant format: a '%' in the file must
    // not make the logger read arguments that were never passed.
    try {
        std::u16string wide = Utf8ToWide(szText);
        QMWriteLog(1, QM_LOG_MODULE_ERRTEXT, dwCode ? u"%s.\n" : u"%s\n", wide.c_str());
    } catch (const std::bad_alloc&) {
        // The text is still handed out; only its log line is lost.
    }
    size_t n = std::strlen(szText);
    if (n > dwSize) n = dwSize;
    std::memcpy(pszDst, szText, n);
    pszDst[n] = 0;
    return true;
}

bool IsErrorMessageFileLoaded() {
    std::lock_guard<std::mutex> guard(g_errorTextLock);
    return g_bErrorMessagesLoaded;
}
