// The SQL Server restore object through the loaded library: made by
// CreateObject(50), it restores databases that the SQL Server backup object
// stored in an image: the image and version named to the back end, the tree
// stored in the version browsed, the selection restored into the model and
// the restore followed until the progress record says 5. A database that
// fails, with and without going on, and names the JSON must escape.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "../Host/HostJsonBuf.h"
#include "IUISQLBackupEx.h"
#include "IUISQLRestoreEx.h"
#include "ProgressInfo.h"
#include "QMResult.h"
#include "RoadSupport.h"
#include "SqlNodeVocabulary.h"
#include "TaskInfo.h"

namespace {

namespace v = sql_node_json;
constexpr DWORD kStamp = QM_VERSION_STAMP;
constexpr char16_t kImage[] = u"D:\\SQL\\Nightly\\Nightly.kri";
const std::u16string kOddName = u"Q\"[1]\\x\" y";

// A JSON string: quotes and backslashes escaped by the JSON rule.
std::u16string Quoted(const std::u16string& text) {
    std::u16string out = u"\"";
    for (char16_t c : text) {
        if (c == u'"' || c == u'\\') out.push_back(u'\\');
        out.push_back(c);
    }
    return out + u"\"";
}

IJSONBuf* Selection(const std::u16string& instance, const std::vector<std::u16string>& dbs) {
    std::u16string text = u"{\"instance\":" + Quoted(instance) + u",\"databases\":[";
    for (size_t i = 0; i < dbs.size(); ++i) text += (i ? u"," : u"") + Quoted(dbs[i]);
    auto* p = new CHostJsonBuf();
    p->SetString((text + u"]}").c_str());
    return p;
}

// The names of the reply's list, read as the GUI would: each "name" text,
// unescaped (the replies here hold no escapes but \" and \\).
std::vector<std::u16string> Names(IJSONBuf* p, const char16_t* list) {
    std::vector<std::u16string> names;
    if (!p) return names;
    std::u16string text(static_cast<size_t>(p->GetLength()) / 2, u'\0');
    std::memcpy(text.data(), p->GetData(), text.size() * 2);
    p->Release();
    const size_t listAt = text.find(u"\"" + std::u16string(list) + u"\":[");
    if (listAt == std::u16string::npos) return names;
    const std::u16string key = u"\"name\":\"";
    for (size_t at = text.find(key, listAt); at != std::u16string::npos;
         at = text.find(key, at)) {
        std::u16string name;
        for (at += key.size(); at < text.size() && text[at] != u'"'; ++at) {
            if (text[at] == u'\\') ++at;
            if (at < text.size()) name.push_back(text[at]);
        }
        names.push_back(name);
    }
    return names;
}

template <class I>
DWORD FollowToEnd(I* p) {
    _QM_PROGRESS_INFO progress{};
    for (int i = 0; i < 20 && progress.dwState != QM_PROGRESS_FINISHED; ++i)
        EXPECT_EQ(p->GetProgressInfo(GUID{}, progress, kStamp, 0, nullptr), 0u);
    EXPECT_EQ(progress.dwState, QM_PROGRESS_FINISHED);
    return progress.dwResult;
}

class SqlRestoreRoad : public road::ObjectRoad<IUISQLRestoreEx> {
protected:
    // Backs the databases of the instance up into kImage as the backup
    // wizard does, and follows the backup to its end.
    void BackUp(const std::u16string& instance, const std::vector<std::u16string>& dbs) {
        void* out = nullptr;
        ASSERT_EQ(root_->CreateObject(IUISQLBackupEx::kTypeId, &out), 0u);
        auto* b = static_cast<IUISQLBackupEx*>(out);
        ASSERT_EQ(b->SetTaskNameAndMode(u"Nightly", nullptr, 0, 0, kStamp, 0, nullptr), 0u);
        ASSERT_EQ(b->SetImageLocation(u"D:\\SQL", nullptr, nullptr, 1), 0u);
        IJSONBuf* sel = Selection(instance, dbs);
        ASSERT_EQ(b->SetFilter(sel), 0u);
        sel->Release();
        ASSERT_EQ(b->Execute(kStamp, 0, nullptr), 0u);
        _QM_TASK_INFO_ task{};
        ASSERT_EQ(b->FillTaskInfo(&task), 0u);
        _QM_PROGRESS_INFO progress{};
        for (int i = 0; i < 20 && progress.dwState != QM_PROGRESS_FINISHED; ++i)
            ASSERT_EQ(b->GetProgressInfo(task.taskId, progress, kStamp, 0, nullptr), 0u);
        EXPECT_EQ(progress.dwResult, 0u);
        b->WaitForAllThreadExit();
        b->Release();
        ASSERT_NE(sim_->Machine().images.count(kImage), 0u);
    }
    // Drops the live database of that name.
    void Remove(const std::u16string& name) {
        for (SimSqlInstance& inst : sim_->Machine().sqlInstances)
            inst.databases.erase(std::remove_if(inst.databases.begin(), inst.databases.end(),
                                                [&](const SimSqlDatabase& db) {
                                                    return db.name == name;
                                                }),
                                 inst.databases.end());
    }
    std::vector<std::u16string> LiveNames(const std::u16string& instance) {
        std::vector<std::u16string> names;
        for (const SimSqlInstance& inst : sim_->Machine().sqlInstances)
            if (inst.name == instance)
                for (const SimSqlDatabase& db : inst.databases) names.push_back(db.name);
        return names;
    }
    // Steps 2 and 3 of the wizard: the image, its one version with its
    // GUID, both named to the back end.
    void OpenImage() {
        ASSERT_EQ(obj_->SetImageLocation(kImage, nullptr, nullptr, 1), 0u);
        DWORD n = 0;
        ASSERT_EQ(obj_->GetVersionCount(n, nullptr, kStamp, 0, nullptr), 0u);
        ASSERT_EQ(n, 1u);
        _QM_VERSION version{};
        ASSERT_EQ(obj_->GetVersionList(&version, n, nullptr, 0, 0, nullptr), 0u);
        ImageVersionFile file{};
        ASSERT_EQ(obj_->GetVersionFile(version, &file), 0u);
        obj_->SetImageGuid(&file.imageGuid);
        ASSERT_EQ(obj_->SetRestoreVersion(&version), 0u);
        ASSERT_EQ(obj_->SetRestoreImage(), 0u);
    }
    DWORD Restore(const std::u16string& instance, const std::vector<std::u16string>& dbs,
                  bool bContinue = false) {
        IJSONBuf* sel = Selection(instance, dbs);
        EXPECT_EQ(obj_->SetFilter(sel), 0u);
        sel->Release();
        EXPECT_EQ(obj_->SetRestoreTargetPath(u"E:\\Restored"), 0u);
        auto* options = new CHostJsonBuf();
        options->SetString(bContinue ? u"{\"Err_Continue\":1}" : u"{\"Err_Continue\":0}");
        EXPECT_EQ(obj_->SetRestoreOptions(options), 0u);
        options->Release();
        return obj_->Execute(kStamp, 0, nullptr);
    }
};

TEST_F(SqlRestoreRoad, BacksUpTwoDatabasesRemovesOneAndRestoresIt) {
    BackUp(u"MSSQLSERVER", {u"Sales", u"master"});
    Remove(u"Sales");
    ASSERT_EQ(LiveNames(u"MSSQLSERVER"), (std::vector<std::u16string>{u"master", u"Archive"}));

    // Before the image is named, the tree cannot be read.
    IJSONBuf* reply = nullptr;
    EXPECT_EQ(QMErrorNumber(obj_->GetImageRootNodes(&reply, 0)), 695u);
    EXPECT_EQ(reply, nullptr);
    OpenImage();
    ASSERT_EQ(obj_->GetImageRootNodes(&reply, 0), 0u);
    EXPECT_EQ(Names(reply, v::kInstances),
              (std::vector<std::u16string>{u"MSSQLSERVER"}));
    auto* request = new CHostJsonBuf();
    request->SetString(u"{\"op\":\"databases\",\"instance\":\"MSSQLSERVER\"}");
    ASSERT_EQ(obj_->GetImageChildNodes(request, &reply, 0), 0u);
    request->Release();
    EXPECT_EQ(Names(reply, v::kDatabases),
              (std::vector<std::u16string>{u"Sales", u"master"}));

    ASSERT_EQ(Restore(u"MSSQLSERVER", {u"Sales"}), 0u);
    EXPECT_EQ(FollowToEnd(obj_), 0u);
    EXPECT_EQ(LiveNames(u"MSSQLSERVER"),
              (std::vector<std::u16string>{u"master", u"Archive", u"Sales"}));
    EXPECT_EQ(sim_->Machine().restore.targetPath, u"E:\\Restored");
    EXPECT_EQ(sim_->Machine().sqlRestore.restored, (std::vector<std::u16string>{u"Sales"}));
    // The request named the image by its GUID, at the version chosen.
    const auto calls = sim_->CallsOf(301);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(std::memcmp(calls[0].bytes.data(), &sim_->Machine().images.at(kImage).imageId, 16),
              0);
}

TEST_F(SqlRestoreRoad, ANameWithQuotesAndBracketsIsRestoredAsItIs) {
    std::vector<SimSqlInstance> instances(1);
    instances[0].name = u"MSSQLSERVER";
    instances[0].bDefault = true;
    instances[0].databases = {{kOddName, 1024, true}, {u"Q", 2048, true}};
    sim_->SetSqlInstances(instances);
    BackUp(u"MSSQLSERVER", {kOddName});
    Remove(kOddName);
    OpenImage();
    ASSERT_EQ(Restore(u"MSSQLSERVER", {kOddName}), 0u);
    EXPECT_EQ(FollowToEnd(obj_), 0u);
    EXPECT_EQ(LiveNames(u"MSSQLSERVER"), (std::vector<std::u16string>{u"Q", kOddName}));
    // A name the version does not hold is refused, nothing restored.
    sim_->Machine().sqlRestore.restored.clear();
    EXPECT_EQ(Restore(u"MSSQLSERVER", {u"Q"}), 694u);
    EXPECT_TRUE(sim_->Machine().sqlRestore.restored.empty());
}

TEST_F(SqlRestoreRoad, AFailingDatabaseStopsTheRestoreUnlessItGoesOn) {
    BackUp(u"MSSQLSERVER", {u"Sales", u"master"});
    Remove(u"Sales");
    Remove(u"master");
    OpenImage();
    sim_->Machine().sqlRestore.failingDatabases = {u"Sales"};
    ASSERT_EQ(Restore(u"MSSQLSERVER", {u"Sales", u"master"}), 0u);
    EXPECT_EQ(QMErrorNumber(FollowToEnd(obj_)), 696u);
    EXPECT_EQ(LiveNames(u"MSSQLSERVER"), (std::vector<std::u16string>{u"Archive"}));
    ASSERT_EQ(Restore(u"MSSQLSERVER", {u"Sales", u"master"}, true), 0u);
    EXPECT_EQ(QMErrorNumber(FollowToEnd(obj_)), 696u);
    EXPECT_EQ(LiveNames(u"MSSQLSERVER"), (std::vector<std::u16string>{u"Archive", u"master"}));
    // The second request was a fresh one with the bit set.
    const auto calls = sim_->CallsOf(301);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].bytes[6884] & 2, 0);
    EXPECT_EQ(calls[1].bytes[6884] & 2, 2);
}

