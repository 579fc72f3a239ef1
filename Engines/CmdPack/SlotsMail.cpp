// The local mail client slots of the simulated command pack (SimMail.h):
// the installed clients (241), opening and closing a client's store (235,
// 236) and the pages of its folders (238). A reply is never written beyond
// the size its header names.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "CmdPack/SimCommandPack.h"
#include "CmdPack/SimSlotSupport.h"

namespace {

using namespace sim_slots;

// Keeps at most one mail client open, as an index in the model that slot 235 sets, slot 236 clears
// and slot 238 needs. Paging has no cursor: each request names its folder and first item, and
// FolderListing is built again from the open client's folders under the model lock. Names are cut
// to fit their fixed fields in both kinds of record.
constexpr DWORD kNotFound = 2;
constexpr DWORD kNotOpen = 21;
constexpr DWORD kBadParameter = 87;

size_t RoomOfCommand(const void* pHeader) {
    const UINT64 u64Room = pHeader ? CommandSizeOf(pHeader) : 0;
    // Capping keeps a size above 4 GB from turning into a small one where size_t has 32 bits. A
    // null header gives room 0, which the callers refuse.
    return static_cast<size_t>(std::min<UINT64>(u64Room, SIZE_MAX));
}

SimMailItemRecord RecordOf(DWORD dwFolderId, DWORD dwKind, UINT64 u64Size,
                           const std::u16string& name) {
    SimMailItemRecord r{};
    r.dwFolderId = dwFolderId;
    r.dwKind = dwKind;
    r.u64Size = u64Size;
    // One character is left free, and the zeroed record supplies the terminator.
    const size_t cch = std::min(name.size(), SIM_MAIL_ITEM_NAME_CHARS - 1);
    std::memcpy(r.szName, name.data(), cch * sizeof(WCHAR));
    return r;
}

// Sums the folder's own messages only; those in its subfolders are not included.
UINT64 FolderBytes(const SimMailFolder& folder) {
    UINT64 total = 0;
    for (const SimMailItem& item : folder.items) total += item.u64Size;
    return total;
}

// What a folder lists: its subfolders in model order, then its messages.
// Called under the model lock.
class FolderListing {
public:
    FolderListing(const SimMailClient& client, DWORD dwFolderId) {
        // Both ids stand for the top level, which lists the folders whose parent is 0 and has no
        // messages of its own, so m_pFolder stays null.
        const bool bTop = dwFolderId == QM_MAIL_ROOT_FOLDER || dwFolderId == QM_MAIL_TOP_FOLDER;
        const DWORD dwParent = bTop ? 0 : dwFolderId;
        for (const SimMailFolder& f : client.folders) {
            if (!bTop && f.dwId == dwFolderId) m_pFolder = &f;
            if (f.dwParent == dwParent) m_subfolders.push_back(&f);
        }
        // Tells an unknown folder from an empty one: the first makes slot 238 return 2, the second
        // gives a page of no items.
        m_bKnown = bTop || m_pFolder;
    }
    bool Known() const { return m_bKnown; }
    size_t Size() const { return m_subfolders.size() + (m_pFolder ? m_pFolder->items.size() : 0); }
    // The index must be below Size(). With 2 subfolders and 3 messages, 0 and 1 are the subfolders
    // and 2 is the first message.
    SimMailItemRecord At(size_t i) const {
        if (i < m_subfolders.size()) {
            const SimMailFolder& f = *m_subfolders[i];
            return RecordOf(f.dwId, SIM_MAIL_ITEM_FOLDER, FolderBytes(f), f.name);
        }
        const SimMailItem& item = m_pFolder->items[i - m_subfolders.size()];
        // A message carries the id of the folder that holds it, while a subfolder's record carries
        // its own id.
        return RecordOf(m_pFolder->dwId, SIM_MAIL_ITEM_MESSAGE, item.u64Size, item.name);
    }

private:
    // These point into the client's folders and are no copies, so a listing must not outlive the
    // lock or a change to that list.
    std::vector<const SimMailFolder*> m_subfolders;
    const SimMailFolder* m_pFolder = nullptr;
    bool m_bKnown = false;
};

}  // namespace

DWORD CSimCommandPack::BrowseMailOp235(const void* pHeader, DWORD dwKind, DWORD dwZero) {
    DWORD code = 0;
    if (EnterCall(235, {dwKind, dwZero}, {CommandHeaderPiece(pHeader)}, nullptr, 0, code))
        return code;
    if (!pHeader) return kBadParameter;
    std::lock_guard<std::mutex> g(B().ModelLock());
    SimMailModel& mail = B().Machine().mail;
    // The first client whose name fits the kind wins. When none does, a client opened earlier
    // stays open.
    for (size_t i = 0; i < mail.clients.size(); ++i) {
        const std::u16string& name = mail.clients[i].name;
        if (MailClientNameIsKind(name.data(), name.size(), dwKind)) {
            mail.openClient = i;
            return 0;
        }
    }
    return kNotFound;
}

