// libFuzzer harness for the back-end replies the image version level reads:
// the version count and list (at once and queued), the version files with
// their repeat, the newest version, the text, type and information flags,
// the path list, the selection of a version with the queries on its layout
// and the OS version of a stored system, each answered with a result code
// and reply bytes from the input. Built by scripts/fuzz, not by CMake.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "FuzzBackEnd.h"
#include "base/CUIImage.h"

namespace {

using fuzz_backend::CheckRoom;
using fuzz_backend::CheckTerminated;
using fuzz_backend::TheInput;

class IFuzzImage : public IUICommon, public IUIImage, public IUIImageDiskInfo {};
class CFuzzImage : public CUIImage<CUICommonImpl<IFuzzImage>> {
public:
    DWORD GetType() override { return 7; }
};

enum : DWORD { kCountMsg = 1, kListMsg, kTextMsg, kTypeMsg, kSelectMsg };

// What a queued answer may carry: never more than the caller's room.
struct Rooms {
    DWORD cbList = 0;
    DWORD cbText = 0;
};
DWORD OnPost(void* lpContext, DWORD dwMsgId, const void* pData, DWORD dwSize) {
    const auto* pRooms = static_cast<const Rooms*>(lpContext);
    CheckRoom(pData, dwSize);
    if (dwMsgId == kSelectMsg) {
        if (dwSize != 4) std::abort();  // the bare result
        return 0;
    }
    if (dwSize < 8) std::abort();
    DWORD cbPayload;
    std::memcpy(&cbPayload, static_cast<const BYTE*>(pData) + 4, 4);
    if (cbPayload + 8 != dwSize) std::abort();
    const DWORD cbMax = dwMsgId == kListMsg   ? pRooms->cbList
                        : dwMsgId == kTextMsg ? pRooms->cbText
                                              : 4;
    if (cbPayload > cbMax) std::abort();
    return 0;
}

_QM_VERSION VersionFromInput() {
    _QM_VERSION v{};
    TheInput().Bytes(&v, sizeof v);
    return v;
}

void ProbeLayout(CFuzzImage* obj, const _QM_VERSION& version) {
    DWORD dwDisks = 0;
    obj->GetImageDiskCount(&dwDisks);
    for (DWORD d = 0; d <= dwDisks && d < 300; ++d) {
        _UI_DISK_INFO disk{};
        obj->GetImageDiskInfo(d, &disk);
        DWORD dwParts = 0;
        obj->GetImagePartitionCount(&dwParts, d);
        for (DWORD p = 0; p <= dwParts && p < 300; ++p) {
            _UI_PARTITION_INFO part{};
            if (obj->GetImagePartitionInfo(d, p, &part) == 0) {
                CheckTerminated(part.szLabel);
                CheckTerminated(part.szFileSystem);
            }
        }
    }
    _UI_PARTITION_INFO part{};
    obj->RefreshInfo(static_cast<BYTE>(TheInput().Number(1)), &part);
    _IMAGE_OS_VERSION_REPLY os{};
    obj->GetImageOSVersion(version, TheInput().Number(1), TheInput().Number(1), &os);
    obj->SetPartitionAttrBits(TheInput().Number(1), TheInput().Number(1), TheInput().Number(4));
    obj->ResetPartitionAttrBits(TheInput().Number(1), TheInput().Number(4));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzz_backend::FuzzCommandPack pack;
    TheInput().Reset(data, size);
    CFuzzImage* obj = new CFuzzImage;
    obj->SetCallBack(&OnPost);
    auto context = std::make_unique<BYTE[]>(QM_COMMON_CONTEXT_SIZE);
    std::memset(context.get(), 0, QM_COMMON_CONTEXT_SIZE);
    obj->Init(&pack, context.get());
    obj->SetImageLocation(u"D:\\Images\\img.kri", nullptr, nullptr, 0);
    obj->SetImagePassword(u"text", u"pw");

    DWORD dwCount = 0;
    obj->GetVersionCount(dwCount, nullptr, QM_VERSION_STAMP, 0, nullptr);
    // Room for a number of records from the input, in an array of exactly
    // that size.
    const DWORD dwRoom = 1 + TheInput().Number(2) % 300;
    std::vector<_QM_VERSION> versions(dwRoom);
    DWORD dwListed = dwRoom;
    obj->GetVersionList(versions.data(), dwListed, nullptr, 0, 0, nullptr);
    ImageVersionFile file{};
    for (DWORD i = 0; i < 4; ++i) {
        const _QM_VERSION v = i < dwRoom ? versions[i] : VersionFromInput();
        if (obj->GetVersionFileInfo(v, &file) == 0) CheckTerminated(file.szFilePath);
        obj->GetVersionFile(v, &file);
    }
    obj->OpenNewestVersion();
    ProbeLayout(obj, versions[0]);

    std::vector<WCHAR> text(QM_IMAGE_TEXT_CHARS);
    DWORD dwSize = TheInput().Number(4);
    if (obj->GetImageText(text.data(), dwSize, QM_VERSION_STAMP, 0, nullptr) == 0 &&
        WideLengthBounded(text.data(), QM_IMAGE_TEXT_CHARS) >= QM_IMAGE_TEXT_CHARS)
        std::abort();
    QM_IMAGE_TYPE type{};
    obj->GetImageType(type, QM_VERSION_STAMP, 0, nullptr);
    obj->IsImageFlag100();
    obj->IsImageFlag400();

    const DWORD dwPaths = TheInput().Number(1) % 40;
    std::unique_ptr<WCHAR[][QM_IMAGE_PATH_FIELD_CHARS]> paths(
        new WCHAR[dwPaths][QM_IMAGE_PATH_FIELD_CHARS]);
    DWORD dwPathCount = dwPaths;
    if (obj->QueryPathList(paths.get(), &dwPathCount, QM_VERSION_STAMP) == 0) {
        if (dwPathCount > dwPaths) std::abort();
        for (DWORD i = 0; i < dwPathCount; ++i) CheckTerminated(paths[i]);
    }

    const _QM_VERSION selected = VersionFromInput();
    obj->SelectVersion(selected, QM_VERSION_STAMP, 0, nullptr);
    ProbeLayout(obj, selected);

    // The queued forms, with the rooms their answers may not pass. The
    // caller's buffers outlive the answers: Release waits for them.
    Rooms rooms{dwRoom * static_cast<DWORD>(sizeof(_QM_VERSION)),
                std::min<DWORD>(dwSize, QM_IMAGE_TEXT_CHARS * sizeof(WCHAR))};
    DWORD dwQueuedCount = 0, dwQueuedList = dwRoom;
    obj->GetVersionCount(dwQueuedCount, nullptr, QM_VERSION_STAMP, kCountMsg, &rooms);
    obj->GetVersionList(versions.data(), dwQueuedList, nullptr, 0, kListMsg, &rooms);
    obj->GetImageText(text.data(), dwSize, QM_VERSION_STAMP, kTextMsg, &rooms);
    obj->GetImageType(type, QM_VERSION_STAMP, kTypeMsg, &rooms);
    obj->SelectVersion(selected, QM_VERSION_STAMP, kSelectMsg, &rooms);
    obj->Release();
    return 0;
}
