// The simulated command pack: one object per creation, all sharing the
// process-wide back end. Each slot journals its call and answers from the
// machine model unless a test scripted its answer.
#pragma once

#include <atomic>

#include "CmdPack/SimBackend.h"
#include "ICommandPack.h"

class CSimCommandPack : public ICommandPack {
public:
    CSimCommandPack() { CSimBackend::Get().ObjectMade(); }
    ~CSimCommandPack() override { CSimBackend::Get().ObjectGone(); }

    DWORD Release() override {
        if (--m_refs == 0) delete this;
        return 0;
    }
    DWORD AddRef() override {
        ++m_refs;
        return 0;
    }
    DWORD QueryInterface(DWORD, void** pp) override { return pp ? 6 : 10; }

    DWORD RegisterCallback(PFN_CONDUCTOR_CALLBACK pfn, void* lpContext) override;  // slot 4
    DWORD Connect(const _CONNECT_INFO* pInfo) override;                            // slot 5
    DWORD Disconnect() override;                                                   // slot 6
    DWORD ForwardCall(UINT64 a, UINT64 b) override;                                // slot 7
    DWORD GetCommonContext(const void* pHeader, void* pBuffer, DWORD dwZero) override;  // slot 129
    DWORD RootRequestReloadContext(DWORD dwVersion, DWORD dwZero) override;       // slot 130
    DWORD RootRequestNoData(DWORD dwVersion, DWORD dwZero) override;              // slot 131

private:
    CSimBackend& B() { return CSimBackend::Get(); }
    std::atomic<int> m_refs{1};
};
