// Slots of the simulated command pack behind the common feature slots:
// mounted images, accounts kept per network path, connecting network
// folders, the back end's OS version and device state, and the requests
// passed straight through. Answered from the machine model (SimMachine.h);
// a reply is never written beyond the size its header names.
#include <algorithm>
#include <cstring>
#include <utility>

#include "CmdPack/SimCommandPack.h"
#include "CmdPack/SimSlotSupport.h"
#include "Platform.h"
#include "UICommonRecords.h"

namespace {

using namespace sim_slots;

// GetPathAccount's answer when neither the path nor a folder above it has an account kept.
constexpr DWORD kNotFound = 2;
constexpr DWORD kMoreData = 8;  // the needed size is in the reply's first u32
// AnswerConnect's answer for a path the model has no network folder for.
constexpr DWORD kBadNetName = 67;
constexpr DWORD kBadParameter = 87;

// With room for fewer than 4 bytes the reply stays untouched and only the code tells the caller.
// pReply is written without a null check, so callers must test it first.
DWORD TooSmall(void* pReply, size_t room, DWORD dwNeeded) {
    if (room >= sizeof dwNeeded) std::memcpy(pReply, &dwNeeded, sizeof dwNeeded);
    return kMoreData;
}

// Writes a text into a field as the back end would, cut to the field's width
// and terminated only where room is left: a model text as wide as its field
// arrives unterminated.
template <size_t N>
void PutField(WCHAR (&field)[N], const std::u16string& text) {
    // Clearing the whole field first supplies the terminator and leaves no stale characters behind
    // a shorter text. N counts characters, hence the multiplication: in a field of 4, "ab" is
    // followed by two zeros, while "abcdef" becomes "abcd" with no terminator.
    std::memset(field, 0, sizeof field);
    std::memcpy(field, text.data(), std::min(text.size(), N) * sizeof(WCHAR));
}

// Answers a slot that replies one fixed-size record read from the model:
// header {version, room}, reply, 0.
template <class Read>
DWORD AnswerRecord(DWORD dwSlot, const void* pHeader, void* pReply, DWORD dwZero, Read read) {
    DWORD code = 0;
    const size_t room = RoomOf(pHeader);
    // When EnterCall returns true, the code it set is the slot's answer, and neither the pointer
    // checks nor the model are reached.
    if (EnterCall(dwSlot, {dwZero}, {HeaderPiece(pHeader)}, pReply, room, code)) return code;
    if (!pHeader || !pReply) return kBadParameter;
    std::lock_guard<std::mutex> g(CSimBackend::Get().ModelLock());
    // The record is a copy made under the lock, and its type decides the size required and
    // written. A reader that returns another type therefore changes the slot's reply layout.
    const auto record = read(CSimBackend::Get().Machine());
    if (room < sizeof record) return TooSmall(pReply, room, sizeof record);
    std::memcpy(pReply, &record, sizeof record);
    return 0;
}

// The record starts zeroed, so whatever the model has no value for goes out as zero.
_MOUNTED_IMAGE_INFO RecordOf(const SimMountedImage& image) {
    _MOUNTED_IMAGE_INFO r{};
    std::memcpy(r.cIdent, image.cIdent, sizeof r.cIdent);
    r.dwLetterIndex = image.dwLetterIndex;
    r.ptInfo = image.ptInfo;
    PutField(r.szName, image.name);
    PutField(r.szImagePath, image.imagePath);
    return r;
}

// Connects a network folder of the model with the request's account (slots
// 25 and 26).
DWORD AnswerConnect(const void* pRequest) {
    if (!pRequest) return kBadParameter;
    _UI_NET_CONNECT_REQUEST request;
    // The request carries no size of its own here, so a non-null pointer must lead to a whole
    // record.
    std::memcpy(&request, pRequest, sizeof request);
    const _UI_NET_PATH& r = request.netPath;
    CSimBackend& backend = CSimBackend::Get();
    std::lock_guard<std::mutex> g(backend.ModelLock());
    auto& folders = backend.Machine().netFolders;
    auto it = FindPath(folders, FieldText(r.szPath));
    if (it == folders.end()) return kBadNetName;
    const SimNetFolder& folder = it->second;
    // A folder without an account accepts whatever user name and password were sent.
    if (!folder.account) return 0;
    const bool bAccepted = FieldText(r.szUserName) == folder.account->user &&
                           FieldText(r.szPassword) == folder.account->password;
    // User name and password must both match exactly; otherwise the folder's own refusal code is
    // the answer, so each folder can fail in its own way.
    return bAccepted ? 0 : folder.dwRefuseCode;
}

}  // namespace

