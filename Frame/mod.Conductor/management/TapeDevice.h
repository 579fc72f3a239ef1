// CUITapeDevice: the feature object of object-type id 28, the tape devices
// the back end sees (command-pack slot 181), each turned into the GUI's
// small record with the tape number taken from its device path. One
// synchronous back-end call on the caller's thread, no lock, no state
// beyond the common mixin.
#pragma once

#include <string_view>

#include "IUIEnumTapes.h"
#include "base/CUICommonImpl.h"

class CUITapeDevice : public CUICommonImpl<IUIEnumTapes> {
public:
    CUITapeDevice() = default;

    DWORD GetType() override { return IUIEnumTapes::kTypeId; }  // slot 6

    DWORD EnumTapes(_UI_TAPE_INFO* pTapes, DWORD* pCount) override;  // slot 29

    // The GUI entries of `dwCount` back-end records read from `pRecords`
    // (unaligned, dwCount x 3668 bytes), written one after another.
    static void ConvertTapeRecords(const BYTE* pRecords, DWORD dwCount, _UI_TAPE_INFO* pTapes);
    // The number the decimal digits at the end of a device path give; 0,
    // and a log line naming the path, when there are none or they pass
    // what a 32-bit int holds.
    static DWORD GetTapeNumber(std::u16string_view path);

protected:
    ~CUITapeDevice() override = default;
};
