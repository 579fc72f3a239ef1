// ICommandPack: the back end as the library sees it, an object of the engine
// module "CmdPack" (object id 0x30000). Only the slots the library calls are
// declared, in slot order, each with its slot number. One object takes calls
// from many threads at once.
#pragma once

#include "IJSONBuf.h"
#include "IQMCommon.h"

class IJSONBuf;

constexpr DWORD CMDPACK_OBJECT_ID = 0x30000;
constexpr DWORD QM_VERSION_STAMP = 6000000;       // first u32 of every request
constexpr DWORD QM_CONTEXT_STAMP = 15000;         // the root object's own context fetch
constexpr DWORD QM_COMMON_CONTEXT_SIZE = 4716;

// The library's callback for questions of the back end (command, first
// parameter, second parameter, context as registered, third parameter,
// in/out value or null) -> result code.
typedef DWORD (*PFN_CONDUCTOR_CALLBACK)(DWORD dwCommand, UINT64 u64Param1, DWORD dwParam2,
                                        void* lpContext, UINT64 u64Param3, DWORD* pInOut);

#pragma pack(push, 1)
// Connect record handed to slot 5.
struct _CONNECT_INFO {
    DWORD dwKind;      // 4 for mode 4, otherwise 0
    DWORD dwNameFlag;  // 0 with a connect name, 2 without
    char szName[64];   // narrow connect name with terminator
    DWORD dwValue;
    DWORD dwReserved;
    DWORD dwMode;
};
// Request header {version stamp, size of the record that follows or is expected}.
struct _QM_REQ_HEADER {
    DWORD dwVersion;
    DWORD dwSize;
};
// Request of slot 45, passed by value: the disk and the room offered for its
// layout blob.
struct _LAYOUT_BLOB_REQUEST {
    DWORD dwDiskNo;
    DWORD dwSize;
};
// Header of a request that expects a reply: {version stamp, byte size of the
// reply buffer as a u64 (its high half 0)}.
struct CommandHeader {
    DWORD dwVersion;
    UINT64 u64Size;
};
#pragma pack(pop)
static_assert(sizeof(_LAYOUT_BLOB_REQUEST) == 8);
static_assert(sizeof(CommandHeader) == 12);
static_assert(offsetof(CommandHeader, u64Size) == 4);
static_assert(sizeof(_CONNECT_INFO) == 84);
static_assert(offsetof(_CONNECT_INFO, szName) == 8);
static_assert(offsetof(_CONNECT_INFO, dwValue) == 72);
static_assert(offsetof(_CONNECT_INFO, dwMode) == 80);

