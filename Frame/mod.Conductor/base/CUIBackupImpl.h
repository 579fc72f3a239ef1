// CUIBackupImpl: the mixin level that gives a backup feature object, or the
// schedule editor of a backup, IUIBackup: the option record with its
// defaults from the back end, the task's comment, name and two values, the
// schedule section and its extra block, the schedule JSON, the destination
// check and two forwarded back-end queries. It is the top level of every
// backup chain; the feature objects read its fields when they build their
// requests, and send their task record through SubmitTaskRecord.
//
// Base is a chain over CUICommonImpl whose feature interface derives from
// IUIBackup. In a chain with the backup source selection level (the disk
// backup and its editor) the destination check refuses a destination on a
// selected partition when the backup is sector by sector.
//
// Thread promises: the GUI's thread calls the slots, one at a time; they run
// on its thread and take no lock of this level. The queued form of slot 1
// writes into the caller's record on a worker of the shared pool, so the
// caller keeps that record alive until it has been filled.
#pragma once

#include <cstring>
#include <functional>
#include <string>

#include "BackupRecords.h"
#include "DiskRecords.h"
#include "ICommandPack.h"
#include "IJSONBuf.h"
#include "IUIBackup.h"
#include "Platform.h"
#include "QMResult.h"
#include "StringUtil.h"
#include "base/BackupOption.h"
#include "base/CUICommonImpl.h"
#include "base/MultiPartBlob.h"
#include "base/ScheduleJson.h"
#include "schedules/ScheduleUtil.h"

// A chain that holds the backup source selection level: its sector-by-sector
// flag and its selected partitions.
template <class B>
concept HasBackupSourceSelection = requires(B& b, _UI_PARTITION_INFO* p) {
    b.GetSelectionMode();
    b.GetSelectedCount();
    b.GetSelectedPartition(p, DWORD{0});
};

template <class Base>
class CUIBackupImpl : public Base {
public:
    CUIBackupImpl() {
        // Without a holder the object goes on; slot 21 then answers 12.
        ResetScheduleJson();
    }

    // --- IUIBackup.

