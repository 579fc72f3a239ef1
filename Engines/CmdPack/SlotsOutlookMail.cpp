// Outlook mail slots of the simulated command pack: the start of a backup
// (slot 242, the container's task stored and run as operation type 36) and
// its size calculation (243, type 38, sized from the mail folders the
// filter items name), the image check and start of a restore (246 and 250,
// against the catalogue, type 37) and the mail tree stored in the working
// image (247 and 248, the current folder 249). The model is described in
// SimMachine.h (SimMailImageNode). A reply is never written beyond the size
// its header names.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>

#include "CmdPack/SimCommandPack.h"
#include "CmdPack/SimSlotSupport.h"
#include "CmdPack/SimTasks.h"
#include "EmailBackupRecords.h"
#include "ExchangeImageRecords.h"
#include "FilterBlob.h"
#include "MailBrowseRecords.h"
#include "OutlookRestoreRecords.h"
#include "ProgressInfo.h"

namespace {

using namespace sim_slots;

// Result codes: 87 for missing or short input, 2 when the working image, the folder or the version
// is not found, 8 when a reply has no room even for its count.
constexpr DWORD kBadParameter = 87;
constexpr DWORD kNotFound = 2;
constexpr DWORD kMoreData = 8;
constexpr DWORD kMailBackupType = 36;
constexpr DWORD kMailRestoreType = 37;
constexpr size_t kPathChars = 260;

// Copies the value out, since the offset in a request need not be aligned for a DWORD. The caller
// makes sure that four bytes are there.
DWORD U32At(const uint8_t* p, size_t at) {
    DWORD v;
    std::memcpy(&v, p + at, sizeof v);
    return v;
}

// N counts characters, not bytes: a path field of 260 reads 520 bytes from the offset, so the
// caller must have checked that the whole field is inside the request.
template <size_t N>
std::u16string TextOf(const uint8_t* p, size_t at) {
    WCHAR field[N];
    std::memcpy(field, p + at, sizeof field);
    return FieldText(field);
}

// The bytes of a folder's messages and of its subfolders'.
UINT64 FolderTreeBytes(const SimMailClient& client, const SimMailFolder& folder, int depth = 0) {
    UINT64 total = 0;
    for (const SimMailItem& item : folder.items) total += item.u64Size;
    if (depth > 32) return total;  // a model whose parents loop
    // Children are found by parent id, and a folder that names itself as parent is skipped. A
    // folder with 100 bytes of messages, a child with 50 and a grandchild with 25 give 175.
    for (const SimMailFolder& f : client.folders)
        if (f.dwParent == folder.dwId && f.dwId != folder.dwId)
            total += FolderTreeBytes(client, f, depth + 1);
    return total;
}

// The size of the folders the items of a filter blob name, in the first
// client of the request's client code (any client for code 0); the blob is
// read within `cb`. Called under the model lock.
UINT64 SizeOfFolders(DWORD dwClientCode, const uint8_t* pBlob, size_t cb) {
    if (cb < QM_FILTER_HEADER_SIZE) return 0;
    const SimMachine& m = CSimBackend::Get().Machine();
    const SimMailClient* pClient = nullptr;
    for (const SimMailClient& c : m.mail.clients) {
        // Any code other than Outlook's looks for Outlook Express, except the code for no client,
        // which accepts the first client in the list.
        const DWORD dwKind = dwClientCode == QM_EMAIL_CLIENT_CODE_OUTLOOK ? QM_MAIL_CLIENT_OUTLOOK
                                                                           : QM_MAIL_CLIENT_EXPRESS;
        if (dwClientCode == QM_EMAIL_CLIENT_CODE_NONE ||
            MailClientNameIsKind(c.name.c_str(), c.name.size(), dwKind)) {
            pClient = &c;
            break;
        }
    }
    if (!pClient) return 0;
    const UINT64 start = U32At(pBlob, offsetof(FilterBlob, dwStart));
    // The end is held to the bytes received, and 64-bit offsets keep the loop's addition from
    // wrapping. An item only partly inside the end is not read, and a start beyond the end gives a
    // size of 0.
    const UINT64 end = std::min<UINT64>(U32At(pBlob, offsetof(FilterBlob, dwEnd)), cb);
    UINT64 total = 0;
    for (UINT64 at = start; at + QM_FILTER_ITEM_SIZE <= end; at += QM_FILTER_ITEM_SIZE) {
        const std::u16string name = TextOf<QM_FILTER_ITEM_NAME_CHARS>(
            pBlob, static_cast<size_t>(at) + QM_FILTER_ITEM_NAME_AT);
        // Each folder of the item's name counts with its whole subtree, while an empty name
        // matches none.
        for (const SimMailFolder& f : pClient->folders)
            if (!name.empty() && f.name == name) total += FolderTreeBytes(*pClient, f);
    }
    return total;
}

// The working image; null when none is set or the catalogue lacks it.
// Called under the model lock.
SimImage* WorkingImage() {
    SimMachine& m = CSimBackend::Get().Machine();
    return m.workingImage.empty() ? nullptr : m.FindImage(m.workingImage);
}

// Writes no terminator, so the field must be zeroed beforehand, as RecordOf does. cch must be at
// least 1. A text of 10 characters in a field of 8 is cut to 7, and the last character stays zero.
void PutText(WCHAR* pField, size_t cch, const std::u16string& text) {
    const size_t n = std::min(text.size(), cch - 1);
    std::memcpy(pField, text.data(), n * sizeof(WCHAR));
}

// The child count is not stored in the node: it is found by going through all nodes of the image
// for those whose parent path is this node's path, so only direct children count.
MailImageNodeRecord RecordOf(const SimImage& image, const SimMailImageNode& node) {
    MailImageNodeRecord r{};
    r.dwId = node.dwId;
    r.u64Size = node.u64Size;
    PutText(r.szName, QM_MAIL_IMAGE_NODE_TEXT_CHARS, node.name);
    PutText(r.szPath, QM_MAIL_IMAGE_NODE_TEXT_CHARS, node.path);
    PutText(r.szParentPath, QM_MAIL_IMAGE_NODE_TEXT_CHARS, node.parentPath);
    for (const SimMailImageNode& n : image.mailNodes)
        if (SamePath(n.parentPath, node.path)) ++r.dwChildCount;
    return r;
}

// {u32 number of folders under the parent path, as many records as both
// the room and the count asked for allow}.
DWORD AnswerFolders(const SimImage& image, std::u16string_view parentPath, DWORD dwAsked,
                    void* pReply, size_t room) {
    std::vector<const SimMailImageNode*> nodes;
    for (const SimMailImageNode& n : image.mailNodes)
        if (SamePath(n.parentPath, parentPath)) nodes.push_back(&n);
    // The total is taken before any limit. With 5 matching folders, 3 asked for and room for 10,
    // the reply says 5 and holds 3 records, which tells the caller that more exist.
    const DWORD n = static_cast<DWORD>(nodes.size());
    if (room < sizeof n) return TooSmall(pReply, room, sizeof n, kMoreData);
    std::memcpy(pReply, &n, sizeof n);
    // The subtraction cannot wrap, because a room smaller than the count has already been answered
    // above. A room with space for the count alone gives no records and still succeeds.
    const size_t fits = std::min<size_t>(
        {size_t{n}, size_t{dwAsked}, (room - sizeof n) / sizeof(MailImageNodeRecord)});
    BYTE* p = static_cast<BYTE*>(pReply) + sizeof n;
    for (size_t i = 0; i < fits; ++i, p += sizeof(MailImageNodeRecord)) {
        const MailImageNodeRecord record = RecordOf(image, *nodes[i]);
        // Records start 4 bytes into the reply, so each is built in a local variable and copied
        // out instead of being written through a typed pointer.
        std::memcpy(p, &record, sizeof record);
    }
    return 0;
}

}  // namespace

