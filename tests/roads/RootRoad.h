// The fixture of the root object's road tests: the library as the host
// loads it, a new root object per test on a reset simulated back end, the
// agent restarter's count cleared and the platform clock replaced. The
// process-wide disk list is made first, with a pack of its own, so that the
// packs a test makes are counted apart from it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "RoadSupport.h"

namespace road {

// Copies the library and the modules it needs to start, but not "CmdPack",
// into `folder`: a root object made there finds no back end.
inline void CopyLibraryWithoutBackEnd(const std::string& folder) {
    const std::string bin = testing_support::BinFolder();
    for (const char* f : {"libConductor.so", "CodeLog.so", "histlog.so", "RODezid.so"})
        std::filesystem::copy_file(bin + "/" + f, folder + "/" + f);
}

inline bool Logged(ICodeLogControl* log, const std::string& text) {
    for (const auto& l : log->Lines())
        if (l.text.find(text) != std::string::npos) return true;
    return false;
}

class RootRoad : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(lib_.Loaded());
        sim_ = lib_.Sim();
        log_ = lib_.Log();
        ASSERT_NE(sim_, nullptr);
        ASSERT_NE(log_, nullptr);
        // The process-wide disk list keeps the command pack it is made with
        // for the life of the process: make it before the packs are counted
        // (its rescan waits on a clock of its own).
        {
            FakeClock rescanClock;
            ScopedClock rescanScope(&rescanClock);
            lib_.refreshDisk();
        }
        sim_->Reset();
        log_->Clear();
        lib_.ResetAgent();
        livePacks_ = sim_->LiveObjects();
        root_ = lib_.NewRoot();
        ASSERT_NE(root_, nullptr);
    }
    void TearDown() override {
        if (root_) root_->Release();
        EXPECT_TRUE(lib_.canUnloadNow());
        EXPECT_EQ(sim_->LiveObjects(), livePacks_);
    }

    Library& lib_ = Installed();
    ISimControl* sim_ = nullptr;
    ICodeLogControl* log_ = nullptr;
    IConductor* root_ = nullptr;
    int livePacks_ = 0;
    FakeClock clock_;
    ScopedClock scoped_{&clock_};
};

}  // namespace road
