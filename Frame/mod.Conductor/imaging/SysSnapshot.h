// CUISysSnapshot: the feature object of object-type id 13, a thin client of
// the back end's system snapshots. It keeps the GUI's choice of operation
// (the mode and its value, the name and comment of a new snapshot) and turns
// it into the fixed-size request Execute sends; the lists and the forwards
// are single back-end calls.
//
// Thread promises: one GUI thread calls the snapshot slots and Execute, one
// after the other; the chosen values have no lock. Progress and cancel are
// the common mixin's.
#pragma once

#include "IUISysSnapshot.h"
#include "base/CUICommonImpl.h"

class CUISysSnapshot : public CUICommonImpl<IUISysSnapshot> {
public:
    CUISysSnapshot() = default;

    // --- IUICommon.
    DWORD GetType() override { return IUISysSnapshot::kTypeId; }  // slot 6
    // slot 7: the request of the chosen mode; error 581 before a mode is chosen.
    DWORD Execute(DWORD dwVersion, DWORD dwMsgId, void* lpContext) override;

    // --- IUISysSnapshot.
    DWORD GetSnapshotList(SnapshotEntry* pEntries, DWORD* pCount) override;           // slot 29
    DWORD SelectSnapshotMode0(WORD wValue) override;                                  // slot 30
    DWORD ForwardSlot143(void* pArg1, void* pArg2, void* pArg3) override;             // slot 31
    DWORD SetCreateSnapshotInfo(const WCHAR* pName, const WCHAR* pComment) override;  // slot 32
    DWORD SelectSnapshotMode3(DWORD dwValue) override;                                // slot 33
    DWORD SelectSnapshotMode2(DWORD dwValue) override;                                // slot 34
    DWORD ListSnapshots(const SnapshotEntry* pEntries, DWORD dwCount) override;       // slot 35
    DWORD ForwardSlot149(void* pRecord) override;                                     // slot 36
    DWORD ForwardSlot153(void* pRecord) override;                                     // slot 37
    DWORD SumSnapshotValues(UINT64* pSum) override;                                   // slot 38
    DWORD ForwardSlot154(void* pRecord) override;                                     // slot 39
    DWORD ForwardSlot155(void* pArg1, void* pArg2, void* pArg3) override;             // slot 40
    DWORD ForwardSlot156(void* pArg1, void* pArg2, void* pArg3) override;             // slot 41

    // The choices as they stand (for the tests).
    int32_t Mode() const { return m_nMode; }
    const WCHAR* SnapshotName() const { return m_szName; }
    const WCHAR* SnapshotComment() const { return m_szComment; }

protected:
    ~CUISysSnapshot() override = default;

private:
    DWORD RunCreate();  // mode 1: the create request, logged before and after

    int32_t m_nMode = -1;  // -1: none chosen; else 0 to 3
    WCHAR m_szName[QM_SNAPSHOT_NAME_CHARS] = {};
    WCHAR m_szComment[QM_SNAPSHOT_COMMENT_CHARS] = {};
    DWORD m_dwMode2Value = 0;
    DWORD m_dwMode3Value = 0;
    WORD m_wMode0Value = 0;
};
