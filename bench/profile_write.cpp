// Setting one key of a profile file of 1,000 sections (about 60 KB), as the
// rescue image's build record is written: the file read, the key replaced
// in its section, the file replaced in one step. The key sits in the first,
// the middle or the last section, or is new.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "Platform.h"

namespace {

constexpr int kSections = 1000;

void WriteProfile(const std::string& path) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (int i = 0; i < kSections; ++i)
        out << "[section" << i << "]\r\nname=value " << i << "\r\nrecord=" << i << "\r\n\r\n";
}

void BM_SetKey(benchmark::State& state) {
    std::string folder = (std::filesystem::temp_directory_path() / "profile-bench-XXXXXX").string();
    if (!mkdtemp(folder.data())) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::string linux = folder + "/profile.ini";
    WriteProfile(linux);
    const std::u16string file = Utf8ToWide(LinuxToWindowsPath(linux));
    const int which = static_cast<int>(state.range(0));
    const std::u16string section =
        which < 0 ? u"winpe" : Utf8ToWide("section" + std::to_string(which));
    int n = 0;
    for (auto _ : state) {
        const std::u16string value = Utf8ToWide(std::to_string(n++ % 3));
        if (!WritePrivateProfileStringW(section.c_str(), u"record", value.c_str(), file.c_str()))
            state.SkipWithError("write failed");
    }
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_SetKey)->Arg(0)->Arg(kSections / 2)->Arg(kSections - 1)->Arg(-1);

}  // namespace

BENCHMARK_MAIN();
