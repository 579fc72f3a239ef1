// The root object's services that need no feature object: host lookups,
// single requests passed on to the command pack, the common context, the
// disk-list rescan and disk state, and two values of the back end. They run
// on the caller's thread, take no lock of the root object and queue nothing.
#include <cstring>
#include <string>

#include "Platform.h"
#include "RootServiceRecords.h"
#include "disk/VirtualDisk.h"
#include "frame/CodeLog.h"
#include "frame/Conductor.h"

namespace {

bool IsAsciiLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// A text into a record field of N characters with its terminator; false
// when it does not fit (the field is left as it was).
template <size_t N>
bool CopyRequestText(const WCHAR* pszText, WCHAR (&field)[N]) {
    const size_t len = WideLengthBounded(pszText, N);
    if (len >= N) return false;
    std::memcpy(field, pszText, len * sizeof(WCHAR));
    field[len] = 0;
    return true;
}

// An answer of the lookups into the caller's buffer of `cap` characters,
// with its terminator; false, nothing written, when it does not fit.
bool CopyAnswer(std::u16string_view text, WCHAR* pszOut, size_t cap) {
    if (text.size() >= cap) return false;
    std::memcpy(pszOut, text.data(), text.size() * sizeof(WCHAR));
    pszOut[text.size()] = 0;
    return true;
}

// The first steps of both host lookups: both pointers given, the sockets
// started (a failure logged with the slot's own line), and the text in
// narrow characters. A text that does not convert exactly would look up
// another host: refused.
DWORD StartLookup(const WCHAR* pszName, WCHAR* pszOut, bool bAddressSlot, std::string& narrow) {
    if (!pszName || !pszOut) return QM_ERROR(QMERR_INVALID);
    WSADATA data;
    const int nStartup = WSAStartup(MAKEWORD(2, 2), &data);
    if (nStartup != 0) {
        if (bAddressSlot)
            QM_LOG(3, "[Conductor] GetIPAddrByHostName WSAStartup failed: %d\n", nStartup);
        else
            QM_LOG(3, "[Conductor] WSAStartup failed: %d\n", nStartup);
        return QM_ERROR(QMERR_HOST_LOOKUP);
    }
    if (!WideToUtf8Exact(WideView(pszName), narrow)) return QM_ERROR(QMERR_INVALID);
    return 0;
}

}  // namespace

DWORD CConductor::ForwardEngineCall(UINT64 a, UINT64 b) {
    ICommandPack* pPack = EnsureCommandPack();
    if (!pPack) return QM_ERROR(QMERR_NO_CMDPACK_MODULE);
    return pPack->ForwardCall(a, b);
}

DWORD CConductor::ResolveHostName(const WCHAR* pszName, WCHAR* pszOut) {
    std::string narrow;
    const DWORD code = StartLookup(pszName, pszOut, false, narrow);
    if (code != 0) return code;
    const HOSTENT* pEntry;
    if (IsAsciiLetter(narrow.c_str()[0])) {
        QM_LOG(3, "[Conductor] Calling gethostbyname with %s\n", pszName);
        pEntry = gethostbyname(narrow.c_str());
    } else {
        QM_LOG(3, "[Conductor] Calling gethostbyaddr with %s\n", pszName);
        // The broadcast address parses to the failure value: refused alike.
        const DWORD dwAddress = inet_addr(narrow.c_str());
        if (dwAddress == INADDR_NONE) {
            QM_LOG(3, "[Conductor] The IPv4 address entered must be a legal address\n");
            return QM_ERROR(QMERR_HOST_LOOKUP);
        }
        pEntry =
            gethostbyaddr(reinterpret_cast<const char*>(&dwAddress), sizeof dwAddress, AF_INET);
    }
    if (!pEntry || !pEntry->h_name || !pEntry->h_name[0]) return QM_ERROR(QMERR_HOST_LOOKUP);

    std::u16string name;
    if (!Utf8ToWideExact(pEntry->h_name, name)) return QM_ERROR(QMERR_HOST_LOOKUP);
    const size_t dot = name.find(u'.');
    if (dot != std::u16string::npos) name.resize(dot);
    if (!CopyAnswer(name, pszOut, QM_HOST_SHORT_NAME_CHARS)) return QM_ERROR(QMERR_HOST_LOOKUP);
    return 0;
}

DWORD CConductor::GetIPAddrByHostName(const WCHAR* pszName, WCHAR* pszOut) {
    std::string narrow;
    const DWORD code = StartLookup(pszName, pszOut, true, narrow);
    if (code != 0) return code;
    const HOSTENT* pEntry = gethostbyname(narrow.c_str());
    if (!pEntry || pEntry->h_length != sizeof(IN_ADDR) || !pEntry->h_addr_list ||
        !pEntry->h_addr_list[0])
        return QM_ERROR(QMERR_HOST_LOOKUP);
    IN_ADDR address;
    std::memcpy(&address, pEntry->h_addr_list[0], sizeof address);
    const std::u16string text = Utf8ToWide(inet_ntoa(address));
    if (!CopyAnswer(text, pszOut, QM_IPV4_TEXT_CHARS)) return QM_ERROR(QMERR_HOST_LOOKUP);
    return 0;
}

