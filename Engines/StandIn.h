// Shared pieces of the engine stand-ins: the factory convention of every
// module and a creator handing out one kind of object.
#pragma once

#include <string>

#include "IQMCommon.h"
#include "Platform.h"

// A creator of objects of interface I made by `make`; creators live for the
// process, so Release does nothing.
template <class I, class Make>
class CStandInCreator : public CQmBaseCreator<I> {
public:
    CStandInCreator(DWORD dwId, Make make) : m_dwId(dwId), m_make(make) {}
    DWORD Release() override { return 0; }
    DWORD AddRef() override { return 0; }
    DWORD QueryInterface(DWORD, void** pp) override { return pp ? 6 : 10; }
    DWORD GetObjectId() override { return m_dwId; }
    I* CreateObject() override { return m_make(); }

private:
    DWORD m_dwId;
    Make m_make;
};

// The folder of the installation (the host executable's folder), as a Linux path.
inline std::string StandInInstallFolder() {
    std::string linux;
    if (!WindowsToLinuxPath(GetHostExecutablePath(), linux)) return std::string();
    size_t slash = linux.rfind('/');
    return slash == std::string::npos ? std::string() : linux.substr(0, slash);
}
