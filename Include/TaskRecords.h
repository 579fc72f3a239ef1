// Records of stored backup tasks that the task-record converters touch: the
// task extra-info file's record, the destination group record of a task, and
// named byte offsets into the records that other parts of the code own (the
// back end's task record, the backup option record, the location record, the
// schedule block and its extra block). Those records are reached as raw
// bytes at these offsets; some offsets are odd, so fields are read and
// written byte-wise, never through typed pointers. Plain data.
#pragma once

#include "QMTypes.h"
#include "UICommonRecords.h"

#pragma pack(push, 1)

// The task extra-info file's record: three texts the GUI keeps with a task.
struct _QM_TASK_EXTRA_INFO {
    BYTE cReserved[526];  // written as zeros
    WCHAR szExtraA[64];
    WCHAR szExtraB[80];
    WCHAR szExtraC[80];
};

// The destination group of a task (inside the task record at 7976).
struct _TASK_DESTINATION_GROUP {
    WCHAR szText[MAX_PATH];
    BYTE cReserved[24];
    WCHAR szUserName[QM_NET_USER_CHARS];
    WCHAR szPassword[QM_NET_PASSWORD_CHARS];
    DWORD dwValue;
    WORD wValue1;
    WORD wValue2;
    DWORD dwFlags;  // bit 0 flag, bit 1 mode 0, bit 2 mode 1
};

#pragma pack(pop)

static_assert(sizeof(_QM_TASK_EXTRA_INFO) == 974);
static_assert(offsetof(_QM_TASK_EXTRA_INFO, szExtraA) == 526);
static_assert(offsetof(_QM_TASK_EXTRA_INFO, szExtraB) == 654);
static_assert(offsetof(_QM_TASK_EXTRA_INFO, szExtraC) == 814);

static_assert(sizeof(_TASK_DESTINATION_GROUP) == 1140);
static_assert(offsetof(_TASK_DESTINATION_GROUP, szUserName) == 544);
static_assert(offsetof(_TASK_DESTINATION_GROUP, szPassword) == 608);
static_assert(offsetof(_TASK_DESTINATION_GROUP, dwValue) == 1128);
static_assert(offsetof(_TASK_DESTINATION_GROUP, wValue1) == 1132);
static_assert(offsetof(_TASK_DESTINATION_GROUP, wValue2) == 1134);
static_assert(offsetof(_TASK_DESTINATION_GROUP, dwFlags) == 1136);

constexpr DWORD QM_GROUP_FLAG = 1u << 0;
constexpr DWORD QM_GROUP_MODE0 = 1u << 1;
constexpr DWORD QM_GROUP_MODE1 = 1u << 2;

// The back end's stored task record, as far as the converters use it.
namespace task_offsets {
constexpr size_t kGuid = 0;
constexpr size_t kFlags = 336;  // u32: bit 2 command flag, bit 4 option flag
constexpr DWORD kFlagCommand = 1u << 2;
constexpr DWORD kFlagOption = 1u << 4;
constexpr size_t kSchedule = 348;  // the 616-byte schedule block
// The six command texts, [260] each.
constexpr size_t kCommandTexts[6] = {964, 2004, 3044, 1484, 2524, 3564};
constexpr size_t kLocation = 4084;                              // the location record
constexpr size_t kOptionValueA = 5716;                          // u32
constexpr size_t kImagePath = QM_TASK_IMAGE_PATH_OFFSET;        // [272]
constexpr size_t kImageAccount = QM_TASK_IMAGE_ACCOUNT_OFFSET;  // _UI_NET_ACCOUNT
constexpr size_t kSecondPath = QM_TASK_SECOND_PATH_OFFSET;      // [272]
constexpr size_t kSecondAccount = QM_TASK_SECOND_ACCOUNT_OFFSET;
constexpr size_t kDestinationGroup = 7976;  // _TASK_DESTINATION_GROUP
constexpr size_t kLocationKind = 9116;      // u8, the location kind code
constexpr size_t kOptionValueB = 9118;      // u8
constexpr size_t kOptionValueC = 9119;      // u8

// The image option fields after byte 9119, in the two layouts of the task
// record: standard (disk, file, no-stop file and SQL Server tasks) and
// shifted (Exchange, Exchange mailbox and Outlook tasks).
struct ImageOptionLayout {
    size_t flags;          // standard: the u32 of flags; shifted: u32 holding bits 1-3
    size_t maxFileSize;    // u32
    size_t optionValueD;   // u32
    size_t imagePassword;  // [64]
    size_t description;    // [260]
    size_t end;            // first byte after the fields
};
constexpr ImageOptionLayout kStandardLayout = {9120, 9128, 9132, 9136, 11312, 11312 + 520};
constexpr ImageOptionLayout kShiftedLayout = {9719, 9727, 9731, 9735, 11911, 11911 + 520};
// The Exchange database and mailbox tasks: the flag word at 9709, the other
// fields 10 bytes before the shifted layout's.
constexpr ImageOptionLayout kExchangeLayout = {9709, 9717, 9721, 9725, 11901, 11901 + 520};
constexpr size_t kShiftedFlagByte = 9121;  // u8, bit 0 of the shifted layout
}  // namespace task_offsets

