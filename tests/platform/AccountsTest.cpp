// The account store and the folder calls of the platform layer: accounts
// made once, SIDs handed out within the caller's room, logon checked
// against the password, impersonation for the calling thread only, and
// folders on a share reached only while it is connected.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "Platform.h"
#include "TestSupport.h"

namespace {

// The same USER_INFO_1 is passed to each add, so the second result can come only from the name
// already stored. The logon, impersonation and revert steps then run in order on the account made
// here.
TEST(Accounts, AnAccountIsMadeOnceAndLogsOnWithItsOwnPasswordOnly) {
    ScopedAccountFacts saved(DefaultAccountFacts());
    USER_INFO_1 info{};
    info.usri1_name = const_cast<WCHAR*>(u"checker");
    info.usri1_password = const_cast<WCHAR*>(u"Pw#1");
    info.usri1_priv = USER_PRIV_USER;
    info.usri1_flags = UF_NORMAL_ACCOUNT;
    EXPECT_EQ(NetUserAdd(nullptr, 1, reinterpret_cast<BYTE*>(&info), nullptr), NERR_Success);
    EXPECT_EQ(NetUserAdd(nullptr, 1, reinterpret_cast<BYTE*>(&info), nullptr), NERR_UserExists);
    // Level 2 is refused as a bad parameter although "checker" already exists, so the level is
    // checked ahead of the duplicate name.
    EXPECT_EQ(NetUserAdd(nullptr, 2, reinterpret_cast<BYTE*>(&info), nullptr),
              ERROR_INVALID_PARAMETER);

    HANDLE token = nullptr;
    // Only the case of the first letter differs from the stored password. Passwords compare with
    // case, while the account name does not: "CHECKER" logs on below.
    EXPECT_FALSE(LogonUserW(u"checker", u".", u"pw#1", LOGON32_LOGON_INTERACTIVE, 0, &token));
    EXPECT_EQ(GetLastError(), ERROR_LOGON_FAILURE);
    EXPECT_FALSE(LogonUserW(u"nobody", u".", u"Pw#1", LOGON32_LOGON_INTERACTIVE, 0, &token));
    ASSERT_TRUE(LogonUserW(u"CHECKER", u".", u"Pw#1", LOGON32_LOGON_INTERACTIVE, 0, &token));
    ASSERT_TRUE(ImpersonateLoggedOnUser(token));
    // The thread reports the name as it was stored, not in the spelling given to the logon.
    EXPECT_EQ(CurrentThreadAccount(), u"checker");
    // Starting from "unset" shows that the empty result was really assigned by the other thread;
    // the join makes it readable here.
    std::u16string other = u"unset";
    std::thread([&] { other = CurrentThreadAccount(); }).join();
    EXPECT_EQ(other, u"");  // another thread keeps its own account
    EXPECT_TRUE(RevertToSelf());
    EXPECT_EQ(CurrentThreadAccount(), u"");
    EXPECT_TRUE(CloseHandle(token));
    EXPECT_FALSE(ImpersonateLoggedOnUser(token));
    // The recorded calls must not carry the password in their name field.
    for (const AccountCall& c : GetAccountFacts().calls)
        EXPECT_EQ(c.name.find(u"Pw#1"), std::u16string::npos);
}

TEST(Accounts, ASidComesOnlyIntoRoomForIt) {
    ScopedAccountFacts saved(DefaultAccountFacts());
    BYTE sid[64] = {};
    WCHAR domain[16] = {};
    // The SID needs 16 bytes: 8 for revision, count and authority, plus 4 for each of two
    // sub-authorities. With room for 8 the call fails and puts 16 into cbSid.
    DWORD cbSid = 8, cchDomain = 16;
    SID_NAME_USE use;
    EXPECT_FALSE(
        LookupAccountNameW(nullptr, u"Administrators", sid, &cbSid, domain, &cchDomain, &use));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(cbSid, 16u);
    EXPECT_EQ(sid[0], 0u);
    // The failed call changed cbSid, so the full buffer size is set again before the retry.
    cbSid = sizeof sid;
    ASSERT_TRUE(
        LookupAccountNameW(nullptr, u"administrators", sid, &cbSid, domain, &cchDomain, &use));
    EXPECT_EQ(*GetSidSubAuthorityCount(sid), 2u);
    EXPECT_EQ(*GetSidSubAuthority(sid, 0), 32u);
    EXPECT_EQ(*GetSidSubAuthority(sid, 1), 544u);
    // Index 2 is one past the last of the two sub-authorities and yields null.
    EXPECT_EQ(GetSidSubAuthority(sid, 2), nullptr);
    EXPECT_EQ(use, SidTypeAlias);
    EXPECT_FALSE(LookupAccountNameW(nullptr, u"nobody", sid, &cbSid, domain, &cchDomain, &use));
    EXPECT_EQ(GetLastError(), ERROR_NONE_MAPPED);
}

TEST(FolderOps, AShareFolderIsReachedOnlyWhileConnected) {
    testing_support::TempDir dir;
    ScopedNetShareFacts saved;
    NetShareFacts facts;
    facts.shares.push_back({u"\\\\srv\\data", dir.path(), u"", u""});
    SetNetShareFacts(facts);
    // The backing folder already exists, so these two failures come from the missing connection
    // alone.
    EXPECT_FALSE(CreateDirectoryW(u"\\\\srv\\data\\new", nullptr));
    EXPECT_FALSE(PathIsDirectoryW(u"\\\\srv\\data"));
    NETRESOURCEW resource{};
    resource.dwType = RESOURCETYPE_DISK;
    resource.lpRemoteName = const_cast<WCHAR*>(u"\\\\srv\\data");
    ASSERT_EQ(WNetAddConnection2W(&resource, nullptr, nullptr, 0), 0u);
    EXPECT_TRUE(PathIsDirectoryW(u"\\\\srv\\data"));
    EXPECT_TRUE(CreateDirectoryW(u"\\\\srv\\data\\new", nullptr));
    EXPECT_FALSE(CreateDirectoryW(u"\\\\srv\\data\\new", nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_TRUE(CreateNewEmptyFileW(u"\\\\srv\\data\\new.dat"));
    EXPECT_FALSE(CreateNewEmptyFileW(u"\\\\srv\\data\\new.dat"));
    EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
    EXPECT_FALSE(DeleteFileW(u"\\\\srv\\data\\new"));  // a folder is not a file
    // The ".." would climb out of the share's folder, so the path is refused even while connected.
    EXPECT_FALSE(CreateDirectoryW(u"\\\\srv\\data\\..\\out", nullptr));
    EXPECT_TRUE(DeleteFileW(u"\\\\srv\\data\\new.dat"));
    EXPECT_TRUE(RemoveDirectoryW(u"\\\\srv\\data\\new"));
    // Everything made through the share has been removed by now, so an empty folder also shows
    // that the refused calls left nothing behind.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    EXPECT_FALSE(CreateDirectoryW(u"C:\\Windows\\new", nullptr));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

}  // namespace
