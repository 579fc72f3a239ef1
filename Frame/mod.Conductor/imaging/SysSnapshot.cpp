/*
 * The selector methods only store a mode with its value or texts; Execute later turns that choice
 * into one zeroed request and sends it through the command pack, so a selector has to run first.
 * The list and sum calls ignore the mode: they size a byte buffer, make their back-end call and
 * move the records in or out with memcpy. Each method that reaches the back end checks the command
 * pack before its other arguments, and a back-end error code goes back to the caller unchanged.
 */
#include "imaging/SysSnapshot.h"

#include <cstring>
#include <memory>
#include <new>

#include "Platform.h"
#include "base/ZeroedBuffer.h"

namespace {

constexpr size_t kEntrySize = sizeof(SnapshotEntry);

// A text of at most N - 1 characters, read no further than its field: its
// length, or N when no terminator ends it within the field.
template <size_t N>
size_t FieldLength(const WCHAR (&field)[N]) {
    return WideLengthBounded(field, N);
}

// Copies a text field, terminated in `out`: one the source leaves
// unterminated is cut to N - 1 characters.
template <size_t N>
void CopyTerminated(WCHAR (&out)[N], const WCHAR (&in)[N]) {
    size_t n = FieldLength(in);
    // One place stays free for the terminator: with N = 4 and a field holding "abcd" unterminated,
    // n drops from 4 to 3 and `out` becomes "abc".
    if (n >= N) n = N - 1;
    // The whole field is cleared, not just one terminator written, because `out` may hold old text
    // in the caller's array or be a fresh local entry whose bytes ListSnapshots then sends.
    std::memset(out, 0, sizeof out);
    std::memcpy(out, in, n * sizeof(WCHAR));
}

// One entry field by field; the texts terminated within their fields.
void CopyEntry(SnapshotEntry& out, const SnapshotEntry& in) {
    out.dwValue0 = in.dwValue0;
    out.dwValue4 = in.dwValue4;
    out.dwValue8 = in.dwValue8;
    out.u64Value12 = in.u64Value12;
    CopyTerminated(out.szName, in.szName);
    CopyTerminated(out.szComment, in.szComment);
}

// Sends one fixed-size request, zeroed but for what `fill` writes.
template <class Request, class Slot, class Fill>
DWORD SendRequest(ICommandPack* pPack, Slot slot, Fill fill) {
    // The request is freed when this returns, so the slot has to be done with the pointer by then.
    // pPack is used unchecked here: callers test it first.
    auto pRequest = std::make_unique<Request>();
    std::memset(pRequest.get(), 0, sizeof(Request));
    fill(*pRequest);
    return (pPack->*slot)(QM_VERSION_STAMP, pRequest.get(), 0, 0);
}

}  // namespace

// All three arguments are ignored; only the stored mode counts. Sending does not reset it, so a
// second call repeats the same request.
DWORD CUISysSnapshot::Execute(DWORD, DWORD, void*) {
    switch (m_nMode) {
        case 0:
            if (!m_lpCommandPack) return QM_ERROR(QMERR_NO_COMMAND_PACK);
            return SendRequest<_SNAPSHOT_MODE0_REQUEST>(
                m_lpCommandPack, &ICommandPack::SnapshotRunMode0, [&](auto& r) {
                    r.wValue = m_wMode0Value;
                    r.dwKind = 48;
                    r.dwAll = 0xFFFFFFFFu;
                });
        case 1:
            return RunCreate();
        case 2:
            if (!m_lpCommandPack) return QM_ERROR(QMERR_NO_COMMAND_PACK);
            return SendRequest<_SNAPSHOT_MODE2_REQUEST>(
                m_lpCommandPack, &ICommandPack::SnapshotRunMode2,
                [&](auto& r) { r.dwValue = m_dwMode2Value; });
        case 3:
            if (!m_lpCommandPack) return QM_ERROR(QMERR_NO_COMMAND_PACK);
            return SendRequest<_SNAPSHOT_MODE3_REQUEST>(
                m_lpCommandPack, &ICommandPack::SnapshotRunMode3,
                [&](auto& r) { r.dwValue = m_dwMode3Value; });
        default:
            return QM_ERROR(QMERR_INVALID);
    }
}

