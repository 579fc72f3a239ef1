// libFuzzer harness for what the folder tree of id 10 reads from outside:
// the back end's answers to the pickers' single questions (drive lists and
// path lists with counts of any size, accounts and texts without their
// terminators, the event manager's size reply and data, pages of items with
// lying count words) and the folder engine's reply packets (header and total
// sizes of any value, a count word of any size). The engine module is this
// harness's own: scripts/fuzz links it in place of the module loader's
// factory call. Built by scripts/fuzz, not by CMake.
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "FuzzBackEnd.h"
#include "FolderQueryRecords.h"
#include "files/Win32LocalEnumFolder.h"
#include "frame/JSONBuf.h"

namespace {

using fuzz_backend::Answer;
using fuzz_backend::CheckRoom;
using fuzz_backend::CheckTerminated;
using fuzz_backend::NextCode;
using fuzz_backend::TheInput;

// The folder engine: every packet is answered from the input, either into
// the payload behind the header the library prefilled or over the whole
// reply packet, header sizes included.
class FuzzEnumFolder final : public IEnumFolder {
public:
    DWORD Release() override { return 0; }
    DWORD AddRef() override { return 0; }
    DWORD QueryInterface(DWORD, void**) override { return 0x00517002; }
    DWORD Reserved4() override { return 0; }
    DWORD Reserved5() override { return 0; }
    DWORD Reserved6() override { return 0; }
    DWORD SendPacket(const BYTE* pRequest, DWORD cbRequest, BYTE* pReply,
                     DWORD* pcbReply) override {
        if (!pcbReply || cbRequest < CMBK_HEADER_SIZE || *pcbReply < CMBK_HEADER_SIZE)
            std::abort();
        CheckRoom(pRequest, cbRequest);
        CheckRoom(pReply, *pcbReply);
        if (TheInput().Number(1) & 1)
            return Answer(pReply + CMBK_HEADER_SIZE, *pcbReply - CMBK_HEADER_SIZE);
        return Answer(pReply, *pcbReply);
    }
};

class FuzzEnumCreator final : public CQmBaseCreator<IEnumFolder> {
public:
    DWORD Release() override { return 0; }
    DWORD AddRef() override { return 0; }
    DWORD QueryInterface(DWORD, void**) override { return 0x00517002; }
    DWORD GetObjectId() override { return QM_CMDMANAGER_OBJECT_ID; }
    IEnumFolder* CreateObject() override {
        static FuzzEnumFolder engine;
        return &engine;
    }
};

// A text an out buffer of N characters got ends inside it.
template <size_t N>
void CheckOut(const WCHAR (&out)[N]) {
    CheckTerminated(out);
}

// A request text from the input: up to 40 UTF-16 units, terminated.
IJSONBuf* RequestFromInput() {
    WCHAR text[41]{};
    const size_t cb = TheInput().Bytes(text, (TheInput().Number(1) % 41) * sizeof(WCHAR));
    text[cb / sizeof(WCHAR)] = 0;
    IJSONBuf* p = CreateJSONBuf(0);
    if (p) p->SetString(text);
    return p;
}

void Ask(CWin32LocalEnumFolder* obj) {
    const DWORD n0 = TheInput().Number(1) % 40;
    switch (TheInput().Number(1) % 9) {
        case 0: {
            auto drives = std::make_unique<_UI_DRIVE_ITEM[]>(40);
            DWORD n = n0;
            if (obj->GetRootItems(&n, drives.get(), QM_VERSION_STAMP) == 0) {
                if (n > n0) std::abort();
                for (DWORD i = 0; i < n; ++i) CheckTerminated(drives[i].szLabel);
            }
            break;
        }
        case 1:
        case 2: {
            auto list = std::make_unique<WCHAR[][MAX_PATH]>(40);
            DWORD n = n0;
            const DWORD code = TheInput().Number(1) & 1
                                   ? obj->GetRootPathList(list.get(), &n, QM_VERSION_STAMP)
                                   : obj->GetNameList(u"C:\\", list.get(), &n, QM_VERSION_STAMP);
            if (code == 0)
                for (DWORD i = 0; i < std::min(n, n0); ++i) CheckTerminated(list[i]);
            break;
        }
        case 3: {
            WCHAR user[32], password[260];
            if (obj->ResolvePathAccount(u"\\\\s\\x", user, password, QM_VERSION_STAMP) == 0) {
                CheckOut(user);
                CheckOut(password);
            }
            break;
        }
        case 4: {
            WCHAR out[272];
            if (obj->TranslatePath(u"C:", out, QM_VERSION_STAMP) == 0) CheckOut(out);
            DWORD v = 0;
            obj->QueryFolderValue(&v, QM_VERSION_STAMP);
            break;
        }
        case 5:
        case 6: {
            IJSONBuf* request = RequestFromInput();
            IJSONBuf* reply = nullptr;
            if (TheInput().Number(1) & 1)
                obj->QueryEventManagerDataSize(request, &reply);
            else
                obj->QueryEventManagerData(TheInput().Number(1) & 1 ? request : nullptr, &reply);
            if (reply) {
                CheckRoom(reply->GetData(), static_cast<size_t>(std::max(reply->GetLength(), 0)));
                reply->Release();
            }
            if (request) request->Release();
            break;
        }
        case 7: {
            // Two calls: the first may leave the items waiting for a larger array.
            auto items = std::make_unique<_UI_LIB_ITEM[]>(2000);
            for (int call = 0; call < 2; ++call) {
                DWORD n = call ? 2000 : n0;
                const DWORD code = obj->GetFolderItems(u"C:\\Data", items.get(), &n,
                                                       QM_VERSION_STAMP);
                if (code == 0)
                    for (DWORD i = 0; i < n && i < 2000; ++i) {
                        CheckTerminated(items[i].szName);
                        CheckTerminated(items[i].szLocation);
                    }
            }
            break;
        }
        default: {
            // A folder by the folder engine, walked entry by entry.
            if (obj->OpenFolder(u"C:\\Data\\*", u"", 1, QM_VERSION_STAMP, nullptr) != 0) break;
            DWORD code = obj->MoveFirst(QM_VERSION_STAMP);
            for (int steps = 0; code == 0 && steps < 3000; ++steps) {
                const WCHAR* p = obj->GetName();
                if (p && WideLengthBounded(p, MAX_PATH + 1) > MAX_PATH) std::abort();
                obj->GetSize();
                obj->GetLastWriteTime();
                code = obj->MoveNext(QM_VERSION_STAMP);
            }
            obj->CloseFolder();
            break;
        }
    }
}

}  // namespace

// In place of the module loader's factory call (the link wraps it): the
// folder engine's module is the harness's, or, as the input says, missing.
extern "C" DWORD __wrap__Z17CallModuleFactoryPKcjPP10IQmCreator(const char*, DWORD dwObjectId,
                                                                  IQmCreator** ppCreator) {
    static FuzzEnumCreator creator;
    if (dwObjectId != QM_CMDMANAGER_OBJECT_ID || !ppCreator) return 0x00517002;
    *ppCreator = &creator;
    return NextCode();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzz_backend::FuzzCommandPack pack;
    static FakeClock clock;
    static ScopedClock scoped(&clock);
    TheInput().Reset(data, size);
    CWin32LocalEnumFolder* obj = new CWin32LocalEnumFolder;
    auto context = std::make_unique<BYTE[]>(QM_COMMON_CONTEXT_SIZE);
    std::memset(context.get(), 0, QM_COMMON_CONTEXT_SIZE);
    obj->Init(&pack, context.get());
    if (TheInput().Number(1) & 1) obj->SetMode(TheInput().Number(1) & 3);
    for (int i = 0; i < 3; ++i) Ask(obj);
    obj->Release();
    return 0;
}
