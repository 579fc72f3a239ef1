// The virtual-machine settings slots of the simulated command pack (255 to
// 265, 267, 269, 270), answered from the model's SimVMModel. Every call is
// journaled with its header and request; a reply is never written beyond the
// size its header names, and a request shorter than its record is not read.
#include <algorithm>
#include <cstring>

#include "CmdPack/SimCommandPack.h"
#include "CmdPack/SimSlotSupport.h"
#include "VMRecords.h"

namespace {

using namespace sim_slots;

constexpr DWORD kBadParameter = 87;
// Returned for a null reply pointer as well as for one with too little room, while a null header
// or request gives 87.
constexpr DWORD kNoRoom = 619;

// A missing header counts as no room, so a call without one can still be journaled.
UINT64 RoomOfHeader(const void* pHeader) {
    if (!pHeader) return 0;
    CommandHeader h;
    std::memcpy(&h, pHeader, sizeof h);
    return h.u64Size;
}

Piece CommandHeaderPiece(const void* pHeader) {
    return {pHeader, sizeof(CommandHeader)};
}

// Journals the call; true when a script answers it.
bool Enter(DWORD dwSlot, std::vector<UINT64> args, const void* pHeader, const void* pRequest,
           size_t cbRequest, void* pReply, DWORD& code) {
    // Limits the 64-bit size to what size_t holds. On a 32-bit build a plain cast would turn
    // 0x100000004 into 4.
    const size_t room = static_cast<size_t>(std::min<UINT64>(RoomOfHeader(pHeader), SIZE_MAX));
    // A null reply is passed on with a room of 0, whatever the header says.
    return EnterCall(dwSlot, std::move(args), {CommandHeaderPiece(pHeader), {pRequest, cbRequest}},
                     pReply, pReply ? room : 0, code);
}

// Unlike the header lookup, this does not accept null; the slots test their pointers before
// calling it. Copying allows for a request at any alignment.
template <class T>
T Read(const void* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

void WriteU32(void* pReply, DWORD v) {
    std::memcpy(pReply, &v, sizeof v);
}

// {u32 n, n records} with n = min(asked, held, what the room fits).
template <class T>
DWORD WriteList(void* pReply, UINT64 u64Room, DWORD dwAsked, const std::vector<T>& records) {
    // On this refusal nothing is written. The test also protects the subtraction below, which
    // would wrap around for a room under four bytes.
    if (!pReply || u64Room < sizeof(DWORD)) return kNoRoom;
    const UINT64 fits = (u64Room - sizeof(DWORD)) / sizeof(T);
    // With a room of 100 and records of 16 bytes, (100 - 4) / 16 = 6 fit; if 10 are asked for and
    // 3 held, 3 are written. A short list still returns 0, so the caller has to read the count.
    const DWORD n =
        static_cast<DWORD>(std::min<UINT64>({UINT64{dwAsked}, UINT64{records.size()}, fits}));
    auto* pOut = static_cast<BYTE*>(pReply);
    WriteU32(pOut, n);
    // Skipped for an empty list, whose data() may be null.
    if (n) std::memcpy(pOut + sizeof(DWORD), records.data(), size_t{n} * sizeof(T));
    return 0;
}

// A count into a 4-byte reply.
DWORD WriteCount(void* pReply, UINT64 u64Room, size_t n) {
    if (!pReply || u64Room < sizeof(DWORD)) return kNoRoom;
    WriteU32(pReply, static_cast<DWORD>(n));
    return 0;
}

// Turns the model's entries into fixed-size records in the same order, so that WriteList can copy
// them as one block.
std::vector<VMEntryRecord> EntryRecords(const SimVMModel& vm) {
    std::vector<VMEntryRecord> out;
    for (const SimVMEntry& e : vm.entries) {
        VMEntryRecord r{};
        r.dwId = e.dwId;
        // A long name is cut to leave one character free; since the record starts zeroed, that
        // character is the terminator.
        const size_t n = std::min(e.name.size(), VM_ENTRY_NAME_CHARS - 1);
        std::memcpy(r.szName, e.name.data(), n * sizeof(WCHAR));
        r.dwValue204 = e.dwValue204;
        r.dwValue208 = e.dwValue208;
        out.push_back(r);
    }
    return out;
}

// A type without an entry of its own gets the common maximum. Without cGpt the result is limited
// to what 32 bits hold: 0x180000000 becomes 0xFFFFFFFF, while smaller values pass unchanged.
UINT64 MaxSectorsOf(const SimVMModel& vm, DWORD dwType, BYTE cGpt) {
    auto it = vm.maxSectorsByType.find(dwType);
    const UINT64 max = it == vm.maxSectorsByType.end() ? vm.u64OtherMaxSectors : it->second;
    return cGpt ? max : std::min<UINT64>(max, 0xFFFFFFFFull);
}

}  // namespace

// Gives the number of entries that VMSetting256 lists, so a caller can size its buffer first. The
// lock is released between the two calls, so the number may have changed by then.
DWORD CSimCommandPack::VMSetting255(const void* pHeader, void* pReply, DWORD dwZero) {
    DWORD code = 0;
    if (Enter(255, {dwZero}, pHeader, nullptr, 0, pReply, code)) return code;
    if (!pHeader) return kBadParameter;
    std::lock_guard<std::mutex> g(B().ModelLock());
    return WriteCount(pReply, RoomOfHeader(pHeader), B().Machine().vm.entries.size());
}

DWORD CSimCommandPack::VMSetting256(const void* pHeader, DWORD dwCount, void* pReply,
                                    DWORD dwZero) {
    DWORD code = 0;
    if (Enter(256, {dwCount, dwZero}, pHeader, nullptr, 0, pReply, code)) return code;
    if (!pHeader) return kBadParameter;
    std::lock_guard<std::mutex> g(B().ModelLock());
    // The records are built and copied out while the lock is held, so the list comes from one
    // state of the model.
    return WriteList(pReply, RoomOfHeader(pHeader), dwCount, EntryRecords(B().Machine().vm));
}

DWORD CSimCommandPack::GetVMDiskSizeRange(const void* pHeader, const void* pRequest, void* pReply,
                                          DWORD dwZero) {
    DWORD code = 0;
    if (Enter(257, {dwZero}, pHeader, pRequest, sizeof(VMDiskQueryRequest), pReply, code))
        return code;
    if (!pHeader || !pRequest) return kBadParameter;
    // The reply is a single 64-bit value, so eight bytes of room are required before the request
    // is read.
    if (!pReply || RoomOfHeader(pHeader) < sizeof(UINT64)) return kNoRoom;
    const auto request = Read<VMDiskQueryRequest>(pRequest);
    std::lock_guard<std::mutex> g(B().ModelLock());
    const UINT64 max = MaxSectorsOf(B().Machine().vm, request.dwValue2, request.cGpt);
    std::memcpy(pReply, &max, sizeof max);
    return 0;
}

DWORD CSimCommandPack::VMSetting258(const void* pHeader, const void* pRequest, void* pReply,
                                    DWORD dwZero) {
    DWORD code = 0;
    if (Enter(258, {dwZero}, pHeader, pRequest, sizeof(VMSourceOSInfo), pReply, code)) return code;
    if (!pHeader || !pRequest) return kBadParameter;
    if (!pReply || RoomOfHeader(pHeader) < VM_GUEST_REPLY_BYTES) return kNoRoom;
    const auto os = Read<VMSourceOSInfo>(pRequest);
    std::lock_guard<std::mutex> g(B().ModelLock());
    const SimVMModel& vm = B().Machine().vm;
    // The fallback id stands unless a rule matches major version, minor version and architecture
    // together. The first match ends the search, so the order of the rules matters when two are
    // alike.
    DWORD id = vm.dwOtherGuestId;
    for (const SimVMGuestRule& r : vm.guestRules)
        if (r.dwMajor == os.version.dwMajorVersion && r.dwMinor == os.version.dwMinorVersion &&
            r.wArchitecture == os.wProcessorArchitecture) {
            id = r.dwGuestId;
            break;
        }
    // Clears the whole fixed-size reply, because only its first four bytes receive the id.
    std::memset(pReply, 0, VM_GUEST_REPLY_BYTES);
    WriteU32(pReply, id);
    return 0;
}

DWORD CSimCommandPack::VMSetting259(const void* pHeader, DWORD dwValue, void* pReply,
                                    DWORD dwZero) {
    DWORD code = 0;
    if (Enter(259, {dwValue, dwZero}, pHeader, nullptr, 0, pReply, code)) return code;
    if (!pHeader) return kBadParameter;
    std::lock_guard<std::mutex> g(B().ModelLock());
    const auto& lists = B().Machine().vm.valueLists;
    auto it = lists.find(dwValue);
    // An unknown value has an empty list: the answer is a count of 0, not an error.
    return WriteCount(pReply, RoomOfHeader(pHeader), it == lists.end() ? 0 : it->second.size());
}

DWORD CSimCommandPack::VMSetting260(const void* pHeader, const void* pRequest, void* pReply,
                                    DWORD dwZero) {
    DWORD code = 0;
    if (Enter(260, {dwZero}, pHeader, pRequest, sizeof(VMValueListRequest), pReply, code))
        return code;
    if (!pHeader || !pRequest) return kBadParameter;
    const auto request = Read<VMValueListRequest>(pRequest);
    std::lock_guard<std::mutex> g(B().ModelLock());
    const auto& lists = B().Machine().vm.valueLists;
    auto it = lists.find(request.dwValue);
    // Both branches below are lvalues of the same type, so the list is passed by reference without
    // a copy. The static gives the empty list a lasting object to refer to.
    static const std::vector<VMValueListRecord> kNone;
    return WriteList(pReply, RoomOfHeader(pHeader), request.dwCapacity,
                     it == lists.end() ? kNone : it->second);
}

DWORD CSimCommandPack::VMSetting261(const void* pHeader, DWORD dwGuestId, void* pReply,
                                    DWORD dwZero) {
    DWORD code = 0;
    if (Enter(261, {dwGuestId, dwZero}, pHeader, nullptr, 0, pReply, code)) return code;
    if (!pHeader) return kBadParameter;
    // Room is counted in whole characters. 11 bytes make 5 characters, so at most 4 of the text
    // and the terminator are written.
    const UINT64 chars = RoomOfHeader(pHeader) / sizeof(WCHAR);
    if (!pReply || chars == 0) return kNoRoom;
    std::lock_guard<std::mutex> g(B().ModelLock());
    const auto& texts = B().Machine().vm.guestTexts;
    auto it = texts.find(dwGuestId);
    // An unknown guest id returns 2 and leaves the reply untouched, unlike VMSetting259, where an
    // unknown value is a success with 0.
    if (it == texts.end()) return 2;
    // chars is at least 1 after the test above, so the subtraction cannot wrap. A longer text is
    // cut without an error.
    const size_t n = static_cast<size_t>(std::min<UINT64>(it->second.size(), chars - 1));
    auto* pOut = static_cast<WCHAR*>(pReply);
    std::memcpy(pOut, it->second.data(), n * sizeof(WCHAR));
    pOut[n] = 0;
    return 0;
}

// The request's contents go to the journal but do not affect the answer, which is preset in the
// model. The reply is filled before dwCheckResult is returned, so it is there even when that code
// is not 0.
DWORD CSimCommandPack::VMSetting262(const void* pHeader, const void* pRequest, void* pReply,
                                    DWORD dwZero) {
    DWORD code = 0;
    if (Enter(262, {dwZero}, pHeader, pRequest, sizeof(VMCheckConfigRequest), pReply, code))
        return code;
    if (!pHeader || !pRequest) return kBadParameter;
    if (!pReply || RoomOfHeader(pHeader) < VM_CHECK_REPLY_BYTES) return kNoRoom;
    std::lock_guard<std::mutex> g(B().ModelLock());
    const SimVMModel& vm = B().Machine().vm;
    // Copies as many bytes as checkAnswer holds, while the room was tested against
    // VM_CHECK_REPLY_BYTES. The two sizes have to stay in step.
    std::memcpy(pReply, vm.checkAnswer.data(), vm.checkAnswer.size());
    return vm.dwCheckResult;
}

// Answers with the model's preset hardware bytes, whatever the request asks. Their size must not
// exceed VM_HARDWARE_REPLY_BYTES, the room tested for.
DWORD CSimCommandPack::VMSetting263(const void* pHeader, const void* pRequest, void* pReply,
                                    DWORD dwZero) {
    DWORD code = 0;
    if (Enter(263, {dwZero}, pHeader, pRequest, sizeof(VMHardwareRequest), pReply, code))
        return code;
    if (!pHeader || !pRequest) return kBadParameter;
    if (!pReply || RoomOfHeader(pHeader) < VM_HARDWARE_REPLY_BYTES) return kNoRoom;
    std::lock_guard<std::mutex> g(B().ModelLock());
    const auto& hardware = B().Machine().vm.hardware;
    std::memcpy(pReply, hardware.data(), hardware.size());
    return 0;
}

// Counts the controllers that VMSetting265 lists. The request must be present but does not narrow
// the count.
DWORD CSimCommandPack::VMSetting264(const void* pHeader, const void* pRequest, void* pReply,
                                    DWORD dwZero) {
    DWORD code = 0;
    if (Enter(264, {dwZero}, pHeader, pRequest, sizeof(VMControllerRequest), pReply, code))
        return code;
    if (!pHeader || !pRequest) return kBadParameter;
    std::lock_guard<std::mutex> g(B().ModelLock());
    return WriteCount(pReply, RoomOfHeader(pHeader), B().Machine().vm.controllers.size());
}

DWORD CSimCommandPack::VMSetting265(const void* pHeader, const void* pRequest, void* pReply,
                                    DWORD dwZero) {
    DWORD code = 0;
    if (Enter(265, {dwZero}, pHeader, pRequest, sizeof(VMControllerRequest), pReply, code))
        return code;
    if (!pHeader || !pRequest) return kBadParameter;
    const auto request = Read<VMControllerRequest>(pRequest);
    std::lock_guard<std::mutex> g(B().ModelLock());
    // Of the request, only dwRecordCount matters here, as the upper limit of records; the room may
    // lower it further.
    return WriteList(pReply, RoomOfHeader(pHeader), request.dwRecordCount,
                     B().Machine().vm.controllers);
}

DWORD CSimCommandPack::VMSetting267(const void* pHeader, const void* pRequest, void* pReply,
                                    DWORD dwZero) {
    DWORD code = 0;
    if (Enter(267, {dwZero}, pHeader, pRequest, sizeof(VMDiskQueryRequest), pReply, code))
        return code;
    if (!pHeader || !pRequest) return kBadParameter;
    if (!pReply || RoomOfHeader(pHeader) < sizeof(VMDiskTypeReply)) return kNoRoom;
    const auto request = Read<VMDiskQueryRequest>(pRequest);
    std::lock_guard<std::mutex> g(B().ModelLock());
    const SimVMModel& vm = B().Machine().vm;
    // Starts zeroed, so entries past dwCount go out as zeros, not as leftover stack contents.
    VMDiskTypeReply reply{};
    // The reply has a fixed number of entries; disk types beyond it are dropped, and dwCount tells
    // how many were filled.
    reply.dwCount = static_cast<DWORD>(std::min(vm.diskTypes.size(), VM_DISK_TYPE_ENTRIES));
    for (DWORD i = 0; i < reply.dwCount; ++i) {
        reply.entries[i] = vm.diskTypes[i];
        // The same 32-bit limit as in MaxSectorsOf, applied to the reply's copy so that the model
        // keeps its full values.
        if (!request.cGpt)
            reply.entries[i].u64MaxSectors =
                std::min<UINT64>(UINT64{reply.entries[i].u64MaxSectors}, 0xFFFFFFFFull);
    }
    std::memcpy(pReply, &reply, sizeof reply);
    return 0;
}

DWORD CSimCommandPack::VMSetting269(const void* pHeader, const void* pRequest, void* pReply,
                                    DWORD dwZero) {
    DWORD code = 0;
    if (Enter(269, {dwZero}, pHeader, pRequest, sizeof(VMValuePairRequest), pReply, code))
        return code;
    if (!pHeader || !pRequest) return kBadParameter;
    std::lock_guard<std::mutex> g(B().ModelLock());
    // The value is a preset answer, not a count; WriteCount serves here for its four-byte reply
    // and its room test. The request's values do not influence it.
    return WriteCount(pReply, RoomOfHeader(pHeader), B().Machine().vm.dwValuePairAnswer);
}

// Changes nothing in the model: the request is journaled and a preset four-byte answer is returned
// in the reply. That answer is separate from the return code, which is 0 once the reply has been
// written.
DWORD CSimCommandPack::SetVMDiskBytes(const void* pHeader, const void* pRequest, void* pReply,
                                      DWORD dwZero) {
    DWORD code = 0;
    if (Enter(270, {dwZero}, pHeader, pRequest, sizeof(VMDiskBytesRequest), pReply, code))
        return code;
    if (!pHeader || !pRequest) return kBadParameter;
    std::lock_guard<std::mutex> g(B().ModelLock());
    return WriteCount(pReply, RoomOfHeader(pHeader), B().Machine().vm.dwDiskBytesAnswer);
}
