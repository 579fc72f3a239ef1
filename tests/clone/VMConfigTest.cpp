// The virtual-machine settings level on feature classes of the tests' own
// (the disk levels below it, both flags) over the simulated back end: the
// size rules, the back end's lists and limits, the check request, the
// settings per virtual disk and the converted system's version.
#include <cstring>
#include <string>
#include <vector>

#include "Platform.h"
#include "base/CUICommonImpl.h"
#include "clone/CUIVMDiskOperationImpl.h"
#include "disk/CUIDiskInfoImpl.h"
#include "disk/CodeLogLines.h"
#include "disk/DiskFeatureFixture.h"

namespace {

using namespace disk_test;

// The ull suffix keeps products such as 100 * GiB in 64 bits, where int would overflow.
constexpr UINT64 GiB = 1ull << 30;
constexpr UINT64 MiB = 1ull << 20;

// Joins the interfaces the layers of CTestVM implement, so that the innermost layer can take them
// as one base class.
class ITestVMFeature : public IUICommon,
                       public IUIDiskInfo,
                       public IUIDiskOperation,
                       public IUIDiskAdjust,
                       public IUIVMConfig,
                       public IUIVMDiskAdjust {
public:
    static constexpr DWORD kTypeId = 66;
};

// The flag goes to both the adjust level and the virtual-machine level and must be the same for
// them: 1 is the clone instance, 0 the restore instance. Members of the base are reached through
// this->, because the base depends on the template parameter.
template <int flag>
class CTestVM
    : public CUIVMDiskOperationImpl<
          CUIDiskAdjust<
              CUIDiskOperationImpl<
                  CUIBackupDiskOperationImpl<CUIDiskInfoImpl<CUICommonImpl<ITestVMFeature>>, true>,
                  CloneDiskOperationSwitches>,
              flag>,
          flag> {
public:
    // As the owners do: the running system is read once after construction.
    CTestVM() { this->GetCurrentOSVersion(); }
    DWORD GetType() override { return ITestVMFeature::kTypeId; }
    // Sets the flag directly, without the request that would normally carry it; slot 1 reads it at
    // the next selection.
    void SetRawCopy(DWORD v) { this->m_dwSectorBySector = v; }
    DWORD Mode() const { return this->m_dwOperationMode; }
};
using CCloneVM = CTestVM<1>;
using CRestoreVM = CTestVM<0>;

// A partition record with sizes in bytes.
_UI_PARTITION_INFO Part(BYTE disk, BYTE part, UINT64 total, UINT64 used, char letter = 'C') {
    _UI_PARTITION_INFO r{};
    r.cDiskNo = disk;
    r.cPartNo = part;
    r.cDriveLetter = static_cast<BYTE>(letter);
    r.u64TotalBytes = total;
    r.u64UsedBytes = used;
    r.dwState5 = 7;  // overwritten by slot 1
    return r;
}

// A disk array as the GUI hands it over; the records stay with the caller.
struct DiskArray {
    // Parallel to elements: element i points into the records of parts[i]. The object must outlive
    // every call that gets its elements, and the elements of a copy would still point into the
    // source.
    std::vector<std::vector<_UI_PARTITION_INFO>> parts;
    std::vector<VMDiskArrayElement> elements;

