// The network location level over the common mixin: what slots 190 to 193
// are sent (the journal of the simulated back end), the data answered from
// the model's per-task store within the room offered, and the bad sizes and
// pointers refused before anything is sent.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "base/BaseTestSupport.h"
#include "base/FileFeatures.h"

namespace {

using namespace file_features_test;
using base_test::Sim;
using base_test::U32At;

// The sixteen bytes count up from the seed, so TaskId(0x10) holds 0x10 to 0x1F in memory and a
// byte sent out of place or in another order shows. memcpy keeps that memory order whatever the
// field layout of GUID.
GUID TaskId(uint8_t seed) {
    GUID g;
    uint8_t bytes[16];
    for (int i = 0; i < 16; ++i) bytes[i] = static_cast<uint8_t>(seed + i);
    std::memcpy(&g, bytes, sizeof g);
    return g;
}
// Takes the GUID's raw memory, so key.size() must not exceed sizeof(GUID). Keep() files data under
// this key.
SimGuidKey KeyOf(const GUID& g) {
    SimGuidKey key;
    std::memcpy(key.data(), &g, key.size());
    return key;
}
std::vector<uint8_t> Bytes(const void* p, size_t cb) {
    return std::vector<uint8_t>(static_cast<const uint8_t*>(p),
                                static_cast<const uint8_t*>(p) + cb);
}

class BuildNetworkTest : public BackupFeatureTest {
protected:
    // Data the model keeps for a task.
    void Keep(const GUID& id, size_t cb) {
        std::vector<uint8_t> data(cb);
        // The cast wraps at 256: index 85 gives 0 and index 99 gives 298 - 256 = 42. A multiplier
        // of 3 repeats no value within 256 bytes, so shifted data cannot pass for the right data.
        for (size_t i = 0; i < cb; ++i) data[i] = static_cast<uint8_t>(i * 3 + 1);
        Sim()->Machine().networkData[KeyOf(id)] = data;
    }
};

TEST_F(BuildNetworkTest, ReadingSendsTheRoomAndCopiesNoMoreThanIt) {
    const GUID id = TaskId(0x10);
    Keep(id, 10);
    // The reply size is the 4-byte count plus the usable room: 100 gives 104 and 6 gives 10. With
    // a null buffer, a zero size or the top bit set, the room is taken as none and 4 is left.
    const struct {
        const char* what;
        bool bBuffer;
        DWORD dwSize;       // in
        DWORD dwReplySize;  // sent in the header
        size_t cbCopied;
    } rows[] = {
        {"no buffer", false, 100, 4, 0},
        {"no buffer, no size", false, 0, 4, 0},
        {"100 bytes", true, 100, 104, 10},
        {"room for 6", true, 6, 10, 6},
        {"no room", true, 0, 4, 0},
        {"a size that is negative as a signed value", true, 0x80000000u, 4, 0},
    };
    for (const auto& row : rows) {
        // Each row expects exactly one call of slot 190, so the calls of earlier rows must go
        // first.
        Sim()->ClearJournal();
        std::vector<uint8_t> buf(128, 0xEE);
        DWORD size = row.dwSize;
        EXPECT_EQ(obj_->GetBuildNetworkData(&id, row.bBuffer ? buf.data() : nullptr, &size), 0u)
            << row.what;
        // The size comes back as the full 10 even where 6 bytes or none were copied, so a caller
        // can ask with a null buffer and then allocate.
        EXPECT_EQ(size, 10u) << row.what << ": the back end's count";
        const auto calls = Sim()->CallsOf(190);
        ASSERT_EQ(calls.size(), 1u) << row.what;
        // The checks below read a 12-byte header, the task id at offsets 12 to 27 and the caller's
        // capacity at 28. The capacity stays 100 without a buffer, although the reply size then
        // has room for the count only.
        const auto& sent = calls[0].bytes;
        EXPECT_EQ(U32At(sent, 0), 6000000u) << row.what;
        EXPECT_EQ(U32At(sent, 4), row.dwReplySize) << row.what;
        EXPECT_EQ(U32At(sent, 8), 0u) << row.what;
        EXPECT_EQ(std::vector<uint8_t>(sent.begin() + 12, sent.begin() + 28), Bytes(&id, 16))
            << row.what;
        EXPECT_EQ(U32At(sent, 28), row.dwSize) << row.what << ": the capacity as given";
        for (size_t i = 0; i < buf.size(); ++i)
            EXPECT_EQ(buf[i], i < row.cbCopied ? uint8_t(i * 3 + 1) : 0xEE) << row.what << " " << i;
    }
}

TEST_F(BuildNetworkTest, ACountAboveTheRoomIsReportedNotCopied) {
    const GUID id = TaskId(0x20);
    Keep(id, 300);
    // The 20 bytes past the stated room of 100 are guards that show an overrun.
    std::vector<uint8_t> buf(120, 0xEE);
    DWORD size = 100;
    EXPECT_EQ(obj_->GetBuildNetworkData(&id, buf.data(), &size), 0u);
    EXPECT_EQ(size, 300u);
    EXPECT_EQ(buf[99], uint8_t(99 * 3 + 1));
    EXPECT_EQ(buf[100], 0xEE);

    // A failing back end: its code, and the count it wrote all the same.
    std::vector<uint8_t> reply = {0x00, 0x01, 0, 0, 9, 9, 9};
    FailNext(190, 0x00517008, reply);
    // The first read filled this buffer, so it needs the marker again before buf[0] can prove that
    // nothing was copied.
    std::fill(buf.begin(), buf.end(), 0xEE);
    size = 100;
    EXPECT_EQ(obj_->GetBuildNetworkData(&id, buf.data(), &size), 0x00517008u);
    EXPECT_EQ(size, 0x100u);
    EXPECT_EQ(buf[0], 0xEE) << "nothing copied after a failure";

    // A task the model keeps nothing for.
    const GUID other = TaskId(0x30);
    // The size is both input and output and holds 0x100 by now; setting it to 100 offers real room
    // and makes the 0 below a written answer.
    size = 100;
    EXPECT_EQ(obj_->GetBuildNetworkData(&other, buf.data(), &size), 0u);
    EXPECT_EQ(size, 0u);
}

TEST_F(BuildNetworkTest, StoringSendsTheSizeAndTheData) {
    const BYTE data[3] = {7, 8, 9};
    // A size of 0 is valid with or without a pointer: both calls send just the 4-byte size.
    EXPECT_EQ(obj_->SetBuildNetworkData(data, 0), 0u);
    EXPECT_EQ(obj_->SetBuildNetworkData(nullptr, 0), 0u);
    EXPECT_EQ(obj_->SetBuildNetworkData(data, 3), 0u);
    const auto calls = Sim()->CallsOf(193);
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].args, (std::vector<UINT64>{6000000, 0}));
    EXPECT_EQ(calls[0].bytes, (std::vector<uint8_t>{0, 0, 0, 0}));
    EXPECT_EQ(calls[1].bytes, (std::vector<uint8_t>{0, 0, 0, 0}));
    EXPECT_EQ(calls[2].bytes, (std::vector<uint8_t>{3, 0, 0, 0, 7, 8, 9}));
    EXPECT_EQ(Sim()->Machine().lastNetworkBlock, (std::vector<uint8_t>{3, 0, 0, 0, 7, 8, 9}));

    // Nothing is sent for data that is not there or a block past 4 GiB.
    Sim()->ClearJournal();
    // Adding the 4-byte size prefix in 32 bits would wrap 0xFFFFFFFC to 0 and 0xFFFFFFFF to 3. The
    // array holds only 3 bytes, so the refusal must also come before any data is read.
    for (const auto& [p, size] :
         {std::pair<const void*, DWORD>{nullptr, 5}, {data, 0xFFFFFFFCu}, {data, 0xFFFFFFFFu}})
        EXPECT_EQ(QMErrorNumber(obj_->SetBuildNetworkData(p, size)), QMERR_INVALID) << size;
    EXPECT_EQ(Sim()->CountOf(193), 0u);
    FailNext(193, 0x00517017);
    EXPECT_EQ(obj_->SetBuildNetworkData(data, 3), 0x00517017u);
}

