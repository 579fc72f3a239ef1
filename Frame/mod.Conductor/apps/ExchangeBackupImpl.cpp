/*
 * Starts Exchange and Outlook mail backups through the command pack, calculates their size and
 * describes the task to the GUI, as one template body that the kind class K adapts at compile
 * time. The setters write name, location, option and schedule into a template record; a start
 * copies that record, adds the kept filter and the account or mail values, stamps a new task id
 * and sends the packed result. The filter must be set before a new task starts, and the task name
 * before the image location, whose file path is composed from it. Filter, account and mail options
 * are shared with the size thread, so they are read and written under the filter lock, and
 * back-end calls work on copies after it is released.
 */
#include "apps/ExchangeBackupImpl.h"

#include <cstdint>
#include <cstring>
#include <functional>
#include <new>
#include <vector>

#include "StringUtil.h"
#include "TaskInfo.h"
#include "base/MultiPartBlob.h"
#include "files/FileBackupSteps.h"
#include "frame/TaskConverters.h"
#include "frame/TaskStamp.h"
#include "frame/RecordFields.h"

namespace {

using XB = _QM_EXCHANGE_BACKUP;
using Info = _UI_EXCHANGE_TASK_INFO;

// GetTaskInfo refuses this mode with QMERR_NO_TASK_CHOSEN, while StartBackup treats it like any
// other nonzero mode and sends it to RunTask.
constexpr DWORD kNoTaskMode = 0xFFFFFFFFu;
constexpr size_t kAccountUserChars = QM_NET_USER_CHARS;   // 31 characters and the terminator
constexpr size_t kAccountPasswordChars = 64;              // 63 characters and the terminator
constexpr DWORD kKindKeepFolder = 6;                      // the destination folder stays whole
// The same value as kKindKeepFolder: kind 6 both keeps its destination folder whole and reports
// destination type 2, so a change to one constant has to consider the other.
constexpr DWORD kKindType2 = 6;
constexpr DWORD kKindType3 = 7;
// A plain byte offset into the caller's record, written by FillTaskInfo for the mail kind after
// the common summary has been filled in.
constexpr size_t kTaskBackupTypeAt = 356;  // the backup type of a 4,315-byte task record

using record_fields::GetU32;
using record_fields::PutU32;

// Whether a text is given and holds at least `cchLimit` characters.
bool TooLong(const WCHAR* pszText, size_t cchLimit) {
    // The length count stops at the limit, so a text without a terminator is read no further. With
    // a limit of 32, 31 characters pass and 32 are too long; a null text is never too long.
    return pszText && WideLengthBounded(pszText, cchLimit) >= cchLimit;
}

// The destination type of the task information: 2 for kind 6, 3 for kind
// 7, else 0 for a folder beginning with a backslash and 1 for any other.
DWORD DestinationTypeOf(DWORD dwKind, const std::u16string& folder) {
    // The kind decides before the folder does, so the text matters only for kinds other than 6 and
    // 7. There \\server\share gives 0, while D:\Backup and an empty folder both give 1.
    if (dwKind == kKindType2) return 2;
    if (dwKind == kKindType3) return 3;
    return !folder.empty() && folder[0] == u'\\' ? 0 : 1;
}

// The name slots of a task-information record of `cbInfo` bytes.
size_t NameSlotsOf(UINT64 cbInfo) {
    // The fixed record already contains the first slot, hence the 1: a record of exactly the fixed
    // size has one slot, and one longer by two slots has three. cbInfo must not be below the fixed
    // size, or the unsigned subtraction wraps.
    return static_cast<size_t>(1 + (cbInfo - QM_EXCHANGE_TASK_INFO_SIZE) / QM_EXCHANGE_TASK_INFO_SLOT);
}

// Slot i starts i slot widths after the first name. Nothing is checked here, so the caller keeps i
// below NameSlotsOf for its buffer.
void PutItemName(BYTE* pInfo, size_t i, const WCHAR* pszName) {
    PutRecordText(pInfo, offsetof(Info, szItemNames) + i * QM_EXCHANGE_TASK_INFO_SLOT, MAX_PATH,
                  pszName);
}

}  // namespace

