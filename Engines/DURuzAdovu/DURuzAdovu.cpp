// Stand-in of the product's network-drive library. "InstallDriver" installs
// nothing, "LaunchiSCSIPanel" opens no panel; each records its call and
// answers as the test has scripted it. The network exports answer from a model of their own: the
// mapped drives, the network paths with the account each accepts, and the
// adapters with their IPv4 settings.
#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <mutex>

#include "DURuzAdovu/DURuzAdovuControl.h"
#include "MachineFacts.h"
#include "NetworkRecords.h"
#include "WideString.h"

namespace {

// Codes of the stand-in's own refusals.
constexpr unsigned kBadDrive = 15;
constexpr unsigned kInUse = 85;
constexpr unsigned kNotMapped = 2250;
constexpr unsigned kBadPath = 67;
constexpr unsigned kAccessDenied = 5;
constexpr unsigned kNoAdapter = 2;
constexpr unsigned kTooSmall = 111;
constexpr unsigned kBadArgument = 87;

std::vector<NetDriveFact> DefaultDrives() {
    NetDriveFact n;
    // Letters count from 0, so N is 13.
    n.nDrive = 'N' - 'A';
    n.remotePath = u"\\\\nas\\backup";
    n.user = u"backup";
    n.password = u"nas-secret";
    n.u64Bytes1 = 2199023255552ull;  // 2 TiB
    n.u64Bytes2 = 824633720832ull;   // 768 GiB
    return {n};
}

// Map takes its accounts from here. The first entry is the path already mapped as N:, and since
// Map does not look for paths in use, it can be mapped again to another letter.
std::vector<NetPathFact> DefaultPaths() {
    return {{u"\\\\nas\\backup", u"backup", u"nas-secret"},
            {u"\\\\nas\\public", u"", u""},
            {u"\\\\server\\images", u"admin", u"images-secret"}};
}

std::vector<NetAdapterFact> DefaultAdapters() {
    NetAdapterFact wired;
    wired.name = u"Ethernet";
    wired.dwAddress = 0xC0A8010A;  // 192.168.1.10
    wired.dwMask = 0xFFFFFF00;
    wired.dwGateway = 0xC0A80101;
    wired.dwDns1 = 0xC0A80101;
    wired.dwDns2 = 0x08080808;
    NetAdapterFact wireless;
    wireless.name = u"Wi-Fi";
    wireless.bAddressAuto = true;
    wireless.dwAddress = 0x0A000017;  // 10.0.0.23
    wireless.dwMask = 0xFFFFFF00;
    wireless.dwGateway = 0x0A000001;
    wireless.bDnsAuto = true;
    wireless.dwDns1 = 0x0A000001;
    return {wired, wireless};
}

// Null is written as "-", so that a call line tells a null argument from an empty text.
std::string Narrow(const WCHAR* p) {
    return p ? WideToUtf8(WideView(p)) : std::string("-");
}

// The whole model behind the exports and the control interface. Each public method takes m_lock,
// which is not recursive, so they must not call one another; the private helpers expect the lock
// to be held already.
class CNetworkLibrary final : public IDURuzAdovuControl {
public:
    CNetworkLibrary() { Reset(); }

    // Also run by the constructor, so the defaults are set in one place. m_texts is left alone,
    // which keeps the pointers of earlier inquiries valid across a reset.
    void Reset() override {
        std::lock_guard<std::mutex> g(m_lock);
        m_bScripted = false;
        m_nAnswer = 0;
        m_calls.clear();
        m_dwPanelAnswer = 0;
        m_nPanelCalls = 0;
        m_drives = DefaultDrives();
        m_paths = DefaultPaths();
        m_adapters = DefaultAdapters();
        m_codes.clear();
        m_failAt.clear();
        m_inquiries.fill(0);
        m_returnedSize.reset();
        m_netCalls.clear();
        m_lastSet.clear();
    }
    // Once set, the answer holds for empty paths too, until Reset.
    void SetInstallAnswer(int nAnswer) override {
        std::lock_guard<std::mutex> g(m_lock);
        m_bScripted = true;
        m_nAnswer = nAnswer;
    }
    std::vector<std::string> InstallCalls() override {
        std::lock_guard<std::mutex> g(m_lock);
        return m_calls;
    }
    void SetPanelAnswer(uint32_t dwAnswer) override {
        std::lock_guard<std::mutex> g(m_lock);
        m_dwPanelAnswer = dwAnswer;
    }
    size_t PanelCalls() override {
        std::lock_guard<std::mutex> g(m_lock);
        return m_nPanelCalls;
    }
    uint32_t LaunchPanel() {
        std::lock_guard<std::mutex> g(m_lock);
        ++m_nPanelCalls;
        return m_dwPanelAnswer;
    }

