/*
 * Applies at most one change through the network manager and then lists the network drives and
 * adapters as they stand. Change dispatches on the action; Move first reads the drive list,
 * because an edit needs the old path and account of the drive. Both list functions ask for the
 * needed size, allocate and then fetch. RunNetworkRoad prints the listings and collects them as
 * JSON for the final result, keeping the change's error ahead of a listing error.
 */
#include "NetworkRoad.h"

#include <vector>

#include "IUINetworkManager.h"
#include "StepPrinter.h"

namespace {

// room is the field's size in characters, not bytes, and bounds the search for the terminator.
std::string Narrow(const WCHAR* p, size_t room) {
    return WideToUtf8(std::u16string_view(p, WideLengthBounded(p, room)));
}

// Expects the first octet in the top byte: 0xC0A80101 gives 192.168.1.1.
std::string Dotted(DWORD dwValue) {
    return FormatNarrowString("%u.%u.%u.%u", dwValue >> 24, (dwValue >> 16) & 0xFF,
                              (dwValue >> 8) & 0xFF, dwValue & 0xFF);
}

// The adapter records hold network byte order.
std::string DottedNetwork(DWORD dwValue) {
    return Dotted(__builtin_bswap32(dwValue));
}

DWORD ListDrives(IUINetworkManager* pNet, StepPrinter& out,
                 std::vector<_UI_NET_DRIVE_INFO>& drives) {
    DWORD dwCount = 0;
    // The call without a buffer is expected to fail with "buffer too small" and to set the count.
    // Any other code ends the listing here and is reported as the step's result.
    DWORD code = pNet->GetNetworkDrives(nullptr, &dwCount);
    if (QMErrorNumber(code) != QMERR_BUFFER_SMALL) return out.Step("GetNetworkDrives", code);
    // At least one record is allocated, so the second call gets a real buffer even when the count
    // is zero.
    drives.assign(dwCount ? dwCount : 1, _UI_NET_DRIVE_INFO{});
    code = pNet->GetNetworkDrives(drives.data(), &dwCount);
    if (code) return out.Step("GetNetworkDrives", code);
    // Cut to the count the second call returned, which drops the spare record when there are no
    // drives.
    drives.resize(dwCount);
    return 0;
}

DWORD ListAdapters(IUINetworkManager* pNet, StepPrinter& out,
                   std::vector<_NETWORK_ADAPTER_INFO>& adapters) {
    // Here the size is in bytes, unlike the record count of GetNetworkDrives, hence the divisions
    // and multiplications by the record size.
    int nSize = 0;
    DWORD code = pNet->QueryNetworkAdaptersInfo(nullptr, &nSize);
    if (QMErrorNumber(code) != QMERR_BUFFER_SMALL || nSize < 0)
        return out.Step("QueryNetworkAdaptersInfo", code);
    const size_t n = static_cast<size_t>(nSize) / sizeof(_NETWORK_ADAPTER_INFO);
    adapters.assign(n ? n : 1, _NETWORK_ADAPTER_INFO{});
    nSize = static_cast<int>(adapters.size() * sizeof(_NETWORK_ADAPTER_INFO));
    code = pNet->QueryNetworkAdaptersInfo(adapters.data(), &nSize);
    if (code) return out.Step("QueryNetworkAdaptersInfo", code);
    adapters.resize(static_cast<size_t>(nSize) / sizeof(_NETWORK_ADAPTER_INFO));
    return 0;
}

// Clearing bit 0x20 turns a lowercase letter into uppercase, so 'c' and 'C' both give 2. The
// argument must be a letter; nothing here checks it.
DWORD DriveNumber(char cLetter) {
    return static_cast<DWORD>((cLetter & ~0x20) - 'A');
}

// Moves drive `o.cDrive` to `o.cTo` with the path and old account that the
// listing gives; the new account is --user's, else the old one.
DWORD Move(IUINetworkManager* pNet, StepPrinter& out, const HostNetworkOptions& o) {
    std::vector<_UI_NET_DRIVE_INFO> drives;
    if (DWORD code = ListDrives(pNet, out, drives)) return code;
    // Uppercased the same way as in DriveNumber, so that it can be compared with the letters of
    // the listing.
    const BYTE cLetter = static_cast<BYTE>(o.cDrive & ~0x20);
    for (_UI_NET_DRIVE_INFO& d : drives) {
        if (d.cDriveLetter != cLetter) continue;
        // The three fields are passed on as terminated strings, so a terminator is forced into the
        // last character of each.
        d.szRemotePath[QM_NET_DRIVE_PATH_CHARS - 1] = 0;
        d.szUserName[QM_NET_DRIVE_USER_CHARS - 1] = 0;
        d.szPassword[QM_NET_DRIVE_PASSWORD_CHARS - 1] = 0;
        const std::u16string user = Utf8ToWide(o.user), password = Utf8ToWide(o.password);
        // Name and password are switched together: --user replaces both, otherwise both come from
        // the listing.
        return out.Step(
            "EditNetDriver",
            pNet->EditNetDriver(d.szRemotePath, DriveNumber(o.cDrive), DriveNumber(o.cTo),
                                d.szUserName, d.szPassword, o.bUser ? user.c_str() : d.szUserName,
                                o.bUser ? password.c_str() : d.szPassword));
    }
    out.Info(std::string("no network drive ") + static_cast<char>(cLetter) + ":");
    // No call is made for a drive that is not listed; the refusal is reported under the step's
    // name so that the output has the same form as a failed edit.
    return out.Step("EditNetDriver", QMMakeResult(0, QMERR_INVALID));
}

DWORD Change(IUINetworkManager* pNet, StepPrinter& out, const HostNetworkOptions& o) {
    using Action = HostNetworkOptions::Action;
    switch (o.action) {
        case Action::kList:
            return 0;
        case Action::kMap: {
            const std::u16string path = Utf8ToWide(o.path), user = Utf8ToWide(o.user),
                                 password = Utf8ToWide(o.password);
            // Null for both account arguments marks that no account was given, as distinct from an
            // empty name.
            return out.Step("MapNetworkDrive",
                            pNet->MapNetworkDrive(path.c_str(), DriveNumber(o.cDrive),
                                                  o.bUser ? user.c_str() : nullptr,
                                                  o.bUser ? password.c_str() : nullptr));
        }
        case Action::kUnmap:
            return out.Step("UnmapNetworkDrive", pNet->UnmapNetworkDrive(DriveNumber(o.cDrive)));
        case Action::kMove:
            return Move(pNet, out, o);
        case Action::kSet: {
            _UI_TCPIP_INFO info{};
            const std::u16string name = Utf8ToWide(o.adapter);
            // The name must be shorter than the field: copy() writes no terminator, and the zeroed
            // structure supplies it only if one character is left over.
            if (name.size() >= QM_TCPIP_NAME_CHARS)
                return out.Step("SetTcpIpData", QMMakeResult(0, QMERR_INVALID));
            name.copy(info.szAdapterName, name.size());
            info.dwAddressAuto = o.bDhcp;
            // The addresses go in as the options hold them, first octet in the top byte, without
            // the swap that the listed adapter records need.
            info.dwAddress = o.dwAddress;
            info.dwMask = o.dwMask;
            info.dwGateway = o.dwGateway;
            info.dwDnsAuto = o.bAutoDns;
            info.dwDns1 = o.dwDns1;
            info.dwDns2 = o.dwDns2;
            return out.Step("SetTcpIpData", pNet->SetTcpIpData(&info));
        }
    }
    return 0;
}

}  // namespace