// The template must hold its defaults before the schedule block is read out of it, which fixes the
// order of the first two steps.
template <class I, class K>
CExchangeBackupImpl<I, K>::CExchangeBackupImpl() {
    SetAppRecordDefaults(m_Template, K::Record());
    if constexpr (K::kDefaultBlockToMixin) {
        // The backup level's own store, so that its slot 13 reports the
        // default block at once.
        ScheduleBlock block;
        std::memcpy(&block, m_Template + offsetof(XB, schedule), sizeof block);
        // Called on Base explicitly: the override in this class would also pack the extra flags
        // and write the block back into the template it was just read from.
        Base::SetScheduleBlock(&block);
    }
    m_sizeThread.SetOwner(this);
}

template <class I, class K>
CExchangeBackupImpl<I, K>::~CExchangeBackupImpl() {
    // The thread goes first because its work reads the filter, account and options of this object;
    // clearing or destroying them while it still runs would pull them away under it.
    m_sizeThread.StopAndWait();
    CAutoCriticalSection guard(this->m_filterLock);
    std::memset(m_szExchangePassword, 0, sizeof m_szExchangePassword);
}

// --- The start.

template <class I, class K>
DWORD CExchangeBackupImpl<I, K>::StartBackup() {
    // Mode 0 builds and sends a new request; every other mode runs the task named by m_TaskId and
    // never looks at the filter or the template. The build has to succeed before the send, which
    // packs m_pLastRequest.
    ICommandPack* pPack = this->m_lpCommandPack;
    if (!pPack) return QM_ERROR(QMERR_NO_COMMAND_PACK);
    if (TaskMode() != 0) {
        // A stored task (any mode but 0, the unset one too) runs as it is.
        BYTE record[sizeof(ExchangeRunTask)] = {};
        PutU32(record, offsetof(ExchangeRunTask, dwMode), TaskMode());
        std::memcpy(record + offsetof(ExchangeRunTask, taskId), &this->m_TaskId, sizeof(GUID));
        const DWORD dwCode = pPack->RunTask(QM_VERSION_STAMP, record, 0);
        // The answer of the path query is dropped; the caller gets the code of RunTask.
        if constexpr (K::kPathQueryAtEnd) PostQueryPath();
        return dwCode;
    }
    if (!this->GetFilterBlob()) return QM_ERROR(QMERR_NO_ITEM_FILTER);
    GUID taskId{};
    DWORD cbRequest = 0;
    if (DWORD dwCode = BuildNewRequest(&taskId, &cbRequest)) return dwCode;
    return SendNewRequest(taskId, cbRequest);
}

template <class I, class K>
DWORD CExchangeBackupImpl<I, K>::BuildNewRequest(GUID* pTaskId, DWORD* pcbRequest) {
    // The earlier request is dropped before anything can fail, so after a failed build
    // FillTaskInfo answers QMERR_FAILED instead of describing an older start.
    m_pLastRequest.reset();
    std::unique_ptr<BYTE[]> pRequest;
    [[maybe_unused]] MailRecordStart mail;
    {
        // One lock scope covers the filter and the account or mail values, so the request cannot
        // mix values from before and after a setter on another thread.
        CAutoCriticalSection guard(this->m_filterLock);
        // Whatever nonzero result the builder gives, the caller sees QMERR_NO_MEMORY.
        if (BuildAppRequest(m_Template, K::Record(), this->KeptFilterLocked(), &pRequest,
                            pcbRequest))
            return QM_ERROR(QMERR_NO_MEMORY);
        if constexpr (K::kMail) {
            mail = MailStartLocked();
        } else {
            // The account goes into the request copy alone. SetAccount keeps it in fields of its
            // own, and the template is not touched here.
            PutRecordText(pRequest.get(), offsetof(XB, exchangeAccount.szUserName),
                          kAccountUserChars, m_szExchangeUser);
            PutRecordText(pRequest.get(), offsetof(XB, exchangeAccount.szPassword),
                          QM_NET_PASSWORD_CHARS, m_szExchangePassword);
        }
    }
    CreateTaskGuid(pTaskId);
    // The option level is normalised into the copy; the template keeps the
    // option's own value, so every start sends the same.
    FillAppRecordStart(pRequest.get(), K::Record(),
                       AppRecordStartOf(*this, *pTaskId, this->m_CommonContext));
    if constexpr (K::kMail) {
        QM_LOG(1, "[Conductor] Outlook mail backup: mail client kind %u", mail.dwBrowseMailType);
        FillMailRecordStart(pRequest.get(), mail);
    }
    // Kept past the start: SendNewRequest packs it now, and FillTaskInfo reads it afterwards for
    // the task summary.
    m_pLastRequest = std::move(pRequest);
    return 0;
}

