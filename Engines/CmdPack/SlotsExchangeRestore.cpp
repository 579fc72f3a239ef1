// Exchange restore slots of the simulated command pack: the image check
// (slot 73) and the starts of a database and a mailbox restore (slots 172
// and 228), each against the catalogue of images. The model is described
// in SimMachine.h (SimExchangeRestore).
#include <cstring>
#include <mutex>
#include <string>

#include "CmdPack/SimCommandPack.h"
#include "CmdPack/SimSlotSupport.h"
#include "ExchangeRestoreRecords.h"

namespace {

using namespace sim_slots;

constexpr DWORD kBadParameter = 87;
constexpr DWORD kNotFound = 2;
constexpr DWORD kDatabaseRestoreType = 27;
constexpr DWORD kMailboxRestoreType = 35;
constexpr size_t kPathChars = 260;

// A wide text of a record, read within its field.
template <size_t N>
std::u16string TextOf(const uint8_t* p, size_t at) {
    // Copying the field into a local array avoids reading characters at an unaligned address. The
    // caller must have checked that all N characters are present.
    WCHAR field[N];
    std::memcpy(field, p + at, sizeof field);
    return FieldText(field);
}

// Slots 172 and 228: the request's image and version, then the restore.
DWORD StartRestore(DWORD dwSlot, const void* pRequest, DWORD cbRequest, DWORD dwType) {
    // The minimum covers the fixed fields read below; a longer request is accepted and kept with
    // its tail.
    if (!pRequest || cbRequest < QM_EXCHANGE_RESTORE_REQUEST_SIZE) return kBadParameter;
    const auto* p = static_cast<const uint8_t*>(pRequest);
    using R = ExchangeRestoreRequest;
    GUID id;
    std::memcpy(&id, p + offsetof(R, imageGuid), sizeof id);
    _QM_VERSION version;
    std::memcpy(&version, p + offsetof(R, version), sizeof version);
    const std::u16string path = TextOf<kPathChars>(p, offsetof(R, szImagePath));
    const std::u16string password =
        TextOf<QM_IMAGE_PASSWORD_CHARS>(p, offsetof(R, szImagePassword));
    std::lock_guard<std::mutex> g(CSimBackend::Get().ModelLock());
    SimMachine& m = CSimBackend::Get().Machine();
    SimImage* image = nullptr;
    // A nonzero code is passed on unchanged, and image is used only after a zero.
    if (const DWORD dwCode = m.FindImageFor(path, password, id, &image)) return dwCode;
    if (!image->FindVersion(version.dwKey)) return kNotFound;
    // The model changes only after every check has passed, so a refused request leaves the earlier
    // restore as it was. Both slots share this one record, and dwSlot tells which of them filled
    // it last.
    m.exchangeRestore.request.assign(p, p + cbRequest);
    m.exchangeRestore.dwSlot = dwSlot;
    // A fresh operation replaces an earlier one of the same type. Types 27 and 35 have separate
    // entries, so starting one kind does not reset the other.
    m.operations[dwType] = SimOperation{};
    return 0;
}

}  // namespace

// Makes the same lookup by path, password and id as a restore's start, but checks no version and
// stores nothing.
DWORD CSimCommandPack::ExchangeRestoreOp73(DWORD dwVersion, const void* pRecord, DWORD dwZero) {
    DWORD code = 0;
    if (EnterCall(73, {dwVersion, dwZero},
                  {{pRecord, pRecord ? sizeof(ExchangeRestoreImageCheck) : 0u}}, nullptr, 0, code))
        return code;
    if (!pRecord) return kBadParameter;
    const auto* p = static_cast<const uint8_t*>(pRecord);
    using C = ExchangeRestoreImageCheck;
    GUID id;
    std::memcpy(&id, p + offsetof(C, imageGuid), sizeof id);
    const std::u16string path = TextOf<kPathChars>(p, offsetof(C, szImagePath));
    const std::u16string password =
        TextOf<QM_IMAGE_PASSWORD_CHARS>(p, offsetof(C, szImagePassword));
    std::lock_guard<std::mutex> g(B().ModelLock());
    SimImage* image = nullptr;
    // Only the code matters here; the image found is dropped.
    return B().Machine().FindImageFor(path, password, id, &image);
}

DWORD CSimCommandPack::StartExchangeRestore(DWORD dwVersion, const void* pRequest, DWORD cbRequest,
                                            DWORD dwZero) {
    DWORD code = 0;
    // A null request is entered with size 0, whatever cbRequest says, and StartRestore then
    // refuses it.
    if (EnterCall(172, {dwVersion, cbRequest, dwZero}, {{pRequest, pRequest ? cbRequest : 0u}},
                  nullptr, 0, code))
        return code;
    return StartRestore(172, pRequest, cbRequest, kDatabaseRestoreType);
}

// Uses the same request layout and checks as slot 172; only the slot number and the operation type
// differ.
DWORD CSimCommandPack::StartExchangeMailRestore(DWORD dwVersion, const void* pRequest,
                                                DWORD cbRequest, DWORD dwZero) {
    DWORD code = 0;
    if (EnterCall(228, {dwVersion, cbRequest, dwZero}, {{pRequest, pRequest ? cbRequest : 0u}},
                  nullptr, 0, code))
        return code;
    return StartRestore(228, pRequest, cbRequest, kMailboxRestoreType);
}