TEST_F(SqlRestoreRoad, TheBackEndChecksTheImageTheVersionAndThePassword) {
    // No selection yet: refused, nothing sent.
    EXPECT_EQ(QMErrorNumber(obj_->Execute(kStamp, 0, nullptr)), 0x24Eu);
    EXPECT_EQ(sim_->CountOf(301), 0u);
    // The default machine's image of Sales and master.
    const char16_t kSales[] = u"D:\\SQL\\Sales\\Sales.kri";
    ASSERT_EQ(obj_->SetImageLocation(kSales, nullptr, nullptr, 1), 0u);
    ASSERT_EQ(obj_->SetImagePassword(nullptr, u"wrong"), 0u);
    EXPECT_EQ(obj_->SetRestoreImage(), 86u);
    ASSERT_EQ(obj_->SetImagePassword(nullptr, u""), 0u);
    ASSERT_EQ(obj_->SetRestoreImage(), 0u);
    // A version the image lacks: the tree is not there.
    _QM_VERSION version{};
    version.dwKey = 9;
    ASSERT_EQ(obj_->SetRestoreVersion(&version), 0u);
    IJSONBuf* reply = nullptr;
    EXPECT_EQ(obj_->GetImageRootNodes(&reply, 0), 2u);
    EXPECT_EQ(reply, nullptr);
    // Without the image's GUID, or at that version, nothing is restored.
    EXPECT_EQ(Restore(u"MSSQLSERVER", {u"Sales"}), 2u);
    const GUID id = sim_->Machine().images.at(kSales).imageId;
    obj_->SetImageGuid(&id);
    EXPECT_EQ(Restore(u"MSSQLSERVER", {u"Sales"}), 2u);
    version.dwKey = 1;
    ASSERT_EQ(obj_->SetRestoreVersion(&version), 0u);
    ASSERT_EQ(obj_->GetImageRootNodes(&reply, 0), 0u);
    EXPECT_EQ(Names(reply, v::kInstances),
              (std::vector<std::u16string>{u"MSSQLSERVER"}));
    EXPECT_EQ(Restore(u"MSSQLSERVER", {u"Sales"}), 0u);
    EXPECT_EQ(FollowToEnd(obj_), 0u);
}

}  // namespace
