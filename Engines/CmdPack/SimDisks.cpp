// The disks of the machine model: the fixture reader, the embedded default
// machine, and the answers the back end derives from the partitions (layout
// blobs and cluster bounds).
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <utility>

#include "CmdPack/SimBackend.h"
#include "CmdPack/SimTasks.h"
#include "AndroidRecords.h"
#include "DiskBackupRecords.h"
#include "FileBackupRecords.h"
#include "FileSelectionBlob.h"
#include "ICloud.h"
#include "INASList.h"
#include "Platform.h"
#include "ProgressInfo.h"
#include "TaskInfo.h"

namespace {

// Holds the default disks as fixture text in the same line format a loaded text uses, so
// DefaultSimDisks sends it through FixtureReader like any other. Order carries meaning: part and
// free lines join the disk line above them and start where the previous entry ends. On disk 0 the
// first part starts at 2048, the second at 2048 + 1124352 = 1126400, and the closing free entry
// takes what is left up to sector 500118192. A mistake here makes the whole text fail and the
// default machine come up without disks.
constexpr char kDefaultDisks[] = R"(
# Disk 0: the system disk, MBR.
disk 0 mbr sectors=500118192 bus=11 signature=0x5EED0001 model="SIM SATA SSD 256GB"
part sectors=1124352 fs=ntfs used=71680 label="System Reserved" flags=boot,active
part sectors=204800000 fs=ntfs used=83886080 letter=C label="System" flags=system
part sectors=209715200 fs=ntfs used=41943040 letter=D label="Data"
free sectors=rest
# Disk 1: a data disk, GPT.
disk 1 gpt sectors=1953525168 bus=1 signature=0x5EED0002 model="SIM SCSI HDD 1TB"
part sectors=532480 fs=fat32 used=61440 label="EFI" type=2 extra=1,0
part sectors=32768 label="Reserved" type=4
part sectors=1000000000 fs=ntfs used=314572800 letter=E label="Backup"
free sectors=rest
)";

// The live Exchange server of the default machine.
constexpr char kDefaultExchange[] = R"(
exchange server name="EX01" text="ex01.example.test" key=1,0 value=1
exchange group name="First Storage Group" text="EX01\First Storage Group" key=1,1 value=2
exchange database name="Mailbox Database" text="EX01\First Storage Group\Mailbox Database" key=1,11 value=3 size=52428800
exchange mailbox name="Administrator" text="admin@example.test" key=1,111 value=4 size=10485760
exchange mailbox name="Alice Archer" text="alice@example.test" key=1,112 value=4 size=20971520
exchange mailbox name="Bob Baker" text="bob@example.test" key=1,113 value=4 size=8388608
exchange database name="Public Folder Database" text="EX01\First Storage Group\Public Folder Database" key=1,12 value=3 size=4194304
exchange group name="Second Storage Group" text="EX01\Second Storage Group" key=1,2 value=2
exchange database name="Archive Database" text="EX01\Second Storage Group\Archive Database" key=1,21 value=3 size=104857600
)";

// The mail clients of the default machine: one of each kind.
constexpr char kDefaultMail[] = R"(
mailclient name="Outlook Express 6.00.2900" value=6
mailfolder id=1 name="Local Folders"
mailfolder id=2 parent=1 name="Inbox" items=3 size=4096
mailfolder id=3 parent=1 name="Sent Items" items=2 size=2048
mailfolder id=4 parent=1 name="Deleted Items"
mailclient name="Microsoft Outlook 2007" value=12
mailfolder id=1 name="Personal Folders"
mailfolder id=2 parent=1 name="Inbox" items=4 size=16384
mailfolder id=3 parent=2 name="Projects"
mailitem name="Plan for the new office" size=65536
mailfolder id=4 parent=1 name="Calendar" items=2 size=1024
)";

// The SQL Server instances of the default machine: the default instance with
// its system database and two user databases, one of them offline, and a
// named instance with one.
constexpr char kDefaultSql[] = R"(
sqlinstance "MSSQLSERVER" default
sqldb "master" size=6291456
sqldb "Sales" size=524288000
sqldb "Archive" size=2147483648 offline
sqlinstance "REPORTING"
sqldb "Reports" size=104857600
)";

// Added in Task to the length of the task's data to give the record's dwContainerSize; data of
// 1000 bytes is recorded as 1184.
constexpr DWORD kCommandPacketHeader = 184;  // the stored size counts the packet header
// StoredDataOf brings part 1 of the container to exactly this length before it appends the
// selection text, so the text starts at a fixed offset.
constexpr size_t kSqlBlockSize = 11832;       // a SQL Server task's block
constexpr DWORD kSqlBackupOperationType = 49;
// Task tests the schedule's dwKind against this range, both ends included, to choose the phone
// request instead of a disk backup request.
constexpr DWORD kFirstPhoneType = 33;  // the schedule types of phone backup tasks
constexpr DWORD kLastPhoneType = 36;
// The limit is 1,048,576 bytes. Read refuses longer text, and LoadMachineFile reads one byte more
// than this so that a longer file is noticed.
constexpr size_t kMaxText = 1 << 20;
constexpr size_t kMaxMailClients = 64;
constexpr size_t kMaxMailFolders = 10000;
// The limit counts the items of all clients in one text together, not those of one folder or
// client; m_mailItems keeps the running total.
constexpr UINT64 kMaxMailItems = 1000000;
constexpr size_t kMaxExchangeNodes = 100000;
constexpr size_t kMaxDisks = 32;
constexpr size_t kMaxTasks = 64;
// FileStoredDataOf pads the file task block with zeros to this length, so the selection of the
// continuous task starts at this offset.
constexpr size_t kContinuousBlockSize = 12390;  // the continuous task's block
constexpr size_t kMaxEntries = 128;
constexpr size_t kMaxSqlInstances = 64;
constexpr size_t kMaxSqlDatabases = 1024;
// The start sector of a disk's first entry when its line has no start=; later entries default to
// the end of the entry before.
constexpr UINT64 kFirstStart = 2048;
// Taken off the end of a GPT disk when an entry is sized with sectors=rest. An explicit sectors=
// is checked against the whole disk instead.
constexpr UINT64 kGptTail = 33;  // the backup table at the end of a GPT disk

// One blank-separated word of a fixture line. bHasValue tells "name=" (a value that is empty) from
// plain "name" (no value), which the directives treat differently: most words need a value, while
// words such as offline or disabled must not have one.
struct Word {
    std::string key;    // before "=", or the whole word
    std::string value;  // after "=" (quotes removed)
    bool bHasValue = false;
};

// Splits a line into words (a quoted part may hold blanks, and "" for a
// quote); false for a quote that does not close.
bool SplitLine(std::string_view line, std::vector<Word>& words) {
    // The vector is the caller's and is reused from line to line, so the words of the previous
    // line are dropped first. A blank or comment line leaves it empty and still returns true.
    words.clear();
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
        // A # starts a comment only where a word would begin. Inside a word, as in a#b, or inside
        // quotes it is an ordinary character.
        if (i >= line.size() || line[i] == '#') break;
        Word w;
        // Characters go to the key until the first unquoted "=", then to the value. Quotes may
        // open anywhere in a word, so name="a b"c yields the value "a bc".
        std::string* pPart = &w.key;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') {
            char c = line[i++];
            // Only the first unquoted "=" splits the word; a later one belongs to the value, so
            // text=a=b has the value "a=b". An "=" inside quotes never gets here and does not
            // split.
            if (c == '=' && !w.bHasValue) {
                w.bHasValue = true;
                pPart = &w.value;
            } else if (c == '"') {
                // Inside quotes a doubled quote stands for one.
                size_t end = line.find('"', i);
                // Each pass handles one doubled quote. For "a""b" the first pass finds the quote
                // after a, sees another behind it, appends a and one quote, and goes on at b; the
                // next quote found stands alone and ends the loop.
                for (; end != std::string_view::npos && end + 1 < line.size() &&
                       line[end + 1] == '"';
                     end = line.find('"', i)) {
                    pPart->append(line.substr(i, end - i + 1));
                    i = end + 2;
                }
                // No closing quote was found up to the end of the line. Quoted text cannot run
                // over a line break, because Read passes one line at a time.
                if (end == std::string_view::npos) return false;
                pPart->append(line.substr(i, end - i));
                i = end + 1;
            } else {
                pPart->push_back(c);
            }
        }
        // A word may be empty when it was written as a pair of quotes; SqlName refuses such a name
        // itself.
        words.push_back(std::move(w));
    }
    return true;
}

// A date of the form YYYY-MM-DD.
bool ParseDate(const std::string& s, unsigned& y, unsigned& mo, unsigned& d) {
    // Year, month and day need not be padded, so 2025-1-2 reads the same as 2025-01-02. The year
    // takes at most four digits, which lets callers keep it in 16 bits.
    return std::sscanf(s.c_str(), "%4u-%2u-%2u", &y, &mo, &d) == 3 && mo >= 1 && mo <= 12 &&
           d >= 1 && d <= 31;
}

// Reads an unsigned decimal or 0x number; signs, blanks and any other character are refused. The
// output is written only on success, so a caller's earlier value survives a failed parse.
bool ParseNumber(const std::string& s, UINT64& out) {
    if (s.empty()) return false;
    unsigned base = 10;
    size_t i = 0;
    // The prefix counts only with at least one digit after it. "0x1F" gives 31, while "0x" alone
    // stays decimal and fails at the x.
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) base = 16, i = 2;
    UINT64 v = 0;
    for (; i < s.size(); ++i) {
        char c = s[i];
        unsigned d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return false;
        // Tests before multiplying, so v * base + d cannot wrap. In decimal, 18446744073709551615
        // still passes, since 1844674407370955161 equals (max - 5) / 10; with a last digit of 6
        // the quotient drops by one and the number is refused.
        if (v > (UINT64(-1) - d) / base) return false;
        v = v * base + d;
    }
    out = v;
    return true;
}

// A flag's name in fixture text and the bit it sets; ParseFlags looks names up in a table of
// these.
struct NamedBit {
    const char* name;
    DWORD bit;
};

// Disk combines these bits into wFlags with those of the disk's style, cast to 16 bits, so a bit
// added here has to fit a WORD.
constexpr NamedBit kDiskFlags[] = {
    {"bad", DISK_FLAG_BAD},         {"dynamic", DISK_FLAG_DYNAMIC},
    {"offline", DISK_FLAG_OFFLINE}, {"readonly", DISK_FLAG_READ_ONLY},
    {"state5", DISK_FLAG_STATE5},   {"protected", DISK_FLAG_PROTECTED},
    {"vhd", DISK_FLAG_HAS_VHD},     {"mounted", DISK_FLAG_IMAGE_MOUNTED},
};
// Partition flags: the byte at 316 below 0x100, flags 2 shifted up by 8, the
// sector word's bits shifted up by 8 as well (bits 16 and 17 -> 24, 25).
constexpr NamedBit kPartFlags[] = {
    {"state0", PT_FLAG_STATE0},
    {"boot", PT_FLAG_BOOT},
    {"system", PT_FLAG_SYSTEM},
    {"primary", PT_FLAG_PRIMARY},
    {"logical", PT_FLAG_LOGICAL},
    {"readonly", PT_FLAG_READ_ONLY},
    {"state6", PT_FLAG_STATE6},
    {"state7", PT_FLAG_STATE7},
    {"hidden", DWORD(PT_FLAG2_HIDDEN) << 8},
    {"sbs", DWORD(PT_FLAG2_SECTOR_BY_SECTOR) << 8},
    {"state5", DWORD(PT_FLAG2_STATE5) << 8},
    {"active", DWORD(PT_FLAG2_ACTIVE) << 8},
    {"state9", DWORD(PT_FLAG2_STATE9) << 8},
    {"offline", DWORD(PT_FLAG2_OFFLINE) << 8},
    {"vhd", DWORD(PT_FLAG2_HAS_VHD) << 8},
    {"mounted", DWORD(PT_FLAG2_DISK_MOUNTED) << 8},
    {"encrypted", PT_SECTOR_ENCRYPTED << 8},
    {"state17", PT_SECTOR_STATE17 << 8},
};

// The names accepted by fs= on a part line. A file system without a name here can still be given
// as a number up to 255, since Entry falls back to Number when the lookup finds nothing.
constexpr struct {
    const char* name;
    BYTE code;
} kFileSystems[] = {
    {"unformatted", FS_UNFORMATTED},
    {"fat12", FS_FAT12},
    {"fat16", FS_FAT16},
    {"fat32", FS_FAT32},
    {"ntfs", FS_NTFS},
    {"ext2", FS_EXT2},
    {"ext3", FS_EXT3},
    {"exfat", FS_EXFAT},
    {"bitlocker", FS_BITLOCKER},
    {"udf", FS_UDF},
    {"refs", FS_REFS},
    {"unallocated", FS_UNALLOCATED},
};

