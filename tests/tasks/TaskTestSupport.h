// Helpers of the task-file and converter suites: an installation in a
// temporary folder (host executable, "Schedule" folder, lock folder), the
// stand-ins' controls, and byte-wise access to records held as byte vectors.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "CmdPack/SimControl.h"
#include "CodeLog/CodeLogControl.h"
#include "Platform.h"
#include "TaskRecords.h"
#include "TestSupport.h"
#include "ZUZeradiroVuve/ZUZeradiroVuveControl.h"
#include "frame/TaskFile.h"

namespace tasks_test {

using Bytes = std::vector<uint8_t>;

inline ISimControl* Sim() {
    static auto fn =
        testing_support::StandInExport<PFN_CmdPackControl>("CmdPack", "CmdPackControl");
    return fn ? fn() : nullptr;
}
inline IZUZeradiroVuveControl* Compressor() {
    static auto fn = testing_support::StandInExport<PFN_ZUZeradiroVuveControl>(
        "ZUZeradiroVuve", "ZUZeradiroVuveControl");
    return fn ? fn() : nullptr;
}
inline ICodeLogControl* Log() {
    static auto fn =
        testing_support::StandInExport<PFN_CodeLogControl>("CodeLog", "CodeLogControl");
    return fn ? fn() : nullptr;
}

inline DWORD U32(const Bytes& b, size_t at) {
    DWORD v = 0;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}
inline void PutU32(Bytes& b, size_t at, DWORD v) {
    std::memcpy(b.data() + at, &v, 4);
}
inline WORD U16(const Bytes& b, size_t at) {
    WORD v = 0;
    std::memcpy(&v, b.data() + at, 2);
    return v;
}
inline void PutU16(Bytes& b, size_t at, WORD v) {
    std::memcpy(b.data() + at, &v, 2);
}
// Writes a text and its terminator at a byte offset.
inline void PutText(Bytes& b, size_t at, const std::u16string& s) {
    std::memcpy(b.data() + at, s.c_str(), (s.size() + 1) * 2);
}
// Writes a text without a terminator.
inline void PutRaw(Bytes& b, size_t at, const std::u16string& s) {
    std::memcpy(b.data() + at, s.data(), s.size() * 2);
}
// The text at a byte offset, read no further than `cch` characters.
inline std::u16string Text(const Bytes& b, size_t at, size_t cch) {
    std::u16string s;
    for (size_t i = 0; i < cch; ++i) {
        const WORD c = U16(b, at + 2 * i);
        if (!c) break;
        s.push_back(c);
    }
    return s;
}
inline Bytes ToBytes(const void* p, size_t cb) {
    return Bytes(static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + cb);
}

inline Bytes ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}
inline bool WriteFile(const std::string& path, const Bytes& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(f);
}

inline GUID MakeGuid(DWORD first) {
    GUID g{};
    g.Data1 = first;
    return g;
}

// An extra-info record with its three texts and the reserved part zero.
inline _QM_TASK_EXTRA_INFO ExtraInfo(const std::u16string& a, const std::u16string& b,
                                     const std::u16string& c) {
    _QM_TASK_EXTRA_INFO r;
    std::memset(&r, 0, sizeof r);
    std::memcpy(r.szExtraA, a.c_str(), (a.size() + 1) * 2);
    std::memcpy(r.szExtraB, b.c_str(), (b.size() + 1) * 2);
    std::memcpy(r.szExtraC, c.c_str(), (c.size() + 1) * 2);
    return r;
}

// An installation in a temporary folder: the host executable at
// <root>/bin/conductor-host, its "Schedule" folder, and the lock folder of
// the global mutexes at <root>/locks. Put back at the end.
class InstallationTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir_.path().empty());
        bin_ = dir_.path() + "/bin";
        schedule_ = bin_ + "/Schedule";
        ASSERT_TRUE(std::filesystem::create_directories(schedule_));
        SetHostExecutablePath(bin_ + "/conductor-host");
        SetGlobalMutexFolder(dir_.path() + "/locks");
    }
    void TearDown() override {
        SetGlobalMutexFolder("");
        SetHostExecutablePath("");
    }

    // The Linux path of a task's file.
    std::string FileOf(const GUID& id) {
        WCHAR path[MAX_PATH];
        std::string linux;
        if (!BuildTaskFilePath(id, path, MAX_PATH)) return std::string();
        WindowsToLinuxPath(WideToUtf8(WideView(path)), linux);
        return linux;
    }
    size_t FilesInSchedule() {
        size_t n = 0;
        for (auto it = std::filesystem::directory_iterator(schedule_);
             it != std::filesystem::directory_iterator(); ++it)
            ++n;
        return n;
    }

    testing_support::TempDir dir_;
    std::string bin_;
    std::string schedule_;
};

}  // namespace tasks_test
