/*
 * Names a task's file from its GUID and turns the bytes read from such a file into one whole
 * record. CTaskFileT::Open uses the path, and CTaskFileT::Read passes the bytes on for expansion.
 * Neither function takes the mutex, which CTaskFileT holds around both.
 */
#include "frame/TaskFile.h"

#include <memory>
#include <new>

#include "CompressFL.h"
#include "frame/EngineLoader.h"
#include "frame/PathUtil.h"

bool BuildTaskFilePath(const GUID& taskId, WCHAR* pszPath, size_t cchPath) {
    if (!pszPath || cchPath == 0) return false;
    WCHAR szFolder[MAX_PATH];
    if (!GetModuleDirectory(szFolder, MAX_PATH)) return false;
    // The folder is joined as it comes, so it must already end with a backslash. The padded fields
    // keep the digit count at 32: a Data1 of 0x1A gives "0000001a".
    const std::u16string path =
        std::u16string(szFolder) +
        FormatWideString(u"Schedule\\%08x%04x%04x%02x%02x%02x%02x%02x%02x%02x%02x.ext",
                         taskId.Data1, taskId.Data2, taskId.Data3, taskId.Data4[0], taskId.Data4[1],
                         taskId.Data4[2], taskId.Data4[3], taskId.Data4[4], taskId.Data4[5],
                         taskId.Data4[6], taskId.Data4[7]);
    // size() leaves out the terminator, so with 260 characters of room a path of 259 passes and
    // one of 260 is refused.
    if (path.size() >= MAX_PATH || path.size() >= cchPath) return false;
    std::memcpy(pszPath, path.c_str(), (path.size() + 1) * sizeof(WCHAR));
    return true;
}

bool ExpandTaskFileBytes(const BYTE* pData, size_t cbData, BYTE* pRecord, size_t cbRecord) {
    // A compressed record is never longer than the record itself.
    if (!pData || !pRecord || cbData > cbRecord) return false;
    // If either function cannot be found, the bytes go to the plain size check below.
    auto pfnIsCompressed = reinterpret_cast<PFN_IsCompressBufFL>(
        GetProcFromModule(QM_COMPRESS_MODULE, "IsCompressBufFL"));
    auto pfnDecompress =
        reinterpret_cast<PFN_DecompressFL>(GetProcFromModule(QM_COMPRESS_MODULE, "DecompressFL"));
    DWORD cbNeeded = 0;
    if (pfnIsCompressed && pfnDecompress &&
        pfnIsCompressed(pData, static_cast<DWORD>(cbData), &cbNeeded)) {
        // The size is the library's claim: anything but a record is refused
        // before room is made for it.
        if (cbNeeded != cbRecord) return false;
        // Expanding into a scratch buffer keeps the caller's record unchanged when decompression
        // fails halfway.
        std::unique_ptr<BYTE[]> expanded(new (std::nothrow) BYTE[cbRecord]);
        if (!expanded) return false;
        DWORD cbExpanded = 0;
        if (pfnDecompress(pData, static_cast<DWORD>(cbData), expanded.get(),
                          static_cast<DWORD>(cbRecord), &cbExpanded) != 0 ||
            cbExpanded != cbRecord)
            return false;
        std::memcpy(pRecord, expanded.get(), cbRecord);
        return true;
    }
    // Uncompressed: only a whole record; a shorter file is no record.
    if (cbData != cbRecord) return false;
    std::memcpy(pRecord, pData, cbRecord);
    return true;
}