    // slot 1: at once, or queued (no GUI message, no map entry: the queued
    // call fills the caller's record and posts nothing).
    DWORD GetDefaultBackupOption(_UI_BACKUP_OPTION& option, DWORD dwVersion, DWORD dwMsgId,
                                 void* lpContext) override {
        if (IsNullAddress(&option)) return QM_ERROR(QMERR_INVALID);
        if (dwMsgId == 0) return QueryDefaultBackupOption(option, dwVersion, dwMsgId, lpContext);
        return this->QueueUntrackedCall(&CUIBackupImpl::QueryDefaultBackupOptionInThread, &option,
                                        dwVersion, dwMsgId, lpContext);
    }
    DWORD SetBackupOption(const _UI_BACKUP_OPTION* pOption) override {  // slot 2
        if (!pOption) return QM_ERROR(QMERR_INVALID);
        std::memcpy(&m_BackupOption, pOption, sizeof m_BackupOption);
        return 0;
    }
    DWORD GetBackupOption(_UI_BACKUP_OPTION* pOption) override {  // slot 3
        if (!pOption) return QM_ERROR(QMERR_INVALID);
        std::memcpy(pOption, &m_BackupOption, sizeof m_BackupOption);
        return 0;
    }
    DWORD SetOptionFlag3(BYTE cFlag) override {  // slot 4
        if (cFlag & 1)
            m_BackupOption.cFlags |= QM_OPTION_FLAG3;
        else
            m_BackupOption.cFlags &= static_cast<BYTE>(~QM_OPTION_FLAG3);
        return 0;
    }
    DWORD GetOptionFlag3() override {  // slot 5
        return (m_BackupOption.cFlags & QM_OPTION_FLAG3) ? 1 : 0;
    }
    DWORD SetComment(const WCHAR* pszComment) override {  // slot 6
        if (!pszComment || WideLengthBounded(pszComment, QM_COMMENT_CHARS) >= QM_COMMENT_CHARS)
            return QM_ERROR(QMERR_INVALID);
        m_strComment = pszComment;
        return 0;
    }
    DWORD GetComment(WCHAR* pBuffer, DWORD dwSize) override {  // slot 7
        const size_t cch = m_strComment.size();
        if (!pBuffer || dwSize <= cch) return QM_ERROR(QMERR_BAD_ARGUMENT);
        std::memset(pBuffer, 0, static_cast<size_t>(dwSize) * sizeof(WCHAR));
        std::memcpy(pBuffer, m_strComment.data(), cch * sizeof(WCHAR));
        return 0;
    }
    DWORD GetCommentString(std::u16string& comment) override {  // slot 8
        if (IsNullAddress(&comment)) return QM_ERROR(QMERR_INVALID);
        comment = m_strComment;
        return 0;
    }
    // slot 9. Every task record carries 80 characters of name: a longer
    // name is refused, never cut.
    DWORD SetTaskNameAndMode(const WCHAR* pszName, const GUID*, DWORD dwValueA, DWORD dwMode,
                             DWORD, DWORD, void*) override {
        if (pszName && WideLengthBounded(pszName, QM_TASK_NAME_CHARS) >= QM_TASK_NAME_CHARS)
            return QM_ERROR(QMERR_INVALID);
        if (pszName) m_strTaskName = pszName;
        m_dwTaskValueA = dwValueA;
        m_dwTaskMode = dwMode;
        return 0;
    }
    // slot 10: the name with its terminator, at most 80 characters in all.
    DWORD GetTaskName(WCHAR* pBuffer, DWORD* pValueA) override {
        if (!pBuffer) return QM_ERROR(QMERR_INVALID);
        std::memcpy(pBuffer, m_strTaskName.c_str(), (m_strTaskName.size() + 1) * sizeof(WCHAR));
        if (pValueA) *pValueA = m_dwTaskValueA;
        return 0;
    }
    DWORD GetTaskMode(DWORD* pMode) override {  // slot 11
        if (!pMode) return QM_ERROR(QMERR_INVALID);
        *pMode = m_dwTaskMode;
        return 0;
    }
    DWORD SetScheduleBlock(const ScheduleBlock* pBlock) override {  // slot 12
        if (!pBlock) return QM_ERROR(QMERR_INVALID);
        std::memcpy(&m_ScheduleBlock, pBlock, sizeof m_ScheduleBlock);
        return 0;
    }
    DWORD GetScheduleBlock(ScheduleBlock* pBlock) override {  // slot 13
        if (!pBlock) return QM_ERROR(QMERR_INVALID);
        std::memcpy(pBlock, &m_ScheduleBlock, sizeof m_ScheduleBlock);
        return 0;
    }
    // slot 14: the destination hook, then the back end's check of the
    // destination and the task name (command-pack slot 76).
    DWORD CheckDestination(const WCHAR* pszDestination, const WCHAR* pszTaskName) override {
        if (DWORD dwCode = CheckDestinationHook(pszDestination)) return dwCode;
        _QM_DESTINATION_CHECK request;
        if (DWORD dwCode = BuildDestinationCheck(pszDestination, pszTaskName, &request))
            return dwCode;
        if (!this->m_lpCommandPack) return QM_ERROR(QMERR_NO_COMMAND_PACK);
        return this->m_lpCommandPack->CheckBackupDestination(QM_VERSION_STAMP, &request, nullptr);
    }
    DWORD CommandSlot105(DWORD, DWORD, void* pReply) override {  // slot 15
        if (!this->m_lpCommandPack) return QM_ERROR(QMERR_FAILED);
        return this->m_lpCommandPack->BackupCommand105(QM_VERSION_STAMP, nullptr, pReply);
    }
    DWORD QueryBlock64(void* pReply, DWORD dwHeaderValue, DWORD) override {  // slot 16
        if (!pReply) return QM_ERROR(QMERR_INVALID);
        if (!this->m_lpCommandPack) return QM_ERROR(QMERR_NO_COMMAND_PACK);
        const DWORD header[3] = {dwHeaderValue, 64, 0};
        return this->m_lpCommandPack->QueryBackupBlock64(header, pReply);
    }
    void SetScheduleExtra(const ScheduleExtra* pExtra) override {  // slot 17
        if (pExtra) std::memcpy(&m_ScheduleExtra, pExtra, sizeof m_ScheduleExtra);
    }
    ScheduleExtra* GetScheduleExtra(ScheduleExtra* pExtra) override {  // slot 18
        if (pExtra) std::memcpy(pExtra, &m_ScheduleExtra, sizeof m_ScheduleExtra);
        return pExtra;
    }
    // slot 19: the file and disk backups override it; the others have no
    // default exclusion list.
    DWORD GetDefaultExcludeList(void**) override { return 0; }
    DWORD SetScheduleJson(IJSONBuf* pJson) override {  // slot 20
        return SetScheduleJsonHolder(&m_pScheduleJson, pJson);
    }
    DWORD GetScheduleJson(IJSONBuf* pJson, DWORD* pSize) override {  // slot 21
        return GetScheduleJsonHolder(m_pScheduleJson, pJson, pSize);
    }

    // --- Own virtual operation.

