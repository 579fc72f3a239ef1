// The root object's service slots through the loaded library: host lookups
// answered from the table of hosts (never the machine's resolver), requests
// passed on to the simulated back end, the context, the disk list.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "QMResult.h"
#include "RootRoad.h"
#include "RootServiceRecords.h"

namespace {

using road::Library;
using road::Logged;

// Calls the root object's service slots and checks both the answer and what reached the simulated
// back end, read from its journal by slot number. RecordOf turns the bytes of one journalled call
// back into a request structure. The fixture hands over a root that has not had Init, so a test
// can first check a slot without a pack, then connect, clear the journal of Init's own calls and
// go on. Host lookups are answered from a fixed table instead. The last test stands outside the
// fixture and loads a copy of the library that has no back end.
template <class Record>
Record RecordOf(const SimCall& call) {
    Record r{};
    // A wrong size is recorded as a failure, but the function goes on and returns a zeroed record,
    // since GoogleTest's ASSERT macros cannot be used where a value is returned. The second check
    // keeps memcpy inside the bytes.
    EXPECT_EQ(call.bytes.size(), sizeof r);
    if (call.bytes.size() == sizeof r) std::memcpy(&r, call.bytes.data(), sizeof r);
    return r;
}

// The table of hosts the lookups answer from, with the system's resolver off.
MachineFacts HostTable() {
    MachineFacts facts = GetMachineFacts();
    facts.bSystemResolver = false;
    // Each row holds the canonical name, the aliases and the addresses. Asking for ci thus finds
    // build01.corp.example, whose first label, build01, is the short name. The two long labels, 64
    // and 63 characters, lie on either side of the limit tested below.
    facts.hosts = {
        {"build01.corp.example", {"build01", "ci"}, {"10.1.2.3", "10.1.2.4"}},
        {"plain", {}, {"192.168.7.9"}},
        {"loopback.local", {}, {"127.0.0.1"}},
        {"short-form.example", {}, {"1.2.0.3"}},
        {"noaddress.example", {}, {}},
        {std::string(64, 'l') + ".example", {"longlabel"}, {"10.9.9.64"}},
        {std::string(63, 'k') + ".example", {"label63"}, {"10.9.9.63"}},
    };
    return facts;
}

class RootServicesRoad : public road::RootRoad {
protected:
    // Constructed with the fixture, before SetUp runs, so the table is in place when the root is
    // made; it goes only after TearDown has released the root.
    ScopedMachineFacts facts_{HostTable()};
};

TEST_F(RootServicesRoad, ResolveHostNameAnswersTheShortNameBothWays) {
    struct Case {
        const char* what;
        std::u16string text;
        DWORD error;
        std::u16string name;  // on success
        const char* logged;   // a line the lookup writes
    };
    const std::vector<Case> cases = {
        {"a name whose canonical form has a domain", u"ci", 0, u"build01", "gethostbyname with ci"},
        {"letter case aside", u"BUILD01", 0, u"build01", "gethostbyname with BUILD01"},
        {"a name without a domain", u"plain", 0, u"plain", nullptr},
        {"dotted address", u"10.1.2.4", 0, u"build01", "gethostbyaddr with 10.1.2.4"},
        {"three parts: 1.2.0.3", u"1.2.3", 0, u"short-form", nullptr},
        {"hexadecimal parts: 127.0.0.1", u"0x7f.1", 0, u"loopback", nullptr},
        {"a label of 63 characters fits", u"label63", 0, std::u16string(63, u'k'), nullptr},
        {"a label of 64 characters does not", u"longlabel", 1, u"", nullptr},
        {"first octet above 255", u"256.1.2.3", 1, u"", "must be a legal address"},
        {"the broadcast address", u"255.255.255.255", 1, u"", "must be a legal address"},
        {"empty text takes the address path", u"", 1, u"", "gethostbyaddr with"},
        {"an address no host has", u"10.0.0.99", 1, u"", nullptr},
        {"a name no host has", u"nowhere", 1, u"", nullptr},
        {"1000 characters of name", std::u16string(1000, u'a'), 1, u"", nullptr},
        {"1000 characters of address", u"1" + std::u16string(999, u'0'), 1, u"",
         "must be a legal address"},
        {"a lone surrogate converts to no name", u"ci\xd800", 581, u"", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        log_->Clear();
        WCHAR out[QM_HOST_SHORT_NAME_CHARS + 8];
        // The fill character shows whether a failing call wrote to the buffer: out[0] must still
        // be #.
        std::fill(std::begin(out), std::end(out), u'#');
        EXPECT_EQ(QMErrorNumber(root_->ResolveHostName(c.text.c_str(), out)), c.error);
        if (c.error == 0) {
            EXPECT_EQ(std::u16string(out), c.name);
        } else {
            EXPECT_EQ(out[0], u'#') << "nothing written";
        }
        if (c.logged) {
            EXPECT_TRUE(Logged(log_, c.logged));
        }
    }
    // Neither pointer may be null; nothing reaches the back end at all.
    WCHAR out[QM_HOST_SHORT_NAME_CHARS];
    EXPECT_EQ(QMErrorNumber(root_->ResolveHostName(nullptr, out)), 581u);
    EXPECT_EQ(QMErrorNumber(root_->ResolveHostName(u"ci", nullptr)), 581u);
    // The root has not had Init in this test, so the lookups above work without a connected back
    // end.
    EXPECT_TRUE(sim_->Journal().empty());
}

TEST_F(RootServicesRoad, GetIPAddrByHostNameAnswersTheFirstAddress) {
    struct Case {
        std::u16string text;
        DWORD error;
        std::u16string address;
    };
    const std::vector<Case> cases = {
        {u"build01", 0, u"10.1.2.3"},
        {u"Build01.Corp.Example", 0, u"10.1.2.3"},
        {u"10.20.30.40", 0, u"10.20.30.40"},  // address text names itself
        {u"noaddress.example", 1, u""},       // an entry without an address
        {u"nowhere", 1, u""},
        {u"", 1, u""},
        {std::u16string(1000, u'b'), 1, u""},
        {u"build01\xdc00", 581, u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(WideToUtf8(c.text).substr(0, 40));
        WCHAR out[QM_IPV4_TEXT_CHARS + 4];
        std::fill(std::begin(out), std::end(out), u'#');
        EXPECT_EQ(QMErrorNumber(root_->GetIPAddrByHostName(c.text.c_str(), out)), c.error);
        if (c.error == 0)
            EXPECT_EQ(std::u16string(out), c.address);
        else
            EXPECT_EQ(out[0], u'#');
    }
    WCHAR out[QM_IPV4_TEXT_CHARS];
    EXPECT_EQ(QMErrorNumber(root_->GetIPAddrByHostName(nullptr, out)), 581u);
    EXPECT_EQ(QMErrorNumber(root_->GetIPAddrByHostName(u"build01", nullptr)), 581u);
}

TEST_F(RootServicesRoad, ForwardEngineCallBeforeInitMakesAnUnconnectedPack) {
    // The first argument fills all 64 bits, so a value cut to 32 bits on the way would show.
    EXPECT_EQ(root_->ForwardEngineCall(0x1122334455667788ull, 42), 0u);
    // livePacks_ was counted in SetUp before the root existed, so one more means that this call
    // made a pack.
    EXPECT_EQ(sim_->LiveObjects(), livePacks_ + 1);
    auto calls = sim_->CallsOf(7);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args, (std::vector<UINT64>{0x1122334455667788ull, 42}));
    EXPECT_EQ(sim_->CountOf(5), 0u);  // not connected
    // The same pack serves the next call and Init.
    SimScript fail;
    fail.dwCode = 0x00417099;
    sim_->Script(7, fail);
    EXPECT_EQ(root_->ForwardEngineCall(1, 2), 0x00417099u);
    ASSERT_EQ(root_->Init(CONDUCTOR_MODE_CONNECT, nullptr, 0), 0u);
    // Still one pack: the second call and Init reused the one that the first call made.
    EXPECT_EQ(sim_->LiveObjects(), livePacks_ + 1);
}

TEST_F(RootServicesRoad, ForwardEngineQueryChecksItsArgumentsAndPassesThemOn) {
    int a = 0, b = 0;
    // Unlike ForwardEngineCall, this slot answers 5 before Init instead of making a pack.
    EXPECT_EQ(QMErrorNumber(root_->ForwardEngineQuery(&a, &b, 3)), 5u);  // no pack yet
    ASSERT_EQ(root_->Init(CONDUCTOR_MODE_CONNECT, nullptr, 0), 0u);
    sim_->ClearJournal();
    EXPECT_EQ(QMErrorNumber(root_->ForwardEngineQuery(&a, &b, -1)), 581u);
    EXPECT_EQ(QMErrorNumber(root_->ForwardEngineQuery(nullptr, &b, 3)), 581u);
    EXPECT_TRUE(sim_->Journal().empty());
    // The second pointer may be null, and the largest positive int is passed on as it is. The
    // pointer values themselves arrive, not copies of what they point to.
    EXPECT_EQ(root_->ForwardEngineQuery(&a, nullptr, 0x7FFFFFFF), 0u);
    auto calls = sim_->CallsOf(12);
    ASSERT_EQ(calls.size(), 1u);
    ASSERT_EQ(calls[0].args.size(), 3u);
    EXPECT_EQ(calls[0].args[0], reinterpret_cast<UINT64>(&a));
    EXPECT_EQ(calls[0].args[1], 0u);
    EXPECT_EQ(calls[0].args[2], 0x7FFFFFFFu);
}

TEST_F(RootServicesRoad, RecordsOfThePathAndNamedRequestsByteForByte) {
    // Without a pack: 5 for the path slots, 581 for the named ones.
    EXPECT_EQ(QMErrorNumber(root_->SendPath(u"C:\\x")), 5u);
    EXPECT_EQ(QMErrorNumber(root_->SendPathWithOption(u"C:\\x", 1)), 5u);
    EXPECT_EQ(QMErrorNumber(root_->SubmitNamedRequest(u"x")), 581u);
    EXPECT_EQ(QMErrorNumber(root_->SubmitNamedFlagRequest(u"x", 1)), 581u);
    ASSERT_EQ(root_->Init(CONDUCTOR_MODE_CONNECT, nullptr, 0), 0u);
    sim_->ClearJournal();

    // Each text at the longest length its record holds, then one longer.
    const std::u16string path259(259, u'p'), text281(281, u'n'), text271(271, u'f');
    // The longest texts must go out whole; the option value has four different bytes, so a cut or
    // swapped value shows.
    ASSERT_EQ(root_->SendPathWithOption(path259.c_str(), 0xA1B2C3D4), 0u);
    ASSERT_EQ(root_->SendPath(u"D:\\Backups"), 0u);
    ASSERT_EQ(root_->SubmitNamedRequest(text281.c_str()), 0u);
    ASSERT_EQ(root_->SubmitNamedFlagRequest(text271.c_str(), 2), 0u);
    ASSERT_EQ(root_->SubmitNamedFlagRequest(u"off", 0), 0u);

    auto p188 = sim_->CallsOf(188);
    ASSERT_EQ(p188.size(), 1u);
    EXPECT_EQ(p188[0].args, (std::vector<UINT64>{QM_VERSION_STAMP, 0}));
    // The expected record starts as zeros, so comparing all its bytes also demands that the space
    // after the text be sent as zeros.
    _QM_PATH_OPTION_REQUEST withOption{};
    std::copy(path259.begin(), path259.end(), withOption.szPath);
    withOption.dwOption = 0xA1B2C3D4;
    EXPECT_EQ(p188[0].bytes, std::vector<uint8_t>(reinterpret_cast<uint8_t*>(&withOption),
                                                  reinterpret_cast<uint8_t*>(&withOption + 1)));

    auto p189 = sim_->CallsOf(189);
    ASSERT_EQ(p189.size(), 1u);
    EXPECT_EQ(p189[0].args, (std::vector<UINT64>{QM_VERSION_STAMP, 0}));
    _QM_PATH_REQUEST path{};
    std::memcpy(path.szPath, u"D:\\Backups", sizeof u"D:\\Backups");
    EXPECT_EQ(std::memcmp(p189[0].bytes.data(), &path, sizeof path), 0);
    EXPECT_EQ(p189[0].bytes.size(), sizeof path);

    auto p20 = sim_->CallsOf(20);
    ASSERT_EQ(p20.size(), 1u);
    EXPECT_EQ(p20[0].args, (std::vector<UINT64>{QM_VERSION_STAMP, 0}));  // record first
    _QM_NAMED_REQUEST named{};
    std::copy(text281.begin(), text281.end(), named.szText);
    EXPECT_EQ(p20[0].bytes.size(), sizeof named);
    EXPECT_EQ(std::memcmp(p20[0].bytes.data(), &named, sizeof named), 0);

    auto p21 = sim_->CallsOf(21);
    ASSERT_EQ(p21.size(), 2u);
    EXPECT_EQ(p21[0].args, (std::vector<UINT64>{0, 0}));  // no stamp
    auto flagged = RecordOf<_QM_NAMED_FLAG_REQUEST>(p21[0]);
    EXPECT_EQ(flagged.dwFlags, 1u) << "flag 2 sets bit 0 alone";
    EXPECT_EQ(std::u16string(flagged.szText), text271);
    // The flag argument ends up in bit 0: 2 was sent as 1 above, and 0 stays 0 here.
    EXPECT_EQ(RecordOf<_QM_NAMED_FLAG_REQUEST>(p21[1]).dwFlags, 0u);

    // A cut text would name something else: refused, nothing sent.
    sim_->ClearJournal();
    const std::u16string path260(260, u'p'), text282(282, u'n'), text272(272, u'f');
    EXPECT_EQ(QMErrorNumber(root_->SendPathWithOption(path260.c_str(), 1)), 581u);
    EXPECT_EQ(QMErrorNumber(root_->SendPath(path260.c_str())), 581u);
    EXPECT_EQ(QMErrorNumber(root_->SubmitNamedRequest(text282.c_str())), 581u);
    EXPECT_EQ(QMErrorNumber(root_->SubmitNamedFlagRequest(text272.c_str(), 1)), 581u);
    EXPECT_EQ(QMErrorNumber(root_->SendPath(nullptr)), 581u);
    EXPECT_EQ(QMErrorNumber(root_->SendPathWithOption(nullptr, 0)), 581u);
    EXPECT_EQ(QMErrorNumber(root_->SubmitNamedRequest(nullptr)), 581u);
    EXPECT_EQ(QMErrorNumber(root_->SubmitNamedFlagRequest(nullptr, 1)), 581u);
    EXPECT_TRUE(sim_->Journal().empty());

    // The back end's answer is the slot's.
    SimScript refuse;
    refuse.dwCode = 0x00617005;
    sim_->Script(189, refuse);
    EXPECT_EQ(root_->SendPath(u"D:\\"), 0x00617005u);
}

TEST_F(RootServicesRoad, ContextSlotsFetchAfreshAndAnswerTheirOwnCall) {
    BYTE context[QM_COMMON_CONTEXT_SIZE];
    // The context slots need a pack: before Init they answer 773 and send nothing.
    EXPECT_EQ(QMErrorNumber(root_->GetContext(context)), 773u);
    EXPECT_EQ(QMErrorNumber(root_->RequestAndReloadContext()), 773u);
    EXPECT_EQ(QMErrorNumber(root_->RequestNoData()), 773u);
    EXPECT_TRUE(sim_->Journal().empty());
    ASSERT_EQ(root_->Init(CONDUCTOR_MODE_CONNECT, nullptr, 0), 0u);
    sim_->ClearJournal();

    std::memset(context, 0xEE, sizeof context);
    ASSERT_EQ(root_->GetContext(context), 0u);
    const auto& model = sim_->Machine().commonContext;
    EXPECT_EQ(std::memcmp(context, model.data(), sizeof context), 0);
    // One GetContext makes one fetch on slot 129, whose request is three DWORDs: the stamp, the
    // size of the context and 0.
    auto fetches = sim_->CallsOf(129);
    ASSERT_EQ(fetches.size(), 1u);
    DWORD header[3];
    ASSERT_EQ(fetches[0].bytes.size(), sizeof header);
    std::memcpy(header, fetches[0].bytes.data(), sizeof header);
    EXPECT_EQ(header[0], QM_VERSION_STAMP);
    EXPECT_EQ(header[1], QM_COMMON_CONTEXT_SIZE);
    EXPECT_EQ(header[2], 0u);
    EXPECT_EQ(QMErrorNumber(root_->GetContext(nullptr)), 581u);

    // Slot 32: 130, then the root's own fetch (stamp 15000), whose failure
    // is not the answer.
    sim_->ClearJournal();
    SimScript answer, fail;
    answer.dwCode = 0x00717033;
    fail.dwCode = 0x00717044;
    sim_->Script(130, answer);
    sim_->Script(129, fail);
    EXPECT_EQ(root_->RequestAndReloadContext(), 0x00717033u);
    auto journal = sim_->Journal();
    // Both calls are made even though slot 130 answered with a nonzero code: the fetch still
    // follows, and its own code, 0x00717044, is dropped.
    ASSERT_EQ(journal.size(), 2u);
    EXPECT_EQ(journal[0].dwSlot, 130u);
    EXPECT_EQ(journal[0].args, (std::vector<UINT64>{QM_VERSION_STAMP, 0}));
    EXPECT_EQ(journal[1].dwSlot, 129u);
    std::memcpy(header, journal[1].bytes.data(), sizeof header);
    // The root's own fetch bears QM_CONTEXT_STAMP, where GetContext sent QM_VERSION_STAMP.
    EXPECT_EQ(header[0], QM_CONTEXT_STAMP);

    sim_->ClearJournal();
    EXPECT_EQ(root_->RequestNoData(), 0u);
    auto p131 = sim_->CallsOf(131);
    ASSERT_EQ(p131.size(), 1u);
    EXPECT_EQ(p131[0].args, (std::vector<UINT64>{QM_VERSION_STAMP, 0}));
}

TEST_F(RootServicesRoad, EngineValuesComeFromTheBackEndOnlyWithAPack) {
    EXPECT_EQ(root_->QueryEngineValueA(), 0u);
    EXPECT_EQ(root_->QueryEngineValueB(), 0u);
    EXPECT_TRUE(sim_->Journal().empty());
    ASSERT_EQ(root_->Init(CONDUCTOR_MODE_CONNECT, nullptr, 0), 0u);
    // Set after Init, so the answers must be fetched at the time of the call rather than kept from
    // the start.
    sim_->Machine().dwEngineValueA = 0xA0A0;
    sim_->Machine().dwEngineValueB = 0xB0B0;
    EXPECT_EQ(root_->QueryEngineValueA(), 0xA0A0u);
    EXPECT_EQ(root_->QueryEngineValueB(), 0xB0B0u);
    EXPECT_EQ(sim_->CountOf(313), 1u);
    EXPECT_EQ(sim_->CountOf(314), 1u);
}

TEST_F(RootServicesRoad, RefreshDiskListRescansOnceThroughTheLibrarysOwnList) {
    ASSERT_EQ(root_->Init(CONDUCTOR_MODE_CONNECT, nullptr, 0), 0u);
    for (int call = 1; call <= 2; ++call) {
        SCOPED_TRACE(call);
        sim_->ClearJournal();
        // TotalSlept runs on from call to call, so the difference is taken. The 5000 pass on the
        // fixture's fake clock, and both rounds must show them, so a second call rescans again.
        const UINT64 slept = clock_.TotalSlept();
        EXPECT_EQ(root_->RefreshDiskList(), 0u);
        EXPECT_EQ(sim_->CountOf(31), 1u);
        EXPECT_EQ(clock_.TotalSlept() - slept, 5000u);
    }
}

TEST_F(RootServicesRoad, QueryDiskStateTellsEmptyDisksFromOthers) {
    ASSERT_TRUE(sim_->LoadMachineText(
        "disk 0 mbr sectors=2000000\npart sectors=1000000 fs=ntfs letter=C\nfree sectors=rest\n"
        "disk 1 gpt sectors=2000000\nfree sectors=rest\n",
        false, nullptr));
    ASSERT_EQ(root_->Init(CONDUCTOR_MODE_CONNECT, nullptr, 0), 0u);
    struct Case {
        DWORD disk;
        DWORD state;
    };
    // Disk 0 holds a partition and gives 0, disk 1 has only free space and gives 1. Disk 7 is not
    // in the machine text, yet the call succeeds and gives 0.
    for (const Case c : {Case{0, 0}, Case{1, 1}, Case{7, 0}}) {
        DWORD state = 0xFF;
        EXPECT_EQ(root_->QueryDiskState(c.disk, &state), 0u) << c.disk;
        EXPECT_EQ(state, c.state) << c.disk;
    }
    EXPECT_EQ(QMErrorNumber(root_->QueryDiskState(0, nullptr)), 581u);
}

// A copy of the library in a folder without "CmdPack": no pack and no disk
// list, so the list slots answer 581 and slot 40's out value stays 1.
TEST(RootServicesNoBackEnd, DiskSlotsWithoutAListGive581) {
    testing_support::TempDir dir;
    // A copy under another path is loaded as a library of its own with its own static data, so the
    // disk list that the fixture's library made is not seen here.
    road::CopyLibraryWithoutBackEnd(dir.path());
    Library lib(dir.path());
    ASSERT_TRUE(lib.Loaded());
    IConductor* root = lib.NewRoot();
    ASSERT_NE(root, nullptr);
    // Starts at 0, so the 1 expected below shows that the out value is written even though the
    // call fails.
    DWORD state = 0;
    EXPECT_EQ(QMErrorNumber(root->QueryDiskState(0, &state)), 581u);
    EXPECT_EQ(state, 1u);
    EXPECT_EQ(QMErrorNumber(root->RefreshDiskList()), 581u);
    // In the fixture this call makes a pack on demand; with no back end to load it cannot, and
    // answers 5.
    EXPECT_EQ(QMErrorNumber(root->ForwardEngineCall(1, 2)), 5u);
    root->Release();
    EXPECT_TRUE(lib.canUnloadNow());
}

}  // namespace
