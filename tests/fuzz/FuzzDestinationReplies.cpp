// libFuzzer harness for what the e-mail, NAS list and cloud objects read
// from the GUI and the back end: mail settings of any bytes, mail texts of
// any length (read no further than their field), and list replies
// whose count may be anything up to 0xFFFFFFFF for any room the GUI offers.
// The GUI's arrays are exactly as large as the room it gives, so a copy past
// them is caught. Each reply comes with a result code from the input. Built
// by scripts/fuzz, not by CMake.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "FuzzBackEnd.h"
#include "management/Cloud.h"
#include "management/Email.h"
#include "management/NASList.h"

namespace {

using fuzz_backend::TheInput;

// A list slot with a room from the input (at most 16 records), the array
// exactly that large; the count written back must stay within the room
// unless the answer says the array was too small.
template <class List, class Record, class Slot>
void ListOnce(List* list, Slot slot) {
    DWORD dwCount = TheInput().Number(1) % 17;
    const DWORD dwRoom = dwCount;
    std::vector<Record> records(dwRoom ? dwRoom : 1);
    const bool bArray = TheInput().Number(1) & 1;
    const DWORD code = (list->*slot)(bArray ? records.data() : nullptr, &dwCount);
    if (bArray && code == 0 && dwCount > dwRoom) std::abort();
}

template <class List, class Record, class Create, class Slot>
void Destinations(fuzz_backend::FuzzCommandPack& pack, const std::vector<BYTE>& context,
                  Create create, Slot list) {
    auto* p = new List;
    p->Init(&pack, context.data());
    GUID g;
    (p->*create)(&g);
    for (int i = 0; i < 3; ++i) ListOnce<List, Record>(p, list);
    p->Release();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzz_backend::FuzzCommandPack pack;
    TheInput().Reset(data, size);
    std::vector<BYTE> context(QM_COMMON_CONTEXT_SIZE, 0);

    // The lists first: the mail records take most of a long input.
    Destinations<CUINASList, _QM_NAS_INFO>(pack, context, &CUINASList::CreateNasEntry,
                                           &CUINASList::GetNasList);
    Destinations<CCloud, _QM_CLOUD_INFO>(pack, context, &CCloud::CreateCloudTask,
                                         &CCloud::GetCloudList);

    auto* email = new CUIEmail;
    email->Init(&pack, context.data());
    _UI_EMAIL_SETTING settings{};
    TheInput().Bytes(&settings, sizeof settings);
    email->SendMailSettings(&settings, TheInput().Number(4), TheInput().Number(1), nullptr);
    // Texts of up to 1100 characters, longer or shorter than their fields.
    std::vector<WCHAR> texts[3];
    for (auto& t : texts) {
        t.resize(TheInput().Number(2) % 1100 + 1);
        TheInput().Bytes(t.data(), t.size() * sizeof(WCHAR));
        t.back() = 0;
    }
    email->SendMailRequest(texts[0].data(), texts[1].data(), texts[2].data(), TheInput().Number(4),
                           TheInput().Number(4), TheInput().Number(1), nullptr);
    email->Release();

    return 0;
}
