/*
 * Makes the two Exchange schedule editors through one template, which passes the manager link into
 * the new editor.
 */
#include "apps/ModifyExchBackupSchedule.h"

#include <new>

#include "apps/ModifyExchMailBackupSchedule.h"

namespace {

template <class Editor>
ScheduleEditorParts MakeEditor(std::shared_ptr<CScheduleManagerLink> link) {
    auto* p = new (std::nothrow) Editor(std::move(link));
    if (!p) return {};
    // Both members point to the one new editor, not to two.
    return {p, p};
}

}  // namespace

ScheduleEditorParts MakeExchScheduleEditor(std::shared_ptr<CScheduleManagerLink> link) {
    return MakeEditor<CModifyExchBackupSchedule>(std::move(link));
}

ScheduleEditorParts MakeExchMailScheduleEditor(std::shared_ptr<CScheduleManagerLink> link) {
    return MakeEditor<CModifyExchMailBackupSchedule>(std::move(link));
}
