/*
 * Builds the ISO image, runs the pre-OS setup and then registers a boot entry for that image,
 * asking for a cancel before each of these steps. The entry is made by the Boot engine in order:
 * open the image, read two parameters from it, pass them on. Notices to the GUI frame the last
 * call and can stop the run.
 */
#include "bootmedia/PreOsWizard.h"

#include "Platform.h"
#include "frame/CodeLog.h"

namespace {

constexpr const WCHAR* kEnableKey = u"IDS_ENABLE_PREOS";
constexpr const WCHAR* kEnableText = u"Enable PreOS...";
constexpr const WCHAR* kEnabledKey = u"IDS_PREOS_SUCCESSFULLY";
constexpr const WCHAR* kEnabledText = u"Enable PreOS Successfully.";
constexpr DWORD kNoBootEngine = 1;
constexpr DWORD kEntryKind = 2;

}  // namespace

DWORD CUIPreOsWizard::ExecuteTask() {
    if (DWORD c = CancelCheck()) return c;
    DWORD r = CreateIso();
    if (QMErrorNumber(r) != 0) return r;
    if (DWORD c = CancelCheck()) return c;
    StartPreOsSetup();
    if (DWORD c = CancelCheck()) return c;
    r = EnablePreOs();
    if (QMErrorNumber(r) != 0) return r;
    CheckUefiTarget();
    return r;
}

DWORD CUIPreOsWizard::EnablePreOs() {
    if (!m_lpBoot) {
        QM_LOG(1, "EnablePreOs no Boot object\n");
        return kNoBootEngine;
    }
    DWORD r = m_lpBoot->OpenImage(0, IsoPath(), ModuleDir());
    if (r != 0) {
        QM_LOG(1, "EnablePreOs OpenImage failed 0x%x\n", r);
        return r;
    }
    DWORD a = 0xFFFFFFFF;
    DWORD b = 0xFFFFFFFF;
    r = m_lpBoot->GetEntryParams(&a, &b);
    if (r != 0) {
        QM_LOG(1, "EnablePreOs GetEntryParams failed 0x%x\n", r);
        return r;
    }
    // A notice is judged by its error number alone, while the engine calls must answer exactly 0.
    r = PostLangNotice(kEnableKey, kEnableText);
    if (QMErrorNumber(r) != 0) return r;
    r = m_lpBoot->EnablePreOsEntry(a, b, 0, 0, kEntryKind);
    if (r != 0) {
        QM_LOG(1, "EnablePreOs EnablePreOsEntry failed 0x%x\n", r);
        return r;
    }
    r = PostLangNotice(kEnabledKey, kEnabledText);
    if (QMErrorNumber(r) != 0) return r;
    // Reached only after the closing notice was accepted, so a refused notice leaves the
    // percentage below completion.
    m_uPercent.store(100);
    return 0;
}
