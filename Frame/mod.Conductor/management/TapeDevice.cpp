/*
 * Lists the tape devices the back end sees into an array the caller owns. EnumTapes uses one
 * buffer as request and reply: a leading u32 takes the caller's room in and brings the device
 * number out, with the records packed behind it. ConvertTapeRecords then turns the records into
 * the GUI's form, working out the used space from the remaining one and reading the tape number
 * off the device path. A device number past the room is an error that still reports the number
 * needed.
 */
#include "management/TapeDevice.h"

#include <cstring>
#include <string>

#include "Platform.h"
#include "base/ZeroedBuffer.h"
#include "frame/CodeLog.h"

namespace {

constexpr UINT64 kMostReplyBytes = 0xFFFFFFFFu;  // the reply's size is a u32

UINT64 UsedFigure(const _QM_TAPE_INFO& record) {
    // Tested first, so the no-figure marker is passed on as it is and never enters the arithmetic.
    // Otherwise a capacity of 100 with 30 remaining gives 70 used.
    if (record.u64Remaining == QM_TAPE_NO_FIGURE) return QM_TAPE_NO_FIGURE;
    // A remaining figure past the capacity would wrap: nothing is used then.
    if (record.u64Remaining > record.u64Capacity) return 0;
    return record.u64Capacity - record.u64Remaining;
}

}  // namespace

DWORD CUITapeDevice::GetTapeNumber(std::u16string_view path) {
    // Steps back over the trailing digits only: a path ending in "Tape12" gives 12, one ending in
    // "Tape12a" has no digits at its end and gives 0.
    size_t start = path.size();
    while (start > 0 && path[start - 1] >= u'0' && path[start - 1] <= u'9') --start;
    UINT64 u64Number = 0;
    bool bNumber = start < path.size();
    for (size_t i = start; bNumber && i < path.size(); ++i) {
        u64Number = u64Number * 10 + (path[i] - u'0');
        // Tested after each digit, so the u64 stays far from wrapping however long the run of
        // digits is.
        if (u64Number > 0x7FFFFFFF) bNumber = false;
    }
    if (!bNumber) {
        const std::u16string text(path);
        QM_LOG(1, "[Conductor] CUITapeDevice::GetTapeNumber invalid tape path %s\n", text.c_str());
        return 0;
    }
    return static_cast<DWORD>(u64Number);
}

void CUITapeDevice::ConvertTapeRecords(const BYTE* pRecords, DWORD dwCount,
                                       _UI_TAPE_INFO* pTapes) {
    for (DWORD i = 0; i < dwCount; ++i) {
        _QM_TAPE_INFO record;
        // Copied out because the records start 4 bytes into the reply, with no alignment promised.
        std::memcpy(&record, pRecords + size_t{i} * sizeof record, sizeof record);
        _UI_TAPE_INFO& tape = pTapes[i];
        tape.dwDeviceKind = UI_TAPE_DEVICE_KIND;
        tape.u64Capacity = record.u64Capacity;
        tape.u64Used = UsedFigure(record);
        // Texts from the back end need not end inside their fields.
        const size_t cchName = WideLengthBounded(record.szName, UI_TAPE_NAME_CHARS - 1);
        std::memcpy(tape.szName, record.szName, cchName * sizeof(WCHAR));
        tape.szName[cchName] = 0;
        const size_t cchPath = WideLengthBounded(record.szPath, UI_TAPE_PATH_CHARS - 1);
        tape.cTapeNumber = static_cast<BYTE>(GetTapeNumber(std::u16string_view(record.szPath, cchPath)));
    }
}

DWORD CUITapeDevice::EnumTapes(_UI_TAPE_INFO* pTapes, DWORD* pCount) {
    if (!pTapes || !pCount || *pCount == 0) return QM_ERROR(QMERR_INVALID);
    if (!m_lpCommandPack) return QM_ERROR(QMERR_NO_COMMAND_PACK);
    const DWORD dwCapacity = *pCount;
    const UINT64 u64Size = UINT64{dwCapacity} * sizeof(_QM_TAPE_INFO) + sizeof(DWORD);
    if (u64Size > kMostReplyBytes) return QM_ERROR(QMERR_INVALID);
    std::unique_ptr<BYTE[]> pReply = ZeroedBuffer(u64Size);
    if (!pReply) return QM_ERROR(QMERR_ALLOC);
    std::memcpy(pReply.get(), &dwCapacity, sizeof dwCapacity);
    const CommandHeader header{QM_VERSION_STAMP, u64Size};
    const DWORD dwResult = m_lpCommandPack->GetTapeDevices(&header, pReply.get(), 0);
    DWORD dwListed = 0;
    std::memcpy(&dwListed, pReply.get(), sizeof dwListed);
    QM_LOG(1, "[Conductor] CUITapeDevice::EnumTapes result 0x%08X, %u tape devices\n", dwResult,
           dwListed);
    const DWORD dwNumber = QMErrorNumber(dwResult);
    if (dwNumber == QMERR_TAPES_PAST_ROOM) {  // the back end's "too small"
        *pCount = dwListed;
        return dwResult;
    }
    if (dwNumber != 0) return dwResult;
    *pCount = dwListed;
    // The reply holds the room's worth: a number past it is the need, and
    // the GUI is told so as if the back end had said it.
    if (dwListed > dwCapacity) {
        ConvertTapeRecords(pReply.get() + sizeof(DWORD), dwCapacity, pTapes);
        return QM_ERROR(QMERR_TAPES_PAST_ROOM);
    }
    if (dwListed) ConvertTapeRecords(pReply.get() + sizeof(DWORD), dwListed, pTapes);
    return dwResult;
}
