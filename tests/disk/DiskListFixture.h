// The live disk list over the simulated back end, as in a fresh process:
// every test starts without a list, with the default machine, an empty
// journal and the fake clock.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "SimPack.h"
#include "disk/VirtualDisk.h"

namespace disk_test {

// Waits on real time for something another thread does; the bound is never
// reached by a passing test.
inline bool WaitUntil(const std::function<bool()>& done) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

// The header a request carried: its first 12 journalled bytes.
inline CommandHeader HeaderOf(const SimCall& call) {
    CommandHeader h{};
    if (call.bytes.size() >= sizeof h) std::memcpy(&h, call.bytes.data(), sizeof h);
    return h;
}

// The u32 at `at` of the request record that followed the header.
inline DWORD RequestU32(const SimCall& call, size_t at) {
    DWORD v = 0;
    if (call.bytes.size() >= sizeof(CommandHeader) + at + 4)
        std::memcpy(&v, call.bytes.data() + sizeof(CommandHeader) + at, 4);
    return v;
}

class DiskListTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(Ctl(), nullptr);
        Ctl()->Reset();
        CVirtualDisk::ResetForTests();
        pack_ = MakePack();
        ASSERT_NE(pack_, nullptr);
        list_ = CVirtualDisk::GetInstance(pack_);
        ASSERT_NE(list_, nullptr);
    }
    void TearDown() override {
        CVirtualDisk::ResetForTests();
        if (pack_) pack_->Release();
        Ctl()->Reset();
    }

    std::vector<DWORD> Slots() {
        std::vector<DWORD> slots;
        for (const auto& c : Ctl()->Journal()) slots.push_back(c.dwSlot);
        return slots;
    }
    // Replaces the machine's disks with fixture text.
    void LoadMachine(const std::string& text) {
        std::string error;
        ASSERT_TRUE(Ctl()->LoadMachineText(text, false, &error)) << error;
    }
    DWORD LoadList() {
        DWORD n = 0;
        return list_->LoadDiskCountLocked(&n);
    }

    FakeClock clock_;
    ScopedClock scoped_{&clock_};
    ICommandPack* pack_ = nullptr;
    CVirtualDisk* list_ = nullptr;
};

}  // namespace disk_test