template <class I, class K>
DWORD CExchangeBackupImpl<I, K>::SendNewRequest(const GUID& taskId, DWORD cbRequest) {
    // The back end opens the mail store itself: the client is closed first.
    if constexpr (K::kMail) this->CloseMailClient();
    CMultiPartBlob container;
    void* pPacked = nullptr;
    DWORD cbPacked = 0;
    DWORD dwCode =
        this->PackTaskRecord(m_pLastRequest.get(), cbRequest, container, &pPacked, &cbPacked);
    // A packing failure returns before anything is sent, but m_pLastRequest stays, and for the
    // mail kind the client is already closed.
    if (dwCode) return dwCode;
    if constexpr (K::kMail) {
        const CommandHeader header{QM_VERSION_STAMP, 0};
        dwCode = this->m_lpCommandPack->StartOutlookMailBackup(&header, pPacked, cbPacked, 0);
    } else {
        // kStartSlot is a pointer to a command-pack member, so each kind names its own slot. The
        // casts give std::invoke the exact argument types, since it deduces them instead of
        // converting at the call.
        dwCode = std::invoke(K::kStartSlot, this->m_lpCommandPack, QM_VERSION_STAMP,
                             static_cast<const void*>(pPacked), cbPacked, DWORD{0});
    }
    // The kind decides whether the path query comes directly after the start slot or after the
    // task data has been written; exactly one of the two places is compiled in.
    if constexpr (!K::kPathQueryAtEnd) PostQueryPath();
    // The flush runs for any code QMSucceeded accepts, while the extra information is saved only
    // for exactly 0. A failed flush is logged and does not change the code returned, because the
    // backup has already been started.
    if (QMSucceeded(dwCode)) {
        if (const DWORD dwFlush = this->FlushData2XmlFile(&taskId))
            QM_LOG(1, "[Conductor] Exchange backup %u: FlushData2XmlFile failed: 0x%x", I::kTypeId,
                   dwFlush);
    }
    if (dwCode == 0) SaveTaskExtraInfo(&taskId, &this->m_BackupOption);
    if constexpr (K::kPathQueryAtEnd) PostQueryPath();
    return dwCode;
}

template <class I, class K>
void CExchangeBackupImpl<I, K>::PostQueryPath() {
    // Sends the query for its own sake and ignores both text and result. The buffer has the
    // smallest capacity GetExchangeNodePath accepts; for the mail kind the body is empty.
    if constexpr (!K::kMail) {
        WCHAR szReply[QM_EXCHANGE_PATH_CHARS];
        this->GetExchangeNodePath(szReply, QM_EXCHANGE_PATH_CHARS, QM_VERSION_STAMP);
    }
}

template <class I, class K>
DWORD CExchangeBackupImpl<I, K>::FillTaskInfo(void* pTaskRecord) {
    // Needs a new request built earlier by this object. It is there even if sending failed, and
    // running a stored task leaves it as it was.
    if (!m_pLastRequest) return QM_ERROR(QMERR_FAILED);
    if (!pTaskRecord) return QM_ERROR(QMERR_INVALID);
    FillAppTaskSummary(m_pLastRequest.get(), K::Record(), pTaskRecord);
    if constexpr (K::kMail) {
        // The task list shows the type of the client the folders came from.
        const DWORD dwKind = this->GetBrowseMailType();
        // The kind is still readable although SendNewRequest closed the client, because
        // CloseMailClient leaves it in place. For any other kind the field keeps what the summary
        // put there.
        if (dwKind == QM_MAIL_CLIENT_OUTLOOK || dwKind == QM_MAIL_CLIENT_EXPRESS)
            SetAppRecordU32(static_cast<BYTE*>(pTaskRecord), kTaskBackupTypeAt,
                            dwKind == QM_MAIL_CLIENT_OUTLOOK ? QM_EMAIL_TYPE_OUTLOOK
                                                             : QM_EMAIL_TYPE_DEFAULT);
    }
    return 0;
}

