/*
 * Moves task settings between the packed task records and the option record that holds the edit
 * state, in both directions. Each pair of load and save functions works on the same offsets, and
 * constant tables say which text or bit on one side matches which on the other, so one table entry
 * serves both ways. Image options differ by task kind: thin public functions pick a Family, and
 * LoadImageOptions or SaveImageOptions walks it. The rest builds image paths, translates codes and
 * schedule bits, and hands network accounts to the command pack.
 */
#include "frame/TaskConverters.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "frame/TaskFile.h"
#include "frame/RecordFields.h"

namespace {

namespace opt = option_offsets;
namespace loc = location_offsets;
namespace task = task_offsets;

// Byte-wise field access: the records are packed and some fields lie at odd
// offsets.
BYTE GetU8(const void* rec, size_t at) {
    return static_cast<const BYTE*>(rec)[at];
}
void PutU8(void* rec, size_t at, BYTE v) {
    static_cast<BYTE*>(rec)[at] = v;
}
WORD GetU16(const void* rec, size_t at) {
    WORD v;
    std::memcpy(&v, static_cast<const BYTE*>(rec) + at, sizeof v);
    return v;
}
void PutU16(void* rec, size_t at, WORD v) {
    std::memcpy(static_cast<BYTE*>(rec) + at, &v, sizeof v);
}
using record_fields::GetU32;
using record_fields::PutU32;
// bit must be below 32. Callers working on a flag byte pass it widened and cast the result back.
DWORD WithBit(DWORD word, unsigned bit, bool set) {
    return set ? word | (1u << bit) : word & ~(1u << bit);
}

// Characters of the text in a field of `cch` characters, up to its
// terminator or the field's end.
size_t TextLength(const void* rec, size_t at, size_t cch) {
    // A field without a terminator gives cch, so the read stays inside the field.
    for (size_t i = 0; i < cch; ++i)
        if (GetU16(rec, at + 2 * i) == 0) return i;
    return cch;
}
bool TextEmpty(const void* rec, size_t at) {
    return GetU16(rec, at) == 0;
}
// Copies the text of one field into another, cut to leave room for the
// terminator and zero-filled behind it, so no old text (a longer password)
// survives in the field.
void CopyText(void* dst, size_t dstAt, size_t cchDst, const void* src, size_t srcAt,
              size_t cchSrc) {
    // cchDst must be at least 1. An unterminated 260-character source copied to a field of 260
    // gives 259 characters, and the fill below then writes the terminator.
    const size_t n = std::min(TextLength(src, srcAt, cchSrc), cchDst - 1);
    std::memmove(static_cast<BYTE*>(dst) + dstAt, static_cast<const BYTE*>(src) + srcAt,
                 n * sizeof(WCHAR));
    std::memset(static_cast<BYTE*>(dst) + dstAt + n * sizeof(WCHAR), 0,
                (cchDst - n) * sizeof(WCHAR));
}

// Overwrites a buffer that held passwords; the stores are not optimised away.
void Wipe(void* p, size_t cb) {
    volatile BYTE* b = static_cast<volatile BYTE*>(p);
    for (size_t i = 0; i < cb; ++i) b[i] = 0;
}

// Byte offsets inside the packed group and account structures. The widths below count characters,
// not bytes.
constexpr size_t kGroupText = offsetof(_TASK_DESTINATION_GROUP, szText);
constexpr size_t kGroupUser = offsetof(_TASK_DESTINATION_GROUP, szUserName);
constexpr size_t kGroupPassword = offsetof(_TASK_DESTINATION_GROUP, szPassword);
constexpr size_t kAccountPassword = offsetof(_UI_NET_ACCOUNT, szPassword);
constexpr size_t kExtraACharacters = 64;
constexpr size_t kExtraBCCharacters = 80;
constexpr size_t kImagePasswordCharacters = 64;

// The location fields and the texts of one direction: {option offset,
// location offset, characters}.
struct TextLink {
    size_t optionAt;
    // Lies in the location record for kLocationTexts and in _QM_TASK_EXTRA_INFO for kExtraTexts.
    size_t otherAt;
    // Used for both sides. CopyText fills the full width of its target, so a value larger than
    // either field would overwrite what lies behind it.
    size_t cch;
};
constexpr TextLink kLocationTexts[] = {
    {opt::kLocationUserName, loc::kUserName, QM_NET_USER_CHARS},
    {opt::kLocationPassword, loc::kPassword, QM_NET_PASSWORD_CHARS},
    {opt::kLocationPath, loc::kPath, MAX_PATH},
    {opt::kLocationSecondPath, loc::kSecondPath, MAX_PATH},
};
constexpr TextLink kExtraTexts[] = {
    {opt::kExtraA, offsetof(_QM_TASK_EXTRA_INFO, szExtraA), kExtraACharacters},
    {opt::kExtraB, offsetof(_QM_TASK_EXTRA_INFO, szExtraB), kExtraBCCharacters},
    {opt::kExtraC, offsetof(_QM_TASK_EXTRA_INFO, szExtraC), kExtraBCCharacters},
};
// The flag bits that the option and location records share. Load and save replace just these three
// and keep the target's other bits.
constexpr DWORD kLocationFlagBits = 0x7;

// One image option bit of an editor family: an option flag byte's bit
// against a bit of the task's flags (a u32, or a whole u8 written as 0 or 1).
struct BitLink {
    size_t optionByte;
    unsigned optionBit;
    size_t taskAt;
    unsigned taskBit;
    // When set, taskAt is read as a single byte and saved as exactly 0 or 1. When clear, it is a
    // u32 in which a save changes taskBit alone.
    bool bWholeByte;
};
// Ties the places of a task kind's image options to its bit table. It holds a reference and a
// pointer, so both must outlive it; the constants below do.
struct Family {
    const task::ImageOptionLayout& layout;
    const BitLink* links;
    size_t count;
};

constexpr size_t kStdFlags = task::kStandardLayout.flags;
constexpr size_t kShiftedFlags = task::kShiftedLayout.flags;
// For example, option bit 3 (0x08) goes with task flag bit 5 (0x20). In all these tables the
// entries for kFlagByte start at bit 3, because bits 0 to 2 are the presence bits defined further
// down.
constexpr BitLink kFileBits[] = {
    {opt::kFlagByte, 3, kStdFlags, 5, false},
    {opt::kFlagByte, 4, kStdFlags, 12, false},
    {opt::kFlagByte, 5, kStdFlags, 14, false},
};
// Draws on both option flag bytes. Bit 2 of the second one is left out, since kOptionFlagBit
// handles it for all families.
constexpr BitLink kSqlBits[] = {
    {opt::kFlagByte, 3, kStdFlags, 1, false},
    {opt::kFlagByte2, 0, kStdFlags, 2, false},
    {opt::kFlagByte2, 1, kStdFlags, 3, false},
};
// The first entry has a task byte to itself; the other three share one u32 at the shifted flags
// place.
constexpr BitLink kAppBits[] = {
    {opt::kFlagByte, 3, task::kShiftedFlagByte, 0, true},
    {opt::kFlagByte, 5, kShiftedFlags, 3, false},
    {opt::kFlagByte, 6, kShiftedFlags, 1, false},
    {opt::kFlagByte, 7, kShiftedFlags, 2, false},
};
// Option bit 4 means task bit 9 here but task bit 12 in kFileBits, so converting a record with the
// wrong family would set a different option.
constexpr BitLink kDiskBits[] = {
    {opt::kFlagByte, 3, kStdFlags, 5, false},
    {opt::kFlagByte, 4, kStdFlags, 9, false},
    {opt::kFlagByte, 6, kStdFlags, 11, false},
    {opt::kFlagByte, 7, kStdFlags, 12, false},
};
constexpr BitLink kExchangeBits[] = {
    {opt::kFlagByte, 3, task::kShiftedFlagByte, 0, true},
};
constexpr Family kFileFamily{task::kStandardLayout, kFileBits, std::size(kFileBits)};
constexpr Family kSqlFamily{task::kStandardLayout, kSqlBits, std::size(kSqlBits)};
constexpr Family kAppFamily{task::kShiftedLayout, kAppBits, std::size(kAppBits)};
constexpr Family kDiskFamily{task::kStandardLayout, kDiskBits, std::size(kDiskBits)};
// A phone task keeps its image options behind the phone record; its option
// byte 16 bit 3 is bit 0 of byte 9121 (the layout's flags place is unused).
constexpr task::ImageOptionLayout kPhoneLayout = {9121, 10384, 10388, 10392, 12568, 12568 + 520};
// Not a whole byte: the u32 at 9121 is read and written back with bit 0 changed, which keeps the
// other bits of that byte and of the three behind it.
constexpr BitLink kPhoneBits[] = {
    {opt::kFlagByte, 3, 9121, 0, false},
};
constexpr Family kPhoneFamily{kPhoneLayout, kPhoneBits, std::size(kPhoneBits)};
constexpr Family kExchangeFamily{task::kExchangeLayout, kExchangeBits, std::size(kExchangeBits)};

// Bits of option byte kFlagByte that say whether value B, value C and the maximum file size are
// non-zero. They have no counterpart in the task; loading derives them from the values.
constexpr BYTE kValueBPresent = 1u << 0;
constexpr BYTE kValueCPresent = 1u << 1;
constexpr BYTE kMaxSizePresent = 1u << 2;
constexpr unsigned kOptionFlagBit = 2;  // of option byte 17, against task flag bit 4

// Fills the image part of the option record from a task: values first, then the presence bits, the
// texts and finally the bits of the family's table. Null on either side leaves everything as it
// is.
void LoadImageOptions(const void* pTask, void* pOption, const Family& family) {
    if (!pTask || !pOption) return;
    const task::ImageOptionLayout& layout = family.layout;
    BYTE flags = GetU8(pOption, opt::kFlagByte);
    // Values B and C take one byte in the task and a u32 in the option record. They lie at the
    // same place for every family, unlike those taken from the layout.
    const DWORD valueB = GetU8(pTask, task::kOptionValueB);
    const DWORD valueC = GetU8(pTask, task::kOptionValueC);
    const DWORD maxSize = GetU32(pTask, layout.maxFileSize);
    PutU32(pOption, opt::kOptionValueB, valueB);
    PutU32(pOption, opt::kOptionValueC, valueC);
    PutU32(pOption, opt::kMaxFileSize, maxSize);
    // A non-zero value raises its bit; zero leaves the bit as it stood in the option record.
    if (valueB) flags |= kValueBPresent;
    if (valueC) flags |= kValueCPresent;
    if (maxSize) flags |= kMaxSizePresent;
    // Must be stored before the table loop: the loop reads this byte again from the record, and a
    // later store of the local copy would undo its bits.
    PutU8(pOption, opt::kFlagByte, flags);
    CopyText(pOption, opt::kImagePassword, kImagePasswordCharacters, pTask, layout.imagePassword,
             kImagePasswordCharacters);
    PutU32(pOption, opt::kOptionValueD, GetU32(pTask, layout.optionValueD));
    CopyText(pOption, opt::kDescription, MAX_PATH, pTask, layout.description, MAX_PATH);
    const bool bOptionFlag = (GetU32(pTask, task::kFlags) & task::kFlagOption) != 0;
    PutU8(pOption, opt::kFlagByte2,
          static_cast<BYTE>(WithBit(GetU8(pOption, opt::kFlagByte2), kOptionFlagBit, bOptionFlag)));
    // With kFileFamily, task flags 0x1020 (bits 5 and 12) set option bits 3 and 4, and bit 5 is
    // cleared because task bit 14 is clear. Option bits outside the table keep their value.
    for (size_t i = 0; i < family.count; ++i) {
        const BitLink& link = family.links[i];
        const DWORD word = link.bWholeByte ? GetU8(pTask, link.taskAt) : GetU32(pTask, link.taskAt);
        const bool bSet = ((word >> link.taskBit) & 1) != 0;
        PutU8(pOption, link.optionByte,
              static_cast<BYTE>(WithBit(GetU8(pOption, link.optionByte), link.optionBit, bSet)));
    }
}

void SaveImageOptions(const void* pOption, void* pTask, const Family& family) {
    if (!pTask || !pOption) return;
    const task::ImageOptionLayout& layout = family.layout;
    // The task has one byte for each of these, so just the low byte is kept: 0x103 is stored as 3.
    // The presence bits are not consulted; the values are written whatever those say.
    PutU8(pTask, task::kOptionValueB, static_cast<BYTE>(GetU32(pOption, opt::kOptionValueB)));
    PutU8(pTask, task::kOptionValueC, static_cast<BYTE>(GetU32(pOption, opt::kOptionValueC)));
    PutU32(pTask, layout.maxFileSize, GetU32(pOption, opt::kMaxFileSize));
    PutU32(pTask, layout.optionValueD, GetU32(pOption, opt::kOptionValueD));
    CopyText(pTask, layout.description, MAX_PATH, pOption, opt::kDescription, MAX_PATH);
    const bool bOptionFlag = ((GetU8(pOption, opt::kFlagByte2) >> kOptionFlagBit) & 1) != 0;
    PutU32(pTask, task::kFlags,
           bOptionFlag ? GetU32(pTask, task::kFlags) | task::kFlagOption
                       : GetU32(pTask, task::kFlags) & ~task::kFlagOption);
    // Each pass reads the task word afresh, so several links into the same u32 add up instead of
    // overwriting one another.
    for (size_t i = 0; i < family.count; ++i) {
        const BitLink& link = family.links[i];
        const bool bSet = ((GetU8(pOption, link.optionByte) >> link.optionBit) & 1) != 0;
        if (link.bWholeByte)
            PutU8(pTask, link.taskAt, bSet ? 1 : 0);
        else
            PutU32(pTask, link.taskAt, WithBit(GetU32(pTask, link.taskAt), link.taskBit, bSet));
    }
}

// Cuts a path at its last backslash; false when it has none.
bool CutAtLastBackslash(std::u16string& path) {
    // The backslash goes too: "C:\a\b" becomes "C:\a". Without one the path is left unchanged.
    const size_t at = path.rfind(u'\\');
    if (at == std::u16string::npos) return false;
    path.resize(at);
    return true;
}

}  // namespace

