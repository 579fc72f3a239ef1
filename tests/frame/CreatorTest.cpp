/*
 * Checks how a type id becomes an object, from the creator map and the fixed table of ids up to
 * the root's CreateObject. Two test interfaces stand beside the real ids, and the shared
 * FeatureProbe both steers how a test object behaves (its id, its Init result, a throwing
 * constructor) and records what was done to it. Because that state is shared, it is reset before
 * use. Live objects and the module count are compared afterwards to show that nothing is left
 * over.
 */
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "CmdPack/SimControl.h"
#include "TestFeature.h"
#include "TestSupport.h"
#include "frame/Conductor.h"
#include "frame/CreatorMap.h"
#include "frame/CreatorTable.h"
#include "frame/ModuleCount.h"

using testing_support::StandInExport;

namespace {

using CFeature = CTestFeature<ITestFeature>;
using COther = CTestFeature<ITestOther>;

ISimControl* Sim() {
    static auto fn = StandInExport<PFN_CmdPackControl>("CmdPack", "CmdPackControl");
    return fn ? fn() : nullptr;
}

// The tests compare this function's address with the pointer the probe recorded; its result plays
// no part in them.
DWORD TestSend(void*, DWORD, const void*, DWORD) {
    return 0;
}

TEST(CreatorMap, FindCreatorMakesOnlyThroughAMatchingCreatorOfTheInterface) {
    FeatureProbe::Reset();
    CCreatorMap map;
    ASSERT_TRUE((RegisterCreator<ITestFeature, CFeature>(map)));
    EXPECT_FALSE((RegisterCreator<ITestFeature, CFeature>(map)));  // the id is taken
    ASSERT_TRUE((RegisterCreatorByType<ITestFeature, CFeature>(map, 62)));
    // The key is 63 but the creator answers 64, so a lookup under 63 finds an entry and must still
    // refuse it.
    ASSERT_TRUE((map.Register<CCreatorByType<ITestFeature, CFeature>>(63, 64)));  // answers 64
    ASSERT_TRUE((RegisterCreator<ITestOther, COther>(map)));
    ASSERT_TRUE(map.Register<CPendingCreator>(65, 65));
    EXPECT_EQ(map.Find(62)->GetTypeId(), 62u);

    struct Case {
        DWORD dwKey;
        bool bMade;
    };
    const Case cases[] = {
        {0, true},    // I's own id, 60
        {60, true},   // the same, named
        {62, true},   // a second id of the interface
        {63, false},  // the creator answers another id than its key
        {61, false},  // a creator of another interface
        {65, false},  // a placeholder
        {99, false},  // nothing registered
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dwKey);
        // Starts as a junk non-null value, so a refused lookup passes only if FindCreator writes
        // null itself.
        ITestFeature* pObject = reinterpret_cast<ITestFeature*>(0x1);
        FindCreator<ITestFeature>(map, pObject, c.dwKey);
        EXPECT_EQ(pObject != nullptr, c.bMade);
        if (pObject) pObject->Release();
    }
    EXPECT_EQ(FeatureProbe::Get().nLive, 0);
    map.Clear();
    EXPECT_EQ(map.Size(), 0u);
}

TEST(CreatorTable, HoldsTheFortyThreeIdsInRegistrationOrder) {
    const std::vector<DWORD> expected = {1,  6,  10, 8,  5,  2,  4,  11, 3,  12, 14, 15, 22, 21, 47,
                                         23, 24, 25, 49, 50, 26, 27, 28, 33, 54, 34, 35, 36, 37, 40,
                                         43, 44, 45, 46, 16, 13, 30, 31, 32, 39, 48, 52, 53};
    CreatorTable table = GetCreatorTable();
    std::vector<DWORD> ids;
    for (size_t i = 0; i < table.nRows; ++i) ids.push_back(table.pRows[i].dwTypeId);
    EXPECT_EQ(ids, expected);
    // These are the eleven gaps between 1 and 54, with 0 and 55 on either side. 54 less 11 gives
    // the 43 ids listed above.
    for (DWORD id : {0u, 7u, 9u, 17u, 18u, 19u, 20u, 29u, 38u, 41u, 42u, 51u, 55u})
        EXPECT_EQ(FindCreatorRow(id), nullptr) << id;
}