// The caller holds the filter lock, which guards the two options. The client kind is atomic and
// does not depend on that lock.
template <class I, class K>
MailRecordStart CExchangeBackupImpl<I, K>::MailStartLocked() const {
    MailRecordStart s;
    if constexpr (K::kMail) s.dwBrowseMailType = this->GetBrowseMailType();
    s.dwExpressOption = m_dwExpressOption;
    s.dwMailOption = m_dwMailOption;
    return s;
}

// Takes the lock under which a start or a size calculation copies the options; one that has
// already made its copy goes on with the old value.
template <class I, class K>
void CExchangeBackupImpl<I, K>::KeepExpressOption(DWORD dwValue) {
    CAutoCriticalSection guard(this->m_filterLock);
    m_dwExpressOption = dwValue;
}

template <class I, class K>
void CExchangeBackupImpl<I, K>::KeepMailOption(DWORD dwValue) {
    CAutoCriticalSection guard(this->m_filterLock);
    m_dwMailOption = dwValue;
}

// --- The account and the size calculation.

template <class I, class K>
DWORD CExchangeBackupImpl<I, K>::SetAccount(const WCHAR* pszUser, const WCHAR* pszPassword,
                                            BYTE cFlag, DWORD dwStamp) {
    // Nothing is cut: a cut account would be another account.
    if (TooLong(pszUser, kAccountUserChars) || TooLong(pszPassword, kAccountPasswordChars))
        return QM_ERROR(QMERR_INVALID);
    ICommandPack* pPack = this->m_lpCommandPack;
    if (!pPack) return QM_ERROR(QMERR_NO_COMMAND_PACK);
    BYTE check[sizeof(ExchangeAccountCheck)] = {};
    PutRecordText(check, offsetof(ExchangeAccountCheck, szUserName), kAccountUserChars, pszUser);
    PutRecordText(check, offsetof(ExchangeAccountCheck, szPassword), kAccountPasswordChars,
                  pszPassword);
    PutU32(check, offsetof(ExchangeAccountCheck, dwFlag), cFlag);
    const DWORD dwCode = pPack->ExchangeOp166(dwStamp, check, 0, 0);
    // Wiped as soon as the slot returns and before the result is looked at, so the password does
    // not stay on the stack after a refusal either.
    std::memset(check, 0, sizeof check);
    // The pair is replaced only when the back end accepted it and both texts were given. With
    // either one null the check is still sent, but the account kept earlier stays in use.
    if (QMSucceeded(dwCode) && pszUser && pszPassword) {
        CAutoCriticalSection guard(this->m_filterLock);
        WStrCopyField(m_szExchangeUser, kAccountUserChars, pszUser);
        // The whole field is zeroed first, so a new password of 3 characters leaves nothing of an
        // earlier one of 8 behind it.
        std::memset(m_szExchangePassword, 0, sizeof m_szExchangePassword);
        WStrCopyField(m_szExchangePassword, kAccountPasswordChars, pszPassword);
    }
    return dwCode;
}