// Turns a comma-separated list such as "boot,active" into the OR of its bits. The table's size is
// deduced, so the disk and partition tables share this code.
template <size_t N>
bool ParseFlags(const std::string& list, const NamedBit (&names)[N], DWORD& out) {
    // Starting from zero means a list replaces what out held before; on a part line a second
    // flags= therefore overrides the first. An empty list is valid and gives 0.
    out = 0;
    std::stringstream ss(list);
    std::string item;
    while (std::getline(ss, item, ',')) {
        auto it = std::find_if(std::begin(names), std::end(names),
                               [&](const NamedBit& n) { return item == n.name; });
        // An unknown or differently cased name fails the whole list. By then out may hold the bits
        // of earlier names, so callers use it only after true.
        if (it == std::end(names)) return false;
        out |= it->bit;
    }
    return true;
}

// A deterministic id, so that fixtures and tests can name it.
GUID MakeId(DWORD a, DWORD b) {
    // The disk or image number goes into Data1 and the second argument into Data2, cut to 16 bits.
    // Disk 1 with partition 2 gives Data1 0x5EED0001 and Data2 2.
    GUID g{};
    g.Data1 = 0x5EED0000u + a;
    g.Data2 = static_cast<uint16_t>(b);
    g.Data3 = 0x4000;
    // Each byte is the low eight bits of the sum: for a = 1 and b = 2 the eight bytes run from
    // 0x12 to 0x19. Changing the formula changes the ids of every fixture machine.
    for (int i = 0; i < 8; ++i) g.Data4[i] = static_cast<uint8_t>(a * 16 + b + i);
    return g;
}

// Writes a partition label as UTF-16 into the record. The length limit is in UTF-16 units after
// conversion, not in bytes of the fixture text.
bool SetLabel(const std::string& utf8, _PT_INFO& pt) {
    std::u16string wide = Utf8ToWide(utf8);
    // The label must be strictly shorter than the limit. No terminator is copied; the record was
    // zeroed when it was made, so the unit after the label is already zero.
    if (wide.size() >= PT_LABEL_USABLE_CHARS) return false;
    std::memcpy(pt.szLabel, wide.data(), wide.size() * sizeof(WCHAR));
    return true;
}

// Parses one fixture text line by line into its own members and hands them over after the last
// line succeeded. The Take...Into calls belong before Read, because Read stores through the
// pointers they set; TakeImages, TakeImageFiles, TakeLogs and TakeFiles belong after it, since
// they move out what it gathered. Line number and collected items are not reset, so each text gets
// a reader of its own.
class FixtureReader {
public:
    // With `pExchange` null, exchange lines are refused.
    bool Read(std::string_view text, std::vector<SimDisk>& out,
              std::optional<std::vector<SimLiveExchangeNode>>* pExchange, std::string* pError,
              std::vector<SimStoredTask>* pTasks = nullptr,
              std::optional<SimConsole>* pConsole = nullptr,
              std::optional<std::vector<SimSqlInstance>>* pSql = nullptr,
              std::optional<SimDestinations>* pDestinations = nullptr) {
        // A null pExchange does not skip exchange lines but makes them fail as an unknown
        // directive, unlike mail, SQL Server or tape lines, which are parsed and dropped when
        // nobody takes them.
        m_bExchangeAllowed = pExchange != nullptr;
        if (text.size() > kMaxText) return Fail(pError, "fixture text too large");
        size_t pos = 0;
        // The bound includes text.size() so that an empty text, or the empty piece behind a final
        // line break, is still handled as one empty line; the npos test below ends the loop.
        while (pos <= text.size()) {
            size_t nl = text.find('\n', pos);
            std::string_view line =
                text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
            // Counted before parsing, so errors name lines from 1.
            ++m_line;
            if (!Line(line)) return Fail(pError, m_error);
            if (nl == std::string_view::npos) break;
            pos = nl + 1;
        }
        // Nothing but the error text reaches the caller before this point, so a text that fails on
        // its last line leaves the output arguments as they were.
        out = std::move(m_disks);
        if (pTasks) *pTasks = std::move(m_tasks);
        // Set only when the text had an exchange line. The caller can thus tell "not mentioned",
        // which keeps the model's nodes, from a list to put in their place.
        if (pExchange && m_bExchangeSeen) *pExchange = std::move(m_exchange);
        // Assigned without a flag because m_console is itself optional: a text without a console
        // line hands over an empty optional.
        if (pConsole) *pConsole = std::move(m_console);
        if (m_pMailOut && m_bMailSeen) *m_pMailOut = std::move(m_mail);
        if (m_pBootDrivesOut && m_bBootDrivesSeen) *m_pBootDrivesOut = std::move(m_bootDrives);
        if (m_pTapesOut && m_bTapesSeen) *m_pTapesOut = std::move(m_tapes);
        if (pSql && m_bSql) *pSql = std::move(m_sql);
        if (pDestinations) *pDestinations = std::move(m_destinations);
        return true;
    }
    bool SawDisks() const { return m_bDiskSeen; }
    // The mail lines go into `pMail` (set only when the text has such
    // lines); without it they are read and dropped.
    void TakeMailInto(std::optional<std::vector<SimMailClient>>* pMail) { m_pMailOut = pMail; }
    // The bootdrive lines go into `pDrives` (set only when the text has such lines).
    void TakeBootDrivesInto(std::optional<std::vector<SimBootDrive>>* pDrives) {
        m_pBootDrivesOut = pDrives;
    }
    // The tape lines likewise.
    void TakeTapesInto(std::optional<std::vector<SimTapeDrive>>* pTapes) { m_pTapesOut = pTapes; }
    // The image lines, by path (empty when the text has none).
    std::map<std::u16string, SimImage> TakeImages() { return std::move(m_images); }
    // The file lists of those images, as the file searches read them.
    std::map<std::u16string, std::vector<SimSearchFile>> TakeImageFiles() {
        return std::move(m_imageFiles);
    }
    // The log lines (unset when the text has none).
    std::optional<SimLogs> TakeLogs() { return std::move(m_logs); }
    // The file lines (unset when the text has none).
    std::optional<std::vector<SimFile>> TakeFiles() { return std::move(m_files); }

private:
    // Builds the caller's error text with the line number; pError may be null. Returning false
    // lets Read end with "return Fail(...)".
    bool Fail(std::string* pError, const std::string& why) {
        if (pError) *pError = "line " + std::to_string(m_line) + ": " + why;
        return false;
    }
    // Keeps the reason for Read to report and returns false, so that a directive can end with
    // "return Error(...)". A later call replaces the text, which lets a caller swap Number's
    // message for a more exact one.
    bool Error(const std::string& why) {
        m_error = why;
        return false;
    }

    // Splits one line and passes it to the method of its first word. The methods take their
    // arguments from m_words, not from parameters, so the words must stay as they are until the
    // method returns. Several directives refer back to earlier lines: part and free to the last
    // disk, mailfolder and mailitem to the last client, sqldb to the last instance, event to a
    // task by number.
    bool Line(std::string_view line) {
        if (!SplitLine(line, m_words)) return Error("a quoted text does not close");
        // Blank lines and comment lines count towards the line number but do nothing else.
        if (m_words.empty()) return true;
        const std::string& kind = m_words[0].key;
        if (m_words[0].bHasValue)
            return Error("a line starts with disk, part, free, sqlinstance or sqldb");
        // When exchange lines are not allowed the test fails and control runs on to the unknown
        // directive error at the end.
        if (kind == "exchange" && m_bExchangeAllowed) return ExchangeNode();
        if (kind == "disk") {
            m_bDiskSeen = true;
            return Disk();
        }
        if (kind == "task") return Task();
        if (kind == "event") return Event();
        if (kind == "console") return Console();
        if (kind == "mailclient") return MailClient();
        if (kind == "mailfolder" || kind == "mailitem") {
            // MailFolder and MailItem call m_mail.back() without a test of their own, so this
            // check has to come first.
            if (m_mail.empty()) return Error(kind + " before any mailclient");
            return kind == "mailfolder" ? MailFolder() : MailItem();
        }
        if (kind == "destinations") return Destinations();
        if (kind == "bootdrive") return BootDrive();
        if (kind == "tape") return Tape();
        if (kind == "image") return Image();
        if (kind == "file") return File();
        if (kind == "log") return Log();
        if (kind == "sqlinstance") return SqlInstance();
        if (kind == "sqldb") {
            // SqlDatabase takes m_sql.back() at once, which needs at least one instance.
            if (m_sql.empty()) return Error("sqldb before any sqlinstance");
            return SqlDatabase();
        }
        if (kind == "part" || kind == "free") {
            // Entry takes m_disks.back() at once, so an entry line without a disk above it has to
            // be refused here.
            if (m_disks.empty()) return Error(kind + " before any disk");
            return Entry(kind == "part");
        }
        return Error("unknown directive '" + kind + "'");
    }

