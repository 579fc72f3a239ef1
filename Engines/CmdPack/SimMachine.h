// The machine model of the simulated back end: what the back end knows of
// the computer it runs on. Tests change it through the control interface;
// the embedded default is a small machine that every road can run on.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "CmdPack/SimCloneModel.h"
#include "CmdPack/SimRestoreModel.h"
#include "CmdPack/SimVMModel.h"
#include "AndroidDeviceInfo.h"
#include "DiskRecords.h"
#include "ExchangeImageRecords.h"
#include "ExchangeServerRecords.h"
#include "ImageRecords.h"
#include "CmdPack/SimFileSearch.h"
#include "CmdPack/SimFolders.h"
#include "CmdPack/SimMail.h"
#include "OSVersionInfo.h"
#include "QMTypes.h"
#include "CmdPack/SimSnapshots.h"
#include "CmdPack/SimLogs.h"
#include "CmdPack/SimDestinations.h"
#include "CmdPack/SimDevices.h"

// --- Disks and partitions.
//
// Fixture text of the disks (ParseSimDisks): one directive a line, "#" starts
// a comment, values are numbers (decimal or 0x hex), words, or text in double
// quotes (no escapes; a quote must close on its line).
//   disk <number> <mbr|gpt|raw> sectors=N [bps=512] [heads=255] [spt=63]
//        [bus=11] [signature=N] [model="text"]
//        [flags=bad,dynamic,offline,readonly,state5,protected,vhd,mounted]
//   part [sectors=N|rest] [start=N] [used=N] [extent=N] [min=N] [hidden=N]
//        [fs=ntfs|fat16|fat32|exfat|refs|...|N] [cluster=bytes] [letter=C]
//        [label="text"] [type=N] [ptype=N] [extra=A,B] [bps=N] [number=N]
//        [flags=boot,system,primary,logical,readonly,hidden,active,sbs,
//               encrypted,state0,state5,state6,state7,state9,state17,
//               offline,vhd,mounted]
//   free [sectors=N|rest] [start=N] [number=N]
//   task name="text" [continuous] [disabled] [type=N] [state=N] [result=N]
//        [category=N] [kind=N] [dest="path"] [user="text"] [password="text"]
//        [comment="text"] [created=YYYY-MM-DD] [schedule=N] [packed]
//        [volumes=DISK] [files="PATH;PATH"] [types="GROUP:EXT;GROUP:EXT"]
//        [sql="INSTANCE:DB[,DB...]"]
//   event task=N phase=N [code=N] [time=N] [result=N]
//   bootdrive <number> <usb|cd|N> [name="text"] [flags=N]
//   tape name="text" path="text" capacity=N [remaining=N]
//        (tape lines replace the model's tape drives, in order; no
//        remaining= is a drive without a remaining figure)
//   image path="text" [name="text"] [disks=N,M] [key=N] [date=YYYY-MM-DD]
//         [password="text"] [files="PATH;PATH"] [sql="INSTANCE:DB[,DB...]"]
//        (a file image of one version of the disks given before it, all of
//        them by default, added to the catalogue; files= its contents as a
//        file search sees them, sql= databases of an instance given before)
//   file path="text" size=N
//        (file lines replace the file tree a file backup is sized from)
//   log name="text" [text="text"] [operation=N] date=YYYY-MM-DD [hour=N]
//       [state=N] [result=N]
//        (a log manager's record of the task of that name; log lines
//        replace the log)
// Task lines replace the stored tasks (their ids numbered in order, or the
// continuous file backup's fixed id); a machine without them keeps the
// tasks it has. A task line's stored data is a container whose part 1 is a
// disk backup request of 12,164 + 328 x n bytes (id, name, flags, schedule,
// path at 5720; volumes=DISK puts the n allocated partitions of that disk,
// given before the line, into it; a type of 10 to 17 makes it an Exchange
// database or mailbox record with a filter blob of one item instead, a type
// of 18 to 25 an Outlook mail record of client code 1 (18-21) or 2 (22-25)
// with a filter blob naming "Inbox") and,
// with schedule=N, whose part 3 is {"scheme":[{"scheduletype":N}]};
// packed sets flag bit 0 and keeps the data packed (slot 203 unpacks it).
// sql= makes it a SQL Server task (operation type 49): part 1 is the 11,832
// bytes of the common block followed by the selection's JSON text.
// A task of type 33 to 36 is a phone backup task instead: its data is the
// plain 13,088-byte phone request (id, name, flags, schedule, path, kind,
// comment) with a selection blob of the whole phone behind it, and its runs
// report operation type 44.
// files= or types= make it a file task of category 1 (unless category= is
// given) whose part 1 is an 11,832-byte file task block (source flag bit 0,
// the select flag) and the selection blob of those paths and file types;
// with continuous the data is no container but the plain 12,390-byte
// continuous block (that file block, the rest zero) and the selection.
// An event line adds to the log of the Nth task line (code 0x40057 and
// time 0 by default). A part or free line belongs to the disk above it. An entry
// starts where the one before it ends (the first at sector 2048) and is
// numbered by its position; "rest" runs to the end of the disk (a GPT disk keeps its last 33
// sectors). MBR entries are primary unless logical and carry an MBR type
// index (default 1); GPT entries carry a GPT type index (default 1). ptype
// is the record's partition type byte (1 by default for an allocated entry).
// Hidden sectors default to 0, for a logical entry to the gap after the
// entry before it. The embedded default machine is written in this form
// (SimDisks.cpp). A
// cluster is given in bytes (a whole number of sectors; 4096 by default for
// a formatted entry) and held in the record as sectors per cluster.