TEST_F(BuildNetworkTest, FlushAndDeleteSendTheTask) {
    const GUID id = TaskId(0x40);
    EXPECT_EQ(obj_->FlushData2XmlFile(&id), 0u);
    EXPECT_EQ(obj_->BuildNetworkSlot4(&id), 0u);
    for (DWORD slot : {191u, 192u}) {
        const auto calls = Sim()->CallsOf(slot);
        ASSERT_EQ(calls.size(), 1u) << slot;
        EXPECT_EQ(calls[0].args, (std::vector<UINT64>{6000000, 0})) << slot;
        EXPECT_EQ(calls[0].bytes, Bytes(&id, 16)) << slot;
        // Scripted only after the slot's successful call has been counted; the second round of
        // calls below uses up both failures.
        FailNext(slot, 0x00517033);
    }
    EXPECT_EQ(obj_->FlushData2XmlFile(&id), 0x00517033u);
    EXPECT_EQ(obj_->BuildNetworkSlot4(&id), 0x00517033u);
    // A valid size pointer leaves the null task id as the only reason for refusing the read.
    DWORD size = 0;
    EXPECT_EQ(QMErrorNumber(obj_->FlushData2XmlFile(nullptr)), QMERR_INVALID);
    EXPECT_EQ(QMErrorNumber(obj_->BuildNetworkSlot4(nullptr)), QMERR_INVALID);
    EXPECT_EQ(QMErrorNumber(obj_->GetBuildNetworkData(nullptr, nullptr, &size)), QMERR_INVALID);
    EXPECT_EQ(QMErrorNumber(obj_->GetBuildNetworkData(&id, nullptr, nullptr)), QMERR_INVALID);
}