    // A stored task: its record's id (task numbers from 1, or the continuous
    // file backup's), name, type word, state, last result, category, task
    // type byte, destination and account, disabled flag and creation date.
    bool Task() {
        // Task fills a task record from the words first and builds the stored data from that
        // record afterwards, so the order of words on the line does not matter. Order between
        // lines does: volumes=N copies partitions from disks already read.
        if (m_tasks.size() >= kMaxTasks) return Error("too many tasks");
        _QM_TASK_INFO_ q{};
        GUID id{};
        // Numbers tasks from 1 by their place in the text: the first gets Data1 0x7A5C0001. The
        // word continuous replaces the whole id with the fixed one, but such a task still counts
        // for the numbers after it.
        id.Data1 = 0x7A5C0000u + static_cast<DWORD>(m_tasks.size()) + 1;
        id.Data2 = 0x51;
        UINT64 v = 0;
        bool bName = false;
        bool bSchedule = false;
        DWORD dwScheduleType = 0;
        std::vector<_PT_INFO> volumes;
        FixtureFileTask fileTask;
        bool bCategory = false;
        std::u16string selection;  // a SQL Server task's, else empty
        for (size_t i = 1; i < m_words.size(); ++i) {
            const Word& w = m_words[i];
            if (w.bHasValue && w.key == "sql") {
                // The selection text is made now and used later: if it is not empty, StoredDataOf
                // builds a SQL Server block and the task gets that operation type.
                if (!SqlSelectionOf(w.value, selection)) return Error("sql is INSTANCE:DB[,DB...]");
                continue;
            }
            if (!w.bHasValue) {
                if (w.key == "continuous") {
                    id = QM_CONTINUOUS_BACKUP_TASK_ID;
                    q.cCategory = QM_TASK_CATEGORY_CONTINUOUS;
                    bCategory = true;
                } else if (w.key == "disabled") {
                    q.schedule.dwFlags = q.schedule.dwFlags | QM_SCHEDULE_DISABLED;
                } else if (w.key == "packed") {
                    q.dwFlags = q.dwFlags | QM_TASK_FLAG_PACKED;
                } else {
                    return Error("unknown task word '" + w.key + "'");
                }
                continue;
            }
            // Maps text keys to fixed fields of q with their sizes in UTF-16 units. A new text
            // field needs only a row here.
            const struct {
                const char* key;
                size_t chars;
                WCHAR* field;
            } texts[] = {{"name", QM_TASK_NAME_CHARS, q.szTaskName},
                         {"dest", QM_TASK_PATH_CHARS, q.imageLocation.szPath},
                         {"user", QM_NET_USER_CHARS, q.imageLocation.szUserName},
                         {"password", QM_NET_PASSWORD_CHARS, q.imageLocation.szPassword},
                         {"comment", QM_COMMENT_CHARS, q.szComment}};
            if (w.key == "files" || w.key == "types") {
                // A file task: its selection's paths, or its file types as
                // group:extension, each list split at ';'.
                std::vector<std::u16string> items;
                const std::u16string text = Utf8ToWide(w.value);
                size_t at = 0;
                // Splits at semicolons. The bound includes text.size() and min turns npos into the
                // end, so the last item needs no separator; empty items are skipped, and "A;;B"
                // gives A and B.
                while (at <= text.size()) {
                    const size_t end = std::min(text.find(u';', at), text.size());
                    if (end > at) items.push_back(text.substr(at, end - at));
                    at = end + 1;
                }
                for (const std::u16string& item : items) {
                    if (w.key == "files") {
                        fileTask.paths.push_back(item);
                        continue;
                    }
                    // The first colon splits group from extension, so an extension may hold
                    // further colons but a group may not.
                    const size_t colon = item.find(u':');
                    if (colon == std::u16string::npos) return Error("types are group:extension");
                    fileTask.types.push_back({item.substr(0, colon), item.substr(colon + 1)});
                }
                // Set even when the list came out empty: the presence of files= or types= is what
                // makes this a file task.
                fileTask.bFile = true;
                continue;
            }
            bool bText = false;
            for (const auto& t : texts) {
                if (w.key != t.key) continue;
                const std::u16string text = Utf8ToWide(w.value);
                // Must be strictly shorter than the field; q was zeroed, so the unit after the
                // copied text stays zero and ends it.
                if (text.size() >= t.chars) return Error(w.key + " text too long");
                std::memcpy(t.field, text.data(), text.size() * sizeof(WCHAR));
                bText = true;
                bName |= w.key == "name";
            }
            if (bText) continue;
            if (w.key == "created") {
                unsigned y = 0, mo = 0, d = 0;
                if (!ParseDate(w.value, y, mo, d)) return Error("created is YYYY-MM-DD");
                // The year is stored low byte first, then month and day: 2025-01-02 becomes E9 07
                // 01 02, as 2025 is 0x7E9.
                q.cTimeStamp[0] = static_cast<BYTE>(y & 0xFF);
                q.cTimeStamp[1] = static_cast<BYTE>(y >> 8);
                q.cTimeStamp[2] = static_cast<BYTE>(mo);
                q.cTimeStamp[3] = static_cast<BYTE>(d);
                continue;
            }
            // The position of a row is the case number in the switch below, so rows and cases have
            // to change together. "kind", row 4, has no case of its own and lands in default.
            const struct {
                const char* key;
                UINT64 max;
            } numbers[] = {{"type", 0xFFFFFFFFu},
                           {"state", 0xFFFFFFFFu},
                           {"result", 0xFFFFFFFFu},
                           {"category", 0xFF},
                           {"kind", 0xFF},
                           {"schedule", 0xFFFFFFFFu},
                           {"volumes", 0xFF}};
            size_t k = 0;
            while (k < std::size(numbers) && w.key != numbers[k].key) ++k;
            if (k == std::size(numbers)) return Error("unknown task key '" + w.key + "'");
            // The range test against the row's maximum comes before the cast to DWORD, and the
            // byte-sized fields have 0xFF as their limit, so the casts below lose nothing.
            if (!Number(w, numbers[k].max, v)) return false;
            const auto u = static_cast<DWORD>(v);
            switch (k) {
                case 0:
                    q.schedule.dwKind = u;
                    break;
                case 1:
                    q.dwState = u;
                    break;
                case 2:
                    q.dwLastResult = u;
                    break;
                case 3:
                    q.cCategory = static_cast<BYTE>(u);
                    bCategory = true;
                    break;
                case 5:
                    dwScheduleType = u;
                    bSchedule = true;
                    break;
                case 6:
                    // Every allocated partition of that disk, as backed up.
                    for (const SimDisk& d : m_disks)
                        if (d.info.dwDiskNo == u)
                            for (const SimPartition& part : d.partitions)
                                if (part.info.cAllocated) volumes.push_back(part.info);
                    break;
                default:
                    q.cKindCode = static_cast<BYTE>(u);
                    break;
            }
        }
        if (!bName) return Error("task needs name=");
        q.taskId = id;
        // A category given with category= or by the word continuous wins over the file category.
        // This waits until the line is read because files= may stand before either of them.
        if (fileTask.bFile && !bCategory) q.cCategory = QM_TASK_CATEGORY_FILE;
        SimStoredTask t;
        // The schedule's dwKind, set by type=, picks the kind of data. File tasks are tested
        // first, so files= or types= decides even when type= lies in the phone range.
        const DWORD dwType = q.schedule.dwKind;
        if (fileTask.bFile) {
            t.data = FileStoredDataOf(q, bSchedule, dwScheduleType, fileTask);
            t.dwOperationType = 2;
        } else if (dwType >= kFirstPhoneType && dwType <= kLastPhoneType) {
            t.data = PhoneDataOf(q);
            t.dwOperationType = QM_OPTYPE_PHONE_BACKUP;
        } else {
            t.data = StoredDataOf(q, bSchedule, dwScheduleType, volumes, selection);
            if (!selection.empty()) t.dwOperationType = kSqlBackupOperationType;
        }
        // The size can be known only once the data is built and, where asked, packed. It has to be
        // set before q is copied into the record below.
        const DWORD dwSize = static_cast<DWORD>(t.data.size()) + kCommandPacketHeader;
        q.dwContainerSize = dwSize;
        t.record.resize(sizeof q);
        // The record is kept as raw bytes of the structure; a change made to q after this copy
        // would not reach the stored task.
        std::memcpy(t.record.data(), &q, sizeof q);
        m_tasks.push_back(std::move(t));
        return true;
    }

    // What files= and types= gathered for one task line. bFile is kept apart from the lists
    // because a file task may have both of them empty.
    struct FixtureFileTask {
        bool bFile = false;
        std::vector<std::u16string> paths;
        std::vector<FileSelectionType> types;
    };

    // The schedule type as part 3 of a fixture task's container.
    static void AddSchedulePart(std::map<DWORD, std::vector<uint8_t>>& parts, DWORD dwType) {
        // For type 2 the text is {"scheme":[{"scheduletype":2}]}, 31 units long.
        const std::u16string json = u"{\"scheme\":[{\"scheduletype\":" +
                                    Utf8ToWide(std::to_string(dwType)) + u"}]}";
        const auto* j = reinterpret_cast<const uint8_t*>(json.c_str());
        // Copies one unit more than the text so the terminating zero is stored too; c_str
        // guarantees it is there. Type 2 thus takes 32 units, or 64 bytes. assign replaces an
        // earlier part 3.
        parts[3].assign(j, j + (json.size() + 1) * sizeof(char16_t));
    }

    // The file task block of a fixture file task, made from its record (its
    // selection's lists taken from it: source flag bit 0, the select flag).
    static std::vector<uint8_t> FileBlockOf(const _QM_TASK_INFO_& q) {
        // Zeroed first, so fields not set below are stored as zero.
        _QM_FILE_BACKUP block{};
        block.taskId = q.taskId;
        // The number of bytes comes from the destination, so the record's name field must be at
        // least as large as the block's; the same holds for the comment further down.
        std::memcpy(block.szTaskName, q.szTaskName, sizeof block.szTaskName);
        block.dwTaskFlags = 1;
        block.schedule = q.schedule;
        block.imageLocation = q.imageLocation;
        block.cLocationKindCode = q.cKindCode;
        block.dwRequestFlags = QM_FB_FLAG_SELECT | QM_FB_FLAG_SENT_2 | QM_FB_FLAG_SENT_4 |
                               QM_FB_FLAG_NO_FILE_OPTION_A;
        std::memcpy(block.szComment, q.szComment, sizeof block.szComment);
        const auto* p = reinterpret_cast<const uint8_t*>(&block);
        return std::vector<uint8_t>(p, p + sizeof block);
    }

    // The data of a fixture file task: its file task block, then the
    // selection blob of its paths and file types; the continuous task's is
    // the plain 12,390-byte continuous block (the file block, the rest zero)
    // with the selection behind it, as slot 283 stores it.
    static std::vector<uint8_t> FileStoredDataOf(const _QM_TASK_INFO_& q, bool bSchedule,
                                                 DWORD dwScheduleType,
                                                 const FixtureFileTask& file) {
        std::vector<uint8_t> block = FileBlockOf(q);
        const std::vector<uint8_t> selection = BuildFileSelectionBlob(file.paths, file.types);
        // The continuous task leaves here with its plain block: neither the container nor the
        // schedule part nor packing applies to it.
        if (q.cCategory == QM_TASK_CATEGORY_CONTINUOUS) {
            block.resize(kContinuousBlockSize, 0);
            block.insert(block.end(), selection.begin(), selection.end());
            return block;
        }
        std::map<DWORD, std::vector<uint8_t>> parts;
        // The selection follows the block inside part 1, with no length in between; a reader finds
        // it by the size of the block.
        parts[1] = std::move(block);
        parts[1].insert(parts[1].end(), selection.begin(), selection.end());
        if (bSchedule) AddSchedulePart(parts, dwScheduleType);
        std::vector<uint8_t> data = sim_tasks::PackTaskContainer(parts);
        // Packing comes last and covers the finished container, so whoever reads the data must
        // unpack before looking for parts.
        if (q.dwFlags & QM_TASK_FLAG_PACKED) data = sim_tasks::PackStoredData(data);
        return data;
    }

    // The data a fixture task is stored with: a disk backup request made
    // from its record (with the partitions of `volumes`, the spare record
    // behind them) and, when given, its schedule type as part 3; packed
    // as the record's flag asks.
    static std::vector<uint8_t> StoredDataOf(const _QM_TASK_INFO_& q, bool bSchedule,
                                             DWORD dwScheduleType,
                                             const std::vector<_PT_INFO>& volumes,
                                             const std::u16string& selection) {
        // Part 1 is first built as a disk backup request; an Exchange, Outlook or SQL Server task
        // then changes or replaces it. The schedule in part 3 is the same for each kind and is
        // added at the end.
        std::map<DWORD, std::vector<uint8_t>> parts;
        DiskBackupRequest request{};
        request.taskId = q.taskId;
        std::memcpy(request.szTaskName, q.szTaskName, sizeof request.szTaskName);
        request.dwTaskFlags = q.dwFlags;
        request.schedule = q.schedule;
        request.imageLocation = q.imageLocation;
        request.cKindCode = q.cKindCode;
        // Counts the real partition records only. The zeroed spare appended below is not included,
        // so two volumes give a count of 2 and three records.
        request.dwPartitionCount = static_cast<DWORD>(volumes.size());
        std::memcpy(request.szComment, q.szComment, sizeof request.szComment);
        const auto* p = reinterpret_cast<const uint8_t*>(&request);
        parts[1].assign(p, p + sizeof request);
        for (const _PT_INFO& pt : volumes) {
            const auto* v = reinterpret_cast<const uint8_t*>(&pt);
            parts[1].insert(parts[1].end(), v, v + sizeof pt);
        }
        // Appends one zero-filled partition record; with no volumes the request is followed by
        // this spare alone.
        parts[1].resize(parts[1].size() + sizeof(_PT_INFO), 0);
        // A helper that answers with an empty vector leaves the disk request in place; otherwise
        // its bytes replace part 1 entirely, the partition records included.
        if (std::vector<uint8_t> app = sim_tasks::ExchangeTaskPart(q); !app.empty())
            parts[1] = std::move(app);
        if (std::vector<uint8_t> mail = sim_tasks::OutlookTaskPart(q); !mail.empty())
            parts[1] = std::move(mail);
        if (!selection.empty()) {
            // A SQL Server task: the common block and its selection's text.
            parts[1].resize(kSqlBlockSize);
            const auto* j = reinterpret_cast<const uint8_t*>(selection.data());
            // The text is stored as UTF-16 without a terminating zero, unlike the schedule text,
            // so its length follows from the size of the part.
            parts[1].insert(parts[1].end(), j, j + selection.size() * sizeof(char16_t));
        }
        // Added only when the line had schedule=, so a task without it has no part 3 rather than
        // one of type 0.
        if (bSchedule) AddSchedulePart(parts, dwScheduleType);
        std::vector<uint8_t> data = sim_tasks::PackTaskContainer(parts);
        if (q.dwFlags & QM_TASK_FLAG_PACKED) data = sim_tasks::PackStoredData(data);
        return data;
    }

    // The selection text of "INSTANCE:DB[,DB...]": {"instance":..,"databases":[..]}.
    static bool SqlSelectionOf(const std::string& value, std::u16string& out) {
        // Needs a name before the first colon and something after it. Quotes and backslashes are
        // refused because the names go into the JSON text without escaping and would break its
        // quoting.
        const size_t colon = value.find(':');
        if (colon == 0 || colon == std::string::npos || colon + 1 == value.size() ||
            value.find_first_of("\"\\") != std::string::npos)
            return false;
        out = u"{\"instance\":\"" + Utf8ToWide(value.substr(0, colon)) + u"\",\"databases\":[";
        std::string rest = value.substr(colon + 1);
        // The bound includes rest.size() so that a trailing comma leads to one more pass, which
        // finds an empty name and fails. "MAIN:Sales,Archive" gives
        // {"instance":"MAIN","databases":["Sales","Archive"]}.
        for (size_t at = 0; at <= rest.size();) {
            const size_t comma = std::min(rest.find(',', at), rest.size());
            if (comma == at) return false;
            // at is 0 only for the first name, so the comma goes between names and not before the
            // first.
            if (at) out += u",";
            out += u"\"" + Utf8ToWide(rest.substr(at, comma - at)) + u"\"";
            at = comma + 1;
        }
        out += u"]}";
        return true;
    }

