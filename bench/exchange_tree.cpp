// The live Exchange tree and item filter levels on the simulated back end:
// 10,000 mailboxes below one database converted to the GUI's layout in one
// call and walked in pages of 100, and a filter blob of 1,000 items kept
// and appended behind an Exchange request record.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "ExchangeBackupRecords.h"
#include "ICommandPack.h"
#include "Platform.h"
#include "apps/AppBackupRecord.h"
#include "apps/CBrowseExchangeImpl.h"
#include "apps/CExchangeFilter.h"
#include "base/CUICommonImpl.h"
#include "SimBackEnd.h"

namespace {

// Runs three benchmarks on one kind of feature object, which joins the common, tree and filter
// interfaces. Server loads a generated machine text into the simulated back end and then
// initialises the feature object on it; each benchmark builds its own Server before its timed
// loop. The two tree benchmarks read the same children of node (1, 11), once in a single call and
// once page by page, while the filter benchmark uses the filter calls and the request builder. A
// wrong code or count inside a loop skips the run, so incomplete work yields no figure.
class IBenchExchange : public IUICommon,
                       public IUIImageOperation,
                       public IBrowseExchangeBR,
                       public IExchangeFilter {};
// The combined interface goes into the innermost template and each layer into the next. The class
// is created with new, so these layers and GetType must between them implement every pure virtual
// function of the four interfaces.
class CBenchExchange : public CExchangeFilter<CBrowseExchangeImpl<CUICommonImpl<IBenchExchange>>> {
public:
    DWORD GetType() override { return 10; }
};

constexpr DWORD kMailboxes = 10000;

// The back end with a server of kMailboxes mailboxes below database (1, 11),
// and a feature object on it.
class Server {
public:
    // Each failed step returns early and leaves m_bReady false. Callers must ask Ready() before
    // Feature(), which dereferences a pointer that is still null if the pack or the machine text
    // failed.
    Server() {
        ISimControl* control = nullptr;
        m_pPack = bench_support::OpenSimBackEnd(&control);
        if (!m_pPack) return;
        std::string text =
            "exchange server name=\"EX01\" key=1,0\n"
            "exchange group name=\"SG\" key=1,1\n"
            "exchange database name=\"DB\" key=1,11\n";
        for (DWORD i = 0; i < kMailboxes; ++i)
            text += "exchange mailbox name=\"Mailbox " + std::to_string(i) + "\" text=\"box" +
                    std::to_string(i) + "@example.test\" key=2," + std::to_string(i) +
                    " size=1048576\n";
        std::string error;
        if (!control->LoadMachineText(text, false, &error)) return;
        m_pFeature = new CBenchExchange();
        BYTE context[QM_COMMON_CONTEXT_SIZE] = {};
        // Ready only when Init returns 0; after a failed Init the object is still owned here and
        // released by the destructor.
        m_bReady = m_pFeature->Init(m_pPack, context) == 0;
    }
    // The feature goes first because Init gave it the pack, which it may still use while it is
    // being released.
    ~Server() {
        if (m_pFeature) m_pFeature->Release();
        if (m_pPack) m_pPack->Release();
    }
    // A copy would hold the same two pointers and release them a second time.
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    bool Ready() const { return m_bReady; }
    CBenchExchange& Feature() { return *m_pFeature; }

private:
    ICommandPack* m_pPack = nullptr;
    CBenchExchange* m_pFeature = nullptr;
    bool m_bReady = false;
};

void BM_NodesInfoOf10000Mailboxes(benchmark::State& state) {
    Server server;
    if (!server.Ready()) {
        state.SkipWithError("the server could not be set up");
        return;
    }
    std::vector<_UI_EXCHANGE_NODE> out(kMailboxes);
    const ExchangeNodeQuery query{1, 11, kMailboxes, 0, kMailboxes};
    for (auto _ : state) {
        // Set again in each pass, because the call receives its address and the result is compared
        // with the full number afterwards.
        DWORD count = kMailboxes;
        if (server.Feature().GetExchangeNodesInfo(&query, out.data(), &count, QM_VERSION_STAMP) !=
                0 ||
            count != kMailboxes) {
            state.SkipWithError("the nodes were not converted");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * kMailboxes);
}
BENCHMARK(BM_NodesInfoOf10000Mailboxes)->Name("ExchangeTree/NodesInfo10000");

void BM_PagesOf100Through10000Mailboxes(benchmark::State& state) {
    Server server;
    if (!server.Ready()) {
        state.SkipWithError("the server could not be set up");
        return;
    }
    std::vector<_QM_EXCHANGE_NODE> out(kMailboxes);
    for (auto _ : state) {
        // The call itself moves first on, and first is also the place in out where the next page
        // lands: 0, then 100, then 200, up to 10,000. The end is reported as a non-zero code, so
        // that code has to be examined after the loop.
        DWORD first = 0, code = 0;
        do {
            DWORD page = 100;
            code = server.Feature().GetExchangeNodesPage(1, 11, out.data() + first, kMailboxes,
                                                         &first, &page, QM_VERSION_STAMP);
        } while (code == 0);
        if (QMErrorNumber(code) != QMERR_LAST_BATCH || first != kMailboxes) {
            state.SkipWithError("the pages did not reach the end");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * kMailboxes);
}
BENCHMARK(BM_PagesOf100Through10000Mailboxes)->Name("ExchangeTree/Pages100Of10000");

void BM_FilterOf1000ItemsBehindARecord(benchmark::State& state) {
    Server server;
    if (!server.Ready()) {
        state.SkipWithError("the server could not be set up");
        return;
    }
    constexpr DWORD kItems = 1000;
    const DWORD end = QM_FILTER_HEADER_SIZE + kItems * QM_FILTER_ITEM_SIZE;
    std::vector<BYTE> blob(end, 0);
    // Offset 4 receives the header size, where the items begin, and offset 8 the end of the last
    // item, which is also the blob's length. The rest stays zero.
    std::memcpy(blob.data() + 4, &QM_FILTER_HEADER_SIZE, 4);
    std::memcpy(blob.data() + 8, &end, 4);
    std::vector<BYTE> record(QM_EXCHANGE_BACKUP_SIZE);
    SetAppRecordDefaults(record.data(), kExchangeBackupTraits);
    for (auto _ : state) {
        std::unique_ptr<BYTE[]> request;
        DWORD cb = 0;
        // The order matters: SetFilter has to run before GetFilterBlob is read for the request,
        // and || keeps it so. The expected length is the fixed record plus the whole blob.
        if (server.Feature().SetFilter(blob.data(), end) != 0 ||
            BuildAppRequest(record.data(), kExchangeBackupTraits, server.Feature().GetFilterBlob(),
                            &request, &cb) != 0 ||
            cb != QM_EXCHANGE_BACKUP_SIZE + end) {
            state.SkipWithError("the request was not built");
            return;
        }
        benchmark::DoNotOptimize(request.get());
    }
    // Counts the filter blob alone; the record in front of it is left out of the rate.
    state.SetBytesProcessed(state.iterations() * end);
}
BENCHMARK(BM_FilterOf1000ItemsBehindARecord)->Name("ExchangeFilter/Blob1000Items");

}  // namespace

BENCHMARK_MAIN();