// The fewest sectors a partition may keep per FAT cluster size, as the back
// end computes them (the items of the layout blob and the cluster-bounds
// answer).
struct SimClusterBounds {
    _CLUSTER_SIZE_ITEM fat16[8];
    _CLUSTER_SIZE_ITEM fat32[8];
};

struct SimPartition {
    _PT_INFO info{};  // answered as it stands
    // Unset: computed from the record (FAT16 and FAT32 partitions only).
    std::optional<SimClusterBounds> bounds;
};

struct SimDisk {
    _DISK_INFO info{};
    std::vector<SimPartition> partitions;  // in order, unallocated regions included
    // The layout blob of slot 45, of any size. Unset: built from the
    // partitions; empty: the disk has none.
    std::optional<std::vector<uint8_t>> layoutBlob;
};

// --- Operations and their progress (SlotsProgress.cpp).
//
// The model runs one operation per operation type, made on its first
// mention. Every progress query of a type (slot 96) answers the operation's
// present step and then advances it one step, so successive queries see the
// record go through the steps in order; the last step repeats from then on.
// The steps are state 3 (not started) at 0 %, state 4 (running) at 50 %, and
// state 5 (finished) at 100 % with result 0; the elapsed time is 1000 ms a
// step. Stop (slot 97) of a type, or StopAll (slot 10), finishes the
// operation at once with the cancelled result (26), keeping its percentage.
// A task run (slots 83 and 113, operation type 1) starts its operation anew
// and goes through more steps: state 3 at 0 %, state 4 at 20, 40, 60 and
// 80 %, then state 5 at 100 % with the run's result.
// A size calculation (slot 106, operation type 19) starts its operation anew
// with the model's `sizeCalculation`: its queries see the given states in
// order, the last one repeated (so a last state 4 never ends), and a final
// state 5 carries the size at offset 28 and the given result; a stop answers
// state 5 with the cancelled result and no size.
struct SimSizeCalculation {
    std::vector<DWORD> states = {3, 4, 5};
    UINT64 u64Size = 0x12345678ABull;
    DWORD dwResult = 0;
};

struct SimOperation {
    size_t nStep = 0;  // the step the next query answers
    bool bStopped = false;
    bool bTaskRun = false;
    DWORD dwRunResult = 0;  // the result a task run ends with
    // The stored task a run of the manager's (slots 113 and 114) runs: its
    // record ends in state 3 with the run's result once a query sees state
    // 5, or in state 4 with 26 when it is stopped. Empty: none.
    std::vector<uint8_t> runTaskId;
    std::optional<SimSizeCalculation> sizeCalculation;  // set for a size calculation
    // A clone's bodies (slot 93), written onto the disks once a query sees
    // state 5; a stopped clone writes nothing.
    std::vector<std::vector<uint8_t>> cloneBodies;
    // A destination move (slot 69, type 20): the task and its new 1128-byte
    // location, stored into its record once a query sees state 5 unstopped.
    std::vector<uint8_t> moveTaskId;
    std::vector<uint8_t> moveLocation;
};

// --- Stored tasks (SlotsTasks.cpp).
//
// Slot 83 takes a task container ({parts, index of {offset, size, tag},
// trailer {0x123ABC, index offset, count}}), keeps its parts and stores the
// task as the back end's 4315-byte record, made from the request (part 1):
// id, name, flags, stamp, schedule, image location, kind codes, image
// password and comment; a task of the same id is replaced. Slot 113 runs a
// stored task by id, slot 101 refuses (642) a name a stored task has
// (without letter case), slot 103 answers a stored task's record. Slot 108
// counts the stored tasks a filter selects and slot 109 answers as many of
// them as the request's count and the reply's room hold ({u32 n, records},
// in the order stored): filter mode 0 every task, mode 6 those whose
// category (record byte 2134) is bits 1-7 of the filter's byte 4; the
// continuous file backup (its fixed id) is never listed, slot 284 answers
// it alone (657 when it is not stored). Slot 112 deletes one by id. Unknown
// ids get 657. Slot 292 answers the tasks whose destination path (record
// byte 1004) starts with the request's path, without letter case, as many
// as the request's count (at least 1) and the reply's room hold; {u32 n}
// counts them all. Slots 303 and 304 answer a 36-byte runtime entry per
// stored task: `taskRuntime` where a test set one, else the task's id and
// zeros; 304 answers 8 and the needed count when the capacity is short.
// Runs of a stored task (SlotsTaskRun.cpp). Slots 113 and 114 put a stored
// task in state 2 (record byte 968), keep a start event and run it as
// operation type 2 (46 for the continuous file backup) through the task-run
// steps, besides the task's own type; the first query that sees its state 5
// stores state 3 and the run's result (byte 964) and keeps an end event.
// Slot 97 of type 11 naming a running task, or of type 46, stops it: state
// 4, result 26, an end event. A run is refused with 638 only when scripted.
// Slot 104 answers the data a task was stored with (`data`) within the
// header's room (8 when it is short), 657 for a record whose id is not
// stored. Slot 203 unpacks data of the stand-in's packing {u32 0x4B415053,
// u32 L, L bytes each XOR 0x5A} into the work buffer as {u32 L, L bytes};
// 87 for anything else, 8 when the work buffer is short.
// Slot 84 replaces a stored disk task (by the id beginning part 1 of its
// container; 657 for one not stored, 87 for a bad container or a part 1
// shorter than 11836 bytes): its data becomes the container (in the
// stand-in's packing when the old data was), its record takes the name,
// the schedule block, the image location, the comment and the size at 992
// from part 1. Slot 69 starts a destination move of a stored task as
// operation type 20; the query that sees its state 5 stores the new image
// location (path and account) in the record; slot 97 of type 20 stops it
// and nothing is stored.
// Slot 111 sets (1) or clears (0) bit 3 of the schedule flag word (byte
// 352). Slot 110 answers `enginePath`; slots 290 and 291 keep the lists they
// are sent (`pathItemLists`); 289 and 315 are journaled only.
// Each stored task keeps its event log (`events`): fixture `event` lines,
// and a start and an end per run. Slot 132 opens a query of a task's log
// and answers its first page, slot 133 the next from the query's cursor
// (`eventCursors`, by task id), at most the page size asked for (100) and
// the room; the page that reaches the end answers 264. Slot 134 ends the
// query. 657 for a task not stored, 87 for 133 without an open query.
// Slots 57, 58 and 61 name a task's image by the task's id in the place of
// the image id when its destination is the image's path; slot 81 answers
// the files of one version of it (2 for a key it lacks): the u64 values of
// each file at 24 and 580, as name the file's path, or under "Cloud\" the
// text "acct:KEY:" and the file's name. Slot 62 is journaled only.
// Slot 208 (header {10000, 0}, else 87) stores a task record as a scheduled
// task: it replaces the record of the stored task with its id, keeping the
// task's data and container size, or adds a task without data.
constexpr DWORD kSimRunStartCode = 0x40057;
constexpr DWORD kSimRunEndCode = 0x40065;
struct SimRunEvent {
    DWORD dwPhase;   // 0 start, 1 end, other values neither
    DWORD dwResult;  // the run's result at its end
    DWORD dwCode = kSimRunStartCode;  // the event code
    UINT64 u64Time = 0;
};