DWORD CUISysSnapshot::RunCreate() {
    if (!m_lpCommandPack) return QM_ERROR(QMERR_NO_COMMAND_PACK);
    QM_LOG(1, "[Conductor] CreateSnapshot name : %s, comment : %s", m_szName, m_szComment);
    const DWORD dwCode = SendRequest<_SNAPSHOT_CREATE_REQUEST>(
        m_lpCommandPack, &ICommandPack::CreateSnapshot, [&](auto& r) {
            // The size is that of the request's field, so the member array must be at least as
            // long. Whole arrays are copied, including the zeros SetCreateSnapshotInfo left behind
            // the text.
            std::memcpy(r.szName, m_szName, sizeof r.szName);
            std::memcpy(r.szComment, m_szComment, sizeof r.szComment);
        });
    QM_LOG(1, "[Conductor] CreateSnapshot result : 0x%x", dwCode);
    return dwCode;
}

// Both lengths are checked before any member changes, so a refused call leaves the earlier mode,
// name and comment as they were. The name must not be empty; the comment may be.
DWORD CUISysSnapshot::SetCreateSnapshotInfo(const WCHAR* pName, const WCHAR* pComment) {
    // Read no further than a field: a text that fills it whole would leave
    // the request without a terminator, so it is refused like a longer one.
    if (!pName) return QM_ERROR(QMERR_INVALID);
    const size_t nName = WideLengthBounded(pName, QM_SNAPSHOT_NAME_CHARS);
    if (nName == 0 || nName >= QM_SNAPSHOT_NAME_CHARS) return QM_ERROR(QMERR_INVALID);
    const size_t nComment = pComment ? WideLengthBounded(pComment, QM_SNAPSHOT_COMMENT_CHARS) : 0;
    if (nComment >= QM_SNAPSHOT_COMMENT_CHARS) return QM_ERROR(QMERR_INVALID);
    m_nMode = 1;
    std::memset(m_szName, 0, sizeof m_szName);
    std::memcpy(m_szName, pName, nName * sizeof(WCHAR));
    // A null comment keeps the one stored before, while an empty one clears it.
    if (pComment) {
        std::memset(m_szComment, 0, sizeof m_szComment);
        std::memcpy(m_szComment, pComment, nComment * sizeof(WCHAR));
    }
    return 0;
}

// Nothing is sent here or in the other two selectors. Each mode has a value field of its own, so
// changing the mode does not overwrite another mode's value; the last selector called decides what
// Execute sends.
DWORD CUISysSnapshot::SelectSnapshotMode0(WORD wValue) {
    m_nMode = 0;
    m_wMode0Value = wValue;
    return 0;
}
DWORD CUISysSnapshot::SelectSnapshotMode2(DWORD dwValue) {
    m_nMode = 2;
    m_dwMode2Value = dwValue;
    return 0;
}
DWORD CUISysSnapshot::SelectSnapshotMode3(DWORD dwValue) {
    m_nMode = 3;
    m_dwMode3Value = dwValue;
    return 0;
}