// Builds the mail part of a task from its general record: the backup record first, then a filter
// blob with one item for the Inbox. A schedule kind outside the mail range gives an empty vector,
// which tells the caller that this is no mail task.
std::vector<uint8_t> sim_tasks::OutlookTaskPart(const _QM_TASK_INFO_& q) {
    const DWORD dwType = q.schedule.dwKind;
    if (dwType < QM_EMAIL_TYPE_DEFAULT || dwType > QM_EMAIL_TYPE_OUTLOOK + 3) return {};
    _QM_EMAIL_BACKUP r{};
    r.taskId = q.taskId;
    std::memcpy(r.szTaskName, q.szTaskName, sizeof r.szTaskName);
    r.dwTaskFlags = q.dwFlags;
    r.schedule = q.schedule;
    r.imageLocation = q.imageLocation;
    r.cLocationKindCode = q.cKindCode;
    // The client follows from the schedule kind: Outlook's kinds start at QM_EMAIL_TYPE_OUTLOOK,
    // and the lower ones in the range belong to Outlook Express.
    r.dwMailClient = dwType >= QM_EMAIL_TYPE_OUTLOOK ? QM_EMAIL_CLIENT_CODE_OUTLOOK
                                                     : QM_EMAIL_CLIENT_CODE_EXPRESS;
    std::memcpy(r.szComment, q.szComment, sizeof r.szComment);
    const auto* p = reinterpret_cast<const uint8_t*>(&r);
    std::vector<uint8_t> part(p, p + sizeof r);
    const std::vector<uint8_t> blob = OneItemFilterBlob(u"Inbox");
    part.insert(part.end(), blob.begin(), blob.end());
    return part;
}

