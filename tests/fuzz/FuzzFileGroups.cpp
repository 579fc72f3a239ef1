// libFuzzer harness for the group-file reader on arbitrary bytes: the input
// is the user group file of an installation in a folder of this run, read by
// the group-file operator, then changed once (a group and an extension added
// and deleted). Every text read must end inside its field. Built by
// scripts/fuzz, not by CMake.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <sys/stat.h>

#include "Platform.h"
#include "FuzzRunFolder.h"
#include "files/FileExtendOperator.h"
#include "frame/CodeLog.h"

// No logger in the harness: the operator's log lines are dropped.
ILog* GetCodeLog() {
    return nullptr;
}
void BuildLogRecord(WCHAR* pRecord, const WCHAR*) {
    pRecord[0] = 0;
}

namespace {

// The user group file of the run's installation.
const std::string& GroupFilePath() {
    static const std::string path = [] {
        const std::string& root = fuzz_support::RunFolder();
        SetGlobalMutexFolder(root + "/locks");
        return root + "/bin/FileExtend.xml";
    }();
    return path;
}

template <size_t N>
void CheckTerminated(const WCHAR (&field)[N]) {
    if (WideLengthBounded(field, N) >= N) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FILE* f = std::fopen(GroupFilePath().c_str(), "wb");
    if (!f) std::abort();
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);

    FileExtGroupMap groups;
    FileExtExtendMap extends;
    CFileExtendOperator op;
    op.Open(groups, extends, 0, nullptr, nullptr);
    for (const auto& g : groups) {
        CheckTerminated(g.second.group.szName);
        CheckTerminated(g.second.group.szIcon);
    }
    for (const auto& g : extends)
        for (const auto& i : g.second) {
            CheckTerminated(i.second.szName);
            CheckTerminated(i.second.szComment);
            CheckTerminated(i.second.szIcon);
        }
    FILE_EXT_GROUP group{};
    group.szName[0] = u'G';
    FILE_EXT_ITEM item{};
    item.szName[0] = u'e';
    const WCHAR* name = groups.empty() ? u"G" : groups.begin()->first.c_str();
    op.AddGroup(&group);
    op.AddExtend(name, &item);
    op.DeleteExtend(name, u"e");
    op.DeleteGroup(u"G");
    return 0;
}
