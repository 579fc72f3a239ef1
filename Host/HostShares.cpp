/*
 * Turns share options into entries of the platform's share store, adding them to those already
 * there.
 */
#include "HostShares.h"

#include "NetShares.h"

bool AddRunShares(const std::vector<std::string>& shares, const std::string& user,
                  const std::string& password, StepPrinter& out) {
    NetShareFacts facts = GetNetShareFacts();
    for (const std::string& share : shares) {
        const size_t eq = share.find('=');
        if (eq == std::string::npos || share.rfind("\\\\", 0) != 0 || eq + 1 >= share.size()) {
            out.Info("--share " + share + ": not \\\\server\\share=FOLDER");
            return false;
        }
        facts.shares.push_back({Utf8ToWide(share.substr(0, eq)), share.substr(eq + 1),
                                Utf8ToWide(user), Utf8ToWide(password)});
    }
    // Stored only once every option has parsed; one malformed option leaves the store as it was.
    SetNetShareFacts(facts);
    return true;
}
