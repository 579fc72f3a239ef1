// libFuzzer harness for what the mail browsing level reads: the back end's
// client list and folder pages, each answered with a result code and reply
// bytes from the input, walked through every slot in an order from the
// input. Nothing may be read or written outside the list, a page or the
// entry: the bytes of an entry behind its item record never change, and a
// page never queues more than 500 records. Built by scripts/fuzz, not by
// CMake.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "FuzzBackEnd.h"
#include "apps/CBrowseMailImpl.h"
#include "base/CUICommonImpl.h"
#include "base/CUIImageImpl.h"

namespace {

using fuzz_backend::TheInput;

class IFuzzMail : public IUICommon, public IUIImageOperation, public IBrowseMail {};
class CFuzzMail : public CBrowseMailImpl<CUIImageImpl<CUICommonImpl<IFuzzMail>>> {
public:
    DWORD GetType() override { return 36; }
    size_t Queued() const { return m_vecMailItems.size(); }
};

// An entry handed to a slot: its reserved bytes must come back as they went.
void CheckEntry(const MailItemEntry& e) {
    for (BYTE b : e.cReserved1052)
        if (b != 0xA5) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzz_backend::FuzzCommandPack pack;
    TheInput().Reset(data, size);
    CFuzzMail* obj = new CFuzzMail;
    auto context = std::make_unique<BYTE[]>(QM_COMMON_CONTEXT_SIZE);
    std::memset(context.get(), 0, QM_COMMON_CONTEXT_SIZE);
    obj->Init(&pack, context.get());
    auto entry = std::make_unique<MailItemEntry>();
    std::memset(entry.get(), 0xA5, sizeof *entry);
    for (int step = 0; step < 16; ++step) {
        const DWORD folder = TheInput().Number(1);
        switch (TheInput().Number(1) % 8) {
            case 0: {
                DWORD dwValue = 0;
                obj->FindMailClient(TheInput().Number(1) % 3,
                                    TheInput().Number(1) & 1 ? &dwValue : nullptr);
                break;
            }
            case 1:
                obj->OpenMailClient(TheInput().Number(1) % 3);
                break;
            case 2:
                obj->GetMailRootItem(entry.get());
                break;
            case 3:
                obj->ListMailFolder(folder, entry.get());
                break;
            case 4:
            case 5:
                obj->GetNextMailFolderItem(folder, entry.get());
                break;
            case 6:
                obj->ClearMailQueues();
                break;
            default:
                obj->CloseMailClient();
                break;
        }
        CheckEntry(*entry);
        if (obj->Queued() > size_t{QM_MAIL_PAGE_ITEMS} * 16)
            std::abort();  // one page per step at most
    }
    obj->Release();
    return 0;
}