    // The change record of 20 values: the entries of the values in which
    // the option record differs from the defaults the back end gives now
    // (through slot 1, at once). A failed query is answered and leaves the
    // record untouched.
    virtual DWORD GetOptionChanges(DWORD* pChanges) {
        if (!pChanges) return QM_ERROR(QMERR_INVALID);
        _UI_BACKUP_OPTION defaults{};
        const DWORD dwCode = this->GetDefaultBackupOption(defaults, QM_VERSION_STAMP, 0, nullptr);
        if (!QMSucceeded(dwCode)) return dwCode;
        CompareBackupOptions(m_BackupOption, defaults, pChanges);
        return 0;
    }

    // --- Workers of the level and of the feature objects (not virtual).

    // The defaults of a new task (command-pack slot 129) into the record.
    DWORD QueryDefaultBackupOption(_UI_BACKUP_OPTION& option, DWORD dwVersion, DWORD, void*) {
        if (!this->m_lpCommandPack) return QM_ERROR(QMERR_NO_COMMAND_PACK);
        const DWORD header[3] = {dwVersion, QM_COMMON_CONTEXT_SIZE, 0};
        BYTE context[QM_COMMON_CONTEXT_SIZE] = {};
        const DWORD dwCode = this->m_lpCommandPack->GetCommonContext(header, context, 0);
        if (QMSucceeded(dwCode)) FillDefaultBackupOption(option, context);
        return dwCode;
    }
    // The default schedule in place of the text held; error 626 when no
    // holder can be made (none is held then).
    DWORD ResetScheduleJson() { return ResetScheduleJsonHolder(&m_pScheduleJson); }
    // The run options and the run-as account of the schedule JSON into a
    // schedule section; always 0.
    DWORD ReadScheduleJsonOptions(ScheduleBlock* pBlock, DWORD) {
        ReadScheduleJsonOptionsFrom(m_pScheduleJson, pBlock);
        return 0;
    }
    // The schedule extra block into the section's flag word; 0.
    DWORD PackScheduleExtraFlags(ScheduleBlock* pBlock) {
        PackScheduleExtraInto(m_ScheduleExtra, pBlock);
        return 0;
    }
    // The schedule extra block and then the options of the schedule JSON
    // into a schedule section, as every backup completes a new task's
    // section: PackScheduleExtraFlags, then ReadScheduleJsonOptions (only a
    // held text is read). The u32 changes nothing. Always 0.
    DWORD FillScheduleOptions(ScheduleBlock* pBlock, DWORD dwUnused) {
        PackScheduleExtraFlags(pBlock);
        return ReadScheduleJsonOptions(pBlock, dwUnused);
    }
    bool HasEventSchedule(DWORD dwEventType) {
        return HasEventScheduleIn(m_pScheduleJson, dwEventType);
    }
    // The names the schedule editors use for the same steps.
    DWORD ApplyScheduleExtraBits(ScheduleBlock* pBlock) { return PackScheduleExtraFlags(pBlock); }
    DWORD ApplyScheduleJsonOptions(ScheduleBlock* pBlock, DWORD dwUnused) {
        return ReadScheduleJsonOptions(pBlock, dwUnused);
    }
    bool HasScheduleEventType(DWORD dwEventType) { return HasEventSchedule(dwEventType); }
    DWORD BuildDeviceTriggerRecord(WCHAR cDriveLetter, DWORD* pOutCode,
                                   DeviceTriggerRecord* pRecord) {
        return BuildDeviceTriggerRecordFrom(m_pScheduleJson, cDriveLetter, pOutCode, pRecord);
    }

