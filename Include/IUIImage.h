// IUIImage: the versions stored in one backup image, the files of each
// version, the image's text, type, information flags and the OS version of
// a stored system, the selection of one version and the marks of its
// stored layout. A further interface of the features that open an existing
// image, beside their IUICommon part; slots 0 to 6 are IUIImageOperation's.
//
// Asynchronous slots (8, 9, 10, 11 and 14): message id 0 answers at once;
// any other id queues the work and returns 0 (error 8 when it cannot be
// queued), and the answer reaches the GUI callback with that id: slot 8 as
// the bare 4-byte result code, the others as {u32 result code, u32 n, n
// bytes}. The queued forms of slots 9, 10 and 11 write the caller's count,
// array and text as the immediate forms do, so those must outlive the
// answer; the object must not be released before its answers have come.
#pragma once

#include "IUIImageOperation.h"
#include "ImageRecords.h"

class QM_API IUIImage : public IUIImageOperation {
public:
    // slot 7: selects the newest version (latest time stamp; of equal stamps
    // the later in the list) and takes its image GUID from its version file.
    virtual DWORD OpenNewestVersion() = 0;
    // slot 8: loads the stored layout of the version. Answer: the result code.
    virtual DWORD SelectVersion(const _QM_VERSION& version, DWORD dwHeaderWord, DWORD dwMsgId,
                                void* lpContext) = 0;
    // slot 9: the number of versions, of those with the filter's image GUID
    // (null: no filter). Answer: u32 count.
    virtual DWORD GetVersionCount(DWORD& dwCount, const GUID* pFilter, DWORD dwHeaderWord,
                                  DWORD dwMsgId, void* lpContext) = 0;
    // slot 10: the version records into room for dwCount (at least the
    // number slot 9 gave, else error 771 and that number in dwCount); a null
    // filter means the image GUID. Answer: the records written.
    virtual DWORD GetVersionList(_QM_VERSION* pOut, DWORD& dwCount, const GUID* pFilter,
                                 DWORD dwUnused, DWORD dwMsgId, void* lpContext) = 0;
    // slot 11: the image text into 1024 characters (with its terminator).
    // Answer: at most dwSize bytes of the text written.
    virtual DWORD GetImageText(WCHAR* pOut, DWORD& dwSize, DWORD dwHeaderWord, DWORD dwMsgId,
                               void* lpContext) = 0;
    // slot 12: the version file of the version, but bytes 4 to 7 of the
    // caller's record, which stay as they were; slot 13: all of it.
    virtual DWORD GetVersionFileInfo(const _QM_VERSION& version, ImageVersionFile* pOut) = 0;
    virtual DWORD GetVersionFile(const _QM_VERSION& version, ImageVersionFile* pOut) = 0;
    // slot 14: the image type. Answer: u32 type.
    virtual DWORD GetImageType(QM_IMAGE_TYPE& type, DWORD dwHeaderWord, DWORD dwMsgId,
                               void* lpContext) = 0;
    virtual void SetImageGuid(const GUID* pGuid) = 0;  // slot 15
    virtual void GetImageGuid(GUID* pOut) = 0;         // slot 16
    // slot 17: paths from the back end into room for *pCount entries; the
    // number written, or with error 619 the number needed, in *pCount.
    virtual DWORD QueryPathList(WCHAR (*pOut)[QM_IMAGE_PATH_FIELD_CHARS], DWORD* pCount,
                                DWORD dwHeaderWord) = 0;
    // slot 18: the OS version of the system in a partition of the selected
    // layout, by disk and partition position.
    virtual DWORD GetImageOSVersion(const _QM_VERSION& version, DWORD dwDiskPos, DWORD dwPartPos,
                                    _IMAGE_OS_VERSION_REPLY* pOut) = 0;
    // slots 19 and 20: bits 8 and 10 of the image information flags; false
    // when they cannot be had.
    virtual bool IsImageFlag100() = 0;
    virtual bool IsImageFlag400() = 0;
    // slot 21: the sector-by-sector marks of a stored partition, or of every
    // partition of a disk (0xFFFFFFFF); no layout: error 776. Slot 22 puts
    // them back as the back end gave them.
    virtual DWORD SetPartitionAttrBits(DWORD dwValue, DWORD dwDiskNo, DWORD dwPartNo) = 0;
    virtual void ResetPartitionAttrBits(DWORD dwDiskNo, DWORD dwPartNo) = 0;
};