    // The data a fixture phone task is stored with: the plain phone request
    // made from its record and the selection of the whole phone behind it.
    static std::vector<uint8_t> PhoneDataOf(const _QM_TASK_INFO_& q) {
        // Returns the request and the selection directly behind it, without a container.
        _QM_ANDROID_BACKUP request{};
        request.taskId = q.taskId;
        std::memcpy(request.szTaskName, q.szTaskName, sizeof request.szTaskName);
        request.dwTaskFlags = q.dwFlags;
        request.schedule = q.schedule;
        request.imageLocation = q.imageLocation;
        request.cLocationKindCode = q.cKindCode;
        std::memcpy(request.szComment, q.szComment, sizeof request.szComment);
        const auto* p = reinterpret_cast<const uint8_t*>(&request);
        std::vector<uint8_t> data(p, p + sizeof request);
        // One path, a single backslash, stands for the root and so for the whole phone; no file
        // types are given.
        const std::vector<uint8_t> selection = BuildFileSelectionBlob({u"\\"});
        data.insert(data.end(), selection.begin(), selection.end());
        return data;
    }

    // An event of the log of a task line above (task=N from 1).
    bool Event() {
        // Adds one run event to a task read earlier. Events keep the order of their lines; they
        // are not sorted by time.
        SimRunEvent e{0, 0};
        UINT64 v = 0, task = 0;
        for (size_t i = 1; i < m_words.size(); ++i) {
            const Word& w = m_words[i];
            if (!w.bHasValue) return Error("expected key=value, got '" + w.key + "'");
            if (w.key == "time") {
                // The time is the one 64-bit value here, so it is read before the common 32-bit
                // limit is applied to the other keys.
                if (!Number(w, ~UINT64{0}, v)) return false;
                e.u64Time = v;
                continue;
            }
            if (!Number(w, 0xFFFFFFFFu, v)) return false;
            if (w.key == "task")
                task = v;
            else if (w.key == "phase")
                e.dwPhase = static_cast<DWORD>(v);
            else if (w.key == "code")
                e.dwCode = static_cast<DWORD>(v);
            else if (w.key == "result")
                e.dwResult = static_cast<DWORD>(v);
            else
                return Error("unknown event key '" + w.key + "'");
        }
        // Tasks are numbered from 1, and task starts at 0, so a missing task= and task=0 fail in
        // the same test. It also guards the index task - 1 below.
        if (task == 0 || task > m_tasks.size()) return Error("event needs task=N of a task above");
        m_tasks[task - 1].events.push_back(e);
        return true;
    }

    // Reads a word's value as a number from 0 to max inclusive and sets the error itself, so
    // callers just return false. A number that parses but is too large has already been written to
    // out; callers passing a field directly rely on the failure ending the whole text.
    bool Number(const Word& w, UINT64 max, UINT64& out) {
        if (!ParseNumber(w.value, out) || out > max)
            return Error("bad number for " + w.key + ": '" + w.value + "'");
        return true;
    }

    // bootdrive <number> <usb|cd|N> [name="text"] [flags=N]: a drive that
    // can take a boot medium (slot 52); N is a media type byte as it stands.
    bool BootDrive() {
        if (m_bootDrives.size() >= 64) return Error("too many boot drives");
        if (m_words.size() < 3) return Error("bootdrive needs a number and a media type");
        SimBootDrive d;
        UINT64 v = 0;
        // Wraps a bare word as if it were number=N, so that Number can check it and name it in the
        // error.
        Word number{"number", m_words[1].key, true};
        if (m_words[1].bHasValue || !Number(number, 0xFFFFFFFFu, v)) return false;
        d.dwDevice = static_cast<DWORD>(v);
        const std::string& media = m_words[2].key;
        if (media == "usb") {
            d.cMediaType = 0x10;
        } else if (media == "cd") {
            d.cMediaType = 0x20;
        } else {
            Word type{"media", media, true};
            if (m_words[2].bHasValue || !Number(type, 0xFF, v)) return false;
            d.cMediaType = static_cast<BYTE>(v);
        }
        // The default name, such as "Boot Drive 2"; a name= on the line replaces it in the loop
        // below.
        d.name = u"Boot Drive " + Utf8ToWide(std::to_string(d.dwDevice));
        for (size_t i = 3; i < m_words.size(); ++i) {
            const Word& w = m_words[i];
            if (!w.bHasValue) return Error("expected key=value, got '" + w.key + "'");
            if (w.key == "name") {
                d.name = Utf8ToWide(w.value);
            } else if (w.key == "flags") {
                // Limited to 16 bits so the cast to WORD keeps the full value.
                if (!Number(w, 0xFFFF, v)) return false;
                d.wFlags = static_cast<WORD>(v);
            } else {
                return Error("unknown bootdrive key '" + w.key + "'");
            }
        }
        m_bootDrives.push_back(std::move(d));
        m_bBootDrivesSeen = true;
        return true;
    }

    // destinations [mail=N] [nas=N] [cloud=N]: the mail slots' result and
    // the number of entries of each list (at most 1000).
    bool Destinations() {
        // One line holds the mail result and both lists, so a second line is refused rather than
        // merged.
        if (m_destinations) return Error("destinations given twice");
        SimDestinations d;
        UINT64 v = 0;
        for (size_t i = 1; i < m_words.size(); ++i) {
            const Word& w = m_words[i];
            if (!w.bHasValue) return Error("expected key=value, got '" + w.key + "'");
            if (w.key == "mail") {
                if (!Number(w, 0xFFFFFFFFu, v)) return false;
                d.dwMailResult = static_cast<DWORD>(v);
            } else if (w.key == "nas" || w.key == "cloud") {
                if (!Number(w, 1000, v)) return false;
                const bool bNas = w.key == "nas";
                auto& list = bNas ? d.nas : d.cloud;
                // A key repeated on the line starts its list afresh instead of adding to it.
                list.clear();
                // Ids count from 1, so nas=2 makes entries whose GUIDs have Data1 1 and 2 and are
                // otherwise zero. The two lists use the same ids and differ in the size of their
                // records.
                for (DWORD n = 1; n <= v; ++n)
                    list.push_back(SimMakeDestination(GUID{n, 0, 0, {}}, bNas ? QM_NAS_INFO_SIZE : QM_CLOUD_INFO_SIZE));
            } else {
                return Error("unknown destinations key '" + w.key + "'");
            }
        }
        m_destinations = std::move(d);
        return true;
    }

    // tape name="text" path="text" capacity=N [remaining=N]: a tape drive
    // (no remaining figure without remaining=).
    bool Tape() {
        if (m_tapes.size() >= kMaxTapes) return Error("too many tapes");
        SimTapeDrive t;
        bool bPath = false;
        for (size_t i = 1; i < m_words.size(); ++i) {
            const Word& w = m_words[i];
            if (!w.bHasValue) return Error("expected key=value, got '" + w.key + "'");
            if (w.key == "name") {
                t.name = Utf8ToWide(w.value);
            } else if (w.key == "path") {
                t.path = Utf8ToWide(w.value);
                bPath = true;
            } else if (w.key == "capacity" || w.key == "remaining") {
                // Without remaining= the field keeps its default of all ones, which stands for a
                // drive that gives no figure; remaining=0 is a real figure of zero.
                UINT64& to = w.key == "capacity" ? t.u64Capacity : t.u64Remaining;
                if (!Number(w, ~UINT64{0}, to)) return false;
            } else {
                return Error("unknown tape key '" + w.key + "'");
            }
        }
        // path= has to be present, though name= and capacity= may be left out and keep their
        // defaults.
        if (!bPath) return Error("tape needs path=");
        m_tapes.push_back(std::move(t));
        m_bTapesSeen = true;
        return true;
    }

    // console [name="text"] [port=N] [user="text"] [password="text"]
    //         [held="text"] [heldcode=N] [ftp=N]
    bool Console() {
        if (m_console) return Error("console given twice");
        SimConsole c;
        UINT64 v = 0;
        for (size_t i = 1; i < m_words.size(); ++i) {
            const Word& w = m_words[i];
            if (!w.bHasValue) return Error("expected key=value, got '" + w.key + "'");
            if (w.key == "name") {
                c.connectionName = w.value;
            } else if (w.key == "port" || w.key == "heldcode" || w.key == "ftp") {
                if (!Number(w, 0xFFFFFFFFu, v)) return false;
                // The three numeric keys share one range check and differ only in the field they
                // are stored in; heldcode is what is left when the key is neither port nor ftp.
                DWORD& to = w.key == "port" ? c.dwPort : w.key == "ftp" ? c.dwFtpResult : c.dwHeldCode;
                to = static_cast<DWORD>(v);
            } else if (w.key == "user") {
                c.account.user = Utf8ToWide(w.value);
            } else if (w.key == "password") {
                c.account.password = Utf8ToWide(w.value);
            } else if (w.key == "held") {
                c.heldBy = Utf8ToWide(w.value);
            } else {
                return Error("unknown console key '" + w.key + "'");
            }
        }
        m_console = std::move(c);
        return true;
    }

    // Reads a disk line and opens a new, empty disk, to which the part and free lines that follow
    // add their entries. The disk is appended only after the whole line is valid.
    bool Disk() {
        if (m_disks.size() >= kMaxDisks) return Error("too many disks");
        if (m_words.size() < 3) return Error("disk needs a number and a style");
        SimDisk d;
        _DISK_INFO& di = d.info;
        UINT64 v = 0;
        Word number{"number", m_words[1].key, true};
        if (m_words[1].bHasValue || !Number(number, 0xFFFFFFFFu, v)) return false;
        di.dwDiskNo = static_cast<DWORD>(v);
        // Numbers must be unique because volumes= on a task and disks= on an image find disks by
        // number. They need be neither in order nor without gaps.
        for (const auto& other : m_disks)
            if (other.info.dwDiskNo == di.dwDiskNo) return Error("disk number used twice");
        const std::string& style = m_words[2].key;
        if (style == "gpt")
            di.wFlags |= DISK_FLAG_GPT;
        else if (style == "raw")
            di.wFlags |= DISK_FLAG_NOT_INITIALISED;
        else if (style != "mbr")
            return Error("style is mbr, gpt or raw");
        // Defaults for what the line leaves out. The signature follows the disk number, so disk 3
        // gets 0x5EED0003 and disks stay distinct without signature=.
        di.dwSignature = 0x5EED0000u + di.dwDiskNo;
        di.dwBytesPerSector = 512;
        di.wHeads = 255;
        di.wSectorsPerTrack = 63;
        di.dwBusType = BUS_SATA;
        std::string model = "Simulated Disk";
        bool bSectors = false;
        for (size_t i = 3; i < m_words.size(); ++i) {
            const Word& w = m_words[i];
            if (!w.bHasValue) return Error("expected key=value, got '" + w.key + "'");
            if (w.key == "sectors") {
                // The limit is 2^48 - 1 sectors. With at most 65535 bytes per sector, the disk's
                // size in bytes then fits in 64 bits.
                if (!Number(w, UINT64(-1) / 65536, v)) return false;
                di.u64TotalSectors = v;
                bSectors = true;
            } else if (w.key == "bps") {
                // Zero is refused too, since sector sizes are divided by later. Error replaces the
                // message Number has just set.
                if (!Number(w, 0xFFFF, v) || v == 0) return Error("bps is 1 to 65535");
                di.dwBytesPerSector = static_cast<DWORD>(v);
            } else if (w.key == "heads") {
                if (!Number(w, 0xFFFF, v)) return false;
                di.wHeads = static_cast<WORD>(v);
            } else if (w.key == "spt") {
                if (!Number(w, 0xFFFF, v)) return false;
                di.wSectorsPerTrack = static_cast<WORD>(v);
            } else if (w.key == "bus") {
                if (!Number(w, 0xFFFFFFFFu, v)) return false;
                di.dwBusType = static_cast<DWORD>(v);
            } else if (w.key == "signature") {
                if (!Number(w, 0xFFFFFFFFu, v)) return false;
                di.dwSignature = static_cast<DWORD>(v);
            } else if (w.key == "model") {
                // Measured in bytes as written, since the model is copied without conversion.
                // Strictly shorter than the field, so a zero byte remains behind it.
                if (w.value.size() >= sizeof di.szModel) return Error("model text too long");
                model = w.value;
            } else if (w.key == "flags") {
                DWORD bits = 0;
                if (!ParseFlags(w.value, kDiskFlags, bits)) return Error("unknown disk flag");
                // Combined with OR, so the GPT or uninitialised bit set from the style stays, and
                // a second flags= adds to the first.
                di.wFlags |= static_cast<WORD>(bits);
            } else {
                return Error("unknown disk key '" + w.key + "'");
            }
        }
        if (!bSectors) return Error("disk needs sectors=");
        std::memcpy(di.szModel, model.data(), model.size());
        m_disks.push_back(std::move(d));
        return true;
    }

