// The usage-statistics path of a system clone: the wrapper binding over the
// stand-in module (an export left out, no module, a refused send), the disk
// summary text and the system marks of a block.
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <string>

#include "CloudStatWrap/CloudStatControl.h"
#include "DiskCloneRecords.h"
#include "Platform.h"
#include "TestSupport.h"
#include "clone/CloneStatistics.h"
#include "clone/DiskClone.h"

namespace {

using testing_support::BinFolder;
using testing_support::StandInExport;

std::u16string WrapperPath(const std::string& folder) {
    return Utf8ToWide(LinuxToWindowsPath(folder) + "\\CloudStatWrap.dll");
}

class StatisticsWrapper : public ::testing::Test {
protected:
    void SetUp() override {
        auto control = StandInExport<PFN_CloudStatControl>("CloudStatWrap", "CloudStatControl");
        ASSERT_NE(control, nullptr);
        stat_ = control();
        stat_->Reset();
    }
    void TearDown() override {
        ClearMissingExports();
        stat_->Reset();
    }
    // Fixes every text but the last, so a test varies only what it checks; the result is the
    // module's answer, or 0 when nothing was sent.
    DWORD Send(CStatisticsWrapper& w, const char* pszText = "text") {
        return SendStatisticsEvent(w, "Window", "SystemTransfer", "Activity", "Info_Target",
                                   "Attribute", pszText);
    }
    ICloudStatControl* stat_ = nullptr;
};

TEST_F(StatisticsWrapper, TheSendExportGetsElevenArgumentsAndItsAnswerComesBack) {
    CStatisticsWrapper w;
    ASSERT_TRUE(w.LoadFrom(WrapperPath(BinFolder()).c_str()));
    stat_->SetAnswer(0x55);
    EXPECT_EQ(Send(w, "{\"a\":1}"), 0x55u);
    const auto events = stat_->Events();
    ASSERT_EQ(events.size(), 1u);
    // These two flags and the nine texts below make up the eleven arguments; the first two texts
    // and the last are added on the way, not given by Send.
    EXPECT_EQ(events[0].cFlag, 0);
    EXPECT_EQ(events[0].cSecond, 0);
    EXPECT_EQ(events[0].texts,
              (std::vector<std::string>{"lumoraSendType", "0", "Window", "SystemTransfer",
                                        "Activity", "Info_Target", "Attribute", "{\"a\":1}",
                                        "TestOnly_{00000000-0000-0000-0000-000000000000}"}));
    // A null text sends nothing.
    EXPECT_EQ(w.SendInfoThroughWrapper(0, "k", "0", "c", "a", "x", "l", "t", nullptr), 0u);
    EXPECT_EQ(stat_->Events().size(), 1u);
    EXPECT_STREQ(SelectSendTypeValue(1), "1");
    EXPECT_STREQ(SelectSendTypeValue(2), "0");
}

// LoadFrom tells whether all 16 exports were found, but a false answer does not by itself stop
// sending. Without CloudStatOpenSession it gives false and the event still arrives; without
// CloudStatSendInfo, Send gives 0 and nothing arrives.
TEST_F(StatisticsWrapper, AMissingExportOrModuleSendsOnlyWhenTheSendExportIsThere) {
    struct Case {
        const char* name;
        const char* missing;  // export left out, or null
        bool bModule;
        bool bAll;   // all 16 resolved
        bool bSent;  // the event reaches the module
    } cases[] = {
        {"every export", nullptr, true, true, true},
        {"without CloudStatOpenSession", "CloudStatOpenSession", true, false, true},
        {"without CloudStatSetKeyValue", "CloudStatSetKeyValue", true, false, true},
        {"without CloudStatSendInfo", "CloudStatSendInfo", true, false, false},
        {"without the module", nullptr, false, false, false},
    };
    testing_support::TempDir empty;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClearMissingExports();
        stat_->Reset();
        if (c.missing) SetMissingExport("CloudStatWrap.so", c.missing);
        CStatisticsWrapper w;
        EXPECT_EQ(w.LoadFrom(WrapperPath(c.bModule ? BinFolder() : empty.path()).c_str()), c.bAll);
        stat_->SetAnswer(7);
        EXPECT_EQ(Send(w), c.bSent ? 7u : 0u);
        EXPECT_EQ(stat_->Events().size(), c.bSent ? 1u : 0u);
        if (c.bModule) {  // a table that holds a module takes no other
            // Holds for the incomplete rows too: a load that answered false for one absent export
            // has still taken the module.
            EXPECT_FALSE(w.LoadFrom(WrapperPath(BinFolder()).c_str()));
        }
    }
    CloudStatEntryPoints table;
    EXPECT_FALSE(ResolveStatisticsEntryPoints(nullptr, table));
}