class QM_API ICommandPack : public IQMCommon {
public:
    virtual DWORD RegisterCallback(PFN_CONDUCTOR_CALLBACK pfn, void* lpContext) = 0;  // slot 4
    // slot 5: also connects a new pack to a managed computer's agent: kind
    // and flag 0, the address at 8, the agent port at 72.
    virtual DWORD Connect(const _CONNECT_INFO* pInfo) = 0;
    virtual DWORD Disconnect() = 0;                                                   // slot 6
    // slot 7: a call the root object passes on for the GUI (the values are
    // the back end's); the policy manager asks with (an array of 200
    // computer_info, u32* count: room on entry, computers reported on return).
    virtual DWORD ForwardCall(UINT64 a, UINT64 b) = 0;
    // slot 10: stops every operation of the back end.
    virtual DWORD StopAll() = 0;
    // slot 12: a query the root object passes on for the GUI; n is a count
    // whose meaning, like that of both pointers, is the back end's. To a
    // managed computer's agent: (the narrow address text used to connect,
    // the computer_info that receives the agent's own record, 6864).
    virtual DWORD ForwardEngineQuery(void* a, void* b, int32_t n) = 0;
    // slot 13: signs this computer out of its management console.
    virtual DWORD ConsoleLogout() = 0;
    // slot 14: fills the 68-byte _QM_CONSOLE_CONNECTION of IUILoginAndLogout.h
    // (name and port of the console connection).
    virtual DWORD ConsoleQuery14(void* pConnection) = 0;
    // slot 16: the drive list: header {version, u64 count x 156 + 160}
    // (CommandHeader), buffer {u32 count (the room on entry), _DRIVE_ITEMs
    // of FolderQueryRecords.h}, 0; too small: error 0x26B and the need in
    // the count word.
    virtual DWORD BrowseFolderOpen(const void* pHeader, void* pBuffer, DWORD dwZero) = 0;
    // slot 17: the browse mode of the folder listings that follow (its
    // meaning is the back end's).
    virtual DWORD BrowseFolderNext(DWORD dwMode) = 0;
    // slot 20: (the 564-byte _QM_NAMED_REQUEST of RootServiceRecords.h, version, 0).
    virtual DWORD SubmitNamedRequest(const void* pRecord, DWORD dwVersion, DWORD dwZero) = 0;
    // slot 21: (the 548-byte _QM_NAMED_FLAG_REQUEST, 0, 0); no version stamp.
    virtual DWORD SubmitNamedFlagRequest(const void* pRecord, DWORD dwZero1, DWORD dwZero2) = 0;
    // slot 23: the root path list: header {version, u64 count x 520 + 524},
    // buffer {u32 count (the room on entry), entries of 260 wide
    // characters}, 0; the count word holds the need when it is too small.
    virtual DWORD BrowseFolderOp23(const void* pHeader, void* pBuffer, DWORD dwZero) = 0;
    // slot 24: the names below a path: header {version, u64 count x 128 +
    // 4}, request the path (260 wide characters), buffer {u32 count, entries
    // of 64 wide characters}, 0.
    virtual DWORD BrowseFolderOp24(const void* pHeader, const void* pRequest, void* pBuffer,
                                   DWORD dwZero) = 0;
    // slot 25: connects the folder of a stored task's network location with
    // its account: (version, the 1132-byte _UI_NET_CONNECT_REQUEST of
    // UICommonRecords.h, 0).
    virtual DWORD ConnectFolder(DWORD dwVersion, const void* pRequest, DWORD dwZero) = 0;
    // slot 26: connects a network folder with an account: (version, the 1132-byte
    // _UI_NET_CONNECT_REQUEST of UICommonRecords.h, 0, flag).
    virtual DWORD ConnectNetworkPath(DWORD dwVersion, const void* pRequest, DWORD dwZero,
                                     BYTE cFlag) = 0;
    // slot 28: submits a path: (version, the path in 272 wide characters, 0).
    virtual DWORD BrowseFolderOp28(DWORD dwVersion, const void* pRequest, DWORD dwZero) = 0;
    // slot 29: translates a short text: header {version, u64 544}, the text
    // (4 wide characters), reply 272 wide characters, 0.
    virtual DWORD BrowseFolderOp29(const void* pHeader, const void* pRecord, void* pReply,
                                   DWORD dwZero) = 0;
    // Live disk list (records of DiskRecords.h). A header is 12 bytes {u32
    // version, u64 reply size}; a reply too small for the answer gets error 8
    // and the needed count or size in its first u32.
    virtual DWORD DiskListOp30(DWORD dwValue, DWORD dwZero) = 0;    // slot 30: refresh the list
    virtual DWORD DiskListOp31(DWORD dwVersion, DWORD dwZero) = 0;  // slot 31: rescan the disks
    // slot 34: header {version, 4}, reply u32 disk count.
    virtual DWORD DiskListOp34(const void* pHeader, void* pReply, DWORD dwZero) = 0;
    // slot 35: header {6000000, count x 296}, request {u32 count, u32 1}, reply count _DISK_INFO.
    virtual DWORD GetAllDiskInfo(const void* pHeader, const void* pRequest, void* pReply,
                                 DWORD dwZero) = 0;
    // slot 36: header {6000000, count x 328}, request {u32 count, u32 disk number, u32 0},
    // reply count _PT_INFO.
    virtual DWORD GetAllPartitionInfo(const void* pHeader, const void* pRequest, void* pReply,
                                      DWORD dwZero) = 0;
    // slot 37: a value of the folder browser: header {version, u64 4}, reply u32, 0.
    virtual DWORD BrowseFolderOp37(const void* pHeader, void* pReply, DWORD dwZero) = 0;
    virtual DWORD DiskListOp39(DWORD dwValue, DWORD dwZero1, DWORD dwZero2) = 0;  // slot 39
    // slot 40: header {version, 296}, request {u32 disk number, u32 1}, reply _DISK_INFO.
    virtual DWORD GetDiskInfo(const void* pHeader, const void* pRequest, void* pReply,
                              DWORD dwZero) = 0;
    // slot 41: header {version, 4}, reply u32 partition count of the disk.
    virtual DWORD DiskListOp41(const void* pHeader, DWORD dwDiskNo, void* pReply, DWORD dwZero) = 0;
    // slot 42: header {version, 336}, request {u32 disk number, u32 partition number, u32 1},
    // reply {u32 1, u32 328} and the _PT_INFO.
    virtual DWORD DiskListOp42(const void* pHeader, const void* pRequest, void* pReply,
                               DWORD dwZero) = 0;
    // slot 45: header {6000000, size + 4}, reply u32 blob size and the layout blob.
    virtual DWORD DiskListOp45(const void* pHeader, _LAYOUT_BLOB_REQUEST request, void* pReply,
                               DWORD dwZero) = 0;
    // slot 46: header {6000000, 492}, request {u32 disk number, u32 partition number,
    // u32 bytes per sector}, reply _PT_CLUSTER_BOUNDS_REPLY.
    virtual DWORD GetPartitionClusterBounds(const void* pHeader, const void* pRequest, void* pReply,
                                            DWORD dwZero) = 0;
    // slot 48: the disk manager's deletion request (version, request, its size, 0).
    virtual DWORD DiskManagerRun2(DWORD dwVersion, const void* pRequest, DWORD dwSize,
                                  DWORD dwZero) = 0;
    // slot 49: the disk manager's 6576-byte partition request (version, request, 0).
    virtual DWORD DiskManagerRun0(DWORD dwVersion, const void* pRequest, DWORD dwZero) = 0;
    // slot 50: the disk manager's disk request (version, request, 596, 0).
    virtual DWORD DiskManagerRun1(DWORD dwVersion, const void* pRequest, DWORD dwSize,
                                  DWORD dwZero) = 0;
    // slot 51: writes a boot medium: (6000000, the 7992-byte BootMediaRequest, 0).
    virtual DWORD CreateBootMedia(DWORD dwVersion, const void* pRequest, DWORD dwZero) = 0;
    // slot 52: the drives that can take a boot medium: header {6000000, u64
    // 13524}, room for 26 entries, reply BootDeviceReply (BootMediaRecords.h), 0.
    virtual DWORD ListBootMediaDrives(const void* pHeader, DWORD dwCount, void* pReply,
                                      DWORD dwZero) = 0;
    // slot 54: takes mounted images away from drive letters: (a value the
    // caller passes through, the drive mask with bit k for letter "A" + k, 0).
    virtual DWORD DismountImage(DWORD dwValue, DWORD dwDriveMask, DWORD dwZero) = 0;
    // slot 55: header {version, count x 1096 + 1100} (_QM_REQ_HEADER), the number of
    // records room is offered for, buffer {u32 count of mounted images, the records
    // (_MOUNTED_IMAGE_INFO)}.
    virtual DWORD GetMountedImages(const void* pHeader, DWORD dwCount, void* pBuffer,
                                   DWORD dwZero) = 0;
    // The versions and content of an image. A request names the image with
    // an ImageIdentBlock (ImageRecords.h); a header is {header word, reply
    // size} (_QM_REQ_HEADER). An image the back end cannot read answers 48.
    // slot 56: header {header word, 4}, the 752-byte block (its GUID the
    // version filter, zero for none), reply the u32 number of versions.
    virtual DWORD GetImageVersionCount(const void* pHeader, const void* pRequest, void* pCount,
                                       DWORD dwZero) = 0;
    // slot 57: header {6000000, n x 32 + 36}, the 756-byte ImageListRequest
    // with room for n records, reply {u32 count, the _QM_VERSION records}; a
    // count beyond the room gets error 619 and the count in the first u32.
    virtual DWORD GetImageVersionList(const void* pHeader, const void* pRequest, void* pReply,
                                      DWORD dwZero) = 0;
    // slot 58: header {6000000, 264}, the 752-byte block, reply the 264-byte
    // _QM_IMAGE_INFO.
    virtual DWORD GetImageInfo(const void* pHeader, const void* pRequest, void* pReply,
                               DWORD dwZero) = 0;
    // slot 59: the partition records stored in an image version: header
    // {header word, reply size} (_QM_REQ_HEADER), the 788-byte
    // _IMAGE_PT_TABLE_REQUEST (ImageRecords.h), reply {u32 count, the
    // _IMAGE_PT_INFO records}; a count beyond the request's gets error 619
    // and the count in the reply's first u32.
    virtual DWORD GetImagePartitionTable(const void* pHeader, const void* pRequest, void* pReply,
                                         DWORD dwZero) = 0;
    // slot 60: the image's text: header {header word, 1024} (the room in
    // wide characters), the 752-byte block, reply the text.
    virtual DWORD GetImageText(const void* pHeader, const void* pRequest, void* pReply,
                               DWORD dwZero) = 0;
    // slot 61: header {6000000, n x 584 + 4}, the 756-byte ImageListRequest
    // with room for n records, reply {u32 count, the ImageVersionFile
    // records}; a count beyond the room gets error 619 and the count in the
    // first u32.
    virtual DWORD GetImageVersionFiles(const void* pHeader, const void* pRequest, void* pReply,
                                       DWORD dwZero) = 0;
    // slot 62: a request about one image version of a stored task:
    // (6000000, the 752-byte TASK_IMAGE_REQUEST of TaskHistoryRecords.h, 0).
    virtual DWORD ScheduleOp62(DWORD dwVersion, const void* pRequest, DWORD dwZero) = 0;
    // The checks of an image, one slot per image kind: (6000000, the
    // 7540-byte ImageCheckRequest of IUIImageCheck.h, 0); 0 when the check
    // started, which then runs as operation type 6.
    virtual DWORD CheckImageKind2(DWORD dwVersion, const void* pRequest, DWORD dwZero) = 0;  // 63
    virtual DWORD CheckImageKind1(DWORD dwVersion, const void* pRequest, DWORD dwZero) = 0;  // 64
    // slot 67: the OS version of a system stored in an image: header
    // {6000000, 308}, the 7337-byte _IMAGE_OS_VERSION_REQUEST, reply the
    // 308-byte _IMAGE_OS_VERSION_REPLY.
    virtual DWORD GetImageOSVersion(const void* pHeader, const void* pRequest, void* pReply,
                                    DWORD dwZero) = 0;
    // slot 68: converts a backup version into virtual-disk files: (6000000,
    // the 9692-byte ConvertToVirtualDiskRequest of ConvertRecords.h, 0); the
    // conversion then runs as operation type 17.
    virtual DWORD ConvertImageToVirtualDisk(DWORD dwVersion, const void* pRequest,
                                            DWORD dwZero) = 0;
    // slot 69: moves a stored task's images to a new destination: (6000000,
    // the 7984-byte DestinationUpdateRequest of ScheduleEditorRecords.h, 0);
    // the move then runs as operation type 20.
    virtual DWORD UpdateTaskDestination(DWORD dwVersion, const void* pRequest, DWORD dwZero) = 0;
    // slot 70: starts a search of the selected image version (operation type
    // 18): (version, the request of 7540 bytes and a match filter, its size, 0).
    virtual DWORD SetImageSearchFilter(DWORD dwVersion, const void* pRequest, DWORD cbRequest,
                                       DWORD dwZero) = 0;
    // slot 71: the present page of search results: (the 8-byte head {6000000,
    // a word of the GUI's}, the buffer's size in bytes, the buffer, 0).
    virtual DWORD GetImageSearchResults(const void* pHeader, DWORD cbBuffer, void* pBuffer,
                                        DWORD dwZero) = 0;
    // slot 73: checks the image an Exchange restore reads: (6000000, the
    // 664-byte ExchangeRestoreImageCheck of ExchangeRestoreRecords.h, 0).
    virtual DWORD ExchangeRestoreOp73(DWORD dwVersion, const void* pRecord, DWORD dwZero) = 0;
    // slot 74: where a restore writes: (6000000, the 520-byte record of the
    // path, 260 wide characters in a zeroed buffer, 0).
    virtual DWORD SetRestoreTargetPath(DWORD dwVersion, const void* pRecord, DWORD dwZero) = 0;
    // slot 76: checks a backup destination: (version, the 688-byte
    // _QM_DESTINATION_CHECK of BackupRecords.h, no reply).
    virtual DWORD CheckBackupDestination(DWORD dwVersion, const void* pRequest, void* pReply) = 0;
    // slot 77: header {6000000, 584}, request the path (272 wide characters), reply
    // the _UI_NET_ACCOUNT kept for it.
    virtual DWORD GetPathAccount(const void* pHeader, const void* pPath, void* pReply,
                                 DWORD dwZero) = 0;
    // slot 78: the version a file restore reads: (6000000, the 32-byte
    // _QM_VERSION, 0).
    virtual DWORD SubmitImageBlock32(DWORD dwVersion, const void* pVersion, DWORD dwZero) = 0;
    // slot 79: the layout blob of a disk stored in an image: header {stamp,
    // capacity + 4}, the 792-byte _DISK_ADJUST_REQUEST of LayoutRecords.h,
    // reply {u32, blob}. A reply too small gets 8 or 619 and the capacity
    // needed in its first u32.
    virtual DWORD GetDiskAdjustSize(const void* pHeader, const void* pRequest, void* pReply,
                                    DWORD dwZero) = 0;
    // slot 80: header {header word, 4}, the 752-byte block, reply the u32
    // QM_IMAGE_TYPE.
    virtual DWORD GetImageType(const void* pHeader, const void* pRequest, void* pReply,
                               DWORD dwZero) = 0;
    // slot 81: the files of one image version: header {6000000, n x 592}
    // (CommandHeader), the 784-byte ImageVersionRequest (its version block
    // the key alone), reply {u32 count, 588-byte TASK_VERSION_FILE_RECORDs}.
    virtual DWORD ScheduleOp81(const void* pHeader, const void* pRequest, void* pReply,
                               DWORD dwZero) = 0;
    // slot 82: the cluster bounds of a partition stored in an image: header
    // {header word, 492} (_QM_REQ_HEADER), the 796-byte _IMAGE_PT_BOUNDS_REQUEST,
    // reply _PT_CLUSTER_BOUNDS_REPLY.
    virtual DWORD GetImagePartitionBounds(const void* pHeader, const void* pRequest, void* pReply,
                                          DWORD dwZero) = 0;
    // slot 83: starts a disk, partition or system backup: (version, the
    // packed task container of the request, its size, 0); 0 when the back
    // end took the task.
    virtual DWORD StartDiskBackup(DWORD dwVersion, const void* pContainer, DWORD cbContainer,
                                  DWORD dwZero) = 0;
    // slot 84: replaces a stored disk backup task: (6000000, the packed task
    // container of its DiskBackupRequest, its size, 0).
    virtual DWORD SaveDiskBackupTask(DWORD dwVersion, const void* pContainer, DWORD cbContainer,
                                     DWORD dwZero) = 0;
    // slot 85: starts a disk or partition restore: (6000000, one 9685 + 985 x
    // (n - 1) byte _QM_DISK_RESTORE alone, or a batch {0xFA0000FA, count}
    // of "CMBK" packets each holding one, its size, 0). The restore then
    // runs as operation type 3.
    virtual DWORD StartDiskRestore(DWORD dwVersion, const void* pRequest, DWORD cbRequest,
                                   DWORD dwZero) = 0;
    // slot 86: starts a restore of image disks into virtual-disk files:
    // (6000000, the 11880 + 1532 x n byte VirtualDiskRestoreRequest of
    // DiskRestoreRecords.h, its size, 0). It then runs as operation type 3.
    virtual DWORD StartRestoreToVirtualDisk(DWORD dwVersion, const void* pRequest,
                                            DWORD cbRequest, DWORD dwZero) = 0;
    // slot 87: starts a conversion of live disks into virtual-disk files:
    // (6000000, the 9460 + 1532 x n byte VirtualDiskConversionRequest of
    // VirtualDiskConversionRecords.h, its size, 0). It then runs as
    // operation type 5.
    virtual DWORD StartP2VConversion(DWORD dwVersion, const void* pRequest, DWORD cbRequest,
                                     DWORD dwZero) = 0;
    // slot 88: starts a file backup: (version, the packed task container of
    // the _QM_FILE_BACKUP request with its blobs, its size, 0); 0 when the
    // back end took the task.
    virtual DWORD StartFileBackup(DWORD dwVersion, const void* pContainer, DWORD cbContainer,
                                  DWORD dwZero) = 0;
    // slot 90: replaces a stored file backup task: (6000000, the packed task
    // container of the _QM_FILE_BACKUP record with its blobs, its size, 0).
    virtual DWORD SaveFileBackupTask(DWORD dwVersion, const void* pContainer, DWORD cbContainer,
                                     DWORD dwZero) = 0;
    // slot 92: starts restoring files out of a file backup image: (6000000,
    // the 8668-byte _QM_FILE_RESTORE and the selection blob, its size, 0);
    // the restore then runs as operation type 4.
    virtual DWORD StartFileRestore(DWORD dwVersion, const void* pRequest, DWORD cbRequest,
                                   DWORD dwZero) = 0;
    // slot 93: starts a disk or partition clone: (6000000, one 7593 + 985 x
    // (n - 1) byte _QM_DISK_CLONE of DiskCloneRecords.h alone, or a batch
    // {0xFA0000FA, count} of "CMBK" packets each holding one, its size, 0).
    // The clone then runs as operation type 5.
    virtual DWORD StartDiskClone(DWORD dwVersion, const void* pRequest, DWORD cbRequest,
                                 DWORD dwZero) = 0;
    // slot 94: mounts partitions stored in an image version: (version, the
    // MountImageRequest of ImageMountRecords.h, its size, 0).
    virtual DWORD MountImage(DWORD dwVersion, const void* pRequest, DWORD cbRequest,
                             DWORD dwZero) = 0;
    // slot 96: header {version, 600} (_QM_REQ_HEADER), the operation type whose
    // progress is asked, reply the 600-byte _QM_PROGRESS_INFO (ProgressInfo.h).
    virtual DWORD GetProgressInfo(const void* pHeader, DWORD dwOperationType, void* pReply,
                                  DWORD dwZero) = 0;
    // slot 97: stops the operation of that type; the request is a 20-byte
    // _QM_CANCEL_REQUEST or null.
    virtual DWORD Stop(DWORD dwVersion, DWORD dwOperationType, const void* pRequest,
                       DWORD dwZero) = 0;
    // slot 101: whether a new task may take a name: (version, the 160-byte
    // TaskNameCheckRequest of DiskBackupRecords.h, 0, 0); error 642 when a
    // stored task has it.
    virtual DWORD RenameTask(DWORD dwVersion, const void* pRequest, DWORD dwZero1,
                             DWORD dwZero2) = 0;
    // slot 102: keeps the account of a network path: (version, 1128-byte _UI_NET_PATH).
    virtual DWORD SetPathAccount(DWORD dwVersion, const void* pRecord) = 0;
    // slot 103: header {6000000, u64 4315} (CommandHeader), the 16-byte id of
    // a stored task, reply its 4315-byte _QM_TASK_INFO_ (TaskInfo.h).
    virtual DWORD GetTask(const void* pHeader, const void* pTaskId, void* pReply,
                          DWORD dwZero) = 0;
    // slot 104: the data a stored task was kept with: header {6000000, u64
    // size} (CommandHeader; the size is the record's u32 at 992), the task's
    // 4315-byte _QM_TASK_INFO_, the buffer of that size, 0. The data is the
    // tagged container of the task (packed when the record's flag bit 0 is
    // set and bit 31 clear), or a phone task's record with its blobs.
    virtual DWORD OpenTaskForEdit(const void* pHeader, const void* pRecord, void* pData,
                                  DWORD dwZero) = 0;
    // slot 105: (version, no request, a reply whose form is the back end's).
    virtual DWORD BackupCommand105(DWORD dwVersion, const void* pRequest, void* pReply) = 0;
    // slot 106: starts the size calculation of a selection: (version, the
    // FILE_SIZE_REQUEST of FileBackupRecords.h and its selection blob, their
    // length, no reply); its progress is read as operation type 19.
    virtual DWORD BackupQuery106(DWORD dwVersion, const void* pRequest, DWORD cbRequest,
                                 void* pReply) = 0;
    // slot 107: header {value, 64, 0} (12 bytes), reply 64 bytes.
    virtual DWORD QueryBackupBlock64(const void* pHeader, void* pReply) = 0;
    // slot 108: the number of stored tasks a filter selects: header {6000000,
    // 4} (CommandHeader), the 20-byte TASK_LIST_FILTER of ScheduleRecords.h,
    // reply the u32 count, 0.
    virtual DWORD GetTaskCount(const void* pHeader, const void* pFilter, void* pCount,
                               DWORD dwZero) = 0;
    // slot 109: the stored tasks a filter selects: header {6000000, room}
    // (CommandHeader), the 28-byte TASK_LIST_REQUEST {u32 count, u32 0,
    // filter}, reply {u32 n, n 4315-byte _QM_TASK_INFO_ records} within the
    // room, 0.
    virtual DWORD GetTaskRecords(const void* pHeader, const void* pRequest, void* pReply,
                                 DWORD dwZero) = 0;
    // slot 110: the engine's folder: (version, a 520-byte reply, 0).
    virtual DWORD ScheduleOp110(DWORD dwVersion, void* pReply, DWORD dwZero) = 0;
    // slot 111: enables or disables a stored task: (version, the 20-byte
    // TASK_ENABLE_REQUEST {task id, u32 1 to disable or 0 to enable}, 0).
    virtual DWORD ScheduleOp111(DWORD dwVersion, const void* pRequest, DWORD dwZero) = 0;
    // slot 112: deletes a stored task: (version, the 24-byte
    // TASK_DELETE_REQUEST {u32 1, task id, u32 flag}, 0).
    virtual DWORD DeleteTask(DWORD dwVersion, const void* pRequest, DWORD dwZero) = 0;
    // slot 113: runs a stored task now: (version, the 20-byte
    // StoredTaskRunRequest {u32 run type, task id}, 0).
    virtual DWORD RunTask(DWORD dwVersion, const void* pRequest, DWORD dwZero) = 0;
    // slot 114: runs a stored task in mode 3: (version, the 16-byte task id, 0).
    virtual DWORD ScheduleOp114(DWORD dwVersion, const void* pTaskId, DWORD dwZero) = 0;
    // slot 129: header {stamp, 4716, 0}, reply buffer of 4716 bytes, 0.
    virtual DWORD GetCommonContext(const void* pHeader, void* pBuffer, DWORD dwZero) = 0;
    virtual DWORD RootRequestReloadContext(DWORD dwVersion, DWORD dwZero) = 0;  // slot 130
    virtual DWORD RootRequestNoData(DWORD dwVersion, DWORD dwZero) = 0;         // slot 131
    // A stored task's event log (TaskHistoryRecords.h). slot 132 opens the
    // query and answers its first page: header {6000000, 100 x 2324}
    // (CommandHeader), the 184-byte TASK_EVENT_PAGE_REQUEST, reply {u32
    // count, count TASK_RUN_EVENTs}, 0. Error 0x108: the last page (its
    // events come with it). Slot 134 ends the query with its 180-byte
    // TASK_EVENT_QUERY.
    virtual DWORD ScheduleOp132(const void* pHeader, const void* pRequest, void* pReply,
                                DWORD dwZero) = 0;
    // slot 133: the next page of the open query, as slot 132.
    virtual DWORD ScheduleOp133(const void* pHeader, const void* pRequest, void* pReply,
                                DWORD dwZero) = 0;
    // Log records (records of IUILogManager.h). The stamp is the caller's value.
    // slot 134: ends the query of a selector: (stamp, the 180-byte selector copy, 0).
    virtual DWORD LogQuery134(DWORD dwStamp, const void* pSelector, DWORD dwZero) = 0;
    virtual DWORD LogQuery135(DWORD dwStamp, DWORD dwZero) = 0;  // slot 135
    // slot 136: header {stamp, 4} (CommandHeader), the 4-byte reply, 0.
    virtual DWORD LogQuery136(const void* pHeader, void* pValue, DWORD dwZero) = 0;
    // slot 137: runs a log export: (6000000, the 6860-byte _QM_LOG_EXPORT, 0).
    virtual DWORD LogExecute(DWORD dwVersion, const void* pExport, DWORD dwZero) = 0;
    // slot 138: opens a query and answers its first page: header {stamp,
    // capacity x 2344 + 4} (CommandHeader), the 184-byte _QM_LOG_QUERY_REQUEST,
    // reply {u32 count, count _QM_LOG_RECORD}, 0. Error 0x108: the last page.
    virtual DWORD LogQuery138(const void* pHeader, const void* pRequest, void* pReply,
                              DWORD dwZero) = 0;
    // slot 139: the next page of the open query, as slot 138.
    virtual DWORD LogQuery139(const void* pHeader, const void* pRequest, void* pReply,
                              DWORD dwZero) = 0;
    // slot 140: deletes records: (stamp, {u32 count, count 16-byte record ids}, 0).
    virtual DWORD LogQuery140(DWORD dwStamp, const void* pRequest, DWORD dwZero) = 0;
    // System snapshots (records of IUISysSnapshot.h). A header is a
    // CommandHeader {6000000, size}.
    // slot 142: header {6000000, 17668}, the room 32, reply {u32 count, up to
    // 32 entries of 552 bytes whose first 8 are a u64 value}.
    virtual DWORD SnapshotQuery142(const void* pHeader, DWORD dwRoom, void* pReply,
                                   DWORD dwZero) = 0;
    // slot 143: (version, null, the GUI's argument, 0).
    virtual DWORD SnapshotOp143(DWORD dwVersion, void* pZero, void* pArg, DWORD dwZero) = 0;
    // slot 145: header {6000000, 4}, reply the u32 number of snapshots.
    virtual DWORD SnapshotOp145(const void* pHeader, void* pCount, DWORD dwZero) = 0;
    // slot 146: header {6000000, n x 660}, n, reply n 660-byte SnapshotEntry.
    virtual DWORD SnapshotOp146(const void* pHeader, DWORD dwCount, void* pReply,
                                DWORD dwZero) = 0;
    // slot 147: (version, the 5724-byte _SNAPSHOT_MODE3_REQUEST, 0, 0).
    virtual DWORD SnapshotRunMode3(DWORD dwVersion, const void* pRequest, DWORD dwZero1,
                                   DWORD dwZero2) = 0;
    // slot 148: (version, the list {u32 count, count SnapshotEntry}, its size, 0).
    virtual DWORD ListSnapshots(DWORD dwVersion, const void* pList, DWORD cbList,
                                DWORD dwZero) = 0;
    // slot 149: header {6000000, 4}, a record of the GUI's, 0.
    virtual DWORD SnapshotOp149(const void* pHeader, void* pRecord, DWORD dwZero) = 0;
    // slots 150, 151 and 152: (version, the 6360-byte _SNAPSHOT_CREATE_REQUEST,
    // the 5756-byte _SNAPSHOT_MODE2_REQUEST, the 5762-byte
    // _SNAPSHOT_MODE0_REQUEST, 0, 0).
    virtual DWORD CreateSnapshot(DWORD dwVersion, const void* pRequest, DWORD dwZero1,
                                 DWORD dwZero2) = 0;
    virtual DWORD SnapshotRunMode2(DWORD dwVersion, const void* pRequest, DWORD dwZero1,
                                   DWORD dwZero2) = 0;
    virtual DWORD SnapshotRunMode0(DWORD dwVersion, const void* pRequest, DWORD dwZero1,
                                   DWORD dwZero2) = 0;
    // slot 153: header {6000000, 4}, a record of the GUI's, 0, 0.
    virtual DWORD SnapshotOp153(const void* pHeader, void* pRecord, DWORD dwZero1,
                                DWORD dwZero2) = 0;
    // slot 154: header {6000000, 0}, a record of the GUI's, 0, 0.
    virtual DWORD SnapshotOp154(const void* pHeader, void* pRecord, DWORD dwZero1,
                                DWORD dwZero2) = 0;
    // slots 155 and 156: header {6000000, 0}, null, the GUI's argument, 0.
    virtual DWORD SnapshotOp155(const void* pHeader, void* pZero, void* pArg, DWORD dwZero) = 0;
    virtual DWORD SnapshotOp156(const void* pHeader, void* pZero, void* pArg, DWORD dwZero) = 0;
    // slots 157 and 158: the mail notification records of IUIEmail.h, with
    // the caller's code where others carry the version stamp: (code, the
    // 2080-byte _UI_EMAIL_SETTING, 0) and (code, the 2780-byte
    // _UI_EMAIL_REQUEST, 0).
    virtual DWORD SendMailSettings(DWORD dwCode, const void* pSetting, DWORD dwZero) = 0;
    virtual DWORD SendMailRequest(DWORD dwCode, const void* pRequest, DWORD dwZero) = 0;
    // slot 159: (the caller's code, the 1140-byte _QM_FTP_REQUEST of IUIFtp.h, 0).
    virtual DWORD FtpOp159(DWORD dwCode, const void* pRequest, DWORD dwZero) = 0;
    // slots 160 and 161: switch a restore option of the back end's on and off:
    // (the option value, 0, 0 or the GUI's context).
    virtual DWORD EnableRestoreOption(DWORD dwValue, DWORD dwZero, UINT64 u64Context) = 0;
    virtual DWORD DisableRestoreOption(DWORD dwValue, DWORD dwZero, UINT64 u64Context) = 0;
    // slots 162 and 163: (version, a request whose format is the back end's).
    virtual DWORD CommonForward162(DWORD dwVersion, void* pRequest) = 0;
    virtual DWORD CommonForward163(DWORD dwVersion, void* pRequest) = 0;
    // slots 164 and 165: the older SQL Server backup object's data blocks,
    // whose layout is the GUI's and the back end's: (6000000, block, its
    // size in bytes, 0).
    virtual DWORD SqlBackupOp164(DWORD dwVersion, const void* pBlock, DWORD cbBlock,
                                 DWORD dwZero) = 0;
    virtual DWORD SqlBackupOp165(DWORD dwVersion, const void* pBlock, DWORD cbBlock,
                                 DWORD dwZero) = 0;
    // slot 166: checks an Exchange account: (the caller's stamp, the 196-byte
    // ExchangeAccountCheck of ExchangeBackupRecords.h, 0, 0).
    virtual DWORD ExchangeOp166(DWORD dwStamp, const void* pRecord, DWORD dwZero1,
                                DWORD dwZero2) = 0;
    // slot 167: the live Exchange server tree: header {stamp, reply size}
    // (CommandHeader), the 20-byte ExchangeNodeQuery of
    // ExchangeServerRecords.h, the reply {u32 count, 1108-byte
    // _QM_EXCHANGE_NODE records}, 0. A count query (count field 0) answers
    // error number 588 with the number of nodes in the reply's u32.
    virtual DWORD BrowseExchangeOp167(const void* pHeader, const void* pQuery, void* pReply,
                                      DWORD dwZero) = 0;
    virtual DWORD CommonForward168(DWORD dwValue, DWORD dwZero) = 0;  // slot 168
    // slot 169: header {6000000, 520} (_QM_REQ_HEADER), reply 260 wide characters.
    virtual DWORD QueryExchangePath(const void* pHeader, void* pReply, DWORD dwZero) = 0;
    // The Exchange tree stored in the image a restore works on (records of
    // ExchangeImageRecords.h); a list reply is {u32 count, records}.
    // slot 170: header {version, 524} (_QM_REQ_HEADER), the back end's
    // current node into a 524-byte _EXCHANGE_IMAGE_NODE.
    virtual DWORD ExchangeMailImageOp170(const void* pHeader, void* pRecord) = 0;
    // slot 171: starts an Exchange database backup: (version, the task
    // container whose part 1 is the _QM_EXCHANGE_BACKUP and the filter blob,
    // its size, 0); the backup then runs as operation type 26.
    virtual DWORD StartExchangeBackup(DWORD dwVersion, const void* pContainer, DWORD cbContainer,
                                      DWORD dwZero) = 0;
    // slot 172: starts an Exchange database restore: (6000000, the
    // ExchangeRestoreRequest of ExchangeRestoreRecords.h and the filter blob,
    // their size, 0); it runs as the restoring object's operation type.
    virtual DWORD StartExchangeRestore(DWORD dwVersion, const void* pRequest, DWORD cbRequest,
                                       DWORD dwZero) = 0;
    // slot 173: replaces a stored Exchange database backup task: (6000000,
    // the task container whose part 1 is the _QM_EXCHANGE_BACKUP and the
    // filter blob, its size, 0). Part 1 begins with the task's id.
    virtual DWORD ExchangeScheduleOp173(DWORD dwVersion, const void* pContainer, DWORD cbContainer,
                                        DWORD dwZero) = 0;
    // slot 174: starts the size calculation of an Exchange selection:
    // (version, the ExchangeSizeRequest and the filter blob, their size, 0);
    // its progress is read as operation type 29.
    virtual DWORD ExchangeOp174(DWORD dwVersion, const void* pRequest, DWORD cbRequest,
                                DWORD dwZero) = 0;
    // slot 175: header {version, n x 524 + 4}, the 524-byte
    // _EXCHANGE_CHILD_REQUEST, reply the children of the node it names.
    virtual DWORD ExchangeMailImageOp175(const void* pHeader, const void* pRequest,
                                         void* pReply) = 0;
    // slot 176: header {version, n x 524 + 4}, the room n, reply the root nodes.
    virtual DWORD ExchangeMailImageOp176(const void* pHeader, DWORD dwCount, void* pReply) = 0;
    // slot 177: (a node value of the GUI's, no request, a data pointer of
    // the GUI's handed through untouched, 0).
    virtual DWORD ExchangeMailImageOp177(DWORD dwValue, const void* pRequest, void* pData,
                                         DWORD dwZero) = 0;
    // slots 178 and 179: the checks of image kinds 3 and 6 (as slot 64).
    virtual DWORD CheckImageKind3(DWORD dwVersion, const void* pRequest, DWORD dwZero) = 0;
    virtual DWORD CheckImageKind6(DWORD dwVersion, const void* pRequest, DWORD dwZero) = 0;
    // slot 180: (6000000, the 1104-byte _IMAGE_MERGE_REQUEST of
    // IUIImageMerge.h, 0); the merge then runs as operation type 48.
    virtual DWORD MergeImage(DWORD dwVersion, const void* pRequest, DWORD dwZero) = 0;
    // slot 181: the tape devices: header {6000000, capacity x 3668 + 4}
    // (CommandHeader), reply {u32 count (the capacity on entry), count
    // 3668-byte _QM_TAPE_INFO of IUIEnumTapes.h}; more devices than the
    // capacity get error 8 and their number, at most the capacity written.
    virtual DWORD GetTapeDevices(const void* pHeader, void* pReply, DWORD dwZero) = 0;
    // slot 182: one folder of a tape catalogue: header {1800000, capacity x
    // 1076 + 4} (CommandHeader), the 528-byte _FOLDER_ITEM_REQUEST of
    // FolderTreeRecords.h, reply {u32 count, count _FOLDER_ITEM}; a folder
    // holding more than the capacity gets error 8 and its count.
    virtual DWORD GetListWithRetry(const void* pHeader, const void* pRequest, void* pReply,
                                   DWORD dwZero) = 0;
    // slot 184: signs in to the management console: header {the caller's
    // code, 520} (CommandHeader), the 1172-byte _QM_CONSOLE_LOGIN of
    // IUILoginAndLogout.h, the 520-byte reply (on 0x603 and 0x604 the wide
    // name of the console holding this computer), 0.
    virtual DWORD ConsoleLogin(const void* pHeader, const void* pRequest, void* pReply,
                               DWORD dwZero) = 0;
    // slot 185: (the caller's code, the _QM_CONSOLE_CONNECTION being closed, 0).
    virtual DWORD ConsoleLogoutNotify(DWORD dwCode, const void* pConnection, DWORD dwZero) = 0;
    // slot 186: header {6000000, 284}, reply the 284-byte OSVERSIONINFOEXW of the
    // back end's machine.
    virtual DWORD GetOSVersion(const void* pHeader, void* pReply, DWORD dwZero) = 0;
    // slot 188: (version, the 524-byte _QM_PATH_OPTION_REQUEST of
    // RootServiceRecords.h, 0).
    virtual DWORD SendPathWithOption(DWORD dwVersion, const void* pRecord, DWORD dwZero) = 0;
    // slot 189: (version, the 520-byte _QM_PATH_REQUEST, 0).
    virtual DWORD SendPath(DWORD dwVersion, const void* pRecord, DWORD dwZero) = 0;
    // Network data kept per task (records of NetworkLocationRecords.h).
    // slot 190: header {6000000, reply size, 0} (CommandHeader), the 20-byte
    // _NETWORK_DATA_REQUEST, reply {u32 count, count data bytes} within the size.
    virtual DWORD NetworkLocationOp190(const void* pHeader, const void* pRequest, void* pReply) = 0;
    // slots 191 and 192: (version, the 16-byte task GUID, 0); no reply.
    virtual DWORD NetworkLocationOp191(DWORD dwVersion, const void* pTaskId, DWORD dwZero) = 0;
    virtual DWORD NetworkLocationOp192(DWORD dwVersion, const void* pTaskId, DWORD dwZero) = 0;
    // slot 193: (version, the block {u32 size, size data bytes}, 0); no reply.
    virtual DWORD NetworkLocationList(DWORD dwVersion, const void* pBlock, DWORD dwZero) = 0;
    // slot 195: header {version, 4}, reply the u32 device state.
    virtual DWORD QueryDeviceState(const void* pHeader, void* pReply, DWORD dwZero) = 0;
    // Slots 196 to 207 of the backup policies. The host's slots take the
    // console header {10000, size} (CommandHeader) first; the local ones
    // (204, 207) plain arguments. A policy is {PolicyKey, its data}
    // (IPolicyManager.h).
    // slot 196: header {10000, 4}, the u32 number of policies the host carries, 0.
    virtual DWORD PolicyOp196(const void* pHeader, DWORD* pCount, DWORD dwZero) = 0;
    // slot 197: header {10000, buffer size}, the policy's key, the buffer
    // that receives its data, 0.
    virtual DWORD PolicyOp197(const void* pHeader, const void* pKey, void* pBuffer,
                              DWORD dwZero) = 0;
    // slot 198: header {10000, 0}, the policy data, its u32 size, 0: the
    // host applies a policy it received through slot 201.
    virtual DWORD PolicyOp198(const void* pHeader, const void* pData, DWORD dwSize,
                              DWORD dwZero) = 0;
    // slot 199: header {10000, 0}, the policy's GUID, 0: the host stops
    // applying it (the counterpart of slot 198).
    virtual DWORD DismissPolicy(const void* pHeader, const void* pId, DWORD dwZero) = 0;
    // slot 200: header {10000, count x 20}, the u32 count (room on entry,
    // keys written on return), the array of count PolicyKeys, 0.
    virtual DWORD PolicyOp200(const void* pHeader, DWORD* pCount, void* pKeys, DWORD dwZero) = 0;
    // slot 201: header {10000, 0}, the policy data, its u32 size, 0: the
    // host stores the policy.
    virtual DWORD PolicyOp201(const void* pHeader, const void* pData, DWORD dwSize,
                              DWORD dwZero) = 0;
    // slot 202: header {10000, 0}, the policy's GUID, 0: the host removes it
    // (the counterpart of slot 201).
    virtual DWORD DeleteRemotePolicy(const void* pHeader, const void* pId, DWORD dwZero) = 0;
    // slot 203: unpacks a stored task's packed data: (data, its size, a work
    // buffer, its size, 6000000 last); the work buffer receives {u32 L, L
    // bytes of the unpacked data}.
    virtual DWORD ScheduleOp203(const void* pData, DWORD cbData, void* pWork, DWORD cbWork,
                                DWORD dwVersion) = 0;
    // slot 204: the u32 count and the array of PolicyKeys of the policies
    // stored on this computer; a null array asks for the count alone.
    virtual DWORD LoadPolicyRecords(DWORD* pCount, void* pKeys) = 0;
    // slot 205: the policy data and its u32 size: stored on this computer.
    virtual DWORD PolicyOp205(const void* pData, DWORD dwSize) = 0;
    // slot 206: the policy's GUID: the policy stored here is deleted.
    virtual DWORD PolicyOp206(const void* pId) = 0;
    // slot 207: a copy of a stored policy's key, the buffer of at least the
    // key's size that receives its data.
    virtual DWORD PolicyOp207(const void* pKey, void* pBuffer) = 0;
    // slot 208: stores a task record as a scheduled task: header {10000, 0}
    // (CommandHeader; 10000 where others carry the version stamp), the
    // 4315-byte _QM_TASK_INFO_, 0.
    virtual DWORD ConvertTaskOp208(const void* pHeader, const void* pRecord, DWORD dwZero) = 0;
    // Slots 209 to 213 of the NAS devices and 222 to 226 of the cloud
    // destinations, alike but for the record (_QM_NAS_INFO of INASList.h,
    // 1408 bytes; _QM_CLOUD_INFO of ICloud.h, 1652 bytes): header {6000000,
    // size} (CommandHeader), one pointer, 0.
    // slots 209 and 222: size 0, the 16-byte GUID of a new entry.
    // slots 210, 211, 223, 224: size 0, the GUI's argument, unchanged.
    // slots 212 and 225: size 4, the u32 that gets the number of entries.
    // slots 213 and 226: size n x record + 4, reply {u32 count, records};
    // the count is the back end's number of entries, which may pass n.
    virtual DWORD NasOp209(const void* pHeader, void* pArg, DWORD dwZero) = 0;
    virtual DWORD NasOp210(const void* pHeader, void* pArg, DWORD dwZero) = 0;
    virtual DWORD NasOp211(const void* pHeader, void* pArg, DWORD dwZero) = 0;
    virtual DWORD NasOp212(const void* pHeader, void* pArg, DWORD dwZero) = 0;
    virtual DWORD NasOp213(const void* pHeader, void* pArg, DWORD dwZero) = 0;
    // Slots 214 to 221 of the secure backup partition: header {6000000, size}
    // (CommandHeader), a record of the GUI's or the reply, 0.
    // slots 214, 215, 216: forward a record of the GUI's, size 0.
    virtual DWORD SecurePartitionOp214(const void* pHeader, void* pRecord, DWORD dwZero) = 0;
    virtual DWORD SecurePartitionOp215(const void* pHeader, void* pRecord, DWORD dwZero) = 0;
    virtual DWORD SecurePartitionOp216(const void* pHeader, void* pRecord, DWORD dwZero) = 0;
    // slot 217: size 4, reply the u32 number of images in the partition.
    virtual DWORD GetSecureImageCount(const void* pHeader, void* pReply, DWORD dwZero) = 0;
    // slot 218: size n x 1120 + 4, reply {u32 count (the room n on entry),
    // count 1120-byte _SECURE_IMAGE_RECORDs of ISecurePartition.h}.
    virtual DWORD GetSecureImageList(const void* pHeader, void* pReply, DWORD dwZero) = 0;
    // slots 219 and 220: open and close a session on an image: header
    // {6000000, 0} (_QM_REQ_HEADER), the 1120-byte _IMAGE_OPEN_REQUEST, 0.
    virtual DWORD OpenImageSession(const void* pHeader, const void* pRequest, DWORD dwZero) = 0;
    virtual DWORD CloseImageSession(const void* pHeader, const void* pRequest, DWORD dwZero) = 0;
    // slot 221: forwards a record of the secure backup partition's GUI, size 0.
    virtual DWORD SecurePartitionOp221(const void* pHeader, void* pRecord, DWORD dwZero) = 0;
    // slots 222 to 226: the cloud destinations (see slots 209 to 213).
    virtual DWORD CreateCloudTask(const void* pHeader, void* pArg, DWORD dwZero) = 0;
    virtual DWORD CloudOp223(const void* pHeader, void* pArg, DWORD dwZero) = 0;
    virtual DWORD CloudOp224(const void* pHeader, void* pArg, DWORD dwZero) = 0;
    virtual DWORD GetCloudCount(const void* pHeader, void* pArg, DWORD dwZero) = 0;
    virtual DWORD GetCloudList(const void* pHeader, void* pArg, DWORD dwZero) = 0;
    // slot 227: starts an Exchange mailbox backup, as slot 171 with the
    // _QM_EXCHANGE_BACKUP_EX; it runs as operation type 34.
    virtual DWORD StartExchangeMailBackup(DWORD dwVersion, const void* pContainer,
                                          DWORD cbContainer, DWORD dwZero) = 0;
    // slot 228: starts an Exchange mailbox restore, as slot 172.
    virtual DWORD StartExchangeMailRestore(DWORD dwVersion, const void* pRequest,
                                           DWORD cbRequest, DWORD dwZero) = 0;
    // slot 229: replaces a stored Exchange mailbox backup task, as slot 173
    // with the _QM_EXCHANGE_BACKUP_EX.
    virtual DWORD ExchangeMailScheduleOp229(DWORD dwVersion, const void* pContainer,
                                            DWORD cbContainer, DWORD dwZero) = 0;
    // slot 230: the size calculation of a mailbox selection, as slot 174.
    virtual DWORD ExchangeMailOp230(DWORD dwVersion, const void* pRequest, DWORD cbRequest,
                                    DWORD dwZero) = 0;
    // slot 231: (6000000, 0); a flag of the back end's, told by error number 0.
    virtual DWORD FolderTreeOp231(DWORD dwVersion, DWORD dwZero) = 0;
    // The local mail clients and the folders of the one opened (records of
    // MailBrowseRecords.h).
    // slot 235: opens a client's mail store: header {6000000, 0}
    // (CommandHeader), the u32 client kind, 0.
    virtual DWORD BrowseMailOp235(const void* pHeader, DWORD dwKind, DWORD dwZero) = 0;
    // slot 236: (6000000, 0); closes the store opened.
    virtual DWORD BrowseMailOp236(DWORD dwVersion, DWORD dwZero) = 0;
    // slot 238: one page of a folder's items: header {6000000, 530000}
    // (CommandHeader), the 12-byte MailPageRequest, reply {u32 total, u32
    // count, count 1052-byte MailItemRecords}, 0.
    virtual DWORD BrowseMailOp238(const void* pHeader, const void* pRequest, void* pReply,
                                  DWORD dwZero) = 0;
    // slot 241: the installed mail clients: header {6000000, 11532}
    // (CommandHeader), the MailClientList (its count the capacity on the way
    // in, the number of records on the way out), 0.
    virtual DWORD ListMailClients(const void* pHeader, void* pList, DWORD dwZero) = 0;
    // slot 242: starts an Outlook mail backup: (the 12-byte header {6000000,
    // 0} (CommandHeader), the task container whose part 1 is the
    // _QM_EMAIL_BACKUP and the filter blob, its size, 0); the backup then
    // runs as operation type 36.
    virtual DWORD StartOutlookMailBackup(const void* pHeader, const void* pContainer,
                                         DWORD cbContainer, DWORD dwZero) = 0;
    // slot 243: starts the size calculation of mail folders: (6000000, the
    // 9-byte MailSizeRequest and the filter blob, their size, 0); its
    // progress is read as operation type 38.
    virtual DWORD OutlookMailOp243(DWORD dwVersion, const void* pRequest, DWORD cbRequest,
                                   DWORD dwZero) = 0;
    // slot 244: a list of paths: header {header word, n x 544 + 548}, the
    // number n of paths asked for, reply {u32 count, entries of 272 wide
    // characters}; a count beyond the room gets error 619 and the count in
    // the first u32.
    virtual DWORD GetImageVolumeList(const void* pHeader, DWORD dwCount, void* pReply,
                                     DWORD dwZero) = 0;
    // slot 245: replaces a stored Outlook mail task: (6000000, the task
    // container whose part 1 is the _QM_EMAIL_BACKUP, its id first, and the
    // filter blob, its size, 0).
    virtual DWORD OutlookScheduleOp245(DWORD dwVersion, const void* pContainer, DWORD cbContainer,
                                       DWORD dwZero) = 0;
    // slot 246: checks the image an Outlook mail restore reads: (the 12-byte
    // header {6000000, 0} (CommandHeader), the 664-byte
    // ExchangeRestoreImageCheck, 0).
    virtual DWORD OutlookRestoreOp246(const void* pHeader, const void* pRecord, DWORD dwZero) = 0;
    // The mail tree stored in the image an Outlook mail restore works on
    // (1,580-byte MailImageNodeRecords of OutlookRestoreRecords.h); a list
    // reply is {u32 count, records}.
    // slot 247: header {version, n x 1580 + 4} (_QM_REQ_HEADER), the 524-byte
    // _EXCHANGE_CHILD_REQUEST naming a folder path, reply its subfolders, 0.
    virtual DWORD BrowseMailImageOp247(const void* pHeader, const void* pRequest, void* pReply,
                                       DWORD dwZero) = 0;
    // slot 248: header {version, n x 1580 + 4}, the room n, reply the top
    // folders, 0.
    virtual DWORD BrowseMailImageOp248(const void* pHeader, DWORD dwCount, void* pReply,
                                       DWORD dwZero) = 0;
    // slot 249: (a node value of the GUI's, no request, a data pointer of
    // the GUI's handed through untouched, 0).
    virtual DWORD BrowseMailImageOp249(DWORD dwValue, const void* pRequest, void* pData,
                                       DWORD dwZero) = 0;
    // slot 250: starts an Outlook mail restore: (6000000, the
    // OutlookRestoreRequest and the filter blob, their size, 0); it runs as
    // operation type 37.
    virtual DWORD StartOutlookMailRestore(DWORD dwVersion, const void* pRequest, DWORD cbRequest,
                                          DWORD dwZero) = 0;
    // slot 251: the check of image kind 4 (as slot 64).
    virtual DWORD CheckImageKind4(DWORD dwVersion, const void* pRequest, DWORD dwZero) = 0;
    // slots 252 to 254: commands of the PXE boot service: a value, a value,
    // and a block (its size first, then its address), each followed by 0.
    virtual DWORD PxeOp252(DWORD dwValue, DWORD dwZero) = 0;
    virtual DWORD PxeOp253(DWORD dwValue, DWORD dwZero) = 0;
    virtual DWORD PxeOp254(DWORD dwSize, const void* pData, DWORD dwZero) = 0;
    // Slots 255 to 270 of the virtual-machine settings: header {6000000,
    // reply size} (CommandHeader), the request (records of VMRecords.h) or a
    // value, the reply, 0. A list reply is {u32 count, records}.
    // slot 255: reply the u32 number of VMEntryRecords.
    virtual DWORD VMSetting255(const void* pHeader, void* pReply, DWORD dwZero) = 0;
    // slot 256: the room n (by value); reply {u32, n 212-byte VMEntryRecords}.
    virtual DWORD VMSetting256(const void* pHeader, DWORD dwCount, void* pReply, DWORD dwZero) = 0;
    // slot 257: the 13-byte VMDiskQueryRequest; reply the u64 maximum disk
    // size in sectors.
    virtual DWORD GetVMDiskSizeRange(const void* pHeader, const void* pRequest, void* pReply,
                                     DWORD dwZero) = 0;
    // slot 258: the 308-byte VMSourceOSInfo; reply 404 bytes, the guest
    // system id in its first u32.
    virtual DWORD VMSetting258(const void* pHeader, const void* pRequest, void* pReply,
                               DWORD dwZero) = 0;
    // slot 259: a value (by value); reply the u32 number of VMValueListRecords.
    virtual DWORD VMSetting259(const void* pHeader, DWORD dwValue, void* pReply, DWORD dwZero) = 0;
    // slot 260: the 316-byte VMValueListRequest; reply {u32, 208-byte records}.
    virtual DWORD VMSetting260(const void* pHeader, const void* pRequest, void* pReply,
                               DWORD dwZero) = 0;
    // slot 261: a guest system id (by value); reply its wide text.
    virtual DWORD VMSetting261(const void* pHeader, DWORD dwGuestId, void* pReply,
                               DWORD dwZero) = 0;
    // slot 262: the 2229-byte VMCheckConfigRequest; reply 12 bytes.
    virtual DWORD VMSetting262(const void* pHeader, const void* pRequest, void* pReply,
                               DWORD dwZero) = 0;
    // slot 263: the 8-byte VMHardwareRequest; reply 36 bytes.
    virtual DWORD VMSetting263(const void* pHeader, const void* pRequest, void* pReply,
                               DWORD dwZero) = 0;
    // slots 264 and 265: the 32-byte VMControllerRequest; 264 answers the
    // u32 number of VMControllerRecords, 265 {u32, the 112-byte records}.
    virtual DWORD VMSetting264(const void* pHeader, const void* pRequest, void* pReply,
                               DWORD dwZero) = 0;
    virtual DWORD VMSetting265(const void* pHeader, const void* pRequest, void* pReply,
                               DWORD dwZero) = 0;
    // slot 267: the 13-byte VMDiskQueryRequest; reply the 64-byte
    // VMDiskTypeReply.
    virtual DWORD VMSetting267(const void* pHeader, const void* pRequest, void* pReply,
                               DWORD dwZero) = 0;
    // slot 269: the 8-byte VMValuePairRequest; reply 4 bytes.
    virtual DWORD VMSetting269(const void* pHeader, const void* pRequest, void* pReply,
                               DWORD dwZero) = 0;
    // slot 270: the 17-byte VMDiskBytesRequest; reply 4 bytes.
    virtual DWORD SetVMDiskBytes(const void* pHeader, const void* pRequest, void* pReply,
                                 DWORD dwZero) = 0;
    // The phones (ANDROID_DEVICE_INFO of AndroidRecords.h). A header is a
    // CommandHeader {6000000, the size of the reply}.
    // slot 271: header {6000000, 4}, reply the u32 number of phones.
    virtual DWORD GetPhoneDeviceCount(const void* pHeader, DWORD* pCount, DWORD dwZero) = 0;
    // slot 272: header {6000000, 1244}, the u32 index, reply that phone's record.
    virtual DWORD GetPhoneDeviceInfo(const void* pHeader, const DWORD* pIndex, void* pRecord,
                                     DWORD dwZero) = 0;
    // slot 273: header {6000000, n x 1244 + 4}, the count (in: the room n),
    // reply {u32 number of records, the records}.
    virtual DWORD GetAllPhoneDeviceInfo(const void* pHeader, DWORD* pCount, void* pBlock,
                                        DWORD dwZero) = 0;
    // slot 274: header {6000060, 0}; the back end looks for phones again.
    virtual DWORD RefreshPhoneDevices(const void* pHeader, DWORD dwZero) = 0;
    // slot 276: starts a phone backup: (version, the _QM_ANDROID_BACKUP
    // request with its selection and filter blobs, its length, 0).
    virtual DWORD StartPhoneBackup(DWORD dwVersion, const void* pRequest, DWORD cbRequest,
                                   DWORD dwZero) = 0;
    // slot 277: starts a phone restore: (version, the 9,916-byte
    // _QM_ANDROID_RESTORE of AndroidRestoreRecords.h with the selection blob
    // behind it, its length, 0); the restore then runs as operation type 45.
    virtual DWORD StartPhoneRestore(DWORD dwVersion, const void* pRequest, DWORD cbRequest,
                                    DWORD dwZero) = 0;
    // slot 278: installs the agent on a phone: header {6000000, 1244}, the
    // phone's record, reply the phone's record afterwards.
    virtual DWORD PushInstallPhoneAgent(const void* pHeader, const void* pRecord, void* pAnswer,
                                        DWORD dwZero) = 0;
    // slot 279: the check of image kind 5 (as slot 64).
    virtual DWORD CheckImageKind5(DWORD dwVersion, const void* pRequest, DWORD dwZero) = 0;
    // slot 280: stores an edited phone backup task in place of the stored
    // one of its id: (version, the 13,088-byte _QM_ANDROID_BACKUP with its
    // selection and filter blobs, its length, 0); no tagged container.
    virtual DWORD SavePhoneBackupTask(DWORD dwVersion, const void* pRecord, DWORD cbRecord,
                                      DWORD dwZero) = 0;
    // slot 281: as slot 70, for the disk restore object.
    virtual DWORD SetImageSearchWildcard(DWORD dwVersion, const void* pRequest, DWORD cbRequest,
                                         DWORD dwZero) = 0;
    // slot 282: starts restoring files out of a disk image: (version, the
    // 8722-byte _QM_DISK_FILE_RESTORE and the selection blob, its size, 0).
    virtual DWORD StartFixedDiskRestore(DWORD dwVersion, const void* pRequest, DWORD cbRequest,
                                        DWORD dwZero) = 0;
    // slot 283: starts the continuous file backup: (version, the 12,390-byte
    // held area with the selection and filter blobs behind it, its size,
    // null); 0 when the back end took the task under its fixed id.
    virtual DWORD StartNSBackup(DWORD dwVersion, const void* pRequest, DWORD cbRequest,
                                void* pReserved) = 0;
    // slot 284: the continuous file backup's stored record: (30000 in the
    // place of the version stamp, the 4315-byte _QM_TASK_INFO_ out, 0).
    virtual DWORD FileNoStopOp284(DWORD dwStamp, void* pRecord, DWORD dwZero) = 0;
    // slot 287: replaces the stored continuous file backup task: (6000000,
    // the plain record (the 12,390-byte block, then the selection and filter
    // blobs; no container), its size, 0).
    virtual DWORD SaveFileNoStopTask(DWORD dwVersion, const void* pRecord, DWORD cbRecord,
                                     DWORD dwZero) = 0;
    // slot 289: (a value in the place of the version stamp, a pointer, 0).
    virtual DWORD ScheduleOp289(DWORD dwValue, void* pData, DWORD dwZero) = 0;
    // slots 290 and 291: a list of task ids tied to a path (PATH_ITEM_LIST
    // of ScheduleRecords.h): (version, the list, its size, 0); 290's list
    // carries an option before the count, 291's none.
    virtual DWORD ScheduleOp290(DWORD dwVersion, const void* pList, DWORD cbList,
                                DWORD dwZero) = 0;
    virtual DWORD ScheduleOp291(DWORD dwVersion, const void* pList, DWORD cbList,
                                DWORD dwZero) = 0;
    // slot 292: the stored tasks whose destination lies in a path: (the
    // 540-byte TASK_PATH_REQUEST of ScheduleRecords.h, the reply {u32 n, n
    // 4315-byte records} and its size, version, 0).
    virtual DWORD ScheduleOp292(const void* pRequest, void* pReply, DWORD cbReply, DWORD dwVersion,
                                DWORD dwZero) = 0;
    // slots 293 and 294: the event manager's data as JSON text in IJSONBuf
    // buffers: (request, pointer to the reply buffer, 6000000, 0); the
    // back end may put another buffer in the pointer's place. A request with
    // "EventMgrIsGetDataSize" true gets the 12-byte _EVENT_DATA_SIZE.
    virtual DWORD FolderTreeEventData(IJSONBuf* pRequest, IJSONBuf** ppReply, DWORD dwVersion,
                                      DWORD dwZero) = 0;
    virtual DWORD FolderTreeEventQuery(IJSONBuf* pRequest, IJSONBuf** ppReply, DWORD dwVersion,
                                       DWORD dwZero) = 0;
    // slot 295: the SQL Server tree of this machine: (the JSON request, the
    // address of the reply buffer's pointer, 6000000, 0). The back end writes
    // its JSON into the reply when it fits, else answers 619 with the size it
    // needs in the reply's first u32.
    virtual DWORD BrowseSqlNode(IJSONBuf* pRequest, IJSONBuf** ppReply, DWORD dwVersion,
                                DWORD dwZero) = 0;
    // slots 296 and 297: the SQL Server tree stored in the image slot 302
    // named, at the version slot 78 named: (296 only: the GUI's request,
    // unread; the address of the reply buffer's pointer, the caller's u32,
    // the retry flag: 0 first, 1 after the buffer grew; 0). The back end
    // writes its JSON into the reply when it fits, else answers 619 with the
    // size it needs in the reply's first u32.
    virtual DWORD BrowseSqlImageOp296(const void* pRequest, IJSONBuf** ppReply, DWORD dwValue,
                                      DWORD dwRetry, DWORD dwZero) = 0;
    virtual DWORD BrowseSqlImageOp297(IJSONBuf** ppReply, DWORD dwValue, DWORD dwRetry,
                                      DWORD dwZero) = 0;
    // slot 298: (the caller's u32, 0).
    virtual DWORD BrowseSqlImageOp298(DWORD dwValue, DWORD dwZero) = 0;
    // slot 299: starts a SQL Server backup: (6000000, the packed task
    // container of the _QM_SQLEX_BACKUP request with the selection's JSON
    // bytes behind it, its size, 0); 0 when the back end took the task.
    virtual DWORD StartSqlBackup(DWORD dwVersion, const void* pContainer, DWORD cbContainer,
                                 DWORD dwZero) = 0;
    // slot 300: stores an edited SQL Server backup task again: (6000000,
    // the packed container of the rebuilt _QM_SQLEX_BACKUP with the
    // selection's JSON bytes behind it, its size, 0); 0 when it was stored.
    virtual DWORD SaveSqlBackupTask(DWORD dwVersion, const void* pContainer, DWORD cbContainer,
                                    DWORD dwZero) = 0;
    // slot 301: starts a SQL Server restore: (6000000, the _QM_SQLEX_RESTORE
    // request with the selection's JSON bytes behind it, its size, 0).
    virtual DWORD StartSqlRestore(DWORD dwVersion, const void* pRequest, DWORD cbRequest,
                                  DWORD dwZero) = 0;
    // slot 302: the image a SQL Server restore reads: (6000000, the 664-byte
    // RestoreImageIdentBlock, 0).
    virtual DWORD SqlRestoreOp302(DWORD dwVersion, const void* pBlock, DWORD dwZero) = 0;
    // slot 303: one task's runtime entry: (the 20-byte TASK_RUNTIME_REQUEST,
    // the 36-byte TASK_RUNTIME_ENTRY out, version, 0).
    virtual DWORD ScheduleOp303(const void* pRequest, void* pReply, DWORD dwVersion,
                                DWORD dwZero) = 0;
    // slot 304: the runtime list: (the u32 capacity, the buffer {u32 count,
    // capacity 36-byte entries}, version, 0). Error 8 when the capacity is
    // short, the needed count in the buffer's first u32.
    virtual DWORD ScheduleOp304(DWORD* pCapacity, void* pBuffer, DWORD dwVersion, DWORD dwZero) = 0;
    // The item collection of a folder in pages of 1000 (records of
    // FolderQueryRecords.h). slot 305: (browse mode, header {version, u64
    // 1632004}, the 1216-byte FOLDER_OPEN_REQUEST, reply {u32 count,
    // _LIB_ITEMs}, 0, 0); slot 306: (browse mode, header, the 568-byte
    // FOLDER_NEXT_REQUEST, reply, 0); error 0x265 comes with the last page.
    virtual DWORD FolderTreeOp305(DWORD dwBrowseMode, const void* pHeader, const void* pRequest,
                                  void* pReply, DWORD dwZero1, DWORD dwZero2) = 0;
    virtual DWORD FolderTreeOp306(DWORD dwBrowseMode, const void* pHeader, const void* pRequest,
                                  void* pReply, DWORD dwZero) = 0;
    // slot 307: ends the collection: (browse mode, version, the 544-byte path record, 0).
    virtual DWORD FolderTreeOp307(DWORD dwBrowseMode, DWORD dwVersion, const void* pRequest,
                                  DWORD dwZero) = 0;
    // The folder listing in batches (records of FolderTreeRecords.h), each
    // call with the browse mode first. slot 308: header {version, 592596}
    // (CommandHeader), the 1216-byte FOLDER_OPEN_REQUEST, reply the batch
    // {u32 count, find-data records}, 0; slot 309: the same with the
    // 568-byte FOLDER_NEXT_REQUEST; error 0x265 comes with the last batch.
    virtual DWORD FolderTreeOp308(DWORD dwBrowseMode, const void* pHeader, const void* pRequest,
                                  void* pReply, DWORD dwZero) = 0;
    virtual DWORD FolderTreeOp309(DWORD dwBrowseMode, const void* pHeader, const void* pRequest,
                                  void* pReply, DWORD dwZero) = 0;
    // slot 310: closes the listing of a path: (browse mode, 6000000, the
    // 544-byte path record, 0).
    virtual DWORD FolderTreeOp310(DWORD dwBrowseMode, DWORD dwVersion, const void* pRequest,
                                  DWORD dwZero) = 0;
    // slots 313 and 314: two values of the back end, asked without arguments.
    virtual DWORD QueryEngineValueA() = 0;
    virtual DWORD QueryEngineValueB() = 0;
    // slot 315: two pointer-size values passed on as they came.
    virtual DWORD ScheduleOp315(void* pFirst, void* pSecond) = 0;
    // slot 316: the file search in backup images (FileSearchRecords.h):
    // (command 0xA80001 to 0xA80005, request, its size, reply, its size).
    virtual DWORD FileSearchOp316(DWORD dwCommand, const void* pRequest, DWORD cbRequest,
                                  void* pReply, DWORD cbReply) = 0;
};
