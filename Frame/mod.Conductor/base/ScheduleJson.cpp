/*
 * Keeps schedule settings as JSON text in a buffer the caller holds, and turns that text into the
 * flag bits, run-as fields and device-trigger record of a backup request. The holder is replaced
 * through a pointer to the caller's pointer, while the readers take it as it is and parse it
 * afresh on each call, so no parsed state is shared between calls. Reading options changes just
 * what the text names, which lets a block filled earlier keep its other values. The device-trigger
 * record depends on the same search for event entries that callers can run on their own.
 */
#include "base/ScheduleJson.h"

#include <cstring>

#include "Platform.h"
#include "QMResult.h"
#include "StringUtil.h"
#include "frame/JSONBuf.h"
#include "frame/JsonHelpers.h"
#include "schedules/ScheduleUtil.h"

namespace {

constexpr WCHAR kScheme[] = u"scheme";
constexpr WCHAR kScheduleType[] = u"scheduletype";
constexpr WCHAR kEventType[] = u"eventtype";
constexpr WCHAR kRunMissed[] = u"runmissedbackup ";  // the key ends with a blank
constexpr WCHAR kWake[] = u"wakepcforbackup";
constexpr WCHAR kKeepAwake[] = u"prevent2sleeporhibernate";
constexpr WCHAR kExecutorName[] = u"executorname";
constexpr WCHAR kExecutorPassword[] = u"executorpassword";

// The held text parsed into the document; a missing holder, an empty or
// unparsable text give a null root.
void ParseHeld(IJSONBuf* pHolder, JsonDocument& doc) {
    doc.Reset();
    if (!pHolder || !pHolder->GetData()) return;
    ParseJsonText(doc, static_cast<const WCHAR*>(pHolder->GetData()), pHolder->GetLength());
}

// A member of an object, or the null reference; nothing is added.
JsonNodeRef MemberOf(JsonValue& value, const WCHAR* key) {
    JsonObject* pMembers = value.GetObject();
    if (!pMembers) return JsonNodeRef();
    auto it = pMembers->find(std::u16string_view(key));
    // The reference points into the parsed document, so it may be used only while that document
    // lives and is not reset.
    return it == pMembers->end() ? JsonNodeRef() : JsonNodeRef(&it->second);
}

// The boolean of a member that is present; false when it is no boolean.
bool BoolMember(JsonValue& root, const WCHAR* key) {
    BYTE b = 0;
    return JsonGetBool(MemberOf(root, key), &b) && b != 0;
}

// For example, flags 5 with bit 4 switched off give 1, and switching it on again gives 5.
DWORD WithBit(DWORD dwFlags, DWORD dwBit, bool bOn) {
    return bOn ? (dwFlags | dwBit) : (dwFlags & ~dwBit);
}

}  // namespace

// The old holder goes first, so a failure leaves the caller with null, not with the former
// schedule.
DWORD ResetScheduleJsonHolder(IJSONBuf** ppHolder) {
    if (*ppHolder) {
        (*ppHolder)->Release();
        *ppHolder = nullptr;
    }
    JsonDocument doc;
    // Indexing the empty document builds the path: an object whose "scheme" is an array with one
    // entry, holding just the default kind.
    if (!doc[kScheme][0][kScheduleType].SetInt(QM_SCHEDULE_KIND_DEFAULT) || !doc.Serialize())
        return QM_ERROR(QMERR_ALLOC);
    IJSONBuf* pHolder = CreateJSONBuf(0);
    if (!pHolder) return QM_ERROR(QMERR_ALLOC);
    const int cb = static_cast<int>(doc.GetByteLength());
    if (pHolder->SetData(doc.GetText(), cb) != cb) {
        pHolder->Release();
        return QM_ERROR(QMERR_ALLOC);
    }
    *ppHolder = pHolder;
    return 0;
}

// The old holder is released before the source is tested, so a null source still clears the held
// schedule while answering an error.
DWORD SetScheduleJsonHolder(IJSONBuf** ppHolder, IJSONBuf* pJson) {
    if (*ppHolder) {
        (*ppHolder)->Release();
        *ppHolder = nullptr;
    }
    if (!pJson) return QM_ERROR(QMERR_INVALID);
    IJSONBuf* pHolder = CreateJSONBuf(0);
    if (!pHolder) return QM_ERROR(QMERR_NO_MEMORY);
    *ppHolder = pHolder;
    const int cb = pJson->GetLength();
    if (pHolder->SetData(pJson->GetData(), cb) != cb) return QM_ERROR(QMERR_FAILED);
    return 0;
}

// Works in two steps. With 120 bytes held and *pSize at 64, it writes 120 to *pSize and answers
// QMERR_NO_MEMORY; the caller then passes a buffer already 120 bytes long, which is overwritten in
// place. A larger *pSize is accepted, but the buffer's own length must match exactly.
DWORD GetScheduleJsonHolder(IJSONBuf* pHolder, IJSONBuf* pJson, DWORD* pSize) {
    if (!pSize) return QM_ERROR(QMERR_BAD_ARGUMENT);
    if (!pHolder) return QM_ERROR(QMERR_NOTHING_HELD);
    const int cbHeld = pHolder->GetLength();
    if (cbHeld <= 0) return QM_ERROR(QMERR_NOTHING_HELD);
    if (*pSize < static_cast<DWORD>(cbHeld)) {
        *pSize = static_cast<DWORD>(cbHeld);
        return QM_ERROR(QMERR_NO_MEMORY);
    }
    if (!pJson || pJson->GetLength() != cbHeld) return QM_ERROR(QMERR_BAD_ARGUMENT);
    if (pJson->Overwrite(pHolder->GetData(), cbHeld) != cbHeld) return QM_ERROR(QMERR_FAILED);
    return 0;
}

