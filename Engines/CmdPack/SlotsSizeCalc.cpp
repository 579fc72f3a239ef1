// The size calculation of a selection (slot 106): the request is journaled
// and the calculation starts anew as operation type 19, going through the
// states of the model's `sizeCalculation` (SlotsProgress.cpp answers its
// progress, slot 97 of type 19 stops it).
#include "CmdPack/SimCommandPack.h"
#include "FileBackupRecords.h"
#include "ProgressInfo.h"

namespace {

constexpr DWORD kBadParameter = 87;

}  // namespace

DWORD CSimCommandPack::BackupQuery106(DWORD dwVersion, const void* pRequest, DWORD cbRequest,
                                      void* pReply) {
    auto s = B().Enter(106, {dwVersion, cbRequest, reinterpret_cast<UINT64>(pReply)}, pRequest,
                       pRequest ? cbRequest : 0);
    if (s && s->bUseCode) return s->dwCode;
    if (!pRequest || cbRequest < sizeof(FILE_SIZE_REQUEST)) return kBadParameter;
    std::lock_guard<std::mutex> g(B().ModelLock());
    SimMachine& m = B().Machine();
    SimOperation op;
    op.sizeCalculation = m.sizeCalculation;
    m.operations[QM_OPTYPE_CALC_SIZE] = op;
    return 0;
}
