// The fixture of the folder tree suites: a folder tree over a command pack
// of the simulated back end, a fixed clock (UTC + 2 hours), the model's
// folders, and readers of the batch requests the back end journaled.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/BaseTestSupport.h"
#include "files/Win32FolderTree.h"

namespace folder_test {

using base_test::Sim;
using base_test::U32At;

constexpr DWORD kStamp = 6000000;
constexpr size_t kHeader = 12;  // the journaled size header before a request

// 2024-03-01 10:00:00 UTC as a file time and in seconds since 1970.
constexpr UINT64 kFileTime = 133537608000000000ull;
constexpr INT64 kUnixTime = 1709287200;

inline std::u16string Str(const WCHAR* p) {
    return p ? std::u16string(p) : std::u16string(u"<null>");
}

// A wide text journaled at a byte offset, read no further than cchMax.
inline std::u16string TextAt(const std::vector<uint8_t>& bytes, size_t at, size_t cchMax) {
    std::u16string s;
    for (size_t i = 0; i < cchMax && at + 2 * i + 1 < bytes.size(); ++i) {
        char16_t c;
        std::memcpy(&c, bytes.data() + at + 2 * i, 2);
        if (!c) break;
        s.push_back(c);
    }
    return s;
}

inline std::u16string NumberedName(size_t i) {
    std::u16string s = u"f";
    for (char c : std::to_string(i)) s.push_back(char16_t(c));
    return s;
}

// Files "f0", "f1", ... of sizes 0, 1, ...
inline std::vector<SimFolderEntry> NumberedFiles(size_t n) {
    std::vector<SimFolderEntry> out;
    for (size_t i = 0; i < n; ++i)
        out.push_back({NumberedName(i), 0x20, i, kFileTime, kFileTime, kFileTime});
    return out;
}

// A batch reply of the back end's: {count word, these records}.
inline std::vector<uint8_t> BatchReply(DWORD dwCount,
                                       const std::vector<WIN32_FIND_DATAW>& records) {
    std::vector<uint8_t> reply(4 + records.size() * sizeof(WIN32_FIND_DATAW));
    std::memcpy(reply.data(), &dwCount, 4);
    if (!records.empty())
        std::memcpy(reply.data() + 4, records.data(), records.size() * sizeof(WIN32_FIND_DATAW));
    return reply;
}

inline WIN32_FIND_DATAW Record(std::u16string_view name, DWORD dwAttributes = 0x20) {
    WIN32_FIND_DATAW r{};
    r.dwFileAttributes = dwAttributes;
    std::memcpy(r.cFileName, name.data(), std::min<size_t>(name.size(), MAX_PATH) * 2);
    return r;
}

class FolderTreeTest : public base_test::BackEndTest {
protected:
    void SetUp() override {
        BackEndTest::SetUp();
        if (HasFatalFailure()) return;
        clock_.SetUtcOffsetMinutes(120);
        obj_ = new CWin32FolderTree;
        InitFeature(obj_);
    }
    void TearDown() override {
        if (obj_) obj_->Release();
        BackEndTest::TearDown();
    }
    SimFolderModel& Folders() { return Sim()->Machine().folders; }
    // Names of every entry from MoveFirst until MoveNext stops; its last code.
    std::vector<std::u16string> Walk(DWORD* pEnd) {
        std::vector<std::u16string> names;
        DWORD code = obj_->MoveFirst(kStamp);
        while (code == 0) {
            names.push_back(Str(obj_->GetName()));
            code = obj_->MoveNext(kStamp);
        }
        *pEnd = code;
        return names;
    }

    FakeClock clock_;
    ScopedClock scoped_{&clock_};
    CWin32FolderTree* obj_ = nullptr;
};

}  // namespace folder_test