// After the journal, the header only has to be present; the container's size comes from
// cbContainer. A null container is journaled with no bytes and still passed on to
// StoreAppTaskAndRun.
DWORD CSimCommandPack::StartOutlookMailBackup(const void* pHeader, const void* pContainer,
                                              DWORD cbContainer, DWORD dwZero) {
    DWORD code = 0;
    if (EnterCall(242, {cbContainer, dwZero},
                  {CommandHeaderPiece(pHeader), {pContainer, pContainer ? cbContainer : 0u}},
                  nullptr, 0, code))
        return code;
    if (!pHeader) return kBadParameter;
    return sim_tasks::StoreAppTaskAndRun(pContainer, cbContainer, QM_EMAIL_BACKUP_SIZE,
                                         QM_EMAIL_AREA_SHIFT, kMailBackupType);
}

DWORD CSimCommandPack::OutlookMailOp243(DWORD dwVersion, const void* pRequest, DWORD cbRequest,
                                        DWORD dwZero) {
    auto s = B().Enter(243, {dwVersion, cbRequest, dwZero}, pRequest, pRequest ? cbRequest : 0);
    if (s && s->bUseCode) return s->dwCode;
    // This check keeps the blob size below from wrapping. A request of just the head passes it,
    // leaves a blob of 0 bytes and so gets a size of 0.
    if (!pRequest || cbRequest < QM_EMAIL_SIZE_REQUEST_HEAD) return kBadParameter;
    const auto* p = static_cast<const uint8_t*>(pRequest);
    std::lock_guard<std::mutex> g(B().ModelLock());
    SimMachine& m = B().Machine();
    SimOperation op;
    // The result starts from the model's sizeCalculation, and only the byte size is replaced by
    // the one worked out from the folders. Storing it replaces an earlier calculation.
    op.sizeCalculation = m.sizeCalculation;
    op.sizeCalculation->u64Size =
        SizeOfFolders(U32At(p, offsetof(MailSizeRequest, dwMailClient)),
                      p + QM_EMAIL_SIZE_REQUEST_HEAD, cbRequest - QM_EMAIL_SIZE_REQUEST_HEAD);
    m.operations[QM_OPTYPE_MAIL_CALC_SIZE] = op;
    return 0;
}

// Checks an image without opening it: FindImageFor weighs path, password and GUID together, and
// its code is the whole answer. The image found is dropped, and the working image stays as it was.
DWORD CSimCommandPack::OutlookRestoreOp246(const void* pHeader, const void* pRecord,
                                           DWORD dwZero) {
    DWORD code = 0;
    if (EnterCall(246, {dwZero},
                  {CommandHeaderPiece(pHeader),
                   {pRecord, pRecord ? sizeof(ExchangeRestoreImageCheck) : 0u}},
                  nullptr, 0, code))
        return code;
    if (!pHeader || !pRecord) return kBadParameter;
    const auto* p = static_cast<const uint8_t*>(pRecord);
    using C = ExchangeRestoreImageCheck;
    GUID id;
    std::memcpy(&id, p + offsetof(C, imageGuid), sizeof id);
    const std::u16string path = TextOf<kPathChars>(p, offsetof(C, szImagePath));
    const std::u16string password =
        TextOf<QM_IMAGE_PASSWORD_CHARS>(p, offsetof(C, szImagePassword));
    std::lock_guard<std::mutex> g(B().ModelLock());
    SimImage* image = nullptr;
    return B().Machine().FindImageFor(path, password, id, &image);
}