_DISK_INFO Disk(const char* pszModel, UINT64 u64Sectors, DWORD dwBps, WORD wFlags) {
    _DISK_INFO d{};
    std::strncpy(d.szModel, pszModel, sizeof d.szModel - 1);
    d.u64TotalSectors = u64Sectors;
    d.dwBytesPerSector = dwBps;
    d.wFlags = wFlags;
    return d;
}

TEST(DiskSummary, ModelSizeAndStyleAsTheEventShowsThem) {
    struct Case {
        _DISK_INFO disk;
        const char* expected;
    } cases[] = {
        {Disk("M", 976773168, 512, DISK_FLAG_GPT), "[M, 465.76GB, GPT]"},
        {Disk("M", 976773168, 0, 0), "[M, 465.76GB, MBR]"},  // 0 bytes a sector is 512
        {Disk("Big", 1953525168, 4096, 0), "[Big, 7452.11GB, MBR]"},
        {Disk("", 0, 512, 0), "[, 0.00GB, MBR]"},
        {Disk("a\"b\\c\td", 2097152, 512, 0), "[a\\\"b\\\\c\\u0009d, 1.00GB, MBR]"},
        {Disk("Disk \xC3\xA9/x", 2097152, 512, 0), "[Disk \xC3\xA9/x, 1.00GB, MBR]"},
    };
    for (const Case& c : cases) EXPECT_EQ(FormatDiskSummary(c.disk), c.expected);
    // A locale with a decimal comma changes nothing.
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") || std::setlocale(LC_NUMERIC, "fr_FR.UTF-8")) {
        EXPECT_EQ(FormatDiskSummary(cases[0].disk), "[M, 465.76GB, GPT]");
        std::setlocale(LC_NUMERIC, "C");
    }
    // A model that fills its field without a terminator is read within it,
    // and cut so that the summary keeps to 259 characters with its size;
    // an escape is never cut in two.
    _DISK_INFO full = Disk("", 2097152, 512, 0);
    std::memset(full.szModel, 'x', sizeof full.szModel);
    const std::string tail = ", 1.00GB, MBR]";
    // The tail has 14 characters and the opening bracket is one more, which leaves 259 - 15 = 244
    // for the model.
    EXPECT_EQ(FormatDiskSummary(full), "[" + std::string(259 - 1 - tail.size(), 'x') + tail);
    std::memset(full.szModel, '"', sizeof full.szModel);
    const std::string cut = FormatDiskSummary(full);
    EXPECT_LE(cut.size(), 259u);
    EXPECT_EQ(cut.substr(cut.size() - tail.size()), tail);
    const std::string model = cut.substr(1, cut.size() - 1 - tail.size());
    // Each quote becomes two characters, so an odd length would mean a backslash left alone at the
    // cut, where it would escape the comma after it.
    EXPECT_EQ(model.size() % 2, 0u);
    for (size_t i = 0; i < model.size(); i += 2) EXPECT_EQ(model.substr(i, 2), "\\\"");
}

