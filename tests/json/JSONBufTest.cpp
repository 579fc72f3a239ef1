#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "frame/JSONBuf.h"
#include "frame/ModuleCount.h"

namespace {

std::string Bytes(IJSONBuf* p) {
    return p->GetData() ? std::string(static_cast<const char*>(p->GetData()), p->GetLength())
                        : std::string();
}

struct Buf {
    explicit Buf(int size = 0) : p(CreateJSONBuf(size)) {}
    ~Buf() {
        if (p) p->Release();
    }
    IJSONBuf* operator->() const { return p; }
    IJSONBuf* p;
};

TEST(JSONBuf, Create) {
    DWORD before = GetModuleRefCount();
    {
        Buf empty(0);
        ASSERT_NE(empty.p, nullptr);
        EXPECT_EQ(empty->GetData(), nullptr);
        EXPECT_EQ(empty->GetLength(), 0);
        EXPECT_EQ(GetModuleRefCount(), before + 1);  // a live buffer keeps the module loaded

        Buf sized(5);
        EXPECT_EQ(Bytes(sized.p), std::string(5, '\0'));
    }
    EXPECT_EQ(GetModuleRefCount(), before);
    EXPECT_EQ(CreateJSONBuf(-1), nullptr);
}

TEST(JSONBuf, SetDataAndString) {
    Buf b;
    EXPECT_EQ(b->SetData("abc", 3), 3);
    EXPECT_EQ(Bytes(b.p), "abc");
    EXPECT_EQ(b->SetData(nullptr, 3), 0);
    EXPECT_EQ(b->SetData("x", 0), 0);
    EXPECT_EQ(Bytes(b.p), "abc");  // a refused call changes nothing

    EXPECT_EQ(b->SetString(u"hi"), 6);  // two characters and the terminator
    EXPECT_EQ(std::memcmp(b->GetData(), u"hi", 6), 0);
    EXPECT_EQ(b->SetString(nullptr), 0);
    EXPECT_EQ(b->GetLength(), 6);

    // From its own memory: copied before the old data goes.
    EXPECT_EQ(b->SetData(static_cast<char*>(b->GetData()) + 2, 4), 4);
    EXPECT_EQ(std::memcmp(b->GetData(), u"i", 4), 0);
}

TEST(JSONBuf, Append) {
    Buf b;
    EXPECT_EQ(b->Append("ab", 2), 2);  // a buffer without data gets some
    EXPECT_EQ(b->Append("cd", 2), 2);
    EXPECT_EQ(Bytes(b.p), "abcd");
    EXPECT_EQ(b->Append(nullptr, 1), 0);
    EXPECT_EQ(b->Append("x", -1), 0);
    EXPECT_EQ(b->Append(b->GetData(), 4), 4);  // its own bytes, wherever realloc moves them
    EXPECT_EQ(Bytes(b.p), "abcdabcd");
    EXPECT_EQ(b->Append("x", INT_MAX), 0);  // the length would not fit: refused, nothing lost
    EXPECT_EQ(Bytes(b.p), "abcdabcd");
}

TEST(JSONBuf, ResizeZeroesEverything) {
    Buf b;
    b->SetData("abcd", 4);
    EXPECT_EQ(b->Resize(4), 0);
    EXPECT_EQ(b->Resize(2), 0);
    EXPECT_EQ(Bytes(b.p), "abcd");
    EXPECT_EQ(b->Resize(6), 6);
    EXPECT_EQ(Bytes(b.p), std::string(6, '\0'));
}

TEST(JSONBuf, AllocAndOverwrite) {
    Buf b;
    EXPECT_EQ(b->Alloc(0), 0);
    EXPECT_EQ(b->Alloc(3), 3);
    EXPECT_EQ(Bytes(b.p), std::string(3, '\0'));
    EXPECT_EQ(b->Alloc(2), 2);  // the former data is freed (the sanitizer build sees a leak)
    EXPECT_EQ(b->Overwrite("xyz", 3), 0);  // size differs from the length
    EXPECT_EQ(Bytes(b.p), std::string(2, '\0'));
    EXPECT_EQ(b->Overwrite("xy", 2), 2);
    EXPECT_EQ(Bytes(b.p), "xy");
    EXPECT_EQ(b->Overwrite(b->GetData(), 2), 0);
    EXPECT_EQ(b->Overwrite(nullptr, 2), 0);
    EXPECT_EQ(Bytes(b.p), "xy");
}

TEST(JSONBuf, OverwriteRefusesEverySourceInsideItsOwnMemory) {
    Buf b;
    ASSERT_EQ(b->SetData("abcd", 4), 4);
    const BYTE* pData = static_cast<const BYTE*>(b->GetData());
    // A copy of as many bytes as the buffer holds would read past its end.
    for (int offset : {1, 2, 3}) EXPECT_EQ(b->Overwrite(pData + offset, 4), 0) << offset;
    EXPECT_EQ(Bytes(b.p), "abcd");
}

}  // namespace
