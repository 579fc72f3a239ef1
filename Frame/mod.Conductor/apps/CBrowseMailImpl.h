// CBrowseMailImpl: the mixin level that gives the Outlook mail features
// IBrowseMail: whether a mail client of a kind is installed, opening and
// closing its store in the back end, and walking the store's folders item
// by item. Items come from the back end a page at a time (command-pack slot
// 238, at most 500 records) into a first-in first-out queue and are handed
// out one per call; the library reads none of their bytes.
//
// Base is the image location level (CUIImageImpl over CUICommonImpl, with
// levels between) over a feature interface that derives from IBrowseMail.
//
// Thread promises: the slots run on the caller's (the GUI's) thread and take
// no lock; one object is browsed from one thread at a time. The kind of the
// open client is atomic: the size threads of the features read it while the
// GUI opens a client.
#pragma once

#include <atomic>
#include <cstring>
#include <deque>
#include <memory>
#include <new>

#include "IBrowseMail.h"
#include "ICommandPack.h"
#include "MailBrowseRecords.h"
#include "QMResult.h"

template <class Base>
class CBrowseMailImpl : public Base {
public:
    CBrowseMailImpl() = default;
    ~CBrowseMailImpl() override = default;  // the client is not closed here
    CBrowseMailImpl(const CBrowseMailImpl&) = delete;
    CBrowseMailImpl& operator=(const CBrowseMailImpl&) = delete;

    // The kind of the open client (QM_MAIL_CLIENT_*); after a close, the
    // last kind opened. Safe from any thread.
    DWORD GetBrowseMailType() const { return m_BrowseMailType.load(); }

    // slot 1. Names are compared within their record, never past it.
    DWORD FindMailClient(DWORD dwKind, DWORD* pdwValue) override {
        ICommandPack* pPack = this->m_lpCommandPack;
        if (!pPack) return 0;
        std::unique_ptr<MailClientList> pList(new (std::nothrow) MailClientList());
        if (!pList) return 0;
        pList->dwCount = QM_MAIL_CLIENT_CAPACITY;
        const CommandHeader header{QM_VERSION_STAMP, sizeof(MailClientList)};
        if (!QMSucceeded(pPack->ListMailClients(&header, pList.get(), 0))) return 0;
        DWORD dwCount = pList->dwCount;
        if (dwCount > QM_MAIL_CLIENT_CAPACITY) dwCount = QM_MAIL_CLIENT_CAPACITY;
        for (DWORD i = 0; i < dwCount; ++i) {
            WCHAR szName[QM_MAIL_CLIENT_NAME_CHARS];
            std::memcpy(szName, pList->records[i].szName, sizeof szName);
            if (!MailClientNameIsKind(szName, QM_MAIL_CLIENT_NAME_CHARS, dwKind)) continue;
            if (pdwValue) std::memcpy(pdwValue, &pList->records[i].dwValue, sizeof(DWORD));
            return 1;
        }
        return 0;
    }

    // slot 2. The queue and the cursor stay as they are.
    DWORD GetMailRootItem(MailItemEntry* pEntry) override {
        if (!pEntry) return QMMakeResult(0x075, QMERR_INVALID);
        if (!this->m_lpCommandPack || !m_bClientOpened)
            return QMMakeResult(0x07A, QMERR_MAIL_NOT_READY);
        DWORD dwKind;
        std::memcpy(&dwKind, &pEntry->dwKind, sizeof dwKind);
        const DWORD dwFolder =
            dwKind == QM_MAIL_ENTRY_ASK_TOP ? QM_MAIL_TOP_FOLDER : QM_MAIL_ROOT_FOLDER;
        const DWORD code = FetchMailItemPage(dwFolder, 0);
        if (!QMSucceeded(code)) return code;
        PutEntry(pEntry, m_pMailPage.get() + QM_MAIL_PAGE_HEAD);
        return 0;
    }

    // slot 3. A failed page request is not reported: the queue hands out
    // what it already held.
    DWORD ListMailFolder(uintptr_t folderId, MailItemEntry* pEntry) override {
        if (folderId == 0 || !pEntry) return QMMakeResult(0x096, QMERR_INVALID);
        if (!this->m_lpCommandPack || !m_bClientOpened)
            return QMMakeResult(0x09A, QMERR_MAIL_NOT_READY);
        m_nItemCursor = 0;
        QueueMailItemPage(static_cast<DWORD>(folderId));
        return PopMailItem(pEntry) ? 0 : QMMakeResult(0x0AB, QMERR_NO_MAIL_ITEM);
    }

