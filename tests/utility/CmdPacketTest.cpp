/*
 * Checks the byte layout of two packet forms in memory: a small command buffer, and the CMBK
 * request with its 184-byte header, alone or joined into a batch. Values are mostly read at fixed
 * byte offsets instead of through struct fields, so a shifted layout fails here. Headers are made
 * by hand where the sizes must disagree, and by WrapQueuedRequest where the batch reader needs
 * correct packets. The batch test then spoils a good batch one value at a time.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "frame/CmdPackBuffer.h"
#include "frame/QueuedRequest.h"

namespace {

// memcpy allows an offset that is not aligned for a DWORD. The caller must make sure that four
// bytes exist there.
DWORD U32At(const BYTE* p, size_t offset) {
    DWORD v;
    std::memcpy(&v, p + offset, 4);
    return v;
}

// Writes only the header size at 8 and the total size at 12; the rest stays zero, the magic
// included. The real length is given by bytes, at least 16, and may differ from totalSize on
// purpose.
std::vector<BYTE> Packet(DWORD headerSize, DWORD totalSize, size_t bytes) {
    std::vector<BYTE> p(bytes, 0);
    std::memcpy(p.data() + 8, &headerSize, 4);
    std::memcpy(p.data() + 12, &totalSize, 4);
    return p;
}

TEST(CmdPackBuffer, HoldsCodeSizeAndPayload) {
    const char payload[] = {'a', 'b', 'c'};
    CCmdPackBuffer b(payload, 3, 0x05717305);
    ASSERT_NE(b.Data(), nullptr);
    // Four bytes of code and four of payload size come before the payload: 8 + 3 = 11.
    EXPECT_EQ(b.Size(), 11u);
    EXPECT_EQ(U32At(b.Data(), 0), 0x05717305u);
    EXPECT_EQ(U32At(b.Data(), 4), 3u);
    EXPECT_EQ(std::memcmp(b.Data() + 8, "abc", 3), 0);

    // A null payload is accepted when its size is 0, and the buffer still holds the 8 leading
    // bytes.
    CCmdPackBuffer empty(nullptr, 0, 7);
    EXPECT_EQ(empty.Size(), 8u);
    EXPECT_EQ(U32At(empty.Data(), 4), 0u);
}

TEST(CmdPackBuffer, HoldsNothingForAMissingPayloadOrASizeThatOverflows) {
    CCmdPackBuffer missing(nullptr, 5, 0);
    EXPECT_EQ(missing.Data(), nullptr);
    EXPECT_EQ(missing.Size(), 0u);
    // payload size + 8 would wrap around to a tiny block.
    const BYTE one = 1;
    // 0xFFFFFFF9 + 8 is 1 in 32 bits. Only one source byte exists, so the size has to be refused
    // before anything is copied.
    CCmdPackBuffer wraps(&one, 0xFFFFFFF9u, 0);
    EXPECT_EQ(wraps.Data(), nullptr);
    EXPECT_EQ(wraps.Size(), 0u);
}

TEST(CMBK, InitWritesOnlyTheMagicAndTheU16At18) {
    QueuedRequestHeader h;
    // Neither a zero nor a letter of the magic equals 0xAA, so every byte the call writes becomes
    // visible.
    std::memset(&h, 0xAA, sizeof h);
    EXPECT_EQ(InitCMBKHeader(&h), &h);
    const BYTE* p = reinterpret_cast<const BYTE*>(&h);
    EXPECT_EQ(std::memcmp(p, "CMBK", 4), 0);
    for (size_t i = 4; i < sizeof h; ++i) {
        BYTE expected = (i == 18 || i == 19) ? 0 : 0xAA;
        ASSERT_EQ(p[i], expected) << i;
    }
    EXPECT_EQ(InitCMBKHeader(nullptr), nullptr);
}

TEST(CMBK, PayloadFollowsTheHeaderWhenThereIsOne) {
    struct Case {
        // There is a payload only when total exceeds header: 184 of 185 leaves one byte, 184 of
        // 184 none. With 200 against 184 an unsigned difference would wrap to a huge size.
        DWORD header, total;
        bool hasPayload;
    } cases[] = {{184, 7777, true}, {184, 185, true}, {184, 184, false}, {200, 184, false}};
    for (const Case& c : cases) {
        auto p = Packet(c.header, c.total, 7777);
        const BYTE* body = GetCMBKPayload(static_cast<const void*>(p.data()));
        EXPECT_EQ(body, c.hasPayload ? p.data() + c.header : nullptr) << c.header << "/" << c.total;
        // All 7777 bytes are present in every case and no total is larger, so the bounded form
        // must agree with the unbounded one.
        EXPECT_EQ(GetCMBKPayloadBounded(p.data(), p.size()), body);
    }
    EXPECT_EQ(GetCMBKPayload(static_cast<void*>(nullptr)), nullptr);
}

TEST(CMBK, BoundedFormStaysInsideWhatWasReceived) {
    // The packet claims more bytes than arrived.
    auto longer = Packet(184, 7777, 1000);
    // The unbounded form goes by the header alone and answers a pointer although only 1000 bytes
    // exist.
    EXPECT_NE(GetCMBKPayload(static_cast<const void*>(longer.data())), nullptr);
    EXPECT_EQ(GetCMBKPayloadBounded(longer.data(), longer.size()), nullptr);
    // A header size below the header's own puts the body inside the header.
    auto inside = Packet(8, 300, 300);
    EXPECT_EQ(GetCMBKPayloadBounded(inside.data(), inside.size()), nullptr);
    // Less than a header at hand.
    auto shortPacket = Packet(184, 190, 100);
    EXPECT_EQ(GetCMBKPayloadBounded(shortPacket.data(), shortPacket.size()), nullptr);
    EXPECT_EQ(GetCMBKPayloadBounded(nullptr, 1000), nullptr);
}

}  // namespace

namespace {

std::vector<BYTE> Wrapped(DWORD dwCommand, const std::vector<BYTE>& body) {
    std::unique_ptr<BYTE[]> packet;
    EXPECT_EQ(WrapQueuedRequest(packet, dwCommand, body.data(), static_cast<DWORD>(body.size())),
              0u);
    return std::vector<BYTE>(packet.get(), packet.get() + 184 + body.size());
}

TEST(CMBK, WrapBuildsTheWholeHeaderInFrontOfACopyOfTheBody) {
    std::vector<BYTE> body(7593);
    // Neighbouring bytes differ, so a body copied one byte off would not compare equal.
    for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<BYTE>(i * 7 + 1);
    std::unique_ptr<BYTE[]> packet;
    ASSERT_EQ(WrapQueuedRequest(packet, 0x00040058, body.data(), 7593), 0u);
    const BYTE* p = packet.get();
    EXPECT_EQ(std::memcmp(p, "CMBK", 4), 0);
    EXPECT_EQ(U32At(p, 4), 0x00040058u);
    EXPECT_EQ(U32At(p, 8), 184u);
    // The total counts the header too: 184 + 7593 = 7777.
    EXPECT_EQ(U32At(p, 12), 7777u);
    EXPECT_EQ(p[16] | (p[17] << 8), 1);
    EXPECT_EQ(U32At(p, 24), 6000000u);
    EXPECT_EQ(U32At(p, 180), 184u);
    // From 18 on, only the u32 at 24 may be non-zero; the loop stops before the u32 at 180,
    // checked above.
    for (size_t i = 18; i < 180; ++i) {
        if (i < 24 || i >= 28) {
            ASSERT_EQ(p[i], 0u) << i;
        }
    }
    EXPECT_EQ(std::memcmp(p + 184, body.data(), body.size()), 0);
    EXPECT_EQ(GetCMBKPayload(p), p + 184);

    // The next wrap replaces the pending packet; a refused one keeps it.
    const BYTE two[2] = {1, 2};
    ASSERT_EQ(WrapQueuedRequest(packet, 0x00040058, two, 2), 0u);
    EXPECT_NE(packet.get(), nullptr);
    EXPECT_EQ(U32At(packet.get(), 12), 186u);
    const BYTE* kept = packet.get();
    // A null body with a size and a body with size 0 are refused with the same code.
    EXPECT_EQ(WrapQueuedRequest(packet, 1, nullptr, 5), 0x26217245u);
    EXPECT_EQ(WrapQueuedRequest(packet, 1, two, 0), 0x26217245u);
    EXPECT_EQ(packet.get(), kept);
}

TEST(QueuedBatch, ReadsABatchOrABareBodyAndRefusesWhatDoesNotAddUp) {
    const std::vector<BYTE> a = Wrapped(0x40058, std::vector<BYTE>(7593, 0xA1));
    const std::vector<BYTE> b = Wrapped(0x40058, std::vector<BYTE>(8578, 0xB2));
    // Four magic bytes, then the count 3 with its low byte first. The packets follow without gaps:
    // 8 + 7777 + 8762 + 7777 = 24324.
    std::vector<BYTE> batch = {0xFA, 0x00, 0x00, 0xFA, 3, 0, 0, 0};
    for (const auto* p : {&a, &b, &a}) batch.insert(batch.end(), p->begin(), p->end());
    ASSERT_EQ(batch.size(), 24324u);
    std::vector<QueuedRequestView> views;
    ASSERT_TRUE(ReadQueuedRequestBatch(batch.data(), batch.size(), views));
    ASSERT_EQ(views.size(), 3u);
    EXPECT_EQ(views[1].cbBody, 8578u);
    // The view points into the batch and holds no copy, so the batch must outlive the views and
    // keep its storage.
    EXPECT_EQ(views[1].pBody, batch.data() + 8 + 7777 + 184);
    EXPECT_EQ(views[2].dwCommand, 0x40058u);

    // Bytes that do not begin with the batch magic are taken as one single body; having no header,
    // it gets command 0.
    const std::vector<BYTE> bare(9685, 0);
    ASSERT_TRUE(ReadQueuedRequestBatch(bare.data(), bare.size(), views));
    ASSERT_EQ(views.size(), 1u);
    EXPECT_EQ(views[0].cbBody, 9685u);
    EXPECT_EQ(views[0].dwCommand, 0u);

    struct Case {
        const char* name;
        size_t at;  // a u32 written there
        DWORD value;
        size_t cut;  // bytes dropped from the end
    };
    const Case cases[] = {
        {"count too large", 4, 4, 0},
        {"count too small", 4, 2, 0},
        {"count 0", 4, 0, 0},
        {"packet without magic", 8 + 7777, 0x41414141, 0},
        {"total beyond the batch", 8 + 7777 + 12, 0x7FFFFFFF, 0},
        {"header size 0", 8 + 8, 0, 0},
        {"short by a byte", 0, QUEUED_BATCH_MAGIC, 1},
    };
    for (const Case& c : cases) {
        std::vector<BYTE> bad = batch;
        // Every case writes one value. The last case writes the magic over itself, so only its cut
        // matters.
        std::memcpy(bad.data() + c.at, &c.value, 4);
        bad.resize(bad.size() - c.cut);
        EXPECT_FALSE(ReadQueuedRequestBatch(bad.data(), bad.size(), views)) << c.name;
        // In the first case views still holds the entry of the bare body, so a refusal must clear
        // the list.
        EXPECT_TRUE(views.empty()) << c.name;
    }
    // Six bytes end in the middle of the count.
    EXPECT_FALSE(ReadQueuedRequestBatch(batch.data(), 6, views));
    EXPECT_FALSE(ReadQueuedRequestBatch(nullptr, 0, views));
}

}  // namespace