    // Adds one entry to the last disk: a partition, or a free range when bAllocated is false. The
    // words are only collected in the loop; defaults depending on several of them are worked out
    // afterwards, so the keys may stand in any order.
    bool Entry(bool bAllocated) {
        SimDisk& d = m_disks.back();
        if (d.partitions.size() >= kMaxEntries) return Error("too many entries on a disk");
        const bool bGpt = d.info.wFlags & DISK_FLAG_GPT;
        // The end of the previous entry, or 2048 on an empty disk. It is the default start and
        // also the base from which the hidden sectors of a logical partition are measured.
        UINT64 prevEnd = kFirstStart;
        if (!d.partitions.empty()) {
            const _PT_INFO& last = d.partitions.back().info;
            prevEnd = last.u64StartSector + last.u64TotalSectors;
        }
        SimPartition part;
        _PT_INFO& pt = part.info;
        pt.cDiskNo = static_cast<BYTE>(d.info.dwDiskNo);
        pt.dwDiskSignature = d.info.dwSignature;
        // The default number is the entry's place on the disk, counted from 0 with free ranges
        // included. number= overrides it.
        pt.cPartNo = static_cast<BYTE>(d.partitions.size());
        pt.cAllocated = bAllocated ? 1 : 0;
        pt.cFileSystem = bAllocated ? FS_UNFORMATTED : FS_UNALLOCATED;
        pt.u64StartSector = prevEnd;
        DWORD flags = 0;
        UINT64 v = 0, typeIndex = 1;
        bool bRest = false, bSectors = false, bExtent = false, bMin = false, bHidden = false,
             bCluster = false;
        UINT64 clusterBytes = 4096;
        std::string label;
        for (size_t i = 1; i < m_words.size(); ++i) {
            const Word& w = m_words[i];
            if (!w.bHasValue) return Error("expected key=value, got '" + w.key + "'");
            if (w.key == "sectors") {
                bSectors = true;
                // sectors=rest cannot be worked out yet, because a start= may still follow on the
                // line.
                bRest = w.value == "rest";
                if (!bRest) {
                    if (!Number(w, d.info.u64TotalSectors, v)) return false;
                    pt.u64TotalSectors = v;
                }
            } else if (w.key == "start") {
                if (!Number(w, d.info.u64TotalSectors, v)) return false;
                pt.u64StartSector = v;
            } else if (w.key == "number") {
                if (!Number(w, 0xFF, v)) return false;
                pt.cPartNo = static_cast<BYTE>(v);
            } else if (!bAllocated) {
                // Keys above this test apply to both kinds of entry, keys below it to partitions
                // only. The place of a new key in this chain therefore decides whether free
                // accepts it.
                return Error("free takes sectors, start and number only");
            } else if (w.key == "used") {
                if (!Number(w, d.info.u64TotalSectors, v)) return false;
                pt.u64UsedSectors = v;
            } else if (w.key == "extent") {
                if (!Number(w, d.info.u64TotalSectors, v)) return false;
                pt.u64FsSectors = v;
                bExtent = true;
            } else if (w.key == "min") {
                if (!Number(w, d.info.u64TotalSectors, v)) return false;
                pt.u64MinDataSectors = v;
                bMin = true;
            } else if (w.key == "hidden") {
                if (!Number(w, d.info.u64TotalSectors, v)) return false;
                pt.u64HiddenSectors = v;
                bHidden = true;
            } else if (w.key == "fs") {
                auto it = std::find_if(std::begin(kFileSystems), std::end(kFileSystems),
                                       [&](const auto& f) { return w.value == f.name; });
                // The name is tried first; only when the table has none is the value read as a
                // number, whose failure then reports a bad number for fs.
                if (it != std::end(kFileSystems))
                    pt.cFileSystem = it->code;
                else if (Number(w, 0xFF, v))
                    pt.cFileSystem = static_cast<BYTE>(v);
                else
                    return false;
            } else if (w.key == "cluster") {
                if (!Number(w, 0xFFFFFFFFu, clusterBytes)) return false;
                bCluster = true;
            } else if (w.key == "letter") {
                char c = w.value.size() == 1 ? w.value[0] : 0;
                if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
                // An empty value or more than one character has turned c into 0 and fails here as
                // well. Lower case was raised above, so letter=c and letter=C are the same.
                if (c < 'A' || c > 'Z') return Error("letter is one of A to Z");
                pt.cDriveLetter = static_cast<BYTE>(c);
            } else if (w.key == "label") {
                label = w.value;
            } else if (w.key == "type") {
                if (!Number(w, 63, typeIndex)) return false;
            } else if (w.key == "ptype") {
                if (!Number(w, 0xFF, v) || v == 0) return Error("ptype is 1 to 255");
                // Replaces the plain 1 of an allocated entry. Zero is refused because it would
                // mark the partition as free.
                pt.cAllocated = static_cast<BYTE>(v);
            } else if (w.key == "extra") {
                size_t comma = w.value.find(',');
                UINT64 a = 0, b = 0;
                if (comma == std::string::npos || !ParseNumber(w.value.substr(0, comma), a) ||
                    !ParseNumber(w.value.substr(comma + 1), b) || a > 0xFF || b > 0xFF)
                    return Error("extra is A,B with values up to 255");
                pt.cExtraA = static_cast<BYTE>(a);
                pt.cExtraB = static_cast<BYTE>(b);
            } else if (w.key == "bps") {
                if (!Number(w, 0xFFFF, v)) return false;
                pt.dwSectorWord = static_cast<DWORD>(v);
            } else if (w.key == "flags") {
                if (!ParseFlags(w.value, kPartFlags, flags)) return Error("unknown partition flag");
            } else {
                return Error("unknown partition key '" + w.key + "'");
            }
        }
        if (!bSectors) return Error(std::string(bAllocated ? "part" : "free") + " needs sectors=");
        // The last usable sector plus one. On the default GPT disk it is 1953525168 - 33 =
        // 1953525135, and since the entries before end at 1000567296, the rest is 952957839
        // sectors.
        const UINT64 end = d.info.u64TotalSectors - (bGpt ? kGptTail : 0);
        if (bRest) {
            // An entry of the remaining room must have at least one sector; this also keeps the
            // subtraction below from going under zero.
            if (pt.u64StartSector >= end) return Error("no room left on the disk");
            pt.u64TotalSectors = end - pt.u64StartSector;
        }
        // The start is bounded by the disk's sector count, itself below 2^48, so the sum cannot
        // wrap and slip past this test.
        if (pt.u64StartSector + pt.u64TotalSectors > d.info.u64TotalSectors)
            return Error("entry runs past the end of the disk");
        if (pt.u64UsedSectors > pt.u64TotalSectors) return Error("used exceeds sectors");
        if (!SetLabel(label, pt)) return Error("label longer than 103 characters");
        // A free range ends here with its position and size only; the file system, cluster, flag
        // and id values below belong to partitions.
        if (!bAllocated) {
            d.partitions.push_back(std::move(part));
            return true;
        }
        // Without extent= the file system fills the whole partition, and without min= the least
        // data size is what is used. This comes after the loop so that sectors= and used= are
        // final.
        if (!bExtent) pt.u64FsSectors = pt.u64TotalSectors;
        if (!bMin) pt.u64MinDataSectors = pt.u64UsedSectors;
        // Hidden sectors lie between an entry's slot and its first sector: none
        // for a primary entry, the gap after the entry before for a logical one.
        if (!bHidden)
            pt.u64HiddenSectors =
                (flags & PT_FLAG_LOGICAL) && !d.partitions.empty() && pt.u64StartSector > prevEnd
                    ? pt.u64StartSector - prevEnd
                    : 0;
        // The partition inherits the disk's sector size unless bps= gave a size other than 0. This
        // has to come before PartitionSectorSize is asked for the cluster size below.
        if (!pt.dwSectorWord) pt.dwSectorWord = d.info.dwBytesPerSector & PT_SECTOR_SIZE_MASK;
        // The record holds sectors per cluster; the fixture names bytes.
        if (bCluster || pt.cFileSystem != FS_UNFORMATTED) {
            // An unformatted partition without cluster= keeps a cluster size of 0. Otherwise the
            // 4096-byte default applies, which is 8 sectors of 512 bytes.
            const DWORD bps = PartitionSectorSize(pt);
            if (clusterBytes % bps) return Error("cluster is a whole number of sectors");
            pt.dwClusterSize = static_cast<DWORD>(clusterBytes / bps);
        }
        // Undoes the packing of kPartFlags: bits 0 to 7 go to cFlags, bits 8 to 23 to wFlags2, and
        // bits 24 and 25 return to bits 16 and 17 of the sector word.
        pt.cFlags = static_cast<BYTE>(flags & 0xFF);
        pt.wFlags2 = static_cast<WORD>((flags >> 8) & 0xFFFF);
        pt.dwSectorWord |= (flags >> 8) & (PT_SECTOR_ENCRYPTED | PT_SECTOR_STATE17);
        // A partition not marked logical is primary, so the line need not say so.
        if (!(pt.cFlags & PT_FLAG_LOGICAL)) pt.cFlags |= PT_FLAG_PRIMARY;
        pt.wFlags2 |= bGpt ? PT_FLAG2_GPT : PT_FLAG2_MBR_TYPE;
        // The type index defaults to 1. On MBR disks it must be 1 to 5, while GPT disks take the
        // full range of 0 to 63 already checked at type=.
        if (!bGpt && (typeIndex < 1 || typeIndex > 5)) return Error("MBR type is 1 to 5");
        pt.wFlags2 |= static_cast<WORD>(typeIndex << PT_FLAG2_TYPE_SHIFT);
        // Only boot partitions get a boot id. Its second number is offset by 0xB0, so partition 0
        // of disk 0 has Data2 0xB0.
        if (pt.cFlags & PT_FLAG_BOOT) pt.id.bootId = MakeId(d.info.dwDiskNo, 0xB0 + pt.cPartNo);
        if (bGpt) {
            // The partitions of one disk share its GUID and differ in their own, which is made
            // from the partition number; number= therefore changes the id too.
            pt.id.diskGuid = MakeId(d.info.dwDiskNo, 0xD0);
            pt.id.partitionGuid = MakeId(d.info.dwDiskNo, pt.cPartNo);
        }
        d.partitions.push_back(std::move(part));
        return true;
    }

