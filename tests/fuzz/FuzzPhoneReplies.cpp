// libFuzzer harness for the back-end replies the phone device manager reads:
// the number of phones (slot 271), the block of all records (slot 273) into a
// GUI array of a room from the input, whose number of records may pass the
// room, one record by index (slot 272) and the answer of an agent install
// (slot 278), with texts that need not be terminated; each reply comes with
// a result code from the input. Built by scripts/fuzz, not by CMake.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "FuzzBackEnd.h"
#include "files/AndroidManager.h"

namespace {

using fuzz_backend::TheInput;

// A record the manager handed out is read within its fields only.
void CheckTexts(const ANDROID_DEVICE_INFO& record) {
    const AndroidDeviceTexts t = ReadAndroidDeviceTexts(record);
    if (t.name.size() > QM_ANDROID_NAME_CHARS || t.serial.size() > QM_ANDROID_NAME_CHARS ||
        t.ipAddr.size() > QM_ANDROID_IP_CHARS)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzz_backend::FuzzCommandPack pack;
    TheInput().Reset(data, size);
    CUIAndroidManager* obj = new CUIAndroidManager;
    std::vector<BYTE> context(QM_COMMON_CONTEXT_SIZE, 0);
    obj->Init(&pack, context.data());

    DWORD dwCount = 0;
    obj->GetDeviceCount(dwCount);
    // An array of exactly the room the GUI names; nothing past it is written.
    const DWORD dwRoom = TheInput().Number(1) % 5;
    std::vector<ANDROID_DEVICE_INFO> records(dwRoom);
    dwCount = dwRoom;
    if (obj->GetAllDeviceInfo(records.data(), dwCount) == 0) {
        if (dwCount > dwRoom) std::abort();
        for (DWORD i = 0; i < dwCount; ++i) CheckTexts(records[i]);
    }
    ANDROID_DEVICE_INFO one;
    if (obj->GetDeviceInfo(TheInput().Number(1), &one) == 0) CheckTexts(one);
    // The GUI's own record, as the input gives it, goes to the install.
    std::memset(&one, 0, sizeof one);
    TheInput().Bytes(&one, sizeof one);
    obj->PushInstall(&one);
    CheckTexts(one);
    obj->Refresh();
    obj->Release();
    return 0;
}
