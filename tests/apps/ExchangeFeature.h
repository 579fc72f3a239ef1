// The fixture of the application-backup level suites: a feature class of
// the tests' own over the common mixin, the image location level, the live
// Exchange tree level, the item filter and the backup option mixin, as the
// Exchange backup objects stack them, initialised with a command pack of
// the simulated back end; and helpers that build filter blobs.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "IUIBackup.h"
#include "apps/CBrowseExchangeImpl.h"
#include "apps/CExchangeFilter.h"
#include "base/BaseTestSupport.h"
#include "base/CUIBackupImpl.h"
#include "base/CUICommonImpl.h"

namespace apps_test {

using base_test::Sim;
using base_test::U32At;
constexpr DWORD kStamp = 6000000;

class IExchangeTestFeature : public IUICommon,
                             public IUIImageOperation,
                             public IUIBackup,
                             public IBrowseExchangeBR,
                             public IExchangeFilter {};

class CExchangeTestFeature
    : public CUIBackupImpl<
          CExchangeFilter<CBrowseExchangeImpl<CUICommonImpl<IExchangeTestFeature>>>> {
public:
    DWORD GetType() override { return 10; }
    _UI_BACKUP_OPTION& Option() { return m_BackupOption; }
};

// A blob of `count` items between the given offsets, `size` bytes long;
// item i is named "Item<i>" and filled with the byte 0x40 + i behind its
// name.
inline std::vector<uint8_t> MakeBlob(DWORD dwStart, DWORD dwEnd, DWORD dwCount, size_t size) {
    std::vector<uint8_t> blob(size, 0);
    auto put = [&](size_t at, DWORD v) {
        if (at + 4 <= blob.size()) std::memcpy(blob.data() + at, &v, 4);
    };
    put(4, dwStart);
    put(8, dwEnd);
    put(12, dwCount);
    for (size_t i = 16; i < 56 && i < blob.size(); ++i) blob[i] = static_cast<uint8_t>(0xA0 + i);
    for (size_t at = 56, i = 0; at + QM_FILTER_ITEM_SIZE <= blob.size();
         at += QM_FILTER_ITEM_SIZE, ++i) {
        std::memset(blob.data() + at + 4 + 32, static_cast<int>(0x40 + i),
                    QM_FILTER_ITEM_SIZE - 36);
        const std::u16string name = u"Item" + std::u16string(1, char16_t(u'0' + i));
        std::memcpy(blob.data() + at + 4, name.c_str(), (name.size() + 1) * 2);
    }
    return blob;
}
inline std::vector<uint8_t> BlobOfItems(DWORD n) {
    const DWORD end = 56 + n * QM_FILTER_ITEM_SIZE;
    return MakeBlob(56, end, 0, end);
}

class ExchangeFeatureTest : public base_test::BackEndTest {
protected:
    void SetUp() override {
        BackEndTest::SetUp();
        if (HasFatalFailure()) return;
        obj_ = new CExchangeTestFeature;
        InitFeature(obj_);
        browse_ = obj_;
        filter_ = obj_;
    }
    void TearDown() override {
        if (obj_) obj_->Release();
        BackEndTest::TearDown();
    }

    CExchangeTestFeature* obj_ = nullptr;
    IBrowseExchangeBR* browse_ = nullptr;
    IExchangeFilter* filter_ = nullptr;
};

}  // namespace apps_test
