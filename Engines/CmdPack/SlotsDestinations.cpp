// The destination slots of the simulated command pack: the mail settings
// (157) and requests (158), the NAS devices (209 to 213) and the cloud
// destinations (222 to 226), answered from the model's SimDestinations.
// Every call is journaled with its records; a reply is never written beyond
// the size its header names.
#include <algorithm>
#include <cstring>

#include "CmdPack/SimCommandPack.h"
#include "CmdPack/SimSlotSupport.h"
#include "ICloud.h"
#include "INASList.h"
#include "IUIEmail.h"

namespace {

using namespace sim_slots;

constexpr DWORD kBadParameter = 87;

// Gives the free helpers below the same short access to the back end that the class's own methods
// have.
CSimBackend& B() {
    return CSimBackend::Get();
}

using Entries = std::vector<SimDestinationEntry> SimDestinations::*;

// Shared by both mail slots; `keep` decides where the record goes and runs under the model lock,
// so it must not take that lock itself. A scripted code returns before anything is kept.
DWORD MailRecord(DWORD dwSlot, DWORD dwCode, const void* pRecord, size_t cbRecord, DWORD dwZero,
                 void (*keep)(SimDestinations&, std::vector<uint8_t>)) {
    DWORD code = 0;
    if (EnterCall(dwSlot, {dwCode, dwZero}, {{pRecord, cbRecord}}, nullptr, 0, code)) return code;
    if (!pRecord) return kBadParameter;
    const auto* p = static_cast<const uint8_t*>(pRecord);
    std::lock_guard<std::mutex> g(B().ModelLock());
    SimDestinations& d = B().Machine().destinations;
    keep(d, std::vector<uint8_t>(p, p + cbRecord));
    // The record is kept before the result is returned, so a mail result that reports failure
    // still leaves the record in the model.
    return d.dwMailResult;
}

// Adds an entry to the list that `entries` selects, so NAS and cloud share one path. The id is not
// compared with those already there: the same GUID sent twice gives two entries, and Count rises
// by two.
DWORD AddEntry(DWORD dwSlot, Entries entries, size_t cbRecord, const void* pHeader, void* pGuid,
               DWORD dwZero) {
    DWORD code = 0;
    if (EnterCall(dwSlot, {dwZero}, {CommandHeaderPiece(pHeader), {pGuid, sizeof(GUID)}}, nullptr,
                  0, code))
        return code;
    if (!pHeader || !pGuid) return kBadParameter;
    GUID id;
    std::memcpy(&id, pGuid, sizeof id);
    // The entry is made with the slot's record size because List later copies exactly that many
    // bytes from each record; both must be given the same size for a list.
    SimDestinationEntry entry = SimMakeDestination(id, cbRecord);
    std::lock_guard<std::mutex> g(B().ModelLock());
    (B().Machine().destinations.*entries).push_back(std::move(entry));
    return 0;
}

DWORD Forward(DWORD dwSlot, const void* pHeader, void* pArg, DWORD dwZero) {
    DWORD code = 0;
    // The argument is journaled as a number and its target is not read, so any pointer value, null
    // included, is accepted.
    const UINT64 u64Pointer = reinterpret_cast<uintptr_t>(pArg);
    if (EnterCall(dwSlot, {u64Pointer, dwZero}, {CommandHeaderPiece(pHeader)}, nullptr, 0, code))
        return code;
    return pHeader ? 0 : kBadParameter;
}

DWORD Count(DWORD dwSlot, Entries entries, const void* pHeader, void* pReply, DWORD dwZero) {
    DWORD code = 0;
    const UINT64 u64Room = pHeader ? CommandSizeOf(pHeader) : 0;
    // A scripted reply is held to the four bytes of the count, even if the header names more room.
    if (EnterCall(dwSlot, {dwZero}, {CommandHeaderPiece(pHeader)}, pReply,
                  static_cast<size_t>(std::min<UINT64>(u64Room, sizeof(DWORD))), code))
        return code;
    if (!pHeader || !pReply || u64Room < sizeof(DWORD)) return kBadParameter;
    std::lock_guard<std::mutex> g(B().ModelLock());
    const DWORD n = static_cast<DWORD>((B().Machine().destinations.*entries).size());
    std::memcpy(pReply, &n, sizeof n);
    return 0;
}

DWORD List(DWORD dwSlot, Entries entries, size_t cbRecord, const void* pHeader, void* pReply,
           DWORD dwZero) {
    DWORD code = 0;
    const UINT64 u64Room = pHeader ? CommandSizeOf(pHeader) : 0;
    DWORD dwSent = 0;  // the count the reply came with (the library zeroes it)
    // This has to be read before EnterCall, which may overwrite the buffer with a scripted reply.
    // With too little room for a count, 0 is journaled.
    if (pReply && u64Room >= sizeof(DWORD)) std::memcpy(&dwSent, pReply, sizeof dwSent);
    if (EnterCall(dwSlot, {dwZero, dwSent}, {CommandHeaderPiece(pHeader)}, pReply,
                  static_cast<size_t>(u64Room), code))
        return code;
    if (!pHeader || !pReply || u64Room < sizeof(DWORD)) return kBadParameter;
    // The check above must come first, since a room below four bytes would wrap in this
    // subtraction. With records of 100 bytes, a room of 254 gives (254 - 4) / 100 = 2 whole
    // records.
    const UINT64 u64Fits = (u64Room - sizeof(DWORD)) / cbRecord;
    std::lock_guard<std::mutex> g(B().ModelLock());
    const auto& list = B().Machine().destinations.*entries;
    const DWORD n = static_cast<DWORD>(list.size());
    auto* pOut = static_cast<uint8_t*>(pReply);
    // The count is the full length of the list, not the number of records that follow. With 3
    // entries and room for 2, the reply says 3, carries 2 records and the call still returns 0, so
    // a caller must compare the count with its own room.
    std::memcpy(pOut, &n, sizeof n);
    const size_t written = static_cast<size_t>(std::min<UINT64>(u64Fits, list.size()));
    for (size_t i = 0; i < written; ++i)
        std::memcpy(pOut + sizeof(DWORD) + i * cbRecord, list[i].record.data(), cbRecord);
    return 0;
}

// These two constants tie each slot below to its list; the add, count and list slots of one kind
// must use the same one.
constexpr Entries kNas = &SimDestinations::nas;
constexpr Entries kCloud = &SimDestinations::cloud;

}  // namespace

