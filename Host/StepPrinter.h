// What the host's roads print: each step with its result code and text,
// lines of information, a progress bar (redrawn in place on a terminal)
// and the final result, as text lines prefixed by the road's name or, with
// --json, as one JSON object a line. Used from the host's main thread.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <string>
#include <utility>

#include "HostJson.h"
#include "HostSession.h"
#include "IUICommon.h"
#include "Platform.h"
#include "ProgressInfo.h"
#include "QMResult.h"

constexpr int kBarWidth = 30;

inline std::string GuidText(const GUID& g) {
    return FormatNarrowString("{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1,
                              g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3],
                              g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
}

// The GUID of a text as GuidText writes it (either letter case); false for
// any other text.
inline bool ParseGuidText(const std::string& text, GUID& g) {
    static const char kShape[] = "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}";
    if (text.size() != sizeof kShape - 1) return false;
    BYTE digits[16] = {};
    size_t n = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (kShape[i] != 'X') {
            if (c != kShape[i]) return false;
            continue;
        }
        int v = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                       : -1;
        if (v < 0) return false;
        digits[n / 2] = static_cast<BYTE>(digits[n / 2] << 4 | v);
        ++n;
    }
    g.Data1 = DWORD{digits[0]} << 24 | DWORD{digits[1]} << 16 | DWORD{digits[2]} << 8 | digits[3];
    g.Data2 = static_cast<uint16_t>(digits[4] << 8 | digits[5]);
    g.Data3 = static_cast<uint16_t>(digits[6] << 8 | digits[7]);
    for (int i = 0; i < 8; ++i) g.Data4[i] = digits[8 + i];
    return true;
}

// Prints the steps of one road, as text or as one JSON object a line.
class StepPrinter {
public:
    StepPrinter(CHostSession& session, std::string road, bool bJson)
        : m_session(session), m_road(std::move(road)), m_bJson(bJson) {
        m_bTerminal = !bJson && isatty(STDOUT_FILENO);
        if (bJson) session.SetJsonMessages(true);
    }

