#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "frame/CmdPackBuffer.h"
#include "frame/QueuedRequest.h"

namespace {

DWORD U32At(const BYTE* p, size_t offset) {
    DWORD v;
    std::memcpy(&v, p + offset, 4);
    return v;
}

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
    EXPECT_EQ(b.Size(), 11u);
    EXPECT_EQ(U32At(b.Data(), 0), 0x05717305u);
    EXPECT_EQ(U32At(b.Data(), 4), 3u);
    EXPECT_EQ(std::memcmp(b.Data() + 8, "abc", 3), 0);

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
    CCmdPackBuffer wraps(&one, 0xFFFFFFF9u, 0);
    EXPECT_EQ(wraps.Data(), nullptr);
    EXPECT_EQ(wraps.Size(), 0u);
}

TEST(CMBK, InitWritesOnlyTheMagicAndTheU16At18) {
    QueuedRequestHeader h;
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
        DWORD header, total;
        bool hasPayload;
    } cases[] = {{184, 7777, true}, {184, 185, true}, {184, 184, false}, {200, 184, false}};
    for (const Case& c : cases) {
        auto p = Packet(c.header, c.total, 7777);
        const BYTE* body = GetCMBKPayload(static_cast<const void*>(p.data()));
        EXPECT_EQ(body, c.hasPayload ? p.data() + c.header : nullptr) << c.header << "/" << c.total;
        EXPECT_EQ(GetCMBKPayloadBounded(p.data(), p.size()), body);
    }
    EXPECT_EQ(GetCMBKPayload(static_cast<void*>(nullptr)), nullptr);
}

TEST(CMBK, BoundedFormStaysInsideWhatWasReceived) {
    // The packet claims more bytes than arrived.
    auto longer = Packet(184, 7777, 1000);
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