    // exchange <server|group|database|mailbox> name=".." key=A,B [text=".."]
    // [value=N] [size=N]: below the nearest line of the rank above.
    bool ExchangeNode() {
        // The order gives the depth in the tree: a node's parent is the last node one rank above
        // it. m_lastKey has one slot for each rank, so a new rank needs a slot there too.
        static const char* const kRanks[] = {"server", "group", "database", "mailbox"};
        if (m_exchange.size() >= kMaxExchangeNodes) return Error("too many exchange nodes");
        if (m_words.size() < 2 || m_words[1].bHasValue) return Error("exchange needs a rank");
        size_t rank = 0;
        while (rank < std::size(kRanks) && m_words[1].key != kRanks[rank]) ++rank;
        if (rank == std::size(kRanks)) return Error("rank is server, group, database or mailbox");
        // Checked before the rest of the line, because the parent's key is read from that slot
        // just below.
        if (rank > 0 && !m_lastKey[rank - 1]) return Error(m_words[1].key + " without a parent");
        SimLiveExchangeNode n;
        // A server has no rank above it and keeps the default parent key.
        if (rank > 0) {
            n.dwParentKey1 = m_lastKey[rank - 1]->first;
            n.dwParentKey2 = m_lastKey[rank - 1]->second;
        }
        bool bKey = false, bName = false;
        UINT64 v = 0;
        for (size_t i = 2; i < m_words.size(); ++i) {
            const Word& w = m_words[i];
            if (!w.bHasValue) return Error("expected key=value, got '" + w.key + "'");
            if (w.key == "name" || w.key == "text") {
                std::u16string wide = Utf8ToWide(w.value);
                // The limit is in UTF-16 units after conversion and the same for name and text.
                if (wide.size() >= QM_EXCHANGE_SERVER_TEXT_CHARS) return Error(w.key + " too long");
                (w.key == "name" ? n.name : n.text) = std::move(wide);
                bName |= w.key == "name";
            } else if (w.key == "key") {
                const size_t comma = w.value.find(',');
                UINT64 a = 0, b = 0;
                if (comma == std::string::npos || !ParseNumber(w.value.substr(0, comma), a) ||
                    !ParseNumber(w.value.substr(comma + 1), b) || a > 0xFFFFFFFFu ||
                    b > 0xFFFFFFFFu)
                    return Error("key is two numbers A,B");
                n.dwValue1 = static_cast<DWORD>(a);
                n.dwValue2 = static_cast<DWORD>(b);
                bKey = true;
            } else if (w.key == "value") {
                if (!Number(w, 0xFFFFFFFFu, v)) return false;
                n.dwValue3 = static_cast<DWORD>(v);
            } else if (w.key == "size") {
                if (!Number(w, UINT64(-1), v)) return false;
                n.u64Size = v;
            } else {
                return Error("unknown exchange key '" + w.key + "'");
            }
        }
        if (!bName || !bKey) return Error("exchange needs name= and key=");
        // Later lines one rank down take this key as their parent. In the default text the Archive
        // Database gets 1,2, the key of the Second Storage Group.
        m_lastKey[rank] = std::make_pair(n.dwValue1, n.dwValue2);
        // Forgets the deeper ranks, so that a mailbox right after a new group is refused instead
        // of joining a database of the group before.
        for (size_t below = rank + 1; below < std::size(kRanks); ++below) m_lastKey[below].reset();
        m_exchange.push_back(std::move(n));
        m_bExchangeSeen = true;
        return true;
    }

    // Converts a text value and checks its length in UTF-16 units, leaving room for a terminator
    // in a field of cchMax units. It sets the error itself, so callers just return false.
    bool MailText(const Word& w, size_t cchMax, std::u16string& out) {
        out = Utf8ToWide(w.value);
        if (out.size() >= cchMax) return Error(w.key + " too long");
        return true;
    }

    // mailclient name="text" [value=N]
    bool MailClient() {
        if (m_mail.size() >= kMaxMailClients) return Error("too many mail clients");
        SimMailClient c;
        bool bName = false;
        UINT64 v = 0;
        for (size_t i = 1; i < m_words.size(); ++i) {
            const Word& w = m_words[i];
            if (!w.bHasValue) return Error("expected key=value, got '" + w.key + "'");
            if (w.key == "name") {
                if (!MailText(w, QM_MAIL_CLIENT_NAME_CHARS, c.name)) return false;
                bName = true;
            } else if (w.key == "value") {
                if (!Number(w, 0xFFFFFFFFu, v)) return false;
                c.dwValue = static_cast<DWORD>(v);
            } else {
                return Error("unknown mailclient key '" + w.key + "'");
            }
        }
        // Starts a client without folders; the mailfolder and mailitem lines that follow belong to
        // it until the next mailclient line.
        if (!bName) return Error("mailclient needs name=");
        m_mail.push_back(std::move(c));
        m_bMailSeen = true;
        return true;
    }

    // mailfolder id=N name="text" [parent=N] [items=N] [size=N]
    bool MailFolder() {
        SimMailClient& c = m_mail.back();
        if (c.folders.size() >= kMaxMailFolders) return Error("too many mail folders");
        SimMailFolder f;
        bool bId = false, bName = false;
        UINT64 v = 0, items = 0, size = 0;
        for (size_t i = 1; i < m_words.size(); ++i) {
            const Word& w = m_words[i];
            if (!w.bHasValue) return Error("expected key=value, got '" + w.key + "'");
            if (w.key == "name") {
                if (!MailText(w, SIM_MAIL_ITEM_NAME_CHARS, f.name)) return false;
                bName = true;
            } else if (w.key == "id" || w.key == "parent") {
                // The limit leaves out 0xFFFFFFFF. An id of 0 passes here but is refused after the
                // loop.
                if (!Number(w, 0xFFFFFFFEu, v)) return false;
                (w.key == "id" ? f.dwId : f.dwParent) = static_cast<DWORD>(v);
                bId |= w.key == "id";
            } else if (w.key == "items") {
                // Checked against what is left of the total for the text. m_mailItems never
                // exceeds kMaxMailItems, so the subtraction does not wrap.
                if (!Number(w, kMaxMailItems - m_mailItems, items)) return false;
            } else if (w.key == "size") {
                if (!Number(w, UINT64(-1), size)) return false;
            } else {
                return Error("unknown mailfolder key '" + w.key + "'");
            }
        }
        if (!bId || !bName || f.dwId == 0) return Error("mailfolder needs id= (not 0) and name=");
        // Ids need be unique within one client only; the default text uses 1 to 4 again for its
        // second client.
        for (const SimMailFolder& other : c.folders)
            if (other.dwId == f.dwId) return Error("mail folder id given twice");
        m_mailItems += items;
        // items=3 size=4096 makes Message 1 to Message 3 of 4096 bytes each: the size is per
        // message, not the folder's total. Made after the loop, so size= may follow items=.
        for (UINT64 n = 1; n <= items; ++n)
            f.items.push_back({u"Message " + Utf8ToWide(std::to_string(n)), size});
        c.folders.push_back(std::move(f));
        return true;
    }

    // mailitem name="text" [size=N]
    bool MailItem() {
        SimMailClient& c = m_mail.back();
        if (c.folders.empty()) return Error("mailitem before any mailfolder");
        if (m_mailItems >= kMaxMailItems) return Error("too many mail items");
        SimMailItem item;
        bool bName = false;
        for (size_t i = 1; i < m_words.size(); ++i) {
            const Word& w = m_words[i];
            if (!w.bHasValue) return Error("expected key=value, got '" + w.key + "'");
            if (w.key == "name") {
                if (!MailText(w, SIM_MAIL_ITEM_NAME_CHARS, item.name)) return false;
                bName = true;
            } else if (w.key == "size") {
                if (!Number(w, UINT64(-1), item.u64Size)) return false;
            } else {
                return Error("unknown mailitem key '" + w.key + "'");
            }
        }
        if (!bName) return Error("mailitem needs name=");
        ++m_mailItems;
        // The item goes to the folder line read last, behind the messages its items= made. In the
        // default text "Plan for the new office" lands in Projects, not in Inbox.
        c.folders.back().items.push_back(std::move(item));
        return true;
    }

    // A name: the second word, a text without "=" (quoted when it has blanks).
    bool SqlName(std::u16string& out) {
        // A name containing "=" has to be quoted, or the word would split into key and value and
        // be refused here.
        if (m_words.size() < 2 || m_words[1].bHasValue || m_words[1].key.empty())
            return Error(m_words[0].key + " needs a name");
        out = Utf8ToWide(m_words[1].key);
        return true;
    }

    // Starts an instance without databases; the sqldb lines after it fill it until the next
    // sqlinstance line.
    bool SqlInstance() {
        if (m_sql.size() >= kMaxSqlInstances) return Error("too many SQL Server instances");
        SimSqlInstance inst;
        if (!SqlName(inst.name)) return false;
        for (size_t i = 2; i < m_words.size(); ++i) {
            if (m_words[i].key == "default" && !m_words[i].bHasValue)
                inst.bDefault = true;
            else
                return Error("unknown sqlinstance word '" + m_words[i].key + "'");
        }
        // Marks that the text speaks of SQL Server, which makes Read hand the list over in place
        // of the model's.
        m_bSql = true;
        m_sql.push_back(std::move(inst));
        return true;
    }

    bool SqlDatabase() {
        SimSqlInstance& inst = m_sql.back();
        if (inst.databases.size() >= kMaxSqlDatabases) return Error("too many databases");
        SimSqlDatabase db;
        if (!SqlName(db.name)) return false;
        for (size_t i = 2; i < m_words.size(); ++i) {
            const Word& w = m_words[i];
            // offline counts only as a bare word and size only with a value; offline=1 is reported
            // as unknown. Without the word a database keeps its default state.
            if (w.key == "offline" && !w.bHasValue) {
                db.bOnline = false;
            } else if (w.key == "size" && w.bHasValue) {
                if (!Number(w, UINT64(-1), db.u64Size)) return false;
            } else {
                return Error("unknown sqldb word '" + w.key + "'");
            }
        }
        inst.databases.push_back(std::move(db));
        return true;
    }

    // image path="text" [name="text"] [disks=N,M] [key=N] [date=YYYY-MM-DD]
    //       [password="text"] [files="PATH;PATH"] [sql="INSTANCE:DB[,DB...]"]
    // A file image of one version holding the disks given before the line
    // (all of them, or those numbered), its system partitions carrying the
    // machine's OS version; files= are its contents as a file search sees
    // them, sql= the databases of an instance given before it, as a SQL
    // Server backup stores them.
    bool Image() {
        // An image copies the disks and databases read so far, so a disk or sqldb line further
        // down does not change it.
        if (m_images.size() >= kMaxImages) return Error("too many images");
        std::u16string path, name;
        _QM_VERSION version{};
        // An image without key= or date= has key 1 and is dated 2025-01-01, hour 10. date= changes
        // the day but leaves the hour.
        version.dwKey = 1;
        version.wYear = 2025;
        version.cMonth = 1;
        version.cDay = 1;
        version.cHour = 10;
        std::vector<SimDisk> disks;
        bool bDisks = false;
        SimImage image;
        std::vector<std::u16string> contents;
        std::vector<SimSqlInstance> sqlTree;
        UINT64 v = 0;
        for (size_t i = 1; i < m_words.size(); ++i) {
            const Word& w = m_words[i];
            if (!w.bHasValue) return Error("expected key=value, got '" + w.key + "'");
            if (w.key == "path") {
                path = Utf8ToWide(w.value);
            } else if (w.key == "name") {
                name = Utf8ToWide(w.value);
            } else if (w.key == "password") {
                image.password = Utf8ToWide(w.value);
            } else if (w.key == "key") {
                if (!Number(w, 0xFFFFFFFFu, v)) return false;
                version.dwKey = static_cast<DWORD>(v);
            } else if (w.key == "date") {
                unsigned y = 0, mo = 0, d = 0;
                if (!ParseDate(w.value, y, mo, d)) return Error("date is YYYY-MM-DD");
                version.wYear = static_cast<WORD>(y);
                version.cMonth = static_cast<BYTE>(mo);
                version.cDay = static_cast<BYTE>(d);
            } else if (w.key == "disks") {
                // Tells a missing disks= from an empty one: without it the image takes every disk
                // above, while disks= with nothing behind it makes an image of no disks.
                bDisks = true;
                std::stringstream ss(w.value);
                std::string item;
                while (std::getline(ss, item, ',')) {
                    Word number{"disks", item, true};
                    if (!Number(number, 0xFFFFFFFFu, v)) return false;
                    auto it = std::find_if(m_disks.begin(), m_disks.end(),
                                           [&](const SimDisk& d) { return d.info.dwDiskNo == v; });
                    if (it == m_disks.end())
                        return Error("image of disk " + item + " not given before it");
                    // A copy, in the order of the list and not of the fixture, partitions
                    // included.
                    disks.push_back(*it);
                }
            } else if (w.key == "files") {
                std::stringstream ss(w.value);
                std::string item;
                while (std::getline(ss, item, ';'))
                    if (!item.empty()) contents.push_back(Utf8ToWide(item));
            } else if (w.key == "sql") {
                const size_t colon = w.value.find(':');
                if (colon == std::string::npos) return Error("sql is INSTANCE:DB[,DB...]");
                const std::u16string instance = Utf8ToWide(w.value.substr(0, colon));
                auto it = std::find_if(m_sql.begin(), m_sql.end(),
                                       [&](const SimSqlInstance& s) { return s.name == instance; });
                if (it == m_sql.end()) return Error("image of an instance not given before it");
                // Copies the instance's name and default mark but starts with no databases; only
                // those named in the list are added, with their size and state.
                SimSqlInstance stored{it->name, it->bDefault, {}};
                std::stringstream ss(w.value.substr(colon + 1));
                std::string item;
                while (std::getline(ss, item, ',')) {
                    const std::u16string db = Utf8ToWide(item);
                    auto d = std::find_if(it->databases.begin(), it->databases.end(),
                                          [&](const SimSqlDatabase& x) { return x.name == db; });
                    if (d == it->databases.end())
                        return Error("image of a database not given before it");
                    stored.databases.push_back(*d);
                }
                sqlTree.push_back(std::move(stored));
            } else {
                return Error("unknown image key '" + w.key + "'");
            }
        }
        if (path.empty() || path.size() >= QM_IMAGE_PATH_FIELD_CHARS)
            return Error("image needs a path= of fewer than 260 characters");
        // Decided after the loop because disks= may stand anywhere on the line.
        if (!bDisks) disks = m_disks;
        // The offset 0x100 keeps image ids apart from those of disks with small numbers: the first
        // image has Data1 0x5EED0100.
        const GUID id = MakeId(0x100 + static_cast<DWORD>(m_images.size()), 1);
        // SimImageOfDisks returns a new image, which would drop the password read in the loop, so
        // it is carried over. Fields set on image before this point are lost unless they are added
        // here too.
        image = [&] {
            SimImage made = SimImageOfDisks(disks, version, id);
            made.password = image.password;
            return made;
        }();
        image.name = name;
        image.text = name;
        image.dwType = 1;
        image.dwInfoFlags = 0x4;  // a file image
        // A reference into the image, used to fill its version in place; it must not be used after
        // the image is moved into m_images at the end.
        SimImageVersion& stored = image.versions.front();
        ImageVersionFile file{};
        // The file entry carries the version's key and the image's id, so both have to match what
        // SimImageOfDisks was given above.
        file.dwKey = version.dwKey;
        file.imageGuid = id;
        std::memcpy(file.szFilePath, path.data(), path.size() * sizeof(WCHAR));
        stored.files.push_back(file);
        // A second image line with the same path takes the place of the first: its list is emptied
        // here and the image is overwritten at the end.
        std::vector<SimSearchFile>& listed = m_imageFiles[path];
        listed.clear();
        for (std::u16string& f : contents) listed.push_back({std::move(f), 0, 0});
        stored.sqlTree = std::move(sqlTree);
        const OSVERSIONINFOEXW os = SimDefaultOSVersion();
        for (SimStoredDisk& d : stored.disks)
            for (const SimPartition& p : d.disk.partitions)
                if (p.info.cFlags & PT_FLAG_SYSTEM) {
                    _IMAGE_OS_VERSION_REPLY reply{};
                    reply.dwHead = sizeof reply;
                    reply.dwValue4 = os.dwMajorVersion;
                    reply.dwValue8 = os.dwMinorVersion;
                    reply.wValue288 = 1;
                    d.osVersions[p.info.cPartNo] = reply;
                }
        m_images[path] = std::move(image);
        return true;
    }