    // A step and its result code: 0 when it succeeded, else the code.
    DWORD Step(const std::string& step, DWORD dwCode) {
        EndBar();
        const std::string text = m_session.ErrorText(dwCode);
        if (m_bJson) {
            std::printf("{\"step\":%s,\"code\":%u,\"text\":%s}\n", JsonString(step).c_str(), dwCode,
                        JsonString(text).c_str());
        } else {
            std::printf("%s: %s: 0x%08X %s\n", m_road.c_str(), step.c_str(), dwCode, text.c_str());
        }
        std::fflush(stdout);
        return QMSucceeded(dwCode) ? 0 : dwCode;
    }
    // A line of information (text mode only).
    void Info(const std::string& line) {
        if (!m_bJson) std::printf("%s: %s\n", m_road.c_str(), line.c_str());
    }
    // The image file, shown as a line and in the final object.
    void Image(const std::string& path) {
        m_image = path;
        Info("image " + path);
    }
    // The progress of the task: a bar redrawn in place on a terminal, a line
    // per change elsewhere.
    void Progress(const _QM_PROGRESS_INFO& info) {
        if (info.dwPercent == m_dwLastPercent && info.dwState == m_dwLastState) return;
        m_dwLastPercent = info.dwPercent;
        m_dwLastState = info.dwState;
        const DWORD dwPercent = info.dwPercent > 100 ? 100 : info.dwPercent;
        if (m_bJson) {
            std::printf("{\"step\":\"progress\",\"percent\":%u,\"state\":%u,\"elapsedMs\":%u}\n",
                        dwPercent, info.dwState, info.dwElapsedMs);
        } else {
            const int filled = static_cast<int>(dwPercent) * kBarWidth / 100;
            std::printf("%s[%.*s%*s] %3u%% %s%s", m_bTerminal ? "\r" : "", filled,
                        "##############################", kBarWidth - filled, "", dwPercent,
                        StateName(info.dwState), m_bTerminal ? "" : "\n");
            m_bOpenBar = m_bTerminal;
        }
        std::fflush(stdout);
    }
    // The last object or line of a road without a task: the result, its
    // text and, in JSON, the members given (",\"name\":value..." or "").
    void FinalResult(DWORD dwResult, const std::string& jsonMembers = std::string()) {
        EndBar();
        const std::string text = m_session.ErrorText(dwResult);
        if (m_bJson) {
            std::printf("{\"result\":%u,\"text\":%s%s}\n", dwResult, JsonString(text).c_str(),
                        jsonMembers.c_str());
        } else {
            std::printf("%s: result 0x%08X %s\n", m_road.c_str(), dwResult, text.c_str());
        }
        std::fflush(stdout);
    }
    // The last object or line: the result, its text and the task.
    void Final(DWORD dwResult, const GUID& taskId, bool bHaveTask) {
        EndBar();
        const std::string text = m_session.ErrorText(dwResult);
        if (m_bJson) {
            std::printf("{\"result\":%u,\"text\":%s,\"taskId\":%s,\"image\":%s}\n", dwResult,
                        JsonString(text).c_str(),
                        bHaveTask ? JsonString(GuidText(taskId)).c_str() : "null",
                        m_image.empty() ? "null" : JsonString(m_image).c_str());
        } else {
            std::printf("%s: result 0x%08X %s\n", m_road.c_str(), dwResult, text.c_str());
        }
        std::fflush(stdout);
    }

private:
    static const char* StateName(DWORD dwState) {
        switch (dwState) {
            case QM_PROGRESS_NOT_STARTED:
                return "waiting";
            case QM_PROGRESS_RUNNING:
                return "running";
            case QM_PROGRESS_FINISHED:
                return "finished";
            default:
                return "";
        }
    }
    void EndBar() {
        if (m_bOpenBar) std::printf("\n");
        m_bOpenBar = false;
    }

    CHostSession& m_session;
    std::string m_road;
    bool m_bJson;
    bool m_bTerminal = false;
    bool m_bOpenBar = false;
    DWORD m_dwLastPercent = 0xFFFFFFFFu;
    DWORD m_dwLastState = 0xFFFFFFFFu;
    std::string m_image;
};

// Makes the road's feature object (I::kTypeId, or another id of I) through
// the root object. When it cannot be made: null, the step and the final
// result printed, and the code in dwResult.
template <class I>
I* MakeFeature(CHostSession& session, StepPrinter& out, DWORD& dwResult,
               DWORD dwTypeId = I::kTypeId) {
    void* pObject = nullptr;
    dwResult = session.Root()->CreateObject(dwTypeId, &pObject);
    if (out.Step("CreateObject", dwResult) || !pObject) {
        if (!dwResult) dwResult = QMMakeResult(0, QMERR_NO_CREATOR);
        out.FinalResult(dwResult);
        return nullptr;
    }
    return static_cast<I*>(pObject);
}

// Asks the object's progress (IUICommon slot 15) every dwIntervalMs until
// the back end reports the operation finished, showing each change: the
// operation's result, or the code of the query that failed.
inline DWORD FollowProgress(IUICommon* pObject, const GUID& taskId, DWORD dwIntervalMs,
                            StepPrinter& out) {
    constexpr DWORD kVersionStamp = 6000000;
    for (;;) {
        _QM_PROGRESS_INFO progress{};
        const DWORD code = pObject->GetProgressInfo(taskId, progress, kVersionStamp, 0, nullptr);
        if (!QMSucceeded(code)) return out.Step("GetProgressInfo", code);
        out.Progress(progress);
        if (progress.dwState == QM_PROGRESS_FINISHED) return progress.dwResult;
        if (dwIntervalMs) Sleep(dwIntervalMs);
    }
}
