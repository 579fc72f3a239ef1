// CUIMultiDiskTask: the outermost mixin level of the clone and disk restore
// objects, which gives them IUIMultiDiskTask. The queue of single-disk tasks
// (slots 1 to 5, 9, 10 and 13 to 15) is not built yet: those slots answer
// 778 and change nothing. Slots 6 to 8, 11 and 12 are the layout adjustment
// level's choices for a partition task and are answered by it.
//
// B is the virtual-machine level over the layout adjustment level
// (CUIDiskAdjust), over a feature interface that derives from
// IUIMultiDiskTask. R is the request the queued tasks carry; flag is 1 in
// the clone object and 0 in the disk restore object.
//
// Thread promises: none of its own; the GUI thread calls the slots one at a
// time.
#pragma once

#include "IUIMultiDiskTask.h"
#include "QMResult.h"

template <class B, class R, int flag>
class CUIMultiDiskTask : public B {
public:
    CUIMultiDiskTask() = default;
    CUIMultiDiskTask(const CUIMultiDiskTask&) = delete;
    CUIMultiDiskTask& operator=(const CUIMultiDiskTask&) = delete;

    // --- IUIMultiDiskTask

    DWORD InitSingleTask() override { return QM_ERROR(QMERR_NOT_SUPPORTED); }      // slot 1
    DWORD InitSingleTaskDest() override { return QM_ERROR(QMERR_NOT_SUPPORTED); }  // slot 2
    // slot 3: the owner builds and queues its request.
    DWORD Push() override { return QM_ERROR(QMERR_NOT_SUPPORTED); }
    DWORD Pop() override { return QM_ERROR(QMERR_NOT_SUPPORTED); }    // slot 4
    DWORD Clear() override { return QM_ERROR(QMERR_NOT_SUPPORTED); }  // slot 5
    DWORD DetectDestStyleOptions(DWORD* pOptions) override {         // slot 6
        return this->GetPartitionKindChoices(pOptions);
    }
    DWORD SetDestStyleOptions(DWORD dwOptions) override {  // slot 7
        return this->SetPartitionKind(dwOptions);
    }
    DWORD GetDestStyleOptions(DWORD* pOptions) override {  // slot 8
        return this->GetPartitionKind(pOptions);
    }
    DWORD GetQueuedPartitions(_UI_PARTITION_INFO*, DWORD*) override {  // slot 9
        return QM_ERROR(QMERR_NOT_SUPPORTED);
    }
    DWORD CheckSystemPartitionInvolved(DWORD*) override {  // slot 10
        return QM_ERROR(QMERR_NOT_SUPPORTED);
    }
    DWORD SetDestStyle(DWORD dwStyle) override { return this->SetActiveChoice(dwStyle); }  // 11
    DWORD GetDestStyle(DWORD* pStyle) override { return this->GetActiveChoice(pStyle); }   // 12
    DWORD GetDestGeometryState(DWORD*) override {                                          // 13
        return QM_ERROR(QMERR_NOT_SUPPORTED);
    }
    DWORD BackupDiskAjustEnv() override { return QM_ERROR(QMERR_NOT_SUPPORTED); }   // slot 14
    DWORD RestoreDiskAjustEnv() override { return QM_ERROR(QMERR_NOT_SUPPORTED); }  // slot 15

protected:
    ~CUIMultiDiskTask() override = default;
};