// Two back-end calls: the first fetches the number of snapshots, the second that many entries. A
// null pEntries is the way to ask for the number alone, answered through *pCount together with
// QMERR_BUFFER_SMALL.
DWORD CUISysSnapshot::GetSnapshotList(SnapshotEntry* pEntries, DWORD* pCount) {
    if (!m_lpCommandPack) return QM_ERROR(QMERR_NO_COMMAND_PACK);
    if (!pCount) return QM_ERROR(QMERR_INVALID);
    DWORD n = 0;
    const CommandHeader countHeader{QM_VERSION_STAMP, sizeof n};
    const DWORD dwCountCode = m_lpCommandPack->SnapshotOp145(&countHeader, &n, 0);
    if (dwCountCode != 0) return dwCountCode;
    // With 5 snapshots and room for 3, *pCount becomes 5 and no entry is copied; the caller can
    // then come back with a larger array.
    if (!pEntries || *pCount < n) {
        *pCount = n;
        return QM_ERROR(QMERR_BUFFER_SMALL);
    }
    *pCount = n;
    // The back end's count decides the buffer: one that would pass 32 bits
    // cannot be had.
    const UINT64 cbList = UINT64{n} * kEntrySize;
    if (cbList > 0xFFFFFFFFu) return QM_ERROR(QMERR_ALLOC);
    // Zeroed, so an entry the back end does not fill reaches the caller as zeros and empty texts,
    // not as stray memory.
    std::unique_ptr<BYTE[]> pList = ZeroedBuffer(static_cast<size_t>(cbList));
    if (!pList) return QM_ERROR(QMERR_ALLOC);
    const CommandHeader listHeader{QM_VERSION_STAMP, cbList};
    const DWORD dwCode = m_lpCommandPack->SnapshotOp146(&listHeader, n, pList.get(), 0);
    if (dwCode != 0) return dwCode;
    for (DWORD i = 0; i < n; ++i) {
        SnapshotEntry entry;
        std::memcpy(&entry, pList.get() + size_t{i} * kEntrySize, kEntrySize);
        // CopyEntry instead of a plain memcpy into the array: a text the back end left
        // unterminated is handed over cut and terminated.
        CopyEntry(pEntries[i], entry);
    }
    return 0;
}

// Sends a DWORD count followed by the entries without a gap. An empty list is allowed, even with
// null pEntries: it goes out as 4 bytes holding 0.
DWORD CUISysSnapshot::ListSnapshots(const SnapshotEntry* pEntries, DWORD dwCount) {
    if (!m_lpCommandPack) return QM_ERROR(QMERR_NO_COMMAND_PACK);
    if (!pEntries && dwCount) return QM_ERROR(QMERR_INVALID);
    // Worked out in 64 bits so that a huge dwCount cannot wrap to a small buffer; the cast of
    // cbList to DWORD in the final call relies on the limit check below.
    const UINT64 cbList = sizeof(DWORD) + UINT64{dwCount} * kEntrySize;
    if (cbList > 0xFFFFFFFFu) return QM_ERROR(QMERR_INVALID);
    // An entry whose text fills its field is not the GUI's list as it read
    // it: refused before anything is sent.
    for (DWORD i = 0; i < dwCount; ++i)
        if (FieldLength(pEntries[i].szName) >= QM_SNAPSHOT_NAME_CHARS ||
            FieldLength(pEntries[i].szComment) >= QM_SNAPSHOT_COMMENT_CHARS)
            return QM_ERROR(QMERR_INVALID);
    std::unique_ptr<BYTE[]> pList = ZeroedBuffer(static_cast<size_t>(cbList));
    if (!pList) return QM_ERROR(QMERR_ALLOC);
    std::memcpy(pList.get(), &dwCount, sizeof dwCount);
    for (DWORD i = 0; i < dwCount; ++i) {
        SnapshotEntry entry;
        CopyEntry(entry, pEntries[i]);
        // Entry 0 starts at byte 4 and entry 1 at 4 + kEntrySize; memcpy makes the write
        // independent of the alignment there.
        std::memcpy(pList.get() + sizeof(DWORD) + size_t{i} * kEntrySize, &entry, kEntrySize);
    }
    return m_lpCommandPack->ListSnapshots(QM_VERSION_STAMP, pList.get(), static_cast<DWORD>(cbList),
                                          0);
}