// Fills the group part of the option record from a task's destination group. The two 16-bit values
// are widened to u32.
void LoadTaskDestinationToEditState(const _TASK_DESTINATION_GROUP* pGroup, void* pOption) {
    if (!pGroup || !pOption) return;
    PutU32(pOption, opt::kGroupValue, GetU32(pGroup, offsetof(_TASK_DESTINATION_GROUP, dwValue)));
    PutU32(pOption, opt::kGroupValue1, GetU16(pGroup, offsetof(_TASK_DESTINATION_GROUP, wValue1)));
    PutU32(pOption, opt::kGroupValue2, GetU16(pGroup, offsetof(_TASK_DESTINATION_GROUP, wValue2)));
    CopyText(pOption, opt::kGroupText, MAX_PATH, pGroup, kGroupText, MAX_PATH);
    CopyText(pOption, opt::kGroupUserName, QM_NET_USER_CHARS, pGroup, kGroupUser,
             QM_NET_USER_CHARS);
    CopyText(pOption, opt::kGroupPassword, QM_NET_PASSWORD_CHARS, pGroup, kGroupPassword,
             QM_NET_PASSWORD_CHARS);
    const DWORD flags = GetU32(pGroup, offsetof(_TASK_DESTINATION_GROUP, dwFlags));
    PutU32(pOption, opt::kGroupFlag, flags & QM_GROUP_FLAG);
    // Derived, not stored in the group: a group with a text counts as an own group. It reads the
    // option's copy, so it must come after the text has been copied.
    PutU32(pOption, opt::kOwnGroup, TextEmpty(pOption, opt::kGroupText) ? 0 : 1);
    // Mode 1 wins when both bits are set. With neither, the mode field keeps its earlier value.
    if (flags & QM_GROUP_MODE1)
        PutU32(pOption, opt::kGroupMode, 1);
    else if (flags & QM_GROUP_MODE0)
        PutU32(pOption, opt::kGroupMode, 0);
}