bool ParseIPv4(const std::string& text, DWORD& out) {
    DWORD dwValue = 0;
    size_t at = 0;
    for (int part = 0; part < 4; ++part) {
        if (part && (at >= text.size() || text[at++] != '.')) return false;
        DWORD dwPart = 0;
        size_t digits = 0;
        // Reads up to four digits so that the check below can refuse a part that is too long, such
        // as "0001", even though its value is in range.
        while (at < text.size() && text[at] >= '0' && text[at] <= '9' && digits < 4) {
            dwPart = dwPart * 10 + static_cast<DWORD>(text[at++] - '0');
            ++digits;
        }
        if (!digits || digits > 3 || dwPart > 255) return false;
        dwValue = (dwValue << 8) | dwPart;
    }
    if (at != text.size()) return false;
    out = dwValue;
    return true;
}

DWORD RunNetworkRoad(CHostSession& session, const HostNetworkOptions& o) {
    StepPrinter out(session, "network", o.bJson);
    DWORD dwResult = 0;
    IUINetworkManager* pNet = MakeFeature<IUINetworkManager>(session, out, dwResult);
    if (!pNet) return dwResult;
    dwResult = Change(pNet, out, o);

    // The drives and adapters as they are now; never a password.
    std::vector<_UI_NET_DRIVE_INFO> drives;
    std::vector<_NETWORK_ADAPTER_INFO> adapters;
    // The listing runs even when the change failed, so the output shows the state that is left.
    // The adapters are asked for only if the drives were listed.
    DWORD dwList = ListDrives(pNet, out, drives);
    if (!dwList) dwList = ListAdapters(pNet, out, adapters);
    // The change's code wins; a listing failure counts only when the change succeeded.
    if (!dwResult) dwResult = dwList;
    std::string json = ",\"drives\":[";
    for (size_t i = 0; i < drives.size(); ++i) {
        const _UI_NET_DRIVE_INFO& d = drives[i];
        const std::string letter(1, static_cast<char>(d.cDriveLetter));
        const std::string path = Narrow(d.szRemotePath, QM_NET_DRIVE_PATH_CHARS);
        const std::string user = Narrow(d.szUserName, QM_NET_DRIVE_USER_CHARS);
        out.Info("drive " + letter + ": " + path + " user " + (user.empty() ? "-" : user) + " " +
                 std::to_string(d.dwKiB1) + " KiB " + std::to_string(d.dwKiB2) + " KiB");
        json += std::string(i ? "," : "") + "{\"letter\":" + JsonString(letter) +
                ",\"path\":" + JsonString(path) + ",\"user\":" + JsonString(user) +
                ",\"kib1\":" + std::to_string(d.dwKiB1) + ",\"kib2\":" + std::to_string(d.dwKiB2) +
                "}";
    }
    json += "],\"adapters\":[";
    for (size_t i = 0; i < adapters.size(); ++i) {
        const _NETWORK_ADAPTER_INFO& a = adapters[i];
        const std::string name = Narrow(a.szAdapterName, QM_ADAPTER_NAME_BYTES / sizeof(WCHAR));
        out.Info("adapter " + name + (a.dwAddressAuto ? " automatic " : " static ") +
                 DottedNetwork(a.dwAddress) + " mask " + DottedNetwork(a.dwMask) + " gateway " +
                 DottedNetwork(a.dwGateway) + (a.dwDnsAuto ? " automatic dns " : " dns ") +
                 DottedNetwork(a.dwDns1) + " " + DottedNetwork(a.dwDns2));
        json += std::string(i ? "," : "") + "{\"name\":" + JsonString(name) +
                ",\"dhcp\":" + (a.dwAddressAuto ? "true" : "false") +
                ",\"address\":" + JsonString(DottedNetwork(a.dwAddress)) +
                ",\"mask\":" + JsonString(DottedNetwork(a.dwMask)) +
                ",\"gateway\":" + JsonString(DottedNetwork(a.dwGateway)) +
                ",\"autoDns\":" + (a.dwDnsAuto ? "true" : "false") + ",\"dns\":[" +
                JsonString(DottedNetwork(a.dwDns1)) + "," + JsonString(DottedNetwork(a.dwDns2)) +
                "]}";
    }
    pNet->Release();
    // Closes the adapters array. Everything printed was copied into the vectors and the string, so
    // the manager can be released before this.
    out.FinalResult(dwResult, json + "]");
    return dwResult;
}
