// Feature objects over the live disk list, as the root object hands them
// out: made, initialised with the simulated back end's command pack and a
// common context, and released at the end of their scope.
#pragma once

#include <memory>

#include "DiskListFixture.h"
#include "ICommandPack.h"
#include "IUICommon.h"

namespace disk_test {

struct Releaser {
    void operator()(IUICommon* p) const {
        if (p) p->Release();
    }
};
template <class C>
using FeaturePtr = std::unique_ptr<C, Releaser>;

class DiskFeatureTest : public DiskListTest {
protected:
    // A new object of class C; initialised with the pack unless told not to.
    template <class C>
    FeaturePtr<C> Make(bool bInit = true) {
        FeaturePtr<C> p(new C());
        if (bInit) {
            EXPECT_EQ(p->Init(pack_, context_), 0u);
        }
        return p;
    }

    BYTE context_[QM_COMMON_CONTEXT_SIZE] = {};
};

}  // namespace disk_test
