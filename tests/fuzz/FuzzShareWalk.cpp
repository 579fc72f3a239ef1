// libFuzzer harness for the share connection of a package file: any UTF-16
// path of any length, walked up against a share store with one share and
// scripted answers; the out share stays inside its 260 characters and
// ends there, and a connected path never resolves outside the share's
// folder. Built by scripts/fuzz, not by CMake.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "NetShares.h"
#include "bootmedia/NetDiskConn.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    // The first byte scripts the store: an account wanted, a 1219 answer.
    const uint8_t script = data[0];
    std::u16string path((size - 1) / 2, u'\0');
    std::memcpy(path.data(), data + 1, path.size() * 2);
    NetShareFacts facts;
    facts.shares.push_back({u"\\\\srv\\s", "/nonexistent-share", script & 1 ? u"bob" : u"",
                            u"pw"});
    if (script & 2) facts.answers.push_back({u"\\\\srv\\s\\d", 1219});
    if (script & 4) facts.answers.push_back({u"\\\\srv\\s", 0});
    SetNetShareFacts(facts);

    WCHAR share[MAX_PATH + 8];
    std::memset(share, 0x5A, sizeof share);
    const WCHAR* pPassword = script & 8 ? u"pw" : nullptr;
    const DWORD r = ConnectShareWalkUp(path.c_str(), path.size(), u"bob", pPassword, share);
    for (size_t i = MAX_PATH; i < MAX_PATH + 8; ++i)
        if (share[i] != 0x5A5A) std::abort();
    if (r == 0 && share[0] != 0x5A5A) {
        size_t n = 0;
        while (n < MAX_PATH && share[n]) ++n;
        if (n == MAX_PATH) std::abort();
    }
    std::string linux;
    if (ResolveConnectedSharePath(path, linux)) {
        if (linux.rfind("/nonexistent-share", 0) != 0 || linux.find("/../") != std::string::npos ||
            (linux.size() >= 3 && linux.compare(linux.size() - 3, 3, "/..") == 0))
            std::abort();
    }
    return 0;
}
