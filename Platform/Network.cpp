/*
 * Answers GetAdaptersInfo and Netbios from lists that the setters replace, instead of asking the
 * system. The calls read the lists under the store's lock and copy into the caller's buffer, so a
 * result does not change when the lists do. An adapter query usually takes two calls, one to learn
 * the size and one to fill the buffer.
 */
#include "Network.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace {

struct NetworkStore {
    std::mutex lock;
    std::vector<AdapterFact> adapters;
    std::vector<NetbiosFact> lanas;
    int nSizeLie = 0;
};

NetworkStore& Store() {
    static NetworkStore store;
    return store;
}

// Cuts the text to fit and ends it with a zero: a cchOut of 16 takes at most 15 bytes. cchOut must
// be at least 1, or the subtraction wraps.
void CopyText(char* pOut, size_t cchOut, const std::string& text) {
    const size_t n = std::min(text.size(), cchOut - 1);
    std::memcpy(pOut, text.data(), n);
    pOut[n] = 0;
}

}  // namespace

DWORD GetAdaptersInfo(IP_ADAPTER_INFO* pAdapterInfo, DWORD* pSize) {
    if (!pSize) return 87;
    NetworkStore& s = Store();
    std::lock_guard<std::mutex> g(s.lock);
    if (s.adapters.empty()) return ERROR_NO_DATA;
    size_t need = 0;
    // An adapter's first address lives inside its own record, so three addresses need two extra
    // entries, and one or none needs no extra.
    for (const AdapterFact& a : s.adapters)
        need += sizeof(IP_ADAPTER_INFO) +
                (a.ipv4.size() > 1 ? (a.ipv4.size() - 1) * sizeof(IP_ADDR_STRING) : 0);
    if (!pAdapterInfo || *pSize < need) {
        // The sum is signed because the lie may be negative. It alters only the reported size: a
        // need of 700 with a lie of -100 reports 600, and a retry with 600 is refused again.
        const int64_t reported = int64_t(need) + s.nSizeLie;
        *pSize = reported < 0 ? 0 : DWORD(reported);
        return ERROR_BUFFER_OVERFLOW;
    }
    BYTE* pBytes = reinterpret_cast<BYTE*>(pAdapterInfo);
    // The fill below relies on the zeros: they end each address chain and leave the address empty
    // for an adapter that has none.
    std::memset(pBytes, 0, need);
    // Adapters first, then the extra address entries behind them.
    IP_ADAPTER_INFO* pAdapters = pAdapterInfo;
    // One cursor serves all adapters in turn and uses exactly the entries counted in need. The
    // links point into this same buffer, so a copy of it elsewhere would still point here.
    IP_ADDR_STRING* pExtra = reinterpret_cast<IP_ADDR_STRING*>(pAdapters + s.adapters.size());
    for (size_t i = 0; i < s.adapters.size(); ++i) {
        const AdapterFact& a = s.adapters[i];
        IP_ADAPTER_INFO& out = pAdapters[i];
        out.Next = i + 1 < s.adapters.size() ? &pAdapters[i + 1] : nullptr;
        out.Index = DWORD(i + 1);
        out.AddressLength = UINT(std::min(a.address.size(), MAX_ADAPTER_ADDRESS_LENGTH));
        std::memcpy(out.Address, a.address.data(), out.AddressLength);
        CopyText(out.AdapterName, sizeof out.AdapterName, "eth" + std::to_string(i));
        IP_ADDR_STRING* pLast = &out.IpAddressList;
        if (!a.ipv4.empty()) CopyText(pLast->IpAddress, sizeof pLast->IpAddress, a.ipv4[0]);
        for (size_t k = 1; k < a.ipv4.size(); ++k) {
            IP_ADDR_STRING* pNext = pExtra++;
            CopyText(pNext->IpAddress, sizeof pNext->IpAddress, a.ipv4[k]);
            pLast->Next = pNext;
            pLast = pNext;
        }
    }
    *pSize = DWORD(need);
    return 0;
}

BYTE Netbios(NCB* pNcb) {
    if (!pNcb) return NRC_ILLCMD;
    NetworkStore& s = Store();
    std::lock_guard<std::mutex> g(s.lock);
    BYTE rc = NRC_GOODRET;
    switch (pNcb->ncb_command) {
        case NCBENUM: {
            if (!pNcb->ncb_buffer || pNcb->ncb_length < 1) {
                rc = NRC_BUFLEN;
                break;
            }
            // One byte is kept for the count, so a length of 4 has room for three numbers. Further
            // ones are dropped without an error, and the count tells how many were written.
            const size_t room = std::min<size_t>(pNcb->ncb_length - 1, MAX_LANA);
            const size_t n = std::min(s.lanas.size(), room);
            pNcb->ncb_buffer[0] = BYTE(n);
            for (size_t i = 0; i < n; ++i) pNcb->ncb_buffer[1 + i] = s.lanas[i].lana;
            break;
        }
        case NCBRESET: {
            auto it = std::find_if(s.lanas.begin(), s.lanas.end(),
                                   [&](const NetbiosFact& f) { return f.lana == pNcb->ncb_lana_num; });
            rc = it == s.lanas.end() ? NRC_BRIDGE : it->resetResult;
            break;
        }
        case NCBASTAT: {
            auto it = std::find_if(s.lanas.begin(), s.lanas.end(),
                                   [&](const NetbiosFact& f) { return f.lana == pNcb->ncb_lana_num; });
            if (it == s.lanas.end()) {
                rc = NRC_BRIDGE;
            } else if (!pNcb->ncb_buffer || pNcb->ncb_length < sizeof(ADAPTER_STATUS)) {
                rc = NRC_BUFLEN;
            } else {
                // The address fills the first six bytes, and the rest of the status reads as zero.
                std::memset(pNcb->ncb_buffer, 0, sizeof(ADAPTER_STATUS));
                std::memcpy(pNcb->ncb_buffer, it->address, 6);
            }
            break;
        }
        default:
            rc = NRC_ILLCMD;
    }
    // Refused commands store their code as well, so the field and the return value agree.
    pNcb->ncb_retcode = rc;
    return rc;
}

void SetAdapterFacts(const std::vector<AdapterFact>& adapters) {
    std::lock_guard<std::mutex> g(Store().lock);
    Store().adapters = adapters;
}
void SetNetbiosFacts(const std::vector<NetbiosFact>& lanas) {
    std::lock_guard<std::mutex> g(Store().lock);
    Store().lanas = lanas;
}
void SetAdapterSizeLieForTest(int nDelta) {
    std::lock_guard<std::mutex> g(Store().lock);
    Store().nSizeLie = nDelta;
}
// Clears the size lie too, which SetAdapterFacts leaves in force. Until adapters are set again,
// GetAdaptersInfo answers ERROR_NO_DATA.
void ResetNetworkFacts() {
    std::lock_guard<std::mutex> g(Store().lock);
    Store().adapters.clear();
    Store().lanas.clear();
    Store().nSizeLie = 0;
}