template <class I, class K>
DWORD CExchangeBackupImpl<I, K>::StartCalcBackupSize() {
    ICommandPack* pPack = this->m_lpCommandPack;
    if (!pPack) return QM_ERROR(QMERR_NO_COMMAND_PACK);
    // The size thread calls this while the GUI may set a new filter,
    // account or mail option: it works on copies taken under the lock they
    // are set under.
    std::vector<BYTE> blob;
    std::unique_ptr<BYTE[]> pRequest;
    DWORD cbRequest = 0;
    if constexpr (K::kMail) {
        MailRecordStart mail;
        {
            // The lock is held for the copies only and released before the request is built and
            // sent, so the GUI's setters do not wait for the back end.
            CAutoCriticalSection guard(this->m_filterLock);
            if (!this->CopyFilterBlob(blob)) return QM_ERROR(QMERR_ALLOC);
            mail = MailStartLocked();
        }
        if (DWORD dwCode = BuildMailSizeRequest(mail, blob.empty() ? nullptr : blob.data(),
                                                &pRequest, &cbRequest))
            return dwCode;
        return pPack->OutlookMailOp243(QM_VERSION_STAMP, pRequest.get(), cbRequest, 0);
    } else {
        WCHAR szUser[QM_NET_USER_CHARS];
        WCHAR szPassword[QM_NET_PASSWORD_CHARS];
        {
            // The same lock SetAccount stores under, so the user name and password copied here
            // belong together.
            CAutoCriticalSection guard(this->m_filterLock);
            if (!this->CopyFilterBlob(blob)) return QM_ERROR(QMERR_ALLOC);
            std::memcpy(szUser, m_szExchangeUser, sizeof szUser);
            std::memcpy(szPassword, m_szExchangePassword, sizeof szPassword);
        }
        // An empty copy means no filter was kept, and the builder is told so with a null pointer.
        DWORD dwCode = BuildExchangeSizeRequest(
            szUser, szPassword, blob.empty() ? nullptr : blob.data(), &pRequest, &cbRequest);
        // Cleared before the result is tested, so the early return below leaves no password on the
        // stack.
        std::memset(szPassword, 0, sizeof szPassword);
        if (dwCode) return dwCode;
        dwCode = std::invoke(K::kSizeSlot, pPack, QM_VERSION_STAMP,
                             static_cast<const void*>(pRequest.get()), cbRequest, DWORD{0});
        // The request was built from the password as well, so its fixed part is zeroed before the
        // buffer is freed.
        std::memset(pRequest.get(), 0, QM_EXCHANGE_SIZE_REQUEST_SIZE);
        return dwCode;
    }
}

template <class I, class K>
DWORD CExchangeBackupImpl<I, K>::ArmCalcSizeThread(void* lpContext, DWORD dwValue, DWORD dwSpare) {
    // Stored before the thread is given its work. The context pointer travels as an integer, and
    // its target is not copied here.
    m_dwSpare = dwSpare;
    return CalcBackupSize(m_sizeThread, this, reinterpret_cast<uintptr_t>(lpContext), dwValue, 0);
}

template <class I, class K>
DWORD CExchangeBackupImpl<I, K>::QueryCalcSizeProgress(const GUID& taskId, _QM_PROGRESS_INFO& info,
                                                       DWORD dwStamp, DWORD dwMsgId,
                                                       void* lpContext) {
    // Without the progress lock (the size thread polls while the GUI asks
    // for the backup's own progress); the cache is written under its lock.
    return this->QueryProgress(taskId, info, K::kSizeOpType, dwStamp, dwMsgId, lpContext);
}

// The short form for a caller without task id, message or context. It fills pRecord through the
// full query, so pRecord must point to a record.
template <class I, class K>
DWORD CExchangeBackupImpl<I, K>::QueryCalcSizeProgress(_QM_PROGRESS_INFO* pRecord) {
    const GUID none{};
    return QueryCalcSizeProgress(none, *pRecord, QM_VERSION_STAMP, 0, nullptr);
}

template <class I, class K>
DWORD CExchangeBackupImpl<I, K>::CancelSizeProgress(DWORD dwStamp, DWORD dwMsgId,
                                                    void* lpContext) {
    return CancelSizeCalculation(this->m_lpCommandPack, K::kCancelName,
                                 QM_ERROR(QMERR_NO_COMMAND_PACK), dwStamp, K::kSizeOpType, dwMsgId,
                                 [&](DWORD dwId, const void* pData, DWORD cb) {
                                     // The helper does not receive lpContext, so the lambda
                                     // carries it along to the callback.
                                     return this->NotifyCallback(lpContext, dwId, pData, cb);
                                 });
}

// --- The task information.

