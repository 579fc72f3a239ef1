// conductor-host: the console host in place of the GUI. It loads the library
// as the GUI does and runs one road of it against the back end.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "HostSession.h"
#include "Platform.h"
#include "QMResult.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

const char kUsage[] =
    "usage: conductor-host COMMAND [OPTIONS]\n"
    "\n"
    "Loads libConductor.so from this program's folder, as the GUI does, and runs\n"
    "one road of it against the back end.\n"
    "\n"
    "commands:\n"
    "  connect [--mode N] [--name TEXT] [--value N]\n"
    "        start the library: load and connect the back end, then stop it again;\n"
    "        prints the result code and its text. Modes: 0 connect (the default),\n"
    "        4 connect with kind 4, 11 load without connecting.\n"
    "  error-text CODE\n"
    "        print the text of a result code (hexadecimal with 0x, or decimal).\n"
    "  help  print this text.\n"
    "\n"
    "The exit status is 0 only when the command succeeded.\n";

int Usage(const char* problem) {
    if (problem) std::fprintf(stderr, "conductor-host: %s\n\n", problem);
    std::fputs(kUsage, stderr);
    return kExitUsage;
}

// A u32 written as "0x..." (hexadecimal) or decimal, nothing else.
bool ParseU32(const char* text, DWORD& value) {
    if (!text || !*text || *text == '-' || *text == '+') return false;
    int base = 10;
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text += 2;
        if (!*text) return false;
    }
    errno = 0;
    char* end = nullptr;
    unsigned long long v = std::strtoull(text, &end, base);
    if (errno != 0 || *end != 0 || v > 0xFFFFFFFFull) return false;
    value = static_cast<DWORD>(v);
    return true;
}

int Connect(int argc, char** argv) {
    DWORD dwMode = 0;
    DWORD dwValue = 0;
    bool haveName = false;
    std::u16string name;
    for (int i = 0; i < argc; ++i) {
        std::string opt = argv[i];
        if (i + 1 >= argc) return Usage(("option " + opt + " needs a value").c_str());
        const char* arg = argv[++i];
        if (opt == "--mode") {
            if (!ParseU32(arg, dwMode)) return Usage("the mode must be a number");
        } else if (opt == "--value") {
            if (!ParseU32(arg, dwValue)) return Usage("the value must be a number");
        } else if (opt == "--name") {
            haveName = true;
            name = Utf8ToWide(arg);
        } else {
            return Usage(("unknown option " + opt).c_str());
        }
    }

    CHostSession session;
    std::string error;
    if (!session.Open(error)) {
        std::fprintf(stderr, "conductor-host: %s\n", error.c_str());
        return kExitFailed;
    }
    std::printf("connect: mode %u%s\n", dwMode, haveName ? ", with a connect name" : "");
    DWORD code = session.Root()->Init(dwMode, haveName ? name.c_str() : nullptr, dwValue);
    std::printf("Init: 0x%08X %s\n", code, session.ErrorText(code).c_str());
    DWORD uninit = session.Root()->Uninit();
    std::printf("Uninit: 0x%08X\n", uninit);
    if (!session.Close()) {
        std::fprintf(stderr, "conductor-host: the library still holds references\n");
        return kExitFailed;
    }
    return QMSucceeded(code) ? kExitOk : kExitFailed;
}

int ErrorText(int argc, char** argv) {
    DWORD code = 0;
    if (argc != 1) return Usage("error-text takes one result code");
    if (!ParseU32(argv[0], code)) return Usage("the result code must be a number");
    CHostSession session;
    std::string error;
    if (!session.Open(error)) {
        std::fprintf(stderr, "conductor-host: %s\n", error.c_str());
        return kExitFailed;
    }
    char szText[512] = {};
    bool found = session.Root()->GetErrorText(code, sizeof szText - 1, szText) != 0;
    bool closed = session.Close();
    if (!found) {
        std::fprintf(stderr, "conductor-host: the error-message file cannot be read\n");
        return kExitFailed;
    }
    std::printf("%s\n", szText);
    return closed ? kExitOk : kExitFailed;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return Usage(nullptr);
    std::string command = argv[1];
    if (command == "help" || command == "--help" || command == "-h") {
        std::fputs(kUsage, stdout);
        return kExitOk;
    }
    if (command == "connect") return Connect(argc - 2, argv + 2);
    if (command == "error-text") return ErrorText(argc - 2, argv + 2);
    return Usage(("unknown command " + command).c_str());
}
