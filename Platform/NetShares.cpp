/*
 * Answers connect and cancel calls from one in-memory store, journals them there, and maps UNC
 * paths to Linux paths through the connections held. A connect is decided first by a scripted
 * answer for the remote name, otherwise by the share that covers it, its folder on disk and its
 * account. The public functions take the one lock, which is not recursive, so the helpers run with
 * it held and must not call them.
 */
#include "NetShares.h"

#include <algorithm>
#include <filesystem>
#include <mutex>

#include "Module.h"
#include "WideString.h"

namespace {

constexpr size_t kMaxRemoteChars = 1024;

std::mutex g_lock;

NetShareFacts& Store() {
    static NetShareFacts facts;
    return facts;
}

// Only ASCII letters fold, so names that differ in the case of other letters stay different.
char16_t Fold(char16_t c) {
    return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 0x20) : c;
}

bool SameText(std::u16string_view a, std::u16string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(),
                      [](char16_t x, char16_t y) { return Fold(x) == Fold(y); });
}

// The rest of `path` below `root` ("" for the root itself); false when
// `root` does not cover it.
bool Below(std::u16string_view path, std::u16string_view root, std::u16string_view& rest) {
    if (path.size() < root.size() || !SameText(path.substr(0, root.size()), root)) return false;
    if (path.size() == root.size()) {
        rest = {};
        return true;
    }
    // The match must end at a separator: the root \\srv\data covers \\srv\data\x but not
    // \\srv\database.
    if (path[root.size()] != u'\\') return false;
    rest = path.substr(root.size() + 1);
    return true;
}

std::u16string Trimmed(const WCHAR* p) {
    std::u16string s(p, WideLengthBounded(p, kMaxRemoteChars));
    while (s.size() > 2 && s.back() == u'\\') s.pop_back();
    return s;
}

// The Linux path of `rest` inside `folder`; false for a part that is empty,
// "." or "..", which could leave the share.
bool JoinBelow(const std::string& folder, std::u16string_view rest, std::string& out) {
    out = folder;
    size_t start = 0;
    // With folder /s, the rest a\b gives /s/a/b and an empty rest gives /s. One trailing backslash
    // passes, because the loop ends before an empty last part. After a false return, out may hold
    // a partial path.
    while (start < rest.size()) {
        size_t end = rest.find(u'\\', start);
        if (end == std::u16string_view::npos) end = rest.size();
        std::u16string_view part = rest.substr(start, end - start);
        if (part.empty() || part == u"." || part == u"..") return false;
        std::string narrow;
        // A slash does not split parts here but would on Linux, so a part such as b/../c passes
        // the test above and has to be refused by this one.
        if (!WideToUtf8Exact(part, narrow) || narrow.find('/') != std::string::npos) return false;
        out += "/" + narrow;
        start = end + 1;
    }
    return true;
}

const NetShareFact* ShareOf(const NetShareFacts& facts, std::u16string_view remote,
                            std::u16string_view& rest) {
    // The first match in store order wins, so when one share lies below another their order
    // decides.
    for (const NetShareFact& s : facts.shares)
        if (Below(remote, s.remote, rest)) return &s;
    return nullptr;
}

DWORD Connect(NetShareFacts& facts, const std::u16string& remote, const WCHAR* pPassword,
              const WCHAR* pUser) {
    // Among several answers for one name the first non-zero one decides, even when a zero answer
    // stands before it.
    for (const NetScriptedAnswer& a : facts.answers)
        if (SameText(a.remote, remote) && a.dwAddResult != 0) return a.dwAddResult;
    std::u16string_view rest;
    const NetShareFact* pShare = ShareOf(facts, remote, rest);
    bool bScripted = false;
    for (const NetScriptedAnswer& a : facts.answers) bScripted |= SameText(a.remote, remote);
    // A scripted name that gets here has only zero answers, and it connects without a share, a
    // folder or an account.
    if (!bScripted) {
        if (!pShare) return ERROR_BAD_NET_NAME;
        std::string linux;
        std::error_code ec;
        if (!JoinBelow(pShare->folder, rest, linux) || !std::filesystem::is_directory(linux, ec))
            return ERROR_BAD_NET_NAME;
        if (!pShare->user.empty()) {
            const std::u16string user = pUser ? std::u16string(pUser, WideLengthBounded(pUser, 256)) : u"";
            const std::u16string password =
                pPassword ? std::u16string(pPassword, WideLengthBounded(pPassword, 260)) : u"";
            if (!pUser || !SameText(user, pShare->user) || !pPassword || password != pShare->password)
                return ERROR_LOGON_FAILURE;
        }
    }
    auto held = std::find_if(facts.connections.begin(), facts.connections.end(),
                             [&](const std::u16string& c) { return SameText(c, remote); });
    // A repeated connect adds no second entry, so it needs no second cancel.
    if (held == facts.connections.end()) facts.connections.push_back(remote);
    return 0;
}

}  // namespace