DWORD CSimCommandPack::BrowseMailOp236(DWORD dwVersion, DWORD dwZero) {
    auto s = B().Enter(236, {dwVersion, dwZero});
    if (s && s->bUseCode) return s->dwCode;
    std::lock_guard<std::mutex> g(B().ModelLock());
    // Closing with no client open also returns 0.
    B().Machine().mail.openClient.reset();
    return 0;
}

DWORD CSimCommandPack::BrowseMailOp238(const void* pHeader, const void* pRequest, void* pReply,
                                       DWORD dwZero) {
    DWORD code = 0;
    const size_t room = RoomOfCommand(pHeader);
    if (EnterCall(238, {dwZero}, {CommandHeaderPiece(pHeader), {pRequest, sizeof(MailPageRequest)}},
                  pReply, room, code))
        return code;
    if (!pHeader || !pRequest || !pReply || room < QM_MAIL_PAGE_HEAD) return kBadParameter;
    MailPageRequest request;
    std::memcpy(&request, pRequest, sizeof request);
    std::lock_guard<std::mutex> g(B().ModelLock());
    const SimMailModel& mail = B().Machine().mail;
    // The stored index is checked against the list again, since it is only a position and could
    // lie past the end of a shorter list.
    if (!mail.openClient || *mail.openClient >= mail.clients.size()) return kNotOpen;
    const FolderListing listing(mail.clients[*mail.openClient], request.dwFolderId);
    if (!listing.Known()) return kNotFound;
    const size_t total = listing.Size();
    // Clamping keeps total - first from wrapping; a start past the end gives an empty page, not an
    // error.
    const size_t first = std::min<size_t>(request.dwFirst, total);
    // The smallest limit decides: with 5 items in all, a start of 3 and 10 asked for, at most 2
    // are returned.
    const size_t n =
        std::min({total - first, size_t{request.dwMaxItems}, size_t{QM_MAIL_PAGE_ITEMS},
                  (room - QM_MAIL_PAGE_HEAD) / sizeof(SimMailItemRecord)});
    // The head gives the size of the whole listing beside the count in this page, so a caller can
    // tell whether more remain.
    const MailItemPageHead head{static_cast<DWORD>(std::min<size_t>(total, UINT32_MAX)),
                                static_cast<DWORD>(n)};
    std::memcpy(pReply, &head, sizeof head);
    BYTE* p = static_cast<BYTE*>(pReply) + QM_MAIL_PAGE_HEAD;
    for (size_t i = 0; i < n; ++i, p += sizeof(SimMailItemRecord)) {
        const SimMailItemRecord record = listing.At(first + i);
        std::memcpy(p, &record, sizeof record);
    }
    return 0;
}

DWORD CSimCommandPack::ListMailClients(const void* pHeader, void* pList, DWORD dwZero) {
    DWORD code = 0;
    const size_t room = RoomOfCommand(pHeader);
    // The list buffer is also input: its first DWORD holds the caller's capacity and is journaled
    // as part of the request.
    if (EnterCall(241, {dwZero}, {CommandHeaderPiece(pHeader), {pList, sizeof(DWORD)}}, pList, room,
                  code))
        return code;
    if (!pHeader || !pList || room < sizeof(DWORD)) return kBadParameter;
    DWORD dwCapacity = 0;
    // Must be read before the count is written, as both use the same four bytes.
    std::memcpy(&dwCapacity, pList, sizeof dwCapacity);
    std::lock_guard<std::mutex> g(B().ModelLock());
    const std::vector<SimMailClient>& clients = B().Machine().mail.clients;
    // Clients beyond the capacity or the room are left out without an error; the count written is
    // that of the records returned.
    const size_t n = std::min(
        {clients.size(), size_t{dwCapacity}, (room - sizeof(DWORD)) / sizeof(MailClientRecord)});
    const DWORD dwCount = static_cast<DWORD>(n);
    std::memcpy(pList, &dwCount, sizeof dwCount);
    BYTE* p = static_cast<BYTE*>(pList) + sizeof(DWORD);
    for (size_t i = 0; i < n; ++i, p += sizeof(MailClientRecord)) {
        MailClientRecord r{};
        const size_t cch = std::min(clients[i].name.size(), QM_MAIL_CLIENT_NAME_CHARS - 1);
        std::memcpy(r.szName, clients[i].name.data(), cch * sizeof(WCHAR));
        r.dwValue = clients[i].dwValue;
        std::memcpy(p, &r, sizeof r);
    }
    return 0;
}
