// The fixture of the backup option suites: a test feature over the common
// mixin and the backup option mixin (no source selection level), initialised
// with a command pack of the simulated back end, and helpers to build
// contexts, schedule JSON buffers and option records.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "IUIBackup.h"
#include "base/CUIBackupImpl.h"
#include "base/CommonSlotsFixture.h"
#include "frame/JSONBuf.h"

namespace backup_test {

using namespace common_test;

class ITestBackupFeature : public IUICommon, public IUIBackup {
public:
    static constexpr DWORD kTypeId = 62;
};

class CTestBackupFeature : public CUIBackupImpl<CUICommonImpl<ITestBackupFeature>> {
public:
    DWORD GetType() override { return ITestBackupFeature::kTypeId; }

    // Test access to the level's state.
    _UI_BACKUP_OPTION& Option() { return m_BackupOption; }
    const std::u16string& TaskName() const { return m_strTaskName; }
    DWORD TaskValueA() const { return m_dwTaskValueA; }
    DWORD TaskMode() const { return m_dwTaskMode; }
    ScheduleExtra& Extra() { return m_ScheduleExtra; }
    IJSONBuf* Holder() const { return m_pScheduleJson; }
};

// The chain without the source selection level accepts every destination.
static_assert(!HasBackupSourceSelection<CTestBackupFeature>);

// A text in a JSON buffer as the GUI hands it over: UTF-16 with its terminator.
struct JsonText {
    explicit JsonText(const std::u16string& text) : p(CreateJSONBuf(0)) {
        if (p) p->SetString(text.c_str());
    }
    ~JsonText() {
        if (p) p->Release();
    }
    JsonText(const JsonText&) = delete;
    JsonText& operator=(const JsonText&) = delete;
    IJSONBuf* p;
};

// Puts a wide text into a byte record at an offset (no terminator added
// beyond what the text carries; the bytes behind it keep their values).
inline void PutText(uint8_t* pRecord, size_t at, const std::u16string& text) {
    std::memcpy(pRecord + at, text.data(), text.size() * sizeof(char16_t));
}
template <class T>
void PutValue(uint8_t* pRecord, size_t at, T value) {
    std::memcpy(pRecord + at, &value, sizeof value);
}

class BackupTest : public CommonSlotsTest {
protected:
    void SetUp() override {
        CommonSlotsTest::SetUp();
        if (HasFatalFailure()) return;
        backup_ = new CTestBackupFeature;
        backup_->SetCallBack(&Inbox::Callback);
        InitFeature(backup_);
    }
    void TearDown() override {
        if (backup_) {
            backup_->WaitForAllThreadExit();
            backup_->Release();
        }
        CommonSlotsTest::TearDown();
    }

    // The held schedule JSON, read through slot 21 after a size probe.
    std::u16string HeldJson() {
        DWORD cb = 0;
        if (QMErrorNumber(backup_->GetScheduleJson(nullptr, &cb)) != 8) return u"<no probe>";
        IJSONBuf* p = CreateJSONBuf(static_cast<int>(cb));
        DWORD code = backup_->GetScheduleJson(p, &cb);
        std::u16string text;
        if (code == 0) text.assign(static_cast<const char16_t*>(p->GetData()), cb / 2);
        p->Release();
        return text;
    }
    void SetJson(const std::u16string& text) {
        JsonText json(text);
        ASSERT_EQ(backup_->SetScheduleJson(json.p), 0u);
    }

    CTestBackupFeature* backup_ = nullptr;
};

}  // namespace backup_test