    void SetDrives(const std::vector<NetDriveFact>& drives) override {
        std::lock_guard<std::mutex> g(m_lock);
        m_drives = drives;
    }
    std::vector<NetDriveFact> Drives() override {
        std::lock_guard<std::mutex> g(m_lock);
        return m_drives;
    }
    void SetPaths(const std::vector<NetPathFact>& paths) override {
        std::lock_guard<std::mutex> g(m_lock);
        m_paths = paths;
    }
    void SetAdapters(const std::vector<NetAdapterFact>& adapters) override {
        std::lock_guard<std::mutex> g(m_lock);
        m_adapters = adapters;
    }
    std::vector<NetAdapterFact> Adapters() override {
        std::lock_guard<std::mutex> g(m_lock);
        return m_adapters;
    }
    // The name must match the text each method passes to Scripted exactly, such as
    // "MapNetworkDrive"; any other name is stored and has no effect.
    void SetExportCode(const std::string& exportName, unsigned uCode) override {
        std::lock_guard<std::mutex> g(m_lock);
        m_codes[exportName] = uCode;
    }
    void FailInquiry(int nDrive, int nCall) override {
        std::lock_guard<std::mutex> g(m_lock);
        if (nDrive < 0 || nDrive >= static_cast<int>(QM_NET_DRIVE_LETTERS)) return;
        // Stored as an absolute count: after 3 inquiries of a drive, nCall 1 stores 4 and the
        // fourth inquiry fails. The counter then moves past it, so it fails once. A second script
        // for the same drive replaces the first, and an nCall of 0 or less never matches.
        m_failAt[nDrive] = m_inquiries[nDrive] + nCall;
    }
    void SetReturnedSize(std::optional<int> size) override {
        std::lock_guard<std::mutex> g(m_lock);
        m_returnedSize = size;
    }
    std::vector<std::string> NetworkCalls() override {
        std::lock_guard<std::mutex> g(m_lock);
        return m_netCalls;
    }
    void ClearNetworkCalls() override {
        std::lock_guard<std::mutex> g(m_lock);
        m_netCalls.clear();
    }
    std::vector<BYTE> LastNetworkSet() override {
        std::lock_guard<std::mutex> g(m_lock);
        return m_lastSet;
    }

    // The call is recorded before the answer is chosen, with a null path recorded as an empty one.
    int Install(const char* pszPath) {
        std::lock_guard<std::mutex> g(m_lock);
        std::string path = pszPath ? pszPath : "";
        m_calls.push_back(path);
        if (m_bScripted) return m_nAnswer;
        return path.empty() ? 0 : 1;
    }

    // Answers a mask with bit 0 for A. A scripted code comes back through the same return value,
    // so the caller receives it in place of the mask.
    unsigned AvailableDrives() {
        std::lock_guard<std::mutex> g(m_lock);
        m_netCalls.push_back("free");
        if (unsigned c = Scripted("GetAvailableDrives")) return c;
        DWORD used = GetLogicalDrives();
        // SetDrives does not check letters, so those out of range are skipped here before they
        // reach the shift.
        for (const NetDriveFact& d : m_drives)
            if (d.nDrive >= 0 && d.nDrive < static_cast<int>(QM_NET_DRIVE_LETTERS))
                used |= 1u << d.nDrive;
        // Inverts the used letters and cuts off the bits above the last one. With bits 2 and 13
        // used, C and N are missing from the result and the other letters remain.
        return ~used & ((1u << QM_NET_DRIVE_LETTERS) - 1);
    }