struct SimStoredTask {
    std::vector<uint8_t> record;                  // the _QM_TASK_INFO_ bytes
    std::vector<SimRunEvent> events;              // its runs' start and end events
    std::map<DWORD, std::vector<uint8_t>> parts;  // the container's parts by tag
    // The data the task was stored with, as slot 104 answers it: the tagged
    // container, or the plain request of a task sent without one; kept in
    // the stand-in's packing (sim_tasks::PackStoredData) when the record's
    // flag bit 0 is set. The record's u32 at 992 is its size + 184.
    std::vector<uint8_t> data;
    DWORD dwOperationType = 1;  // what a run of it reports as: 1 disk, 2 file backup
};

// --- Files of the machine (SlotsFileBackup.cpp).
//
// A small file tree with sizes, by Windows path. Slot 106 sizes a selection
// blob of the project's form (FileSelectionBlob.h) from it: the files whose
// path is a selected path or lies under one (without letter case), each
// counted once; a blob of another form gets the size of `sizeCalculation`.
// Slot 88 takes a file backup's task container (tags 1 to 3; part 1 at
// least an 11,832-byte block), stores the task as slot 83 does and runs it
// as operation type 2, ending with `dwTaskRunResult`; slot 113 runs it again
// as type 2.
struct SimFile {
    std::u16string path;
    UINT64 u64Size = 0;
};

// --- Mounted images, network accounts and folders, the OS version
// (SlotsCommon.cpp).
//
// Slot 55 answers the number of mounted images and as many of their records,
// in order, as the room allows. Slot 102 keeps an account per path; slot 77
// answers the account kept for a path or, failing that, for the nearest
// folder above it that has one (error 2 when there is none). Slots 25 and
// 26 connect a folder the model knows: one with an account set accepts only
// that user and password and refuses any other with its refusal code; a
// folder it does not know answers 67. Paths compare without letter case.
struct SimMountedImage {
    BYTE cIdent[32] = {};
    DWORD dwLetterIndex = 0;  // 0 = A
    _PT_INFO ptInfo{};
    std::u16string name;
    std::u16string imagePath;
};

struct SimNetAccount {
    std::u16string user;
    std::u16string password;
};

struct SimNetFolder {
    std::optional<SimNetAccount> account;  // unset: any account connects
    DWORD dwRefuseCode = 86;               // the answer to another account
};

// --- Network data of tasks (SlotsNetwork.cpp).
//
// Slot 190 answers the data kept for a task ({u32 count, as many of its
// bytes as the reply's room holds}; count 0 for a task without data). Slot
// 193 keeps the last block it was sent; slots 191 and 192 are journaled only.
using SimGuidKey = std::array<uint8_t, 16>;
// --- Images (SimImages.cpp, SlotsImage.cpp).
//
// The catalogue of backup images the back end can read, by path (looked up
// without letter case): each image has an id, may want its password, and
// holds versions, each with the disks stored in it. Slot 219 opens a session
// on a catalogued image and slot 220 closes it; slot 59 answers a version's
// stored partition records (its disks' allocated entries, disk after disk
// in the order stored), slot 82 the cluster bounds of one of them at a
// sector size and slot 79 a stored disk's layout blob (as slot 45 answers a
// live disk's). A request names the version by its key (the first u32) and
// the image by its id (or none, all zero); an unknown image or version
// answers 2, a wrong password 86, a reply without room 619 (slot 59, the
// count needed) or 8 (slots 82 and 79, the size needed) in the reply's first u32.
// The version and content slots (SlotsImageVersions.cpp) answer the
// versions (56, 57), the version files of every version in order (61), the
// information flags (58), the text (60), the type (80) and the OS version
// of a stored partition (67); an image with a read error answers it on each
// of them. Slot 58 answers the image's id, flag word and name. Slot 244
// names no image: it answers the model's volume paths.
// The check slots (63, 64, 178, 179, 251, 279; SlotsImageCheck.cpp) find
// the image their request names (path, image password, id) as the others
// do and start the check anew as the operation of type 6.
struct SimStoredDisk {
    SimDisk disk;            // as imaged: its record, its entries, its layout blob
    WORD wDiskValue = 0;     // byte 364 of each record
    bool bDiskTotal = true;  // the records carry the disk's total sectors (byte 372)
    std::map<DWORD, _IMAGE_OS_VERSION_REPLY> osVersions{};  // slot 67's, by partition number
};