TEST(StatisticsTexts, EachSourceDiskOnceAndNoSeparatorForOneThatDoesNotRead) {
    const auto read = [](DWORD d, _DISK_INFO& out) {
        if (d == 2 || d == 5) return false;
        out = Disk(d == 0 ? "A" : "B", 2097152, 512, 0);
        return true;
    };
    EXPECT_EQ(ComposeSourceStatistics("W \"x\"", {0, 0, 2, 1}, read),
              "{\"OS\":\"W \\\"x\\\"\", \"Diskinfo\":{\"Disk0\":\"[A, 1.00GB, MBR]\", "
              "\"Disk1\":\"[B, 1.00GB, MBR]\"}}");
    // The unreadable disk comes first here, so a separator chosen by list position, not by what is
    // already written, would leave a leading comma.
    EXPECT_EQ(ComposeSourceStatistics("W", {2, 1}, read),
              "{\"OS\":\"W\", \"Diskinfo\":{\"Disk1\":\"[B, 1.00GB, MBR]\"}}");
    EXPECT_EQ(ComposeSourceStatistics("W", {5}, read), "{\"OS\":\"W\", \"Diskinfo\":{}}");
    const _DISK_INFO m = Disk("M", 976773168, 512, DISK_FLAG_GPT);
    const std::string head = "{\"Diskinfo\":\"[M, 465.76GB, GPT]\",\"PartitionCount\":\"";
    // A count of 4 is reported as 3. Changing either flag or passing a count of 0 gives
    // NoPartition instead, as the next three checks show.
    EXPECT_EQ(ComposeTargetStatistics(m, false, true, 4), head + "3\"}");
    EXPECT_EQ(ComposeTargetStatistics(m, false, true, 0), head + "NoPartition\"}");
    EXPECT_EQ(ComposeTargetStatistics(m, false, false, 4), head + "NoPartition\"}");
    EXPECT_EQ(ComposeTargetStatistics(m, true, true, 4), head + "NoPartition\"}");
    const _DISK_INFO raw = Disk("M", 976773168, 512, DISK_FLAG_NOT_INITIALISED);
    // The disk's own flag decides before the other arguments, each of which gave NoPartition
    // above; without the GPT flag the style text is MBR.
    EXPECT_EQ(ComposeTargetStatistics(raw, true, false, 0),
              "{\"Diskinfo\":\"[M, 465.76GB, MBR]\",\"PartitionCount\":\"Uninitialized\"}");
}

// The name is compared without regard to case and must directly follow a backslash, so neither a
// bare name nor a longer name with the same ending matches.
TEST(HostConsole, TheConsoleHostIsKnownByItsFileName) {
    EXPECT_TRUE(IsHostConsoleFileName("Z:\\opt\\app\\DOZezuverED.exe"));
    EXPECT_TRUE(IsHostConsoleFileName("C:\\x\\dozezuvered.EXE"));
    EXPECT_FALSE(IsHostConsoleFileName("DOZezuverED.exe"));  // no folder before it
    EXPECT_FALSE(IsHostConsoleFileName("Z:\\opt\\app\\conductor-host"));
    EXPECT_FALSE(IsHostConsoleFileName("Z:\\opt\\app\\XDOZezuverED.exe"));
}

TEST(SystemMarks, TheMarksFollowThePartitionStyleAndItsAttributes) {
    struct Case {
        const char* name;
        BYTE cGpt, cDynamic;
        DWORD dwSystem, dwBoot;
        // The marks before and after the call show which bits are replaced. On GPT 0x04 follows
        // dwSystem and 0x08 follows dwBoot, so system only turns 0x08 into 0x04; with neither set
        // the byte stays as it was. On basic MBR dwBoot sets both bits and keeps the others, as
        // 0x01 becomes 0x0D.
        BYTE cBefore, cAfter;
    } cases[] = {
        {"basic MBR, boot", 0, 0, 0, 1, 0, 0x0C},
        {"basic MBR, system and boot", 0, 0, 1, 1, 0x01, 0x0D},
        {"basic MBR, system only", 0, 0, 1, 0, 0, 0},
        {"GPT, boot and system", 1, 0, 1, 1, 0, 0x0C},
        {"GPT, system only", 1, 0, 1, 0, 0x08, 0x04},
        {"GPT, boot only", 1, 0, 0, 1, 0x04, 0x08},
        {"GPT, neither", 1, 0, 0, 0, 0x0D, 0x0D},
        {"dynamic MBR, boot", 0, 1, 1, 1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        _UI_PARTITION_INFO e{};
        e.cGpt = c.cGpt;
        e.cMbrType = c.cDynamic;
        e.dwSystem = c.dwSystem;
        e.dwBoot = c.dwBoot;
        EXPECT_EQ(SystemBootMarks(c.cBefore, e), c.cAfter);
    }
}

}  // namespace
