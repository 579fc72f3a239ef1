// libFuzzer harness for the disk and partition record conversions on
// arbitrary record bytes, in both directions. Built by scripts/fuzz, not by
// CMake.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "WideString.h"
#include "disk/DiskConvert.h"

namespace {

// A record of T filled from the input (zero beyond it), in its own
// allocation so that a read past its end is caught.
template <class T>
std::unique_ptr<T> RecordFrom(const uint8_t* data, size_t size) {
    auto p = std::make_unique<T>();
    std::memset(p.get(), 0, sizeof(T));
    std::memcpy(p.get(), data, size < sizeof(T) ? size : sizeof(T));
    return p;
}

// A text field of the output must end inside its field.
template <size_t N>
void CheckTerminated(const WCHAR (&field)[N]) {
    if (WideLengthBounded(field, N) >= N) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto disk = RecordFrom<_DISK_INFO>(data, size);
    auto uiDisk = std::make_unique<_UI_DISK_INFO>();
    std::memset(uiDisk.get(), 0, sizeof *uiDisk);
    ConvertDiskInfoToUI(disk.get(), uiDisk.get());
    CheckTerminated(uiDisk->szModel);
    CheckTerminated(uiDisk->szBusType);

    auto pt = RecordFrom<_PT_INFO>(data, size);
    auto uiPt = std::make_unique<_UI_PARTITION_INFO>();
    ConvertPtInfoToUI(pt.get(), uiPt.get());
    CheckTerminated(uiPt->szLabel);
    CheckTerminated(uiPt->szFileSystem);
    auto ptBack = std::make_unique<_PT_INFO>();
    ConvertUIToPtInfo(uiPt.get(), ptBack.get());

    auto ui = RecordFrom<_UI_PARTITION_INFO>(data, size);
    auto ptFromUi = std::make_unique<_PT_INFO>();
    ConvertUIToPtInfo(ui.get(), ptFromUi.get());
    CheckTerminated(ptFromUi->szLabel);
    auto uiBack = std::make_unique<_UI_PARTITION_INFO>();
    ConvertPtInfoToUI(ptFromUi.get(), uiBack.get());
    return 0;
}
