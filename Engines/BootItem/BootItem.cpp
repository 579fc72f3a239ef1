// Stand-in of the boot-item engine module ("BootItem", object id 0x69000):
// slots 4, 5 and 6 are journaled and answer their scripted codes (0 by
// default), through the export "BootItemControl".
#include "BootEngineStandIn.h"
#include "IPreOSEngines.h"

namespace {

CBootEngineState g_state;

class CBootItem final : public CBootEngineObject<IBootItem> {
public:
    CBootItem() : CBootEngineObject(g_state) {}
    DWORD Prepare() override { return m_state.Enter(4, {}); }
    DWORD Finish() override { return m_state.Enter(5, {}); }
    DWORD Apply() override { return m_state.Enter(6, {}); }
};

IBootItem* Make() {
    return new (std::nothrow) CBootItem;
}
CStandInCreator<IBootItem, IBootItem* (*)()> g_creator(QM_BOOTITEM_OBJECT_ID, &Make);

}  // namespace

extern "C" QM_API DWORD QMCreateObject(DWORD dwVersion, DWORD dwObjectId, void** ppOut) {
    return BootEngineFactory<IBootItem>(g_state, g_creator, QM_BOOTITEM_OBJECT_ID, dwVersion,
                                        dwObjectId, ppOut);
}

extern "C" QM_API IBootEngineControl* BootItemControl() {
    return &g_state;
}