// --- SQL Server instances and their databases (SlotsSql.cpp).
//
// Slot 295 answers the JSON requests of SqlNodeVocabulary.h from these:
// the instances in order, the databases of one instance, or one database of
// it by name (names compare exactly); a refresh counts in `dwSqlRefreshes`
// and makes `sqlAfterRefresh`, when set, the instances. The reply text and
// its terminator are written into the reply's data only when they fit its
// length; else the answer is 0x26B with the bytes needed in its first u32.
// The library's buffer is never resized. Fixture lines (SimDisks.cpp):
//   sqlinstance "name" [default]
//   sqldb "name" size=N [offline]      (a quote inside a quoted name doubled)
// a sqldb line belongs to the instance above it; a fixture with sqlinstance
// lines replaces the model's instances when it is loaded.
//
// Slot 299 (SlotsSqlBackup.cpp) takes a SQL Server backup's task container:
// part 1 the 11,832-byte block and the selection's JSON behind it
// (SqlNodeVocabulary.h), part 2 the device trigger, part 3 the schedule.
// A selection that does not parse, or a container or block that is short,
// answers 87; one naming an instance or a database the model lacks, or a
// database that is offline, 694, with nothing stored. Else the task is
// stored as slot 83 stores one, its image path moved into a folder named
// after the task ("D:\SQL\Sales.kri" becomes "D:\SQL\Sales\Sales.kri"),
// the catalogue gets an image at that path whose one version holds the
// selected databases (`SimImageVersion::sqlTree`), and the backup runs as
// operation type 49, as slot 113 runs it again.
struct SimSqlDatabase {
    std::u16string name;
    UINT64 u64Size = 0;
    bool bOnline = true;
};

struct SimSqlInstance {
    std::u16string name;
    bool bDefault = false;
    std::vector<SimSqlDatabase> databases;  // in the order the back end lists them
};

struct SimImageVersion {
    _QM_VERSION version{};
    std::vector<SimStoredDisk> disks;      // in the order the back end reports them
    std::vector<ImageVersionFile> files;   // slot 61's entries of the version (slot 58 counts
                                           // those of every version at its byte 76)
    std::vector<SimSqlInstance> sqlTree;   // the SQL Server databases a SQL backup stored
};

// --- The SQL Server restore (SlotsSql.cpp, SlotsSqlRestore.cpp).
//
// Slot 302 names the image a restore reads ({GUID, path, password}, found
// as FindImageFor finds one: 2 unknown, 86 a wrong password) and slot 78
// its version, by key. Slots 296 and 297 answer from the tree that version
// keeps (`SimImageVersion::sqlTree`, stored by slot 299 or set by a test)
// in the vocabulary of SqlNodeVocabulary.h; before slot 302 they answer
// 695, for a version the image lacks 2. Slot 298's values are kept in
// order. Slot 301 takes a request whose GUID and version (6848) are those
// of an image of the catalogue at its path (5720) (else 2) and whose
// selection names databases that version holds (else 694, 87 when it does
// not parse); it restores them in the order named into the model's
// instance of that name (made when missing; a database of that name is
// replaced, online), and runs as operation type 50. A database named in
// `failingDatabases` is not restored: with bit 1 of the flags word (6884)
// the others go on and the run ends with 696, else the restore stops there
// (with 696).
// The embedded default machine holds one such image, "D:\SQL\Sales\Sales.kri"
// (version 1: the default instance's Sales and master).
struct SimSqlRestoreModel {
    std::u16string imagePath;         // slot 302's image; empty before
    std::optional<DWORD> versionKey;  // slot 78's
    std::vector<DWORD> browseValues;  // slot 298's, in order
    std::vector<std::u16string> failingDatabases;
    std::vector<std::u16string> restored;  // the databases slot 301 restored, in order
};

// --- The Exchange tree stored in an image (SimImages.cpp, SlotsExchange.cpp).
//
// The Exchange slots name no image: they answer for the working image, the
// image of the last session slot 219 opened (or one a test names). Slot 176
// answers the image's root nodes (those without a parent key), slot 175 the
// children of the node with the key its request names, both as {u32 number
// of nodes, as many records as the room and the request allow}, so a count
// may exceed the records written. Slot 177 makes the node with that id the
// image's current node (an unknown id answers 2); slot 170 answers the
// current node's record (2 without one). No working image, or one the
// catalogue lacks, answers 2. A node's text fills a record's 260 characters
// at most and is then not terminated.
struct SimExchangeNode {
    DWORD dwId = 0;
    std::u16string key;        // what a child request names
    std::u16string parentKey;  // empty: a root node
    std::u16string text;       // the record's text
    DWORD dwFlags = 0;         // the record's flag word
};

