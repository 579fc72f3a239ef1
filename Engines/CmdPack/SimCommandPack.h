// The simulated command pack: one object per creation, all sharing the
// process-wide back end. Each slot journals its call and answers from the
// machine model unless a test scripted its answer.
#pragma once

#include <atomic>

#include "CmdPack/SimBackend.h"
#include "ICommandPack.h"

class CSimCommandPack : public ICommandPack {
public:
    CSimCommandPack() { CSimBackend::Get().ObjectMade(); }
    ~CSimCommandPack() override { CSimBackend::Get().ObjectGone(); }

    DWORD Release() override {
        if (--m_refs == 0) delete this;
        return 0;
    }
    DWORD AddRef() override {
        ++m_refs;
        return 0;
    }
    DWORD QueryInterface(DWORD, void** pp) override { return pp ? 6 : 10; }

    DWORD RegisterCallback(PFN_CONDUCTOR_CALLBACK pfn, void* lpContext) override;  // slot 4
    DWORD Connect(const _CONNECT_INFO* pInfo) override;                            // slot 5
    DWORD Disconnect() override;                                                   // slot 6
    DWORD ForwardCall(UINT64 a, UINT64 b) override;                                // slot 7
    DWORD StopAll() override;  // slot 10: SlotsProgress.cpp
    // Requests the root object passes on: SlotsRoot.cpp.
    DWORD ForwardEngineQuery(void* a, void* b, int32_t n) override;  // slot 12
    // The management console: SlotsConsole.cpp.
    DWORD ConsoleLogout() override;                    // slot 13
    DWORD ConsoleQuery14(void* pConnection) override;  // slot 14
    // The pickers' single questions: SlotsFolderQueries.cpp.
    DWORD BrowseFolderOpen(const void* pHeader, void* pBuffer, DWORD dwZero) override;  // slot 16
    DWORD BrowseFolderNext(DWORD dwMode) override;  // slot 17: SlotsFolderTree.cpp
    // Named requests the root object sends: SlotsRoot.cpp.
    DWORD SubmitNamedRequest(const void* pRecord, DWORD dwVersion,
                             DWORD dwZero) override;  // slot 20
    DWORD SubmitNamedFlagRequest(const void* pRecord, DWORD dwZero1,
                                 DWORD dwZero2) override;  // slot 21
    // The folder pickers again: SlotsFolderQueries.cpp.
    DWORD BrowseFolderOp23(const void* pHeader, void* pBuffer, DWORD dwZero) override;  // slot 23
    DWORD BrowseFolderOp24(const void* pHeader, const void* pRequest, void* pBuffer,
                           DWORD dwZero) override;  // slot 24
    // Network accounts, mounted images, the OS version: SlotsCommon.cpp.
    DWORD ConnectFolder(DWORD dwVersion, const void* pRequest, DWORD dwZero) override;  // slot 25
    DWORD ConnectNetworkPath(DWORD dwVersion, const void* pRequest, DWORD dwZero,
                             BYTE cFlag) override;  // slot 26
    DWORD BrowseFolderOp28(DWORD dwVersion, const void* pRequest,
                           DWORD dwZero) override;  // slot 28: SlotsFolderQueries.cpp
    DWORD BrowseFolderOp29(const void* pHeader, const void* pRecord, void* pReply,
                           DWORD dwZero) override;  // slot 29
    // Live disk list: SlotsDisk.cpp.
    DWORD DiskListOp30(DWORD dwValue, DWORD dwZero) override;                      // slot 30
    DWORD DiskListOp31(DWORD dwVersion, DWORD dwZero) override;                    // slot 31
    DWORD DiskListOp34(const void* pHeader, void* pReply, DWORD dwZero) override;  // slot 34
    DWORD GetAllDiskInfo(const void* pHeader, const void* pRequest, void* pReply,
                         DWORD dwZero) override;  // slot 35
    DWORD GetAllPartitionInfo(const void* pHeader, const void* pRequest, void* pReply,
                              DWORD dwZero) override;                          // slot 36
    DWORD BrowseFolderOp37(const void* pHeader, void* pReply,
                           DWORD dwZero) override;  // slot 37: SlotsFolderQueries.cpp
    DWORD DiskListOp39(DWORD dwValue, DWORD dwZero1, DWORD dwZero2) override;  // slot 39
    DWORD GetDiskInfo(const void* pHeader, const void* pRequest, void* pReply,
                      DWORD dwZero) override;  // slot 40
    DWORD DiskListOp41(const void* pHeader, DWORD dwDiskNo, void* pReply,
                       DWORD dwZero) override;  // slot 41
    DWORD DiskListOp42(const void* pHeader, const void* pRequest, void* pReply,
                       DWORD dwZero) override;  // slot 42
    DWORD DiskListOp45(const void* pHeader, _LAYOUT_BLOB_REQUEST request, void* pReply,
                       DWORD dwZero) override;  // slot 45
    DWORD GetPartitionClusterBounds(const void* pHeader, const void* pRequest, void* pReply,
                                    DWORD dwZero) override;  // slot 46
    // The disk manager's requests: SlotsDiskManager.cpp.
    DWORD DiskManagerRun2(DWORD dwVersion, const void* pRequest, DWORD dwSize,
                          DWORD dwZero) override;  // slot 48
    DWORD DiskManagerRun0(DWORD dwVersion, const void* pRequest, DWORD dwZero) override;  // 49
    DWORD DiskManagerRun1(DWORD dwVersion, const void* pRequest, DWORD dwSize,
                          DWORD dwZero) override;  // slot 50
    // Boot media: SlotsBootMedia.cpp.
    DWORD CreateBootMedia(DWORD dwVersion, const void* pRequest, DWORD dwZero) override;  // 51
    DWORD ListBootMediaDrives(const void* pHeader, DWORD dwCount, void* pReply,
                              DWORD dwZero) override;  // slot 52
    // Mounting image partitions: SlotsImageMount.cpp.
    DWORD DismountImage(DWORD dwValue, DWORD dwDriveMask, DWORD dwZero) override;  // slot 54
    DWORD GetMountedImages(const void* pHeader, DWORD dwCount, void* pBuffer,
                           DWORD dwZero) override;  // slot 55: SlotsCommon.cpp
    // The versions and content of an image: SlotsImageVersions.cpp.
    DWORD GetImageVersionCount(const void* pHeader, const void* pRequest, void* pCount,
                               DWORD dwZero) override;  // slot 56
    DWORD GetImageVersionList(const void* pHeader, const void* pRequest, void* pReply,
                              DWORD dwZero) override;  // slot 57
    DWORD GetImageInfo(const void* pHeader, const void* pRequest, void* pReply,
                       DWORD dwZero) override;  // slot 58
    DWORD GetImagePartitionTable(const void* pHeader, const void* pRequest, void* pReply,
                                 DWORD dwZero) override;  // slot 59: SlotsImage.cpp
    DWORD GetImageText(const void* pHeader, const void* pRequest, void* pReply,
                       DWORD dwZero) override;  // slot 60
    DWORD GetImageVersionFiles(const void* pHeader, const void* pRequest, void* pReply,
                               DWORD dwZero) override;  // slot 61
    // A stored task's history and image files: SlotsTaskHistory.cpp.
    DWORD ScheduleOp62(DWORD dwVersion, const void* pRequest, DWORD dwZero) override;  // 62
    // The checks of an image: SlotsImageCheck.cpp.
    DWORD CheckImageKind2(DWORD dwVersion, const void* pRequest, DWORD dwZero) override;  // 63
    DWORD CheckImageKind1(DWORD dwVersion, const void* pRequest, DWORD dwZero) override;  // 64
    DWORD GetImageOSVersion(const void* pHeader, const void* pRequest, void* pReply,
                            DWORD dwZero) override;  // slot 67
    // Searching an image and restoring files out of it: SlotsFileRestore.cpp.
    DWORD ConvertImageToVirtualDisk(DWORD dwVersion, const void* pRequest,
                                    DWORD dwZero) override;  // slot 68
    // A stored task's destination move: SlotsTaskEdit.cpp.
    DWORD UpdateTaskDestination(DWORD dwVersion, const void* pRequest,
                                DWORD dwZero) override;  // slot 69
    DWORD SetImageSearchFilter(DWORD dwVersion, const void* pRequest, DWORD cbRequest,
                               DWORD dwZero) override;  // slot 70
    DWORD GetImageSearchResults(const void* pHeader, DWORD cbBuffer, void* pBuffer,
                                DWORD dwZero) override;  // slot 71
    // The image check of the Exchange restores: SlotsExchangeRestore.cpp.
    DWORD ExchangeRestoreOp73(DWORD dwVersion, const void* pRecord,
                              DWORD dwZero) override;  // slot 73
    // The restore target of both restore objects: SlotsRestore.cpp.
    DWORD SetRestoreTargetPath(DWORD dwVersion, const void* pRecord,
                               DWORD dwZero) override;  // slot 74
    // The backup option slots: SlotsBackup.cpp.
    DWORD CheckBackupDestination(DWORD dwVersion, const void* pRequest,
                                 void* pReply) override;  // slot 76
    DWORD GetPathAccount(const void* pHeader, const void* pPath, void* pReply,
                         DWORD dwZero) override;  // slot 77: SlotsCommon.cpp
    DWORD SubmitImageBlock32(DWORD dwVersion, const void* pVersion,
                             DWORD dwZero) override;  // slot 78: SlotsFileRestore.cpp
    // The layout blob of a disk stored in an image, as slot 45 answers a
    // live disk's: SlotsImage.cpp.
    DWORD GetDiskAdjustSize(const void* pHeader, const void* pRequest, void* pReply,
                            DWORD dwZero) override;  // slot 79
    DWORD GetImageType(const void* pHeader, const void* pRequest, void* pReply,
                       DWORD dwZero) override;  // slot 80: SlotsImageVersions.cpp
    DWORD ScheduleOp81(const void* pHeader, const void* pRequest, void* pReply,
                       DWORD dwZero) override;  // slot 81: SlotsTaskHistory.cpp
    DWORD GetImagePartitionBounds(const void* pHeader, const void* pRequest, void* pReply,
                                  DWORD dwZero) override;  // slot 82: SlotsImage.cpp
    // Stored tasks: SlotsTasks.cpp.
    DWORD StartDiskBackup(DWORD dwVersion, const void* pContainer, DWORD cbContainer,
                          DWORD dwZero) override;  // slot 83
    DWORD SaveDiskBackupTask(DWORD dwVersion, const void* pContainer, DWORD cbContainer,
                             DWORD dwZero) override;  // slot 84: SlotsTaskEdit.cpp
    DWORD StartDiskRestore(DWORD dwVersion, const void* pRequest, DWORD cbRequest,
                           DWORD dwZero) override;  // slot 85: SlotsRestore.cpp
    DWORD StartRestoreToVirtualDisk(DWORD dwVersion, const void* pRequest, DWORD cbRequest,
                                    DWORD dwZero) override;  // slot 86: SlotsRestore.cpp
    DWORD StartP2VConversion(DWORD dwVersion, const void* pRequest, DWORD cbRequest,
                             DWORD dwZero) override;  // slot 87: SlotsClone.cpp
    DWORD StartFileBackup(DWORD dwVersion, const void* pContainer, DWORD cbContainer,
                          DWORD dwZero) override;  // slot 88: SlotsFileBackup.cpp
    DWORD SaveFileBackupTask(DWORD dwVersion, const void* pContainer, DWORD cbContainer,
                             DWORD dwZero) override;  // slot 90: SlotsTaskEdit.cpp
    DWORD StartFileRestore(DWORD dwVersion, const void* pRequest, DWORD cbRequest,
                           DWORD dwZero) override;  // slot 92: SlotsFileRestore.cpp
    DWORD StartDiskClone(DWORD dwVersion, const void* pRequest, DWORD cbRequest,
                         DWORD dwZero) override;  // slot 93: SlotsClone.cpp
    DWORD MountImage(DWORD dwVersion, const void* pRequest, DWORD cbRequest,
                     DWORD dwZero) override;  // slot 94: SlotsImageMount.cpp
    // Operations and their progress: SlotsProgress.cpp.
    DWORD GetProgressInfo(const void* pHeader, DWORD dwOperationType, void* pReply,
                          DWORD dwZero) override;  // slot 96
    DWORD Stop(DWORD dwVersion, DWORD dwOperationType, const void* pRequest,
               DWORD dwZero) override;  // slot 97
    DWORD RenameTask(DWORD dwVersion, const void* pRequest, DWORD dwZero1,
                     DWORD dwZero2) override;                             // slot 101
    DWORD SetPathAccount(DWORD dwVersion, const void* pRecord) override;  // slot 102
    DWORD GetTask(const void* pHeader, const void* pTaskId, void* pReply,
                  DWORD dwZero) override;  // slot 103: SlotsTasks.cpp
    DWORD OpenTaskForEdit(const void* pHeader, const void* pRecord, void* pData,
                          DWORD dwZero) override;  // slot 104: SlotsTaskEdit.cpp
    DWORD BackupCommand105(DWORD dwVersion, const void* pRequest,
                           void* pReply) override;                           // slot 105
    DWORD BackupQuery106(DWORD dwVersion, const void* pRequest, DWORD cbRequest,
                         void* pReply) override;  // slot 106: SlotsSizeCalc.cpp
    DWORD QueryBackupBlock64(const void* pHeader, void* pReply) override;  // slot 107
    // The stored-task list and its deletions: SlotsTasks.cpp.
    DWORD GetTaskCount(const void* pHeader, const void* pFilter, void* pCount,
                       DWORD dwZero) override;  // slot 108
    DWORD GetTaskRecords(const void* pHeader, const void* pRequest, void* pReply,
                         DWORD dwZero) override;                                     // slot 109
    // The engine folder and enabling a task: SlotsTaskRun.cpp.
    DWORD ScheduleOp110(DWORD dwVersion, void* pReply, DWORD dwZero) override;  // slot 110
    DWORD ScheduleOp111(DWORD dwVersion, const void* pRequest,
                        DWORD dwZero) override;                                      // slot 111
    DWORD DeleteTask(DWORD dwVersion, const void* pRequest, DWORD dwZero) override;  // slot 112
    DWORD RunTask(DWORD dwVersion, const void* pRequest,
                  DWORD dwZero) override;  // slot 113: SlotsTasks.cpp
    DWORD ScheduleOp114(DWORD dwVersion, const void* pTaskId,
                        DWORD dwZero) override;  // slot 114: SlotsTaskRun.cpp

