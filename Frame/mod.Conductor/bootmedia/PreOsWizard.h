// CUIPreOsWizard: the pre-OS wizard (object-type id 52). It is the
// rescue-media builder with another task: once "image.iso" is made, the
// pre-OS boot entry is put up on it through the Boot engine instead of a
// medium being written. Same threads and locks as the builder.
#pragma once

#include "bootmedia/EmergencyWinPE.h"

class CUIPreOsWizard : public CUIEmergencyWinPE {
public:
    CUIPreOsWizard() = default;

    DWORD GetType() override { return QM_PREOS_WIZARD_TYPE_ID; }  // slot 6
    // slot 52: the image, "PreOsSetup.exe reInstall", the entry; the UEFI
    // tip's result is ignored.
    DWORD ExecuteTask() override;
    // Puts the pre-OS entry up on "image.iso"; error number 1 without the
    // Boot engine; 100 % once done.
    DWORD EnablePreOs();

protected:
    ~CUIPreOsWizard() override = default;
};