// --- The live Exchange server (SlotsExchange.cpp, slot 167).
//
// Servers, storage groups, databases and mailboxes, each listed under its
// parent's first two values (the roots under (0, 0)). A count query (count
// field 0) answers 588 with the number of children in the reply's u32; a
// query for one node (count field 1) answers the first child; any other
// answers the children from the first index to the end index, as many as
// the room holds, with the number written in the u32. The size goes into
// the record's two hidden u32. Fixture lines (ParseSimFixture):
//   exchange <server|group|database|mailbox> name="text" key=A,B
//            [text="text"] [value=N] [size=N]
// A group belongs to the server above it, a database to the group above
// it, a mailbox to the database above it.
struct SimLiveExchangeNode {
    std::u16string name;
    std::u16string text;  // the second text
    DWORD dwValue1 = 0;   // with dwValue2 the key its children are listed under
    DWORD dwValue2 = 0;
    DWORD dwValue3 = 0;
    UINT64 u64Size = 0;
    DWORD dwParentKey1 = 0;
    DWORD dwParentKey2 = 0;
};

// --- Searching an image and restoring files out of it (SlotsFileRestore.cpp).
//
// Slots 70 and 281 keep the search request whole and start the search anew
// (operation type 18): the files of the image version the request names
// (the image path at 5720, the version key at 6848) whose name (after the
// last backslash) matches a pattern of the filter at 7540 ('*' and '?',
// without letter case) become the matches. The filter is read in the
// layout of the "MatchStr" stand-in (a 56-byte head with the length at 8
// and the count at 12, then the 2988-byte items, pattern at 940). Slot 71
// writes the page: the scripted one below when set, no more of it than
// the size the buffer names; else {u32 number of matches, one path of 260
// characters per match as far as the room goes}, answering 619 when some
// do not fit. Slot 282 keeps the disk restore's request and starts
// operation type 3; slot 92 keeps the file restore's and starts operation
// type 4 as a task run that ends with result 0. Slots 74 and 78 are
// journaled only.
struct SimFileRestore {
    std::vector<uint8_t> searchRequest;       // the last request of slot 70 or 281
    DWORD dwSearchSlot = 0;                   // which of the two sent it
    std::vector<std::u16string> matches;      // what the last search found
    std::vector<uint8_t> resultPage;          // what slot 71 answers when set
    std::vector<uint8_t> restoreRequest;      // the last request of slot 282
    std::vector<uint8_t> fileRestoreRequest;  // the last request of slot 92
};

// The entries of slot 71's own page: a path of 260 characters.
constexpr size_t SIM_SEARCH_RESULT_PATH_CHARS = 260;

// --- Exchange restores out of an image (SlotsExchangeRestore.cpp).
//
// Slot 73 checks an image check record (GUID at 0, path at 16, password at
// 536) against the catalogue: an unknown image or another GUID 2, a wrong
// password 86. Slots 172 and 228 check the request's image the same way
// (GUID at 0, path at 5720, password at 7478) and its version key (at
// 6848; unknown: 2), keep the request whole and start the restore as
// operation type 27 (slot 172) or 35 (slot 228), which ends in state 5 with
// result 0. A request shorter than its 8,254-byte record answers 87.
struct SimExchangeRestore {
    std::vector<uint8_t> request;  // the last request a start slot took
    DWORD dwSlot = 0;              // the slot that took it
};

// --- The mail tree stored in an Outlook mail image (SlotsOutlookMail.cpp).
//
// Slots 248 and 247 answer the working image's top folders (those without
// a parent path) and the subfolders of the folder path a request names,
// as {u32 number of folders, as many 1,580-byte MailImageNodeRecords as
// the room and the request allow}; slot 249 makes the folder with that id
// the image's current folder (an unknown id answers 2). Slot 246 checks an
// image check record as slot 73 does; slot 250 checks the request's image
// and version as slot 172 does (its 8,646-byte record, 87 when shorter),
// keeps it in SimMachine::exchangeRestore and runs operation type 37.
// Slot 242 stores the task of its container as slot 171 does and runs it
// as type 36; slot 243 starts the size calculation (type 38) with the
// bytes of the open-able client's folders the items name, each with its
// subfolders.
struct SimMailImageNode {
    DWORD dwId = 0;
    std::u16string path;        // what a child request names
    std::u16string parentPath;  // empty: a top folder
    std::u16string name;
    UINT64 u64Size = 0;
};

struct SimImage {
    GUID imageId{};
    std::u16string password;  // empty: none wanted
    std::vector<SimImageVersion> versions;
    std::u16string text;    // slot 60
    DWORD dwType = 0;       // slot 80
    DWORD dwInfoFlags = 0;  // slot 58, the u32 at byte 44
    std::u16string name;    // slot 58, at byte 100 (cut to its 80 characters)
    DWORD dwReadError = 0;  // not 0: the version and content slots answer it (48)
    std::vector<SimExchangeNode> exchangeNodes;  // in the order the back end lists them
    std::optional<DWORD> exchangeCurrentNode;     // the id slot 177 chose
    std::vector<SimMailImageNode> mailNodes;      // an Outlook mail image's folders
    std::optional<DWORD> mailCurrentNode;         // the id slot 249 chose

    SimImageVersion* FindVersion(DWORD dwKey) {
        for (auto& v : versions)
            if (v.version.dwKey == dwKey) return &v;
        return nullptr;
    }
};

