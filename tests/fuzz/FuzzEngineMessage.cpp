// libFuzzer harness for the messages the boot-media engines send the
// rescue-media builder: any bytes with any claimed size at or below their
// own; a message read must have its payload within the bytes given. Built by
// scripts/fuzz, not by CMake.
#include <cstdint>
#include <cstdlib>

#include "bootmedia/EngineMessage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // The first byte picks how much shorter than the bytes the claimed size is.
    const size_t cut = data[0] % 8;
    const uint8_t* body = data + 1;
    const size_t n = size - 1;
    const DWORD claimed = static_cast<DWORD>(n > cut ? n - cut : 0);
    EngineMessage message{};
    if (ReadEngineMessage(n ? body : nullptr, claimed, &message)) {
        if (message.pPayload < body ||
            message.pPayload + QM_ENGINE_MESSAGE_PAYLOAD_SIZE > body + n)
            std::abort();
        volatile BYTE sink = message.pPayload[QM_ENGINE_MESSAGE_PAYLOAD_SIZE - 1];
        (void)sink;
    }
    return 0;
}
