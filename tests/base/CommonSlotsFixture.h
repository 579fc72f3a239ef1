// The fixture of the drive-letter, mount, account and system-information
// suites: a feature of the tests' own over the common mixin, initialised
// with a command pack of the simulated back end, a store of machine facts
// put back after each test, and the logger stand-in's lines.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CodeLog/CodeLogControl.h"
#include "base/BaseTestSupport.h"
#include "base/CUICommonImpl.h"

namespace common_test {

using base_test::Inbox;
using base_test::Sim;
using base_test::U32At;

constexpr DWORD kStamp = 6000000;

inline ICodeLogControl* Log() {
    static auto fn =
        testing_support::StandInExport<PFN_CodeLogControl>("CodeLog", "CodeLogControl");
    return fn ? fn() : nullptr;
}

// A text of n copies of c.
inline std::u16string Repeat(char16_t c, size_t n) {
    return std::u16string(n, c);
}

// The text of a wide field, read no further than its width.
template <size_t N>
std::u16string Text(const WCHAR (&field)[N]) {
    return std::u16string(field, WideLengthBounded(field, N));
}
using testing_support::TextAt;

// The model's network folder accepts this account only (refusing others with 86).
inline void AcceptOnly(const std::u16string& folder, const std::u16string& user,
                       const std::u16string& password) {
    Sim()->Machine().netFolders[folder] = SimNetFolder{SimNetAccount{user, password}, 86};
}
// The back end keeps this account for the path.
inline void Keep(const std::u16string& path, const std::u16string& user,
                 const std::u16string& password) {
    Sim()->Machine().pathAccounts[path] = SimNetAccount{user, password};
}

class CCommonFeature : public CUICommonImpl<IUICommon> {
public:
    DWORD GetType() override { return 7; }
    BYTE* Context() { return m_CommonContext; }
    DWORD Flag23() const { return m_dwFlag23; }
};

class CommonSlotsTest : public base_test::BackEndTest {
protected:
    void SetUp() override {
        ASSERT_NE(Log(), nullptr);
        BackEndTest::SetUp();
        if (HasFatalFailure()) return;
        ForgetBackEndOSVersion();
        obj_ = Make();
        InitFeature(obj_);
        Log()->Clear();
    }
    void TearDown() override {
        if (obj_) {
            obj_->WaitForAllThreadExit();
            obj_->Release();
        }
        ForgetBackEndOSVersion();
        BackEndTest::TearDown();
    }

    CCommonFeature* Make() {
        auto* p = new CCommonFeature;
        p->SetCallBack(&Inbox::Callback);
        return p;
    }
    // The number of log lines written since the test began whose text holds `what`.
    size_t LogLinesWith(const std::string& what) {
        size_t n = 0;
        for (const CodeLogLine& line : Log()->Lines())
            n += line.text.find(what) != std::string::npos;
        return n;
    }

    ScopedMachineFacts facts_;  // the store as it was, put back at the end
    CCommonFeature* obj_ = nullptr;
    Inbox inbox_;
};

}  // namespace common_test