// --- Phones (SlotsPhone.cpp).
//
// Slot 271 answers the number of phones, slot 273 as many of their records
// as the room holds ({u32 n, records}), slot 272 the record of an index
// (782 outside the list). Slot 274 makes `phonesAfterRefresh`, when set, the
// phones. Slot 278 answers the model's record of the phone of the record's
// serial with its agent marked installed (`dwAgentInstalled` at 1116), 2 for
// a phone the model does not have. Slot 276 takes a phone backup request (at
// least 13,088 bytes, else 87), stores its task and runs it as operation
// type 44, ending with `dwTaskRunResult`; slot 113 runs it again as type 44.
// Slot 277 keeps a phone restore request (at least 9,916 bytes, else 87) in
// `phoneRestoreRequest` and runs it as operation type 45.

// --- The management console this computer's back end is connected to
// (SlotsConsole.cpp).
//
// Slot 14 writes the connection record: the name (its first 64 bytes, with
// no NUL when it has 64 or more) and the port, 68 bytes whatever buffer it
// is given. Slot 184 signs in `account` (another user or password: 0x2AD);
// while `heldBy` names another console it refuses with `dwHeldCode` (0x603
// or 0x604) and writes that name into the reply as wide text. Slot 13 signs
// out (also when nothing is signed in). With `bSessionKept` (an agent that
// keeps the console's session) slot 185 with this console's connection
// record signs it out too, and a managed computer's policy slots 196 to 202
// answer 5 while it is not signed in. Slot 159 (an FTP
// destination) answers `dwFtpResult`. Secrets sent stay in the journal only.
struct SimConsole {
    std::string connectionName = "console01.lab.example";
    DWORD dwPort = 6864;
    SimNetAccount account{u"admin", u"Console#Pass1"};
    std::u16string heldBy;
    DWORD dwHeldCode = 0x603;
    bool bSignedIn = false;
    bool bSessionKept = false;
    DWORD dwFtpResult = 0;
};

// --- The computers this computer manages as a console
// (SlotsManaged.cpp). A command pack connected (slot 5, the address at 8)
// to a computer's `address` answers slots 6, 12 to 14, 184, 185, 196, 197
// and 200 from that computer, and its calls carry the address in the
// journal. Slot 5 answers `dwConnectResult` after `dwConnectDelayMs` on the
// platform clock (`bConnectBlocks`: held until ReleaseConnects); an address
// no computer has answers 622 while the model is active. Slot 12 writes
// `record` as it stands, or one built from the fields (port 6864, agent
// bytes 1 to 20), and answers `dwRecordResult`. Slot 196 answers the number
// of `policies` (`reportedPolicies` instead when set), slot 200 their keys
// (as many as the room takes, the number in the count), slot 197 a policy's
// data (8 when it does not fit, 2 for an unknown GUID). Slot 201 stores a
// policy (replacing one of its GUID), 198 marks a stored one applied, 199
// unmarks it, 202 removes it (2 for a GUID not stored). `failing` answers a
// slot of this computer with a code of its own before the model does.
struct SimPolicy {
    GUID id{};
    std::vector<uint8_t> data;  // its size is the key's
    bool bApplied = false;      // slot 198 of a managed computer
};
struct SimManagedComputer {
    std::string name;
    std::string key;
    std::string address;
    bool bInHostTable = true;  // the name resolves to the address
    bool bDiscovered = false;  // this computer's back end reports it (slot 7)
    DWORD dwConnectResult = 0;
    DWORD dwConnectDelayMs = 0;
    bool bConnectBlocks = false;
    SimConsole console;  // the agent's console login, as for this computer's
    DWORD dwRecordResult = 0;
    std::vector<uint8_t> record;  // 216 bytes as slots 7 and 12 give them (empty: built)
    std::vector<SimPolicy> policies;
    std::optional<DWORD> reportedPolicies;
    std::map<DWORD, DWORD> failing;  // slot -> result code, for slots 196 to 202
};
// Slot 7 of this computer's back end lists the discovered computers, into
// the caller's array as far as its count allows, the number (or
// `reportedCount`) in the count, only while `bActive`: before that it reads
// neither argument (the root object passes values of the GUI's on).
// Slots 204 and 207 answer `localPolicies`, the policies stored here; 205
// stores one (replacing one of its GUID), 206 deletes one (2 when unknown).
struct SimManagedNetwork {
    bool bActive = false;
    std::vector<SimManagedComputer> computers;
    std::optional<DWORD> reportedCount;
    std::vector<SimPolicy> localPolicies;

    SimManagedComputer* FindByAddress(std::string_view address);
};
// The 216-byte record of a computer as its agent reports it.
std::vector<uint8_t> SimComputerRecord(const SimManagedComputer& computer);
// A policy of `cb` bytes (at least 16) whose data begins with its GUID.
inline SimPolicy SimMakePolicy(const GUID& id, size_t cb) {
    SimPolicy policy;
    policy.id = id;
    policy.data.assign(cb < sizeof id ? sizeof id : cb, 0);
    std::memcpy(policy.data.data(), &id, sizeof id);
    for (size_t i = sizeof id; i < policy.data.size(); ++i)
        policy.data[i] = static_cast<uint8_t>(i * 5 + 1);
    return policy;
}

