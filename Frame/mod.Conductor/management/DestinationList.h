// CDestinationList: what the NAS device list and the cloud destinations
// share, written once over the interface, the size of one back-end record
// and the five command-pack slots: a new entry under a fresh GUID, two
// requests passed through, the number of entries and their list. Every
// slot is one synchronous back-end call on the caller's thread, without a
// lock; nothing is logged. The records are the back end's and pass unread.
#pragma once

#include <cstring>

#include "Platform.h"
#include "base/CUICommonImpl.h"
#include "base/ZeroedBuffer.h"

// One command-pack slot of the lists: (header, one pointer, 0).
using DestinationSlot = DWORD (ICommandPack::*)(const void* pHeader, void* pArg, DWORD dwZero);

// The back-end slots of one kind of destination, in the order of the
// interface's slots 29 to 32 (the count and the list both serve slot 32).
struct DestinationSlots {
    DestinationSlot create;
    DestinationSlot forwardA;
    DestinationSlot forwardB;
    DestinationSlot count;
    DestinationSlot list;
};

// The reply size of a list of `dwCapacity` records of `cbRecord` bytes, in
// 64 bits like the header's size field.
constexpr UINT64 DestinationReplySize(DWORD dwCapacity, size_t cbRecord) {
    return UINT64{dwCapacity} * cbRecord + sizeof(DWORD);
}

template <class I, size_t kRecordSize, const DestinationSlots& kSlots>
class CDestinationList : public CUICommonImpl<I> {
protected:
    using CUICommonImpl<I>::m_lpCommandPack;

    // A new GUID into *pGuid, made between CoInitialize and CoUninitialize
    // of the calling thread, then sent as the id of the new entry.
    DWORD CreateEntry(GUID* pGuid) {
        if (!m_lpCommandPack) return QM_ERROR(QMERR_NO_COMMAND_PACK);
        CoInitialize(nullptr);
        const DWORD hr = CoCreateGuid(pGuid);
        CoUninitialize();
        if (hr != 0) return QM_ERROR(QMERR_GUID_NOT_MADE);
        return Send(kSlots.create, 0, pGuid);
    }

    DWORD ForwardA(void* pArg) { return Forward(kSlots.forwardA, pArg); }
    DWORD ForwardB(void* pArg) { return Forward(kSlots.forwardB, pArg); }

    // Without an array: the number of entries. With one: *pCount is its
    // room; the records that fit are copied and the back end's number
    // written, 588 when it passes the room. A failure leaves both as they
    // were.
    DWORD GetList(void* pRecords, DWORD* pCount) {
        if (!pCount) return QM_ERROR(QMERR_INVALID);
        if (!m_lpCommandPack) return QM_ERROR(QMERR_NO_COMMAND_PACK);
        if (!pRecords) {
            DWORD dwCount = 0;
            const DWORD dwCode = Send(kSlots.count, sizeof(DWORD), &dwCount);
            if (dwCode == 0) *pCount = dwCount;
            return dwCode;
        }
        const DWORD dwCapacity = *pCount;
        const UINT64 cbReply = DestinationReplySize(dwCapacity, kRecordSize);
        std::unique_ptr<BYTE[]> pReply = ZeroedBuffer(cbReply);
        if (!pReply) return QM_ERROR(QMERR_ALLOC);
        const DWORD dwCode = Send(kSlots.list, cbReply, pReply.get());
        if (dwCode != 0) return dwCode;
        DWORD dwListed = 0;
        std::memcpy(&dwListed, pReply.get(), sizeof dwListed);
        // The reply and the GUI's array hold the room's worth: a number past
        // it is believed as the need, never as the records to copy.
        const DWORD dwCopied = dwListed < dwCapacity ? dwListed : dwCapacity;
        if (dwCopied)
            std::memcpy(pRecords, pReply.get() + sizeof(DWORD), size_t{dwCopied} * kRecordSize);
        *pCount = dwListed;
        return dwListed > dwCapacity ? QM_ERROR(QMERR_BUFFER_SMALL) : 0;
    }

private:
    DWORD Forward(DestinationSlot slot, void* pArg) {
        if (!m_lpCommandPack) return QM_ERROR(QMERR_NO_COMMAND_PACK);
        return Send(slot, 0, pArg);
    }
    DWORD Send(DestinationSlot slot, UINT64 cbSize, void* pArg) {
        const CommandHeader header{QM_VERSION_STAMP, cbSize};
        return (m_lpCommandPack->*slot)(&header, pArg, 0);
    }
};
