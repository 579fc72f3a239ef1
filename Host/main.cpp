// conductor-host: the console host in place of the GUI. It loads the library
// as the GUI does and runs one road of it against the back end.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "DiskTable.h"
#include "HostSession.h"
#include "IUIHardwareManager.h"
#include "Platform.h"
#include "QMResult.h"

namespace {

// The simulated back end's export "CmdPackAskQuestion": asks one question
// through the callback the library registered, from a thread of its own, and
// answers the library's result code (0xFFFFFFFF without a callback).
typedef DWORD (*PFN_CmdPackAskQuestion)(DWORD dwCommand, UINT64 p1, DWORD p2, UINT64 p3,
                                        DWORD* pInOut);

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
    "  ask [--mode N] [--command N] [--param1 N] [--param2 N] [--param3 N]\n"
    "      [--in N] [--answer N] [--set-value N]\n"
    "        start the library (mode 0 by default), make the back end ask one\n"
    "        question through it, and print the result code the back end got.\n"
    "        --in gives the back end's question a value (none without it);\n"
    "        --set-value changes it before answering.\n"
    "  disks [--json]\n"
    "        start the library, make the hardware manager and list every disk\n"
    "        and partition of the machine: number, style, size, file system,\n"
    "        drive letter, label and flags; --json prints them as JSON.\n"
    "  error-text CODE\n"
    "        print the text of a result code (hexadecimal with 0x, or decimal).\n"
    "  help  print this text.\n"
    "\n"
    "Questions of the back end are answered with --answer N (1 to 9 the reply\n"
    "codes, 0 leaves the question unanswered), or else asked at the terminal\n"
    "when the input is one; otherwise they are left unanswered.\n"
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

// Parses "--name value" pairs into the u32 fields named in `options`.
struct U32Option {
    const char* pszName;
    DWORD* pValue;
    bool* pGiven;  // may be null
};
int ParseU32Options(int argc, char** argv, const std::vector<U32Option>& options) {
    for (int i = 0; i < argc; ++i) {
        std::string opt = argv[i];
        if (i + 1 >= argc) return Usage(("option " + opt + " needs a value").c_str());
        const char* arg = argv[++i];
        const U32Option* pFound = nullptr;
        for (const U32Option& o : options)
            if (opt == o.pszName) pFound = &o;
        if (!pFound) return Usage(("unknown option " + opt).c_str());
        if (!ParseU32(arg, *pFound->pValue))
            return Usage(("option " + opt + " needs a number").c_str());
        if (pFound->pGiven) *pFound->pGiven = true;
    }
    return kExitOk;
}

int Ask(int argc, char** argv) {
    DWORD dwMode = 0, dwCommand = 1, dwParam2 = 0, dwIn = 0, dwParam1 = 0, dwParam3 = 0;
    bool haveIn = false;
    HostAnswers answers;
    int rc = ParseU32Options(argc, argv,
                             {{"--mode", &dwMode, nullptr},
                              {"--command", &dwCommand, nullptr},
                              {"--param1", &dwParam1, nullptr},
                              {"--param2", &dwParam2, nullptr},
                              {"--param3", &dwParam3, nullptr},
                              {"--in", &dwIn, &haveIn},
                              {"--answer", &answers.dwAnswer, &answers.bFixed},
                              {"--set-value", &answers.dwValue, &answers.bSetValue}});
    if (rc != kExitOk) return rc;
    if (answers.bFixed && answers.dwAnswer > QM_REPLY_CODE9)
        return Usage("the answer must be 0 to 9");

    CHostSession session;
    std::string error;
    if (!session.Open(error)) {
        std::fprintf(stderr, "conductor-host: %s\n", error.c_str());
        return kExitFailed;
    }
    session.SetAnswers(answers);
    auto pfnAsk = reinterpret_cast<PFN_CmdPackAskQuestion>(
        session.ModuleExport("CmdPack.so", "CmdPackAskQuestion"));
    DWORD code = session.Root()->Init(dwMode, nullptr, 0);
    std::printf("Init: 0x%08X %s\n", code, session.ErrorText(code).c_str());
    bool asked = false;
    if (!pfnAsk) {
        std::fprintf(stderr, "conductor-host: the back end cannot be made to ask\n");
    } else if (QMSucceeded(code)) {
        std::printf("ask: command 0x%X\n", dwCommand);
        std::fflush(stdout);
        DWORD dwResult = pfnAsk(dwCommand, dwParam1, dwParam2, dwParam3, haveIn ? &dwIn : nullptr);
        if (dwResult == 0xFFFFFFFFu) {
            std::fprintf(stderr, "conductor-host: the back end has no callback to ask through\n");
        } else {
            asked = true;
            std::printf("ask: the back end got 0x%08X %s\n", dwResult,
                        session.ErrorText(dwResult).c_str());
            if (haveIn) std::printf("ask: value %u\n", dwIn);
        }
    }
    session.Root()->Uninit();
    bool answered = session.QuestionsAnswered() > 0;
    if (!session.Close()) {
        std::fprintf(stderr, "conductor-host: the library still holds references\n");
        return kExitFailed;
    }
    return asked && answered ? kExitOk : kExitFailed;
}

int Disks(int argc, char** argv) {
    bool bJson = false;
    for (int i = 0; i < argc; ++i) {
        std::string opt = argv[i];
        if (opt != "--json") return Usage(("unknown option " + opt).c_str());
        bJson = true;
    }

    CHostSession session;
    std::string error;
    if (!session.Open(error)) {
        std::fprintf(stderr, "conductor-host: %s\n", error.c_str());
        return kExitFailed;
    }
    // Messages go to stderr, so that the JSON form stands alone on stdout.
    bool listed = false;
    DWORD code = session.Root()->Init(0, nullptr, 0);
    if (!QMSucceeded(code)) {
        std::fprintf(stderr, "conductor-host: Init: 0x%08X %s\n", code,
                     session.ErrorText(code).c_str());
    } else {
        void* pObject = nullptr;
        code = session.Root()->CreateObject(IUIHardwareManager::kTypeId, &pObject);
        if (!QMSucceeded(code) || !pObject) {
            std::fprintf(stderr, "conductor-host: CreateObject(%u): 0x%08X %s\n",
                         IUIHardwareManager::kTypeId, code, session.ErrorText(code).c_str());
        } else {
            auto* pManager = static_cast<IUIHardwareManager*>(pObject);
            std::vector<HostDiskRow> disks;
            std::string failed;
            code = ReadDisks(pManager, disks, failed);
            if (QMSucceeded(code)) {
                std::fputs(bJson ? FormatDiskJson(disks).c_str() : FormatDiskTable(disks).c_str(),
                           stdout);
                listed = true;
            } else {
                std::fprintf(stderr, "conductor-host: %s: 0x%08X %s\n", failed.c_str(), code,
                             session.ErrorText(code).c_str());
            }
            pManager->WaitForAllThreadExit();
            pManager->Release();
        }
    }
    session.Root()->Uninit();
    if (!session.Close()) {
        std::fprintf(stderr, "conductor-host: the library still holds references\n");
        return kExitFailed;
    }
    return listed ? kExitOk : kExitFailed;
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
    if (command == "ask") return Ask(argc - 2, argv + 2);
    if (command == "disks") return Disks(argc - 2, argv + 2);
    return Usage(("unknown command " + command).c_str());
}