static_assert(task_offsets::kDestinationGroup + sizeof(_TASK_DESTINATION_GROUP) ==
              task_offsets::kLocationKind);

// The location record (inside the task record at 4084).
namespace location_offsets {
constexpr size_t kPath = 0;          // [260]
constexpr size_t kFlags = 520;       // u32, bits 0-2 used
constexpr size_t kSecondPath = 524;  // [260]
constexpr size_t kValue = 1044;      // u32
constexpr size_t kUserName = 1048;   // [32]
constexpr size_t kPassword = 1112;   // [260]
constexpr size_t kSize = 1632;
}  // namespace location_offsets

// The backup option record (7536 bytes), the editing state of a task.
namespace option_offsets {
constexpr size_t kOptionValueA = 4;      // u32
constexpr size_t kOptionValueB = 8;      // u32
constexpr size_t kOptionValueC = 12;     // u32
constexpr size_t kFlagByte = 16;         // u8
constexpr size_t kFlagByte2 = 17;        // u8
constexpr size_t kImagePassword = 18;    // [64]
constexpr size_t kMaxFileSize = 148;     // u32
constexpr size_t kDescription = 152;     // [260]
constexpr size_t kOwnGroup = 672;        // u32
constexpr size_t kGroupText = 676;       // [260]
constexpr size_t kGroupUserName = 1196;  // [32]
constexpr size_t kGroupPassword = 1260;  // [260]
constexpr size_t kGroupFlag = 1780;      // u32
constexpr size_t kGroupValue = 1784;     // u32
constexpr size_t kGroupValue1 = 1788;    // u32 holding a u16
constexpr size_t kGroupValue2 = 1792;    // u32 holding a u16
constexpr size_t kGroupMode = 1796;      // u32
// The six command texts, [260] each, in the order of the task's.
constexpr size_t kCommandTexts[6] = {1800, 2320, 2840, 3364, 3884, 4404};
constexpr size_t kCommandFlag = 3360;         // u32
constexpr size_t kLocationPath = 4924;        // [260]
constexpr size_t kLocationUserName = 5444;    // [32]
constexpr size_t kLocationPassword = 5508;    // [260]
constexpr size_t kLocationSecondPath = 6028;  // [260]
constexpr size_t kLocationValue = 6548;       // u32
constexpr size_t kLocationFlags = 6552;       // u32, bits 0-2 from the location record
constexpr size_t kExtraA = 7076;              // [64]
constexpr size_t kExtraB = 7204;              // [80]
constexpr size_t kExtraC = 7364;              // [80]
constexpr size_t kOptionValueD = 7524;        // u32
constexpr size_t kSize = 7536;
}  // namespace option_offsets

// The 616-byte schedule block and the 20-byte schedule extra block.
namespace schedule_offsets {
constexpr size_t kBlockFlags = 4;  // u32 flag word of the schedule block
constexpr size_t kExtraMode = 0;   // u32, 0 to 5
constexpr size_t kExtraCount = 4;  // u32, 0 to 1023
constexpr size_t kExtraReserved = 8;
constexpr size_t kExtraFlagA = 12;
constexpr size_t kExtraFlagB = 16;
constexpr size_t kExtraSize = 20;
}  // namespace schedule_offsets
