// Stand-in of the logger module: keeps every line where a test can read it
// and appends it to "CodeLog.log" in the installation folder.
#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "CodeLog/CodeLogControl.h"
#include "ILog.h"
#include "StandIn.h"

namespace {

// Formats each record handed to Write, keeps it in a list and appends it to a text file. One
// global object is both the logger that the creator hands out and the control interface a test
// reads, so both see the same list. A single mutex guards that list and the file.
class CStandInLog : public ILog, public ICodeLogControl {
public:
    DWORD Release() override { return 0; }
    DWORD AddRef() override { return 0; }
    // Never writes *pp: a caller gets 6, or 10 for a null pp, and must not use the pointer.
    DWORD QueryInterface(DWORD, void** pp) override { return pp ? 6 : 10; }
    DWORD Reserved4() override { return 0; }
    DWORD Reserved5() override { return 0; }
    DWORD Write(DWORD level, DWORD module, const WCHAR* record, ...) override {
        va_list ap;
        va_start(ap, record);
        std::u16string text = FormatWideStringV(record, ap);
        va_end(ap);
        CodeLogLine line{level, module, record ? std::u16string(record) : std::u16string(),
                         WideToUtf8(text)};
        // Taken after formatting; it spans the file and the list so that both keep the same order.
        std::lock_guard<std::mutex> g(m_lock);
        // Has to precede the push_back, which moves the line away.
        AppendToFile(line);
        m_lines.push_back(std::move(line));
        return 0;
    }
    std::vector<CodeLogLine> Lines() override {
        std::lock_guard<std::mutex> g(m_lock);
        return m_lines;
    }
    void Clear() override {
        std::lock_guard<std::mutex> g(m_lock);
        m_lines.clear();
    }

private:
    void AppendToFile(const CodeLogLine& line) {
        std::string folder = StandInInstallFolder();
        // Without a folder the line is kept in memory only.
        if (folder.empty()) return;
        if (FILE* f = std::fopen((folder + "/CodeLog.log").c_str(), "a")) {
            std::fprintf(f, "[%u/%u] %s\n", line.dwLevel, line.dwModule, line.text.c_str());
            std::fclose(f);
        }
    }
    std::mutex m_lock;
    std::vector<CodeLogLine> m_lines;
};

CStandInLog g_log;

ILog* MakeLog() { return &g_log; }
CStandInCreator<ILog, ILog* (*)()> g_creator(CODELOG_OBJECT_ID, &MakeLog);

}  // namespace

extern "C" QM_API DWORD QMCreateObject(DWORD dwVersion, DWORD dwObjectId, void** ppOut) {
    if (!ppOut) return 9;
    // *ppOut is written only once all three checks have passed.
    if (dwVersion > QM_FACTORY_VERSION) return 2;
    if (dwObjectId != CODELOG_OBJECT_ID) return 6;
    *ppOut = static_cast<IQmCreator*>(&g_creator);
    return 0;
}

extern "C" QM_API ICodeLogControl* CodeLogControl() { return &g_log; }
