// Bound member calls: what they store and how they run.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "QMTypes.h"
#include "frame/Functor.h"

namespace {

struct Record {
    DWORD dwValue;
};

class Target {
public:
    unsigned int Sum(DWORD a, DWORD b, DWORD c, void* pContext, HANDLE hEvent) {
        lastContext = pContext;
        lastEvent = hEvent;
        return a + b + c;
    }
    // Reads through the references when it runs, not when it was bound.
    unsigned int ReadRefs(const GUID& id, Record& rec, DWORD add) {
        rec.dwValue += add;
        return id.Data1 + rec.dwValue;
    }
    unsigned int Length(std::u16string text) const {
        return static_cast<unsigned int>(text.size());
    }
    unsigned int Seven(DWORD a, DWORD b, DWORD c, DWORD d, DWORD e, DWORD f, DWORD g) {
        return a * 1000000 + b * 100000 + c * 10000 + d * 1000 + e * 100 + f * 10 + g;
    }
    unsigned int Nothing() { return ++calls; }

    void* lastContext = nullptr;
    HANDLE lastEvent = nullptr;
    unsigned int calls = 0;
};

using SeqCount = TypeList<DWORD, DWORD, DWORD, void*, HANDLE>;

TEST(Functor, RunsTheMemberWithCopiesOfItsArguments) {
    Target target;
    DWORD a = 1, b = 20, c = 300;
    int context = 0;
    HANDLE event = reinterpret_cast<HANDLE>(uintptr_t{0x1234});
    Functor<unsigned int, SeqCount> call(&target, &Target::Sum, a, b, c, &context, event);
    a = b = c = 0;  // the bound values were copied
    ASSERT_TRUE(call.IsValid());
    EXPECT_EQ(call.Execute(), 321u);
    EXPECT_EQ(target.lastContext, &context);
    EXPECT_EQ(target.lastEvent, event);

    FunctorExecutor<unsigned int>* base = &call;
    EXPECT_EQ(base->Execute(), 321u);  // through the executor's slot
}

TEST(Functor, ReferenceParameterKeepsTheObjectsAddress) {
    Target target;
    GUID id{};
    id.Data1 = 1000;
    Record rec{5};
    auto* call = NewFunctor(&target, &Target::ReadRefs, id, rec, DWORD{2});
    ASSERT_NE(call, nullptr);
    id.Data1 = 2000;  // seen by the call: it holds the address
    EXPECT_EQ(call->Execute(), 2007u);
    EXPECT_EQ(rec.dwValue, 7u);  // written through the reference
    delete call;
}

TEST(Functor, ValuesOwnedByTheCallLiveUntilItIsDeleted) {
    Target target;
    std::u16string text = u"four";
    auto* call = NewFunctor(&target, &Target::Length, text);
    text.clear();
    FunctorExecutor<unsigned int>* base = call;
    EXPECT_EQ(base->Execute(), 4u);
    delete base;  // through the base: the stored string is freed (checked by the sanitizer build)
}

TEST(Functor, CopiesAreIndependentClones) {
    Target target;
    auto* call = NewFunctor(&target, &Target::Seven, 1u, 2u, 3u, 4u, 5u, 6u, 7u);
    ASSERT_NE(call, nullptr);
    auto copy = *call;  // Clone
    delete call;
    EXPECT_TRUE(copy.IsValid());
    EXPECT_EQ(copy.Execute(), 1234567u);

    Functor<unsigned int, TypeList<>> none(&target, &Target::Nothing);
    Functor<unsigned int, TypeList<>> other(&target, &Target::Nothing);
    other = none;
    EXPECT_EQ(none.Execute(), 1u);
    EXPECT_EQ(other.Execute(), 2u);
}

}  // namespace