void SaveEditStateDestinationToTask(const void* pOption, _TASK_DESTINATION_GROUP* pGroup) {
    if (!pOption || !pGroup) return;
    // Clears first, so that without an own group the texts, account and 16-bit values are zero,
    // and nothing of an earlier account stays behind.
    std::memset(pGroup, 0, sizeof *pGroup);
    PutU32(pGroup, offsetof(_TASK_DESTINATION_GROUP, dwValue), GetU32(pOption, opt::kGroupValue));
    // Stands when there is no own group; the branch below replaces it entirely.
    DWORD flags = QM_GROUP_MODE1;
    if (GetU32(pOption, opt::kOwnGroup) != 0) {
        PutU16(pGroup, offsetof(_TASK_DESTINATION_GROUP, wValue1),
               static_cast<WORD>(GetU32(pOption, opt::kGroupValue1)));
        PutU16(pGroup, offsetof(_TASK_DESTINATION_GROUP, wValue2),
               static_cast<WORD>(GetU32(pOption, opt::kGroupValue2)));
        CopyText(pGroup, kGroupText, MAX_PATH, pOption, opt::kGroupText, MAX_PATH);
        CopyText(pGroup, kGroupUser, QM_NET_USER_CHARS, pOption, opt::kGroupUserName,
                 QM_NET_USER_CHARS);
        CopyText(pGroup, kGroupPassword, QM_NET_PASSWORD_CHARS, pOption, opt::kGroupPassword,
                 QM_NET_PASSWORD_CHARS);
        // A mode other than 0 or 1 sets neither mode bit, leaving at most QM_GROUP_FLAG.
        const DWORD mode = GetU32(pOption, opt::kGroupMode);
        flags = (GetU32(pOption, opt::kGroupFlag) & QM_GROUP_FLAG) |
                (mode == 0 ? QM_GROUP_MODE0 : 0) | (mode == 1 ? QM_GROUP_MODE1 : 0);
    }
    PutU32(pGroup, offsetof(_TASK_DESTINATION_GROUP, dwFlags), flags);
}