template <class I, class K>
DWORD CExchangeBackupImpl<I, K>::GetTaskInfo(void* pInfo, DWORD* pSize) {
    // The needed size is written to pSize even when the buffer is missing or too small, so a
    // caller can ask with a null pInfo, allocate and call again. Without a chosen task pSize is
    // left alone.
    if (!pSize) return QM_ERROR(QMERR_INVALID);
    if (TaskMode() == kNoTaskMode) return QM_ERROR(QMERR_NO_TASK_CHOSEN);
    const bool bNewTask = TaskMode() == 0;
    const DWORD nItems = bNewTask ? this->GetFilterCount() : 0;
    // The names are listed, one slot each, only for a blob set the way
    // this object lists from.
    const BYTE* pListedBy = K::kNamesFromStrings ? this->GetCountedItems() : this->GetFilterItems();
    // Each blob setter clears the pointer of the other, so the last one called decides. A
    // names-from-strings kind whose blob of 3 items came through SetFilter gets the fixed record:
    // the count says 3, but there is one name slot.
    const bool bListed = bNewTask && nItems >= 1 && pListedBy;
    const UINT64 cbNeeded = bListed ? ExchangeTaskInfoSize(nItems) : QM_EXCHANGE_TASK_INFO_SIZE;
    const bool bFits = pInfo && *pSize >= cbNeeded;
    *pSize = static_cast<DWORD>(cbNeeded);  // fits 32 bits: the filter refuses other counts
    if (!bFits) return QM_ERROR(QMERR_BUFFER_SMALL);
    auto* p = static_cast<BYTE*>(pInfo);
    // Everything not written later reads as zero or empty text. From here on an error can leave
    // the record partly filled.
    std::memset(p, 0, static_cast<size_t>(cbNeeded));
    if (!bNewTask) return FillStoredTaskInfo(p);
    PutU32(p, offsetof(Info, dwItemCount), nItems);
    // The slots are worked out from the size the caller's buffer was checked against, not from the
    // item count, and this keeps the loops below inside the buffer.
    const size_t nSlots = NameSlotsOf(cbNeeded);
    if constexpr (K::kNamesFromStrings) {
        const std::vector<std::u16string>& names = this->GetFilterStrings();
        // Names and items are counted separately: with 3 slots, 5 names are cut to the first 3,
        // and 2 names leave the last slot empty.
        for (size_t i = 0; i < names.size() && i < nSlots; ++i) PutItemName(p, i, names[i].c_str());
    } else if (const BYTE* pItems = this->GetFilterItems()) {
        // Within the kept blob: the filter counts no more items than it holds.
        for (size_t i = 0; i < nItems && i < nSlots; ++i) {
            // The pointer already lies behind the blob header, so the name of item 2 is at two
            // item sizes plus the name offset.
            const std::u16string name = RecordText(
                pItems, i * QM_FILTER_ITEM_SIZE + QM_FILTER_ITEM_NAME_AT, MAX_PATH);
            PutItemName(p, i, name.c_str());
        }
    }
    return FillNewTaskInfo(p);
}

template <class I, class K>
DWORD CExchangeBackupImpl<I, K>::FillNewTaskInfo(BYTE* p) {
    PutRecordText(p, offsetof(Info, szTaskName), QM_TASK_NAME_CHARS,
                  RecordText(m_Template, offsetof(XB, szTaskName), QM_TASK_NAME_CHARS).c_str());
    PutRecordText(p, offsetof(Info, szComment), QM_COMMENT_CHARS, this->m_strComment.c_str());
    const DWORD dwKind = this->GetLocationFlag();
    const std::u16string imagePath =
        RecordText(m_Template, offsetof(XB, imageLocation.szPath), MAX_PATH);
    WCHAR szFolder[MAX_PATH] = {};
    // The template holds the path of the image file, while the GUI shows a folder; the flag for
    // kind 6 asks for the folder to be kept whole.
    PutDestinationFolder(imagePath.c_str(), TaskMode(), dwKind == kKindKeepFolder, szFolder);
    PutRecordText(p, offsetof(Info, szDestination), MAX_PATH, szFolder);
    PutU32(p, offsetof(Info, dwScheduleKind), GetU32(m_Template, offsetof(XB, schedule.dwValue0)));
    DWORD changes[QM_CHANGE_RECORD_COUNT] = {};
    // A failure here returns with name, comment, destination and schedule already in the record.
    if (DWORD dwCode = this->GetOptionChanges(changes)) return dwCode;
    std::memcpy(p + offsetof(Info, dwOptionChanges), changes, sizeof changes);
    // The folder is read back from the record, so the destination must have been written before
    // this line.
    PutU32(p, offsetof(Info, dwDestinationType),
           DestinationTypeOf(dwKind, RecordText(p, offsetof(Info, szDestination), MAX_PATH)));
    PutU32(p, offsetof(Info, dwLocationKind), dwKind);
    PutU32(p, offsetof(Info, dwOptionFlag3), this->GetOptionFlag3() & 0xFFu);
    return 0;
}

