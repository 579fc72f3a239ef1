// Feature classes of the tests' own over the common mixin with the file
// selection and network location levels, as the backup chains stack them,
// and one as the phone objects make it (their own group files); the fixture
// that makes the first.
#pragma once

#include "IBuildNetwork.h"
#include "IUICommon.h"
#include "IUIFileOperation.h"
#include "base/BaseTestSupport.h"
#include "base/CBuildNetworkImpl.h"
#include "base/CUICommonImpl.h"
#include "base/CUIFileOperationImpl.h"
#include "files/FileExtendOperator.h"

namespace file_features_test {

class IBackupFeature : public IUICommon, public IUIFileOperation, public IBuildNetwork {};
class IPhoneFeature : public IUICommon, public IUIFileOperation {};

class CBackupFeature
    : public CBuildNetworkImpl<CUIFileOperationImpl<CUICommonImpl<IBackupFeature>>> {
public:
    DWORD GetType() override { return 2; }
};

class CPhoneFeature : public CUIFileOperationImpl<CUICommonImpl<IPhoneFeature>> {
public:
    CPhoneFeature() {
        SetGroupFileNames(g_szAndroidFileExtendFile, g_szAndroidFileExtendDefaultFile);
    }
    DWORD GetType() override { return 44; }
};

struct Releaser {
    void operator()(IUICommon* p) const {
        if (p) p->Release();
    }
};
template <class C>
using FeaturePtr = std::unique_ptr<C, Releaser>;

// A backup feature of the tests' own, initialised with a command pack of
// the reset back end and released before it.
class BackupFeatureTest : public base_test::BackEndTest {
protected:
    void SetUp() override {
        BackEndTest::SetUp();
        if (HasFatalFailure()) return;
        obj_.reset(new CBackupFeature);
        InitFeature(obj_.get());
    }
    void TearDown() override {
        obj_.reset();
        BackEndTest::TearDown();
    }

    FeaturePtr<CBackupFeature> obj_;
};

}  // namespace file_features_test