TEST_F(BuildNetworkTest, WithoutACommandPackEverySlotAnswers10) {
    // Init is never called on this object, so it has no command pack.
    FeaturePtr<CBackupFeature> bare(new CBackupFeature);
    const GUID id = TaskId(0x50);
    DWORD size = 4;
    BYTE buf[4];
    EXPECT_EQ(QMErrorNumber(bare->GetBuildNetworkData(&id, buf, &size)), 10u);
    // Null arguments still give 10 and not QMERR_INVALID: the command pack is checked before the
    // arguments.
    EXPECT_EQ(QMErrorNumber(bare->GetBuildNetworkData(nullptr, nullptr, nullptr)), 10u);
    EXPECT_EQ(QMErrorNumber(bare->SetBuildNetworkData(buf, 4)), 10u);
    EXPECT_EQ(QMErrorNumber(bare->SetBuildNetworkData(nullptr, 0xFFFFFFFFu)), 10u);
    EXPECT_EQ(QMErrorNumber(bare->FlushData2XmlFile(&id)), 10u);
    EXPECT_EQ(QMErrorNumber(bare->BuildNetworkSlot4(nullptr)), 10u);
    EXPECT_EQ(size, 4u);
    EXPECT_TRUE(Sim()->Journal().empty());
}

TEST(BuildNetworkLoadMutex, IsMadeWhenTheLibraryIsLoaded) {
    // This source file's own, made before any test ran: a mutex shared with
    // other processes, so a second handle of the name finds its lock file.
    HANDLE h = s_buildNetworkLoadMutex.holder.Get();
    ASSERT_NE(h, nullptr);
    // A timeout of 0 makes the test fail at once, not hang, if the mutex is held. Success takes
    // ownership, hence the release that follows.
    ASSERT_EQ(WaitForGlobalMutex(h, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseGlobalMutex(h));
    HANDLE other = OpenGlobalMutex(u"_KR_BUILD_NETWORK_HPP_");
    EXPECT_NE(other, nullptr);
    // Only the second handle is closed here; the first still belongs to the holder.
    if (other) CloseGlobalMutex(other);
}

}  // namespace