void ReadScheduleJsonOptionsFrom(IJSONBuf* pHolder, ScheduleBlock* pBlock) {
    if (!pBlock) return;
    JsonDocument doc;
    ParseHeld(pHolder, doc);
    JsonValue& root = doc.Root();
    DWORD dwFlags = pBlock->dwFlags;
    if (JsonHasKey(root, kRunMissed))
        dwFlags = WithBit(dwFlags, QM_SCHEDULE_RUN_MISSED, BoolMember(root, kRunMissed));
    // This bit and the next have the opposite sense to their keys: true in the JSON clears the
    // bit. A value that is no boolean reads as false and so sets it.
    if (JsonHasKey(root, kWake))
        dwFlags = WithBit(dwFlags, QM_SCHEDULE_NO_WAKE, !BoolMember(root, kWake));
    if (JsonHasKey(root, kKeepAwake))
        dwFlags = WithBit(dwFlags, QM_SCHEDULE_NO_KEEP_AWAKE, !BoolMember(root, kKeepAwake));
    pBlock->dwFlags = dwFlags;
    if (JsonHasKey(root, kExecutorName) && JsonHasKey(root, kExecutorPassword)) {
        WCHAR szPassword[QM_OPTION_PASSWORD_CHARS] = {};
        WCHAR szName[QM_OPTION_USER_CHARS] = {};
        // Both strings are read into locals before either field is written, so the block never
        // gets a new password beside an old user name.
        if (JsonGetString(MemberOf(root, kExecutorPassword), szPassword,
                          QM_OPTION_PASSWORD_CHARS) &&
            JsonGetString(MemberOf(root, kExecutorName), szName, QM_OPTION_USER_CHARS)) {
            WStrCopyField(pBlock->szRunAsPassword, QM_OPTION_PASSWORD_CHARS, szPassword);
            WStrCopyField(pBlock->szRunAsUser, QM_OPTION_USER_CHARS, szName);
        }
        // The password copy on the stack does not outlive the call.
        std::memset(szPassword, 0, sizeof szPassword);
    }
}

bool HasEventScheduleIn(IJSONBuf* pHolder, DWORD dwEventType) {
    JsonDocument doc;
    ParseHeld(pHolder, doc);
    // Only an array has entries: an object or a single value of "scheme"
    // has no element to look at.
    const JsonNodeRef scheme = MemberOf(doc.Root(), kScheme);
    JsonArray* pEntries = scheme ? scheme.Get()->GetArray() : nullptr;
    if (!pEntries) return false;
    for (JsonValue& entry : *pEntries) {
        DWORD dwKind = 0xFFFFFFFFu;
        // An entry without an integer kind is passed over, and the search goes on with the next
        // one.
        if (!JsonGetInt(MemberOf(entry, kScheduleType), &dwKind)) continue;
        if (dwKind != QM_SCHEDULE_KIND_EVENT) continue;
        DWORD dwEvent = 0;
        if (JsonGetInt(MemberOf(entry, kEventType), &dwEvent) && dwEvent == dwEventType)
            return true;
    }
    return false;
}

void PackScheduleExtraInto(const ScheduleExtra& extra, ScheduleBlock* pBlock) {
    if (!pBlock) return;
    DWORD f = pBlock->dwFlags;
    // Old bits are cleared before the new ones go in, and values are cut to their field width:
    // mode 9 is stored as 1, count 1030 as 6.
    f = (f & ~QM_SCHEDULE_EXTRA_MODE_MASK) | ((extra.dwMode & 7u) << QM_SCHEDULE_EXTRA_MODE_SHIFT);
    f = (f & ~QM_SCHEDULE_EXTRA_COUNT_MASK) |
        ((extra.dwCount & 0x3FFu) << QM_SCHEDULE_EXTRA_COUNT_SHIFT);
    f = WithBit(f, QM_SCHEDULE_EXTRA_FLAG_A, extra.dwFlagA & 1u);
    f = WithBit(f, QM_SCHEDULE_EXTRA_FLAG_B, extra.dwFlagB & 1u);
    pBlock->dwFlags = f;
}

// Answers 1 only when an event entry exists and the drive's device name was found. On 0, the event
// flag in the record tells a missing name from a missing entry; *pOutCode is written only for the
// missing name.
DWORD BuildDeviceTriggerRecordFrom(IJSONBuf* pHolder, WCHAR cDriveLetter, DWORD* pOutCode,
                                   DeviceTriggerRecord* pRecord) {
    if (!pRecord) return 0;
    std::memset(pRecord, 0, sizeof *pRecord);
    pRecord->dwMagic = QM_DEVICE_TRIGGER_MAGIC;
    if (!HasEventScheduleIn(pHolder, QM_SCHEDULE_EVENT_DEVICE)) return 0;
    pRecord->dwFlags |= QM_DEVICE_TRIGGER_EVENT;
    if (GetUsbDriveDeviceName(cDriveLetter, pRecord->szDeviceName)) return 1;
    if (pOutCode) *pOutCode = QM_SCHEDULE_TRIGGER_UNNAMED;
    return 0;
}
