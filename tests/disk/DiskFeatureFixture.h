// Feature objects over the live disk list, as the root object hands them
// out: made, initialised with the simulated back end's command pack and a
// common context, and released at the end of their scope.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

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

    // The default machine with the disks of `live` behind its own and the
    // image `path` whose one version (key 1) stores the disks of `stored`;
    // the disk list is loaded again. Returns the version.
    _QM_VERSION UseStoredImage(const char* stored, const char* live, const std::u16string& path,
                               const GUID& imageId) {
        LoadMachine(stored);
        std::vector<SimDisk> storedDisks = Ctl()->Machine().disks;
        LoadMachine(live);
        std::vector<SimDisk> liveDisks = Ctl()->Machine().disks;
        Ctl()->Reset();
        SimMachine& m = Ctl()->Machine();
        for (SimDisk& d : liveDisks) m.disks.push_back(std::move(d));
        SimImage image;
        image.imageId = imageId;
        SimImageVersion version;
        version.version.dwKey = 1;
        for (SimDisk& d : storedDisks) {
            SimStoredDisk s;
            s.disk = std::move(d);
            version.disks.push_back(std::move(s));
        }
        const _QM_VERSION key = version.version;
        image.versions.push_back(std::move(version));
        m.images[path] = std::move(image);
        EXPECT_EQ(list_->ReloadDisks(0), 0u);
        return key;
    }

    BYTE context_[QM_COMMON_CONTEXT_SIZE] = {};
};

}  // namespace disk_test