// A drive that can take a boot medium (slot 52), backed by the platform's
// boot-media device layer when slot 51 or the BootDriver engine writes it.
struct SimBootDrive {
    DWORD dwDevice = 0;
    BYTE cMediaType = 0x10;  // 0x10 USB drive, 0x20 optical drive, any other as given
    WORD wFlags = 0;
    std::u16string name;
};

struct SimMachine {
    // The 4716-byte common context handed to the library.
    std::vector<uint8_t> commonContext;
    std::vector<SimDisk> disks;  // in the order the back end reports them
    // The boot-media drives, in the order slot 52 lists them: by default a
    // USB drive (2) and an optical drive (3); the platform's device layer
    // knows them (PublishBootDrives).
    std::vector<SimBootDrive> bootDrives;
    // The operations, by operation type.
    std::map<DWORD, SimOperation> operations;
    // The folder slot 169 answers.
    std::u16string exchangePath = u"C:\\ExchangeServer\\Bin";
    // The live Exchange server tree, in the order slot 167 lists it.
    std::vector<SimLiveExchangeNode> liveExchange;
    // The Exchange accounts slot 166 accepts (SlotsExchangeBackup.cpp): a
    // check passes when a user name is one of them and the password is its
    // own, or empty (the user alone is checked); else error 1326.
    std::vector<SimNetAccount> exchangeAccounts{{u"Administrator", u"Exchange#Pass1"}};
    std::vector<SimMountedImage> mountedImages;
    std::map<std::u16string, SimNetAccount> pathAccounts;  // by path, as slot 102 kept them
    std::map<std::u16string, SimNetFolder> netFolders;     // by path
    // The back end's operating system (slot 186): Windows 10 build 19045,
    // a workstation, by default.
    OSVERSIONINFOEXW osVersion{};
    DWORD dwDeviceState = 0;  // slot 195
    // The values slots 313 and 314 answer (SlotsRoot.cpp).
    DWORD dwEngineValueA = 0x313;
    DWORD dwEngineValueB = 0x314;
    // The 64-byte block slot 107 answers (SlotsBackup.cpp).
    std::vector<uint8_t> backupBlock64;
    std::map<SimGuidKey, std::vector<uint8_t>> networkData;  // by task GUID
    std::optional<std::vector<uint8_t>> lastNetworkBlock;    // slot 193's
    // The catalogue of images, by path.
    std::map<std::u16string, SimImage> images;
    std::vector<SimStoredTask> storedTasks;  // in the order they were stored
    // Open event queries: task id -> the next event answered.
    std::map<std::vector<uint8_t>, size_t> eventCursors;
    UINT64 u64EventClock = 1798761600;  // the time of the next run event; 60 more for each event
    // Runtime entries (the 36-byte TASK_RUNTIME_ENTRY) a test set, by task id.
    std::map<SimGuidKey, std::vector<uint8_t>> taskRuntime;
    // The result the next task runs end with (0: success).
    DWORD dwTaskRunResult = 0;
    // The engine folder slot 110 answers.
    std::u16string enginePath = u"C:\\Program Files\\Engine";
    // The lists slots 290 and 291 were sent, in order.
    struct PathItemList {
        DWORD dwSlot;
        std::u16string path;
        DWORD dwOption;  // slot 290's; 0 for 291
        std::vector<SimGuidKey> ids;
    };
    std::vector<PathItemList> pathItemLists;
    SimConsole console;
    SimManagedNetwork managed;  // the computers this console manages
    std::vector<std::u16string> imageVolumePaths;  // slot 244
    // The images kept in the secure backup partition (slots 217 and 218,
    // SlotsSecure.cpp): their paths, with the device prefix "\\.\", and the
    // first byte of each record's description.
    struct SecureImage {
        std::u16string path;
        BYTE cDescription = 0;
    };
    std::vector<SecureImage> secureImages;
    SimSnapshots snapshots;  // the system snapshots (SimSnapshots.h)
    SimLogs logs;            // the log records (SimLogs.h)
    SimDestinations destinations;  // mail, NAS devices, cloud (SimDestinations.h)
    SimDevices devices;            // tape drives, the PXE service (SimDevices.h)
    // What the next size calculations (slot 106) go through.
    SimSizeCalculation sizeCalculation;
    std::vector<SimFile> files;  // the file tree slot 106 sizes selections from
    std::u16string workingImage;  // the Exchange slots' image, by path
    SimFileRestore fileRestore;
    SimExchangeRestore exchangeRestore;
    SimFileSearchModel fileSearch;  // the images' file lists (SimFileSearch.h)
    SimFolderModel folders;       // the folder listings (SimFolders.h)
    SimVMModel vm;                // slots 255 to 270 (SimVMModel.h)
    SimRestoreModel restore;      // slots 74, 160 and 161 (SimRestoreModel.h)
    SimCloneModel clone;          // slot 93 (SimCloneModel.h)
    SimSqlRestoreModel sqlRestore;  // slots 296 to 298, 301 and 302
    SimMailModel mail;            // slots 235 to 241 (SimMail.h)
    // Take the place of `disks` at the next rescan (slot 31); the rest of
    // the model stays as it is then.
    std::optional<std::vector<SimDisk>> disksAfterRescan;
    std::vector<ANDROID_DEVICE_INFO> phones;  // in the order the back end reports them
    std::optional<std::vector<ANDROID_DEVICE_INFO>> phonesAfterRefresh;
    std::vector<uint8_t> phoneRestoreRequest;  // the last request of slot 277
    // The last request of slot 68 (its 9692 bytes; a null one is 87), which runs
    // as operation type 17.
    std::vector<uint8_t> convertRequest;
    std::vector<SimSqlInstance> sqlInstances;  // in the order the back end lists them
    std::optional<std::vector<SimSqlInstance>> sqlAfterRefresh;
    DWORD dwSqlRefreshes = 0;

