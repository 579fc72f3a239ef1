// libFuzzer harness for what the tape object reads from the back end: the
// list reply of any bytes (names and paths without terminators, figures of
// any value, a count up to 0xFFFFFFFF) for any room the GUI offers, with a
// result code from the input. The GUI's array is exactly as large as its
// room, so an entry written past it is caught; a success must not report
// more entries than the room. Built by scripts/fuzz, not by CMake.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "FuzzBackEnd.h"
#include "management/TapeDevice.h"

namespace {

using fuzz_backend::TheInput;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzz_backend::FuzzCommandPack pack;
    TheInput().Reset(data, size);
    std::vector<BYTE> context(QM_COMMON_CONTEXT_SIZE, 0);
    auto* tapes = new CUITapeDevice;
    tapes->Init(&pack, context.data());
    for (int i = 0; i < 3; ++i) {
        DWORD dwCount = TheInput().Number(1) % 9;
        const DWORD dwRoom = dwCount;
        std::vector<_UI_TAPE_INFO> entries(dwRoom ? dwRoom : 1);
        const DWORD code = tapes->EnumTapes(entries.data(), &dwCount);
        if (code == 0 && dwCount > dwRoom) std::abort();
        for (DWORD n = 0; code == 0 && n < dwCount; ++n) {
            fuzz_backend::CheckTerminated(entries[n].szName);
            if (entries[n].dwDeviceKind != UI_TAPE_DEVICE_KIND) std::abort();
        }
    }
    tapes->Release();
    return 0;
}
