// The disk backup object over the simulated back end and the live disk
// list, in an installation of a temporary folder (its "Schedule" folder
// takes the task extra-info files), with the helpers that read back what
// Execute sent: the container of slot 83 and its request.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "DiskBackupRecords.h"
#include "TaskInfo.h"
#include "base/BaseTestSupport.h"
#include "base/MultiPartBlob.h"
#include "disk/DiskFeatureFixture.h"
#include "imaging/DiskBackup.h"
#include "tasks/TaskTestSupport.h"

namespace imaging_test {

using namespace disk_test;
using tasks_test::Bytes;

using tasks_test::Text;
using tasks_test::U16;
using tasks_test::U32;
inline Bytes BytesOf(const void* p, size_t cb) {
    return tasks_test::ToBytes(p, cb);
}

inline GUID IdOf(DWORD dwFirst) {
    GUID id{};
    id.Data1 = dwFirst;
    return id;
}

// One part of a packed container (empty when it has none of that tag).
using base_test::PartOf;

// A stored task of the back end's model with a name, an image path and a
// kind code; its texts may be left unterminated.
inline SimStoredTask StoredTask(const GUID& id, const std::u16string& name,
                                const std::u16string& path, BYTE cKindCode) {
    SimStoredTask t;
    t.record.assign(QM_TASK_INFO_SIZE, 0);
    std::memcpy(t.record.data(), &id, sizeof id);
    std::memcpy(t.record.data() + offsetof(_QM_TASK_INFO_, szTaskName), name.data(),
                std::min<size_t>(name.size(), QM_TASK_NAME_CHARS) * 2);
    std::memcpy(t.record.data() + offsetof(_QM_TASK_INFO_, imageLocation), path.data(),
                std::min<size_t>(path.size(), QM_NET_PATH_FIELD_CHARS) * 2);
    t.record[offsetof(_QM_TASK_INFO_, cKindCode)] = cKindCode;
    return t;
}

class DiskBackupTest : public DiskFeatureTest {
protected:
    void SetUp() override {
        DiskFeatureTest::SetUp();
        ASSERT_FALSE(dir_.path().empty());
        bin_ = dir_.path() + "/bin";
        ASSERT_TRUE(std::filesystem::create_directories(bin_ + "/Schedule"));
        SetHostExecutablePath(bin_ + "/conductor-host");
        SetGlobalMutexFolder(dir_.path() + "/locks");
    }
    void TearDown() override {
        SetGlobalMutexFolder("");
        SetHostExecutablePath("");
        DiskFeatureTest::TearDown();
    }

    FeaturePtr<CUIDiskBackup> MakeBackup(bool bInit = true) { return Make<CUIDiskBackup>(bInit); }

    // A new task named `name` on the folder, the system selected.
    FeaturePtr<CUIDiskBackup> SystemBackup(const std::u16string& name = u"Sys",
                                           const std::u16string& folder = u"D:\\B",
                                           DWORD dwKind = 1) {
        auto f = MakeBackup();
        EXPECT_EQ(f->SetTaskNameAndMode(name.c_str(), nullptr, 0, 1, QM_VERSION_STAMP, 0, nullptr),
                  0u);
        EXPECT_EQ(f->SetImageLocation(folder.c_str(), nullptr, nullptr, dwKind), 0u);
        EXPECT_EQ(f->SelectSystem(1), 0u);
        return f;
    }

    // What the last call of slot 83 sent, and its request part.
    Bytes LastContainer() {
        const auto calls = Ctl()->CallsOf(83);
        return calls.empty() ? Bytes() : calls.back().bytes;
    }
    Bytes LastRequest() { return PartOf(LastContainer(), MULTIPART_TAG_TASK); }

    // Selects a partition of the live list by disk and partition number.
    void Select(CUIDiskBackup* f, DWORD dwDisk, DWORD dwPart) {
        _UI_PARTITION_INFO p{};
        const DWORD code = f->GetPartitionInfo(dwDisk, dwPart, &p, QM_VERSION_STAMP, 0, nullptr);
        ASSERT_TRUE(QMSucceeded(code) || QMErrorNumber(code) == QMERR_UNALLOCATED) << code;
        ASSERT_EQ(f->SelectPartition(&p), 0u);
    }

    testing_support::TempDir dir_;
    std::string bin_;
};

}  // namespace imaging_test