    // Sends a complete task record to the back end: the device-trigger
    // record and the schedule options go into the record first, then the
    // record (part 1), the trigger record when it names the drive (part 2)
    // and the schedule JSON (part 3) travel packed in one container through
    // the caller's command-pack slot, called as slot(pack, 6000000, packed,
    // size): &ICommandPack::StartDiskBackup and its kind, or any callable of
    // that form. Error 581 for a null record or one too short to hold the
    // image path, 773 without a command pack (the record is not changed
    // then), 8 when the container cannot be built; else the slot's answer.
    template <class Slot>
    DWORD SubmitTaskRecord(void* pTaskRecord, DWORD cbTaskRecord, Slot slot) {
        if (!pTaskRecord || cbTaskRecord < QM_TASK_RECORD_MIN_BYTES) return QM_ERROR(QMERR_INVALID);
        if (!this->m_lpCommandPack) return QM_ERROR(QMERR_NO_COMMAND_PACK);
        CMultiPartBlob container;
        void* pPacked = nullptr;
        DWORD cbPacked = 0;
        if (DWORD dwCode =
                PackTaskRecord(pTaskRecord, cbTaskRecord, container, &pPacked, &cbPacked))
            return dwCode;
        return std::invoke(slot, this->m_lpCommandPack, QM_VERSION_STAMP,
                           static_cast<const void*>(pPacked), cbPacked);
    }
    // The first two steps of SubmitTaskRecord and the packing: the packed
    // bytes stay the container's. A feature that folds the schedule extra
    // block into the record when the GUI sets the schedule section (the disk
    // backup) passes bFoldScheduleExtra false.
    DWORD PackTaskRecord(void* pTaskRecord, DWORD cbTaskRecord, CMultiPartBlob& container,
                         void** ppPacked, DWORD* pcbPacked, bool bFoldScheduleExtra = true) {
        if (!pTaskRecord || cbTaskRecord < QM_TASK_RECORD_MIN_BYTES) return QM_ERROR(QMERR_INVALID);
        BYTE* pTask = static_cast<BYTE*>(pTaskRecord);
        DeviceTriggerRecord trigger{};
        trigger.dwMagic = QM_DEVICE_TRIGGER_MAGIC;
        WCHAR cLetter = 0;
        std::memcpy(&cLetter, pTask + QM_TASK_IMAGE_PATH_AT, sizeof cLetter);
        ScheduleBlock schedule;
        std::memcpy(&schedule, pTask + QM_TASK_SCHEDULE_AT, sizeof schedule);
        DWORD dwValue0 = schedule.dwValue0;  // the builder's out code
        const DWORD dwTrigger = BuildDeviceTriggerRecord(cLetter, &dwValue0, &trigger);
        schedule.dwValue0 = dwValue0;
        if (bFoldScheduleExtra)
            FillScheduleOptions(&schedule, 1);
        else
            ReadScheduleJsonOptions(&schedule, 1);
        std::memcpy(pTask + QM_TASK_SCHEDULE_AT, &schedule, sizeof schedule);

        if (DWORD dwCode = container.Load(nullptr, 0)) return dwCode;
        if (DWORD dwCode = container.AddPart(MULTIPART_TAG_TASK, pTask, cbTaskRecord))
            return dwCode;
        if (dwTrigger) {
            if (DWORD dwCode =
                    container.AddPart(MULTIPART_TAG_DEVICE_TRIGGER, &trigger, sizeof trigger))
                return dwCode;
        }
        if (m_pScheduleJson) {
            const int cbJson = m_pScheduleJson->GetLength();
            if (DWORD dwCode = container.AddPart(MULTIPART_TAG_EXTRA, m_pScheduleJson->GetData(),
                                                 cbJson > 0 ? static_cast<DWORD>(cbJson) : 0))
                return dwCode;
        }
        return container.Pack(ppPacked, pcbPacked);
    }

protected:
    ~CUIBackupImpl() override {
        if (m_pScheduleJson) m_pScheduleJson->Release();
    }

    // The queued body of slot 1.
    DWORD QueryDefaultBackupOptionInThread(_UI_BACKUP_OPTION* pOption, DWORD dwVersion,
                                           DWORD dwMsgId, void* lpContext) {
        return QueryDefaultBackupOption(*pOption, dwVersion, dwMsgId, lpContext);
    }

    // Chains with the source selection level refuse, when the backup is
    // sector by sector, a destination whose drive letter is that of a
    // selected partition (error 120); every other chain accepts.
    DWORD CheckDestinationHook(const WCHAR* pszDestination) {
        if constexpr (HasBackupSourceSelection<Base>) {
            if (!pszDestination) return QM_ERROR(QMERR_INVALID);
            if (this->GetSelectionMode() == 0 || this->GetSelectedCount() == 0) return 0;
            const std::string narrow = WideToUtf8(
                std::u16string_view(pszDestination, WideLengthBounded(pszDestination, MAX_PATH)));
            if (narrow.empty()) return QM_ERROR(QMERR_INVALID);
            const auto cLetter = static_cast<signed char>(narrow[0]);
            const DWORD dwCount = this->GetSelectedCount();
            for (DWORD i = 0; i < dwCount; ++i) {
                _UI_PARTITION_INFO partition{};
                if (!QMSucceeded(this->GetSelectedPartition(&partition, i))) continue;
                if (IsSameDriveLetter(static_cast<signed char>(partition.cDriveLetter), cLetter))
                    return QM_ERROR(QMERR_DESTINATION_ON_SOURCE);
            }
        }
        return 0;
    }

    _UI_BACKUP_OPTION m_BackupOption{};
    std::u16string m_strComment;
    std::u16string m_strTaskName;
    DWORD m_dwTaskValueA = 0xFFFFFFFFu;
    DWORD m_dwTaskMode = 0xFFFFFFFFu;
    ScheduleBlock m_ScheduleBlock{};
    GUID m_TaskId{};  // the feature objects may keep the task GUID here
    ScheduleExtra m_ScheduleExtra{};
    IJSONBuf* m_pScheduleJson = nullptr;  // owned; the schedule JSON text
};