// Takes the location fields from pLocation and the three extra texts from the task's extra info
// file. The file step is optional: with a null task id, or when the read fails, the extra texts in
// the option record stay as they were.
void LoadTaskOptionsToEditState(void* pOption, const void* pLocation, const GUID* pTaskId) {
    if (!pOption || !pLocation) return;
    const DWORD flags = GetU32(pOption, opt::kLocationFlags);
    // Merges the two words: option flags 0x18 and location flags 0x05 give 0x1D.
    PutU32(pOption, opt::kLocationFlags,
           (flags & ~kLocationFlagBits) | (GetU32(pLocation, loc::kFlags) & kLocationFlagBits));
    PutU32(pOption, opt::kLocationValue, GetU32(pLocation, loc::kValue));
    for (const TextLink& t : kLocationTexts)
        CopyText(pOption, t.optionAt, t.cch, pLocation, t.otherAt, t.cch);
    if (!pTaskId) return;
    _QM_TASK_EXTRA_INFO info;
    CTaskExtraInfoFile file;
    // info is not initialised beforehand, so it may be used only after a successful read.
    if (!file.Read(pTaskId, &info)) return;
    for (const TextLink& t : kExtraTexts)
        CopyText(pOption, t.optionAt, t.cch, &info, t.otherAt, t.cch);
}