    // slot 4. Without a command pack (before Init) the queue still hands
    // out what it holds, and nothing is requested.
    DWORD GetNextMailFolderItem(uintptr_t folderId, MailItemEntry* pEntry) override {
        if (!pEntry) return QMMakeResult(0x0B5, QMERR_INVALID);
        if (m_vecMailItems.empty() && this->m_lpCommandPack)
            QueueMailItemPage(static_cast<DWORD>(folderId));
        return PopMailItem(pEntry) ? 0 : QMMakeResult(0x0C7, QMERR_NO_MAIL_ITEM);
    }

    // slot 5
    void ClearMailQueues() override {
        m_vecMailItems.clear();
        m_nItemCursor = 0;
    }

    // slot 6. With a client open only the kind changes; nothing is sent.
    DWORD OpenMailClient(DWORD dwKind) override {
        if (m_bClientOpened) {
            m_BrowseMailType = dwKind;
            return 0;
        }
        m_BrowseMailType = QM_MAIL_CLIENT_NONE;
        ICommandPack* pPack = this->m_lpCommandPack;
        if (!pPack) return QM_ERROR(QMERR_MAIL_NOT_READY);
        const CommandHeader header{QM_VERSION_STAMP, 0};
        const DWORD code = pPack->BrowseMailOp235(&header, dwKind, 0);
        if (QMSucceeded(code)) {
            m_bClientOpened = 1;
            m_BrowseMailType = dwKind;
        }
        return code;
    }

    // slot 7. The kind and the queue stay.
    void CloseMailClient() override {
        ICommandPack* pPack = this->m_lpCommandPack;
        if (!pPack) return;
        pPack->BrowseMailOp236(QM_VERSION_STAMP, 0);
        m_bClientOpened = 0;
    }

protected:
    // A new page of a folder from an index into m_pMailPage (the previous
    // one freed first): the back end's result, or 0x0FF17001 without memory
    // (no page then).
    DWORD FetchMailItemPage(DWORD dwFolderId, DWORD dwFirst) {
        m_pMailPage.reset();
        ICommandPack* pPack = this->m_lpCommandPack;
        if (!pPack) return QM_ERROR(QMERR_MAIL_NOT_READY);
        m_pMailPage.reset(new (std::nothrow) BYTE[QM_MAIL_PAGE_SIZE]());
        if (!m_pMailPage) return QMMakeResult(0x0FF, QMERR_MAIL_PAGE_ALLOC);
        const MailPageRequest request{dwFolderId, QM_MAIL_PAGE_ITEMS, dwFirst};
        const CommandHeader header{QM_VERSION_STAMP, QM_MAIL_PAGE_SIZE};
        return pPack->BrowseMailOp238(&header, &request, m_pMailPage.get(), 0);
    }

    // The next page of a folder, from the cursor, to the back of the queue;
    // a failed request changes nothing. A page counts at most 500 records,
    // which its buffer always holds.
    void QueueMailItemPage(DWORD dwFolderId) {
        if (!QMSucceeded(FetchMailItemPage(dwFolderId, static_cast<DWORD>(m_nItemCursor)))) return;
        MailItemPageHead head;
        std::memcpy(&head, m_pMailPage.get(), sizeof head);
        const DWORD n = head.dwCount < QM_MAIL_PAGE_ITEMS ? head.dwCount : QM_MAIL_PAGE_ITEMS;
        m_nItemCursor += n;
        const BYTE* p = m_pMailPage.get() + QM_MAIL_PAGE_HEAD;
        for (DWORD i = 0; i < n; ++i, p += sizeof(MailItemRecord)) {
            m_vecMailItems.emplace_back();
            std::memcpy(&m_vecMailItems.back(), p, sizeof(MailItemRecord));
        }
    }

    // The oldest queued record into the entry; false when none is queued.
    bool PopMailItem(MailItemEntry* pEntry) {
        if (m_vecMailItems.empty()) return false;
        PutEntry(pEntry, m_vecMailItems.front().bytes);
        m_vecMailItems.pop_front();
        return true;
    }

    DWORD m_bClientOpened = 0;
    // Fetched and not yet handed out, oldest first (popped from the front).
    std::deque<MailItemRecord> m_vecMailItems;
    UINT64 m_nItemCursor = 0;  // the next index of the folder to request
    std::atomic<DWORD> m_BrowseMailType{QM_MAIL_CLIENT_NONE};
    std::unique_ptr<BYTE[]> m_pMailPage;  // the last page fetched

private:
    // An item record into bytes 0-1051 of the entry and kind 0; the
    // caller's bytes behind the record stay.
    static void PutEntry(MailItemEntry* pEntry, const BYTE* pRecord) {
        std::memcpy(pEntry->item.bytes, pRecord, sizeof(MailItemRecord));
        const DWORD dwKind = QM_MAIL_ENTRY_ITEM;
        std::memcpy(&pEntry->dwKind, &dwKind, sizeof dwKind);
    }
};