DWORD CSimCommandPack::BrowseMailImageOp247(const void* pHeader, const void* pRequest,
                                            void* pReply, DWORD dwZero) {
    DWORD code = 0;
    const size_t room = RoomOf(pHeader);
    if (EnterCall(247, {dwZero}, {HeaderPiece(pHeader), {pRequest, sizeof(_EXCHANGE_CHILD_REQUEST)}},
                  pReply, room, code))
        return code;
    if (!pHeader || !pRequest || !pReply) return kBadParameter;
    _EXCHANGE_CHILD_REQUEST request;
    std::memcpy(&request, pRequest, sizeof request);
    std::lock_guard<std::mutex> g(B().ModelLock());
    const SimImage* image = WorkingImage();
    if (!image) return kNotFound;
    // The parent path and the number of records asked for come from the request, while the room
    // comes from the header; AnswerFolders keeps to the smaller limit.
    return AnswerFolders(*image, FieldText(request.szParentKey), request.dwCapacity, pReply, room);
}

// Gives the same reply as slot 247, but for a fixed parent path, and takes the number of records
// as a plain argument instead of from a request.
DWORD CSimCommandPack::BrowseMailImageOp248(const void* pHeader, DWORD dwCount, void* pReply,
                                            DWORD dwZero) {
    DWORD code = 0;
    const size_t room = RoomOf(pHeader);
    if (EnterCall(248, {dwCount, dwZero}, {HeaderPiece(pHeader)}, pReply, room, code)) return code;
    if (!pHeader || !pReply) return kBadParameter;
    std::lock_guard<std::mutex> g(B().ModelLock());
    const SimImage* image = WorkingImage();
    if (!image) return kNotFound;
    return AnswerFolders(*image, u"", dwCount, pReply, room);
}

// The value and the data pointer are journaled; nothing is written through it.
DWORD CSimCommandPack::BrowseMailImageOp249(DWORD dwValue, const void* pRequest, void* pData,
                                            DWORD dwZero) {
    auto s = B().Enter(249, {dwValue, reinterpret_cast<uintptr_t>(pRequest),
                             reinterpret_cast<uintptr_t>(pData), dwZero});
    if (s && s->bUseCode) return s->dwCode;
    std::lock_guard<std::mutex> g(B().ModelLock());
    SimImage* image = WorkingImage();
    if (!image) return kNotFound;
    // The id is looked up first, so an unknown one gives 2 and the current folder stays as it was.
    const bool known = std::any_of(image->mailNodes.begin(), image->mailNodes.end(),
                                   [&](const SimMailImageNode& n) { return n.dwId == dwValue; });
    if (!known) return kNotFound;
    image->mailCurrentNode = dwValue;
    return 0;
}

// Each check comes before the first write to the model, so a refused restore leaves the earlier
// request and operation in place.
DWORD CSimCommandPack::StartOutlookMailRestore(DWORD dwVersion, const void* pRequest,
                                               DWORD cbRequest, DWORD dwZero) {
    DWORD code = 0;
    if (EnterCall(250, {dwVersion, cbRequest, dwZero}, {{pRequest, pRequest ? cbRequest : 0u}},
                  nullptr, 0, code))
        return code;
    // The length test covers the fixed fields read below. Bytes after them are allowed and kept
    // with the request.
    if (!pRequest || cbRequest < QM_OUTLOOK_RESTORE_REQUEST_SIZE) return kBadParameter;
    const auto* p = static_cast<const uint8_t*>(pRequest);
    using R = OutlookRestoreRequest;
    GUID id;
    std::memcpy(&id, p + offsetof(R, imageGuid), sizeof id);
    _QM_VERSION version;
    std::memcpy(&version, p + offsetof(R, version), sizeof version);
    const std::u16string path = TextOf<kPathChars>(p, offsetof(R, szImagePath));
    const std::u16string password =
        TextOf<QM_IMAGE_PASSWORD_CHARS>(p, offsetof(R, szImagePassword));
    std::lock_guard<std::mutex> g(B().ModelLock());
    SimMachine& m = B().Machine();
    SimImage* image = nullptr;
    // A code other than 0 ends the call here; past this line the image pointer is used without a
    // further test, so FindImageFor must set it whenever it returns 0.
    if (const DWORD dwCode = m.FindImageFor(path, password, id, &image)) return dwCode;
    // Of the version record only dwKey is used to find the version in the image.
    if (!image->FindVersion(version.dwKey)) return kNotFound;
    // The request is kept whole, with the slot number to tell which call stored it, and a new
    // operation replaces an earlier mail restore.
    m.exchangeRestore.request.assign(p, p + cbRequest);
    m.exchangeRestore.dwSlot = 250;
    m.operations[kMailRestoreType] = SimOperation{};
    return 0;
}
