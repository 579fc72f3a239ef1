// The fixture of the mail browsing suites: a feature class of the tests'
// own over the common mixin, the image location level, the mail browsing
// level and the item filter, as the Outlook mail features stack them,
// initialised with a command pack of the simulated back end; and readers
// of the back end's item records.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "CmdPack/SimMailRecords.h"
#include "IBrowseMail.h"
#include "IExchangeFilter.h"
#include "apps/CBrowseMailImpl.h"
#include "apps/CExchangeFilter.h"
#include "base/BaseTestSupport.h"
#include "base/CUIImageImpl.h"
#include "base/CUICommonImpl.h"

namespace apps_test {

class IMailTestFeature : public IUICommon,
                         public IUIImageOperation,
                         public IBrowseMail,
                         public IExchangeFilter {};

class CMailTestFeature
    : public CExchangeFilter<CBrowseMailImpl<CUIImageImpl<CUICommonImpl<IMailTestFeature>>>> {
public:
    DWORD GetType() override { return 36; }
    DWORD ClientOpened() const { return m_bClientOpened; }
    UINT64 Cursor() const { return m_nItemCursor; }
    size_t Queued() const { return m_vecMailItems.size(); }
};

// The back end's record in an entry.
inline SimMailItemRecord ItemOf(const MailItemEntry& e) {
    SimMailItemRecord r;
    std::memcpy(&r, e.item.bytes, sizeof r);
    return r;
}
inline std::u16string NameOf(const MailItemEntry& e) {
    const SimMailItemRecord r = ItemOf(e);
    return std::u16string(r.szName, WideLengthBounded(r.szName, SIM_MAIL_ITEM_NAME_CHARS));
}
inline DWORD KindOf(const MailItemEntry& e) {
    DWORD v;
    std::memcpy(&v, &e.dwKind, sizeof v);
    return v;
}
// An entry filled with a byte, so that what the slots wrote shows.
inline MailItemEntry FilledEntry(BYTE b = 0xEE) {
    MailItemEntry e;
    std::memset(&e, b, sizeof e);
    return e;
}
inline bool ReservedUntouched(const MailItemEntry& e, BYTE b = 0xEE) {
    for (BYTE c : e.cReserved1052)
        if (c != b) return false;
    return true;
}

class MailFeatureTest : public base_test::BackEndTest {
protected:
    void SetUp() override {
        BackEndTest::SetUp();
        if (HasFatalFailure()) return;
        obj_ = new CMailTestFeature;
        InitFeature(obj_);
        mail_ = obj_;
    }
    void TearDown() override {
        if (obj_) obj_->Release();
        BackEndTest::TearDown();
    }
    void Load(const std::string& text) {
        std::string error;
        ASSERT_TRUE(base_test::Sim()->LoadMachineText(text, false, &error)) << error;
    }
    // The page requests sent: {folder id, most items, first index} each.
    std::vector<MailPageRequest> PageRequests() {
        std::vector<MailPageRequest> out;
        for (const SimCall& c : base_test::Sim()->CallsOf(238)) {
            MailPageRequest r{};
            if (c.bytes.size() >= sizeof(CommandHeader) + sizeof r)
                std::memcpy(&r, c.bytes.data() + sizeof(CommandHeader), sizeof r);
            out.push_back(r);
        }
        return out;
    }

    CMailTestFeature* obj_ = nullptr;
    IBrowseMail* mail_ = nullptr;
};

}  // namespace apps_test
