// The operations of CUIVMDiskOperationImpl (included by CUIVMDiskOperationImpl.h).
#pragma once

#include <algorithm>

#include "Platform.h"
#include "StringUtil.h"

namespace vm_detail {

// A buffer of n elements, or false when it cannot be had.
template <class T>
bool Allocate(std::vector<T>& v, size_t n) {
    try {
        v.assign(n, T{});
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
    return true;
}

// The record count a list reply starts with.
inline DWORD ReplyCount(const std::vector<BYTE>& reply) {
    DWORD n = 0;
    if (reply.size() >= sizeof n) std::memcpy(&n, reply.data(), sizeof n);
    return n;
}

// Records copied out of a {u32 count, records} reply: no more than the reply
// says, the reply holds and `dwMax` allows.
template <class T>
std::vector<T> ReplyRecords(const std::vector<BYTE>& reply, DWORD dwMax) {
    const size_t held =
        reply.size() < sizeof(DWORD) ? 0 : (reply.size() - sizeof(DWORD)) / sizeof(T);
    const size_t n = std::min<size_t>({size_t{ReplyCount(reply)}, held, size_t{dwMax}});
    std::vector<T> out;
    if (!Allocate(out, n)) return {};
    if (n) std::memcpy(out.data(), reply.data() + sizeof(DWORD), n * sizeof(T));
    return out;
}

// The room of a {u32 count, n records} reply with a few spare bytes, as the
// back end is asked for it: n x size + size + 4.
template <class T>
UINT64 ListReplyBytes(DWORD n) {
    return UINT64{n} * sizeof(T) + sizeof(T) + sizeof(DWORD);
}

// A machine name becomes part of folder and file names: no separators.
inline bool IsSafeMachineName(const WCHAR* pName) {
    for (size_t i = 0; i < VM_TEXT_CHARS - 1 && pName[i]; ++i)
        if (pName[i] == u'\\' || pName[i] == u'/' || pName[i] == u':') return false;
    return true;
}

}  // namespace vm_detail

template <class B, int flag>
DWORD CUIVMDiskOperationImpl<B, flag>::SelectVMDiskPartition(DWORD dwFormat, DWORD dwKind,
                                                             const VMDiskArrayElement* pDisks,
                                                             DWORD dwCount, DWORD dwOption) {
    if (!pDisks) return VMERR_SELECT_NO_DISKS;
    // Checked before anything changes: the check request has room for 64
    // disks, and an element must hold the records it counts.
    if (dwCount > VM_MAX_DISKS) return QM_ERROR(QMERR_BAD_ARGUMENT);
    for (DWORD i = 0; i < dwCount; ++i)
        if (!pDisks[i].pPartitions && pDisks[i].dwPartitionCount)
            return QM_ERROR(QMERR_BAD_ARGUMENT);

    m_vmConfig.dwDiskFormat = dwFormat;
    m_vmConfig.dwMachineKind = dwKind;
    ClearVMDisks();
    const bool bRawCopy = this->m_dwSectorBySector != 0;
    try {
        m_vmDisks.reserve(dwCount);
        for (DWORD i = 0; i < dwCount; ++i) {
            const VMDiskArrayElement& element = pDisks[i];
            VMDiskEntry& disk = m_vmDisks.emplace_back();
            disk.sourceDisk = element.diskInfo;
            const BYTE cGpt = element.diskInfo.cGpt;
            VMDiskSetting& setting = disk.setting;
            setting.dwBytesPerSector = VM_SECTOR_BYTES;
            setting.nControllerType = VM_CONTROLLER_UNDECIDED;
            if (cGpt) setting.dwFlags |= VM_DISK_GPT;

            UINT64 u64Full = 0, u64Need = 0;
            disk.partitions.reserve(element.dwPartitionCount);
            for (DWORD j = 0; j < element.dwPartitionCount; ++j) {
                _UI_PARTITION_INFO rec = element.pPartitions[j];
                const VMPartitionBytes bytes = VMPartitionSize(rec, bRawCopy);
                rec.dwState5 = bRawCopy ? 1 : 0;  // the full-size mark
                u64Full = SaturatingAdd(u64Full, bytes.u64Full);
                u64Need = SaturatingAdd(u64Need, bytes.u64Need);
                disk.partitions.push_back(rec);
                QM_LOG(1, "[Conductor]VM Sel disk(Disk %d Partition %d DrvLetter %C \n)",
                       rec.cDiskNo, rec.cPartNo, rec.cDriveLetter);
            }

            const UINT64 u64DiskBytes = VMDiskBytesFor(u64Full);
            UINT64 u64Sectors = u64DiskBytes / VM_SECTOR_BYTES;
            DWORD dwType = VM_CONTROLLER_UNDECIDED;
            if (GetVMDiskTypeLimits(dwKind, i, u64Need, &dwType, dwOption, cGpt)) {
                UINT64 u64Max = 0;
                if (!QMSucceeded(AskVMMaxSectors(dwKind, dwType, dwOption, cGpt, &u64Max)))
                    u64Max = 0;
                u64Sectors = std::min(u64DiskBytes, SaturatingMul(u64Max, VM_SECTOR_BYTES)) /
                             VM_SECTOR_BYTES;
            }
            QM_LOG(1, "[Conductor]VM disk size(Disk:%d, %I64d \n)", i, u64Sectors);
            setting.nDiskSize = u64Sectors;
            setting.dwHeads = 255;
            setting.dwSectorsPerTrack = 63;
            disk.u64NeededSectors = u64Need / VM_SECTOR_BYTES;
            RebuildVMDiskLayout(i);
        }
    } catch (const std::bad_alloc&) {
        ClearVMDisks();
        return QM_ERROR(QMERR_NO_MEMORY);
    }
    this->m_dwOperationMode = DISK_OP_MODE_VIRTUAL_MACHINE;
    return 0;
}

template <class B, int flag>
DWORD CUIVMDiskOperationImpl<B, flag>::RebuildVMDiskLayout(DWORD dwIndex) {
    VMDiskEntry* pDisk = FindVMDisk(dwIndex);
    if (!pDisk) return QM_ERROR(QMERR_BAD_ARGUMENT);
    std::unique_ptr<VMDiskLayoutContext> pContext(new (std::nothrow) VMDiskLayoutContext());
    if (!pContext) return QM_ERROR(QMERR_NO_MEMORY);
    const DWORD code = BuildVMDiskLayout(*pContext, pDisk->sourceDisk.cDiskNo, dwIndex);
    pDisk->pLayout = std::move(pContext);
    return code;
}

template <class B, int flag>
DWORD CUIVMDiskOperationImpl<B, flag>::GetVMEntryList(VMEntryRecord* pOut, DWORD* pCount) {
    if (!pCount) return QM_ERROR(QMERR_BAD_ARGUMENT);
    // The caller's room, kept: the back end's count goes into *pCount below.
    const DWORD dwRoom = *pCount;
    ICommandPack* pPack = this->m_lpCommandPack;
    if (m_vmEntries.empty()) {
        if (!pPack) return QM_ERROR(QMERR_NO_COMMAND_PACK);
        DWORD dwCount = 0;
        CommandHeader header = VMHeader(sizeof dwCount);
        const DWORD code = pPack->VMSetting255(&header, &dwCount, 0);
        *pCount = dwCount;
        if (!QMSucceeded(code)) return code;
        dwCount = std::min(dwCount, VM_BACKEND_LIST_LIMIT);
        std::vector<BYTE> reply;
        if (!vm_detail::Allocate(reply, vm_detail::ListReplyBytes<VMEntryRecord>(dwCount)))
            return QM_ERROR(QMERR_NO_MEMORY);
        header = VMHeader(reply.size());
        if (DWORD c = pPack->VMSetting256(&header, dwCount, reply.data(), 0); !QMSucceeded(c))
            return c;
        m_vmEntries = vm_detail::ReplyRecords<VMEntryRecord>(reply, dwCount);
        // The back end's names, terminated within their field.
        for (VMEntryRecord& entry : m_vmEntries) entry.szName[VM_ENTRY_NAME_CHARS - 1] = 0;
        this->m_dwOperationMode = DISK_OP_MODE_VIRTUAL_MACHINE;
    }
    const DWORD dwCached = static_cast<DWORD>(m_vmEntries.size());
    *pCount = dwCached;
    if (!pOut || dwRoom < dwCached) return VMERR_ENTRY_LIST_ROOM;
    for (DWORD i = 0; i < dwCached; ++i) {
        VMEntryRecord& out = pOut[i];
        out.dwId = m_vmEntries[i].dwId;
        WStrCopyField(out.szName, VM_ENTRY_NAME_CHARS, m_vmEntries[i].szName);
        out.dwValue204 = m_vmEntries[i].dwValue204;
        out.dwValue208 = m_vmEntries[i].dwValue208;
    }
    return 0;
}

template <class B, int flag>
DWORD CUIVMDiskOperationImpl<B, flag>::GetVMGuestType(DWORD* pId, WCHAR* pText, DWORD dwCapacity) {
    ICommandPack* pPack = this->m_lpCommandPack;
    if (!pPack) return QM_ERROR(QMERR_NO_COMMAND_PACK);
    BYTE reply[VM_GUEST_REPLY_BYTES] = {};
    CommandHeader header = VMHeader(sizeof reply);
    if (DWORD code = pPack->VMSetting258(&header, &m_vmSourceOS, reply, 0); !QMSucceeded(code))
        return code;
    DWORD dwId = 0;
    std::memcpy(&dwId, reply, sizeof dwId);
    if (pId) *pId = dwId;
    m_vmConfig.dwGuestSystemId = dwId;
    if (!pText || !dwCapacity) return 0;
    // The text comes into a buffer of the level's own and goes to the
    // caller terminated within the room given.
    const DWORD dwAsk = std::min(dwCapacity, VM_GUEST_TEXT_LIMIT);
    std::vector<WCHAR> text;
    if (!vm_detail::Allocate(text, dwAsk)) return QM_ERROR(QMERR_NO_MEMORY);
    header = VMHeader(UINT64{dwAsk} * sizeof(WCHAR));
    const DWORD code = pPack->VMSetting261(&header, dwId, text.data(), 0);
    WStrCopyField(pText, dwAsk, QMSucceeded(code) ? text.data() : u"");
    return code;
}

template <class B, int flag>
DWORD CUIVMDiskOperationImpl<B, flag>::GetVMValueList(DWORD dwValue, VMValueListRecord* pOut,
                                                      DWORD* pCount) {
    ICommandPack* pPack = this->m_lpCommandPack;
    if (!pPack) return QM_ERROR(QMERR_NO_COMMAND_PACK);
    DWORD dwCount = 0;
    CommandHeader header = VMHeader(sizeof dwCount);
    if (DWORD code = pPack->VMSetting259(&header, dwValue, &dwCount, 0); !QMSucceeded(code))
        return code;
    dwCount = std::min(dwCount, VM_BACKEND_LIST_LIMIT);
    if (!pOut || !pCount || *pCount < dwCount) {
        if (pCount) *pCount = dwCount;
        return VMERR_VALUE_LIST_ROOM;
    }
    // The caller's room may be far larger than the list: ask for the list.
    const DWORD dwAsk = std::max(dwCount, std::min(*pCount, VM_BACKEND_LIST_LIMIT));
    std::vector<BYTE> reply;
    if (!vm_detail::Allocate(reply, vm_detail::ListReplyBytes<VMValueListRecord>(dwAsk)))
        return QM_ERROR(QMERR_NO_MEMORY);
    VMValueListRequest request{};
    request.dwCapacity = dwAsk;
    request.dwValue = dwValue;
    request.os = m_vmSourceOS;
    header = VMHeader(reply.size());
    const DWORD code = pPack->VMSetting260(&header, &request, reply.data(), 0);
    if (QMSucceeded(code)) {
        const auto records = vm_detail::ReplyRecords<VMValueListRecord>(reply, *pCount);
        if (!records.empty())
            std::memcpy(pOut, records.data(), records.size() * sizeof(VMValueListRecord));
    }
    *pCount = dwCount;
    return code;
}

template <class B, int flag>
DWORD CUIVMDiskOperationImpl<B, flag>::SetVMName(const WCHAR* pName) {
    if (!pName) return VMERR_NAME_MISSING;
    if (!vm_detail::IsSafeMachineName(pName)) return QM_ERROR(QMERR_BAD_ARGUMENT);
    WStrCopyField(m_vmConfig.szMachineName, VM_TEXT_CHARS, pName);
    return 0;
}

template <class B, int flag>
DWORD CUIVMDiskOperationImpl<B, flag>::CheckVMConfig(const VMConfigBlock* pConfig, BYTE* pReply) {
    if (!pConfig || !pReply) return QM_ERROR(QMERR_BAD_ARGUMENT);
    const DWORD dwNotAsked = VM_CHECK_NOT_ASKED;
    std::memcpy(pReply, &dwNotAsked, sizeof dwNotAsked);
    BYTE hardware[VM_HARDWARE_REPLY_BYTES] = {};
    DWORD v1 = 0, v2 = 0, v3 = 0;
    if (DWORD code = GetVMHardwareDefaults(pConfig->dwMachineKind, pConfig->dwGuestSystemId,
                                           hardware, &v1, &v2, &v3);
        !QMSucceeded(code))
        return code;
    std::unique_ptr<VMCheckConfigRequest> pRequest(new (std::nothrow) VMCheckConfigRequest());
    if (!pRequest) return QM_ERROR(QMERR_NO_MEMORY);
    pRequest->config = *pConfig;
    const size_t n = std::min(m_vmDisks.size(), VM_MAX_DISKS);
    pRequest->dwDiskCount = static_cast<DWORD>(n);
    for (size_t i = 0; i < n; ++i) {
        pRequest->u64DiskSectors[i] = m_vmDisks[i].setting.nDiskSize;
        pRequest->cGpt[i] = (m_vmDisks[i].setting.dwFlags & VM_DISK_GPT) ? 1 : 0;
    }
    pRequest->cBootSwitch = VMBootSwitch();
    BYTE answer[VM_CHECK_REPLY_BYTES] = {};
    CommandHeader header = VMHeader(sizeof answer);
    const DWORD code = this->m_lpCommandPack->VMSetting262(&header, pRequest.get(), answer, 0);
    std::memcpy(pReply, answer, sizeof answer);
    return code;
}

template <class B, int flag>
DWORD CUIVMDiskOperationImpl<B, flag>::GetVMDiskTypeLimits(DWORD dwKind, DWORD dwIndex,
                                                           UINT64 u64NeededBytes, DWORD* pOut,
                                                           DWORD dwOption, BYTE cGpt) {
    DWORD dwOwnOut = 0;
    if (!pOut) pOut = &dwOwnOut;
    *pOut = VM_CONTROLLER_UNDECIDED;
    ICommandPack* pPack = this->m_lpCommandPack;
    if (!pPack) return 0;
    const VMDiskQueryRequest request{dwKind, VM_CONTROLLER_UNDECIDED, dwOption, cGpt};
    VMDiskTypeReply reply{};
    CommandHeader header = VMHeader(sizeof reply);
    if (!QMSucceeded(pPack->VMSetting267(&header, &request, &reply, 0))) return 0;
    *pOut = 1;
    DWORD dwFound = 0;
    std::vector<DWORD> types;
    // The reply holds five entries whatever count it gives.
    const DWORD n = std::min<DWORD>(DWORD{reply.dwCount}, VM_DISK_TYPE_ENTRIES);
    for (DWORD i = 0; i < n; ++i) {
        if (reply.entries[i].u64MaxSectors <= u64NeededBytes / VM_SECTOR_BYTES) continue;
        dwFound = 1;
        if (reply.entries[i].dwType == VM_DISK_TYPE_PREFERRED) *pOut = 0;
        types.push_back(reply.entries[i].dwType);
    }
    if (VMDiskEntry* pDisk = FindVMDisk(dwIndex); pDisk && !types.empty())
        pDisk->diskTypes = std::move(types);
    return dwFound;
}

template <class B, int flag>
DWORD CUIVMDiskOperationImpl<B, flag>::GetVMHardwareDefaults(DWORD dwKind, DWORD dwGuestId,
                                                             BYTE* pReply36, DWORD* pValue1,
                                                             DWORD* pValue2, DWORD* pValue3) {
    DWORD code = QM_ERROR(QMERR_NO_COMMAND_PACK);
    if (ICommandPack* pPack = this->m_lpCommandPack) {
        const VMHardwareRequest request{dwGuestId, dwKind};
        BYTE reply[VM_HARDWARE_REPLY_BYTES] = {};
        CommandHeader header = VMHeader(sizeof reply);
        code = pPack->VMSetting263(&header, &request, reply, 0);
        if (pReply36) std::memcpy(pReply36, reply, sizeof reply);
    }
    if (pValue1) *pValue1 = m_vmConfig.dwHardware1;
    if (pValue2) *pValue2 = m_vmConfig.dwHardware2;
    if (pValue3) *pValue3 = m_vmConfig.dwHardware3;
    return code;
}

template <class B, int flag>
DWORD CUIVMDiskOperationImpl<B, flag>::GetVMControllerList(DWORD dwA, DWORD dwB, DWORD dwIndex,
                                                           VMControllerRecord* pOut,
                                                           DWORD* pCount) {
    const VMDiskEntry* pDisk = FindVMDisk(dwIndex);
    if (!pDisk || !pCount) return QM_ERROR(QMERR_BAD_ARGUMENT);
    ICommandPack* pPack = this->m_lpCommandPack;
    if (!pPack) return QM_ERROR(QMERR_NO_COMMAND_PACK);
    if (dwIndex == 0) m_dwVMControllerPlaces = 0;
    VMControllerRequest request{};
    request.dwB = dwB;
    request.dwA = dwA;
    request.dwUsedPlaces = m_dwVMControllerPlaces;
    request.u64DiskSectors = pDisk->setting.nDiskSize;
    request.cGpt = (pDisk->setting.dwFlags & VM_DISK_GPT) ? 1 : 0;
    request.cBootSwitch = VMBootSwitch();
    DWORD dwCount = 0;
    CommandHeader header = VMHeader(sizeof dwCount);
    if (DWORD code = pPack->VMSetting264(&header, &request, &dwCount, 0); !QMSucceeded(code))
        return code;
    dwCount = std::min(dwCount, VM_BACKEND_LIST_LIMIT);
    if (dwCount > *pCount) {
        *pCount = dwCount;
        return VMERR_CONTROLLER_ROOM;
    }
    if (!pOut && dwCount) return QM_ERROR(QMERR_BAD_ARGUMENT);
    std::vector<BYTE> reply;
    if (!vm_detail::Allocate(reply, vm_detail::ListReplyBytes<VMControllerRecord>(dwCount)))
        return QM_ERROR(QMERR_NO_MEMORY);
    request.dwRecordCount = dwCount;
    header = VMHeader(reply.size());
    const DWORD code = pPack->VMSetting265(&header, &request, reply.data(), 0);
    if (QMSucceeded(code)) {
        m_vmControllers = vm_detail::ReplyRecords<VMControllerRecord>(reply, dwCount);
        if (!m_vmControllers.empty())
            std::memcpy(pOut, m_vmControllers.data(),
                        m_vmControllers.size() * sizeof(VMControllerRecord));
        for (const VMControllerRecord& r : m_vmControllers)
            if (r.dwValue0 == 0 && r.dwValue104 != 0) ++m_dwVMControllerPlaces;
    }
    *pCount = dwCount;
    return code;
}

template <class B, int flag>
DWORD CUIVMDiskOperationImpl<B, flag>::AskVMMaxSectors(DWORD dwValue1, DWORD dwValue2,
                                                       DWORD dwOption, BYTE cGpt,
                                                       UINT64* pSectors) {
    *pSectors = 0;
    ICommandPack* pPack = this->m_lpCommandPack;
    if (!pPack) return QM_ERROR(QMERR_NO_COMMAND_PACK);
    const VMDiskQueryRequest request{dwValue1, dwValue2, dwOption, cGpt};
    UINT64 u64Max = 0;
    CommandHeader header = VMHeader(sizeof u64Max);
    const DWORD code = pPack->GetVMDiskSizeRange(&header, &request, &u64Max, 0);
    if (QMSucceeded(code)) *pSectors = u64Max;
    return code;
}

template <class B, int flag>
DWORD CUIVMDiskOperationImpl<B, flag>::GetVMDiskSizeRange(DWORD dwValue1, DWORD dwValue2,
                                                          DWORD dwIndex, UINT64* pMin, UINT64* pMax,
                                                          UINT64* pRecommended, DWORD dwOption) {
    const VMDiskEntry* pDisk = FindVMDisk(dwIndex);
    if (!pDisk) return VMERR_SIZE_RANGE_INDEX;
    if (!pMin || !pMax || !pRecommended) return QM_ERROR(QMERR_BAD_ARGUMENT);
    UINT64 u64MaxSectors = 0;
    if (DWORD code =
            AskVMMaxSectors(dwValue1, dwValue2, dwOption, pDisk->sourceDisk.cGpt, &u64MaxSectors);
        !QMSucceeded(code))
        return code;
    const UINT64 u64Max = SaturatingMul(u64MaxSectors, VM_SECTOR_BYTES);
    *pMax = u64Max;
    *pRecommended = std::min(SaturatingMul(pDisk->setting.nDiskSize, VM_SECTOR_BYTES), u64Max);
    UINT64 u64Need = 0, u64Full = 0;
    for (const _UI_PARTITION_INFO& rec : pDisk->partitions) {
        const VMPartitionBytes bytes = VMPartitionSize(rec, false);
        u64Need = SaturatingAdd(u64Need, bytes.u64Need);
        u64Full = SaturatingAdd(u64Full, bytes.u64Full);
    }
    if (this->m_dwSectorBySector) u64Need = u64Full;
    *pMin = std::min(VMDiskBytesFor(u64Need), u64Max);
    if (*pMin == u64Max) *pRecommended = u64Max;
    QM_LOG(1, "[Conductor]VM get disk size(Min:%I64d, Max:%I64d, Recommend:%I64d)", *pMin, *pMax,
           *pRecommended);
    return 0;
}

template <class B, int flag>
DWORD CUIVMDiskOperationImpl<B, flag>::SetVMDiskInfo(DWORD dwIndex, const VMDiskSetting* pSetting) {
    VMDiskEntry* pDisk = FindVMDisk(dwIndex);
    if (!pDisk) return VMERR_SET_INFO_INDEX;
    if (!pSetting) return QM_ERROR(QMERR_INVALID);
    VMDiskSetting setting = *pSetting;
    setting.nDiskSize >>= 9;
    pDisk->setting = setting;
    QM_LOG(1, "[Conductor]Set VM disk info(nControllerType:%d \n)", setting.nControllerType);
    QM_LOG(1, "[Conductor]Set VM disk info(nDiskSize:%I64d \n)", setting.nDiskSize);
    QM_LOG(1, "[Conductor]Set VM disk info(bSplit:%d \n)",
           (setting.dwFlags & VM_DISK_SPLIT) ? 1 : 0);
    QM_LOG(1, "[Conductor]Set VM disk info(bAllocateAll:%d \n)",
           (setting.dwFlags & VM_DISK_ALLOCATE_ALL) ? 1 : 0);
    QM_LOG(1, "[Conductor]Set VM disk info(bBootDisk:%d \n)",
           (setting.dwFlags & VM_DISK_BOOT) ? 1 : 0);
    return 0;
}

template <class B, int flag>
DWORD CUIVMDiskOperationImpl<B, flag>::GetVMDiskInfo(DWORD dwIndex, VMDiskSetting* pOut) {
    const VMDiskEntry* pDisk = FindVMDisk(dwIndex);
    if (!pDisk) return VMERR_GET_INFO_INDEX;
    if (!pOut) return QM_ERROR(QMERR_INVALID);
    *pOut = pDisk->setting;
    QM_LOG(1, "[Conductor]Get VM disk Info(disk index:%d, size:%I64d, ctrlType:%d\n)", dwIndex,
           pDisk->setting.nDiskSize, pDisk->setting.nControllerType);
    return 0;
}

template <class B, int flag>
DWORD CUIVMDiskOperationImpl<B, flag>::SendVMDiskBytes(DWORD dwValue, UINT64 u64Bytes,
                                                       BYTE* pReply4, DWORD dwValue2, BYTE cFlag) {
    ICommandPack* pPack = this->m_lpCommandPack;
    if (!pPack) return QM_ERROR(QMERR_NO_COMMAND_PACK);
    const VMDiskBytesRequest request{dwValue, u64Bytes >> 9, dwValue2, cFlag};
    BYTE reply[VM_SMALL_REPLY_BYTES] = {};
    CommandHeader header = VMHeader(sizeof reply);
    const DWORD code = pPack->SetVMDiskBytes(&header, &request, reply, 0);
    if (pReply4) std::memcpy(pReply4, reply, sizeof reply);
    return code;
}

template <class B, int flag>
DWORD CUIVMDiskOperationImpl<B, flag>::SendVMValuePair(DWORD dwA, DWORD dwB, BYTE* pReply4) {
    ICommandPack* pPack = this->m_lpCommandPack;
    if (!pPack) return QM_ERROR(QMERR_NO_COMMAND_PACK);
    const VMValuePairRequest request{dwA, dwB};
    BYTE reply[VM_SMALL_REPLY_BYTES] = {};
    CommandHeader header = VMHeader(sizeof reply);
    const DWORD code = pPack->VMSetting269(&header, &request, reply, 0);
    if (pReply4) std::memcpy(pReply4, reply, sizeof reply);
    return code;
}

template <class B, int flag>
DWORD CUIVMDiskOperationImpl<B, flag>::GetVMImageSize(UINT64* pOut) {
    if (m_vmDisks.empty()) return VMERR_IMAGE_SIZE_NO_DISKS;
    if (!pOut) return QM_ERROR(QMERR_BAD_ARGUMENT);
    UINT64 u64Sectors = 0;
    for (const VMDiskEntry& disk : m_vmDisks)
        u64Sectors = SaturatingAdd(u64Sectors, (disk.setting.dwFlags & VM_DISK_ALLOCATE_ALL)
                                                   ? disk.setting.nDiskSize
                                                   : disk.u64NeededSectors);
    *pOut = SaturatingAdd(SaturatingMul(u64Sectors, VM_SECTOR_BYTES), VM_IMAGE_SPARE_BYTES);
    QM_LOG(1, "[Conductor]VM get img size:%I64d", *pOut);
    return 0;
}

template <class B, int flag>
DWORD CUIVMDiskOperationImpl<B, flag>::SetVMDiskSize(DWORD dwIndex, UINT64 u64Bytes) {
    VMDiskEntry* pDisk = FindVMDisk(dwIndex);
    if (!pDisk) return VMERR_SET_SIZE_INDEX;
    pDisk->setting.nDiskSize = u64Bytes >> 9;
    QM_LOG(1, "[Conductor]Set VM disk size(disk index:%d, size:%I64d \n)", dwIndex,
           pDisk->setting.nDiskSize);
    // The size holds even when the layout cannot be built for it.
    RebuildVMDiskLayout(dwIndex);
    return 0;
}

template <class B, int flag>
DWORD CUIVMDiskOperationImpl<B, flag>::GetVMDiskSetting(DWORD dwIndex, BYTE* pOut804) {
    const VMDiskEntry* pDisk = FindVMDisk(dwIndex);
    if (!pDisk || !pOut804) return VMERR_DISK_SETTING_INDEX;
    const VMDiskSetting& setting = pDisk->setting;
    _UI_DISK_INFO info{};
    info.cDiskNo = static_cast<BYTE>(dwIndex);
    info.u64Size = SaturatingMul(setting.nDiskSize, setting.dwBytesPerSector);
    info.dwSectorsPerTrack = setting.dwSectorsPerTrack;
    info.cGpt = (setting.dwFlags & VM_DISK_GPT) ? 1 : 0;
    info.dwBytesPerSector = setting.dwBytesPerSector;
    std::memcpy(pOut804, &info, sizeof info);
    return 0;
}

template <class B, int flag>
DWORD CUIVMDiskOperationImpl<B, flag>::SetVMTargetAccount(const WCHAR* pFolder,
                                                          const _UI_NET_ACCOUNT* pAccount) {
    if (!pFolder) return VMERR_FOLDER_MISSING;
    WStrCopyField(m_vmConfig.szTargetFolder, VM_TEXT_CHARS, pFolder);
    if (pAccount) m_vmConfig.account = *pAccount;
    return 0;
}

template <class B, int flag>
DWORD CUIVMDiskOperationImpl<B, flag>::GetCurrentOSVersion() {
    OSVERSIONINFOEXW version{};
    version.dwOSVersionInfoSize = sizeof version;
    if (!GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&version))) {
        version = OSVERSIONINFOEXW{};
        version.dwOSVersionInfoSize = sizeof(OSVERSIONINFOW);
        GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&version));
    }
    QM_LOG(1, "[Conductor]VM current system version (%d, %d \n)", version.dwMajorVersion,
           version.dwMinorVersion);
    DWORD dwMajor = 0, dwMinor = 0, dwBuild = 0;
    if (RtlGetNtVersionNumbers(&dwMajor, &dwMinor, &dwBuild)) {
        version.dwMajorVersion = dwMajor;
        version.dwMinorVersion = dwMinor;
        version.dwBuildNumber = dwBuild & 0xFFFF;  // the high bits are the system's flags
        QM_LOG(1, "[Conductor]VM current system version adjust (%d, %d \n)", dwMajor, dwMinor);
    }
    m_vmSourceOS = VMSourceOSInfo{};
    m_vmSourceOS.version = version;
    // A 64-bit process runs on a 64-bit system; a 32-bit one asks the system.
    bool b64 = sizeof(void*) == 8;
    if (!b64) {
        SYSTEM_INFO info{};
        b64 = GetNativeSystemInfo(&info) &&
              info.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_AMD64;
    }
    m_vmSourceOS.wProcessorArchitecture = b64 ? VM_ARCH_X64 : VM_ARCH_X86;
    QM_LOG(1,
           "[Conductor]VM current system version (wProcessorArchitecture:%d \n), dwBuildNumber=%d",
           m_vmSourceOS.wProcessorArchitecture, version.dwBuildNumber);
    return 0;
}

template <class B, int flag>
DWORD CUIVMDiskOperationImpl<B, flag>::SetImageOSVersion(const VMSourceOSInfo* pInfo) {
    if (!pInfo) return QM_ERROR(QMERR_BAD_ARGUMENT);
    m_vmSourceOS = *pInfo;
    QM_LOG(1, "[Conductor]VM img system version (%d, %d \n)", m_vmSourceOS.version.dwMajorVersion,
           m_vmSourceOS.version.dwMinorVersion);
    QM_LOG(1, "[Conductor]VM img system version (wProcessorArchitecture:%d \n)",
           m_vmSourceOS.wProcessorArchitecture);
    return 0;
}