DWORD CSimCommandPack::ConnectFolder(DWORD dwVersion, const void* pRequest, DWORD dwZero) {
    DWORD code = 0;
    if (EnterCall(25, {dwVersion, dwZero}, {{pRequest, sizeof(_UI_NET_CONNECT_REQUEST)}}, nullptr,
                  0, code))
        return code;
    return AnswerConnect(pRequest);
}

// Differs from ConnectFolder only in its slot number and in cFlag, which is handed to EnterCall
// and has no effect on the model's answer.
DWORD CSimCommandPack::ConnectNetworkPath(DWORD dwVersion, const void* pRequest, DWORD dwZero,
                                          BYTE cFlag) {
    DWORD code = 0;
    if (EnterCall(26, {dwVersion, dwZero, cFlag}, {{pRequest, sizeof(_UI_NET_CONNECT_REQUEST)}},
                  nullptr, 0, code))
        return code;
    return AnswerConnect(pRequest);
}

DWORD CSimCommandPack::GetMountedImages(const void* pHeader, DWORD dwCount, void* pBuffer,
                                        DWORD dwZero) {
    DWORD code = 0;
    const size_t room = RoomOf(pHeader);
    if (EnterCall(55, {dwCount, dwZero}, {HeaderPiece(pHeader)}, pBuffer, room, code)) return code;
    if (!pHeader || !pBuffer) return kBadParameter;
    // This check also protects the subtraction below: the sizes are unsigned, so a room of 3 less
    // 4 would wrap to a huge number of records.
    if (room < sizeof(DWORD)) return TooSmall(pBuffer, room, sizeof(DWORD));
    std::lock_guard<std::mutex> g(B().ModelLock());
    const auto& images = B().Machine().mountedImages;
    // The count is of all mounted images, not of the records written. With 5 mounted, dwCount 3
    // and room for 2 records, the reply says 5, holds 2 records and the slot still returns 0.
    const DWORD dwMounted = static_cast<DWORD>(images.size());
    std::memcpy(pBuffer, &dwMounted, sizeof dwMounted);
    const size_t fits = std::min<size_t>(
        {dwCount, images.size(), (room - sizeof(DWORD)) / sizeof(_MOUNTED_IMAGE_INFO)});
    auto* pRecords = static_cast<uint8_t*>(pBuffer) + sizeof(DWORD);
    for (size_t i = 0; i < fits; ++i) {
        const _MOUNTED_IMAGE_INFO r = RecordOf(images[i]);
        // Copied bytewise because the records start 4 bytes into the caller's buffer, which need
        // not suit their alignment.
        std::memcpy(pRecords + i * sizeof r, &r, sizeof r);
    }
    return 0;
}

DWORD CSimCommandPack::GetPathAccount(const void* pHeader, const void* pPath, void* pReply,
                                      DWORD dwZero) {
    DWORD code = 0;
    constexpr size_t cbPath = QM_NET_PATH_FIELD_CHARS * sizeof(WCHAR);
    const size_t room = RoomOf(pHeader);
    if (EnterCall(77, {dwZero}, {HeaderPiece(pHeader), {pPath, cbPath}}, pReply, room, code))
        return code;
    if (!pHeader || !pPath || !pReply) return kBadParameter;
    if (room < sizeof(_UI_NET_ACCOUNT)) return TooSmall(pReply, room, sizeof(_UI_NET_ACCOUNT));
    WCHAR field[QM_NET_PATH_FIELD_CHARS];
    // The full field width is read whatever the length of the text, so pPath must point to a whole
    // field and not just to a terminated string.
    std::memcpy(field, pPath, sizeof field);
    std::u16string path = FieldText(field);
    std::lock_guard<std::mutex> g(B().ModelLock());
    auto& accounts = B().Machine().pathAccounts;
    // The account of the path, else of the nearest folder above it.
    for (;;) {
        auto it = FindPath(accounts, path);
        if (it != accounts.end()) {
            _UI_NET_ACCOUNT reply{};
            PutField(reply.szUserName, it->second.user);
            PutField(reply.szPassword, it->second.password);
            std::memcpy(pReply, &reply, sizeof reply);
            return 0;
        }
        // Each round cuts the last backslash and what follows, so the path gets shorter and the
        // loop ends. "\\srv\share\a" is tried as "\\srv\share", "\\srv", "\" and the empty text,
        // which has no backslash left and gives kNotFound.
        const size_t cut = path.rfind(u'\\');
        if (cut == std::u16string::npos) return kNotFound;
        path.resize(cut);
    }
}