// A root object started without connecting, with test rows for the ids 60
// (the test feature) and 61 (its own id through another interface's row).
class CreateObjectTest : public ::testing::Test {
protected:
    // The test rows are added before Init because Init is what registers rows in the map. Until
    // then the root refuses their ids like any other.
    void SetUp() override {
        ASSERT_NE(Sim(), nullptr);
        Sim()->Reset();
        FeatureProbe::Reset();
        root_ = new CConductor;
        root_->AddCreatorRowForTest(RowOf<ITestFeature, CFeature>());
        root_->AddCreatorRowForTest(RowByType<ITestFeature, CFeature, 61>());
        // Taken once the root exists, so later comparisons show only what object creation adds or
        // leaves behind.
        baseCount_ = GetModuleRefCount();
    }
    void TearDown() override {
        // The root goes first, so the live count is read when neither the test nor the root should
        // hold an object.
        root_->Release();
        EXPECT_EQ(FeatureProbe::Get().nLive, 0);
    }
    DWORD Create(DWORD id, void** ppOut) { return root_->CreateObject(id, ppOut); }

    FakeClock clock_;
    ScopedClock scoped_{&clock_};
    CConductor* root_ = nullptr;
    DWORD baseCount_ = 0;
};

TEST_F(CreateObjectTest, AnObjectGetsTheCommandPackTheContextAndTheSendFunction) {
    ASSERT_EQ(root_->Init(CONDUCTOR_MODE_NO_CONNECT, nullptr, 0), 0u);
    // 43 table rows plus the two test rows from SetUp.
    EXPECT_EQ(root_->CreatorCount(), 45u);
    root_->SetSendMsgFunc(&TestSend);
    void* pOut = nullptr;
    ASSERT_EQ(Create(60, &pOut), 0u);
    ASSERT_NE(pOut, nullptr);
    auto* pObject = static_cast<ITestFeature*>(pOut);
    EXPECT_EQ(pObject->GetType(), 60u);
    const FeatureProbe& p = FeatureProbe::Get();
    EXPECT_EQ(p.nInitCalls, 1);
    EXPECT_EQ(p.pInitPack, root_->CommandPack());
    // The object is handed the root's own context buffer, not a copy: the pointers themselves are
    // equal. The buffer therefore has to outlive the object's use of it.
    EXPECT_EQ(p.pInitContext, root_->CommonContext());
    EXPECT_EQ(p.nSetCallBackCalls, 1);
    EXPECT_EQ(p.pfnCallback, &TestSend);
    EXPECT_EQ(GetModuleRefCount(), baseCount_ + 1);

    // A second id of the same interface, made through its own creator.
    FeatureProbe::Get().dwTypeAnswer = 61;
    void* pSecond = nullptr;
    // Both rows make the same class, so the probe was told to answer 61 first. An object whose
    // type differs from the requested id is refused with 791, as the first failure case below
    // shows.
    ASSERT_EQ(Create(61, &pSecond), 0u);
    static_cast<ITestFeature*>(pSecond)->Release();
    pObject->Release();
    EXPECT_EQ(GetModuleRefCount(), baseCount_);
}

TEST_F(CreateObjectTest, WithoutASendFunctionTheObjectGetsNone) {
    ASSERT_EQ(root_->Init(CONDUCTOR_MODE_NO_CONNECT, nullptr, 0), 0u);
    void* pOut = nullptr;
    ASSERT_EQ(Create(60, &pOut), 0u);
    // The callback setter is still called once, with null, so the object is told explicitly that
    // there is no send function.
    EXPECT_EQ(FeatureProbe::Get().nSetCallBackCalls, 1);
    EXPECT_EQ(FeatureProbe::Get().pfnCallback, nullptr);
    static_cast<ITestFeature*>(pOut)->Release();
}