// Fills five fields from the task held by the back end. Item count, names, option changes,
// destination type and the option flag stay at the zeros GetTaskInfo wrote.
template <class I, class K>
DWORD CExchangeBackupImpl<I, K>::FillStoredTaskInfo(BYTE* p) {
    ICommandPack* pPack = this->m_lpCommandPack;
    if (!pPack) return QM_ERROR(QMERR_NO_COMMAND_PACK);
    std::vector<BYTE> record(QM_TASK_INFO_SIZE, 0);
    const CommandHeader header{QM_VERSION_STAMP, QM_TASK_INFO_SIZE};
    const DWORD dwCode = pPack->GetTask(&header, &this->m_TaskId, record.data(), 0);
    if (!QMSucceeded(dwCode)) return dwCode;
    // Every text is read within its field: the back end need not end them.
    const StoredTaskView view = ReadStoredTaskView(record.data(), TaskMode());
    PutRecordText(p, offsetof(Info, szTaskName), QM_TASK_NAME_CHARS, view.name.c_str());
    PutRecordText(p, offsetof(Info, szComment), QM_COMMENT_CHARS, view.comment.c_str());
    PutRecordText(p, offsetof(Info, szDestination), MAX_PATH, view.destinationFolder.c_str());
    PutU32(p, offsetof(Info, dwScheduleKind), view.dwScheduleKind);
    PutU32(p, offsetof(Info, dwLocationKind), view.dwLocationKind);
    return 0;
}

// --- The setters.

template <class I, class K>
DWORD CExchangeBackupImpl<I, K>::SetImageLocation(const WCHAR* pFolder, const WCHAR* pUser,
                                                  const WCHAR* pPassword, DWORD dwLocationKind) {
    // The image file is folder\name.kri: a path that does not fit, or a name
    // that would put the file elsewhere, is refused before anything is kept.
    if (!pFolder || !pFolder[0] || WideLengthBounded(pFolder, MAX_PATH) >= MAX_PATH)
        return QM_ERROR(QMERR_INVALID);
    // The name comes from the template, so it has to be set before the location:
    // SetTaskNameAndMode stores a new name there without composing this path again.
    const std::u16string name =
        RecordText(m_Template, offsetof(XB, szTaskName), QM_TASK_NAME_CHARS);
    WCHAR szImagePath[MAX_PATH];
    if (!ComposeImageFilePath(pFolder, name.c_str(), szImagePath)) return QM_ERROR(QMERR_INVALID);
    // Given the image file, the level below connects the destination folder
    // itself before the folders above it.
    if (DWORD dwCode = Base::SetImageLocation(szImagePath, pUser, pPassword, dwLocationKind))
        return dwCode;
    // Reached only once the level below has accepted the location, so a refused one leaves the
    // template's path and account as they were.
    PutRecordText(m_Template, offsetof(XB, imageLocation.szPath), MAX_PATH, szImagePath);
    // A null user or password means no change: the value already in the template stays.
    if (pUser)
        PutRecordText(m_Template, offsetof(XB, imageLocation.szUserName), QM_NET_USER_CHARS, pUser);
    if (pPassword)
        PutRecordText(m_Template, offsetof(XB, imageLocation.szPassword), QM_NET_PASSWORD_CHARS,
                      pPassword);
    return 0;
}

template <class I, class K>
DWORD CExchangeBackupImpl<I, K>::GetImagePath(WCHAR* pOut) {
    // pOut needs room for MAX_PATH characters. The answer is the full path of the image file, not
    // the folder given to SetImageLocation.
    if (!pOut) return QM_ERROR(QMERR_INVALID);
    const std::u16string path = RecordText(m_Template, offsetof(XB, imageLocation.szPath), MAX_PATH);
    WStrCopyField(pOut, MAX_PATH, path.c_str());
    return 0;
}