void LoadTaskOptions(void* pOption, const void* pLocation, const GUID* pTaskId) {
    LoadTaskOptionsToEditState(pOption, pLocation, pTaskId);
}

// The reverse of LoadTaskOptionsToEditState, with the same tables and the same flag merge, now
// keeping the upper bits of the location's word.
void SaveEditStateOptionsToTask(void* pLocation, const void* pOption, const GUID* pTaskId) {
    if (!pLocation || !pOption) return;
    const DWORD flags = GetU32(pLocation, loc::kFlags);
    PutU32(
        pLocation, loc::kFlags,
        (flags & ~kLocationFlagBits) | (GetU32(pOption, opt::kLocationFlags) & kLocationFlagBits));
    PutU32(pLocation, loc::kValue, GetU32(pOption, opt::kLocationValue));
    for (const TextLink& t : kLocationTexts)
        CopyText(pLocation, t.otherAt, t.cch, pOption, t.optionAt, t.cch);
    // Needs no check of the id here: a null one makes the call return without touching a file, and
    // the location fields are already stored.
    SaveTaskExtraInfo(pTaskId, pOption);
}

void SaveTaskOptions(void* pLocation, const void* pOption, const GUID* pTaskId) {
    SaveEditStateOptionsToTask(pLocation, pOption, pTaskId);
}

