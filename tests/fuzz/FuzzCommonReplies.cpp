// libFuzzer harness for the back-end replies the common feature mixin reads:
// the mounted images (at once and queued), the drive letters built on them
// and on the back end's OS version, the account kept for a path and the
// connections made with it, the device state and the progress record, each
// answered with a result code and reply bytes from the input. Built by
// scripts/fuzz, not by CMake.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "FuzzBackEnd.h"
#include "ProgressInfo.h"
#include "base/CUICommonImpl.h"

namespace {

using fuzz_backend::CheckTerminated;
using fuzz_backend::TheInput;

class CFuzzFeature : public CUICommonImpl<IUICommon> {
public:
    DWORD GetType() override { return 7; }
};

void CheckMount(const _UI_MOUNT_INFO& m) {
    CheckTerminated(m.partInfo.szLabel);
    CheckTerminated(m.partInfo.szFileSystem);
    CheckTerminated(m.szImagePath);
    CheckTerminated(m.szName);
}
void CheckAccount(const _UI_NET_ACCOUNT& a) {
    CheckTerminated(a.szUserName);
    CheckTerminated(a.szPassword);
}

// A queued answer carries {code, size, payload}; the payload never holds
// more records than the room the queued call was given.
struct Posted {
    DWORD dwRoom = 0;
};
DWORD OnPost(void* lpContext, DWORD, const void* pData, DWORD dwSize) {
    const auto* pPosted = static_cast<const Posted*>(lpContext);
    if (!pPosted) return 0;
    fuzz_backend::CheckRoom(pData, dwSize);
    if (dwSize < 8) std::abort();
    DWORD cbPayload;
    std::memcpy(&cbPayload, static_cast<const BYTE*>(pData) + 4, 4);
    if (cbPayload + 8 != dwSize || cbPayload > pPosted->dwRoom * sizeof(_UI_MOUNT_INFO))
        std::abort();
    return 0;
}

// A path from the input: up to 300 characters, so that over-long ones come
// too; terminated.
std::u16string PathFromInput() {
    std::u16string path(TheInput().Number(2) % 301, u'\0');
    TheInput().Bytes(path.data(), path.size() * sizeof(WCHAR));
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzz_backend::FuzzCommandPack pack;
    TheInput().Reset(data, size);
    ForgetBackEndOSVersion();
    CFuzzFeature* obj = new CFuzzFeature;
    obj->SetCallBack(&OnPost);
    // Of the common context only the device-state mark is read here.
    auto context = std::make_unique<BYTE[]>(QM_COMMON_CONTEXT_SIZE);
    std::memset(context.get(), 0, QM_COMMON_CONTEXT_SIZE);
    context[3554] = static_cast<BYTE>(TheInput().Number(1) & 1);
    obj->Init(&pack, context.get());

    DWORD dwCount = 0;
    obj->GetMountCount(&dwCount, QM_VERSION_STAMP, 0, nullptr);
    // Room for a number of records from the input, in an array of exactly
    // that size.
    const DWORD dwRoom = 1 + TheInput().Number(2) % 300;
    std::vector<_UI_MOUNT_INFO> mounts(dwRoom);
    dwCount = dwRoom;
    if (obj->GetMountInfo(mounts.data(), &dwCount, QM_VERSION_STAMP, 0, nullptr) == 0)
        for (DWORD i = 0; i < std::min(dwCount, dwRoom); ++i) CheckMount(mounts[i]);
    Posted posted{dwRoom};
    dwCount = dwRoom;
    obj->GetMountInfo(mounts.data(), &dwCount, QM_VERSION_STAMP, 5, &posted);
    obj->GetMountCount(&dwCount, QM_VERSION_STAMP, 6, &posted);
    obj->WaitForAllThreadExit();

    // The free letters: asked for their size, then into exactly that room.
    DWORD cbLetters = 0;
    obj->GetImageMountDrivers(nullptr, &cbLetters, 1);
    if (cbLetters > 26 * sizeof(WCHAR)) std::abort();
    std::unique_ptr<WCHAR[]> letters(new WCHAR[cbLetters / sizeof(WCHAR)]);
    DWORD cbRoom = cbLetters;
    if (obj->GetImageMountDrivers(letters.get(), &cbRoom, TheInput().Number(1) & 1) == 0 &&
        cbRoom > cbLetters)
        std::abort();

    const std::u16string path = PathFromInput();
    _UI_NET_ACCOUNT account{};
    obj->GetPathAccount(path.c_str(), &account);
    CheckAccount(account);
    // The GUI's account and a stored task's two network locations, as the
    // input gives them, unterminated texts included.
    TheInput().Bytes(&account, TheInput().Number(2) % (sizeof account + 1));
    obj->ConnectWithSavedAccount(path.c_str(), &account, 0);
    std::vector<BYTE> task(QM_TASK_NET_LOCATIONS_END);
    const size_t cbLocation = QM_NET_PATH_FIELD_CHARS * sizeof(WCHAR) + sizeof(_UI_NET_ACCOUNT);
    for (size_t at : {QM_TASK_IMAGE_PATH_OFFSET, QM_TASK_SECOND_PATH_OFFSET})
        TheInput().Bytes(task.data() + at, TheInput().Number(2) % (cbLocation + 1));
    obj->DealFileCopyNetPathAccount(task.data());

    DWORD dwState = 0;
    obj->QueryDeviceState(&dwState, QM_VERSION_STAMP);
    _QM_PROGRESS_INFO progress{};
    GUID taskId{};
    obj->GetProgressInfo(taskId, progress, QM_VERSION_STAMP, 0, nullptr);
    obj->CancelTask(&taskId, QM_VERSION_STAMP, 0, nullptr);
    obj->Release();
    return 0;
}