    // file path="text" size=N: a file of the machine's file tree (what a
    // file backup's size is computed from); file lines replace the tree.
    bool File() {
        // The test covers both states: before the first file line the optional is empty and there
        // is nothing to count.
        if (m_files && m_files->size() >= kMaxFiles) return Error("too many files");
        SimFile f;
        for (size_t i = 1; i < m_words.size(); ++i) {
            const Word& w = m_words[i];
            if (!w.bHasValue) return Error("expected key=value, got '" + w.key + "'");
            if (w.key == "path")
                f.path = Utf8ToWide(w.value);
            else if (w.key == "size") {
                if (!Number(w, UINT64(-1), f.u64Size)) return false;
            } else
                return Error("unknown file key '" + w.key + "'");
        }
        if (f.path.empty()) return Error("file needs path=");
        // Created by the first valid file line. An unset optional means the text has no file
        // lines, and the model then keeps its file tree.
        if (!m_files) m_files.emplace();
        m_files->push_back(std::move(f));
        return true;
    }

    // log name="text" [text="text"] [operation=N] date=YYYY-MM-DD [hour=N]
    //     [state=N] [result=N]: a record of the log manager's, of the task of
    // that name (made on its first line); log lines replace the log.
    bool Log() {
        if (m_logs && m_logs->records.size() >= kMaxLogRecords)
            return Error("too many log records");
        // Created by the first log line, so that LoadMachineText replaces the model's log only
        // when the text has one.
        if (!m_logs) m_logs.emplace();
        SimLogEntry entry;
        std::u16string name, text;
        unsigned y = 0, mo = 0, d = 0;
        UINT64 v = 0, hour = 0;
        for (size_t i = 1; i < m_words.size(); ++i) {
            const Word& w = m_words[i];
            if (!w.bHasValue) return Error("expected key=value, got '" + w.key + "'");
            if (w.key == "name" || w.key == "text") {
                (w.key == "name" ? name : text) = Utf8ToWide(w.value);
            } else if (w.key == "date") {
                if (!ParseDate(w.value, y, mo, d)) return Error("date is YYYY-MM-DD");
            } else if (w.key == "hour") {
                if (!Number(w, 23, hour)) return false;
            } else if (w.key == "operation" || w.key == "state" || w.key == "result") {
                if (!Number(w, 0xFFFFFFFFu, v)) return false;
                (w.key == "operation" ? entry.dwOperation
                 : w.key == "state"   ? entry.dwState
                                      : entry.dwResult) = static_cast<DWORD>(v);
            } else {
                return Error("unknown log key '" + w.key + "'");
            }
        }
        // y is still 0 when no date= was given, so the year doubles as the sign of a missing date,
        // and a year of 0 is refused too.
        if (name.empty() || !y) return Error("log needs name= and date=");
        auto& tasks = m_logs->tasks;
        auto it = std::find_if(tasks.begin(), tasks.end(),
                               [&](const SimLogTask& t) { return t.name == name; });
        if (it == tasks.end()) {
            // At most 80 tasks. With the fill value below the last one gets 0xA0 + 79 = 0xEF, so
            // ids stay within one byte and distinct.
            if (tasks.size() >= 0x50) return Error("too many log tasks");
            SimLogTask task;
            task.id.fill(static_cast<uint8_t>(0xA0 + tasks.size()));
            task.name = name;
            // The text is taken from the first line that names the task; a text= on later lines of
            // the same name changes nothing.
            task.text = text;
            tasks.push_back(std::move(task));
            it = tasks.end() - 1;
        }
        // Kept as an index because the task list grows while lines are read; a pointer or iterator
        // into it would not survive.
        entry.nTask = static_cast<uint32_t>(it - tasks.begin());
        entry.u64Stamp = SimLogStamp(static_cast<int>(y), static_cast<int>(mo), static_cast<int>(d),
                                     static_cast<int>(hour), 0, 0);
        // Ids run from 1 in the order of the lines, whatever their dates.
        entry.u64Id = m_logs->records.size() + 1;
        m_logs->records.push_back(entry);
        return true;
    }

    static constexpr size_t kMaxLogRecords = 10000;
    std::optional<SimLogs> m_logs;
    static constexpr size_t kMaxImages = 64;
    static constexpr size_t kMaxFiles = 10000;
    // Keyed by path, so that an image and its file list below can be replaced by a later line with
    // the same path.
    std::map<std::u16string, SimImage> m_images;
    std::map<std::u16string, std::vector<SimSearchFile>> m_imageFiles;
    std::optional<std::vector<SimFile>> m_files;
    std::vector<SimDisk> m_disks;
    std::vector<SimStoredTask> m_tasks;
    std::vector<SimMailClient> m_mail;
    // Where Read delivers the mail clients; null means they are parsed, checked and dropped. The
    // target has to outlive the Read call.
    std::optional<std::vector<SimMailClient>>* m_pMailOut = nullptr;
    std::optional<std::vector<SimBootDrive>>* m_pBootDrivesOut = nullptr;
    std::vector<SimBootDrive> m_bootDrives;
    bool m_bBootDrivesSeen = false;
    // Items of all mail clients so far, those made by items= and those of mailitem lines, held
    // against kMaxMailItems.
    UINT64 m_mailItems = 0;
    // Set by the first valid client line; without it Read leaves the caller's optional alone, so
    // the model's clients stay.
    bool m_bMailSeen = false;
    static constexpr size_t kMaxTapes = 1000;
    std::vector<SimTapeDrive> m_tapes;
    std::optional<std::vector<SimTapeDrive>>* m_pTapesOut = nullptr;
    bool m_bTapesSeen = false;
    std::vector<SimLiveExchangeNode> m_exchange;
    // The key of the latest node of each rank, from server to mailbox; empty where no node of that
    // rank lies under the current branch.
    std::optional<std::pair<DWORD, DWORD>> m_lastKey[4];
    bool m_bExchangeAllowed = false;
    bool m_bExchangeSeen = false;
    bool m_bDiskSeen = false;
    std::optional<SimConsole> m_console;
    std::optional<SimDestinations> m_destinations;
    std::vector<SimSqlInstance> m_sql;
    bool m_bSql = false;
    // The words of the current line, overwritten by the next one; directive methods may hold
    // references into it only until they return.
    std::vector<Word> m_words;
    std::string m_error;
    size_t m_line = 0;
};

// Converts a count of sectors between sector sizes, rounding down: 1000 sectors of 512 bytes are
// 125 of 4096, and so are 1001. A target of 0 returns the count unchanged, which avoids the
// division.
UINT64 Rescale(UINT64 v, DWORD from, DWORD to) {
    if (from == to || to == 0) return v;
    // The product is formed in 128 bits, as a large count times the sector size could pass 64 bits
    // before the division brings it down again.
    return static_cast<UINT64>(static_cast<unsigned __int128>(v) * from / to);
}

// The fewest sectors a FAT partition of `used` sectors may keep per cluster
// size: what it needs (2% more than used, at most 40 MiB more), raised to
// the table minimum, and 0 where the table maximum or 64 KiB clusters
// rule the size out.
void ComputeRows(UINT64 used, DWORD bps, const _PT_BOUND_ROW (&table)[8],
                 _CLUSTER_SIZE_ITEM (&rows)[8]) {
    // The smaller surplus wins. At 512 bytes per sector 40 MiB are 81920 sectors: 1,000,000 used
    // need 1,020,000 by the 2% rule, but 10,000,000 used need 10,081,920 by the cap instead of
    // 10,200,000.
    UINT64 need = std::min<UINT64>(static_cast<UINT64>(used * 1.02), used + 41943040 / bps);
    for (int k = 0; k < 8; ++k) {
        rows[k].wSectorsPerCluster = static_cast<WORD>(table[k].dwSectorsPerCluster);
        // Raised to the table minimum before the maximum is tested, so a small partition gets the
        // least size the cluster size allows.
        UINT64 v = std::max<UINT64>(need, table[k].dwMinSectors);
        bool bFits =
            v <= table[k].dwMaxSectors && UINT64(table[k].dwSectorsPerCluster) * bps <= 65536;
        // Zero marks a cluster size that cannot be used. At 512 bytes per sector 128 sectors make
        // exactly 65536 bytes and still pass; at 4096 bytes the same row is ruled out.
        rows[k].u64Sectors = bFits ? v : 0;
    }
}

}  // namespace

// Reads disks and SQL Server instances. Exchange lines fail here because no place for them is
// given; other known directives are checked and then dropped.
bool ParseSimMachineText(std::string_view text, std::vector<SimDisk>& disks,
                         std::optional<std::vector<SimSqlInstance>>& sql, std::string* pError) {
    FixtureReader reader;
    return reader.Read(text, disks, nullptr, pError, nullptr, nullptr, &sql);
}

// Delivers the disks alone. The text is still checked as a whole, so an error in a task or mail
// line fails it too.
bool ParseSimDisks(std::string_view text, std::vector<SimDisk>& out, std::string* pError) {
    FixtureReader reader;
    return reader.Read(text, out, nullptr, pError);
}

// The overloads of this name differ in the type of the optional they fill, so the caller's
// argument decides which kind of line is delivered. This one is for Exchange nodes.
bool ParseSimFixture(std::string_view text, std::vector<SimDisk>& out,
                     std::optional<std::vector<SimLiveExchangeNode>>* pExchange,
                     std::string* pError) {
    FixtureReader reader;
    return reader.Read(text, out, pExchange, pError);
}

bool ParseSimFixture(std::string_view text, std::vector<SimDisk>& out,
                     std::optional<std::vector<SimMailClient>>* pMail, std::string* pError) {
    FixtureReader reader;
    // Has to come before Read, which stores the clients through this pointer at its end.
    reader.TakeMailInto(pMail);
    return reader.Read(text, out, nullptr, pError);
}

