// The local mail clients of the simulated back end's machine model
// (SlotsMail.cpp). Slot 241 lists the installed clients (name and value);
// slot 235 opens the store of the first client of a kind (the name begins
// "Outlook express" or "Microsoft Outlook", any case; none: 2) and slot
// 236 closes it; slot 238 answers a page of a folder of the open store:
// the folder's subfolders, then its messages, at most 500 records (and as
// many as asked and the room holds) from the index asked. Folder 0 and
// 0xFFFFFFFF list the top folders; an id the store lacks answers 2, and no
// open store 21. Fixture lines (ParseSimFixture):
//   mailclient name="text" [value=N]
//   mailfolder id=N name="text" [parent=N] [items=N] [size=N]
//   mailitem name="text" [size=N]
// A folder belongs to the client above it (its parent 0: a top folder);
// `items` adds that many messages "Message 1", "Message 2", ... of `size`
// bytes each; a mailitem line adds one message to the folder above it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "CmdPack/SimMailRecords.h"
#include "QMTypes.h"

struct SimMailItem {
    std::u16string name;
    UINT64 u64Size = 0;
};

struct SimMailFolder {
    DWORD dwId = 0;
    DWORD dwParent = 0;  // 0: a top folder
    std::u16string name;
    std::vector<SimMailItem> items;  // in the order they are listed
};

struct SimMailClient {
    std::u16string name;
    DWORD dwValue = 0;  // the record's u32 at 1044
    std::vector<SimMailFolder> folders;
};

struct SimMailModel {
    std::vector<SimMailClient> clients;  // in the order slot 241 lists them
    std::optional<size_t> openClient;    // index into clients, while a store is open
};

// The clients of the embedded default machine: one of each kind.
std::vector<SimMailClient> SimDefaultMailClients();
