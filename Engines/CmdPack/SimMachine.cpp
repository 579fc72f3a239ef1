/*
 * Builds the embedded default machine and turns parts of the model into the records and device
 * facts other code takes. Default fills one SimMachine from top to bottom, and later steps read
 * earlier ones: the images copy the disks, the stored OS record copies the OS version, the file
 * search list copies the file tree, and the SQL image copies databases of the live instances. The
 * record builders start from zeroed memory and cut each text one character short of its field, so
 * the text always ends in a zero. Publishing the boot drives is a separate step that the caller
 * takes once bootDrives and disks are set.
 */
#include "CmdPack/SimMachine.h"

#include <algorithm>
#include <cstring>
#include <tuple>

#include "BootMediaDevices.h"
#include "ICommandPack.h"

SimMachine SimMachine::Default() {
    SimMachine m;
    m.commonContext.assign(QM_COMMON_CONTEXT_SIZE, 0);
    // A recognisable block: "QMCTX" and a byte pattern, so a test can tell a
    // copied context from a zeroed one.
    std::memcpy(m.commonContext.data(), "QMCTX", 5);
    // Bytes 5 to 7 stay zero between the tag and the pattern; the first pattern byte, at 8, is 8 *
    // 7 + 3 = 59.
    for (size_t i = 8; i < m.commonContext.size(); ++i)
        m.commonContext[i] = static_cast<uint8_t>((i * 7 + 3) & 0xFF);
    // Must come before every image below, since each is built from these disks and would otherwise
    // hold none.
    m.disks = DefaultSimDisks();
    m.bootDrives = {{2, 0x10, 1, u"SIM USB Flash 16GB"}, {3, 0x20, 0, u"SIM DVD-RW Drive"}};
    // Three computers on the console's network: two its back end reports,
    // one found only by name.
    for (const auto& [name, key, address, discovered] :
         {std::tuple{"ws02", "AGENT-7F31-WS02", "10.20.0.12", true},
          std::tuple{"ws03", "AGENT-7F31-WS03", "10.20.0.13", true},
          std::tuple{"lab-pc", "AGENT-7F31-LAB", "10.20.0.40", false}}) {
        SimManagedComputer computer;
        computer.name = name;
        computer.key = key;
        computer.address = address;
        computer.bDiscovered = discovered;
        // managed.bActive is left false, so slot 7 lists none of these computers until something
        // sets it.
        m.managed.computers.push_back(std::move(computer));
    }
    // Index 0 is ws02, the first row of the loop above, so reordering the rows moves the policy to
    // another computer. After the 16 GUID bytes the data follows i * 5 + 1, so byte 16 is 81.
    m.managed.computers[0].policies.push_back(
        SimMakePolicy({0x00000100, 0x1A2B, 0x3C4D, {0x81, 0x92, 1, 2, 3, 4, 5, 6}}, 200));
    m.managed.localPolicies.push_back(
        SimMakePolicy({0x00000001, 0x1A2B, 0x3C4D, {0x81, 0x92, 1, 2, 3, 4, 5, 7}}, 180));
    m.liveExchange = DefaultSimLiveExchange();
    m.mail.clients = SimDefaultMailClients();
    m.sqlInstances = DefaultSimSqlInstances();
    m.devices = DefaultSimDevices();
    m.osVersion = SimDefaultOSVersion();
    // The block runs from 0xB0 to 0xEF, a different value in each byte, so a shifted or shortened
    // copy shows.
    m.backupBlock64.resize(64);
    for (size_t i = 0; i < m.backupBlock64.size(); ++i)
        m.backupBlock64[i] = static_cast<uint8_t>(0xB0 + i);
    // One image of the machine's own disks, taken 2024-03-01 10:00:00.
    _QM_VERSION version{};
    version.dwKey = 1;
    version.wYear = 2024;
    version.cMonth = 3;
    version.cDay = 1;
    version.cHour = 10;
    const GUID id = {0x6B7C2A10, 0x3F1E, 0x4D2A, {0x9C, 0x11, 0x52, 0x0E, 0x7A, 0x33, 0x81, 0x04}};
    m.secureImages = {{u"\\\\.\\SecureVolume1\\Backups\\System.kri", 1},
                      {u"\\\\.\\SecureVolume1\\Backups\\Data.kri", 2}};
    m.snapshots = SimDefaultSnapshots();
    m.logs = SimDefaultLogs();
    const std::u16string path = u"D:\\Backups\\Demo.kri";
    SimImage demo = SimImageOfDisks(m.disks, version, id);
    demo.text = u"Disks of the simulated machine";
    demo.dwType = 1;
    demo.dwInfoFlags = 0x4;  // a file image
    demo.name = u"Demo";
    ImageVersionFile file{};
    file.dwKey = version.dwKey;
    file.imageGuid = id;
    // The clamp leaves the last character of the zeroed field untouched as the terminator; cch
    // counts characters, hence the factor in the copy.
    const size_t cch = std::min(path.size(), QM_IMAGE_PATH_FIELD_CHARS - 1);
    std::memcpy(file.szFilePath, path.data(), cch * sizeof(WCHAR));
    // Refers into demo.versions, so no version may be added while it is in use, and its last use
    // comes before demo is moved into the catalogue.
    SimImageVersion& stored = demo.versions.front();
    stored.files.push_back(file);
    // A user's documents and pictures on C:, 7,340,032 bytes in all. The demo
    // image holds those files, written 2024-03-01 10:00:00 UTC, in the one
    // list that the file restore's search (slot 70) and the file search
    // (slot 316) both read.
    m.files = {{u"C:\\Users\\Demo\\Documents\\report.docx", 1048576},
               {u"C:\\Users\\Demo\\Documents\\budget.xlsx", 524288},
               {u"C:\\Users\\Demo\\Documents\\Notes\\todo.txt", 4096},
               {u"C:\\Users\\Demo\\Pictures\\holiday.jpg", 2097152},
               {u"C:\\Users\\Demo\\Pictures\\family.png", 3665920}};
    // The subscript creates the list. Its key is the same string that keys the image in m.images,
    // which ties the two together.
    std::vector<SimSearchFile>& listed = m.fileSearch.imageFiles[path];
    // The time counts 100 ns units since 1601: 13,353,760,800 seconds times 10,000,000.
    for (const SimFile& f : m.files) listed.push_back({f.path, f.u64Size, 133537608000000000ull});
    // The system on disk 0, partition 1 (C:): the OS version of the machine.
    _IMAGE_OS_VERSION_REPLY os{};
    os.dwHead = sizeof os;
    os.dwValue4 = m.osVersion.dwMajorVersion;
    os.dwValue8 = m.osVersion.dwMinorVersion;
    os.wValue288 = 1;
    // The key is the partition number slot 67 looks up. front() needs DefaultSimDisks to have
    // given at least one disk.
    stored.disks.front().osVersions[1] = os;
    m.images[path] = std::move(demo);
    const std::u16string exchangePath = u"D:\\Backups\\Exchange.kri";
    m.images[exchangePath] = SimDefaultExchangeImage(m.disks, exchangePath);
    const std::u16string mailPath = u"D:\\Backups\\Mail.kri";
    m.images[mailPath] = SimDefaultMailImage(m.disks, mailPath);
    m.folders = SimDefaultFolders();
    // The share a deployment server hands out for its backups; any account.
    m.netFolders[u"\\\\DEPLOY-SRV\\Backups"] = SimNetFolder{};
    // A SQL Server backup of the default instance's Sales and master, as
    // slot 299 stores one, taken 2024-03-02 22:00:00.
    {
        const std::u16string sqlPath = u"D:\\SQL\\Sales\\Sales.kri";
        SimImage sql;
        sql.name = u"Sales";
        sql.imageId = {0x5A1E5000, 0x2B7C, 0x4E11, {0x8D, 0x20, 0x61, 0x5F, 0x0C, 0x9A, 0x44, 0x12}};
        SimImageVersion v;
        v.version.dwKey = 1;
        v.version.wYear = 2024;
        v.version.cMonth = 3;
        v.version.cDay = 2;
        v.version.cHour = 22;
        ImageVersionFile sqlFile{};
        sqlFile.dwKey = 1;
        // The file entry carries the image's own GUID, as the demo image's entry does.
        sqlFile.imageGuid = sql.imageId;
        std::memcpy(sqlFile.szFilePath, sqlPath.data(), sqlPath.size() * sizeof(WCHAR));
        v.files.push_back(sqlFile);
        SimSqlInstance stored;
        stored.name = u"MSSQLSERVER";
        stored.bDefault = true;
        // Copies the matching databases in the instance's order, so later changes to the live
        // instance leave the backup as it was. Without an instance of that name the tree would
        // still get an entry, but with no databases.
        for (const SimSqlInstance& inst : m.sqlInstances)
            if (inst.name == stored.name)
                for (const SimSqlDatabase& db : inst.databases)
                    if (db.name == u"Sales" || db.name == u"master") stored.databases.push_back(db);
        v.sqlTree.push_back(std::move(stored));
        sql.versions.push_back(std::move(v));
        m.images[sqlPath] = std::move(sql);
    }
    // Two phones on the local network.
    m.phones = {SimPhone(u"Phone1", u"SN-0001", "192.168.1.21", 5555),
                SimPhone(u"Phone2", u"SN-0002", "192.168.1.22", 5555)};
    return m;
}