    SimDisk* FindDisk(DWORD dwDiskNo) {
        for (auto& d : disks)
            if (d.info.dwDiskNo == dwDiskNo) return &d;
        return nullptr;
    }

    // The image of a path, found without letter case; null when unknown.
    SimImage* FindImage(std::u16string_view path);
    // The image a request names: by path, by id unless the request's is all
    // zero (the image's, or that of a stored task whose destination is the
    // path), and with its password: 0, else 2 (unknown) or 86 (wrong
    // password).
    bool IsTaskAt(const GUID& taskId, std::u16string_view path) const;
    DWORD FindImageFor(std::u16string_view path, std::u16string_view password, const GUID& id,
                       SimImage** ppOut);

    // The embedded default machine.
    static SimMachine Default();
    // Hands the boot-media drives to the platform's device layer, each
    // marked when the model disk of its number holds the system or boot
    // partition.
    void PublishBootDrives() const;
};

// Reads fixture text (format above) into `out`; false with the reason and
// the line, leaving `out` unchanged.
bool ParseSimDisks(std::string_view text, std::vector<SimDisk>& out, std::string* pError);
// The same, with the live Exchange lines into `pExchange` (set only when
// the text has such lines; null: they are refused).
bool ParseSimFixture(std::string_view text, std::vector<SimDisk>& out,
                     std::optional<std::vector<SimLiveExchangeNode>>* pExchange,
                     std::string* pError);
// The same, with the mail lines (SimMail.h) into `pMail` (set only when
// the text has such lines).
bool ParseSimFixture(std::string_view text, std::vector<SimDisk>& out,
                     std::optional<std::vector<SimMailClient>>* pMail, std::string* pError);
// The live Exchange server of the embedded default machine.
std::vector<SimLiveExchangeNode> DefaultSimLiveExchange();
// The same text, also with its console line (none: `console` left empty):
//   console [name="text"] [port=N] [user="text"] [password="text"]
//           [held="text"] [heldcode=N] [ftp=N]
// The machine's console (SimConsole) as the line gives it, the rest as by default.
bool ParseSimFixture(std::string_view text, std::vector<SimDisk>& disks,
                     std::optional<SimConsole>& console, std::string* pError);
// The same, also keeping the SQL Server instances of the text (left unset
// when it names none).
bool ParseSimMachineText(std::string_view text, std::vector<SimDisk>& disks,
                         std::optional<std::vector<SimSqlInstance>>& sql, std::string* pError);
// The disks of the embedded default machine.
std::vector<SimDisk> DefaultSimDisks();
// The SQL Server instances of the embedded default machine.
std::vector<SimSqlInstance> DefaultSimSqlInstances();
// A phone record of the model: name, serial, address and port.
ANDROID_DEVICE_INFO SimPhone(std::u16string_view name, std::u16string_view serial,
                             std::string_view ip, DWORD dwPort);
// The OS version of the embedded default machine.
OSVERSIONINFOEXW SimDefaultOSVersion();
// The layout blob answered for a disk: {u32 count, u32 disk number, entries}.
std::vector<uint8_t> SimLayoutBlobOf(const SimDisk& disk);
// A partition record counted in sectors of another size (0: its own).
_PT_INFO SimPartitionAtSectorSize(const _PT_INFO& pt, DWORD dwBytesPerSector);
// The cluster bounds answered for a partition at a sector size (0: its own).
SimClusterBounds SimClusterBoundsOf(const SimPartition& part, DWORD dwBytesPerSector);
// The cluster-bounds answer of a partition at a sector size (0: its own).
_PT_CLUSTER_BOUNDS_REPLY SimClusterBoundsReplyOf(const SimPartition& part, DWORD dwBytesPerSector);
// A partition of a stored disk as the image's records hold it: flags-2 bit 2
// marks a partition of a dynamic disk there, not the live MBR type mark.
_PT_INFO SimImagedPartition(const SimStoredDisk& stored, const _PT_INFO& live);
// The partition records stored in an image version, as slot 59 answers them.
std::vector<_IMAGE_PT_INFO> SimImageRecordsOf(const SimImageVersion& version);
// The Exchange nodes of an image under a parent key (empty: the roots), in
// order.
std::vector<const SimExchangeNode*> SimExchangeChildrenOf(const SimImage& image,
                                                          std::u16string_view parentKey);
// The 524-byte record of a node, its text cut to the field.
_EXCHANGE_IMAGE_NODE SimExchangeRecordOf(const SimExchangeNode& node);
// An image of one version holding these disks as they are.
// The default machine's Exchange image, "D:\Backups\Exchange.kri": two
// versions of the machine's disks (keys 1 and 2, a week apart) and the tree
// of one server, its storage group, two databases and three mailboxes.
SimImage SimDefaultExchangeImage(const std::vector<SimDisk>& disks, std::u16string_view path);
// The default machine's Outlook mail image, "D:\Backups\Mail.kri": two
// versions, the folders of a Microsoft Outlook store.
SimImage SimDefaultMailImage(const std::vector<SimDisk>& disks, std::u16string_view path);
SimImage SimImageOfDisks(const std::vector<SimDisk>& disks, const _QM_VERSION& version,
                         const GUID& imageId);