    // Looks for the drive in the model first and falls back to the logical drives, so a letter has
    // three outcomes: network drive, other drive, or kBadDrive.
    unsigned Inquire(int nDrive, _NETWORK_DRIVE* pDrive) {
        std::lock_guard<std::mutex> g(m_lock);
        m_netCalls.push_back("inquire " + std::to_string(nDrive));
        if (unsigned c = Scripted("InquiryDriveState")) return c;
        if (nDrive < 0 || nDrive >= static_cast<int>(QM_NET_DRIVE_LETTERS) || !pDrive)
            return kBadDrive;
        // Counted only after the scripted code and the argument checks, so calls refused there use
        // up no number of FailInquiry.
        const int nCall = ++m_inquiries[nDrive];
        auto fail = m_failAt.find(nDrive);
        if (fail != m_failAt.end() && fail->second == nCall) return kBadDrive;
        const NetDriveFact* pFact = FindDrive(nDrive);
        if (!pFact) {
            // A letter outside the model is reported as not a network drive if it exists at all.
            // Only dwIsNetworkDrive is written then; the other fields keep what the caller had in
            // them.
            if (!(GetLogicalDrives() & (1u << nDrive))) return kBadDrive;
            pDrive->dwIsNetworkDrive = 0;
            return 0;
        }
        // The texts stay valid until this drive's next inquiry.
        auto& texts = m_texts[nDrive];
        // Copies are kept per letter because the fact itself can vanish through Unmap or SetDrives
        // while the caller still holds the pointers. The assignment must come before the pointers
        // below are taken.
        texts = {pFact->remotePath, pFact->user, pFact->password};
        pDrive->dwIsNetworkDrive = 1;
        pDrive->u64Bytes1 = pFact->u64Bytes1;
        pDrive->u64Bytes2 = pFact->u64Bytes2;
        pDrive->pszRemotePath = texts[0] ? texts[0]->c_str() : nullptr;
        pDrive->pszUserName = texts[1] ? texts[1]->c_str() : nullptr;
        pDrive->pszPassword = texts[2] ? texts[2]->c_str() : nullptr;
        return 0;
    }

    // Checks in a fixed order, script, path, letter, letter in use, known path, account, and the
    // first failure decides the code. The model changes only when all have passed.
    unsigned Map(const WCHAR* pszPath, int nDrive, const WCHAR* pszUser, const WCHAR* pszPassword) {
        std::lock_guard<std::mutex> g(m_lock);
        // Recorded ahead of the checks, so refused calls show up as well.
        m_netCalls.push_back("map " + std::to_string(nDrive) + " " + Narrow(pszPath) + " " +
                             Narrow(pszUser));
        if (unsigned c = Scripted("MapNetworkDrive")) return c;
        if (!pszPath) return kBadArgument;
        if (nDrive < 0 || nDrive >= static_cast<int>(QM_NET_DRIVE_LETTERS)) return kBadDrive;
        // The range check above keeps this shift within the width of the mask.
        if (FindDrive(nDrive) || (GetLogicalDrives() & (1u << nDrive))) return kInUse;
        const std::u16string path(WideView(pszPath));
        // Paths are compared unit by unit, so a difference in case or a trailing backslash gives
        // kBadPath.
        auto known = std::find_if(m_paths.begin(), m_paths.end(),
                                  [&](const NetPathFact& p) { return p.path == path; });
        if (known == m_paths.end()) return kBadPath;
        const std::u16string user(WideView(pszUser)), password(WideView(pszPassword));
        // The password counts only where the path names a user; for an open path such as
        // \\nas\public neither is compared.
        if (!known->user.empty() && (known->user != user || known->password != password))
            return kAccessDenied;
        NetDriveFact d;
        d.nDrive = nDrive;
        d.remotePath = path;
        // A null argument leaves the text unset, so a later Inquire gives back a null pointer and
        // not an empty string.
        if (pszUser) d.user = user;
        if (pszPassword) d.password = password;
        d.u64Bytes1 = 1099511627776ull;  // 1 TiB
        d.u64Bytes2 = 549755813888ull;
        m_drives.push_back(d);
        return 0;
    }

