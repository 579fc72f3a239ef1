// The schedule editors the scheduled-task manager opens, one row per opening
// slot (37 to 44): how the row's editor is made and how the stored data is
// prepared for it. A row whose editor is not built has no maker; its slot
// answers 778 and sends nothing.
#pragma once

#include <array>
#include <memory>

#include "IScheduleEditor.h"
#include "IUIBackup.h"
#include "QMTypes.h"

class CScheduleManagerLink;

// A new editor and its IUIBackup (null where the row hands no schedule JSON
// over); both null when it cannot be made.
struct ScheduleEditorParts {
    IScheduleEditor* pEditor = nullptr;
    IUIBackup* pBackup = nullptr;
};
using ScheduleEditorMaker = ScheduleEditorParts (*)(std::shared_ptr<CScheduleManagerLink> link);

struct ScheduleEditorRow {
    DWORD dwSlot;               // the opening slot
    ScheduleEditorMaker pfnMake;  // null: the editor is not built
    bool bUnpack;               // unpacked when the record's flags ask
    bool bWritePath;            // the destination path written at 5720
    bool bPassSize;             // LoadTask gets the size (else 0)
    bool bPassJson;             // part 3 handed to the editor's IUIBackup
    DWORD dwMakeError;          // the error when the editor cannot be made
};

constexpr DWORD kFirstEditorSlot = 37;
constexpr DWORD kEditorRows = 8;

// The row of an opening slot, or null.
const ScheduleEditorRow* ScheduleEditorRowOf(DWORD dwSlot);
// The rows' makers, in slot order.
std::array<ScheduleEditorMaker, kEditorRows> DefaultEditorMakers();