void SaveTaskExtraInfo(const GUID* pTaskId, const void* pOption) {
    if (!pTaskId || !pOption) return;
    // Nothing is written when all three texts are empty. One non-empty text is enough to write the
    // whole record, with the others as zeroes.
    if (std::all_of(std::begin(kExtraTexts), std::end(kExtraTexts),
                    [&](const TextLink& t) { return TextEmpty(pOption, t.optionAt); }))
        return;
    _QM_TASK_EXTRA_INFO info;
    // Gives defined content to the bytes of the record that the three texts do not cover, as the
    // whole structure is handed to the file.
    std::memset(&info, 0, sizeof info);
    for (const TextLink& t : kExtraTexts)
        CopyText(&info, t.otherAt, t.cch, pOption, t.optionAt, t.cch);
    CTaskExtraInfoFile file;
    file.Write(pTaskId, &info);
}

// The two kCommandTexts tables are matched by index, so they need the same order, and the task's
// table at least as many entries as the option's, which sets the loop count.
void LoadTaskCommandsToEditState(const void* pTask, void* pOption) {
    if (!pTask || !pOption) return;
    for (size_t i = 0; i < std::size(opt::kCommandTexts); ++i)
        CopyText(pOption, opt::kCommandTexts[i], MAX_PATH, pTask, task::kCommandTexts[i], MAX_PATH);
    // A single bit in the task becomes a whole u32 of 0 or 1 in the option record.
    PutU32(pOption, opt::kCommandFlag, (GetU32(pTask, task::kFlags) & task::kFlagCommand) ? 1 : 0);
    PutU32(pOption, opt::kOptionValueA, GetU32(pTask, task::kOptionValueA));
}

void SaveEditStateCommandsToTask(const void* pOption, void* pTask) {
    if (!pTask || !pOption) return;
    for (size_t i = 0; i < std::size(opt::kCommandTexts); ++i)
        CopyText(pTask, task::kCommandTexts[i], MAX_PATH, pOption, opt::kCommandTexts[i], MAX_PATH);
    const DWORD flags = GetU32(pTask, task::kFlags);
    // Any non-zero value sets the bit. The other task flags are kept, since this word also carries
    // kFlagOption, which the image options write.
    PutU32(pTask, task::kFlags,
           GetU32(pOption, opt::kCommandFlag) ? flags | task::kFlagCommand
                                              : flags & ~task::kFlagCommand);
    PutU32(pTask, task::kOptionValueA, GetU32(pOption, opt::kOptionValueA));
}

// This and the functions below differ only in the family they pass. The caller must know the
// task's kind, because nothing in the record is checked against the family.
void LoadFileTaskImageOptions(const void* pTask, void* pOption) {
    LoadImageOptions(pTask, pOption, kFileFamily);
}
void LoadSqlTaskImageOptions(const void* pTask, void* pOption) {
    LoadImageOptions(pTask, pOption, kSqlFamily);
}
void LoadAppTaskImageOptions(const void* pTask, void* pOption) {
    LoadImageOptions(pTask, pOption, kAppFamily);
}
void LoadDiskTaskImageOptions(const void* pTask, void* pOption) {
    LoadImageOptions(pTask, pOption, kDiskFamily);
}
void LoadPhoneScheduleImageOptions(const void* pTask, void* pOption) {
    LoadImageOptions(pTask, pOption, kPhoneFamily);
}
void LoadExchangeScheduleImageOptions(const void* pTask, void* pOption) {
    LoadImageOptions(pTask, pOption, kExchangeFamily);
}
// The source comes first in the save functions as well, so the arguments are in the opposite order
// to the load functions. Both are void pointers, and the compiler does not notice a swap.
void SaveFileTaskImageOptions(const void* pOption, void* pTask) {
    SaveImageOptions(pOption, pTask, kFileFamily);
}
void SaveSqlTaskImageOptions(const void* pOption, void* pTask) {
    SaveImageOptions(pOption, pTask, kSqlFamily);
}
void SaveAppTaskImageOptions(const void* pOption, void* pTask) {
    SaveImageOptions(pOption, pTask, kAppFamily);
}
void SaveDiskTaskImageOptions(const void* pOption, void* pTask) {
    SaveImageOptions(pOption, pTask, kDiskFamily);
}
void SavePhoneScheduleImageOptions(const void* pOption, void* pTask) {
    SaveImageOptions(pOption, pTask, kPhoneFamily);
}
void SaveExchangeScheduleImageOptions(const void* pOption, void* pTask) {
    SaveImageOptions(pOption, pTask, kExchangeFamily);
}