TEST_F(CreateObjectTest, FailedCreationsReleaseTheObjectAndLeaveTheCountAsItWas) {
    ASSERT_EQ(root_->Init(CONDUCTOR_MODE_NO_CONNECT, nullptr, 0), 0u);
    struct Case {
        const char* what;
        // 0 leaves the object with its own id, 60, which is how the second case gets past the id
        // check and reaches Init.
        DWORD dwTypeAnswer;
        DWORD dwInitAnswer;
        bool bThrow;
        DWORD dwExpected;  // whole code, or an error number below 0x1000
        // 0 for the wrong id shows that the id is checked before Init is called.
        int nInitCalls;
    };
    const Case cases[] = {
        {"the object answers another id", 61, 0, false, 791, 0},
        {"its Init fails", 0, 0x0A51702Du, false, 0x0A51702Du, 1},
        {"its constructor throws", 0, 0, true, 791, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FeatureProbe::Reset();
        FeatureProbe::Get().dwTypeAnswer = c.dwTypeAnswer;
        FeatureProbe::Get().dwInitAnswer = c.dwInitAnswer;
        FeatureProbe::Get().bThrowInConstructor = c.bThrow;
        void* pOut = reinterpret_cast<void*>(0x1);
        DWORD code = Create(60, &pOut);
        // Numbers below 0x1000 are compared with the error number alone, since the rest of the
        // code may vary. The larger value, 0x0A51702D, must come back whole: a failing Init's code
        // is passed on unchanged.
        if (c.dwExpected < 0x1000)
            EXPECT_EQ(QMErrorNumber(code), c.dwExpected);
        else
            EXPECT_EQ(code, c.dwExpected);
        EXPECT_EQ(pOut, nullptr);
        EXPECT_EQ(FeatureProbe::Get().nLive, 0);
        EXPECT_EQ(FeatureProbe::Get().nInitCalls, c.nInitCalls);
        // The send function is handed over only after Init has succeeded, so none of these cases
        // gets that far.
        EXPECT_EQ(FeatureProbe::Get().nSetCallBackCalls, 0);
        EXPECT_EQ(GetModuleRefCount(), baseCount_);
    }
}

TEST_F(CreateObjectTest, IdsWithoutAClassAndAnUnstartedRootGive791) {
    // The out pointer starts as junk here too, so each refusal must also set it to null.
    auto expectRefused = [&](DWORD id) {
        void* pOut = reinterpret_cast<void*>(0x1);
        EXPECT_EQ(QMErrorNumber(Create(id, &pOut)), 791u) << id;
        EXPECT_EQ(pOut, nullptr) << id;
    };
    // Before Init nothing is registered, test rows included.
    for (DWORD id : {60u, 1u, 22u, 52u}) expectRefused(id);
    ASSERT_EQ(root_->Init(CONDUCTOR_MODE_NO_CONNECT, nullptr, 0), 0u);
    // No creator and rows whose class is not built.
    for (DWORD id : {0u, 7u, 17u, 55u}) expectRefused(id);
    EXPECT_EQ(FeatureProbe::Get().nInitCalls, 0);
    EXPECT_EQ(root_->Uninit(), 0u);
    // The test row is still known to the root, but Uninit emptied the map, so id 60 is refused
    // again.
    expectRefused(60);
    // The root is not started at this point, yet the answer is 581 and not 791: the null out
    // pointer is noticed before the missing creator.
    EXPECT_EQ(QMErrorNumber(Create(60, nullptr)), 581u);
    EXPECT_EQ(GetModuleRefCount(), baseCount_);
}

TEST_F(CreateObjectTest, ARowWhoseIdIsTakenFailsTheRegistration) {
    // Both added rows collide: id 61 is held by the fixture's second row and id 1 by the table.
    root_->AddCreatorRowForTest(RowOf<ITestOther, COther>());
    root_->AddCreatorRowForTest(RowByType<ITestOther, COther, 1>());  // a table id
    // Connect mode is used so that the disconnect after the failed registration can be counted.
    // The rows registered before the clash are dropped as well, which leaves the map at 0.
    EXPECT_EQ(QMErrorNumber(root_->Init(CONDUCTOR_MODE_CONNECT, nullptr, 0)), 790u);
    EXPECT_EQ(root_->CreatorCount(), 0u);
    EXPECT_EQ(Sim()->CountOf(6), 1u);  // disconnected
}

}  // namespace
