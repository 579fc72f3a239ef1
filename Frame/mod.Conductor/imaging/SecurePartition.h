// CUISecurePartition: the feature object of object-type id 54, a thin
// forwarder of the secure backup partition's records to the back end; the
// image list (slot 32) is its one piece of work, with the display paths of
// ToSecureDisplayPath. It keeps no state between calls: every slot is one
// synchronous back-end call on the caller's thread, without a lock.
#pragma once

#include "ISecurePartition.h"
#include "base/CUICommonImpl.h"

// Rewrites the first device prefix "\\.\" of a path field
// (QM_SECURE_PATH_CHARS characters) to "QMSecure\", cut to 259 characters
// and terminated; a field without the prefix keeps its text (terminated
// within the field). Null: nothing.
void ToSecureDisplayPath(WCHAR* pField);

class CUISecurePartition : public CUICommonImpl<ISecurePartition> {
public:
    CUISecurePartition() = default;

    DWORD GetType() override { return ISecurePartition::kTypeId; }  // slot 6

    DWORD SecurePartitionOp29(void* pRecord) override;                                 // slot 29
    DWORD SecurePartitionOp30(void* pRecord) override;                                 // slot 30
    DWORD SecurePartitionOp31(void* pRecord) override;                                 // slot 31
    DWORD GetSecureImageList(_SECURE_IMAGE_RECORD* pRecords, DWORD* pCount) override;  // slot 32
    DWORD SecurePartitionOp33(void* pRecord) override;                                 // slot 33
    DWORD SecurePartitionOp34(void* pRecord) override;                                 // slot 34
    DWORD SecurePartitionOp35(void* pRecord) override;                                 // slot 35

protected:
    ~CUISecurePartition() override = default;

private:
    // One forward: header {6000000, size 0}, the GUI's pointer, 0.
    template <class Slot>
    DWORD Forward(Slot slot, void* pRecord) {
        if (!m_lpCommandPack) return QM_ERROR(QMERR_SECURE_NO_PACK);
        const CommandHeader header{QM_VERSION_STAMP, 0};
        return (m_lpCommandPack->*slot)(&header, pRecord, 0);
    }
};