// Writes the folder of an image path, or with bGoUp a folder above it. When no result is reached
// pszOut is not touched, so the caller should set it beforehand.
void GetImageParentPath(const WCHAR* pszImagePath, WCHAR* pszOut, BOOL bGoUp, BOOL bFolderOnly) {
    if (!pszImagePath || !pszOut) return;
    // Works on a copy of at most QM_NET_PATH_FIELD_CHARS - 1 characters, so pszOut never needs
    // more than QM_NET_PATH_FIELD_CHARS. It also lets pszOut be the input buffer, as long as its
    // first character is read before the result is written.
    std::u16string work(pszImagePath,
                        std::min<size_t>(WideLengthBounded(pszImagePath, QM_NET_PATH_FIELD_CHARS),
                                         QM_NET_PATH_FIELD_CHARS - 1));
    auto put = [&] { std::memcpy(pszOut, work.c_str(), (work.size() + 1) * sizeof(WCHAR)); };
    if (!CutAtLastBackslash(work)) return;
    // Takes precedence over bGoUp. It also writes an empty result, as for "\x", which the last
    // line of the function would hold back.
    if (bFolderOnly) return put();
    // "C:\a\b.kri" gives "C:", and "\\srv\share\d1\d2\b.kri" gives "\\srv\share". For "C:\b.kri"
    // the second cut finds no backslash, and "C:" is written as it is.
    if (bGoUp) {
        if (!CutAtLastBackslash(work)) return put();
        // A network path ("\\server\share\...") goes up one level more.
        if (pszImagePath[0] == u'\\' && !CutAtLastBackslash(work)) return;
    }
    if (!work.empty()) put();
}

// Joins "D:\img" and "t1" to "D:\img\t1.kri"; a folder that already ends in a backslash gets no
// second one. pszOut must hold MAX_PATH characters.
void BuildImageFilePath(const WCHAR* pszFolder, const WCHAR* pszName, WCHAR* pszOut) {
    if (!pszFolder || !pszName || !pszOut) return;
    const size_t cchFolder = WideLengthBounded(pszFolder, MAX_PATH);
    const size_t cchName = WideLengthBounded(pszName, MAX_PATH);
    std::u16string path(pszFolder, cchFolder);
    if (path.empty() || path.back() != u'\\') path += u'\\';
    path.append(pszName, cchName);
    path += u".kri";
    // A path that does not fit is no path: cut, it would name another file.
    if (cchFolder >= MAX_PATH || cchName >= MAX_PATH || path.size() >= MAX_PATH) {
        pszOut[0] = 0;
        return;
    }
    std::memcpy(pszOut, path.c_str(), (path.size() + 1) * sizeof(WCHAR));
}

// The code sits in the high nibble. 0x00 and 0x10 give 2 and 1, 0x20 gives 3, and from 0x30 on the
// result is the nibble plus 2, so 4 is never returned. A byte with low bits set, such as 0x31,
// matches no case and gives 0.
DWORD MapCompressionCode(BYTE cOption) {
    switch (cOption) {
        case 0x00:
            return 2;
        case 0x10:
            return 1;
        case 0x20:
            return 3;
        case 0x30:
            return 5;
        case 0x40:
            return 6;
        case 0x50:
            return 7;
        case 0x60:
            return 8;
        case 0x70:
            return 9;
        default:
            return 0;
    }
}

