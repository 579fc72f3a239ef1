/*
 * Checks the reference counting and the QueryInterface answers that CInterfaceImpl gives its
 * objects. A new object holds one reference, and each reference also counts in a total kept for
 * the module. That total is shared by the whole process, so the tests note it at their start and
 * compare against it.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "base/CInterfaceImpl.h"
#include "IQMCommon.h"

namespace {

int g_destroyed = 0;

class CProbe : public CInterfaceImpl<IQMCommon> {
public:
    ~CProbe() override { ++g_destroyed; }
};

class CThrowing : public CInterfaceImpl<IQMCommon> {
public:
    // The base is complete when this throws, so its destructor runs while that of CThrowing does
    // not; only the base can lower the count again.
    CThrowing() { throw 1; }
};

TEST(InterfaceImpl, CountsStartAtOneAndTheLastReleaseDestroys) {
    DWORD base = GetModuleRefCount();
    g_destroyed = 0;
    auto* p = new CProbe;
    EXPECT_EQ(GetModuleRefCount(), base + 1);
    EXPECT_EQ(p->AddRef(), 0u);
    EXPECT_EQ(GetModuleRefCount(), base + 2);
    EXPECT_EQ(p->Release(), 0u);
    EXPECT_EQ(g_destroyed, 0);
    EXPECT_EQ(GetModuleRefCount(), base + 1);
    EXPECT_EQ(p->Release(), 0u);  // destroys, still answers 0
    EXPECT_EQ(g_destroyed, 1);
    EXPECT_EQ(GetModuleRefCount(), base);
}

TEST(InterfaceImpl, QueryInterfaceLeavesTheOutPointerAlone) {
    auto* p = new CProbe;
    void* out = reinterpret_cast<void*>(0x1234);
    EXPECT_EQ(QMErrorNumber(p->QueryInterface(1, &out)), 6u);
    EXPECT_EQ(out, reinterpret_cast<void*>(0x1234));
    EXPECT_EQ(QMErrorNumber(p->QueryInterface(1, nullptr)), 10u);
    p->Release();
}

TEST(InterfaceImpl, ModuleCountHoldsUnderConcurrentReferences) {
    DWORD base = GetModuleRefCount();
    auto* p = new CProbe;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([p] {
            for (int i = 0; i < 10000; ++i) {
                p->AddRef();
                p->Release();
            }
        });
    // Each thread pairs its calls, so only the creating reference is left.
    for (auto& t : threads) t.join();
    EXPECT_EQ(GetModuleRefCount(), base + 1);
    p->Release();
    EXPECT_EQ(GetModuleRefCount(), base);
}

TEST(InterfaceImpl, ConstructionThatThrowsGivesItsCountBack) {
    DWORD base = GetModuleRefCount();
    EXPECT_THROW(new CThrowing, int);
    EXPECT_EQ(GetModuleRefCount(), base);
}

}  // namespace