DWORD CConductor::ForwardEngineQuery(void* a, void* b, int32_t n) {
    if (!a || n < 0) return QM_ERROR(QMERR_INVALID);
    ICommandPack* pPack = CommandPack();
    if (!pPack) return QM_ERROR(QMERR_NO_CMDPACK_MODULE);
    return pPack->ForwardEngineQuery(a, b, n);
}

DWORD CConductor::SendPathWithOption(const WCHAR* pszPath, DWORD dwOption) {
    if (!pszPath) return QM_ERROR(QMERR_INVALID);
    ICommandPack* pPack = CommandPack();
    if (!pPack) return QM_ERROR(QMERR_NO_CMDPACK_MODULE);
    _QM_PATH_OPTION_REQUEST record{};
    if (!CopyRequestText(pszPath, record.szPath)) return QM_ERROR(QMERR_INVALID);
    record.dwOption = dwOption;
    return pPack->SendPathWithOption(QM_VERSION_STAMP, &record, 0);
}

DWORD CConductor::SendPath(const WCHAR* pszPath) {
    if (!pszPath) return QM_ERROR(QMERR_INVALID);
    ICommandPack* pPack = CommandPack();
    if (!pPack) return QM_ERROR(QMERR_NO_CMDPACK_MODULE);
    _QM_PATH_REQUEST record{};
    if (!CopyRequestText(pszPath, record.szPath)) return QM_ERROR(QMERR_INVALID);
    return pPack->SendPath(QM_VERSION_STAMP, &record, 0);
}

DWORD CConductor::GetContext(void* pContext) {
    if (!pContext) return QM_ERROR(QMERR_INVALID);
    // Straight into the caller's buffer; the root's own copy stays.
    return RequestContext(QM_VERSION_STAMP, pContext);
}

DWORD CConductor::RequestAndReloadContext() {
    ICommandPack* pPack = CommandPack();
    if (!pPack) return QM_ERROR(QMERR_NO_COMMAND_PACK);
    const DWORD code = pPack->RootRequestReloadContext(QM_VERSION_STAMP, 0);
    FetchContext();  // its answer is not the slot's
    return code;
}

DWORD CConductor::RequestNoData() {
    ICommandPack* pPack = CommandPack();
    if (!pPack) return QM_ERROR(QMERR_NO_COMMAND_PACK);
    return pPack->RootRequestNoData(QM_VERSION_STAMP, 0);
}

DWORD CConductor::SubmitNamedRequest(const WCHAR* pszText) {
    ICommandPack* pPack = CommandPack();
    if (!pszText || !pPack) return QM_ERROR(QMERR_INVALID);
    _QM_NAMED_REQUEST record{};
    if (!CopyRequestText(pszText, record.szText)) return QM_ERROR(QMERR_INVALID);
    return pPack->SubmitNamedRequest(&record, QM_VERSION_STAMP, 0);
}

DWORD CConductor::SubmitNamedFlagRequest(const WCHAR* pszText, BYTE bFlag) {
    ICommandPack* pPack = CommandPack();
    if (!pszText || !pPack) return QM_ERROR(QMERR_INVALID);
    _QM_NAMED_FLAG_REQUEST record{};
    if (!CopyRequestText(pszText, record.szText)) return QM_ERROR(QMERR_INVALID);
    record.dwFlags = bFlag ? 1u : 0u;
    return pPack->SubmitNamedFlagRequest(&record, 0, 0);
}

DWORD CConductor::RefreshDiskList() {
    // One rescan through the library's own list: no module is loaded by
    // name for it.
    CVirtualDisk* pDiskList = DiskList();
    if (!pDiskList) return QM_ERROR(QMERR_INVALID);
    return pDiskList->RefreshDisk(-1);
}

DWORD CConductor::QueryDiskState(DWORD dwDiskNo, DWORD* pdwState) {
    if (!pdwState) return QM_ERROR(QMERR_INVALID);
    *pdwState = 1;
    CVirtualDisk* pDiskList = DiskList();
    if (!pDiskList) return QM_ERROR(QMERR_INVALID);
    *pdwState = pDiskList->IsDiskEmpty(dwDiskNo) ? 1 : 0;
    return 0;
}

DWORD CConductor::QueryEngineValueA() {
    ICommandPack* pPack = CommandPack();
    return pPack ? pPack->QueryEngineValueA() : 0;
}

DWORD CConductor::QueryEngineValueB() {
    ICommandPack* pPack = CommandPack();
    return pPack ? pPack->QueryEngineValueB() : 0;
}
