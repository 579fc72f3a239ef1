#include "HostSession.h"

#include <dlfcn.h>

#include <cstdio>
#include <mutex>

#include "Platform.h"

namespace {

std::mutex g_outputLock;

// The GUI send function: every message the library posts is printed.
DWORD HostSendMsg(void* /*lpContext*/, DWORD dwMsgId, const void* /*pData*/, DWORD dwSize) {
    std::lock_guard<std::mutex> guard(g_outputLock);
    std::printf("[gui] message 0x%08X, %u bytes\n", dwMsgId, dwSize);
    std::fflush(stdout);
    return 0;
}

std::string OwnFolder() {
    std::string folder = GetModuleFolderOf(reinterpret_cast<const void*>(&HostSendMsg));
    return folder.empty() ? std::string(".") : folder;
}

}  // namespace

bool CHostSession::Open(std::string& error) {
    std::string path = OwnFolder() + "/libConductor.so";
    m_hLibrary = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m_hLibrary) {
        const char* why = dlerror();
        error = "cannot load " + path + ": " + (why ? why : "unknown reason");
        return false;
    }
    auto pfnCreate = reinterpret_cast<PFN_QMCreateObject>(dlsym(m_hLibrary, "QMCreateObject"));
    m_pfnCanUnloadNow = reinterpret_cast<PFN_QMCanUnloadNow>(dlsym(m_hLibrary, "QMCanUnloadNow"));
    if (!pfnCreate || !m_pfnCanUnloadNow) {
        error = "the library lacks its exports";
        return false;
    }
    void* pOut = nullptr;
    DWORD code = pfnCreate(QM_FACTORY_VERSION, CONDUCTOR_OBJECT_ID, &pOut);
    if (code != 0 || !pOut) {
        error = FormatNarrowString("QMCreateObject failed: 0x%08X", code);
        return false;
    }
    auto* pCreator = dynamic_cast<CQmBaseCreator<IConductor>*>(static_cast<IQmCreator*>(pOut));
    if (pCreator && pCreator->GetObjectId() == CONDUCTOR_OBJECT_ID)
        m_pRoot = pCreator->CreateObject();
    static_cast<IQmCreator*>(pOut)->Release();
    if (!m_pRoot) {
        error = "the library's creator made no root object";
        return false;
    }
    m_pRoot->SetSendMsgFunc(&HostSendMsg);
    return true;
}

std::string CHostSession::ErrorText(DWORD dwCode) const {
    if (!m_pRoot) return std::string();
    char szText[512] = {};
    if (!m_pRoot->GetErrorText(dwCode, sizeof szText - 1, szText)) return std::string();
    return szText;
}

bool CHostSession::Close() {
    if (!m_hLibrary) return true;
    if (m_pRoot) {
        m_pRoot->Release();
        m_pRoot = nullptr;
    }
    bool canUnload = !m_pfnCanUnloadNow || m_pfnCanUnloadNow();
    if (canUnload) dlclose(m_hLibrary);
    m_hLibrary = nullptr;
    m_pfnCanUnloadNow = nullptr;
    return canUnload;
}
