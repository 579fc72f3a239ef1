// The size calculation of a selection (slot 106): the request is journaled
// and the calculation starts anew as operation type 19, going through the
// states of the model's `sizeCalculation` (SlotsProgress.cpp answers its
// progress, slot 97 of type 19 stops it). A selection blob of the project's
// form is sized from the model's file tree.
#include <string>
#include <vector>

#include "CmdPack/SimCommandPack.h"
#include "FileBackupRecords.h"
#include "FileSelectionBlob.h"
#include "ProgressInfo.h"

namespace {

constexpr DWORD kBadParameter = 87;

std::u16string Folded(std::u16string text) {
    for (char16_t& c : text)
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + (u'a' - u'A'));
    while (text.size() > 3 && text.back() == u'\\') text.pop_back();
    return text;
}

// Whether a file lies at a selected path or under it (both folded).
bool IsSelected(const std::u16string& file, const std::u16string& selected) {
    if (file == selected) return true;
    if (file.size() <= selected.size() || file.compare(0, selected.size(), selected) != 0)
        return false;
    return selected.back() == u'\\' || file[selected.size()] == u'\\';
}

// The bytes of the files a selection names, each file once.
UINT64 SizeOfSelection(const std::vector<SimFile>& files,
                       const std::vector<std::u16string>& paths) {
    std::vector<std::u16string> selected;
    for (const std::u16string& p : paths)
        if (!p.empty()) selected.push_back(Folded(p));
    UINT64 u64Total = 0;
    for (const SimFile& f : files) {
        const std::u16string path = Folded(f.path);
        for (const std::u16string& s : selected) {
            if (!IsSelected(path, s)) continue;
            u64Total += f.u64Size;
            break;
        }
    }
    return u64Total;
}

}  // namespace

DWORD CSimCommandPack::BackupQuery106(DWORD dwVersion, const void* pRequest, DWORD cbRequest,
                                      void* pReply) {
    auto s = B().Enter(106, {dwVersion, cbRequest, reinterpret_cast<UINT64>(pReply)}, pRequest,
                       pRequest ? cbRequest : 0);
    if (s && s->bUseCode) return s->dwCode;
    if (!pRequest || cbRequest < sizeof(FILE_SIZE_REQUEST)) return kBadParameter;
    std::vector<std::u16string> paths;
    const bool bOwnForm =
        ParseFileSelectionBlob(static_cast<const uint8_t*>(pRequest) + sizeof(FILE_SIZE_REQUEST),
                               cbRequest - sizeof(FILE_SIZE_REQUEST), paths);
    std::lock_guard<std::mutex> g(B().ModelLock());
    SimMachine& m = B().Machine();
    SimOperation op;
    op.sizeCalculation = m.sizeCalculation;
    if (bOwnForm) op.sizeCalculation->u64Size = SizeOfSelection(m.files, paths);
    m.operations[QM_OPTYPE_CALC_SIZE] = op;
    return 0;
}