// The reverse of MapCompressionCode for 1 to 9, except that 3 and 4 share 0x20 and so 4 comes back
// as 3.
BYTE EncodeKindInHighNibble(DWORD dwLocationKind) {
    switch (dwLocationKind) {
        case 1:
            return 0x10;
        case 2:
            return 0x00;
        case 3:
        case 4:
            return 0x20;
        case 5:
        case 6:
        case 7:
        case 8:
        case 9:
            // 5 becomes 0x30 and 9 becomes 0x70, so the result stays within the high nibble.
            return static_cast<BYTE>((dwLocationKind - 2) << 4);
        default:
            return static_cast<BYTE>(dwLocationKind);
    }
}

// Unpacks one flags word into separate u32 fields. For 0x48050, bits 15 to 17 give mode 1, bits 4
// to 13 give count 5, bit 18 gives flag A as 1 and bit 20 gives flag B as 0.
void DecodeScheduleBits(const void* pScheduleBlock, void* pScheduleExtra) {
    namespace sch = schedule_offsets;
    if (!pScheduleBlock || !pScheduleExtra) return;
    // pScheduleExtra must have room for kExtraSize bytes; those not set below end up zero.
    std::memset(pScheduleExtra, 0, sch::kExtraSize);
    const DWORD word = GetU32(pScheduleBlock, sch::kBlockFlags);
    const DWORD mode = (word >> 15) & 0x7;
    // Three bits can hold 0 to 7; 6 and 7 are turned into 0.
    PutU32(pScheduleExtra, sch::kExtraMode, mode <= 5 ? mode : 0);
    PutU32(pScheduleExtra, sch::kExtraCount, (word >> 4) & 0x3FF);
    PutU32(pScheduleExtra, sch::kExtraFlagA, (word >> 18) & 1);
    PutU32(pScheduleExtra, sch::kExtraFlagB, (word >> 20) & 1);
}

// Sends one connect request for each of the task's two locations that has an account. The result
// of a request is not looked at, so the second is sent even if the first fails.
void UpdateTaskNetworkAccounts(const void* pTask, ICommandPack* pPack) {
    if (!pTask || !pPack) return;
    constexpr size_t kPathAt = offsetof(_UI_NET_CONNECT_REQUEST, netPath.szPath);
    constexpr size_t kUserAt = offsetof(_UI_NET_CONNECT_REQUEST, netPath.szUserName);
    constexpr size_t kPasswordAt = offsetof(_UI_NET_CONNECT_REQUEST, netPath.szPassword);
    const struct {
        size_t path, account;
    } locations[] = {{task::kImagePath, task::kImageAccount},
                     {task::kSecondPath, task::kSecondAccount}};
    for (const auto& where : locations) {
        // The user name is the first field of the account, so an empty one means no account for
        // this location.
        if (TextEmpty(pTask, where.account)) continue;
        _UI_NET_CONNECT_REQUEST request;
        std::memset(&request, 0, sizeof request);
        // The folder of the path: cut at its last backslash.
        std::u16string folder(TextLength(pTask, where.path, QM_NET_PATH_FIELD_CHARS - 1), u'\0');
        // Copied bytewise because the path may lie at an odd offset. Its length was limited to one
        // character less than the field, so the zeroed request keeps a terminator behind it.
        std::memcpy(folder.data(), static_cast<const BYTE*>(pTask) + where.path,
                    folder.size() * sizeof(WCHAR));
        // The result is ignored on purpose of the flow: a path without a backslash is sent whole.
        CutAtLastBackslash(folder);
        std::memcpy(reinterpret_cast<BYTE*>(&request) + kPathAt, folder.data(),
                    folder.size() * sizeof(WCHAR));
        CopyText(&request, kUserAt, QM_NET_USER_CHARS, pTask, where.account, QM_NET_USER_CHARS);
        CopyText(&request, kPasswordAt, QM_NET_PASSWORD_CHARS, pTask,
                 where.account + kAccountPassword, QM_NET_PASSWORD_CHARS);
        pPack->ConnectFolder(QM_VERSION_STAMP, &request, 0);
        // The request holds a plain password on the stack, so it is cleared in each round, as soon
        // as the call returns.
        Wipe(&request, sizeof request);
    }
}
