// The emergency boot disk through the loaded library: CreateObject(21), the
// drives of slot 52 as records for the GUI (only USB and optical drives, at
// most 26 read, names bounded), the choice of medium kept in one request,
// and the write of slot 51 with its usage event; the back end writes its
// image to the drive's file through the platform's device layer.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "BootMediaRecords.h"
#include "IUIEmergencyDisk.h"
#include "Platform.h"
#include "QMResult.h"
#include "RoadSupport.h"
#include "usagemon/UsageMonControl.h"

namespace {

using Bytes = std::vector<uint8_t>;
using testing_support::U32At;

BootDeviceReplyEntry Drive(DWORD dwDevice, BYTE cType, WORD wFlags, const std::u16string& name) {
    BootDeviceReplyEntry e{};
    e.dwDeviceNumber = dwDevice;
    e.cMediaType = cType;
    e.wFlags = wFlags;
    std::memcpy(e.szName, name.data(), std::min(name.size(), QM_BOOT_DEVICE_NAME_CHARS) * 2);
    return e;
}

Bytes ReplyOf(DWORD dwCount, const std::vector<BootDeviceReplyEntry>& entries) {
    BootDeviceReply reply{};
    reply.dwCount = dwCount;
    for (size_t i = 0; i < entries.size() && i < QM_BOOT_DEVICE_MAX; ++i)
        reply.entries[i] = entries[i];
    Bytes bytes(sizeof reply);
    std::memcpy(bytes.data(), &reply, sizeof reply);
    return bytes;
}

std::string FileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class EmergencyDiskRoad : public road::ObjectRoad<IUIEmergencyDisk> {
protected:
    void SetUp() override {
        ObjectRoad::SetUp();
        if (HasFatalFailure()) return;
        usage_ = road::ExportOf<PFN_UsageMonControl>(testing_support::BinFolder(), "usagemon64.so",
                                                     "UsageMonControl")();
        ASSERT_NE(usage_, nullptr);
        usage_->Reset();
        BootMediaDeviceFacts facts = GetBootMediaDeviceFacts();
        facts.folder = devices_.path();
        SetBootMediaDeviceFacts(facts);
    }
    void ScriptReply(const Bytes& reply) {
        SimScript s;
        s.reply = reply;
        sim_->Script(52, s);
    }
    Bytes LastRequest() {
        const auto calls = sim_->CallsOf(51);
        return calls.empty() ? Bytes() : calls.back().bytes;
    }

    ScopedBootMediaDeviceFacts deviceFacts_;
    testing_support::TempDir devices_;
    IUsageMonControl* usage_ = nullptr;
};

TEST_F(EmergencyDiskRoad, TheDriveListFillsRecordsOnlyForUsbAndOpticalDrives) {
    ScriptReply(ReplyOf(3, {Drive(5, 0x10, 0xFFFF, u"Stick"), Drive(6, 0x30, 0, u"Other"),
                            Drive(7, 0x20, 0, u"DVD")}));
    DWORD dwCount = 0;
    EXPECT_EQ(QMErrorNumber(obj_->GetBootDevices(nullptr, &dwCount)), 0x24Cu);
    EXPECT_EQ(dwCount, 3u);
    // The header names the reply's size; 26 entries of room.
    const auto calls = sim_->CallsOf(52);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(U32At(calls[0].bytes, 0), QM_VERSION_STAMP);
    EXPECT_EQ(U32At(calls[0].bytes, 4), 13524u);
    EXPECT_EQ(calls[0].args[0], 26u);

    ScriptReply(ReplyOf(3, {Drive(5, 0x10, 0xFFFF, u"Stick"), Drive(6, 0x30, 0, u"Other"),
                            Drive(7, 0x20, 0, u"DVD")}));
    std::vector<BootDeviceEntry> out(3);
    std::memset(out.data(), 0xAB, out.size() * sizeof out[0]);
    dwCount = 3;
    ASSERT_EQ(obj_->GetBootDevices(out.data(), &dwCount), 0u);
    EXPECT_EQ(dwCount, 2u);  // the records filled, not the reply's count
    EXPECT_EQ(out[0].dwDeviceNumber, 5u);
    EXPECT_EQ(out[0].dwMediaKind, 1u);
    EXPECT_EQ(out[0].wFlags, 0xABABu | 1u);  // bit 0 from the drive, the rest kept
    EXPECT_EQ(std::u16string(out[0].szName), u"Stick");
    EXPECT_EQ(out[1].dwDeviceNumber, 7u);
    EXPECT_EQ(out[1].dwMediaKind, 0u);
    EXPECT_EQ(out[1].wFlags, 0xABAAu);
    EXPECT_EQ(out[2].dwDeviceNumber, 0xABABABABu);  // never filled

    // The model's own drives; none at all.
    out.assign(2, BootDeviceEntry{});
    dwCount = 2;
    ASSERT_EQ(obj_->GetBootDevices(out.data(), &dwCount), 0u);
    EXPECT_EQ(dwCount, 2u);
    EXPECT_EQ(out[0].dwDeviceNumber, 2u);
    EXPECT_EQ(std::u16string(out[0].szName), u"SIM USB Flash 16GB");
    EXPECT_EQ(out[1].dwMediaKind, 0u);
    // No drives: a buffer gets 0 records; without one the count still comes with 0x24C.
    sim_->Machine().bootDrives.clear();
    dwCount = 2;
    EXPECT_EQ(obj_->GetBootDevices(out.data(), &dwCount), 0u);
    EXPECT_EQ(dwCount, 0u);
    dwCount = 5;
    EXPECT_EQ(QMErrorNumber(obj_->GetBootDevices(nullptr, &dwCount)), 0x24Cu);
    EXPECT_EQ(dwCount, 0u);
}

TEST_F(EmergencyDiskRoad, CountsAndNamesOfTheReplyAreBounded) {
    const std::u16string longName(QM_BOOT_DEVICE_NAME_CHARS, u'N');
    std::vector<BootDeviceReplyEntry> drives;
    for (DWORD i = 0; i < QM_BOOT_DEVICE_MAX; ++i) drives.push_back(Drive(i, 0x10, 0, longName));
    for (DWORD count : {27u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(count);
        ScriptReply(ReplyOf(count, drives));
        DWORD dwCount = 0;
        EXPECT_EQ(QMErrorNumber(obj_->GetBootDevices(nullptr, &dwCount)), 0x24Cu);
        EXPECT_EQ(dwCount, 26u);
        ScriptReply(ReplyOf(count, drives));
        std::vector<BootDeviceEntry> out(26);
        ASSERT_EQ(obj_->GetBootDevices(out.data(), &dwCount), 0u);
        EXPECT_EQ(dwCount, 26u);
        EXPECT_EQ(WideLengthBounded(out[25].szName, QM_BOOT_DEVICE_NAME_CHARS), 255u);
    }
    // A failing slot 52 answers its code, the count untouched.
    SimScript fail;
    fail.dwCode = 0x00417005;
    sim_->Script(52, fail);
    DWORD dwCount = 9;
    EXPECT_EQ(obj_->GetBootDevices(nullptr, &dwCount), 0x00417005u);
    EXPECT_EQ(dwCount, 9u);
}

TEST_F(EmergencyDiskRoad, TheChoiceIsKeptAndSentWithTheContextAndOptionBits) {
    _UI_NET_PATH dest{};
    std::memcpy(dest.szPath, u"Z:\\tmp\\e.iso", 24);
    std::memcpy(dest.szPassword, u"Iso#Pass1", 18);
    // Kind 2 without a destination stores nothing.
    EXPECT_EQ(QMErrorNumber(obj_->SetBootType(2, 4, nullptr)), 0x245u);
    ASSERT_EQ(QMErrorNumber(obj_->Execute(0, 0, nullptr)), QMERR_BOOT_DRIVE_UNKNOWN);  // drive 0
    Bytes request = LastRequest();
    ASSERT_EQ(request.size(), QM_BOOT_MEDIA_REQUEST_SIZE);
    EXPECT_EQ(U32At(request, 5724), 0u);
    EXPECT_EQ(U32At(request, 5732), 0u);
    // Another kind is the back end's to read: stored as given, the kind-2
    // destination left in place.
    ASSERT_EQ(obj_->SetBootType(2, 4, &dest), 0u);
    ASSERT_EQ(obj_->SetBootType(7, 5, nullptr), 0u);
    obj_->Execute(0, 0, nullptr);
    request = LastRequest();
    ASSERT_EQ(request.size(), QM_BOOT_MEDIA_REQUEST_SIZE);
    EXPECT_EQ(U32At(request, 5724), 7u);
    EXPECT_EQ(U32At(request, 5732), 5u);
    EXPECT_EQ(std::memcmp(request.data() + 6864, &dest, sizeof dest), 0);

    // A later kind 1 clears the destination with its password.
    ASSERT_EQ(obj_->SetBootType(1, 2, &dest), 0u);
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        ASSERT_EQ(obj_->Execute(0, 0, nullptr), 0u);
        request = LastRequest();
        ASSERT_EQ(request.size(), QM_BOOT_MEDIA_REQUEST_SIZE);
        EXPECT_EQ(U32At(request, 5720), 2u);  // bit 1 set, bit 2 clear
        EXPECT_EQ(U32At(request, 5724), 1u);
        EXPECT_EQ(U32At(request, 5732), 2u);
        const auto& context = sim_->Machine().commonContext;
        EXPECT_EQ(std::memcmp(request.data() + 5728, context.data() + 3548, 4), 0);
        EXPECT_EQ(Bytes(request.begin() + 6864, request.end()), Bytes(1128, 0));
    }
    EXPECT_EQ(FileText(devices_.path() + "/drive2.img").rfind("SIMBOOTMEDIA\n", 0), 0u);
    std::vector<UsageEvent> events = usage_->Events();
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].i64Value, 0);
    EXPECT_EQ(events[1].i64Value, 0);
    EXPECT_EQ(events[2].i64Value, 1);
    EXPECT_EQ(events[3].event, u"action_emergency_disk");
    EXPECT_EQ(events[3].field, u"_result");

    // An ISO file: the back end writes its image there.
    ASSERT_EQ(obj_->SetBootType(2, 0, &dest), 0u);
    const std::string iso = devices_.path() + "/out.iso";
    const std::u16string path = Utf8ToWide(LinuxToWindowsPath(iso));
    std::memset(dest.szPath, 0, sizeof dest.szPath);
    std::memcpy(dest.szPath, path.data(), path.size() * 2);
    ASSERT_EQ(obj_->SetBootType(2, 0, &dest), 0u);
    ASSERT_EQ(obj_->Execute(0, 0, nullptr), 0u);
    EXPECT_EQ(FileText(iso).rfind("SIMBOOTMEDIA\n", 0), 0u);

    // A failing write reports 0.
    usage_->Reset();
    SimScript fail;
    fail.dwCode = 0x00517005;
    sim_->Script(51, fail);
    EXPECT_EQ(obj_->Execute(0, 0, nullptr), 0x00517005u);
    ASSERT_EQ(usage_->Events().size(), 1u);
    EXPECT_EQ(usage_->Events()[0].i64Value, 0);
}

TEST_F(EmergencyDiskRoad, AnUnterminatedIsoPathAndAnUnknownDriveWriteNothing) {
    _UI_NET_PATH dest{};
    for (auto& c : dest.szPath) c = u'x';
    ASSERT_EQ(obj_->SetBootType(2, 0, &dest), 0u);
    EXPECT_NE(obj_->Execute(0, 0, nullptr), 0u);
    ASSERT_EQ(obj_->SetBootType(1, 9, nullptr), 0u);
    EXPECT_EQ(obj_->Execute(0, 0, nullptr), QMERR_BOOT_DRIVE_UNKNOWN);
    EXPECT_TRUE(std::filesystem::is_empty(devices_.path()));
}

}  // namespace
