// libFuzzer harness for what the emergency boot disk reads from the back
// end: drive lists whose count may be anything up to 0xFFFFFFFF, whose media
// types are any byte and whose names may be unterminated, for any number of
// records the GUI offers (its array exactly that large, so a copy past it
// is caught); and the choice of medium with a destination of any bytes.
// Built by scripts/fuzz, not by CMake.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "FuzzBackEnd.h"
#include "bootmedia/EmergencyDisk.h"

namespace {

using fuzz_backend::TheInput;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzz_backend::FuzzCommandPack pack;
    TheInput().Reset(data, size);
    std::vector<BYTE> context(QM_COMMON_CONTEXT_SIZE, 0);
    auto* disk = new CUIEmergencyDisk;
    disk->Init(&pack, context.data());
    for (int i = 0; i < 3; ++i) {
        DWORD dwCount = TheInput().Number(1) % 28;
        const DWORD dwRoom = dwCount;
        std::vector<BootDeviceEntry> records(dwRoom ? dwRoom : 1);
        const bool bArray = TheInput().Number(1) & 1;
        const DWORD code = disk->GetBootDevices(bArray ? records.data() : nullptr, &dwCount);
        if (dwCount > QM_BOOT_DEVICE_MAX && QMErrorNumber(code) == 0x24C) std::abort();
        if (bArray && code == 0) {
            if (dwCount > dwRoom) std::abort();
            for (DWORD r = 0; r < dwCount; ++r) fuzz_backend::CheckTerminated(records[r].szName);
        }
    }
    _UI_NET_PATH dest;
    TheInput().Bytes(&dest, sizeof dest);
    disk->SetBootType(TheInput().Number(1) % 4, TheInput().Number(4), &dest);
    disk->Execute(0, 0, nullptr);
    disk->Release();
    return 0;
}
