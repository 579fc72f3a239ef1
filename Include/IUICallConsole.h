// IUICallConsole: the feature object of object-type id 22, which opens a
// command prompt for the user: the system folder's "cmd.exe", started and
// not waited for. It needs no command pack and sends nothing to the back end.
#pragma once

#include "IUICommon.h"

class QM_API IUICallConsole : public IUICommon {
public:
    static constexpr DWORD kTypeId = 22;

    // slot 29: starts the system folder's "cmd.exe" without arguments; 0
    // when it started, error 256 when the system folder cannot be read or
    // does not fit 260 characters, or the program cannot be started.
    virtual DWORD OpenConsole() = 0;
};
