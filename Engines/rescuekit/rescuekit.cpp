// Stand-in of the rescue-package module: the seven exports over a package
// folder in the installation, each scriptable to fail; "RescueKitControl"
// hands the script and the journal to tests.
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <thread>

#include "MachineFacts.h"
#include "NetShares.h"
#include "RescueKitExports.h"
#include "StandIn.h"
#include "rescuekit/RescueKitControl.h"

namespace fs = std::filesystem;

namespace {

// Win32 system error numbers, handed back from the exports as plain ints, where 0 means success.
constexpr int kInvalidParameter = 87;
constexpr int kFileNotFound = 2;
constexpr int kPathNotFound = 3;
constexpr int kInvalidData = 13;
constexpr int kBadNetPath = 53;
constexpr int kInsufficientBuffer = 122;
constexpr int kCancelled = 1223;
constexpr int kWriteFault = 29;

// Each pair is (total, done), so a download reports a quarter, a half and the whole. g_kit copies
// this list while the globals of this file are built, so it has to stay defined above g_kit.
const std::vector<std::pair<double, double>> kDefaultSteps = {{100, 25}, {100, 50}, {100, 100}};

bool IsArm64Machine() {
    SYSTEM_INFO si{};
    // A failed query counts as not ARM64, and PackageOf then settles on the x64 package.
    return GetNativeSystemInfo(&si) && si.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_ARM64;
}

// The package of (OS kind, bits flag): its file name and WinPE kind.
bool PackageOf(DWORD dwOsKind, DWORD dwBitsFlag, std::string& name, unsigned& kind) {
    if ((dwOsKind != 0 && dwOsKind != 3) || dwBitsFlag > 1) return false;
    // Flag 0 asks for 64 bits, 1 for 32. The machine matters for one pair alone: (3, 0) gives
    // pe4arm64.zip and 37 on ARM64, otherwise pe4x64.zip and 36, while (3, 1) gives pe4x86.zip and
    // 36 on either.
    const bool b64 = dwBitsFlag == 0;
    if (dwOsKind == 0) {
        name = b64 ? "pe3x64.zip" : "pe3x86.zip";
        kind = 35;
    } else if (b64 && IsArm64Machine()) {
        name = "pe4arm64.zip";
        kind = 37;
    } else {
        name = b64 ? "pe4x64.zip" : "pe4x86.zip";
        kind = 36;
    }
    return true;
}

std::string KitFolder() {
    return StandInInstallFolder() + "/RescueKits";
}

bool ReadFile(const std::string& path, std::string& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

bool WriteFile(const std::string& path, const std::string& bytes) {
    std::error_code ec;
    // The error code is not looked at: without the folder the file below cannot be opened, and
    // that gives the false.
    fs::create_directories(fs::path(path).parent_path(), ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    return static_cast<bool>(out);
}

// Unpacks a package's bytes; 0 or the module's error.
int Unpack(const std::string& bytes) {
    // The first blank line ends the header, so the content may hold blank lines of its own.
    const size_t end = bytes.find("\n\n");
    if (bytes.rfind("RSKPACK\n", 0) != 0 || end == std::string::npos) return kInvalidData;
    std::map<std::string, std::string> header;
    // 8 is the length of the "RSKPACK" line with its newline. The last header line ends exactly at
    // `end`, so pos becomes end + 1 there and the loop stops before the content.
    size_t pos = 8;
    while (pos < end) {
        size_t eol = bytes.find('\n', pos);
        const std::string line = bytes.substr(pos, eol - pos);
        const size_t eq = line.find('=');
        if (eq != std::string::npos) header[line.substr(0, eq)] = line.substr(eq + 1);
        pos = eol + 1;
    }
    const std::string content = bytes.substr(end + 2);
    char sum[16];
    std::snprintf(sum, sizeof sum, "%08x", RescuePackageChecksum(content));
    const std::string kind = header["kind"];
    // A missing key reads as an empty text, which matches neither the eight digits nor a kind, so
    // an incomplete header is refused. The kind becomes part of the path below and must be one of
    // the three before that.
    if (header["checksum"] != sum || (kind != "35" && kind != "36" && kind != "37"))
        return kInvalidData;
    return WriteFile(StandInInstallFolder() + "/WinPESource/" + kind + "/sources", content)
               ? 0
               : kWriteFault;
}

// One mutex guards the fields. It is not recursive and is held just for field access, never across
// the progress callback or file work, so a method that has called Enter takes it afresh.
class CRescueKit : public IRescueKitControl {
public:
    void Reset() override {
        std::lock_guard<std::mutex> g(m_lock);
        m_nStopResult = 0;
        m_nStops = 0;
        m_results.clear();
        m_source.clear();
        m_steps = kDefaultSteps;
        m_bBlocks = false;
        m_answers.clear();
        m_calls.clear();
        // With the callback dropped, a later download runs through its steps silently until one is
        // registered again.
        m_pfnProgress = nullptr;
        m_lpContext = nullptr;
    }
    void SetStopResult(int nResult) override {
        std::lock_guard<std::mutex> g(m_lock);
        m_nStopResult = nResult;
    }
    size_t StopCalls() override {
        std::lock_guard<std::mutex> g(m_lock);
        return m_nStops;
    }
    void SetResult(const std::string& exportName, int nResult) override {
        std::lock_guard<std::mutex> g(m_lock);
        m_results[exportName] = nResult;
    }
    void SetSourceFolder(const std::string& folder) override {
        std::lock_guard<std::mutex> g(m_lock);
        m_source = folder;
    }
    void SetProgressSteps(const std::vector<std::pair<double, double>>& steps, bool bBlocks) override {
        std::lock_guard<std::mutex> g(m_lock);
        m_steps = steps;
        m_bBlocks = bBlocks;
    }
    std::vector<int> ProgressAnswers() override {
        std::lock_guard<std::mutex> g(m_lock);
        return m_answers;
    }
    std::vector<RescueKitCall> Calls() override {
        std::lock_guard<std::mutex> g(m_lock);
        return m_calls;
    }

    // Journals the call; true with the scripted code when one is set.
    bool Enter(const char* name, std::vector<double> args, const char* text, int& scripted) {
        std::lock_guard<std::mutex> g(m_lock);
        m_calls.push_back({name, std::move(args), text ? text : ""});
        auto it = m_results.find(name);
        scripted = it == m_results.end() ? 0 : it->second;
        return scripted != 0;
    }

    int SetProgressData(void* lpContext) {
        int r;
        if (Enter("rsk_set_progress_data", {}, nullptr, r)) return r;
        std::lock_guard<std::mutex> g(m_lock);
        m_lpContext = lpContext;
        return 0;
    }
    int RegistProgress(PFN_RSK_PROGRESS pfn) {
        int r;
        if (Enter("rsk_regist_progress_fun", {}, nullptr, r)) return r;
        std::lock_guard<std::mutex> g(m_lock);
        m_pfnProgress = pfn;
        return 0;
    }

    int Download(DWORD dwOsKind, DWORD dwBitsFlag, BYTE cZero) {
        int r;
        if (Enter("rsk_download_packet", {double(dwOsKind), double(dwBitsFlag), double(cZero)},
                  nullptr, r))
            return r;
        std::string name;
        unsigned kind = 0;
        // Checked before the stop flag is touched and the thread is started, so a bad pair reports
        // no progress.
        if (!PackageOf(dwOsKind, dwBitsFlag, name, kind)) return kInvalidParameter;
        bool bStopped = false;
        {
            std::unique_lock<std::mutex> g(m_lock);
            // A stop made before this point does not carry over into this download.
            m_bStop = false;
        }
        // The progress is reported from a thread of the module, as the real
        // one does; it ends before the download returns.
        std::thread reporter([&] {
            std::vector<std::pair<double, double>> steps;
            PFN_RSK_PROGRESS pfn;
            void* lpContext;
            bool bBlocks;
            {
                // The settings are copied once, so changes made while the steps run do not affect
                // this download.
                std::lock_guard<std::mutex> g(m_lock);
                steps = m_steps;
                pfn = m_pfnProgress;
                lpContext = m_lpContext;
                bBlocks = m_bBlocks;
            }
            for (const auto& [total, done] : steps) {
                {
                    std::lock_guard<std::mutex> g(m_lock);
                    if (m_bStop) break;
                }
                // Without a callback no answer is recorded, but each step still looks at the stop
                // flag.
                if (!pfn) continue;
                // Called with the lock free, because the callback may itself call
                // rsk_stop_download, which takes the same lock. The next step then sees the flag
                // and leaves the loop. The answer is only recorded; it does not end the download.
                const int answer = pfn(lpContext, total, done);
                std::lock_guard<std::mutex> g(m_lock);
                m_answers.push_back(answer);
            }
            std::unique_lock<std::mutex> g(m_lock);
            // The predicate also covers a stop that came before the wait began, which would
            // otherwise be missed and leave the thread waiting.
            if (bBlocks) m_cv.wait(g, [&] { return m_bStop; });
            // Read after the last step, so a stop made during the final callback still cancels.
            bStopped = m_bStop;
        });
        // The thread holds references to locals of this call, and bStopped is written without a
        // guard the caller shares, so neither may be used or left behind before the join.
        reporter.join();
        // A cancelled download returns before any file is written, so a package from an earlier
        // one stays as it was.
        if (bStopped) return kCancelled;
        std::string source;
        {
            std::lock_guard<std::mutex> g(m_lock);
            source = m_source;
        }
        std::string bytes;
        // The generated package carries a matching checksum, so Unpack accepts it. A copied one is
        // stored byte for byte, and its format is first checked when it is decompressed.
        if (source.empty())
            bytes = MakeRescuePackage(name, kind, "WinPE sources of " + name + "\n");
        else if (!ReadFile(source + "/" + name, bytes))
            return kFileNotFound;
        return WriteFile(KitFolder() + "/" + name, bytes) ? 0 : kWriteFault;
    }

    int IsExist(DWORD dwOsKind, DWORD dwBitsFlag, BYTE* pExists, char* pszPath) {
        int r;
        if (Enter("rsk_is_exist_packet", {double(dwOsKind), double(dwBitsFlag)}, nullptr, r)) return r;
        if (!pExists || !pszPath) return kInvalidParameter;
        *pExists = 0;
        std::string name;
        unsigned kind = 0;
        if (!PackageOf(dwOsKind, dwBitsFlag, name, kind)) return kInvalidParameter;
        const std::string file = KitFolder() + "/" + name;
        std::error_code ec;
        // An absent package is a success with *pExists 0, and pszPath is then left alone. A folder
        // of that name, or a failed query, counts as absent too.
        if (!fs::is_regular_file(file, ec)) return 0;
        const std::string windows = LinuxToWindowsPath(file);
        // The contract's room, terminator included.
        if (windows.size() + 1 > QM_RESCUEKIT_PATH_BYTES) return kInsufficientBuffer;
        // The path is complete before *pExists turns 1, so an error return past the pointer check
        // leaves the flag at 0.
        std::memcpy(pszPath, windows.c_str(), windows.size() + 1);
        *pExists = 1;
        return 0;
    }

    int Decompress(const char* pszPath) {
        int r;
        if (Enter("rsk_decompress_packet", {}, pszPath, r)) return r;
        if (!pszPath) return kInvalidParameter;
        std::u16string wide;
        if (!Utf8ToWideExact(pszPath, wide)) return kInvalidParameter;
        std::string linux;
        // The literals are two single backslashes, the start of a network path such as
        // \\server\share\pe4x64.zip. These are looked up among the connected shares, other paths
        // by the drive mapping, and each way has its own error code.
        if (wide.size() >= 2 && wide[0] == u'\\' && wide[1] == u'\\') {
            if (!ResolveConnectedSharePath(wide, linux)) return kBadNetPath;
        } else if (!WindowsToLinuxPath(pszPath, linux)) {
            return kPathNotFound;
        }
        std::string bytes;
        if (!ReadFile(linux, bytes)) return kFileNotFound;
        return Unpack(bytes);
    }

    int InstallDriver(DWORD dwBits32) {
        int r;
        // There is nothing to install: the answer is the scripted code, or 0 without one.
        Enter("rsk_install_driver", {double(dwBits32)}, nullptr, r);
        return r;
    }

    int Stop() {
        // Enter is not used here, so the answer comes from SetStopResult and not from SetResult.
        // The flag is set whatever that answer is, and the call is counted even when no download
        // runs.
        std::lock_guard<std::mutex> g(m_lock);
        m_calls.push_back({"rsk_stop_download", {}, ""});
        ++m_nStops;
        m_bStop = true;
        m_cv.notify_all();
        return m_nStopResult;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_cv;
    int m_nStopResult = 0;
    size_t m_nStops = 0;
    std::map<std::string, int> m_results;
    std::string m_source;
    std::vector<std::pair<double, double>> m_steps = kDefaultSteps;
    bool m_bBlocks = false;
    // Cleared by Download, set by Stop; it both breaks the step loop and releases a blocked
    // reporter.
    bool m_bStop = false;
    std::vector<int> m_answers;
    std::vector<RescueKitCall> m_calls;
    PFN_RSK_PROGRESS m_pfnProgress = nullptr;
    void* m_lpContext = nullptr;
};

// The single instance behind the exports and the test control, so a script set through one is seen
// by the other.
CRescueKit g_kit;

}  // namespace

extern "C" QM_API int rsk_set_progress_data(void* lpContext) {
    return g_kit.SetProgressData(lpContext);
}
extern "C" QM_API int rsk_regist_progress_fun(PFN_RSK_PROGRESS pfn) {
    return g_kit.RegistProgress(pfn);
}
extern "C" QM_API int rsk_download_packet(DWORD dwOsKind, DWORD dwBitsFlag, BYTE cZero) {
    return g_kit.Download(dwOsKind, dwBitsFlag, cZero);
}
extern "C" QM_API int rsk_is_exist_packet(DWORD dwOsKind, DWORD dwBitsFlag, BYTE* pExists,
                                          char* pszPath) {
    return g_kit.IsExist(dwOsKind, dwBitsFlag, pExists, pszPath);
}
extern "C" QM_API int rsk_decompress_packet(const char* pszPath) {
    return g_kit.Decompress(pszPath);
}
extern "C" QM_API int rsk_install_driver(DWORD dwBits32) {
    return g_kit.InstallDriver(dwBits32);
}
extern "C" QM_API int rsk_stop_download() {
    return g_kit.Stop();
}

// The object is static: callers borrow the pointer and must not delete it.
extern "C" QM_API IRescueKitControl* RescueKitControl() {
    return &g_kit;
}
