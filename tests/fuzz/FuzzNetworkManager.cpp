// libFuzzer harness for what the network manager reads from the network-drive
// library: the free-letter mask, the drive records with texts of any length
// (terminated, as the library hands them), and the adapter list with its
// returned size and names that need not be terminated; each answer comes
// with a result code from the input. The caller buffers are of a room from
// the input and exactly that size. Built by scripts/fuzz, not by CMake.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzBackEnd.h"
#include "management/NetworkManager.h"

namespace {

using fuzz_backend::TheInput;

unsigned Code() {
    return (TheInput().Number(1) & 3) == 0 ? TheInput().Number(4) : 0;
}

// Texts of the library: valid until the next inquiry.
std::vector<WCHAR> g_texts[3];

const WCHAR* Text(int i) {
    if ((TheInput().Number(1) & 3) == 0) return nullptr;
    g_texts[i].assign(TheInput().Number(2) % 600 + 1, 0);
    TheInput().Bytes(g_texts[i].data(), (g_texts[i].size() - 1) * sizeof(WCHAR));
    g_texts[i].back() = 0;
    return g_texts[i].data();
}

unsigned Available() {
    return TheInput().Number(4);
}
unsigned Inquiry(int nDrive, _NETWORK_DRIVE* pDrive) {
    if (nDrive < 0 || nDrive > 25) std::abort();
    if (unsigned c = Code()) return c;
    pDrive->dwIsNetworkDrive = TheInput().Number(1) & 1;
    TheInput().Bytes(&pDrive->u64Bytes1, 16);
    pDrive->pszRemotePath = Text(0);
    pDrive->pszUserName = Text(1);
    pDrive->pszPassword = Text(2);
    return 0;
}
unsigned Map(const WCHAR*, int, const WCHAR*, const WCHAR*) {
    return Code();
}
unsigned Unmap(int) {
    return Code();
}
unsigned Set(_NETWORK_SET* pSet) {
    if (!pSet->pszAdapterName) std::abort();
    return Code();
}
unsigned Query(_NETWORK_ADAPTER_INFO* pBuffer, int nSize, int* pReturned) {
    if (nSize != QM_NET_ADAPTER_BUFFER_BYTES) std::abort();
    if (unsigned c = Code()) return c;
    const size_t cb = TheInput().Number(2) % (QM_NET_ADAPTER_BUFFER_BYTES + 1);
    TheInput().Bytes(pBuffer, cb);
    const uint32_t r = TheInput().Number(4);
    // Mostly a believable size, sometimes any.
    *pReturned = (r & 1) ? static_cast<int>(r) : static_cast<int>((r >> 1) % 21) * 812;
    return 0;
}

FARPROC Resolve(const char* pszExport) {
    const std::string name = pszExport;
    if (name == "GetAvailableDrives") return reinterpret_cast<FARPROC>(&Available);
    if (name == "InquiryDriveState") return reinterpret_cast<FARPROC>(&Inquiry);
    if (name == "MapNetworkDrive") return reinterpret_cast<FARPROC>(&Map);
    if (name == "UnmapNetworkDrive") return reinterpret_cast<FARPROC>(&Unmap);
    if (name == "SetTcpIpData") return reinterpret_cast<FARPROC>(&Set);
    if (name == "QueryNetworkAdaptersInfo") return reinterpret_cast<FARPROC>(&Query);
    return nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    SetNetworkExportResolver(&Resolve);
    TheInput().Reset(data, size);
    CNetworkManager* obj = new CNetworkManager;

    const DWORD dwRoom = TheInput().Number(1) % 4;
    std::vector<_UI_NET_DRIVE_INFO> drives(dwRoom);
    DWORD dwCount = dwRoom;
    obj->GetNetworkDrives(dwRoom ? drives.data() : nullptr, &dwCount);
    obj->EditNetDriver(u"\\\\a\\b", 1, 2, u"u", u"p", nullptr, nullptr);

    for (int round = 0; round < 3; ++round) {
        const size_t n = TheInput().Number(1) % 22;
        std::vector<_NETWORK_ADAPTER_INFO> adapters(n);
        int nSize = static_cast<int>(n * sizeof(_NETWORK_ADAPTER_INFO));
        if (obj->QueryNetworkAdaptersInfo(n ? adapters.data() : nullptr, &nSize) == 0 &&
            (nSize < 0 || static_cast<size_t>(nSize) > n * sizeof(_NETWORK_ADAPTER_INFO)))
            std::abort();
        _UI_TCPIP_INFO info{};
        TheInput().Bytes(&info, sizeof info);
        obj->SetTcpIpData(&info);
    }
    obj->Release();
    return 0;
}
