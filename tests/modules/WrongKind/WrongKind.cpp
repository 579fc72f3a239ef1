// A module whose factory hands out creators that must be refused: object id
// 1 gives a creator of the right kind answering another id, 2 a creator of
// another kind, 3 a factory error. Counts how often its creators are released.
#include <atomic>

#include "ICommandPack.h"
#include "ILog.h"
#include "StandIn.h"

namespace {
std::atomic<int> g_released{0};

template <class I>
class CCountingCreator : public CQmBaseCreator<I> {
public:
    explicit CCountingCreator(DWORD id) : m_id(id) {}
    DWORD Release() override {
        ++g_released;
        return 0;
    }
    DWORD AddRef() override { return 0; }
    DWORD QueryInterface(DWORD, void** pp) override { return pp ? 6 : 10; }
    DWORD GetObjectId() override { return m_id; }
    I* CreateObject() override { return nullptr; }

private:
    DWORD m_id;
};

CCountingCreator<ILog> g_wrongId(0x1234);
CCountingCreator<ICommandPack> g_wrongKind(0x6000);
}  // namespace

extern "C" QM_API DWORD QMCreateObject(DWORD, DWORD dwObjectId, void** ppOut) {
    if (!ppOut) return 9;
    switch (dwObjectId) {
        case 1: *ppOut = static_cast<IQmCreator*>(&g_wrongId); return 0;
        case 2: *ppOut = static_cast<IQmCreator*>(&g_wrongKind); return 0;
        default: return 0x00017123;
    }
}

extern "C" QM_API int WrongKindReleased() { return g_released; }
