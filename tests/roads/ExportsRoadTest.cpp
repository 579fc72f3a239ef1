/*
 * Calls the library's exported functions directly and checks which names resolve, how the factory
 * answers bad arguments, and when the module says it can be unloaded. The tests share the one
 * library behind Installed(), so a reference kept by one test would make canUnloadNow answer false
 * in the next. The lifetime test therefore counts each reference out and back, for the shared
 * creator as well as for the objects it makes.
 */
#include <gtest/gtest.h>

#include "QMResult.h"
#include "RoadSupport.h"

namespace {

using road::Installed;

TEST(ExportsRoad, OnlyTheThreeExportsAreVisible) {
    ASSERT_TRUE(Installed().Loaded());
    for (const char* hidden : {"GetModuleRefCount", "ModuleAddRef", "CreateCommandPackObject",
                               "GetErrorText", "LoadErrorMessage", "ConductorCallBackFunc"})
        EXPECT_EQ(Installed().Symbol(hidden), nullptr) << hidden;
}

TEST(ExportsRoad, FactoryChecksItsArguments) {
    ASSERT_TRUE(Installed().Loaded());
    auto create = Installed().create;
    // A recognisable non-null value: if a refused call wrote to the out pointer, even a null, the
    // comparison with it would fail.
    void* const sentinel = reinterpret_cast<void*>(0x5A5A);
    void* out = sentinel;
    EXPECT_EQ(QMErrorNumber(create(0x10001, CONDUCTOR_OBJECT_ID, &out)), 2u);
    EXPECT_EQ(out, sentinel);
    EXPECT_EQ(QMErrorNumber(create(1, 0x12345, &out)), 6u);
    EXPECT_EQ(QMErrorNumber(create(1, 0x30000, &out)), 6u);
    EXPECT_EQ(out, sentinel);
    // Version and id are both good here, so 9 belongs to the null out pointer alone.
    EXPECT_EQ(QMErrorNumber(create(0x10000, CONDUCTOR_OBJECT_ID, nullptr)), 9u);
    EXPECT_EQ(QMErrorNumber(create(0x10001, 5, nullptr)), 9u);  // null out wins

    ASSERT_EQ(create(0, CONDUCTOR_OBJECT_ID, &out), 0u);  // version 0 is accepted
    auto* creator = static_cast<IQmCreator*>(out);
    EXPECT_EQ(creator->GetObjectId(), CONDUCTOR_OBJECT_ID);
    void* qi = sentinel;
    EXPECT_EQ(QMErrorNumber(creator->QueryInterface(1, &qi)), 6u);
    EXPECT_EQ(qi, sentinel);
    EXPECT_EQ(QMErrorNumber(creator->QueryInterface(1, nullptr)), 10u);
    creator->Release();
    EXPECT_TRUE(Installed().canUnloadNow());
}

TEST(ExportsRoad, UnloadOnlyAfterEveryReferenceIsReleased) {
    ASSERT_TRUE(Installed().Loaded());
    auto& lib = Installed();
    ASSERT_TRUE(lib.canUnloadNow());
    void* a = nullptr;
    void* b = nullptr;
    ASSERT_EQ(lib.create(0x10000, CONDUCTOR_OBJECT_ID, &a), 0u);
    ASSERT_EQ(lib.create(0x10000, CONDUCTOR_OBJECT_ID, &b), 0u);
    EXPECT_EQ(a, b);  // one creator for the life of the module
    auto* creator = dynamic_cast<CQmBaseCreator<IConductor>*>(static_cast<IQmCreator*>(a));
    ASSERT_NE(creator, nullptr);
    IConductor* root = creator->CreateObject();
    ASSERT_NE(root, nullptr);
    IConductor* second = creator->CreateObject();
    ASSERT_NE(second, nullptr);
    EXPECT_NE(root, second);
    // The third creator reference, after the two from create; it takes three Releases of the
    // creator before only the root keeps the module loaded.
    creator->AddRef();

    second->Release();
    creator->Release();
    creator->Release();
    EXPECT_FALSE(lib.canUnloadNow());  // one creator reference and the root are out
    creator->Release();
    EXPECT_FALSE(lib.canUnloadNow());  // the root object
    root->AddRef();
    root->Release();
    EXPECT_FALSE(lib.canUnloadNow());
    root->Release();
    EXPECT_TRUE(lib.canUnloadNow());

    // A Release of the creator with nothing out does not take the count of
    // other live objects.
    creator->Release();
    // Had the spare Release been counted, the total would be one too low while this object lives
    // and could read as zero.
    IConductor* third = lib.NewRoot();
    ASSERT_NE(third, nullptr);
    EXPECT_FALSE(lib.canUnloadNow());
    third->Release();
    EXPECT_TRUE(lib.canUnloadNow());
}

TEST(ExportsRoad, RefreshDiskLeavesNoCommandPackBehind) {
    ASSERT_TRUE(Installed().Loaded());
    ISimControl* sim = Installed().Sim();
    ASSERT_NE(sim, nullptr);
    FakeClock clock;
    ScopedClock scoped(&clock);
    sim->Reset();
    int live = sim->LiveObjects();
    // The first call may make the process-wide disk list, which keeps its pack.
    EXPECT_EQ(Installed().refreshDisk(), 0u);
    // At most one object more, because an earlier call in this process may already have made the
    // disk list.
    EXPECT_LE(sim->LiveObjects(), live + 1);
    live = sim->LiveObjects();
    EXPECT_EQ(Installed().refreshDisk(), 0u);
    EXPECT_EQ(sim->LiveObjects(), live);
    EXPECT_TRUE(Installed().canUnloadNow());
}

}  // namespace
