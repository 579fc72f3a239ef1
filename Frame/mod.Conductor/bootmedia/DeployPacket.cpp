// The checks of what the deployment server delivers, apart from the client
// so that they can be exercised on their own: nothing outside the delivered
// bytes is read, whatever sizes the packet claims.
#include <cstring>

#include "QMResult.h"
#include "bootmedia/DeployTask.h"

bool ParseDeployPacket(const BYTE* pPacket, DWORD cbPacket, DeployMessageHead& head,
                       const BYTE*& pData) {
    pData = nullptr;
    if (!pPacket || cbPacket < CMBK_HEADER_SIZE) return false;
    QueuedRequestHeader header;
    std::memcpy(&header, pPacket, sizeof header);
    const UINT64 total = header.dwTotalSize;
    const UINT64 offset = header.dwHeaderSize;
    if (total > cbPacket || offset >= total || offset + sizeof head > total) return false;
    std::memcpy(&head, pPacket + offset, sizeof head);
    if (offset + sizeof head + head.dwDataSize > total) return false;
    if (head.dwDataSize) pData = pPacket + offset + sizeof head;
    return true;
}

bool ReadDeployReply(const BYTE* pData, DWORD cbData, DeployReply& reply) {
    if (!pData || cbData < sizeof(DeployReply)) return false;
    std::memcpy(&reply, pData, sizeof reply);
    for (WCHAR c : reply.szMac)
        if (!c) return true;
    return false;
}

DWORD ReadDeployTaskText(const BYTE* pData, DWORD cbData, std::u16string& text) {
    text.clear();
    if (!pData || cbData < 4) return QM_ERROR(QMERR_BAD_ARGUMENT);
    DWORD result = 0;
    std::memcpy(&result, pData, 4);
    if (QMErrorNumber(result) != 0) return result;
    // The document must end inside the data.
    const size_t cch = (cbData - 4) / 2;
    std::u16string all(cch, u'\0');
    if (cch) std::memcpy(all.data(), pData + 4, cch * 2);
    const size_t len = all.find(u'\0');
    if (len == std::u16string::npos) return QM_ERROR(QMERR_BAD_ARGUMENT);
    all.resize(len);
    text = std::move(all);
    return result;
}