std::vector<SimMailClient> SimDefaultMailClients() {
    std::vector<SimDisk> disks;
    std::optional<std::vector<SimMailClient>> mail;
    // The default text has no disks, so that vector is a placeholder. No error text is asked for:
    // if the constant did not parse, the result would be an empty list.
    ParseSimFixture(kDefaultMail, disks, &mail, nullptr);
    return mail.value_or(std::vector<SimMailClient>{});
}

std::vector<SimLiveExchangeNode> DefaultSimLiveExchange() {
    std::vector<SimDisk> disks;
    std::optional<std::vector<SimLiveExchangeNode>> exchange;
    std::string error;
    ParseSimFixture(kDefaultExchange, disks, &exchange, &error);
    return exchange.value_or(std::vector<SimLiveExchangeNode>{});
}

// Delivers the console line. console is assigned whenever the text is valid, so a text without
// such a line clears what it held before.
bool ParseSimFixture(std::string_view text, std::vector<SimDisk>& disks,
                     std::optional<SimConsole>& console, std::string* pError) {
    FixtureReader reader;
    return reader.Read(text, disks, nullptr, pError, nullptr, &console);
}

std::vector<SimSqlInstance> DefaultSimSqlInstances() {
    std::vector<SimDisk> disks;
    std::optional<std::vector<SimSqlInstance>> sql;
    std::string error;
    ParseSimMachineText(kDefaultSql, disks, sql, &error);
    // An unset optional, from a text that fails or has no instances, becomes an empty list instead
    // of being dereferenced.
    return sql ? std::move(*sql) : std::vector<SimSqlInstance>{};
}

std::vector<SimDisk> DefaultSimDisks() {
    std::vector<SimDisk> disks;
    std::string error;
    // The result is not tested: Read fills the vector only on success, so a broken constant would
    // yield a machine without disks.
    ParseSimDisks(kDefaultDisks, disks, &error);
    return disks;
}

// Answers the least sizes per cluster size for both FAT kinds, in sectors of dwBytesPerSector, or
// of the partition's own size when that is 0. Bounds stored with the partition win over calculated
// ones.
SimClusterBounds SimClusterBoundsOf(const SimPartition& part, DWORD dwBytesPerSector) {
    const DWORD own = PartitionSectorSize(part.info);
    const DWORD bps = dwBytesPerSector ? dwBytesPerSector : own;
    SimClusterBounds b{};
    if (part.bounds) {
        // Stored bounds are in the partition's own sectors. Only the sector counts are converted;
        // the sectors per cluster of each row stay as stored.
        b = *part.bounds;
        for (int k = 0; k < 8; ++k) {
            b.fat16[k].u64Sectors = Rescale(b.fat16[k].u64Sectors, own, bps);
            b.fat32[k].u64Sectors = Rescale(b.fat32[k].u64Sectors, own, bps);
        }
        return b;
    }
    const BYTE fs = part.info.cFileSystem;
    // Free ranges and file systems other than FAT16 and FAT32 get rows that are all zero.
    if (!part.info.cAllocated || (fs != FS_FAT16 && fs != FS_FAT32)) return b;
    // Converted before the rows are computed, because the 40 MiB cap and the 64 KiB cluster limit
    // are worked out with the target sector size.
    UINT64 used = Rescale(part.info.u64UsedSectors, own, bps);
    // Both tables are filled whichever of the two the partition has, so the answer also covers a
    // change from one to the other.
    ComputeRows(used, bps, FAT16_BOUND_TABLE, b.fat16);
    ComputeRows(used, bps, FAT32_BOUND_TABLE, b.fat32);
    return b;
}

_PT_CLUSTER_BOUNDS_REPLY SimClusterBoundsReplyOf(const SimPartition& part, DWORD dwBytesPerSector) {
    // Settled once, so that the partition record and the bounds in the reply use the same sector
    // size.
    const DWORD bps = dwBytesPerSector ? dwBytesPerSector : PartitionSectorSize(part.info);
    _PT_CLUSTER_BOUNDS_REPLY reply{};
    reply.ptInfo = SimPartitionAtSectorSize(part.info, bps);
    reply.dwRows = 8;
    const SimClusterBounds b = SimClusterBoundsOf(part, bps);
    std::memcpy(reply.fat16, b.fat16, sizeof reply.fat16);
    std::memcpy(reply.fat32, b.fat32, sizeof reply.fat32);
    return reply;
}

// Returns a copy of the record with its sector counts expressed in another sector size; the input
// is not changed. A size of 0 or the partition's own returns the copy as it is.
_PT_INFO SimPartitionAtSectorSize(const _PT_INFO& in, DWORD dwBytesPerSector) {
    _PT_INFO pt = in;
    const DWORD own = PartitionSectorSize(in);
    if (!dwBytesPerSector || own == dwBytesPerSector) return pt;
    const DWORD to = dwBytesPerSector;
    // Each count is rounded down on its own. From 512 to 4096 bytes a start of 2048 becomes 256,
    // and a cluster of 8 sectors becomes 1; a cluster of 4 would round to 0 and is raised to 1
    // below.
    pt.u64HiddenSectors = Rescale(pt.u64HiddenSectors, own, to);
    pt.u64StartSector = Rescale(pt.u64StartSector, own, to);
    pt.u64TotalSectors = Rescale(pt.u64TotalSectors, own, to);
    pt.u64UsedSectors = Rescale(pt.u64UsedSectors, own, to);
    pt.u64FsSectors = Rescale(pt.u64FsSectors, own, to);
    pt.u64MinDataSectors = Rescale(pt.u64MinDataSectors, own, to);
    // The same cluster in sectors of the other size, at least one.
    if (pt.dwClusterSize)
        pt.dwClusterSize =
            static_cast<DWORD>(std::max<UINT64>(1, Rescale(pt.dwClusterSize, own, to)));
    // Only the size bits are replaced; the other bits of the word, such as the encrypted mark, are
    // kept. Without this the converted counts would be read with the old sector size.
    pt.dwSectorWord = (pt.dwSectorWord & ~PT_SECTOR_SIZE_MASK) | dwBytesPerSector;
    return pt;
}

std::vector<uint8_t> SimLayoutBlobOf(const SimDisk& disk) {
    // A blob kept with the disk is returned byte for byte, even where it does not match the
    // partitions.
    if (disk.layoutBlob) return *disk.layoutBlob;
    std::vector<_DISK_LAYOUT_ENTRY> entries;
    for (const auto& p : disk.partitions) {
        // Free ranges get no entry, so the count in the header can be smaller than the number of
        // partitions in the model.
        if (!p.info.cAllocated) continue;
        // The 0 asks for bounds in the partition's own sector size.
        SimClusterBounds b = SimClusterBoundsOf(p, 0);
        _DISK_LAYOUT_ENTRY e{};
        e.dwPartNo = p.info.cPartNo;
        std::memcpy(e.fat16, b.fat16, sizeof e.fat16);
        std::memcpy(e.fat32, b.fat32, sizeof e.fat32);
        entries.push_back(e);
    }
    _DISK_LAYOUT head{static_cast<DWORD>(entries.size()), disk.info.dwDiskNo};
    // A header with the number of entries and the disk number, then the entries without gaps. A
    // disk without allocated partitions gives the header alone, with a count of 0.
    std::vector<uint8_t> blob(sizeof head + entries.size() * sizeof(_DISK_LAYOUT_ENTRY));
    std::memcpy(blob.data(), &head, sizeof head);
    if (!entries.empty())
        std::memcpy(blob.data() + sizeof head, entries.data(),
                    entries.size() * sizeof(_DISK_LAYOUT_ENTRY));
    return blob;
}

// Works in two steps: the text is parsed into local values without the lock, then the results are
// moved into the model under it. A text with an error returns before the model is touched, and
// other threads do not wait for the parsing.
bool CSimBackend::LoadMachineText(const std::string& text, bool bOnNextRescan,
                                  std::string* pError) {
    std::vector<SimDisk> disks;
    std::vector<SimStoredTask> tasks;
    std::optional<std::vector<SimLiveExchangeNode>> exchange;
    std::optional<SimConsole> console;
    std::optional<std::vector<SimSqlInstance>> sql;
    std::optional<std::vector<SimMailClient>> mail;
    std::optional<SimDestinations> destinations;
    std::optional<std::vector<SimBootDrive>> bootDrives;
    std::optional<std::vector<SimTapeDrive>> tapes;
    FixtureReader reader;
    // These three calls have to come before Read; without them the lines would be checked but
    // their contents dropped.
    reader.TakeMailInto(&mail);
    reader.TakeBootDrivesInto(&bootDrives);
    reader.TakeTapesInto(&tapes);
    if (!reader.Read(text, disks, &exchange, pError, &tasks, &console, &sql, &destinations))
        return false;
    // Taken after Read has succeeded, because these calls move the reader's members out.
    std::map<std::u16string, SimImage> images = reader.TakeImages();
    std::map<std::u16string, std::vector<SimSearchFile>> imageFiles = reader.TakeImageFiles();
    std::optional<std::vector<SimFile>> files = reader.TakeFiles();
    std::optional<SimLogs> logs = reader.TakeLogs();
    // Held to the end of the function, so other users of this lock see the model either before or
    // after the whole text, not half changed.
    std::lock_guard<std::mutex> g(m_modelLock);
    // Images join the catalogue (one at a path the catalogue has replaces
    // it); file lines replace the file tree.
    for (auto& [path, image] : images) {
        // Looked up through FindImage first and overwritten in place, so a path the catalogue
        // already knows does not get a second entry. Images the text does not name stay.
        if (SimImage* pOld = m_machine.FindImage(path))
            *pOld = std::move(image);
        else
            m_machine.images[path] = std::move(image);
    }
    for (auto& [path, listed] : imageFiles) m_machine.fileSearch.imageFiles[path] = std::move(listed);
    // An unset optional means the text had no such lines and the model keeps what it has; a set
    // one replaces the old contents entirely instead of adding to them. The same holds for the
    // other optionals below.
    if (files) m_machine.files = std::move(*files);
    if (logs) m_machine.logs = std::move(*logs);
    if (bootDrives) m_machine.bootDrives = std::move(*bootDrives);
    if (tapes) m_machine.devices.tapes = std::move(*tapes);
    // The device layer learns the drives as the model has them after this text.
    struct Publish {
        // Publishes from its destructor, so each return below is covered. It is declared after the
        // lock guard and is therefore destroyed first, which means the drives are published while
        // the model is still locked.
        const SimMachine& m;
        ~Publish() { m.PublishBootDrives(); }
    } publish{m_machine};
    if (console) m_machine.console = std::move(*console);
    if (destinations) m_machine.destinations = std::move(*destinations);
    if (sql) m_machine.sqlInstances = std::move(*sql);
    // A text of Exchange, SQL Server, mail, destination, tape, image, file or
    // log lines alone keeps the disks.
    if (exchange) m_machine.liveExchange = std::move(*exchange);
    if (mail) {
        // The open client belongs to the old list, so it is reset together with the change of the
        // list.
        m_machine.mail.clients = std::move(*mail);
        m_machine.mail.openClient.reset();
    }
    // With at least one of these and neither disks nor tasks, the function ends before the disks
    // are touched. An empty text sets none of them and goes on, which leaves the machine without
    // disks.
    if ((exchange || sql || mail || destinations || bootDrives || tapes || !images.empty() ||
         files || logs) &&
        disks.empty() && tasks.empty())
        return true;
    if (bOnNextRescan) {
        // The disks in use stay until the rescan takes this list. What was applied above, such as
        // images or SQL Server instances, is in force at once.
        m_machine.disksAfterRescan = std::move(disks);
    } else {
        m_machine.disks = std::move(disks);
        // A text without task lines keeps the stored tasks, although its disks replace the old
        // ones.
        if (!tasks.empty()) m_machine.storedTasks = std::move(tasks);
    }
    return true;
}

bool CSimBackend::LoadMachineFile(const std::string& path, bool bOnNextRescan,
                                  std::string* pError) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (pError) *pError = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    // One byte more than Read accepts. A file that is too long fills the buffer and is refused for
    // its size, instead of being cut off and read as if it were whole.
    std::string text(kMaxText + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // A folder opens but does not read: it is no machine without disks.
    if (in.bad()) {
        if (pError) *pError = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    // A file shorter than the buffer ends the read early, which is the normal case; gcount gives
    // the bytes really read and the zero filling behind them is cut off.
    text.resize(static_cast<size_t>(in.gcount()));
    if (LoadMachineText(text, bOnNextRescan, pError)) return true;
    if (pError) *pError = path + ": " + *pError;
    return false;
}
