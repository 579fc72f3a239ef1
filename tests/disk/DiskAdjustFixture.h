// The layout adjustment level on a feature class of the tests' own (common
// mixin, disk-list mixin, selection level, disk operation level with the
// clone switches, this level) over the simulated back end's disks.
#pragma once

#include <string>
#include <vector>

#include "CodeLogLines.h"
#include "DiskFeatureFixture.h"
#include "base/CUICommonImpl.h"
#include "disk/CUIDiskAdjust.h"
#include "disk/CUIDiskInfoImpl.h"

namespace disk_test {

class ITestAdjustFeature : public IUICommon,
                           public IUIDiskInfo,
                           public IUIDiskOperation,
                           public IUIDiskAdjust {
public:
    static constexpr DWORD kTypeId = 65;
};

// flag 1 as in the clone object, 0 as in the disk restore object.
template <int flag>
class CTestAdjustT
    : public CUIDiskAdjust<
          CUIDiskOperationImpl<
              CUIBackupDiskOperationImpl<CUIDiskInfoImpl<CUICommonImpl<ITestAdjustFeature>>, true>,
              CloneDiskOperationSwitches>,
          flag> {
public:
    using CUIDiskAdjust<
        CUIDiskOperationImpl<
            CUIBackupDiskOperationImpl<CUIDiskInfoImpl<CUICommonImpl<ITestAdjustFeature>>, true>,
            CloneDiskOperationSwitches>,
        flag>::CheckMbrSlotsForSystem;
    DWORD GetType() override { return ITestAdjustFeature::kTypeId; }
    void SetSectorBySector(DWORD v) { this->m_dwSectorBySector = v; }
    void SetOpMode(DWORD m) { this->m_dwOperationMode = m; }
    void SetSystemSourceValue(DWORD v) { this->m_dwSystemSource[0] = v; }
    void SetWholeDestination(DWORD v) { this->m_dwWholeDestination = v; }
    void SetSourceDiskNo(DWORD d) { this->m_dwSourceDisk = d; }
    bool HasLayout() const { return this->m_pDiskLayout != nullptr; }
    bool HasCorrector() const { return this->m_pCorrector != nullptr; }
    // The corrector's records, in order.
    std::vector<_PT_INFO> Corrected() {
        std::vector<_PT_INFO> out;
        if (!this->m_pCorrector) return out;
        for (_PT_INFO* p = this->m_pCorrector->GetFirstPartition(); p;
             p = this->m_pCorrector->GetNextPartition())
            out.push_back(*p);
        return out;
    }
};
using CTestAdjust = CTestAdjustT<1>;

class DiskAdjust : public DiskFeatureTest {
protected:
    void SetUp() override {
        DiskFeatureTest::SetUp();
        ASSERT_NE(Log(), nullptr);
        Log()->Clear();
    }
    void Machine(const std::string& text) {
        CVirtualDisk::ResetForTests();
        list_ = CVirtualDisk::GetInstance(pack_);
        LoadMachine(text);
        // As after the root object's start: the layout blobs are loaded.
        ASSERT_EQ(list_->ReloadDisks(0), 0u);
    }
    // An object with its agent, source disk and destination disk chosen.
    template <class C = CTestAdjust>
    FeaturePtr<C> Chosen(DWORD source, DWORD dest) {
        auto f = Make<C>();
        EXPECT_EQ(f->CreateDiskAgent(), 0u);
        EXPECT_EQ(f->SaveSelectSourceDisk(source), 0u);
        EXPECT_EQ(f->SaveSelectDestDisk(dest, {}), 0u);
        return f;
    }
    // The walk of slots 6 and 7 as the GUI runs it: 808 asks for the free
    // region in front (slot 8, answered 781 here), then the same call again;
    // every record with its answer, up to the one that ends the walk.
    struct Step {
        DWORD code;
        _UI_PARTITION_INFO rec;
    };
    static std::vector<Step> Walk(CTestAdjust& f) {
        std::vector<Step> steps;
        bool bFirst = true;
        while (steps.size() < 64) {
            Step s{};
            s.code = QMErrorNumber(bFirst ? f.GetFirstAdjustPartition(&s.rec)
                                          : f.GetNextAdjustPartition(&s.rec));
            if (s.code == 808) {
                Step free{};
                EXPECT_EQ(f.GetFreeSpaceInfo(&free.rec), 0u);
                free.code = 781;
                steps.push_back(free);
                continue;
            }
            steps.push_back(s);
            if (s.code != 0 && s.code != 781) break;
            bFirst = false;
        }
        return steps;
    }
    static std::vector<Step> Partitions(CTestAdjust& f) {
        std::vector<Step> out;
        for (const Step& s : Walk(f))
            if (s.code == 0) out.push_back(s);
        return out;
    }
};

}  // namespace disk_test