// Fetches one reply of fixed size, a DWORD count followed by entries, and adds up the 8-byte value
// at the start of each. Two entries with 100 and 50 give 150, none gives 0. *pSum is written only
// on success.
DWORD CUISysSnapshot::SumSnapshotValues(UINT64* pSum) {
    if (!m_lpCommandPack) return QM_ERROR(QMERR_NO_COMMAND_PACK);
    if (!pSum) return QM_ERROR(QMERR_INVALID);
    std::unique_ptr<BYTE[]> pReply = ZeroedBuffer(QM_SNAPSHOT_VALUE_REPLY_SIZE);
    if (!pReply) return QM_ERROR(QMERR_ALLOC);
    const CommandHeader header{QM_VERSION_STAMP, QM_SNAPSHOT_VALUE_REPLY_SIZE};
    const DWORD dwCode = m_lpCommandPack->SnapshotQuery142(
        &header, static_cast<DWORD>(QM_SNAPSHOT_VALUE_ENTRIES), pReply.get(), 0);
    if (dwCode != 0) return dwCode;
    DWORD dwCount = 0;
    std::memcpy(&dwCount, pReply.get(), sizeof dwCount);
    // The reply holds 32 entries; a larger count is read as 32.
    if (dwCount > QM_SNAPSHOT_VALUE_ENTRIES) dwCount = QM_SNAPSHOT_VALUE_ENTRIES;
    UINT64 u64Sum = 0;
    for (DWORD i = 0; i < dwCount; ++i) {
        UINT64 u64Value = 0;
        // The first value lies at byte 4, which need not suit a UINT64, hence memcpy and no
        // pointer cast.
        std::memcpy(&u64Value,
                    pReply.get() + sizeof(DWORD) + size_t{i} * QM_SNAPSHOT_VALUE_ENTRY_SIZE,
                    sizeof u64Value);
        u64Sum += u64Value;
    }
    *pSum = u64Sum;
    return 0;
}

// --- The forwards: the back end's answer passes through unchanged.

DWORD CUISysSnapshot::ForwardSlot143(void*, void*, void* pArg3) {
    if (!m_lpCommandPack) return QM_ERROR(QMERR_NO_COMMAND_PACK);
    // The first two arguments are dropped and only pArg3 travels on; this slot takes the bare
    // version stamp where the forwards below build a header.
    return m_lpCommandPack->SnapshotOp143(QM_VERSION_STAMP, nullptr, pArg3, 0);
}

DWORD CUISysSnapshot::ForwardSlot149(void* pRecord) {
    if (!m_lpCommandPack) return QM_ERROR(QMERR_NO_COMMAND_PACK);
    if (!pRecord) return QM_ERROR(QMERR_INVALID);
    const CommandHeader header{QM_VERSION_STAMP, sizeof(DWORD)};
    // The header announces 4 bytes, so pRecord has to point to at least a DWORD.
    return m_lpCommandPack->SnapshotOp149(&header, pRecord, 0);
}

DWORD CUISysSnapshot::ForwardSlot153(void* pRecord) {
    if (!m_lpCommandPack) return QM_ERROR(QMERR_NO_COMMAND_PACK);
    // The back end writes 4 bytes there, as through slot 149's.
    if (!pRecord) return QM_ERROR(QMERR_INVALID);
    const CommandHeader header{QM_VERSION_STAMP, sizeof(DWORD)};
    return m_lpCommandPack->SnapshotOp153(&header, pRecord, 0, 0);
}

DWORD CUISysSnapshot::ForwardSlot154(void* pRecord) {
    if (!m_lpCommandPack) return QM_ERROR(QMERR_NO_COMMAND_PACK);
    const CommandHeader header{QM_VERSION_STAMP, 0};
    // The header announces size 0 here, and a null pRecord is passed on, not refused as in slots
    // 149 and 153.
    return m_lpCommandPack->SnapshotOp154(&header, pRecord, 0, 0);
}

DWORD CUISysSnapshot::ForwardSlot155(void*, void*, void* pArg3) {
    if (!m_lpCommandPack) return QM_ERROR(QMERR_NO_COMMAND_PACK);
    const CommandHeader header{QM_VERSION_STAMP, 0};
    // As with slot 143, the first two arguments are dropped and null takes the place before pArg3;
    // slot 156 does the same.
    return m_lpCommandPack->SnapshotOp155(&header, nullptr, pArg3, 0);
}

DWORD CUISysSnapshot::ForwardSlot156(void*, void*, void* pArg3) {
    if (!m_lpCommandPack) return QM_ERROR(QMERR_NO_COMMAND_PACK);
    const CommandHeader header{QM_VERSION_STAMP, 0};
    return m_lpCommandPack->SnapshotOp156(&header, nullptr, pArg3, 0);
}
