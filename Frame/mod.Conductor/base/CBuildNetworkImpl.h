// CBuildNetworkImpl: the mixin level that gives a backup feature object
// IBuildNetwork, four forwarders to the back end for the network data kept
// under a task's GUID. It has no state of its own; its slots use the command
// pack of the common mixin.
//
// Base is the common mixin (CUICommonImpl), or a level above it, over a
// feature interface that derives from IBuildNetwork; over a class without
// that interface the four slots are the class's own virtual operations.
//
// Thread promises: the slots run on the caller's thread, take no lock and
// may be called from several threads at once.
#pragma once

#include <cstring>
#include <memory>
#include <new>

#include "IBuildNetwork.h"
#include "ICommandPack.h"
#include "NetworkLocationRecords.h"
#include "QMResult.h"
#include "frame/NamedMutexHolder.h"

namespace build_network_detail {

// The mutex each source file that includes this header makes when the
// library is loaded, and closes at unload.
struct LoadMutex {
    LoadMutex() { CreateNamedMutex(holder, u"_KR_BUILD_NETWORK_HPP_"); }
    CNamedMutexHolder holder;
};

}  // namespace build_network_detail

static build_network_detail::LoadMutex s_buildNetworkLoadMutex;

template <class Base>
class CBuildNetworkImpl : public Base {
public:
    CBuildNetworkImpl() = default;

    // slot 1. The reply is {u32 count, data}: room for *pSize bytes of data
    // behind the count when a buffer is given, else for the count alone.
    // The data copied never exceeds the caller's room, whatever count the
    // back end reports; *pSize becomes that count, also when the back end
    // failed.
    virtual DWORD GetBuildNetworkData(const GUID* pTaskId, BYTE* pBuffer, DWORD* pSize) {
        if (!this->m_lpCommandPack) return QM_ERROR(QMERR_NETWORK_NO_PACK);
        if (!pTaskId || !pSize) return QM_ERROR(QMERR_INVALID);
        const DWORD dwRoom = *pSize;
        _NETWORK_DATA_REQUEST request{};
        std::memcpy(&request.taskId, pTaskId, sizeof request.taskId);
        request.dwCapacity = dwRoom;
        // A room read as a signed value keeps the reply below 2 GiB + 4.
        const bool bWithData = pBuffer && static_cast<int32_t>(dwRoom) > 0;
        const DWORD cbReply = bWithData ? dwRoom + QM_NETWORK_DATA_HEAD : QM_NETWORK_DATA_HEAD;
        std::unique_ptr<BYTE[]> pReply(new (std::nothrow) BYTE[cbReply]());
        if (!pReply) return QM_ERROR(QMERR_ALLOC);
        const CommandHeader header{QM_VERSION_STAMP, cbReply};
        const DWORD dwResult =
            this->m_lpCommandPack->NetworkLocationOp190(&header, &request, pReply.get());
        DWORD dwCount = 0;
        std::memcpy(&dwCount, pReply.get(), sizeof dwCount);
        if (QMSucceeded(dwResult) && pBuffer) {
            const DWORD cbCopy =
                dwCount < cbReply - QM_NETWORK_DATA_HEAD ? dwCount : cbReply - QM_NETWORK_DATA_HEAD;
            if (cbCopy) std::memcpy(pBuffer, pReply.get() + QM_NETWORK_DATA_HEAD, cbCopy);
        }
        *pSize = dwCount;
        return dwResult;
    }

    // slot 2: the block {u32 size, data} to slot 193.
    virtual DWORD SetBuildNetworkData(const void* pData, DWORD dwSize) {
        if (!this->m_lpCommandPack) return QM_ERROR(QMERR_NETWORK_NO_PACK);
        if ((!pData && dwSize) || dwSize > 0xFFFFFFFFu - QM_NETWORK_DATA_HEAD)
            return QM_ERROR(QMERR_INVALID);
        const DWORD cbBlock = dwSize + QM_NETWORK_DATA_HEAD;
        std::unique_ptr<BYTE[]> pBlock(new (std::nothrow) BYTE[cbBlock]());
        if (!pBlock) return QM_ERROR(QMERR_ALLOC);
        std::memcpy(pBlock.get(), &dwSize, sizeof dwSize);
        if (dwSize) std::memcpy(pBlock.get() + QM_NETWORK_DATA_HEAD, pData, dwSize);
        return this->m_lpCommandPack->NetworkLocationList(QM_VERSION_STAMP, pBlock.get(), 0);
    }

    // slot 3: slot 191 with the task GUID.
    virtual DWORD FlushData2XmlFile(const GUID* pTaskId) {
        if (!this->m_lpCommandPack) return QM_ERROR(QMERR_NETWORK_NO_PACK);
        if (!pTaskId) return QM_ERROR(QMERR_INVALID);
        return this->m_lpCommandPack->NetworkLocationOp191(QM_VERSION_STAMP, pTaskId, 0);
    }

    // slot 4: slot 192 with the task GUID.
    virtual DWORD BuildNetworkSlot4(const GUID* pTaskId) {
        if (!this->m_lpCommandPack) return QM_ERROR(QMERR_NETWORK_NO_PACK);
        if (!pTaskId) return QM_ERROR(QMERR_INVALID);
        return this->m_lpCommandPack->NetworkLocationOp192(QM_VERSION_STAMP, pTaskId, 0);
    }

protected:
    ~CBuildNetworkImpl() = default;
};