NetShareFacts GetNetShareFacts() {
    std::lock_guard<std::mutex> hold(g_lock);
    return Store();
}

// Replaces everything, connections and journal included, so calls made since the caller took its
// copy are lost from the store.
void SetNetShareFacts(const NetShareFacts& facts) {
    std::lock_guard<std::mutex> hold(g_lock);
    Store() = facts;
}

DWORD WNetAddConnection2W(const NETRESOURCEW* lpNetResource, const WCHAR* lpPassword,
                          const WCHAR* lpUserName, DWORD dwFlags) {
    std::lock_guard<std::mutex> hold(g_lock);
    NetShareFacts& facts = Store();
    NetConnectionCall call;
    call.bNullUser = lpUserName == nullptr;
    if (lpUserName) call.user.assign(lpUserName, WideLengthBounded(lpUserName, 256));
    call.bNullPassword = lpPassword == nullptr;
    call.dwFlags = dwFlags;
    if (!lpNetResource || !lpNetResource->lpRemoteName || lpNetResource->dwType != RESOURCETYPE_DISK) {
        call.dwResult = ERROR_INVALID_PARAMETER;
    } else {
        call.remote = Trimmed(lpNetResource->lpRemoteName);
        call.dwResult = call.remote.size() < 3 || call.remote[0] != u'\\' || call.remote[1] != u'\\'
                            ? ERROR_BAD_NETPATH
                            : Connect(facts, call.remote, lpPassword, lpUserName);
    }
    // Refused calls are journaled too; with an invalid parameter the remote stays empty.
    facts.calls.push_back(call);
    return call.dwResult;
}

DWORD WNetCancelConnection2W(const WCHAR* lpName, DWORD dwFlags, BOOL fForce) {
    std::lock_guard<std::mutex> hold(g_lock);
    NetShareFacts& facts = Store();
    NetConnectionCall call;
    call.bCancel = true;
    call.dwFlags = dwFlags;
    call.bForce = fForce != FALSE;
    if (!lpName) {
        call.dwResult = ERROR_INVALID_PARAMETER;
    } else {
        call.remote = Trimmed(lpName);
        auto held = std::find_if(facts.connections.begin(), facts.connections.end(),
                                 [&](const std::u16string& c) { return SameText(c, call.remote); });
        call.dwResult = held == facts.connections.end() ? ERROR_NOT_CONNECTED : 0;
        // Here the last matching answer wins, unlike in a connect, and it overrides whether the
        // name is held.
        for (const NetScriptedAnswer& a : facts.answers)
            if (a.bCancelScripted && SameText(a.remote, call.remote)) call.dwResult = a.dwCancelResult;
        // A scripted zero can report success with nothing held, hence the second test before
        // erasing. A scripted failure leaves the connection in place.
        if (call.dwResult == 0 && held != facts.connections.end()) facts.connections.erase(held);
    }
    facts.calls.push_back(call);
    return call.dwResult;
}

bool ResolveConnectedSharePath(std::u16string_view uncPath, std::string& linuxPath) {
    std::lock_guard<std::mutex> hold(g_lock);
    const NetShareFacts& facts = Store();
    for (const std::u16string& c : facts.connections) {
        std::u16string_view below;
        if (!Below(uncPath, c, below)) continue;
        std::u16string_view rest;
        // The share is looked up by the whole path, not by the connection. With \\srv\data on /s
        // and a connection to \\srv\data\in, the path \\srv\data\in\a.txt gives /s/in/a.txt.
        const NetShareFact* pShare = ShareOf(facts, uncPath, rest);
        if (pShare && JoinBelow(pShare->folder, rest, linuxPath)) return true;
    }
    return false;
}
