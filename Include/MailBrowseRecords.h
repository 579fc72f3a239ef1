// Records of the local mail client browsing (IBrowseMail): the back end's
// list of installed mail clients, the request and reply of one page of a
// mail folder's items, and the caller's entry that an item is handed out
// in. The bytes of an item record belong to the back end and the GUI: the
// library carries them whole. Plain data, little-endian, byte-packed.
#pragma once

#include <cstddef>
#include <string_view>

#include "QMTypes.h"

// The kinds of mail client (OpenMailClient, FindMailClient).
constexpr DWORD QM_MAIL_CLIENT_EXPRESS = 0;  // the name begins "Outlook express"
constexpr DWORD QM_MAIL_CLIENT_OUTLOOK = 1;  // the name begins "Microsoft Outlook"
constexpr DWORD QM_MAIL_CLIENT_NONE = 4;     // no client opened

constexpr DWORD QM_MAIL_CLIENT_CAPACITY = 11;  // records in the client list
constexpr size_t QM_MAIL_CLIENT_NAME_CHARS = 522;
constexpr DWORD QM_MAIL_CLIENT_LIST_SIZE = 11532;

constexpr DWORD QM_MAIL_PAGE_ITEMS = 500;  // the most records a page brings
constexpr DWORD QM_MAIL_PAGE_SIZE = 530000;
constexpr DWORD QM_MAIL_PAGE_HEAD = 8;  // {u32 folder total, u32 records in the page}
constexpr DWORD QM_MAIL_ITEM_RECORD_SIZE = 1052;

// Folder ids a page may ask for besides the back end's own.
constexpr DWORD QM_MAIL_ROOT_FOLDER = 0;
constexpr DWORD QM_MAIL_TOP_FOLDER = 0xFFFFFFFF;
// The kind word of an entry: 0 an item handed out; 2, set by the caller
// before GetMailRootItem, asks for the top folder instead of the root.
constexpr DWORD QM_MAIL_ENTRY_ITEM = 0;
constexpr DWORD QM_MAIL_ENTRY_ASK_TOP = 2;

#pragma pack(push, 1)

// One installed mail client (command-pack slot 241).
struct MailClientRecord {
    WCHAR szName[QM_MAIL_CLIENT_NAME_CHARS];  // need not be terminated
    DWORD dwValue;                            // handed to FindMailClient's caller
};

// The reply of slot 241: the count (the capacity on the way in), then the
// records.
struct MailClientList {
    DWORD dwCount;
    MailClientRecord records[QM_MAIL_CLIENT_CAPACITY];
};

// The request of slot 238.
struct MailPageRequest {
    DWORD dwFolderId;
    DWORD dwMaxItems;  // always QM_MAIL_PAGE_ITEMS
    DWORD dwFirst;     // index of the first item wanted
};

// One item of a mail folder as the back end lists it.
struct MailItemRecord {
    BYTE bytes[QM_MAIL_ITEM_RECORD_SIZE];
};

// The head of the reply of slot 238; the records follow it back to back.
struct MailItemPageHead {
    DWORD dwTotal;  // items of the folder (not used by the library)
    DWORD dwCount;  // records in this page
};

// The caller's record of IBrowseMail slots 2 to 4.
struct MailItemEntry {
    MailItemRecord item;
    BYTE cReserved1052[1592];  // the caller's: never written by the slots
    DWORD dwKind;              // QM_MAIL_ENTRY_*
};

#pragma pack(pop)

static_assert(sizeof(MailClientRecord) == 1048);
static_assert(offsetof(MailClientRecord, dwValue) == 1044);
static_assert(sizeof(MailClientList) == QM_MAIL_CLIENT_LIST_SIZE);
static_assert(offsetof(MailClientList, records) == 4);
static_assert(sizeof(MailPageRequest) == 12);
static_assert(offsetof(MailPageRequest, dwMaxItems) == 4);
static_assert(offsetof(MailPageRequest, dwFirst) == 8);
static_assert(sizeof(MailItemRecord) == QM_MAIL_ITEM_RECORD_SIZE);
static_assert(sizeof(MailItemPageHead) == QM_MAIL_PAGE_HEAD);
static_assert(QM_MAIL_PAGE_HEAD + QM_MAIL_PAGE_ITEMS * QM_MAIL_ITEM_RECORD_SIZE <=
              QM_MAIL_PAGE_SIZE);
static_assert(sizeof(MailItemEntry) == 2648);
static_assert(offsetof(MailItemEntry, cReserved1052) == 1052);
static_assert(offsetof(MailItemEntry, dwKind) == 2644);

// The text a client's name begins with for a kind; empty for other kinds.
inline std::u16string_view MailClientPrefix(DWORD dwKind) {
    if (dwKind == QM_MAIL_CLIENT_EXPRESS) return u"Outlook express";
    if (dwKind == QM_MAIL_CLIENT_OUTLOOK) return u"Microsoft Outlook";
    return {};
}

// True when the first characters of a name of at most `cchName` characters
// (it need not be terminated) are the kind's text, in any letter case
// (A-Z). No kind's text matches a shorter name, and other kinds match
// nothing.
inline bool MailClientNameIsKind(const WCHAR* pszName, size_t cchName, DWORD dwKind) {
    const std::u16string_view prefix = MailClientPrefix(dwKind);
    if (prefix.empty() || !pszName || cchName < prefix.size()) return false;
    auto fold = [](WCHAR c) { return c >= u'A' && c <= u'Z' ? WCHAR(c + 0x20) : c; };
    for (size_t i = 0; i < prefix.size(); ++i)
        if (fold(pszName[i]) != fold(prefix[i])) return false;
    return true;
}
