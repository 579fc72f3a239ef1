/*
 * Keeps one process-wide table of variables behind Windows-style calls and whole-block calls. The
 * public functions check arguments and set the last error; the table object folds names, locks and
 * copies, and reports only through its results. Names are folded before the lock is taken, so the
 * lock covers just the work on the map. Blocks go in and out as copies, so a caller can save the
 * state and put it back later.
 */
#include "Environment.h"

#include <map>
#include <mutex>

#include "Module.h"
#include "WideString.h"

namespace {

struct Variable {
    std::u16string name;  // as first set
    std::u16string value;
};

bool IsValidName(std::u16string_view name) {
    return !name.empty() && name.find(u'=') == std::u16string_view::npos;
}

class Environment {
public:
    Environment() { Replace(DefaultEnvironment()); }

    // Builds the new map before taking the lock and swaps it in, so a reader sees the old set or
    // the new one, not a mixture. A later duplicate replaces the spelling as well as the value:
    // Path=a followed by PATH=b leaves PATH=b.
    void Replace(const EnvironmentBlock& block) {
        std::map<std::u16string, Variable> vars;
        for (const auto& [name, value] : block) {
            if (!IsValidName(name) || value.size() > ENVIRONMENT_VALUE_MAX) continue;
            vars[WideFoldCase(name)] = Variable{name, value};
        }
        std::lock_guard<std::mutex> g(m_lock);
        m_vars.swap(vars);
    }
    EnvironmentBlock Block() {
        EnvironmentBlock out;
        std::lock_guard<std::mutex> g(m_lock);
        for (const auto& [key, v] : m_vars) out.emplace_back(v.name, v.value);
        return out;
    }
    bool Get(std::u16string_view name, std::u16string& value) {
        const std::u16string key = WideFoldCase(name);
        std::lock_guard<std::mutex> g(m_lock);
        auto it = m_vars.find(key);
        if (it == m_vars.end()) return false;
        value = it->second.value;
        return true;
    }
    // Copies into the caller's buffer under the lock, so that the length
    // answered and the text copied are of one value.
    DWORD CopyTo(std::u16string_view name, WCHAR* buffer, DWORD size, bool& found) {
        const std::u16string key = WideFoldCase(name);
        std::lock_guard<std::mutex> g(m_lock);
        auto it = m_vars.find(key);
        found = it != m_vars.end();
        if (!found) return 0;
        return CopySizedText(it->second.value, buffer, size);
    }
    // Overwriting touches just the value, so setting PATH where Path exists keeps the spelling
    // Path. Removing a name that is not there does nothing, and a removed name that is set again
    // takes the new spelling.
    void Set(std::u16string_view name, const WCHAR* value) {
        std::u16string key = WideFoldCase(name);
        std::lock_guard<std::mutex> g(m_lock);
        if (!value) {
            m_vars.erase(key);
            return;
        }
        auto it = m_vars.find(key);
        if (it == m_vars.end())
            m_vars.emplace(std::move(key), Variable{std::u16string(name), value});
        else
            it->second.value = value;
    }

private:
    std::mutex m_lock;
    std::map<std::u16string, Variable> m_vars;  // by folded name; guarded by m_lock
};

// Built once at first use, even when threads race for it, so it does not depend on the order in
// which other files' statics start.
Environment& TheEnvironment() {
    static Environment e;
    return e;
}

}  // namespace

EnvironmentBlock DefaultEnvironment() {
    return {
        {u"ALLUSERSPROFILE", u"C:\\ProgramData"},
        {u"APPDATA", u"C:\\Users\\User\\AppData\\Roaming"},
        {u"COMPUTERNAME", u"WORKSTATION"},
        {u"HOMEDRIVE", u"C:"},
        {u"HOMEPATH", u"\\Users\\User"},
        {u"LOCALAPPDATA", u"C:\\Users\\User\\AppData\\Local"},
        {u"PROCESSOR_ARCHITECTURE", u"AMD64"},
        {u"ProgramData", u"C:\\ProgramData"},
        {u"ProgramFiles", u"C:\\Program Files"},
        {u"SystemDrive", u"C:"},
        {u"SystemRoot", u"C:\\Windows"},
        {u"TEMP", u"C:\\Users\\User\\AppData\\Local\\Temp"},
        {u"TMP", u"C:\\Users\\User\\AppData\\Local\\Temp"},
        {u"USERNAME", u"User"},
        {u"USERPROFILE", u"C:\\Users\\User"},
        {u"windir", u"C:\\Windows"},
    };
}

EnvironmentBlock GetEnvironmentBlock() {
    return TheEnvironment().Block();
}

void SetEnvironmentBlock(const EnvironmentBlock& block) {
    TheEnvironment().Replace(block);
}

void ResetEnvironment() {
    SetEnvironmentBlock(DefaultEnvironment());
}

DWORD GetEnvironmentVariableW(const WCHAR* lpName, WCHAR* lpBuffer, DWORD nSize) {
    if (!lpName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // The flag, not the length, marks a missing variable: an empty value also has length 0 but
    // must not set ERROR_ENVVAR_NOT_FOUND.
    bool found = false;
    DWORD n = TheEnvironment().CopyTo(WideView(lpName), lpBuffer, nSize, found);
    if (!found) SetLastError(ERROR_ENVVAR_NOT_FOUND);
    return n;
}

BOOL SetEnvironmentVariableW(const WCHAR* lpName, const WCHAR* lpValue) {
    const std::u16string_view name = WideView(lpName);
    // The scan is bounded at 32768 characters, just enough to tell a value of 32767, which passes,
    // from a longer one.
    if (!IsValidName(name) || (lpValue && WideLengthBounded(lpValue, ENVIRONMENT_VALUE_MAX + 1) >
                                              ENVIRONMENT_VALUE_MAX)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    TheEnvironment().Set(name, lpValue);
    return TRUE;
}

// Sets no last error itself, and leaves value as it was when the answer is false.
bool GetEnvironmentValue(const WCHAR* lpName, std::u16string& value) {
    return lpName && TheEnvironment().Get(WideView(lpName), value);
}
