// libFuzzer harness for the back-end replies the folder tree reads: the
// batches of find-data records (count words of any size, names without a
// terminator, last-batch and other codes) walked entry by entry, and the
// tape catalogue's folder list with its retries on error 8, each answered
// with a result code and reply bytes from the input. Built by scripts/fuzz,
// not by CMake.
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "FuzzBackEnd.h"
#include "files/Win32FolderTree.h"

namespace {

using fuzz_backend::TheInput;

// A text the GUI is handed ends within the 260-character buffer it is
// shown in (full paths) or within the record's name field.
void CheckText(const WCHAR* p, size_t cchMax) {
    if (p && WideLengthBounded(p, cchMax + 1) > cchMax) std::abort();
}

void WalkEntries(CWin32FolderTree* obj) {
    DWORD code = obj->MoveFirst(QM_VERSION_STAMP);
    // Every batch holds at most 1000 entries and a walk asks the back end a
    // bounded number of times (the input runs out, then every answer is 0
    // with no record, which ends the folder).
    for (int steps = 0; code == 0 && steps < 5000; ++steps) {
        CheckText(obj->GetName(), MAX_PATH);
        CheckText(obj->GetFullPath(), MAX_PATH - 1);
        CheckText(obj->GetParentPath(), 1u << 20);
        obj->GetSize();
        obj->IsDotEntry();
        obj->GetLastWriteTime();
        BYTE id[16];
        obj->GetItemId(id);
        code = obj->MoveNext(QM_VERSION_STAMP);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzz_backend::FuzzCommandPack pack;
    static FakeClock clock;
    static ScopedClock scoped(&clock);
    TheInput().Reset(data, size);
    CWin32FolderTree* obj = new CWin32FolderTree;
    auto context = std::make_unique<BYTE[]>(QM_COMMON_CONTEXT_SIZE);
    std::memset(context.get(), 0, QM_COMMON_CONTEXT_SIZE);
    obj->Init(&pack, context.get());
    if (TheInput().Number(1) & 1) obj->SetMode(TheInput().Number(1) & 3);
    const DWORD dwFlag = TheInput().Number(1) & 1;
    switch (TheInput().Number(1) % 3) {
        case 0:
            obj->OpenFolder(u"C:\\Data\\*", u"", dwFlag, QM_VERSION_STAMP, nullptr);
            break;
        case 1:
            obj->OpenFolder(u"My Document", u"", dwFlag, QM_VERSION_STAMP, nullptr);
            break;
        default:
            obj->OpenFolder(u"\\\\.\\Tape0\\Catalog", u"", dwFlag, QM_VERSION_STAMP, nullptr);
            break;
    }
    WalkEntries(obj);
    obj->CloseFolder();
    obj->Release();
    return 0;
}
