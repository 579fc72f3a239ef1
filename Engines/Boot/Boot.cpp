// Stand-in of the boot engine module ("Boot", object id 0x49000): every slot
// is journaled and answers its scripted code; scripted out values win over
// what the stand-in finds. OpenImage opens the named file (a Z: path);
// GetImageInfo reads the opened file's header (BootImageFormat.h): another
// format is type 0, a type outside 0 to 3 too, nothing opened answers 6. The
// pre-OS entry is the module's state: GetEntryFlag reports it, BootOp10
// takes it down, EnablePreOsEntry puts it up on the opened image.
#include <fstream>
#include <string>

#include "BootEngineStandIn.h"
#include "BootImageFormat.h"

namespace {

CBootEngineState g_state;
constexpr DWORD kFileNotFound = 2;
constexpr DWORD kInvalidHandle = 6;
constexpr std::streamsize kHeaderBytes = 64 * 1024;

class CBoot final : public CBootEngineObject<IBoot> {
public:
    CBoot() : CBootEngineObject(g_state) {}
    DWORD OpenImage(DWORD dwZero, const WCHAR* pImage, const WCHAR* pFolder) override {
        DWORD code = m_state.Enter(4, {dwZero, A(pImage), A(pFolder)}, pImage);
        std::lock_guard<std::mutex> g(m_imageLock);
        m_bOpened = false;
        if (code != 0) return code;
        std::string linux;
        if (!pImage || !WindowsToLinuxPath(WideToUtf8(pImage), linux)) return kFileNotFound;
        std::ifstream in(linux, std::ios::binary);
        if (!in) return kFileNotFound;
        m_header.assign(static_cast<size_t>(kHeaderBytes), '\0');
        in.read(m_header.data(), kHeaderBytes);
        m_header.resize(static_cast<size_t>(in.gcount()));
        m_image = pImage;
        m_bOpened = true;
        return 0;
    }
    DWORD BootOp5() override { return m_state.Enter(5, {}); }
    DWORD BootSlot6() override { return 778; }
    DWORD BootSlot7() override { return 778; }
    DWORD GetEntryParams(DWORD* pA, DWORD* pB) override {
        DWORD code = m_state.Enter(8, {A(pA), A(pB)});
        m_state.Out(8, 0, pA);
        m_state.Out(8, 1, pB);
        return code;
    }
    DWORD EnablePreOsEntry(DWORD a, DWORD b, DWORD z1, DWORD z2, DWORD two) override {
        DWORD code = m_state.Enter(9, {a, b, z1, z2, two});
        if (code != 0) return code;
        std::lock_guard<std::mutex> g(m_imageLock);
        if (!m_bOpened) return kInvalidHandle;
        m_state.PutEntryUp(m_image);
        return 0;
    }
    DWORD BootOp10(DWORD a, DWORD b, DWORD z) override {
        DWORD code = m_state.Enter(10, {a, b, z});
        if (code == 0) m_state.SetEntryUp(false);
        return code;
    }
    DWORD GetEntryFlag(DWORD* pFlag) override {
        DWORD code = m_state.Enter(11, {A(pFlag)});
        if (pFlag && code == 0) *pFlag = m_state.EntryUp() ? 1 : 0;
        m_state.Out(11, 0, pFlag);
        return code;
    }
    DWORD BootSlot12() override { return 778; }
    DWORD BootSlot13() override { return 778; }
    DWORD BootSlot14() override { return 778; }
    DWORD GetImageInfo(DWORD* pType, DWORD* pBits) override {
        DWORD code = m_state.Enter(15, {A(pType), A(pBits)});
        if (code != 0) return code;
        const bool bScripted = m_state.HasOut(15, 0);
        std::lock_guard<std::mutex> g(m_imageLock);
        if (!m_bOpened && !bScripted) return kInvalidHandle;
        BootImageHeader h;
        if (!m_bOpened || !ReadBootImage(m_header, h) || h.dwType > 3) {
            h.dwType = 0;
            h.dwBits = 0;
        }
        if (pType) *pType = h.dwType;
        if (pBits) *pBits = h.dwBits;
        m_state.Out(15, 0, pType);
        m_state.Out(15, 1, pBits);
        return 0;
    }
    DWORD GetTargetPartitionInfo(const DWORD* pDevice, DWORD* pActive, DWORD* pFs) override {
        // The field lies inside a packed record: read without assuming alignment.
        DWORD dwDevice = 0xFFFFFFFFu;
        if (pDevice) std::memcpy(&dwDevice, pDevice, sizeof dwDevice);
        DWORD code = m_state.Enter(16, {dwDevice, A(pActive), A(pFs)});
        m_state.Out(16, 0, pActive);
        m_state.Out(16, 1, pFs);
        return code;
    }

private:
    // The image OpenImage opened last: its path and its first bytes. The
    // builder asks from the GUI's thread and from its worker.
    std::mutex m_imageLock;
    bool m_bOpened = false;
    std::u16string m_image;
    std::string m_header;
};

IBoot* Make() {
    return new (std::nothrow) CBoot;
}
CStandInCreator<IBoot, IBoot* (*)()> g_creator(QM_BOOT_OBJECT_ID, &Make);

}  // namespace

extern "C" QM_API DWORD QMCreateObject(DWORD dwVersion, DWORD dwObjectId, void** ppOut) {
    return BootEngineFactory<IBoot>(g_state, g_creator, QM_BOOT_OBJECT_ID, dwVersion, dwObjectId,
                                    ppOut);
}

extern "C" QM_API IBootEngineControl* BootControl() {
    return &g_state;
}
