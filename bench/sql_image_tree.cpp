// The SQL Server tree stored in an image through the restore object: the
// databases of one instance, 30,000 of them (a reply of about 3 MiB, past
// the first buffer of 1 MiB, so one more call with a grown buffer), and
// the request of a restore of 1,000 of them built and sent.
#include <benchmark/benchmark.h>

#include <string>

#include "ICommandPack.h"
#include "Platform.h"
#include "SimBackEnd.h"
#include "apps/SQLRestore.h"
#include "frame/JSONBuf.h"

namespace {

// Restore fills the simulated machine with one image and takes a restore object through location,
// GUID, version, image and filter. Each benchmark builds a Restore of its own outside the timed
// loop and checks Ready before it touches the object. One then times GetImageChildNodes for the
// instance's databases, the other Execute with the selection already set as the filter.
constexpr DWORD kDatabases = 30000;
constexpr DWORD kSelected = 1000;
constexpr char16_t kImage[] = u"D:\\SQL\\Big\\Big.kri";

// Starting at 100000 keeps the names equally long, from "Database 100000" to "Database 129999".
std::u16string Name(DWORD i) {
    return u"Database " + Utf8ToWide(std::to_string(100000 + i));
}

// The stored size includes the terminating null. The caller owns the buffer and has to release it.
IJSONBuf* Text(const std::u16string& text) {
    IJSONBuf* p = CreateJSONBuf(0);
    p->SetData(text.c_str(), static_cast<int>((text.size() + 1) * sizeof(char16_t)));
    return p;
}

// The back end with an image whose one version keeps kDatabases databases,
// and a restore object that named it.
class Restore {
public:
    Restore() {
        ISimControl* control = nullptr;
        m_pPack = bench_support::OpenSimBackEnd(&control);
        // Leaves m_bReady false and the restore object null, which the destructor allows for.
        if (!m_pPack) return;
        SimImage image;
        image.imageId = {0xB16, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
        SimImageVersion version;
        version.version.dwKey = 1;
        SimSqlInstance inst;
        inst.name = u"MSSQLSERVER";
        for (DWORD i = 0; i < kDatabases; ++i) inst.databases.push_back({Name(i), 1u << 20, true});
        version.sqlTree.push_back(std::move(inst));
        image.versions.push_back(std::move(version));
        control->Machine().images[kImage] = std::move(image);
        m_pRestore = new CUISQLRestoreEx();
        BYTE context[QM_COMMON_CONTEXT_SIZE] = {};
        // Same value as the imageId of the simulated image.
        const GUID id = {0xB16, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
        _QM_VERSION v{};
        v.dwKey = 1;
        // The && chain stops at the first step that fails, so later steps in it do not run on a
        // half-prepared object.
        m_bReady = m_pRestore->Init(m_pPack, context) == 0 &&
                   m_pRestore->SetImageLocation(kImage, nullptr, nullptr, 1) == 0;
        m_pRestore->SetImageGuid(&id);
        m_bReady = m_bReady && m_pRestore->SetRestoreVersion(&v) == 0 &&
                   m_pRestore->SetRestoreImage() == 0;
        std::u16string selection = u"{\"instance\":\"MSSQLSERVER\",\"databases\":[";
        // The step is 30000 / 1000 = 30, so the selection runs from database 0 over 30 and 60 to
        // 29970 and spreads across the instance.
        for (DWORD i = 0; i < kSelected; ++i)
            selection += (i ? u",\"" : u"\"") + Name(i * (kDatabases / kSelected)) + u"\"";
        IJSONBuf* p = Text(selection + u"]}");
        m_bReady = m_bReady && m_pRestore->SetFilter(p) == 0;
        p->Release();
    }
    // The restore object was given the pack in Init, so it is released first.
    ~Restore() {
        if (m_pRestore) m_pRestore->Release();
        if (m_pPack) m_pPack->Release();
    }
    // A copy would release the same two objects a second time.
    Restore(const Restore&) = delete;
    Restore& operator=(const Restore&) = delete;

    bool Ready() const { return m_bReady; }
    // Valid only after Ready returned true, since the pointer may be null otherwise.
    CUISQLRestoreEx& Object() { return *m_pRestore; }

private:
    ICommandPack* m_pPack = nullptr;
    CUISQLRestoreEx* m_pRestore = nullptr;
    bool m_bReady = false;
};

void BM_DatabasesOf30000InAnImage(benchmark::State& state) {
    Restore restore;
    if (!restore.Ready()) {
        state.SkipWithError("the image could not be set up");
        return;
    }
    IJSONBuf* request = Text(u"{\"op\":\"databases\",\"instance\":\"MSSQLSERVER\"}");
    for (auto _ : state) {
        IJSONBuf* reply = nullptr;
        if (restore.Object().GetImageChildNodes(request, &reply, 0) != 0 || !reply) {
            state.SkipWithError("the tree could not be read");
            // Leaves the loop rather than the function, so that the request is still released
            // below.
            break;
        }
        benchmark::DoNotOptimize(reply->GetData());
        // Each pass gets a new reply; without this release they would pile up.
        reply->Release();
    }
    request->Release();
    state.SetItemsProcessed(state.iterations() * kDatabases);
}
BENCHMARK(BM_DatabasesOf30000InAnImage)->Unit(benchmark::kMillisecond);

void BM_RestoreOf1000Databases(benchmark::State& state) {
    Restore restore;
    if (!restore.Ready()) {
        state.SkipWithError("the image could not be set up");
        return;
    }
    for (auto _ : state) {
        if (restore.Object().Execute(QM_VERSION_STAMP, 0, nullptr) != 0) {
            state.SkipWithError("the restore was refused");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * kSelected);
}
BENCHMARK(BM_RestoreOf1000Databases)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