    unsigned Unmap(int nDrive) {
        std::lock_guard<std::mutex> g(m_lock);
        m_netCalls.push_back("unmap " + std::to_string(nDrive));
        if (unsigned c = Scripted("UnmapNetworkDrive")) return c;
        // Removes the first entry of that letter. Map never adds a second one, but a list given to
        // SetDrives may hold duplicates, and then the letter stays mapped.
        auto it = std::find_if(m_drives.begin(), m_drives.end(),
                               [&](const NetDriveFact& d) { return d.nDrive == nDrive; });
        if (it == m_drives.end()) return kNotMapped;
        m_drives.erase(it);
        return 0;
    }

    unsigned Set(_NETWORK_SET* pSet) {
        std::lock_guard<std::mutex> g(m_lock);
        // Unlike in the other network exports, this check precedes the call record and the script,
        // so such a call leaves no trace.
        if (!pSet || !pSet->pszAdapterName) return kBadArgument;
        const BYTE* p = reinterpret_cast<const BYTE*>(pSet);
        // Copied before the script and the adapter lookup, so a refused request can be read back
        // too. Only the value of the name pointer is kept, and the text behind it still belongs to
        // the caller.
        m_lastSet.assign(p, p + sizeof(*pSet));
        // Built from a pointer and a bounded length, as Query can hand out names that carry no
        // terminator.
        const std::u16string name(pSet->pszAdapterName,
                                  WideLengthBounded(pSet->pszAdapterName, QM_TCPIP_NAME_CHARS));
        char flags[16];
        // At least two digits: 5 becomes "0x05", 0x32 becomes "0x32".
        std::snprintf(flags, sizeof flags, "0x%02X", pSet->dwFlags);
        m_netCalls.push_back("set " + WideToUtf8(name) + " flags " + flags);
        if (unsigned c = Scripted("SetTcpIpData")) return c;
        auto it = std::find_if(m_adapters.begin(), m_adapters.end(),
                               [&](const NetAdapterFact& a) { return a.name == name; });
        if (it == m_adapters.end()) return kNoAdapter;
        // The automatic flag wins if both are set, and it leaves the stored numbers as they were.
        // With neither flag the address settings stay untouched.
        if (pSet->dwFlags & QM_NETSET_ADDRESS_AUTO) {
            it->bAddressAuto = true;
        } else if (pSet->dwFlags & QM_NETSET_ADDRESS_STATIC) {
            it->bAddressAuto = false;
            it->dwAddress = pSet->dwAddress;
            it->dwMask = pSet->dwMask;
            it->dwGateway = pSet->dwGateway;
        }
        if (pSet->dwFlags & QM_NETSET_DNS_AUTO) {
            // Here the static flag must be present with all its bits, not just one of them; a
            // partial match changes nothing.
            it->bDnsAuto = true;
        } else if ((pSet->dwFlags & QM_NETSET_DNS_STATIC) == QM_NETSET_DNS_STATIC) {
            it->bDnsAuto = false;
            it->dwDns1 = pSet->dwDns1;
            it->dwDns2 = pSet->dwDns2;
        }
        // Runs last so that it also overrides a static address stored just above. Mask and gateway
        // stay, and the flag remains set, so each later successful call zeroes the address again.
        if (it->bZeroAddressAfterSet) it->dwAddress = 0;
        return 0;
    }