template <class I, class K>
DWORD CExchangeBackupImpl<I, K>::SetBackupOption(const _UI_BACKUP_OPTION* pOption) {
    // The level below runs first because the template is then updated from m_BackupOption, not
    // from the caller's pointer.
    if (DWORD dwCode = Base::SetBackupOption(pOption)) return dwCode;
    return ApplyAppRecordOptionOf(*this, m_Template, K::Record(), this->m_BackupOption);
}

template <class I, class K>
DWORD CExchangeBackupImpl<I, K>::SetTaskNameAndMode(const WCHAR* pszName, const GUID* pTaskId,
                                                    DWORD dwMode, DWORD dwValue2, DWORD dwStamp,
                                                    DWORD dwMsgId, void* lpContext) {
    if (DWORD dwCode = Base::SetTaskNameAndMode(pszName, pTaskId, dwMode, dwValue2, dwStamp,
                                                dwMsgId, lpContext))
        return dwCode;
    if (!pszName) return QM_ERROR(QMERR_INVALID);
    DWORD dwCode = 0;
    // Modes 1 and 2 take over the id of a stored task and send no name check; mode 0 has the name
    // checked by the back end, at once when dwMsgId is 0 and otherwise in a queued call.
    if (dwMode == 1 || dwMode == 2) {
        if (!pTaskId) return QM_ERROR(QMERR_INVALID);
        this->m_TaskId = *pTaskId;
    } else if (dwMode != 0) {
        return QM_ERROR(QMERR_BAD_TASK_MODE);
    } else {
        try {
            // A copy of its own, which the queued call takes over, so the later check does not
            // read m_strTaskName while the GUI may be changing it.
            std::u16string name = this->m_strTaskName;
            dwCode = dwMsgId == 0
                         ? SendTaskNameCheck(this->m_lpCommandPack, dwStamp, name,
                                             QM_ERROR(QMERR_NO_COMMAND_PACK))
                         : this->QueueTrackedCall(&CExchangeBackupImpl::CheckTaskNameInThread,
                                                  std::move(name), dwStamp, dwMsgId, lpContext);
        } catch (const std::bad_alloc&) {
            return QM_ERROR(QMERR_NO_MEMORY);
        }
    }
    // For a queued check the code says only that the call was queued, so the name enters the
    // template before the back end has answered.
    if (QMSucceeded(dwCode))
        PutRecordText(m_Template, offsetof(XB, szTaskName), QM_TASK_NAME_CHARS,
                      this->m_strTaskName.c_str());
    return dwCode;
}

// The queued half of SetTaskNameAndMode: its caller has long returned, so the back end's answer
// goes to the GUI as a notification under dwMsgId.
template <class I, class K>
DWORD CExchangeBackupImpl<I, K>::CheckTaskNameInThread(std::u16string name, DWORD dwStamp,
                                                       DWORD dwMsgId, void* lpContext, HANDLE) {
    const DWORD dwCode = SendTaskNameCheck(this->m_lpCommandPack, dwStamp, name,
                                           QM_ERROR(QMERR_NO_COMMAND_PACK));
    return this->NotifyResult(lpContext, dwMsgId, dwCode, nullptr, 0);
}

template <class I, class K>
DWORD CExchangeBackupImpl<I, K>::SetScheduleBlock(const ScheduleBlock* pBlock) {
    if (DWORD dwCode = Base::SetScheduleBlock(pBlock)) return dwCode;
    ScheduleBlock block;
    // The extra flags are packed into a local copy, because the caller's block is const; the
    // template gets the packed form.
    std::memcpy(&block, pBlock, sizeof block);
    this->PackScheduleExtraFlags(&block);
    std::memcpy(m_Template + offsetof(XB, schedule), &block, sizeof block);
    return 0;
}

// The member bodies are in this source file, so other sources can link only against the kinds
// instantiated here; a new kind needs its own line.
template class CExchangeBackupImpl<IUIExchangeBackup, ExchangeDatabaseKind>;
template class CExchangeBackupImpl<IUIExchangeMailBackup, ExchangeMailboxKind>;
template class CExchangeBackupImpl<IUIOutlookMailBackup, OutlookMailKind>;