    void Add(BYTE disk, std::vector<_UI_PARTITION_INFO> records, BYTE gpt = 0) {
        parts.push_back(std::move(records));
        VMDiskArrayElement e{};
        e.diskInfo.cDiskNo = disk;
        e.diskInfo.cGpt = gpt;
        elements.push_back(e);
        // All elements are linked again after each addition, so pointers and counts match parts
        // whatever the growth of the outer vector did.
        for (size_t i = 0; i < elements.size(); ++i) {
            elements[i].pPartitions = parts[i].data();
            elements[i].dwPartitionCount = static_cast<DWORD>(parts[i].size());
        }
    }
    DWORD Count() const { return static_cast<DWORD>(elements.size()); }
};

// Copies the object representation, so it suits only plain records without pointers or owning
// members.
template <class T>
std::vector<uint8_t> BytesOf(const T& v) {
    const auto* p = reinterpret_cast<const uint8_t*>(&v);
    return {p, p + sizeof v};
}
// A scripted answer can carry bytes and a failure code together, which the check request needs:
// its answer is copied even when the call fails.
SimScript Reply(std::vector<uint8_t> bytes, DWORD code = 0) {
    SimScript s;
    s.dwCode = code;
    s.reply = std::move(bytes);
    return s;
}
SimScript Fail(DWORD code) {
    SimScript s;
    s.dwCode = code;
    return s;
}
// Reads a field of the request at an offset counted from behind the CommandHeader. A request that
// is too short fails the test and yields zero instead of a read past its end. memcpy also allows
// for unaligned fields, such as a UINT64 at offset 12.
template <class T>
T At(const SimCall& call, size_t offset) {
    T v{};
    EXPECT_GE(call.bytes.size(), sizeof(CommandHeader) + offset + sizeof v);
    if (call.bytes.size() >= sizeof(CommandHeader) + offset + sizeof v)
        std::memcpy(&v, call.bytes.data() + sizeof(CommandHeader) + offset, sizeof v);
    return v;
}

class VMConfig : public DiskFeatureTest {
protected:
    // The base is set up first, then the log is emptied, so that Logged finds only lines written
    // by the test itself.
    void SetUp() override {
        DiskFeatureTest::SetUp();
        ASSERT_NE(Log(), nullptr);
        Log()->Clear();
    }
    template <class C>
    void SelectSetsUpTheDisks();
    // A setting of a virtual disk as slot 15 answers it.
    template <class C>
    static VMDiskSetting Setting(C& f, DWORD i) {
        // The size comes back in sectors of 512 bytes, while SetVMDiskInfo takes bytes. A setting
        // that is read, changed and written back therefore needs its size shifted left by 9.
        // EXPECT is used because ASSERT works only in functions returning void.
        VMDiskSetting s{};
        EXPECT_EQ(f.GetVMDiskInfo(i, &s), 0u);
        return s;
    }
};

TEST(VMSizeRules, WhatAPartitionNeedsAndTheDiskItGets) {
    // The margin is the smaller of 2 percent and 40 MiB. For 1 GiB, 2 percent is about 20.5 MiB
    // and applies; for 10 GiB it would be about 205 MiB, so 40 MiB is added.
    struct Row {
        UINT64 used, need;
    } needs[] = {
        {0, 0},
        {GiB, 1095216660},                // 1.02 times, truncated
        {10 * GiB, 10 * GiB + 40 * MiB},  // the 40 MiB margin is less
        {~0ull, ~0ull},                   // saturates, never wraps
    };
    for (const Row& r : needs) EXPECT_EQ(VMNeededBytes(r.used), r.need) << r.used;
    // Anything under 5 GiB gets a disk of 5 GiB; from there on 5 GiB are added. That is why 5 GiB
    // - 1 stays at 5 GiB while exactly 5 GiB jumps to 10 GiB.
    struct DiskRow {
        UINT64 taken, disk;
    } disks[] = {{0, 5 * GiB},        {3 * GiB, 5 * GiB},  {5 * GiB - 1, 5 * GiB},
                 {5 * GiB, 10 * GiB}, {6 * GiB, 11 * GiB}, {~0ull, ~0ull}};
    for (const DiskRow& r : disks) EXPECT_EQ(VMDiskBytesFor(r.taken), r.disk) << r.taken;
}

// Slot 1 on both instances: the disk sizes from the partitions, capped by
// the back end's maximum of the type found, the full-size mark, the mode.
template <class C>
void VMConfig::SelectSetsUpTheDisks() {
    auto* ctl = Ctl();
    auto f = Make<C>();
    // The limit is kept in sectors: 8 GiB / 512 = 16777216, the number the log line further down
    // shows for disk 1.
    ctl->Machine().vm.maxSectorsByType[0] = 8 * GiB / 512;

    DiskArray a;
    a.Add(0, {Part(0, 0, 1 * GiB, 100 * MiB), Part(0, 1, 2 * GiB, 1 * GiB, 'D')});  // takes 3 GiB
    a.Add(1, {Part(1, 0, 6 * GiB, 2 * GiB, 'E')}, 1);                               // 6 GiB
    a.Add(2, {Part(2, 0, 200 * MiB, 0, '*')});
    // Format 1, kind 7 and option 5 differ from each other so that a mix-up of the arguments shows
    // in the stored block and in the request to slot 257.
    ASSERT_EQ(f->SelectVMDiskPartition(1, 7, a.elements.data(), a.Count(), 5), 0u);
    EXPECT_EQ(f->Mode(), DISK_OP_MODE_VIRTUAL_MACHINE);
    ASSERT_EQ(f->GetVMDiskCount(), 3u);
    EXPECT_EQ(+f->GetVMConfigBlock().dwDiskFormat, 1u);
    EXPECT_EQ(+f->GetVMConfigBlock().dwMachineKind, 7u);

    const VMDiskEntry* d0 = f->FindVMDisk(0);
    const VMDiskEntry* d1 = f->FindVMDisk(1);
    // The partitions take 3 GiB, which is below the 5 GiB minimum.
    EXPECT_EQ(+d0->setting.nDiskSize, 5 * GiB / 512);
    EXPECT_EQ(+d1->setting.nDiskSize, 8 * GiB / 512) << "11 GiB, capped by slot 257";
    EXPECT_EQ(+d0->setting.nControllerType, VM_CONTROLLER_UNDECIDED);
    EXPECT_EQ(+d0->setting.dwBytesPerSector, 512u);
    EXPECT_EQ(+d0->setting.dwHeads, 255u);
    EXPECT_EQ(+d0->setting.dwSectorsPerTrack, 63u);
    EXPECT_EQ(+d0->setting.dwFlags, 0u);
    EXPECT_EQ(+d1->setting.dwFlags, VM_DISK_GPT);
    // Used space decides here, not partition size: 102 MiB for the first and 1095216660 bytes for
    // the second, together 2347991 whole sectors.
    EXPECT_EQ(+d0->u64NeededSectors, (VMNeededBytes(100 * MiB) + VMNeededBytes(1 * GiB)) / 512);
    ASSERT_EQ(d0->partitions.size(), 2u);
    // Part filled this field with 7, so 0 proves that the selection wrote it and did not just copy
    // the record.
    EXPECT_EQ(+d0->partitions[1].dwState5, 0u);
    EXPECT_EQ(+d0->sourceDisk.cDiskNo, 0);
    EXPECT_EQ(d0->diskTypes, (std::vector<DWORD>{0, 1}));
    // Each disk has its layout context, whether or not it could be laid out.
    ASSERT_TRUE(d0->pLayout);
    // Slot 257 was asked with {kind, the type found, option, GPT byte}.
    const auto asked = ctl->CallsOf(257);
    // One request for each of the three disks. The second belongs to disk 1, the only one with the
    // GPT byte set.
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_EQ(At<DWORD>(asked[1], 0), 7u);
    EXPECT_EQ(At<DWORD>(asked[1], 4), 0u);
    EXPECT_EQ(At<DWORD>(asked[1], 8), 5u);
    EXPECT_EQ(At<BYTE>(asked[1], 12), 1);
    EXPECT_TRUE(Logged(1, "[Conductor]VM Sel disk(Disk 1 Partition 0 DrvLetter E"));
    EXPECT_TRUE(Logged(1, "[Conductor]VM disk size(Disk:1, 16777216"));

    // With the raw-copy flag every partition counts with its full size.
    ctl->Machine().vm.maxSectorsByType[0] = 1ull << 34;
    // The limit was raised to 2^34 sectors, or 8 TiB, so the sizes that follow are not capped.
    f->SetRawCopy(1);
    DiskArray raw;
    raw.Add(0, {Part(0, 0, 3 * GiB, 0), Part(0, 1, 3 * GiB, 3 * GiB)});
    ASSERT_EQ(f->SelectVMDiskPartition(0, 7, raw.elements.data(), raw.Count(), 0), 0u);
    ASSERT_EQ(f->GetVMDiskCount(), 1u) << "a new setup drops the previous one";
    EXPECT_EQ(+f->FindVMDisk(0)->setting.nDiskSize, 6 * GiB / 512 + 5 * GiB / 512);
    // The first partition has no used bytes, yet its 3 GiB count in full. No margin is added to
    // full sizes, so exactly 6 GiB are needed.
    EXPECT_EQ(f->FindVMDisk(0)->u64NeededSectors, 6 * GiB / 512);
    for (const auto& rec : f->FindVMDisk(0)->partitions) EXPECT_EQ(+rec.dwState5, 1u);

    // No type found (slot 267 fails): the computed size stands, 257 is not asked.
    ctl->ClearJournal();
    ctl->Script(267, Fail(0x00517001));
    // Stepping one element ahead passes disk 1 alone: 6 GiB taken, hence 11 GiB.
    ASSERT_EQ(f->SelectVMDiskPartition(0, 7, a.elements.data() + 1, 1, 0), 0u);
    EXPECT_EQ(+f->FindVMDisk(0)->setting.nDiskSize, 11 * GiB / 512);
    EXPECT_EQ(ctl->CountOf(257), 0u);
    // A failed slot 257 counts as a maximum of 0.
    ctl->Script(257, Fail(0x00517001));
    // The scripted failure of slot 267 served only the call before. Had it failed again, slot 257
    // would not be asked and the size would be 11 GiB instead of 0.
    ASSERT_EQ(f->SelectVMDiskPartition(0, 7, a.elements.data() + 1, 1, 0), 0u);
    EXPECT_EQ(+f->FindVMDisk(0)->setting.nDiskSize, 0u);
}

TEST_F(VMConfig, SelectSetsUpTheDisksInTheCloneInstance) {
    SelectSetsUpTheDisks<CCloneVM>();
}
TEST_F(VMConfig, SelectSetsUpTheDisksInTheRestoreInstance) {
    SelectSetsUpTheDisks<CRestoreVM>();
}

TEST_F(VMConfig, SelectRefusesBadArraysAndChangesNothing) {
    auto f = Make<CCloneVM>();
    DiskArray a;
    a.Add(0, {Part(0, 0, GiB, 0)});
    // A good setup comes first, so that the refusals below have something they could damage.
    ASSERT_EQ(f->SelectVMDiskPartition(0, 13, a.elements.data(), 1, 0), 0u);
    EXPECT_EQ(f->SelectVMDiskPartition(0, 13, nullptr, 1, 0), 0x1DE17009u);

    std::vector<VMDiskArrayElement> many(VM_MAX_DISKS + 1);
    EXPECT_EQ(QMErrorNumber(f->SelectVMDiskPartition(0, 13, many.data(), 65, 0)), 9u);
    // These elements are all zero: a null record pointer is accepted as long as the count is 0.
    // The refused element further down has a null pointer with a count of 3.
    EXPECT_EQ(f->SelectVMDiskPartition(0, 13, many.data(), 64, 0), 0u) << "64 fit";
    EXPECT_EQ(f->GetVMDiskCount(), 64u);

    ASSERT_EQ(f->SelectVMDiskPartition(0, 13, a.elements.data(), 1, 0), 0u);
    VMDiskArrayElement lying = a.elements[0];
    lying.pPartitions = nullptr;
    lying.dwPartitionCount = 3;
    // The bad element comes second. The array has to be checked to its end before anything is
    // stored, or the good first element would already have replaced the setup.
    VMDiskArrayElement two[] = {a.elements[0], lying};
    // Format 2 and kind 1 differ from the stored 0 and 13, so a partial change would show in the
    // checks below.
    EXPECT_EQ(QMErrorNumber(f->SelectVMDiskPartition(2, 1, two, 2, 0)), 9u);
    EXPECT_EQ(f->GetVMDiskCount(), 1u) << "the previous setup stays";
    EXPECT_EQ(+f->GetVMConfigBlock().dwDiskFormat, 0u);
    EXPECT_EQ(+f->GetVMConfigBlock().dwMachineKind, 13u);
}

TEST_F(VMConfig, DiskTypeLimitsReadAtMostFiveEntries) {
    auto f = Make<CCloneVM>();
    DiskArray a;
    a.Add(0, {Part(0, 0, GiB, 0)});
    ASSERT_EQ(f->SelectVMDiskPartition(0, 13, a.elements.data(), 1, 0), 0u);
    // A value no call gives back, so that an output left unwritten is noticed.
    DWORD out = 99;
    // The model lists type 0 with room: found, *out 0, the list stored.
    Ctl()->Machine().vm.diskTypes = {{3, 1000}, {0, 100}};
    // The size is given in bytes and cut to whole sectors: 99 * 512 + 511 is 99 sectors, below the
    // 100 of type 0. A type has room only if its maximum is greater, so 100 sectors no longer fit
    // type 0 and 1000 do not fit type 3.
    EXPECT_EQ(f->GetVMDiskTypeLimits(2, 0, 99 * 512 + 511, &out, 6, 1), 1u);
    EXPECT_EQ(out, 0u);
    // The types stand in the order of the reply, not sorted.
    EXPECT_EQ(f->FindVMDisk(0)->diskTypes, (std::vector<DWORD>{3, 0}));
    const auto call = Ctl()->CallsOf(267).back();
    EXPECT_EQ(At<DWORD>(call, 0), 2u);
    EXPECT_EQ(At<DWORD>(call, 4), 4u);
    EXPECT_EQ(At<DWORD>(call, 8), 6u);
    EXPECT_EQ(At<BYTE>(call, 12), 1);
    // Only another type has room: found, *out 1.
    EXPECT_EQ(f->GetVMDiskTypeLimits(2, 0, 100 * 512, &out, 0, 1), 1u);
    EXPECT_EQ(out, 1u);
    EXPECT_EQ(f->FindVMDisk(0)->diskTypes, (std::vector<DWORD>{3}));
    // None has room: not found, *out 1, the stored list stays.
    EXPECT_EQ(f->GetVMDiskTypeLimits(2, 0, 1000 * 512, &out, 0, 1), 0u);
    EXPECT_EQ(out, 1u);
    EXPECT_EQ(f->FindVMDisk(0)->diskTypes, (std::vector<DWORD>{3}));
    // A failed slot 267: not found with *out 4.
    Ctl()->Script(267, Fail(0x00517001));
    // A return of 0 has two meanings, told apart by the output: 1 if the list was read and nothing
    // fits, 4 if it could not be read.
    EXPECT_EQ(f->GetVMDiskTypeLimits(2, 0, 0, &out, 0, 1), 0u);
    EXPECT_EQ(out, 4u);
    // A reply announcing 1000 entries is read as its five.
    VMDiskTypeReply lying{};
    // The reply has five entries, so believing this count would read far behind it.
    lying.dwCount = 1000;
    for (DWORD i = 0; i < VM_DISK_TYPE_ENTRIES; ++i) lying.entries[i] = {i + 10, 1ull << 40};
    Ctl()->Script(267, Reply(BytesOf(lying)));
    EXPECT_EQ(f->GetVMDiskTypeLimits(2, 0, 0, &out, 0, 1), 1u);
    EXPECT_EQ(f->FindVMDisk(0)->diskTypes, (std::vector<DWORD>{10, 11, 12, 13, 14}));
    // An index past the disks stores nothing anywhere.
    Ctl()->Machine().vm.diskTypes = {{0, 1000}};
    // The answer is still computed for an index without a disk. Only storing the list is skipped,
    // and disk 0 keeps the five types from before.
    EXPECT_EQ(f->GetVMDiskTypeLimits(2, 5, 0, &out, 0, 1), 1u);
    EXPECT_EQ(f->FindVMDisk(0)->diskTypes.size(), 5u);
}

TEST_F(VMConfig, EntryListIsFetchedOncePerObject) {
    auto f = Make<CCloneVM>();
    DWORD n = 0;
    // A null buffer asks for the count: the call fails with the code for a short buffer and sets n
    // to what is needed.
    EXPECT_EQ(f->GetVMEntryList(nullptr, &n), 0x0751726Bu);
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(f->Mode(), DISK_OP_MODE_VIRTUAL_MACHINE);
    VMEntryRecord out[3] = {};
    n = 1;
    EXPECT_EQ(f->GetVMEntryList(out, &n), 0x0751726Bu) << "a short buffer";
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(+out[0].dwId, 0u) << "nothing written";
    n = 3;
    ASSERT_EQ(f->GetVMEntryList(out, &n), 0u);
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(+out[1].dwId, 2u);
    EXPECT_EQ(std::u16string(out[1].szName), u"Server machine");
    EXPECT_EQ(+out[1].dwValue204, 17u);
    // Four calls were made, but the count (slot 255) and the list (slot 256) were each fetched
    // once. The later calls were answered from the object.
    EXPECT_EQ(Ctl()->CountOf(255), 1u);
    EXPECT_EQ(Ctl()->CountOf(256), 1u);
    const auto asked = Ctl()->CallsOf(256).front();
    EXPECT_EQ(asked.args[0], 2u);
    EXPECT_EQ(+HeaderOf(asked).dwVersion, 6000000u);
    // 2 * 212 + 216 = 640 bytes: a count of 4 bytes and room for three records of 212, one more
    // than announced.
    EXPECT_EQ(+HeaderOf(asked).u64Size, 2 * 212u + 216);
}

TEST_F(VMConfig, EntryListBelievesTheBackEndOnlyWithinItsLimitAndItsReply) {
    auto f = Make<CCloneVM>();
    // A count that would wrap a 32-bit size, then a reply whose head claims
    // more than it holds and a name without terminator.
    const DWORD huge = 0xFFFFFFFF;
    Ctl()->Script(255, Reply(BytesOf(huge)));
    // Filled with 0x41 throughout, so neither of the two names has a terminator, while the head
    // goes on to claim 5000 records.
    std::vector<uint8_t> reply(4 + 2 * sizeof(VMEntryRecord), 0x41);
    const DWORD claimed = 5000;
    std::memcpy(reply.data(), &claimed, 4);
    Ctl()->Script(256, Reply(reply));
    DWORD n = 0;
    EXPECT_EQ(f->GetVMEntryList(nullptr, &n), 0x0751726Bu);
    const auto asked = Ctl()->CallsOf(256).front();
    EXPECT_EQ(asked.args[0], VM_BACKEND_LIST_LIMIT);
    EXPECT_EQ(+HeaderOf(asked).u64Size, UINT64{VM_BACKEND_LIST_LIMIT} * 212 + 216);
    // The reply buffer held the limit; the records are what the head and
    // the limit allow, each name ending inside its field.
    ASSERT_EQ(n, VM_BACKEND_LIST_LIMIT);
    std::vector<VMEntryRecord> out(n);
    ASSERT_EQ(f->GetVMEntryList(out.data(), &n), 0u);
    // The last character of the field is given up for the terminator, so a reader of the name
    // stops inside the record.
    EXPECT_EQ(WStrLen(out[0].szName), VM_ENTRY_NAME_CHARS - 1);
    EXPECT_EQ(+out[2].dwId, 0u) << "beyond the scripted bytes the buffer was zero";
}

TEST_F(VMConfig, ValueListWithAShortBufferGivesTheCount) {
    auto f = Make<CCloneVM>();
    VMValueListRecord r{};
    r.cData[0] = 0x5A;
    Ctl()->Machine().vm.valueLists[3] = {r, r, r};
    // Room for two where three are needed. The count alone settles that, which is why slot 260 has
    // not been asked by the check further down.
    DWORD n = 2;
    VMValueListRecord out[4] = {};
    EXPECT_EQ(f->GetVMValueList(3, out, &n), 0x11C1726Bu);
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(f->GetVMValueList(3, nullptr, &n), 0x11C1726Bu);
    EXPECT_EQ(Ctl()->CountOf(260), 0u);
    n = 4;
    ASSERT_EQ(f->GetVMValueList(3, out, &n), 0u);
    // On success n changes from the room offered to the number delivered, and out[3] stays as it
    // was.
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(+out[2].cData[0], 0x5A);
    EXPECT_EQ(+out[3].cData[0], 0);
    const auto call = Ctl()->CallsOf(260).back();
    EXPECT_EQ(At<DWORD>(call, 0), 4u) << "the room offered";
    EXPECT_EQ(At<DWORD>(call, 4), 3u);
    EXPECT_EQ(At<WORD>(call, 8 + 288), VM_ARCH_X64) << "the converted system";
    // The caller's room is asked for only up to the limit.
    n = 0xFFFFFFFF;
    // n claims far more room than these four records. That works only because the simulated list
    // holds three; a longer list in this test would need a larger vector.
    std::vector<VMValueListRecord> big(4);
    ASSERT_EQ(f->GetVMValueList(3, big.data(), &n), 0u);
    EXPECT_EQ(At<DWORD>(Ctl()->CallsOf(260).back(), 0), VM_BACKEND_LIST_LIMIT);
}

TEST_F(VMConfig, GuestTypeGoesToTheConfigurationAndItsTextIsTerminated) {
    auto f = Make<CCloneVM>();
    DWORD id = 0;
    WCHAR text[8];
    // Neither zero nor a letter of the answer, so a missing terminator cannot go unnoticed.
    std::fill(std::begin(text), std::end(text), u'#');
    ASSERT_EQ(f->GetVMGuestType(&id, text, 8), 0u);
    EXPECT_EQ(id, 28u);
    EXPECT_EQ(+f->GetVMConfigBlock().dwGuestSystemId, 28u);
    // Eight characters of room leave seven for text and one for the terminator. The request size
    // of 16 bytes is the same room at two bytes a character.
    EXPECT_EQ(std::u16string(text), u"Windows") << "cut within the room";
    EXPECT_EQ(+HeaderOf(Ctl()->CallsOf(261).back()).u64Size, 16u);
    // A text without terminator from the back end.
    Ctl()->Script(261, Reply(std::vector<uint8_t>(64, 0x42)));
    ASSERT_EQ(f->GetVMGuestType(&id, text, 8), 0u);
    EXPECT_EQ(WStrLen(text), 7u);
    // The system slot 25 describes is the one asked about; a failed 258
    // answers at once.
    VMSourceOSInfo seven{};
    // Version 6.1 replaces the running system read at construction. The guest type changes from 28
    // to 24, which shows that the query follows the stored version.
    seven.version.dwMajorVersion = 6;
    seven.version.dwMinorVersion = 1;
    seven.wProcessorArchitecture = VM_ARCH_X64;
    ASSERT_EQ(f->SetImageOSVersion(&seven), 0u);
    EXPECT_TRUE(Logged(1, "[Conductor]VM img system version (6, 1"));
    // The text is optional: with a null pointer and no room the type alone is returned.
    ASSERT_EQ(f->GetVMGuestType(&id, nullptr, 0), 0u);
    EXPECT_EQ(id, 24u);
    Ctl()->Script(258, Fail(0x00517005));
    EXPECT_EQ(f->GetVMGuestType(&id, text, 8), 0x00517005u);
    EXPECT_EQ(QMErrorNumber(f->SetImageOSVersion(nullptr)), 9u);
}

TEST_F(VMConfig, CheckSendsTheConfigurationWithEveryDisk) {
    auto f = Make<CCloneVM>();
    DiskArray a;
    a.Add(0, {Part(0, 0, GiB, 0)}, 1);
    a.Add(1, {Part(1, 0, 7 * GiB, 0)});
    ASSERT_EQ(f->SelectVMDiskPartition(0, 13, a.elements.data(), a.Count(), 0), 0u);
    // A copy, changed in two fields and not stored back. Finding 31 and 12 in the requests proves
    // that the caller's block is sent and not the object's own.
    VMConfigBlock config = f->GetVMConfigBlock();
    config.dwGuestSystemId = 31;
    config.dwMachineKind = 12;
    std::array<BYTE, 12> answer{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    Ctl()->Machine().vm.checkAnswer = answer;
    BYTE reply[12] = {};
    ASSERT_EQ(f->CheckVMConfig(&config, reply), 0u);
    EXPECT_EQ(0, std::memcmp(reply, answer.data(), 12));
    // Slot 263 is asked before slot 262, and a failure there ends the check, as the last part of
    // this test shows.
    const auto hw = Ctl()->CallsOf(263).back();
    EXPECT_EQ(At<DWORD>(hw, 0), 31u);
    EXPECT_EQ(At<DWORD>(hw, 4), 12u);
    auto call = Ctl()->CallsOf(262).back();
    // The disk part of the payload begins with the count at 1648. Then come 64 sizes of 8 bytes
    // from 1652 to 2164, 64 GPT bytes up to 2228 and one last byte, which makes 2229.
    ASSERT_EQ(call.bytes.size(), sizeof(CommandHeader) + 2229);
    EXPECT_EQ(+HeaderOf(call).u64Size, 12u);
    EXPECT_EQ(At<DWORD>(call, 0), 31u) << "the caller's block";
    EXPECT_EQ(At<DWORD>(call, 1648), 2u);
    EXPECT_EQ(At<UINT64>(call, 1652), 5 * GiB / 512);
    EXPECT_EQ(At<UINT64>(call, 1660), 12 * GiB / 512);
    EXPECT_EQ(At<BYTE>(call, 2164), 1);
    EXPECT_EQ(At<BYTE>(call, 2165), 0);
    EXPECT_EQ(At<BYTE>(call, 2228), 0);

    // Byte 2228 only when one disk has bit 4 and one the boot bit.
    VMDiskSetting s = Setting(*f, 0);
    s.dwFlags |= VM_DISK_SWITCH4;
    // Back from sectors to bytes for SetVMDiskInfo: 10485760 sectors become 5 GiB. Without the
    // shift the disk would shrink to a 512th of its size.
    s.nDiskSize <<= 9;
    ASSERT_EQ(f->SetVMDiskInfo(0, &s), 0u);
    ASSERT_EQ(f->CheckVMConfig(&config, reply), 0u);
    // Disk 0 has the bit, but no disk is marked as boot disk yet, so the byte stays 0.
    EXPECT_EQ(At<BYTE>(Ctl()->CallsOf(262).back(), 2228), 0);
    s = Setting(*f, 1);
    s.dwFlags |= VM_DISK_BOOT;
    s.nDiskSize <<= 9;
    ASSERT_EQ(f->SetVMDiskInfo(1, &s), 0u);
    ASSERT_EQ(f->CheckVMConfig(&config, reply), 0u);
    // The two bits sit on different disks, so the condition is met by the set of disks and not by
    // a single one.
    EXPECT_EQ(At<BYTE>(Ctl()->CallsOf(262).back(), 2228), 1);

    // The answer is copied also when slot 262 fails.
    Ctl()->Script(262, Reply(std::vector<uint8_t>(12, 0xEE), 0x00517063));
    EXPECT_EQ(f->CheckVMConfig(&config, reply), 0x00517063u);
    EXPECT_EQ(reply[11], 0xEE);
    // A failed hardware query leaves 13 and sends nothing.
    const size_t sent = Ctl()->CountOf(262);
    Ctl()->Script(263, Fail(0x00517004));
    EXPECT_EQ(f->CheckVMConfig(&config, reply), 0x00517004u);
    DWORD first = 0;
    std::memcpy(&first, reply, 4);
    // The caller can find the reason in the answer itself: its first four bytes are set although
    // the back end never wrote it.
    EXPECT_EQ(first, 13u);
    EXPECT_EQ(Ctl()->CountOf(262), sent);
    EXPECT_EQ(QMErrorNumber(f->CheckVMConfig(nullptr, reply)), 9u);
}

TEST_F(VMConfig, HardwareDefaultsAnswerTheStoredValuesWhateverTheResult) {
    auto f = Make<CCloneVM>();
    f->SetVMTriple(11, 22, 33);
    EXPECT_EQ(+f->GetVMConfigBlock().dwHardware1, 11u);
    EXPECT_EQ(+f->GetVMConfigBlock().dwHardware2, 22u);
    EXPECT_EQ(+f->GetVMConfigBlock().dwHardware3, 33u);
    BYTE reply[36] = {};
    DWORD v1 = 0, v2 = 0, v3 = 0;
    ASSERT_EQ(f->GetVMHardwareDefaults(1, 2, reply, &v1, &v2, &v3), 0u);
    EXPECT_EQ(reply[1], 0x08);
    // Three outputs in one comparison: 11 * 100 + 22 * 10 + 33 = 1353.
    EXPECT_EQ(v1 * 100 + v2 * 10 + v3, 11u * 100 + 220 + 33);
    // Cleared so that the values after the failing call must have been written by that call.
    v1 = v2 = v3 = 0;
    Ctl()->Script(263, Fail(0x00517004));
    EXPECT_EQ(f->GetVMHardwareDefaults(1, 2, nullptr, &v1, &v2, &v3), 0x00517004u);
    EXPECT_EQ(v3, 33u);
}

TEST_F(VMConfig, ControllerListCountsPlacesAndResetsAtIndexZero) {
    auto f = Make<CCloneVM>();
    DiskArray a;
    a.Add(0, {Part(0, 0, GiB, 0)}, 1);
    a.Add(1, {Part(1, 0, GiB, 0)});
    ASSERT_EQ(f->SelectVMDiskPartition(0, 13, a.elements.data(), a.Count(), 0), 0u);
    VMControllerRecord out[3] = {};
    // One record too few. The call sets n to 3, which the next call then offers as its room.
    DWORD n = 2;
    EXPECT_EQ(f->GetVMControllerList(4, 5, 0, out, &n), 0x18E1726Bu);
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(Ctl()->CountOf(265), 0u);
    ASSERT_EQ(f->GetVMControllerList(4, 5, 0, out, &n), 0u);
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(+out[2].dwValue104, 2u);
    ASSERT_EQ(f->GetVMControllers().size(), 3u);
    const auto first = Ctl()->CallsOf(264).back();
    // The first two arguments appear in the request in reverse order: 5 at offset 0 and 4 at
    // offset 4.
    EXPECT_EQ(At<DWORD>(first, 0), 5u);
    EXPECT_EQ(At<DWORD>(first, 4), 4u);
    EXPECT_EQ(At<DWORD>(first, 8), 0u);
    EXPECT_EQ(At<UINT64>(first, 12), 5 * GiB / 512);
    EXPECT_EQ(At<DWORD>(first, 24), 0u);
    EXPECT_EQ(At<BYTE>(first, 28), 1);
    // Offset 24 carries the room in records. It is 0 in the count request (slot 264) and 3 in the
    // list request (slot 265).
    EXPECT_EQ(At<DWORD>(Ctl()->CallsOf(265).back(), 24), 3u);
    EXPECT_EQ(+HeaderOf(Ctl()->CallsOf(265).back()).u64Size, 3 * 112u + 116);
    // Two of the three records took a place: the next disk is asked with 2.
    ASSERT_EQ(f->GetVMControllerList(4, 5, 1, out, &n), 0u);
    EXPECT_EQ(At<DWORD>(Ctl()->CallsOf(264).back(), 8), 2u);
    EXPECT_EQ(At<BYTE>(Ctl()->CallsOf(264).back(), 28), 0);
    ASSERT_EQ(f->GetVMControllerList(4, 5, 0, out, &n), 0u);
    EXPECT_EQ(At<DWORD>(Ctl()->CallsOf(264).back(), 8), 0u) << "index 0 starts again";
    // Bad indexes and a lying count.
    EXPECT_EQ(QMErrorNumber(f->GetVMControllerList(4, 5, 2, out, &n)), 9u);
    EXPECT_EQ(QMErrorNumber(f->GetVMControllerList(4, 5, 0, out, nullptr)), 9u);
    const DWORD huge = 0xFFFFFFF0;
    Ctl()->Script(264, Reply(BytesOf(huge)));
    n = 0xFFFFFFFF;
    std::vector<VMControllerRecord> room(VM_BACKEND_LIST_LIMIT);
    ASSERT_EQ(f->GetVMControllerList(4, 5, 0, room.data(), &n), 0u);
    // n follows the announced count, cut to the limit, while the stored list holds only the three
    // records found in the reply. The two can differ.
    EXPECT_EQ(n, VM_BACKEND_LIST_LIMIT);
    EXPECT_EQ(+HeaderOf(Ctl()->CallsOf(265).back()).u64Size,
              UINT64{VM_BACKEND_LIST_LIMIT} * 112 + 116);
    EXPECT_EQ(f->GetVMControllers().size(), 3u) << "only the records the reply holds";
}

TEST_F(VMConfig, SizeRangeAndImageSize) {
    auto f = Make<CCloneVM>();
    UINT64 lo = 0, hi = 0, rec = 0, img = 0;
    // Without disks the first index is already past the end; a selection has to come first.
    EXPECT_EQ(f->GetVMDiskSizeRange(1, 0, 0, &lo, &hi, &rec, 0), 0x09917009u) << "no disks";
    EXPECT_EQ(f->GetVMImageSize(&img), 0x38117067u);
    DiskArray a;
    // Disk 0 takes 10 GiB and so gets 15 GiB. Disk 1 uses nearly all of its 8 GiB, which with the
    // 40 MiB margin makes a need of 8 GiB + 32 MiB.
    a.Add(0, {Part(0, 0, 10 * GiB, 2 * GiB)}, 1);
    a.Add(1, {Part(1, 0, 8 * GiB, 8 * GiB - 8 * MiB)});
    ASSERT_EQ(f->SelectVMDiskPartition(0, 13, a.elements.data(), a.Count(), 0), 0u);
    EXPECT_EQ(f->GetVMDiskSizeRange(1, 0, 2, &lo, &hi, &rec, 0), 0x09917009u);

    Ctl()->Machine().vm.maxSectorsByType[2] = 100 * GiB / 512;
    ASSERT_EQ(f->GetVMDiskSizeRange(3, 2, 0, &lo, &hi, &rec, 9), 0u);
    // The back end answers in sectors, and the range is returned in bytes.
    EXPECT_EQ(hi, 100 * GiB);
    EXPECT_EQ(rec, 15 * GiB) << "the disk's size";
    EXPECT_EQ(lo, 5 * GiB) << "2.04 GiB needed";
    const auto call = Ctl()->CallsOf(257).back();
    EXPECT_EQ(At<DWORD>(call, 0), 3u);
    EXPECT_EQ(At<DWORD>(call, 4), 2u);
    EXPECT_EQ(At<DWORD>(call, 8), 9u);
    EXPECT_EQ(At<BYTE>(call, 12), 1);
    EXPECT_TRUE(Logged(1, "[Conductor]VM get disk size(Min:5368709120, Max:107374182400"));
    // A minimum above the maximum: all three are the maximum.
    Ctl()->Machine().vm.maxSectorsByType[2] = 3 * GiB / 512;
    // Disk 1 needs more than 8 GiB, but the type allows only 3 GiB. The results must not form a
    // range whose lower end lies above its upper one.
    ASSERT_EQ(f->GetVMDiskSizeRange(3, 2, 1, &lo, &hi, &rec, 0), 0u);
    EXPECT_EQ(lo, 3 * GiB);
    EXPECT_EQ(hi, 3 * GiB);
    EXPECT_EQ(rec, 3 * GiB);
    Ctl()->Script(257, Fail(0x00517001));
    EXPECT_EQ(f->GetVMDiskSizeRange(3, 2, 1, &lo, &hi, &rec, 0), 0x00517001u);

    // 50 GiB preallocated and 8 GiB needed, plus 2 GiB.
    VMDiskSetting s = Setting(*f, 0);
    s.dwFlags |= VM_DISK_ALLOCATE_ALL;
    // In bytes here, whereas u64NeededSectors below is set in sectors.
    s.nDiskSize = 50 * GiB;
    ASSERT_EQ(f->SetVMDiskInfo(0, &s), 0u);
    // Replaces the computed need of 8 GiB + 32 MiB by a round figure, so the sum is 50 + 8 + 2 =
    // 60 GiB.
    f->FindVMDisk(1)->u64NeededSectors = 8 * GiB / 512;
    ASSERT_EQ(f->GetVMImageSize(&img), 0u);
    EXPECT_EQ(img, 60 * GiB);
    EXPECT_TRUE(Logged(1, "[Conductor]VM get img size:64424509440"));
}

TEST_F(VMConfig, NamesFoldersAndAccounts) {
    auto f = Make<CCloneVM>();
    EXPECT_EQ(f->SetVMName(nullptr), 0x13E17009u);
    // The longer name goes in first, so that the short one has something to leave behind if the
    // field is not cleared.
    ASSERT_EQ(f->SetVMName(u"A much longer machine name"), 0u);
    ASSERT_EQ(f->SetVMName(u"VM1"), 0u);
    // A reference into the object, so the checks below see each later change without fetching the
    // block again.
    const VMConfigBlock& c = f->GetVMConfigBlock();
    EXPECT_EQ(std::u16string(c.szMachineName), u"VM1");
    for (size_t i = 3; i < VM_TEXT_CHARS; ++i)
        ASSERT_EQ(c.szMachineName[i], 0) << "nothing of the longer name left";
    // Separators would move the machine's folder and files elsewhere.
    for (const char16_t* bad : {u"..\\up", u"a/b", u"C:x"})
        EXPECT_EQ(QMErrorNumber(f->SetVMName(bad)), 9u);
    EXPECT_EQ(std::u16string(c.szMachineName), u"VM1");
    std::u16string longName(300, u'n');
    ASSERT_EQ(f->SetVMName(longName.c_str()), 0u);
    // The field takes 259 characters and a terminator. A longer name is cut, not refused, unlike
    // one with a separator.
    EXPECT_EQ(WStrLen(c.szMachineName), 259u);

    EXPECT_EQ(f->SetVMTargetAccount(nullptr, nullptr), 0x2B417009u);
    _UI_NET_ACCOUNT account{};
    WStrCopyField(account.szUserName, QM_NET_USER_CHARS, u"backup");
    WStrCopyField(account.szPassword, QM_NET_PASSWORD_CHARS, u"Secret-42");
    ASSERT_EQ(f->SetVMTargetAccount(u"\\\\nas\\vm", &account), 0u);
    EXPECT_EQ(std::u16string(c.szTargetFolder), u"\\\\nas\\vm");
    EXPECT_EQ(std::u16string(c.account.szPassword), u"Secret-42");
    // The folder is replaced on its own; a null account means no change, not an empty account.
    ASSERT_EQ(f->SetVMTargetAccount(u"D:\\out", nullptr), 0u);
    EXPECT_EQ(std::u16string(c.account.szUserName), u"backup") << "kept without a new one";
    // The setters do not match the fields by name: SetVMKind writes dwDiskFormat and SetVMValue
    // writes dwMachineKind.
    f->SetVMKind(0);
    f->SetVMValue(9);
    EXPECT_EQ(+c.dwDiskFormat, 0u);
    EXPECT_EQ(+c.dwMachineKind, 9u);
    // Looks through the lines of the whole test, so a password logged by any call above would be
    // found.
    for (const auto& line : Log()->Lines())
        EXPECT_EQ(line.text.find("Secret-42"), std::string::npos) << line.text;
}

TEST_F(VMConfig, PerDiskSlotsAndTheirIndexes) {
    auto f = Make<CCloneVM>();
    DiskArray a;
    a.Add(0, {Part(0, 0, GiB, 0)}, 1);
    ASSERT_EQ(f->SelectVMDiskPartition(0, 13, a.elements.data(), a.Count(), 0), 0u);
    VMDiskSetting s{};
    s.nControllerType = 2;
    // The 511 bytes beyond a whole sector are dropped: 20 GiB / 512 = 41943040, the size in the
    // log line.
    s.nDiskSize = 20 * GiB + 511;
    s.dwBytesPerSector = 4096;
    s.dwSectorsPerTrack = 32;
    s.dwFlags = VM_DISK_SPLIT | VM_DISK_BOOT | VM_DISK_GPT;
    ASSERT_EQ(f->SetVMDiskInfo(0, &s), 0u);
    for (const char* line :
         {"[Conductor]Set VM disk info(nControllerType:2 ",
          "[Conductor]Set VM disk info(nDiskSize:41943040 ",
          "[Conductor]Set VM disk info(bSplit:1 ", "[Conductor]Set VM disk info(bAllocateAll:0 ",
          "[Conductor]Set VM disk info(bBootDisk:1 "})
        EXPECT_TRUE(Logged(1, line)) << line;
    VMDiskSetting back = Setting(*f, 0);
    EXPECT_EQ(+back.nDiskSize, 20 * GiB / 512);
    EXPECT_TRUE(Logged(1, "[Conductor]Get VM disk Info(disk index:0, size:41943040, ctrlType:2"));

    _UI_DISK_INFO disk{};
    // Filled with a pattern so that fields the call does not set, such as cBad, show whether the
    // record was cleared first.
    std::memset(&disk, 0xCC, sizeof disk);
    ASSERT_EQ(f->GetVMDiskSetting(0, reinterpret_cast<BYTE*>(&disk)), 0u);
    EXPECT_EQ(+disk.cDiskNo, 0);
    EXPECT_EQ(+disk.u64Size, 20 * GiB / 512 * 4096);
    EXPECT_EQ(+disk.dwSectorsPerTrack, 32u);
    EXPECT_EQ(+disk.cGpt, 1);
    EXPECT_EQ(+disk.dwBytesPerSector, 4096u);
    EXPECT_EQ(+disk.cBad, 0) << "the rest zeroed";

    ASSERT_EQ(f->SetVMDiskSize(0, 30 * GiB), 0u) << "0 although no layout could be built";
    // Set in bytes and read in sectors: 30 GiB / 512 = 62914560.
    EXPECT_EQ(+Setting(*f, 0).nDiskSize, 30 * GiB / 512);
    EXPECT_TRUE(Logged(1, "[Conductor]Set VM disk size(disk index:0, size:62914560 "));
    ASSERT_TRUE(f->FindVMDisk(0)->pLayout);
    EXPECT_EQ(f->UpdateVMDiskAllocations(), 0u);

    // The calls run in the order of the rows while the array is initialised. Only disk 0 exists,
    // so index 1 is the first one refused. Rows using QMErrorNumber compare the error number alone
    // and leave the rest of the code open.
    struct Row {
        DWORD code, expected;
    } rows[] = {
        {f->SetVMDiskInfo(1, &s), 0x28717245u},
        {f->GetVMDiskInfo(1, &back), 0x25717245u},
        {f->SetVMDiskSize(1, GiB), 0x26717245u},
        {f->GetVMDiskSetting(1, reinterpret_cast<BYTE*>(&disk)), 0x29C17009u},
        {f->GetVMDiskSetting(0, nullptr), 0x29C17009u},
        {QMErrorNumber(f->SetVMDiskInfo(0, nullptr)), 0x245u},
        {QMErrorNumber(f->GetVMDiskInfo(0, nullptr)), 0x245u},
        {f->VMConfigNoOp(1, nullptr), 0u},
    };
    for (const Row& r : rows) EXPECT_EQ(r.code, r.expected);
}

TEST_F(VMConfig, ValuePairAndDiskBytesPassThrough) {
    auto f = Make<CCloneVM>();
    BYTE reply[4] = {};
    ASSERT_EQ(f->SendVMDiskBytes(3, 4 * GiB + 100, reply, 7, 1), 0u);
    EXPECT_EQ(reply[0], 1);
    auto call = Ctl()->CallsOf(270).back();
    // The fields are packed without gaps: 4 + 8 + 4 + 1 = 17 bytes.
    ASSERT_EQ(call.bytes.size(), sizeof(CommandHeader) + 17);
    EXPECT_EQ(At<DWORD>(call, 0), 3u);
    // Bytes go in, whole sectors go out: the 100 bytes beyond 4 GiB are dropped.
    EXPECT_EQ(At<UINT64>(call, 4), 4 * GiB / 512);
    EXPECT_EQ(At<DWORD>(call, 12), 7u);
    EXPECT_EQ(At<BYTE>(call, 16), 1);
    EXPECT_EQ(+HeaderOf(call).u64Size, 4u);
    ASSERT_EQ(f->SendVMValuePair(8, 9, reply), 0u);
    call = Ctl()->CallsOf(269).back();
    EXPECT_EQ(At<DWORD>(call, 0), 8u);
    EXPECT_EQ(At<DWORD>(call, 4), 9u);
    Ctl()->Script(269, Fail(0x00517002));
    EXPECT_EQ(f->SendVMValuePair(8, 9, nullptr), 0x00517002u);
}

TEST_F(VMConfig, WithoutACommandPackTheQueriesSaySo) {
    auto f = Make<CCloneVM>(false);
    DWORD n = 5, out = 0;
    EXPECT_EQ(QMErrorNumber(f->GetVMEntryList(nullptr, &n)), QMERR_NO_COMMAND_PACK);
    // This call has no error code to return, so the missing pack looks like a failed slot 267: 0
    // with an output of 4.
    EXPECT_EQ(f->GetVMDiskTypeLimits(0, 0, 0, &out, 0, 0), 0u);
    EXPECT_EQ(out, 4u);
    BYTE reply[12] = {};
    VMConfigBlock c = f->GetVMConfigBlock();
    EXPECT_EQ(QMErrorNumber(f->CheckVMConfig(&c, reply)), QMERR_NO_COMMAND_PACK);
    // The block was never changed here, so these are the values a new object starts with.
    EXPECT_EQ(+c.dwGuestSystemId, 28u) << "the defaults";
    EXPECT_EQ(+c.dwDiskFormat, 2u);
    EXPECT_EQ(+c.dwMachineKind, 13u);
}

TEST_F(VMConfig, CurrentVersionTakesTheTrueNumbers) {
    ScopedMachineFacts keep;
    OSVersionFacts os = GetMachineFacts().os;
    os.info.dwMajorVersion = 6;
    os.info.dwMinorVersion = 2;
    os.info.dwBuildNumber = 9200;
    os.dwNtMajor = 10;
    os.dwNtMinor = 0;
    // The upper four bits are flags and not part of the build number: 0x4A65 is 19045, the value
    // expected below.
    os.dwNtBuild = 0xF0004A65;
    // Has to come before Make, because the constructor of CTestVM reads the version.
    SetOSVersionFacts(os);
    auto f = Make<CCloneVM>();
    // A reference, so the second reading further down shows in it too.
    const VMSourceOSInfo& info = f->GetVMSourceOSInfo();
    EXPECT_EQ(+info.version.dwMajorVersion, 10u);
    EXPECT_EQ(+info.version.dwMinorVersion, 0u);
    EXPECT_EQ(+info.version.dwBuildNumber, 19045u);
    // 284 bytes is the size of the extended Windows version record; the basic one has 276, which
    // is how the second half tells them apart.
    EXPECT_EQ(+info.version.dwOSVersionInfoSize, 284u);
    EXPECT_EQ(+info.wProcessorArchitecture, VM_ARCH_X64);
    EXPECT_TRUE(Logged(1, "[Conductor]VM current system version (6, 2 "));
    EXPECT_TRUE(Logged(1, "[Conductor]VM current system version adjust (10, 0 "));
    EXPECT_TRUE(Logged(1, "(wProcessorArchitecture:9 \n), dwBuildNumber=19045"));

    // The basic record when the extended one is refused; the reported
    // version when the true numbers cannot be had.
    os.bExtendedRecord = false;
    os.bNtVersionNumbers = false;
    SetOSVersionFacts(os);
    // With both sources switched off, the reported 6.2 and build 9200 stand uncorrected, and the
    // call still succeeds.
    ASSERT_EQ(f->GetCurrentOSVersion(), 0u);
    EXPECT_EQ(+info.version.dwOSVersionInfoSize, 276u);
    EXPECT_EQ(+info.version.dwMajorVersion, 6u);
    EXPECT_EQ(+info.version.dwBuildNumber, 9200u);
}

}  // namespace