DWORD CSimCommandPack::SetPathAccount(DWORD dwVersion, const void* pRecord) {
    DWORD code = 0;
    if (EnterCall(102, {dwVersion}, {{pRecord, sizeof(_UI_NET_PATH)}}, nullptr, 0, code))
        return code;
    if (!pRecord) return kBadParameter;
    _UI_NET_PATH r;
    std::memcpy(&r, pRecord, sizeof r);
    std::lock_guard<std::mutex> g(B().ModelLock());
    auto& accounts = B().Machine().pathAccounts;
    const std::u16string path = FieldText(r.szPath);
    auto it = FindPath(accounts, path);
    // Assigning below would replace only an entry whose key equals this path. Erasing the match
    // first keeps a differently spelled key that FindPath accepts from staying beside the new one.
    if (it != accounts.end()) accounts.erase(it);
    accounts[path] = SimNetAccount{FieldText(r.szUserName), FieldText(r.szPassword)};
    return 0;
}

// The pointer is handed on as a number and what it points to is not read, so a null request also
// answers 0 unless EnterCall sets a code.
DWORD CSimCommandPack::CommonForward162(DWORD dwVersion, void* pRequest) {
    DWORD code = 0;
    if (EnterCall(162, {dwVersion, reinterpret_cast<UINT64>(pRequest)}, {}, nullptr, 0, code))
        return code;
    return 0;
}

DWORD CSimCommandPack::CommonForward163(DWORD dwVersion, void* pRequest) {
    DWORD code = 0;
    if (EnterCall(163, {dwVersion, reinterpret_cast<UINT64>(pRequest)}, {}, nullptr, 0, code))
        return code;
    return 0;
}

DWORD CSimCommandPack::CommonForward168(DWORD dwValue, DWORD dwZero) {
    DWORD code = 0;
    if (EnterCall(168, {dwValue, dwZero}, {}, nullptr, 0, code)) return code;
    return 0;
}

DWORD CSimCommandPack::GetOSVersion(const void* pHeader, void* pReply, DWORD dwZero) {
    return AnswerRecord(186, pHeader, pReply, dwZero, [](const SimMachine& m) {
        // Works on a copy, so the size field is right in the reply even if the model's version was
        // replaced without setting it, and the model itself stays unchanged.
        OSVERSIONINFOEXW v = m.osVersion;
        v.dwOSVersionInfoSize = sizeof v;
        return v;
    });
}

DWORD CSimCommandPack::QueryDeviceState(const void* pHeader, void* pReply, DWORD dwZero) {
    // The reply is as wide as the model's field, since AnswerRecord takes its size from the value
    // returned here.
    return AnswerRecord(195, pHeader, pReply, dwZero,
                        [](const SimMachine& m) { return m.dwDeviceState; });
}

OSVERSIONINFOEXW SimDefaultOSVersion() {
    // Zeroing leaves the service pack numbers, the suite mask and the service pack text empty;
    // only the fields set below describe the system, a version 10.0 workstation of build 19045.
    OSVERSIONINFOEXW v{};
    v.dwOSVersionInfoSize = sizeof v;
    v.dwMajorVersion = 10;
    v.dwMinorVersion = 0;
    v.dwBuildNumber = 19045;
    v.dwPlatformId = VER_PLATFORM_WIN32_NT;
    v.wProductType = VER_NT_WORKSTATION;
    return v;
}
