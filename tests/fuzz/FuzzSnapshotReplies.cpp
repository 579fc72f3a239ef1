// libFuzzer harness for the back-end replies the system snapshot object
// reads: the number of snapshots (slot 145), their entries (slot 146) into
// a GUI array of a size from the input, and the values of slot 142 whose
// count may pass the 32 entries the reply holds; then the list the GUI
// sends back and the request of a mode, with texts from the input that
// need not be terminated. Built by scripts/fuzz, not by CMake.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "FuzzBackEnd.h"
#include "imaging/SysSnapshot.h"

namespace {

using fuzz_backend::CheckTerminated;
using fuzz_backend::TheInput;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzz_backend::FuzzCommandPack pack;
    TheInput().Reset(data, size);
    CUISysSnapshot* obj = new CUISysSnapshot;
    std::vector<BYTE> context(QM_COMMON_CONTEXT_SIZE, 0);
    obj->Init(&pack, context.data());

    DWORD dwCount = 0;
    obj->GetSnapshotList(nullptr, &dwCount);
    // An array of exactly the room the GUI names.
    const DWORD dwRoom = TheInput().Number(1) % 9;
    std::vector<SnapshotEntry> entries(dwRoom);
    dwCount = dwRoom;
    if (obj->GetSnapshotList(entries.data(), &dwCount) == 0) {
        if (dwCount > dwRoom) std::abort();
        for (DWORD i = 0; i < dwCount; ++i) {
            CheckTerminated(entries[i].szName);
            CheckTerminated(entries[i].szComment);
        }
    }
    UINT64 u64Sum = 0;
    obj->SumSnapshotValues(&u64Sum);

    // The GUI's own entries, and a name and comment, as the input gives them.
    if (dwRoom) TheInput().Bytes(entries.data(), dwRoom * sizeof(SnapshotEntry));
    obj->ListSnapshots(entries.data(), dwRoom);
    WCHAR szName[80], szComment[300];
    std::memset(szName, 0, sizeof szName);
    std::memset(szComment, 0, sizeof szComment);
    TheInput().Bytes(szName, sizeof szName - sizeof(WCHAR));
    TheInput().Bytes(szComment, sizeof szComment - sizeof(WCHAR));
    obj->SetCreateSnapshotInfo(szName, szComment);
    switch (TheInput().Number(1) & 3) {
        case 0:
            obj->SelectSnapshotMode0(static_cast<WORD>(TheInput().Number(2)));
            break;
        case 2:
            obj->SelectSnapshotMode2(TheInput().Number(4));
            break;
        case 3:
            obj->SelectSnapshotMode3(TheInput().Number(4));
            break;
        default:
            break;
    }
    obj->Execute(QM_VERSION_STAMP, 0, nullptr);
    obj->Release();
    return 0;
}
