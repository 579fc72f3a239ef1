#include "CmdPack/SimMachine.h"

#include <cstring>

#include "ICommandPack.h"

SimMachine SimMachine::Default() {
    SimMachine m;
    m.commonContext.assign(QM_COMMON_CONTEXT_SIZE, 0);
    // A recognisable block: "QMCTX" and a byte pattern, so a test can tell a
    // copied context from a zeroed one.
    std::memcpy(m.commonContext.data(), "QMCTX", 5);
    for (size_t i = 8; i < m.commonContext.size(); ++i)
        m.commonContext[i] = static_cast<uint8_t>((i * 7 + 3) & 0xFF);
    m.disks = DefaultSimDisks();
    m.osVersion = SimDefaultOSVersion();
    m.backupBlock64.resize(64);
    for (size_t i = 0; i < m.backupBlock64.size(); ++i)
        m.backupBlock64[i] = static_cast<uint8_t>(0xB0 + i);
    return m;
}
