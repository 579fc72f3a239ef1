// libFuzzer harness for the task-record converters on arbitrary record
// bytes: every load and save pair, the schedule bits and the path helpers.
// The input is laid over each record again and again, so that every field
// is filled and texts are often unterminated. Built by scripts/fuzz, not by
// CMake.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "WideString.h"
#include "frame/TaskConverters.h"

namespace {

std::vector<uint8_t> Tiled(const uint8_t* data, size_t size, size_t cb, size_t shift) {
    std::vector<uint8_t> v(cb);
    for (size_t i = 0; i < cb; ++i) v[i] = data[(i + shift) % size];
    return v;
}

// A text field written by a converter must end inside its field.
void CheckTerminated(const std::vector<uint8_t>& rec, size_t at, size_t cch) {
    for (size_t i = 0; i < cch; ++i) {
        uint16_t c;
        std::memcpy(&c, rec.data() + at + 2 * i, 2);
        if (c == 0) return;
    }
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    namespace opt = option_offsets;
    namespace task = task_offsets;
    const size_t cbTask = task::kShiftedLayout.end;
    std::vector<uint8_t> t = Tiled(data, size, cbTask, 0);
    std::vector<uint8_t> o = Tiled(data, size, opt::kSize, size / 2);
    auto* group = reinterpret_cast<_TASK_DESTINATION_GROUP*>(t.data() + task::kDestinationGroup);

    LoadTaskDestinationToEditState(group, o.data());
    CheckTerminated(o, opt::kGroupText, MAX_PATH);
    CheckTerminated(o, opt::kGroupPassword, QM_NET_PASSWORD_CHARS);
    LoadTaskOptionsToEditState(o.data(), t.data() + task::kLocation, nullptr);
    CheckTerminated(o, opt::kLocationPath, MAX_PATH);
    LoadTaskCommandsToEditState(t.data(), o.data());
    CheckTerminated(o, opt::kCommandTexts[5], MAX_PATH);
    LoadFileTaskImageOptions(t.data(), o.data());
    LoadSqlTaskImageOptions(t.data(), o.data());
    LoadDiskTaskImageOptions(t.data(), o.data());
    LoadAppTaskImageOptions(t.data(), o.data());
    CheckTerminated(o, opt::kImagePassword, 64);
    CheckTerminated(o, opt::kDescription, MAX_PATH);

    std::vector<uint8_t> o2 = Tiled(data, size, opt::kSize, 1);
    SaveEditStateDestinationToTask(o2.data(), group);
    SaveEditStateOptionsToTask(t.data() + task::kLocation, o2.data(), nullptr);
    SaveEditStateCommandsToTask(o2.data(), t.data());
    SaveFileTaskImageOptions(o2.data(), t.data());
    SaveSqlTaskImageOptions(o2.data(), t.data());
    SaveDiskTaskImageOptions(o2.data(), t.data());
    SaveAppTaskImageOptions(o2.data(), t.data());
    CheckTerminated(t, task::kShiftedLayout.description, MAX_PATH);

    std::vector<uint8_t> extra(20);
    DecodeScheduleBits(t.data() + task::kSchedule, extra.data());
    WCHAR out[QM_NET_PATH_FIELD_CHARS] = {};
    GetImageParentPath(reinterpret_cast<const WCHAR*>(t.data() + task::kImagePath), out,
                       data[0] & 1, data[0] & 2);
    if (WideLengthBounded(out, QM_NET_PATH_FIELD_CHARS) >= QM_NET_PATH_FIELD_CHARS) std::abort();
    WCHAR file[MAX_PATH];
    BuildImageFilePath(reinterpret_cast<const WCHAR*>(o.data() + opt::kLocationPath),
                       reinterpret_cast<const WCHAR*>(o2.data() + opt::kGroupText), file);
    if (WideLengthBounded(file, MAX_PATH) >= MAX_PATH) std::abort();
    MapCompressionCode(t[task::kLocationKind]);
    return 0;
}