DWORD CSimCommandPack::SendMailSettings(DWORD dwCode, const void* pSetting, DWORD dwZero) {
    return MailRecord(157, dwCode, pSetting, sizeof(_UI_EMAIL_SETTING), dwZero,
                      [](SimDestinations& d, std::vector<uint8_t> r) {
                          // New settings replace the earlier ones.
                          d.lastMailSettings = std::move(r);
                      });
}
DWORD CSimCommandPack::SendMailRequest(DWORD dwCode, const void* pRequest, DWORD dwZero) {
    return MailRecord(158, dwCode, pRequest, sizeof(_UI_EMAIL_REQUEST), dwZero,
                      [](SimDestinations& d, std::vector<uint8_t> r) {
                          // Requests pile up in the order they were sent.
                          d.outbox.push_back(std::move(r));
                      });
}

DWORD CSimCommandPack::NasOp209(const void* pHeader, void* pArg, DWORD dwZero) {
    return AddEntry(209, kNas, sizeof(_QM_NAS_INFO), pHeader, pArg, dwZero);
}
DWORD CSimCommandPack::NasOp210(const void* pHeader, void* pArg, DWORD dwZero) {
    return Forward(210, pHeader, pArg, dwZero);
}
DWORD CSimCommandPack::NasOp211(const void* pHeader, void* pArg, DWORD dwZero) {
    return Forward(211, pHeader, pArg, dwZero);
}
DWORD CSimCommandPack::NasOp212(const void* pHeader, void* pArg, DWORD dwZero) {
    return Count(212, kNas, pHeader, pArg, dwZero);
}
DWORD CSimCommandPack::NasOp213(const void* pHeader, void* pArg, DWORD dwZero) {
    // The record size must be the one NasOp209 adds its entries with.
    return List(213, kNas, sizeof(_QM_NAS_INFO), pHeader, pArg, dwZero);
}

DWORD CSimCommandPack::CreateCloudTask(const void* pHeader, void* pArg, DWORD dwZero) {
    return AddEntry(222, kCloud, sizeof(_QM_CLOUD_INFO), pHeader, pArg, dwZero);
}
DWORD CSimCommandPack::CloudOp223(const void* pHeader, void* pArg, DWORD dwZero) {
    return Forward(223, pHeader, pArg, dwZero);
}
DWORD CSimCommandPack::CloudOp224(const void* pHeader, void* pArg, DWORD dwZero) {
    return Forward(224, pHeader, pArg, dwZero);
}
DWORD CSimCommandPack::GetCloudCount(const void* pHeader, void* pArg, DWORD dwZero) {
    return Count(225, kCloud, pHeader, pArg, dwZero);
}
DWORD CSimCommandPack::GetCloudList(const void* pHeader, void* pArg, DWORD dwZero) {
    // The record size must be the one CreateCloudTask adds its entries with.
    return List(226, kCloud, sizeof(_QM_CLOUD_INFO), pHeader, pArg, dwZero);
}
