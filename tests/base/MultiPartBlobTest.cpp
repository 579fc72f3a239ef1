/*
 * Checks the container that packs tagged byte parts into one buffer: the parts in the order added,
 * then an index of three DWORDs per entry, then a trailer with the magic, the index offset and the
 * entry count. Tests add parts and take the buffer from Pack, or build one by hand with Stored,
 * and read it back through Load and GetPart. Broken containers load without an error and simply
 * yield fewer parts.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "QMResult.h"
#include "base/MultiPartBlob.h"

namespace {

std::vector<BYTE> Bytes(const std::string& s) {
    return std::vector<BYTE>(s.begin(), s.end());
}

std::vector<DWORD> Words(const BYTE* p, size_t count) {
    std::vector<DWORD> w(count);
    std::memcpy(w.data(), p, count * sizeof(DWORD));
    return w;
}

std::vector<BYTE> Packed(CMultiPartBlob& blob) {
    void* data = nullptr;
    DWORD size = 0;
    EXPECT_EQ(blob.Pack(&data, &size), 0u);
    if (!data) return {};
    const BYTE* p = static_cast<const BYTE*>(data);
    return std::vector<BYTE>(p, p + size);
}

// Asks for the size first. A missing part and one of no bytes both come back empty, so tests that
// must know the difference call GetPart themselves.
std::vector<BYTE> PartOf(const CMultiPartBlob& blob, DWORD tag) {
    DWORD size = 0;
    if (!blob.GetPart(tag, nullptr, &size)) return {};
    std::vector<BYTE> out(size);
    EXPECT_TRUE(blob.GetPart(tag, out.data(), &size));
    return out;
}

// A buffer of raw bytes followed by the given index entries and a trailer.
std::vector<BYTE> Stored(const std::vector<BYTE>& parts, const std::vector<DWORD>& entries,
                         DWORD indexOffset, DWORD count) {
    // The trailer takes indexOffset and count as given, without comparing them to the entries, so
    // a case can make them lie.
    std::vector<BYTE> b = parts;
    auto put = [&b](DWORD v) {
        BYTE w[4];
        std::memcpy(w, &v, 4);
        b.insert(b.end(), w, w + 4);
    };
    for (DWORD v : entries) put(v);
    put(MULTIPART_MAGIC);
    put(indexOffset);
    put(count);
    return b;
}

TEST(MultiPartBlob, PartsKeepTheirOrderAndTheIndexIsByTag) {
    CMultiPartBlob blob;
    auto a = Bytes("three"), b = Bytes("one!"), c = Bytes("two");
    EXPECT_EQ(blob.AddPart(3, a.data(), DWORD(a.size())), 0u);
    EXPECT_EQ(blob.AddPart(1, b.data(), DWORD(b.size())), 0u);
    EXPECT_EQ(blob.AddPart(2, c.data(), DWORD(c.size())), 0u);
    auto packed = Packed(blob);
    ASSERT_EQ(packed.size(), 12u + 3 * 12 + 12);
    EXPECT_EQ(std::string(packed.begin(), packed.begin() + 12), "threeone!two");
    // Each entry is offset, size, tag, ordered by tag: one! lies at 5 behind the 5 bytes of three,
    // two at 5 + 4 = 9, and three, added first, at 0.
    EXPECT_EQ(Words(packed.data() + 12, 9), (std::vector<DWORD>{5, 4, 1, 9, 3, 2, 0, 5, 3}));
    // The index starts after 12 bytes of parts and takes 3 * 12 = 36, so the trailer stands at 48.
    EXPECT_EQ(Words(packed.data() + 48, 3), (std::vector<DWORD>{0x123ABC, 12, 3}));
}

TEST(MultiPartBlob, OnePartOfTenBytesPacksToThirtyFour) {
    CMultiPartBlob blob;
    BYTE part[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    blob.AddPart(1, part, sizeof part);
    auto packed = Packed(blob);
    ASSERT_EQ(packed.size(), 34u);
    EXPECT_EQ(Words(packed.data() + 10, 6), (std::vector<DWORD>{0, 10, 1, 0x123ABC, 10, 1}));
}

TEST(MultiPartBlob, FirstPartOfATagWinsAndTagZeroIsNotIndexed) {
    CMultiPartBlob blob;
    auto first = Bytes("first"), second = Bytes("second!"), raw = Bytes("raw");
    blob.AddPart(1, first.data(), DWORD(first.size()));
    auto before = Packed(blob);
    EXPECT_EQ(blob.AddPart(1, second.data(), DWORD(second.size())), 0u);
    EXPECT_EQ(Packed(blob), before);
    EXPECT_EQ(PartOf(blob, 1), first);

    // The raw bytes do join the data, so the index offset moves from 5 to 8, but the count stays
    // 1.
    EXPECT_EQ(blob.AddPart(0, raw.data(), DWORD(raw.size())), 0u);
    auto packed = Packed(blob);
    ASSERT_EQ(packed.size(), 5u + 3 + 12 + 12);
    EXPECT_EQ(std::string(packed.begin(), packed.begin() + 8), "firstraw");
    EXPECT_EQ(Words(packed.data() + 8 + 12, 3), (std::vector<DWORD>{0x123ABC, 8, 1}));
}

TEST(MultiPartBlob, PackTwiceGivesTheSameBytesAndALaterPartOverwritesTheIndex) {
    CMultiPartBlob blob;
    auto a = Bytes("task record"), b = Bytes("{\"json\":1}");
    blob.AddPart(1, a.data(), DWORD(a.size()));
    auto once = Packed(blob);
    EXPECT_EQ(Packed(blob), once);
    blob.AddPart(3, b.data(), DWORD(b.size()));
    CMultiPartBlob reader;
    auto twice = Packed(blob);
    reader.Load(twice.data(), DWORD(twice.size()));
    EXPECT_EQ(PartOf(reader, 1), a);
    EXPECT_EQ(PartOf(reader, 3), b);
}

TEST(MultiPartBlob, WhatPackGaveLoadsBackWithEveryPart) {
    CMultiPartBlob blob;
    std::vector<BYTE> big(9000, 0x5A);  // grows the buffer more than once
    auto trig = Bytes("trigger");
    blob.AddPart(1, big.data(), DWORD(big.size()));
    blob.AddPart(2, trig.data(), DWORD(trig.size()));
    auto packed = Packed(blob);

    CMultiPartBlob reader;
    EXPECT_EQ(reader.Load(packed.data(), DWORD(packed.size())), 0u);
    EXPECT_EQ(PartOf(reader, 1), big);
    EXPECT_EQ(PartOf(reader, 2), trig);
    DWORD size = 0;
    EXPECT_FALSE(reader.GetPart(3, nullptr, &size));
    EXPECT_FALSE(reader.GetPart(1, nullptr, nullptr));
    // A loaded container packs to the bytes it was given.
    EXPECT_EQ(Packed(reader), packed);
}

TEST(MultiPartBlob, SizeProbeAndAShortBufferCopiesNothing) {
    CMultiPartBlob blob;
    auto a = Bytes("0123456789");
    blob.AddPart(1, a.data(), DWORD(a.size()));
    auto packed = Packed(blob);
    CMultiPartBlob reader;
    reader.Load(packed.data(), DWORD(packed.size()));

    DWORD size = 0;
    ASSERT_TRUE(reader.GetPart(1, nullptr, &size));
    EXPECT_EQ(size, 10u);
    std::vector<BYTE> out(10, 0xEE);
    size = 9;
    EXPECT_FALSE(reader.GetPart(1, out.data(), &size));
    EXPECT_EQ(out, std::vector<BYTE>(10, 0xEE));
    // A size larger than needed is not corrected, so only the call without a buffer tells how long
    // the part is.
    size = 64;
    EXPECT_TRUE(reader.GetPart(1, out.data(), &size));
    EXPECT_EQ(size, 64u);  // left as it was
    EXPECT_EQ(out, a);
}

TEST(MultiPartBlob, StoredContainersThatAreNotSoundYieldOnlyWhatLiesInside) {
    const auto parts = Bytes("AAAABBBB");
    struct Case {
        const char* what;
        std::vector<BYTE> bytes;
        std::vector<DWORD> expectTags;
    };
    std::vector<BYTE> badMagic = Stored(parts, {0, 4, 1}, 8, 1);
    // The trailer is 12 bytes and begins with the magic; one flipped bit there is enough.
    badMagic[badMagic.size() - 12] ^= 1;
    // The eight part bytes put a sound index at 8. With a count of 2 over one entry it would end
    // at 32, past the trailer's start at 20. A part of 0xFFFFFFFE bytes at 4 would end at 2 in
    // 32-bit sums and seem to fit. An entry that leaves the part area loses only itself, but where
    // parts share bytes none of the container's parts is given out.
    std::vector<Case> cases = {
        {"sound", Stored(parts, {0, 4, 1, 4, 4, 2}, 8, 2), {1, 2}},
        {"bad magic", badMagic, {}},
        {"fewer bytes than a trailer", {0xBC, 0x3A, 0x12, 0, 8}, {}},
        {"only a trailer", Stored({}, {}, 0, 0), {}},
        {"only a trailer that claims entries", Stored({}, {}, 0, 5), {}},
        {"count 0xFFFFFFFF", Stored(parts, {0, 4, 1}, 8, 0xFFFFFFFF), {}},
        {"index offset past the end", Stored(parts, {0, 4, 1}, 0xFFFFFFF0, 1), {}},
        {"index reaching into the trailer", Stored(parts, {0, 4, 1}, 8, 2), {}},
        {"part past the index", Stored(parts, {0, 4, 1, 6, 4, 2}, 8, 2), {1}},
        {"part whose end wraps", Stored(parts, {0, 4, 1, 4, 0xFFFFFFFE, 2}, 8, 2), {1}},
        {"part inside the index", Stored(parts, {8, 4, 1}, 8, 1), {}},
        {"overlapping parts", Stored(parts, {0, 6, 1, 2, 6, 2}, 8, 2), {}},
        {"a part inside another", Stored(parts, {0, 8, 1, 2, 2, 2, 4, 4, 3}, 8, 3), {}},
        {"parts that touch", Stored(parts, {0, 4, 1, 4, 4, 2, 4, 0, 3}, 8, 3), {1, 2}},
        {"tag 0 entry", Stored(parts, {0, 4, 0, 4, 4, 3}, 8, 2), {3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case in an allocation of its own, so a read past it is caught.
        std::vector<BYTE> copy(c.bytes);
        CMultiPartBlob reader;
        EXPECT_EQ(reader.Load(copy.data(), DWORD(copy.size())), 0u);
        std::vector<DWORD> found;
        for (DWORD tag = 0; tag < 5; ++tag)
            if (!PartOf(reader, tag).empty()) found.push_back(tag);
        EXPECT_EQ(found, c.expectTags);
    }
}

// The reverse of AddPart, where the first part of a tag stays: here the later entry, 4 bytes at 4,
// is the one found.
TEST(MultiPartBlob, RepeatedEntriesOfAStoredTagKeepTheLast) {
    auto bytes = Stored(Bytes("AAAABBBB"), {0, 4, 1, 4, 4, 1}, 8, 2);
    CMultiPartBlob reader;
    reader.Load(bytes.data(), DWORD(bytes.size()));
    EXPECT_EQ(PartOf(reader, 1), Bytes("BBBB"));
}

TEST(MultiPartBlob, APartThatWouldPassFourGiBIsRefusedAndPackFails) {
    CMultiPartBlob blob;
    BYTE head[16] = {};
    blob.AddPart(1, head, sizeof head);
    // Only the sizes are looked at: the part is refused before it is read.
    EXPECT_EQ(QMErrorNumber(blob.AddPart(3, head, 0xFFFFFFF0u)), 8u);
    // The refusal is remembered: Pack fails rather than give a container that lacks a part, and
    // leaves both outputs alone.
    void* data = reinterpret_cast<void*>(0x1);
    DWORD size = 77;
    EXPECT_EQ(QMErrorNumber(blob.Pack(&data, &size)), 8u);
    EXPECT_EQ(data, reinterpret_cast<void*>(0x1));
    EXPECT_EQ(size, 77u);
    // A new start forgets the lost part.
    blob.Load(nullptr, 0);
    blob.AddPart(1, head, sizeof head);
    EXPECT_EQ(Packed(blob).size(), 16u + 24);
}

TEST(MultiPartBlob, PackWithoutOutputsOrPartsWritesNothing) {
    CMultiPartBlob blob;
    void* data = reinterpret_cast<void*>(0x2);
    DWORD size = 5;
    EXPECT_EQ(blob.Pack(&data, &size), 0u);  // no tagged part
    BYTE raw[3] = {};
    // None of the three makes an index entry: tag 0 is not indexed, and a null pointer or no bytes
    // add no part. Pack then answers 0 with nothing written, so a caller must set its outputs
    // beforehand.
    blob.AddPart(0, raw, 3);
    blob.AddPart(1, nullptr, 3);
    blob.AddPart(2, raw, 0);
    EXPECT_EQ(blob.Pack(&data, &size), 0u);
    EXPECT_EQ(data, reinterpret_cast<void*>(0x2));
    EXPECT_EQ(size, 5u);
    blob.AddPart(1, raw, 3);
    // Now there is a part to pack, and a missing output still leaves the other one unwritten.
    EXPECT_EQ(blob.Pack(nullptr, &size), 0u);
    EXPECT_EQ(blob.Pack(&data, nullptr), 0u);
    EXPECT_EQ(size, 5u);
}

}  // namespace