    DWORD GetCommonContext(const void* pHeader, void* pBuffer, DWORD dwZero) override;  // slot 129
    DWORD RootRequestReloadContext(DWORD dwVersion, DWORD dwZero) override;       // slot 130
    DWORD RootRequestNoData(DWORD dwVersion, DWORD dwZero) override;              // slot 131
    // A stored task's event log: SlotsTaskHistory.cpp.
    DWORD ScheduleOp132(const void* pHeader, const void* pRequest, void* pReply,
                        DWORD dwZero) override;  // slot 132
    DWORD ScheduleOp133(const void* pHeader, const void* pRequest, void* pReply,
                        DWORD dwZero) override;  // slot 133
    // Log records: SlotsLogs.cpp.
    DWORD LogQuery134(DWORD dwStamp, const void* pSelector, DWORD dwZero) override;  // slot 134
    DWORD LogQuery135(DWORD dwStamp, DWORD dwZero) override;                         // slot 135
    DWORD LogQuery136(const void* pHeader, void* pValue, DWORD dwZero) override;     // slot 136
    DWORD LogExecute(DWORD dwVersion, const void* pExport, DWORD dwZero) override;   // slot 137
    DWORD LogQuery138(const void* pHeader, const void* pRequest, void* pReply,
                      DWORD dwZero) override;                                        // slot 138
    DWORD LogQuery139(const void* pHeader, const void* pRequest, void* pReply,
                      DWORD dwZero) override;                                        // slot 139
    DWORD LogQuery140(DWORD dwStamp, const void* pRequest, DWORD dwZero) override;   // slot 140
    // System snapshots: SlotsSnapshot.cpp.
    DWORD SnapshotQuery142(const void* pHeader, DWORD dwRoom, void* pReply,
                           DWORD dwZero) override;                                   // slot 142
    DWORD SnapshotOp143(DWORD dwVersion, void* pZero, void* pArg, DWORD dwZero) override;  // 143
    DWORD SnapshotOp145(const void* pHeader, void* pCount, DWORD dwZero) override;         // 145
    DWORD SnapshotOp146(const void* pHeader, DWORD dwCount, void* pReply,
                        DWORD dwZero) override;  // slot 146
    DWORD SnapshotRunMode3(DWORD dwVersion, const void* pRequest, DWORD dwZero1,
                           DWORD dwZero2) override;  // slot 147
    DWORD ListSnapshots(DWORD dwVersion, const void* pList, DWORD cbList,
                        DWORD dwZero) override;                                          // 148
    DWORD SnapshotOp149(const void* pHeader, void* pRecord, DWORD dwZero) override;      // 149
    DWORD CreateSnapshot(DWORD dwVersion, const void* pRequest, DWORD dwZero1,
                         DWORD dwZero2) override;  // slot 150
    DWORD SnapshotRunMode2(DWORD dwVersion, const void* pRequest, DWORD dwZero1,
                           DWORD dwZero2) override;  // slot 151
    DWORD SnapshotRunMode0(DWORD dwVersion, const void* pRequest, DWORD dwZero1,
                           DWORD dwZero2) override;  // slot 152
    DWORD SnapshotOp153(const void* pHeader, void* pRecord, DWORD dwZero1,
                        DWORD dwZero2) override;  // slot 153
    DWORD SnapshotOp154(const void* pHeader, void* pRecord, DWORD dwZero1,
                        DWORD dwZero2) override;  // slot 154
    DWORD SnapshotOp155(const void* pHeader, void* pZero, void* pArg, DWORD dwZero) override;  // 155
    DWORD SnapshotOp156(const void* pHeader, void* pZero, void* pArg, DWORD dwZero) override;  // 156
    // The mail notification records: SlotsDestinations.cpp.
    DWORD SendMailSettings(DWORD dwCode, const void* pSetting, DWORD dwZero) override;  // 157
    DWORD SendMailRequest(DWORD dwCode, const void* pRequest, DWORD dwZero) override;   // 158
    DWORD FtpOp159(DWORD dwCode, const void* pRequest, DWORD dwZero) override;  // 159: SlotsConsole.cpp
    DWORD EnableRestoreOption(DWORD dwValue, DWORD dwZero,
                              UINT64 u64Context) override;  // slot 160: SlotsRestore.cpp
    DWORD DisableRestoreOption(DWORD dwValue, DWORD dwZero,
                               UINT64 u64Context) override;  // slot 161: SlotsRestore.cpp
    // Requests passed straight through: SlotsCommon.cpp.
    DWORD CommonForward162(DWORD dwVersion, void* pRequest) override;  // slot 162
    DWORD CommonForward163(DWORD dwVersion, void* pRequest) override;  // slot 163
    // The older SQL Server backup object's blocks, journaled: SlotsSqlBackup.cpp.
    DWORD SqlBackupOp164(DWORD dwVersion, const void* pBlock, DWORD cbBlock,
                         DWORD dwZero) override;  // slot 164
    DWORD SqlBackupOp165(DWORD dwVersion, const void* pBlock, DWORD cbBlock,
                         DWORD dwZero) override;  // slot 165
    // The Exchange backups: SlotsExchangeBackup.cpp.
    DWORD ExchangeOp166(DWORD dwStamp, const void* pRecord, DWORD dwZero1,
                        DWORD dwZero2) override;  // slot 166
    // The live Exchange server tree: SlotsExchange.cpp.
    DWORD BrowseExchangeOp167(const void* pHeader, const void* pQuery, void* pReply,
                              DWORD dwZero) override;  // slot 167
    DWORD CommonForward168(DWORD dwValue, DWORD dwZero) override;      // slot 168
    DWORD QueryExchangePath(const void* pHeader, void* pReply, DWORD dwZero) override;  // slot 169
    // The Exchange tree of the image the restore works on: SlotsExchange.cpp.
    DWORD ExchangeMailImageOp170(const void* pHeader, void* pRecord) override;  // slot 170
    DWORD StartExchangeBackup(DWORD dwVersion, const void* pContainer, DWORD cbContainer,
                              DWORD dwZero) override;  // slot 171: SlotsExchangeBackup.cpp
    DWORD StartExchangeRestore(DWORD dwVersion, const void* pRequest, DWORD cbRequest,
                               DWORD dwZero) override;  // slot 172: SlotsExchangeRestore.cpp
    DWORD ExchangeScheduleOp173(DWORD dwVersion, const void* pContainer, DWORD cbContainer,
                                DWORD dwZero) override;  // slot 173: SlotsExchangeBackup.cpp
    DWORD ExchangeOp174(DWORD dwVersion, const void* pRequest, DWORD cbRequest,
                        DWORD dwZero) override;  // slot 174: SlotsExchangeBackup.cpp
    DWORD ExchangeMailImageOp175(const void* pHeader, const void* pRequest,
                                 void* pReply) override;  // slot 175
    DWORD ExchangeMailImageOp176(const void* pHeader, DWORD dwCount,
                                 void* pReply) override;                // slot 176
    DWORD ExchangeMailImageOp177(DWORD dwValue, const void* pRequest, void* pData,
                                 DWORD dwZero) override;  // slot 177
    DWORD CheckImageKind3(DWORD dwVersion, const void* pRequest, DWORD dwZero) override;  // 178
    DWORD CheckImageKind6(DWORD dwVersion, const void* pRequest, DWORD dwZero) override;  // 179
    DWORD MergeImage(DWORD dwVersion, const void* pRequest, DWORD dwZero) override;  // slot 180
    DWORD GetTapeDevices(const void* pHeader, void* pReply,
                         DWORD dwZero) override;  // slot 181: SlotsTapes.cpp
    DWORD GetListWithRetry(const void* pHeader, const void* pRequest, void* pReply,
                           DWORD dwZero) override;  // slot 182: SlotsFolderTree.cpp
    // SlotsConsole.cpp.
    DWORD ConsoleLogin(const void* pHeader, const void* pRequest, void* pReply,
                       DWORD dwZero) override;  // slot 184
    DWORD ConsoleLogoutNotify(DWORD dwCode, const void* pConnection,
                              DWORD dwZero) override;  // slot 185
    // SlotsCommon.cpp.
    DWORD GetOSVersion(const void* pHeader, void* pReply, DWORD dwZero) override;      // slot 186
    DWORD SendPathWithOption(DWORD dwVersion, const void* pRecord,
                             DWORD dwZero) override;                                 // slot 188
    DWORD SendPath(DWORD dwVersion, const void* pRecord, DWORD dwZero) override;     // slot 189
    // Network data of tasks: SlotsNetwork.cpp.
    DWORD NetworkLocationOp190(const void* pHeader, const void* pRequest,
                               void* pReply) override;                                 // slot 190
    DWORD NetworkLocationOp191(DWORD dwVersion, const void* pTaskId, DWORD dwZero) override;  // 191
    DWORD NetworkLocationOp192(DWORD dwVersion, const void* pTaskId, DWORD dwZero) override;  // 192
    DWORD NetworkLocationList(DWORD dwVersion, const void* pBlock, DWORD dwZero) override;   // 193
    DWORD QueryDeviceState(const void* pHeader, void* pReply,
                           DWORD dwZero) override;  // slot 195: SlotsCommon.cpp
    // The policies of a managed computer and of this one: SlotsManaged.cpp.
    DWORD PolicyOp196(const void* pHeader, DWORD* pCount, DWORD dwZero) override;  // slot 196
    DWORD PolicyOp197(const void* pHeader, const void* pKey, void* pBuffer,
                      DWORD dwZero) override;  // slot 197
    DWORD PolicyOp198(const void* pHeader, const void* pData, DWORD dwSize,
                      DWORD dwZero) override;                                     // slot 198
    DWORD DismissPolicy(const void* pHeader, const void* pId, DWORD dwZero) override;  // slot 199
    DWORD PolicyOp200(const void* pHeader, DWORD* pCount, void* pKeys,
                      DWORD dwZero) override;  // slot 200
    DWORD PolicyOp201(const void* pHeader, const void* pData, DWORD dwSize,
                      DWORD dwZero) override;  // slot 201
    DWORD DeleteRemotePolicy(const void* pHeader, const void* pId,
                             DWORD dwZero) override;  // slot 202
    DWORD ScheduleOp203(const void* pData, DWORD cbData, void* pWork, DWORD cbWork,
                        DWORD dwVersion) override;                // slot 203: SlotsTaskEdit.cpp
    DWORD LoadPolicyRecords(DWORD* pCount, void* pKeys) override;  // slot 204
    DWORD PolicyOp205(const void* pData, DWORD dwSize) override;   // slot 205
    DWORD PolicyOp206(const void* pId) override;                   // slot 206
    DWORD PolicyOp207(const void* pKey, void* pBuffer) override;   // slot 207
    // A task record stored as a scheduled task: SlotsTasks.cpp.
    DWORD ConvertTaskOp208(const void* pHeader, const void* pRecord,
                           DWORD dwZero) override;  // slot 208
    // The NAS devices: SlotsDestinations.cpp.
    DWORD NasOp209(const void* pHeader, void* pArg, DWORD dwZero) override;  // slot 209
    DWORD NasOp210(const void* pHeader, void* pArg, DWORD dwZero) override;  // slot 210
    DWORD NasOp211(const void* pHeader, void* pArg, DWORD dwZero) override;  // slot 211
    DWORD NasOp212(const void* pHeader, void* pArg, DWORD dwZero) override;  // slot 212
    DWORD NasOp213(const void* pHeader, void* pArg, DWORD dwZero) override;  // slot 213
    // The secure backup partition: SlotsSecure.cpp.
    DWORD SecurePartitionOp214(const void* pHeader, void* pRecord, DWORD dwZero) override;
    DWORD SecurePartitionOp215(const void* pHeader, void* pRecord, DWORD dwZero) override;
    DWORD SecurePartitionOp216(const void* pHeader, void* pRecord, DWORD dwZero) override;
    DWORD GetSecureImageCount(const void* pHeader, void* pReply, DWORD dwZero) override;  // 217
    DWORD GetSecureImageList(const void* pHeader, void* pReply, DWORD dwZero) override;   // 218
    // Sessions on a catalogued image: SlotsImage.cpp.
    DWORD OpenImageSession(const void* pHeader, const void* pRequest,
                           DWORD dwZero) override;  // slot 219
    DWORD CloseImageSession(const void* pHeader, const void* pRequest,
                            DWORD dwZero) override;  // slot 220
    // The secure partition again: SlotsSecure.cpp.
    DWORD SecurePartitionOp221(const void* pHeader, void* pRecord, DWORD dwZero) override;
    // The cloud destinations: SlotsDestinations.cpp.
    DWORD CreateCloudTask(const void* pHeader, void* pArg, DWORD dwZero) override;  // slot 222
    DWORD CloudOp223(const void* pHeader, void* pArg, DWORD dwZero) override;       // slot 223
    DWORD CloudOp224(const void* pHeader, void* pArg, DWORD dwZero) override;       // slot 224
    DWORD GetCloudCount(const void* pHeader, void* pArg, DWORD dwZero) override;    // slot 225
    DWORD GetCloudList(const void* pHeader, void* pArg, DWORD dwZero) override;     // slot 226
    DWORD StartExchangeMailBackup(DWORD dwVersion, const void* pContainer, DWORD cbContainer,
                                  DWORD dwZero) override;  // slot 227: SlotsExchangeBackup.cpp
    DWORD StartExchangeMailRestore(DWORD dwVersion, const void* pRequest, DWORD cbRequest,
                                   DWORD dwZero) override;  // slot 228: SlotsExchangeRestore.cpp
    DWORD ExchangeMailScheduleOp229(DWORD dwVersion, const void* pContainer, DWORD cbContainer,
                                    DWORD dwZero) override;  // slot 229: SlotsExchangeBackup.cpp
    DWORD ExchangeMailOp230(DWORD dwVersion, const void* pRequest, DWORD cbRequest,
                            DWORD dwZero) override;  // slot 230: SlotsExchangeBackup.cpp
    DWORD FolderTreeOp231(DWORD dwVersion, DWORD dwZero) override;  // SlotsFolderTree.cpp
    // The local mail clients and their folders: SlotsMail.cpp.
    DWORD BrowseMailOp235(const void* pHeader, DWORD dwKind, DWORD dwZero) override;  // slot 235
    DWORD BrowseMailOp236(DWORD dwVersion, DWORD dwZero) override;                    // slot 236
    DWORD BrowseMailOp238(const void* pHeader, const void* pRequest, void* pReply,
                          DWORD dwZero) override;                                 // slot 238
    DWORD ListMailClients(const void* pHeader, void* pList, DWORD dwZero) override;  // slot 241
    // The Outlook mail backup and restore: SlotsOutlookMail.cpp.
    DWORD StartOutlookMailBackup(const void* pHeader, const void* pContainer, DWORD cbContainer,
                                 DWORD dwZero) override;  // slot 242
    DWORD OutlookMailOp243(DWORD dwVersion, const void* pRequest, DWORD cbRequest,
                           DWORD dwZero) override;  // slot 243
    DWORD GetImageVolumeList(const void* pHeader, DWORD dwCount, void* pReply,
                             DWORD dwZero) override;  // slot 244: SlotsImageVersions.cpp
    DWORD OutlookScheduleOp245(DWORD dwVersion, const void* pContainer, DWORD cbContainer,
                               DWORD dwZero) override;  // slot 245: SlotsTaskEdit.cpp
    DWORD OutlookRestoreOp246(const void* pHeader, const void* pRecord,
                              DWORD dwZero) override;  // slot 246: SlotsOutlookMail.cpp
    DWORD BrowseMailImageOp247(const void* pHeader, const void* pRequest, void* pReply,
                               DWORD dwZero) override;  // slot 247
    DWORD BrowseMailImageOp248(const void* pHeader, DWORD dwCount, void* pReply,
                               DWORD dwZero) override;  // slot 248
    DWORD BrowseMailImageOp249(DWORD dwValue, const void* pRequest, void* pData,
                               DWORD dwZero) override;  // slot 249
    DWORD StartOutlookMailRestore(DWORD dwVersion, const void* pRequest, DWORD cbRequest,
                                  DWORD dwZero) override;  // slot 250
    DWORD CheckImageKind4(DWORD dwVersion, const void* pRequest, DWORD dwZero) override;  // 251
    // The PXE boot service: SlotsPxe.cpp.
    DWORD PxeOp252(DWORD dwValue, DWORD dwZero) override;                      // slot 252
    DWORD PxeOp253(DWORD dwValue, DWORD dwZero) override;                      // slot 253
    DWORD PxeOp254(DWORD dwSize, const void* pData, DWORD dwZero) override;    // slot 254
    // The virtual-machine settings: SlotsVMConfig.cpp.
    DWORD VMSetting255(const void* pHeader, void* pReply, DWORD dwZero) override;
    DWORD VMSetting256(const void* pHeader, DWORD dwCount, void* pReply, DWORD dwZero) override;
    DWORD GetVMDiskSizeRange(const void* pHeader, const void* pRequest, void* pReply,
                             DWORD dwZero) override;  // slot 257
    DWORD VMSetting258(const void* pHeader, const void* pRequest, void* pReply,
                       DWORD dwZero) override;
    DWORD VMSetting259(const void* pHeader, DWORD dwValue, void* pReply, DWORD dwZero) override;
    DWORD VMSetting260(const void* pHeader, const void* pRequest, void* pReply,
                       DWORD dwZero) override;
    DWORD VMSetting261(const void* pHeader, DWORD dwGuestId, void* pReply, DWORD dwZero) override;
    DWORD VMSetting262(const void* pHeader, const void* pRequest, void* pReply,
                       DWORD dwZero) override;
    DWORD VMSetting263(const void* pHeader, const void* pRequest, void* pReply,
                       DWORD dwZero) override;
    DWORD VMSetting264(const void* pHeader, const void* pRequest, void* pReply,
                       DWORD dwZero) override;
    DWORD VMSetting265(const void* pHeader, const void* pRequest, void* pReply,
                       DWORD dwZero) override;
    DWORD VMSetting267(const void* pHeader, const void* pRequest, void* pReply,
                       DWORD dwZero) override;
    DWORD VMSetting269(const void* pHeader, const void* pRequest, void* pReply,
                       DWORD dwZero) override;
    DWORD SetVMDiskBytes(const void* pHeader, const void* pRequest, void* pReply,
                         DWORD dwZero) override;  // slot 270
    // The phones and the phone backup: SlotsPhone.cpp.
    DWORD GetPhoneDeviceCount(const void* pHeader, DWORD* pCount, DWORD dwZero) override;  // 271
    DWORD GetPhoneDeviceInfo(const void* pHeader, const DWORD* pIndex, void* pRecord,
                             DWORD dwZero) override;  // slot 272
    DWORD GetAllPhoneDeviceInfo(const void* pHeader, DWORD* pCount, void* pBlock,
                                DWORD dwZero) override;                    // slot 273
    DWORD RefreshPhoneDevices(const void* pHeader, DWORD dwZero) override;  // slot 274
    DWORD StartPhoneBackup(DWORD dwVersion, const void* pRequest, DWORD cbRequest,
                           DWORD dwZero) override;  // slot 276
    DWORD StartPhoneRestore(DWORD dwVersion, const void* pRequest, DWORD cbRequest,
                            DWORD dwZero) override;  // slot 277
    DWORD PushInstallPhoneAgent(const void* pHeader, const void* pRecord, void* pAnswer,
                                DWORD dwZero) override;  // slot 278
    DWORD CheckImageKind5(DWORD dwVersion, const void* pRequest, DWORD dwZero) override;  // 279
    DWORD SavePhoneBackupTask(DWORD dwVersion, const void* pRecord, DWORD cbRecord,
                              DWORD dwZero) override;  // slot 280: SlotsPhone.cpp
    DWORD SetImageSearchWildcard(DWORD dwVersion, const void* pRequest, DWORD cbRequest,
                                 DWORD dwZero) override;  // slot 281: SlotsFileRestore.cpp
    DWORD StartFixedDiskRestore(DWORD dwVersion, const void* pRequest, DWORD cbRequest,
                                DWORD dwZero) override;  // slot 282
    DWORD StartNSBackup(DWORD dwVersion, const void* pRequest, DWORD cbRequest,
                        void* pReserved) override;  // slot 283: SlotsNSBackup.cpp
    // The continuous task, the tasks of a path and the runtime list:
    // SlotsTaskList.cpp.
    DWORD FileNoStopOp284(DWORD dwStamp, void* pRecord, DWORD dwZero) override;  // slot 284
    DWORD SaveFileNoStopTask(DWORD dwVersion, const void* pRecord, DWORD cbRecord,
                             DWORD dwZero) override;  // slot 287: SlotsTaskEdit.cpp
    // The path-item lists: SlotsTaskRun.cpp.
    DWORD ScheduleOp289(DWORD dwValue, void* pData, DWORD dwZero) override;  // slot 289
    DWORD ScheduleOp290(DWORD dwVersion, const void* pList, DWORD cbList,
                        DWORD dwZero) override;  // slot 290
    DWORD ScheduleOp291(DWORD dwVersion, const void* pList, DWORD cbList,
                        DWORD dwZero) override;  // slot 291
    DWORD ScheduleOp292(const void* pRequest, void* pReply, DWORD cbReply, DWORD dwVersion,
                        DWORD dwZero) override;  // slot 292: SlotsTaskList.cpp
    // The event manager and the item collection: SlotsFolderQueries.cpp.
    DWORD FolderTreeEventData(IJSONBuf* pRequest, IJSONBuf** ppReply, DWORD dwVersion,
                              DWORD dwZero) override;  // slot 293
    DWORD FolderTreeEventQuery(IJSONBuf* pRequest, IJSONBuf** ppReply, DWORD dwVersion,
                               DWORD dwZero) override;  // slot 294
    // The SQL Server tree of the machine: SlotsSql.cpp.
    DWORD BrowseSqlNode(IJSONBuf* pRequest, IJSONBuf** ppReply, DWORD dwVersion,
                        DWORD dwZero) override;  // slot 295
    // The SQL Server tree stored in an image: SlotsSql.cpp.
    DWORD BrowseSqlImageOp296(const void* pRequest, IJSONBuf** ppReply, DWORD dwValue,
                              DWORD dwRetry, DWORD dwZero) override;  // slot 296
    DWORD BrowseSqlImageOp297(IJSONBuf** ppReply, DWORD dwValue, DWORD dwRetry,
                              DWORD dwZero) override;                 // slot 297
    DWORD BrowseSqlImageOp298(DWORD dwValue, DWORD dwZero) override;  // slot 298
    // The SQL Server backup: SlotsSqlBackup.cpp.
    DWORD StartSqlBackup(DWORD dwVersion, const void* pContainer, DWORD cbContainer,
                         DWORD dwZero) override;  // slot 299
    DWORD SaveSqlBackupTask(DWORD dwVersion, const void* pContainer, DWORD cbContainer,
                            DWORD dwZero) override;  // slot 300
    // The SQL Server restore: SlotsSqlRestore.cpp.
    DWORD StartSqlRestore(DWORD dwVersion, const void* pRequest, DWORD cbRequest,
                          DWORD dwZero) override;                                 // slot 301
    DWORD SqlRestoreOp302(DWORD dwVersion, const void* pBlock, DWORD dwZero) override;  // slot 302
    DWORD ScheduleOp303(const void* pRequest, void* pReply, DWORD dwVersion,
                        DWORD dwZero) override;  // slot 303
    DWORD ScheduleOp304(DWORD* pCapacity, void* pBuffer, DWORD dwVersion,
                        DWORD dwZero) override;  // slot 304
    DWORD FolderTreeOp305(DWORD dwBrowseMode, const void* pHeader, const void* pRequest,
                          void* pReply, DWORD dwZero1, DWORD dwZero2) override;  // slot 305
    DWORD FolderTreeOp306(DWORD dwBrowseMode, const void* pHeader, const void* pRequest,
                          void* pReply, DWORD dwZero) override;  // slot 306
    DWORD FolderTreeOp307(DWORD dwBrowseMode, DWORD dwVersion, const void* pRequest,
                          DWORD dwZero) override;  // slot 307
    // The folder listing in batches: SlotsFolderTree.cpp.
    DWORD FolderTreeOp308(DWORD dwBrowseMode, const void* pHeader, const void* pRequest,
                          void* pReply, DWORD dwZero) override;  // slot 308
    DWORD FolderTreeOp309(DWORD dwBrowseMode, const void* pHeader, const void* pRequest,
                          void* pReply, DWORD dwZero) override;  // slot 309
    DWORD FolderTreeOp310(DWORD dwBrowseMode, DWORD dwVersion, const void* pRequest,
                          DWORD dwZero) override;  // slot 310
    DWORD QueryEngineValueA() override;  // slot 313: SlotsRoot.cpp
    DWORD QueryEngineValueB() override;  // slot 314
    DWORD ScheduleOp315(void* pFirst, void* pSecond) override;  // slot 315: SlotsTaskRun.cpp
    DWORD FileSearchOp316(DWORD dwCommand, const void* pRequest, DWORD cbRequest, void* pReply,
                          DWORD cbReply) override;  // slot 316: SlotsFileSearch.cpp

private:
    CSimBackend& B() { return CSimBackend::Get(); }
    // The managed computer this pack is connected to (null: this computer's
    // back end); the caller holds the model lock.
    SimManagedComputer* Peer();
    // The console login that answers this pack: its computer's, or this
    // computer's own; the caller holds the model lock.
    SimConsole& ConsoleOfPack();
    // Slot 7 and 12 for a console: SlotsManaged.cpp.
    DWORD ListDiscovered(UINT64 a, UINT64 b);
    DWORD AgentRecord(void* pRecord);
    // The managed computer of a host policy slot, or why there is none: its
    // own scripted failure of the slot, or 87. The caller holds the model lock.
    SimManagedComputer* PolicyPeer(DWORD dwSlot, const void* pHeader, DWORD& dwCode);

    std::string m_peer;  // the address of the computer connected to, set by slot 5
    std::atomic<int> m_refs{1};
};
