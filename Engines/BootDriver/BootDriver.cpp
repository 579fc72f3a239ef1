// Stand-in of the media-writing engine module ("BootDriver", object id
// 0x45000): Execute sends the scripted messages through the registered
// callback, then writes the request's source image where the request says
// (BootMediaTarget.h) with its percent for GetProgress, which writes it (or
// the scripted one) at offset 20 of its 600-byte record. Stop ends a write
// between two chunks.
#include "BootEngineStandIn.h"
#include "BootMediaTarget.h"

namespace {

CBootEngineState g_state;

class COperate final : public CBootEngineObject<IOperate> {
public:
    COperate() : CBootEngineObject(g_state) {}
    DWORD RegisterCallback(PFN_ENGINE_CALLBACK pfn, void* lpContext) override {
        DWORD code = m_state.Enter(4, {A(reinterpret_cast<const void*>(pfn)), A(lpContext)});
        m_state.Register(this, pfn, lpContext);
        return code;
    }
    DWORD Execute(const void* pPacket, DWORD dwTotal) override {
        const size_t cb = pPacket && dwTotal == QM_BOOT_MEDIA_PACKET_SIZE ? dwTotal : 0;
        DWORD code = m_state.Enter(5, {A(pPacket), dwTotal}, nullptr, pPacket, cb);
        m_state.BeginExecute(this);
        m_bBlockedOnce = false;
        if (code == 0) code = Write(pPacket, dwTotal);
        // A write that never got to its first chunk still waits while blocking is set.
        if (!m_bBlockedOnce) m_state.WaitWhileBlocked(this);
        m_state.EndExecute(this);
        return code;
    }
    DWORD GetProgress(void* pRecord) override {
        DWORD code = m_state.Enter(6, {A(pRecord)});
        if (pRecord) {
            DWORD percent = m_state.Percent();
            m_state.Out(6, 0, &percent);
            std::memcpy(static_cast<BYTE*>(pRecord) + QM_BOOT_PROGRESS_PERCENT_OFFSET, &percent, 4);
        }
        return code;
    }
    DWORD Stop(DWORD dwZero) override {
        DWORD code = m_state.Enter(7, {dwZero});
        m_state.Stop(this);
        return code;
    }

private:
    // The request's source, a Z: path, written where the request says.
    DWORD Write(const void* pPacket, DWORD dwTotal) {
        if (!pPacket || dwTotal != QM_BOOT_MEDIA_PACKET_SIZE) return boot_media::kBadRequest;
        QueuedRequestHeader header;
        std::memcpy(&header, pPacket, sizeof header);
        if (header.dwMagic != CMBK_MAGIC || header.dwCommand != QM_BOOT_MEDIA_COMMAND ||
            header.dwHeaderSize != CMBK_HEADER_SIZE || header.dwTotalSize != dwTotal)
            return boot_media::kBadRequest;
        BootMediaRequest request;
        std::memcpy(&request, static_cast<const BYTE*>(pPacket) + CMBK_HEADER_SIZE, sizeof request);
        std::string source;
        const std::u16string path = boot_media::Field(request.source.szPath);
        DWORD r = boot_media::kPathNotFound;
        if (!path.empty() && WindowsToLinuxPath(WideToUtf8(path), source)) {
            BootMediaWriteHooks hooks;
            hooks.cbChunk = 4096;
            hooks.onProgress = [this](DWORD dwPercent) {
                m_state.SetPercent(dwPercent);
                if (!m_bBlockedOnce) {
                    m_bBlockedOnce = true;
                    m_state.WaitWhileBlocked(this);
                }
            };
            hooks.stopped = [this] { return m_state.Stopped(this); };
            r = boot_media::WriteRequest(request, source, hooks);
        }
        SecureZeroMemory(&request, sizeof request);
        return r;
    }

    bool m_bBlockedOnce = false;  // the write's wait after its first chunk
};

IOperate* Make() {
    return new (std::nothrow) COperate;
}
CStandInCreator<IOperate, IOperate* (*)()> g_creator(QM_BOOTDRIVER_OBJECT_ID, &Make);

}  // namespace

extern "C" QM_API DWORD QMCreateObject(DWORD dwVersion, DWORD dwObjectId, void** ppOut) {
    return BootEngineFactory<IOperate>(g_state, g_creator, QM_BOOTDRIVER_OBJECT_ID, dwVersion,
                                       dwObjectId, ppOut);
}

extern "C" QM_API IBootEngineControl* BootDriverControl() {
    return &g_state;
}
