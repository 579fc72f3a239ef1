// The mail browsing level on the simulated back end: a folder of 10,000
// messages walked item by item (ListMailFolder, then GetNextMailFolderItem
// until 613), 20 pages of 500 records through the queue.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "ICommandPack.h"
#include "Platform.h"
#include "apps/CBrowseMailImpl.h"
#include "base/CUICommonImpl.h"
#include "base/CUIImageImpl.h"
#include "SimBackEnd.h"

namespace {

class IBenchMail : public IUICommon, public IUIImageOperation, public IBrowseMail {};
// Stacks the mail browsing level on the image and common levels, with the joined interface at the
// bottom. GetType is supplied here to complete the feature.
class CBenchMail : public CBrowseMailImpl<CUIImageImpl<CUICommonImpl<IBenchMail>>> {
public:
    DWORD GetType() override { return 36; }
};

constexpr DWORD kMessages = 10000;

// The back end with a client whose folder 2 holds kMessages messages, and a
// feature object with that client open.
class Store {
public:
    // Each step depends on the one before, and a failure leaves Ready() false. If the description
    // does not load, no feature is created, yet the destructor still releases the pack.
    Store() {
        ISimControl* control = nullptr;
        m_pPack = bench_support::OpenSimBackEnd(&control);
        if (!m_pPack) return;
        const std::string text =
            "mailclient name=\"Microsoft Outlook\" value=1\n"
            "mailfolder id=1 name=\"Personal Folders\"\n"
            "mailfolder id=2 parent=1 name=\"Inbox\" items=" +
            std::to_string(kMessages) + " size=4096\n";
        std::string error;
        if (!control->LoadMachineText(text, false, &error)) return;
        m_pFeature = new CBenchMail();
        BYTE context[QM_COMMON_CONTEXT_SIZE] = {};
        // The mail client is opened only when Init has succeeded, because the && stops at the
        // first failure.
        m_bReady = m_pFeature->Init(m_pPack, context) == 0 &&
                   m_pFeature->OpenMailClient(QM_MAIL_CLIENT_OUTLOOK) == 0;
    }
    // The feature is released before the pack it was initialised with.
    ~Store() {
        if (m_pFeature) m_pFeature->Release();
        if (m_pPack) m_pPack->Release();
    }
    // The destructor releases raw pointers, so a copied Store would release them a second time.
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    bool Ready() const { return m_bReady; }
    CBenchMail& Feature() { return *m_pFeature; }

private:
    ICommandPack* m_pPack = nullptr;
    CBenchMail* m_pFeature = nullptr;
    bool m_bReady = false;
};

void BM_WalkAFolderOf10000Messages(benchmark::State& state) {
    Store store;
    if (!store.Ready()) {
        state.SkipWithError("the store could not be set up");
        return;
    }
    // One entry on the heap serves the whole walk; each call overwrites it.
    auto entry = std::make_unique<MailItemEntry>();
    for (auto _ : state) {
        // Dropping the queues makes every iteration list the folder from the start and not from
        // what an earlier walk left behind.
        store.Feature().ClearMailQueues();
        DWORD n = 0;
        // Any nonzero code ends the loop, not just 613. The count check below is what tells a
        // complete walk from one cut short: fewer than 10,000 messages is an error.
        for (DWORD code = store.Feature().ListMailFolder(2, entry.get()); code == 0;
             code = store.Feature().GetNextMailFolderItem(2, entry.get()))
            ++n;
        if (n != kMessages) {
            state.SkipWithError("the walk did not hand out every message");
            return;
        }
        benchmark::DoNotOptimize(entry.get());
    }
    state.SetItemsProcessed(state.iterations() * kMessages);
}
BENCHMARK(BM_WalkAFolderOf10000Messages)->Name("MailFolder/Walk10000");

}  // namespace

BENCHMARK_MAIN();
