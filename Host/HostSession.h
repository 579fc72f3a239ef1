// CHostSession: the library as the GUI holds it. libConductor.so is loaded
// from the host's own folder with dlopen, the root object is made through the
// exported factory and its creator, and the host's GUI send function prints
// what the library posts. Used from the host's main thread; the send
// function may also be called on the back end's threads.
#pragma once

#include <string>

#include "IConductor.h"

class CHostSession {
public:
    CHostSession() = default;
    ~CHostSession() { Close(); }
    CHostSession(const CHostSession&) = delete;
    CHostSession& operator=(const CHostSession&) = delete;

    // Loads the library and makes the root object; false with a message
    // when any step fails.
    bool Open(std::string& error);
    IConductor* Root() const { return m_pRoot; }
    // The text of a result code through the root object, or "" when the
    // error-message file has none.
    std::string ErrorText(DWORD dwCode) const;
    // Releases the root object and unloads the library; false when the
    // library still reported live references.
    bool Close();

private:
    void* m_hLibrary = nullptr;
    IConductor* m_pRoot = nullptr;
    PFN_QMCanUnloadNow m_pfnCanUnloadNow = nullptr;
};