    // Fills one record for each adapter, in model order, and reports the size in bytes.
    unsigned Query(_NETWORK_ADAPTER_INFO* pBuffer, int nSize, int* pReturned) {
        std::lock_guard<std::mutex> g(m_lock);
        m_netCalls.push_back("query " + std::to_string(nSize));
        if (unsigned c = Scripted("QueryNetworkAdaptersInfo")) return c;
        if (!pBuffer || !pReturned) return kBadArgument;
        const int nNeeded = static_cast<int>(m_adapters.size() * sizeof(_NETWORK_ADAPTER_INFO));
        // *pReturned is not written in this case, so the caller does not learn the size needed.
        // With no adapters the size needed is 0 and the call succeeds, though both pointers must
        // still be given.
        if (nSize < nNeeded) return kTooSmall;
        for (size_t i = 0; i < m_adapters.size(); ++i) {
            const NetAdapterFact& a = m_adapters[i];
            _NETWORK_ADAPTER_INFO& r = pBuffer[i];
            // A name too long for its room is handed over without a terminator.
            constexpr size_t kChars = sizeof(r.szAdapterName) / sizeof(WCHAR);
            const size_t n = std::min(a.name.size(), kChars);
            std::memcpy(r.szAdapterName, a.name.data(), n * sizeof(WCHAR));
            r.dwAddressAuto = a.bAddressAuto;
            // 0xC0A8010A becomes 0x0A01A8C0, which a little-endian machine stores as the bytes C0
            // A8 01 0A, that is network order. Set stores its addresses unswapped, so an address
            // read here has to be swapped before it is passed back there.
            r.dwAddress = __builtin_bswap32(a.dwAddress);
            r.dwMask = __builtin_bswap32(a.dwMask);
            r.dwGateway = __builtin_bswap32(a.dwGateway);
            r.dwDnsAuto = a.bDnsAuto;
            r.dwDns1 = __builtin_bswap32(a.dwDns1);
            r.dwDns2 = __builtin_bswap32(a.dwDns2);
        }
        *pReturned = m_returnedSize ? *m_returnedSize : nNeeded;
        return 0;
    }

private:
    // Answers 0 both for a name with no script and for one scripted as 0; callers take either as
    // "act normally". m_lock must be held.
    unsigned Scripted(const std::string& name) const {
        auto it = m_codes.find(name);
        return it == m_codes.end() ? 0 : it->second;
    }
    // The pointer leads into m_drives, so it is good only under the lock and until that vector
    // changes.
    const NetDriveFact* FindDrive(int nDrive) const {
        for (const NetDriveFact& d : m_drives)
            if (d.nDrive == nDrive) return &d;
        return nullptr;
    }

    std::mutex m_lock;
    // Kept apart from m_nAnswer so that a scripted 0 differs from no script.
    bool m_bScripted = false;
    int m_nAnswer = 0;
    std::vector<std::string> m_calls;
    uint32_t m_dwPanelAnswer = 0;
    size_t m_nPanelCalls = 0;
    std::vector<NetDriveFact> m_drives;
    std::vector<NetPathFact> m_paths;
    std::vector<NetAdapterFact> m_adapters;
    std::map<std::string, unsigned> m_codes;
    std::map<int, int> m_failAt;
    // Inquiries per letter since the last Reset. ClearNetworkCalls does not touch them, so
    // clearing the call list does not shift a scripted failure.
    std::array<int, QM_NET_DRIVE_LETTERS> m_inquiries{};
    // Owns the path, user and password, in that order, that the pointers given out by Inquire
    // refer to.
    std::array<std::array<std::optional<std::u16string>, 3>, QM_NET_DRIVE_LETTERS> m_texts;
    // Replaces only the size that Query reports; the records written and the room required follow
    // the real adapters.
    std::optional<int> m_returnedSize;
    std::vector<std::string> m_netCalls;
    std::vector<BYTE> m_lastSet;
};

CNetworkLibrary g_library;

}  // namespace

extern "C" QM_API int InstallDriver(const char* pszDriverPath) {
    return g_library.Install(pszDriverPath);
}

extern "C" QM_API uint32_t LaunchiSCSIPanel() {
    return g_library.LaunchPanel();
}

extern "C" QM_API unsigned GetAvailableDrives() {
    return g_library.AvailableDrives();
}

extern "C" QM_API unsigned InquiryDriveState(int nDrive, _NETWORK_DRIVE* pDrive) {
    return g_library.Inquire(nDrive, pDrive);
}

extern "C" QM_API unsigned MapNetworkDrive(const WCHAR* pszPath, int nDrive, const WCHAR* pszUser,
                                           const WCHAR* pszPassword) {
    return g_library.Map(pszPath, nDrive, pszUser, pszPassword);
}

extern "C" QM_API unsigned UnmapNetworkDrive(int nDrive) {
    return g_library.Unmap(nDrive);
}

extern "C" QM_API unsigned SetTcpIpData(_NETWORK_SET* pSet) {
    return g_library.Set(pSet);
}

extern "C" QM_API unsigned QueryNetworkAdaptersInfo(_NETWORK_ADAPTER_INFO* pBuffer, int nSize,
                                                    int* pReturnedSize) {
    return g_library.Query(pBuffer, nSize, pReturnedSize);
}

// Points to the same global object the exports use, so scripts act at once. The caller must not
// delete it.
extern "C" QM_API IDURuzAdovuControl* DURuzAdovuControl() {
    return &g_library;
}
