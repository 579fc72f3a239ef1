// CUIImageMount: the feature object of object-type id 8. It keeps the
// pending mounts the GUI adds and sends them as one request (command-pack
// slot 94) at Execute; Unmount takes one letter away (slot 54), at once or
// on the shared pool. The image, its versions and their stored layout come
// from the image levels.
//
// Chain: CUIImage < CUIImageImpl < CUICommonImpl < CInterfaceImpl <
// IUIImageMount.
//
// Thread promises: AddMount, ClearPendingMounts and Execute run on one GUI
// thread at a time and touch the pending list without a lock. The queued
// dismount touches only the command pack and the GUI callback; it is an
// untracked call (WaitForAllThreadExit does not wait for it), whose owner
// tag keeps it from running on a destroyed object.
#pragma once

#include <vector>

#include "IUIImageMount.h"
#include "base/CUICommonImpl.h"
#include "base/CUIImage.h"

// One mount the GUI added: the version to mount from, the stored partition
// and the drive number (A = 0).
struct PendingMountEntry {
    _QM_VERSION version;
    _UI_PARTITION_INFO partition;
    BYTE cDriveNumber;
};

using CUIImageMountBase = CUIImage<CUICommonImpl<IUIImageMount>>;

class CUIImageMount : public CUIImageMountBase {
public:
    CUIImageMount() = default;

    DWORD GetType() override { return IUIImageMount::kTypeId; }  // slot 6
    // slot 7: the pending list as one mount request, the back end's result
    // as it came. 773 without a command pack, 581 for an empty list or a
    // text that its request field would cut; nothing is sent then. The list
    // stays as it was.
    DWORD Execute(DWORD dwVersion, DWORD dwMsgId, void* lpContext) override;

    DWORD ClearPendingMounts() override;  // slot 29
    DWORD AddMount(const _QM_VERSION* pVersion, const _UI_PARTITION_INFO* pPartition,
                   char cLetter) override;  // slot 30
    DWORD Unmount(char cLetter, DWORD dwValue, DWORD dwMsgId,
                  void* lpContext) override;  // slot 31

    // Further operations of the class: one that takes a pointer and does
    // nothing, then the queued body of Unmount, which posts {result, 0}.
    virtual DWORD IgnorePointer(void* p);
    virtual DWORD UnmountAndReport(DWORD dwDriveMask, DWORD dwValue, DWORD dwMsgId,
                                   void* lpContext);

    const std::vector<PendingMountEntry>& PendingMounts() const { return m_PendingMounts; }

    CUIImageMount(const CUIImageMount&) = delete;
    CUIImageMount& operator=(const CUIImageMount&) = delete;

protected:
    ~CUIImageMount() override = default;

private:
    std::vector<PendingMountEntry> m_PendingMounts;
};