// Name and serial are UTF-16, so their character counts are doubled into bytes; the address is
// plain bytes. Longer texts are cut without notice.
ANDROID_DEVICE_INFO SimPhone(std::u16string_view name, std::u16string_view serial,
                             std::string_view ip, DWORD dwPort) {
    ANDROID_DEVICE_INFO d{};
    std::memcpy(d.Name, name.data(), std::min(name.size(), QM_ANDROID_NAME_CHARS - 1) * 2);
    std::memcpy(d.Serial, serial.data(), std::min(serial.size(), QM_ANDROID_NAME_CHARS - 1) * 2);
    std::memcpy(d.IpAddr, ip.data(), std::min(ip.size(), QM_ANDROID_IP_CHARS - 1));
    d.Port = dwPort;
    return d;
}

// An empty address finds nothing, even when a computer's own address is empty. The first match
// wins, and the pointer lasts only until the computers vector grows or is replaced.
SimManagedComputer* SimManagedNetwork::FindByAddress(std::string_view address) {
    for (auto& computer : computers)
        if (!address.empty() && computer.address == address) return &computer;
    return nullptr;
}

// A record set on the computer takes precedence over its fields, so changing the name or address
// then has no effect here.
std::vector<uint8_t> SimComputerRecord(const SimManagedComputer& computer) {
    if (!computer.record.empty()) {
        std::vector<uint8_t> record = computer.record;
        // A shorter record is padded with zeros and a longer one cut, so callers can rely on 216
        // bytes.
        record.resize(216);
        return record;
    }
    std::vector<uint8_t> record(216, 0);
    // Each text has a 64-byte slot; copying at most 63 keeps a zero before the next one.
    auto put = [&](size_t at, const std::string& text) {
        std::memcpy(record.data() + at, text.data(), std::min<size_t>(text.size(), 63));
    };
    put(0, computer.name);
    put(64, computer.key);
    put(128, computer.address);
    const DWORD dwPort = 6864;
    // The port fills 192 to 195 and the agent bytes 196 to 215, which ends the record exactly at
    // 216.
    std::memcpy(record.data() + 192, &dwPort, sizeof dwPort);
    for (size_t i = 0; i < 20; ++i) record[196 + i] = static_cast<uint8_t>(i + 1);
    return record;
}


// Works on a copy of the facts and leaves the model unchanged, so a later change to bootDrives or
// disks needs another call to reach the device layer. A drive is matched to a disk by number, and
// one flagged partition is enough to mark it; a drive whose number no model disk has, such as an
// optical drive, simply goes unmarked by this loop.
void SimMachine::PublishBootDrives() const {
    std::vector<BootMediaDriveFact> facts;
    for (const SimBootDrive& d : bootDrives) {
        BootMediaDriveFact f;
        f.dwDevice = d.dwDevice;
        f.cMediaType = d.cMediaType;
        f.wFlags = d.wFlags;
        f.name = d.name;
        for (const SimDisk& disk : disks)
            if (disk.info.dwDiskNo == d.dwDevice)
                for (const SimPartition& p : disk.partitions)
                    f.bSystemDisk = f.bSystemDisk || (p.info.cFlags & (PT_FLAG_BOOT | PT_FLAG_SYSTEM));
        facts.push_back(std::move(f));
    }
    // Handed over in one call after the loop, also when the list is empty.
    SetBootMediaDrives(facts);
}
