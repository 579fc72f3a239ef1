// libFuzzer harness for the deploy-task document on arbitrary text: the
// input, read as UTF-16, is loaded, every value is read into its fields
// (each must end inside its field), every value is written once and the
// whole text is read back. Built by scripts/fuzz, not by CMake.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Platform.h"
#include "bootmedia/TaskXML.h"

namespace {

template <size_t N>
void CheckTerminated(const WCHAR (&field)[N]) {
    if (WideLengthBounded(field, N) >= N) std::abort();
}

void ReadAll(ITaskXML* t) {
    _UI_NET_PATH path;
    std::memset(&path, 0xEE, sizeof path);
    if (t->GetImageFile(&path) || t->GetDriverPath(&path)) {
        CheckTerminated(path.szPath);
        CheckTerminated(path.szUserName);
        CheckTerminated(path.szPassword);
    }
    WCHAR name[DEPLOY_COMPUTER_NAME_CHARS];
    std::memset(name, 0xEE, sizeof name);
    if (t->GetComputerName(name)) CheckTerminated(name);
    DeployIpRange range;
    std::memset(&range, 0xEE, sizeof range);
    if (t->GetIpRange(&range)) {
        CheckTerminated(range.szStartAddress);
        CheckTerminated(range.szDns);
    }
    DeployIpByComputer byComputer;
    std::memset(&byComputer, 0xEE, sizeof byComputer);
    if (t->GetIpByComputer(&byComputer)) CheckTerminated(byComputer.szComputerAddress);
    const WCHAR* taskName = t->GetTaskName();
    if (taskName && WideLengthBounded(taskName, 129) > 128) std::abort();
    t->GetDestinationDiskNo();
    t->GetAfterFinish();
    t->GetUniversalFlag();
    t->GetChangeSID();
    t->GetNeedBackupFirstFlag();
    t->GetOverwrittenFlag();
    t->GetXml();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<WCHAR> text(size / 2 + 1, 0);
    if (size >= 2) std::memcpy(text.data(), data, size / 2 * 2);
    CTaskXML* t = new CTaskXML;
    t->LoadXml(0xFFFFFFFFu, 1, text.data());
    ReadAll(t);
    // Every value written once, some from the input itself, then read again.
    _UI_NET_PATH path{};
    std::memcpy(path.szPath, text.data(), std::min(sizeof path.szPath, text.size() * 2));
    t->SetImageFile(&path);
    t->SetImagePathText(text.data());
    t->SetComputerName(text.data());
    t->SetTaskName(text.data());
    DeployIpRange range{};
    std::memset(&range, 0x41, sizeof range);  // fields without a terminator
    t->SetIpRange(&range);
    DeployIpByComputer byComputer{};
    t->SetIpByComputer(&byComputer);
    t->SetDestinationDiskNo(3);
    t->SetAfterFinish(2);
    t->SetChangeSID(1);
    ReadAll(t);
    t->Release();
    return 0;
}
