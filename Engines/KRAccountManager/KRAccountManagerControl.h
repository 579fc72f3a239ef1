// Test access to the stand-in of the account manager ("KRAccountManager.dll"):
// the account its export "GetQMAccountInfo" hands out and the calls it had.
// Safe to use from any thread.
#pragma once

#include <cstddef>
#include <string>

class IKRAccountManagerControl {
public:
    // Back to the default account ("admin", "Console#Pass1") and no calls.
    virtual void Reset() = 0;
    // The account handed out from now on; `bTerminate` false writes each
    // text to the very end of the room given, without a terminator.
    virtual void SetAccount(const std::u16string& user, const std::u16string& password,
                            bool bTerminate) = 0;
    // The calls so far and the rooms (in characters) the last one offered.
    virtual size_t Calls() = 0;
    virtual void LastRooms(unsigned* pUser, unsigned* pPassword) = 0;
    virtual ~IKRAccountManagerControl() = default;
};

// Exported by KRAccountManager.so under this name.
typedef IKRAccountManagerControl* (*PFN_KRAccountManagerControl)();
