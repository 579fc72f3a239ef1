/*
 * Answers registry opens and queries from an in-memory map of values, with a second map from
 * handle numbers to open key paths. Root, path and name form the map key, the last two normalised
 * so that different spellings meet in one entry. Keys are not stored by themselves: opening one
 * below a root searches the values for that path or something under it. A handle remembers just
 * its root and path, and each query looks the value up again, so edits to the facts show through
 * open handles. RegGetValueW is built on the other calls, each taking the lock by itself.
 */
#include "Registry.h"

#include <cstring>
#include <map>
#include <mutex>
#include <tuple>

#include "Module.h"
#include "Sync.h"
#include "WideString.h"

namespace {

bool IsRoot(HKEY h) {
    return h == HKEY_CLASSES_ROOT || h == HKEY_CURRENT_USER || h == HKEY_LOCAL_MACHINE;
}

// A key path without empty components ("Environment\" is "Environment"),
// folded to lower case.
std::u16string NormaliseKey(std::u16string_view path) {
    // The scan takes the text between backslashes and skips empty pieces: "\Software\\App\"
    // becomes "software\app". A path of backslashes alone gives an empty key, which stands for the
    // root itself.
    std::u16string out;
    size_t i = 0;
    while (i < path.size()) {
        size_t end = path.find(u'\\', i);
        if (end == std::u16string_view::npos) end = path.size();
        if (end > i) {
            if (!out.empty()) out += u'\\';
            out.append(path.substr(i, end - i));
        }
        i = end + 1;
    }
    return WideFoldCase(out);
}

struct OpenKey {
    HKEY hRoot;
    std::u16string key;  // normalised
};

using ValueKey = std::tuple<uintptr_t, std::u16string, std::u16string>;  // root, key, name

class Registry {
public:
    Registry() { Replace(DefaultRegistryFacts()); }

    void Replace(const std::vector<RegistryValueFact>& facts) {
        std::map<ValueKey, RegistryValueFact> values;
        for (const auto& f : facts)
            if (IsRoot(f.hRoot)) values[KeyOf(f.hRoot, f.key, f.name)] = f;
        // The new map is complete before the lock is taken, so readers wait just for the swap. It
        // was declared ahead of the guard, so the old entries it then holds are destroyed after
        // the unlock.
        std::lock_guard<std::mutex> g(m_lock);
        m_values.swap(values);
    }
    std::vector<RegistryValueFact> Facts() {
        std::vector<RegistryValueFact> out;
        std::lock_guard<std::mutex> g(m_lock);
        for (const auto& [k, f] : m_values) out.push_back(f);
        return out;
    }
    void SetValue(const RegistryValueFact& f) {
        if (!IsRoot(f.hRoot)) return;
        std::lock_guard<std::mutex> g(m_lock);
        m_values[KeyOf(f.hRoot, f.key, f.name)] = f;
    }
    // Taking away the last value at or below a key makes that key vanish for later opens.
    bool RemoveValue(HKEY hRoot, std::u16string_view key, std::u16string_view name) {
        std::lock_guard<std::mutex> g(m_lock);
        return m_values.erase(KeyOf(hRoot, key, name)) > 0;
    }

    LSTATUS Open(HKEY hKey, std::u16string_view sub, HKEY* phk) {
        std::lock_guard<std::mutex> g(m_lock);
        OpenKey base;
        if (!Resolve(hKey, base)) return ERROR_INVALID_HANDLE;
        std::u16string key = base.key;
        const std::u16string rest = NormaliseKey(sub);
        if (!rest.empty()) key = key.empty() ? rest : key + u'\\' + rest;
        if (!ExistsLocked(base.hRoot, key)) return ERROR_FILE_NOT_FOUND;
        // The first handle is 0x1004, the next 0x1008; closing one does not put its number back in
        // use.
        m_nextHandle += 4;
        m_open[m_nextHandle] = OpenKey{base.hRoot, key};
        *phk = reinterpret_cast<HKEY>(m_nextHandle);
        return ERROR_SUCCESS;
    }
    LSTATUS Close(HKEY hKey) {
        if (IsRoot(hKey)) return ERROR_SUCCESS;
        std::lock_guard<std::mutex> g(m_lock);
        return m_open.erase(reinterpret_cast<uintptr_t>(hKey)) ? ERROR_SUCCESS
                                                               : ERROR_INVALID_HANDLE;
    }
    LSTATUS Query(HKEY hKey, std::u16string_view name, DWORD* pType, BYTE* pData, DWORD* pcb) {
        std::lock_guard<std::mutex> g(m_lock);
        OpenKey k;
        if (!Resolve(hKey, k)) return ERROR_INVALID_HANDLE;
        auto it = m_values.find(
            ValueKey{reinterpret_cast<uintptr_t>(k.hRoot), k.key, WideFoldCase(name)});
        if (it == m_values.end()) return ERROR_FILE_NOT_FOUND;
        const RegistryValueFact& f = it->second;
        if (f.data.size() > 0xFFFFFFFFu) return ERROR_MORE_DATA;
        const DWORD size = static_cast<DWORD>(f.data.size());
        // Written before the size test, so a caller told ERROR_MORE_DATA still learns the type.
        if (pType) *pType = f.dwType;
        if (!pData) {
            if (pcb) *pcb = size;
            return ERROR_SUCCESS;
        }
        // pcb is not null here: RegQueryValueExW turns away a buffer without a size.
        if (*pcb < size) {
            *pcb = size;
            return ERROR_MORE_DATA;
        }
        // An empty vector may have a null data(), which memcpy must not be given even for 0 bytes.
        if (size) std::memcpy(pData, f.data.data(), size);
        *pcb = size;
        return ERROR_SUCCESS;
    }

private:
    static ValueKey KeyOf(HKEY hRoot, std::u16string_view key, std::u16string_view name) {
        return ValueKey{reinterpret_cast<uintptr_t>(hRoot), NormaliseKey(key), WideFoldCase(name)};
    }
    // The caller must hold m_lock, which is not recursive. The entry is copied out, so the result
    // does not depend on the map afterwards.
    bool Resolve(HKEY h, OpenKey& out) {
        if (IsRoot(h)) {
            out = OpenKey{h, std::u16string()};
            return true;
        }
        auto it = m_open.find(reinterpret_cast<uintptr_t>(h));
        if (it == m_open.end()) return false;
        out = it->second;
        return true;
    }
    bool ExistsLocked(HKEY hRoot, const std::u16string& key) {
        // A root exists even when the store is empty.
        if (key.empty()) return true;
        const uintptr_t root = reinterpret_cast<uintptr_t>(hRoot);
        // Values sort by root, then path, so the paths starting with key follow one another from
        // here. Siblings can come in between: for "app", the path "app-old" sorts before
        // "app\data" because '-' is below '\'. A mere prefix match therefore moves on, and the
        // scan stops at the first path without the prefix.
        for (auto it = m_values.lower_bound(ValueKey{root, key, std::u16string()});
             it != m_values.end() && std::get<0>(it->first) == root; ++it) {
            const std::u16string& k = std::get<1>(it->first);
            if (k.compare(0, key.size(), key) != 0) break;
            if (k.size() == key.size() || k[key.size()] == u'\\') return true;
        }
        return false;
    }

    std::mutex m_lock;
    std::map<ValueKey, RegistryValueFact> m_values;  // guarded by m_lock
    std::map<uintptr_t, OpenKey> m_open;             // guarded by m_lock
    uintptr_t m_nextHandle = 0x1000;                 // guarded by m_lock
};

Registry& TheRegistry() {
    static Registry r;
    return r;
}

}  // namespace

std::vector<BYTE> RegistryTextBytes(std::u16string_view text) {
    // The extra character stays zero and is the terminator: "AMD64" takes (5 + 1) * 2 = 12 bytes.
    std::vector<BYTE> bytes((text.size() + 1) * sizeof(WCHAR), 0);
    if (!text.empty()) std::memcpy(bytes.data(), text.data(), text.size() * sizeof(WCHAR));
    return bytes;
}

std::vector<RegistryValueFact> DefaultRegistryFacts() {
    // The variable is stored unexpanded; as REG_EXPAND_SZ these two can be read with
    // RegQueryValueExW, but RegGetValueW refuses them.
    const std::u16string temp = u"%USERPROFILE%\\AppData\\Local\\Temp";
    return {
        {HKEY_CURRENT_USER, u"Environment", u"TEMP", REG_EXPAND_SZ, RegistryTextBytes(temp)},
        {HKEY_CURRENT_USER, u"Environment", u"TMP", REG_EXPAND_SZ, RegistryTextBytes(temp)},
        {HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment",
         u"PROCESSOR_ARCHITECTURE", REG_SZ, RegistryTextBytes(u"AMD64")},
        // A few registered file types: the extension's key names the type,
        // whose key holds its description.
        {HKEY_CLASSES_ROOT, u".txt", u"", REG_SZ, RegistryTextBytes(u"txtfile")},
        {HKEY_CLASSES_ROOT, u"txtfile", u"", REG_SZ, RegistryTextBytes(u"Text Document")},
        {HKEY_CLASSES_ROOT, u".jpg", u"", REG_SZ, RegistryTextBytes(u"jpegfile")},
        {HKEY_CLASSES_ROOT, u"jpegfile", u"", REG_SZ, RegistryTextBytes(u"JPEG Image")},
        {HKEY_CLASSES_ROOT, u".zip", u"", REG_SZ, RegistryTextBytes(u"CompressedFolder")},
        {HKEY_CLASSES_ROOT, u"CompressedFolder", u"", REG_SZ,
         RegistryTextBytes(u"Compressed (zipped) Folder")},
    };
}

std::vector<RegistryValueFact> GetRegistryFacts() {
    return TheRegistry().Facts();
}

void SetRegistryFacts(const std::vector<RegistryValueFact>& facts) {
    TheRegistry().Replace(facts);
}

void SetRegistryValueFact(const RegistryValueFact& fact) {
    TheRegistry().SetValue(fact);
}

bool RemoveRegistryValueFact(HKEY hRoot, std::u16string_view key, std::u16string_view name) {
    return TheRegistry().RemoveValue(hRoot, key, name);
}

void ResetRegistryFacts() {
    SetRegistryFacts(DefaultRegistryFacts());
}

LSTATUS RegOpenKeyExW(HKEY hKey, const WCHAR* lpSubKey, DWORD, DWORD, HKEY* phkResult) {
    if (!phkResult) return ERROR_INVALID_PARAMETER;
    return TheRegistry().Open(hKey, WideView(lpSubKey), phkResult);
}

LSTATUS RegQueryValueExW(HKEY hKey, const WCHAR* lpValueName, DWORD* lpReserved, DWORD* lpType,
                         BYTE* lpData, DWORD* lpcbData) {
    if (lpReserved || (lpData && !lpcbData)) return ERROR_INVALID_PARAMETER;
    return TheRegistry().Query(hKey, WideView(lpValueName), lpType, lpData, lpcbData);
}

LSTATUS RegCloseKey(HKEY hKey) {
    return TheRegistry().Close(hKey);
}

LSTATUS RegGetValueW(HKEY hKey, const WCHAR* lpSubKey, const WCHAR* lpValue, DWORD dwFlags,
                     DWORD* pdwType, void* pvData, DWORD* pcbData) {
    if (dwFlags != RRF_RT_REG_SZ || (pvData && !pcbData)) return ERROR_INVALID_PARAMETER;
    HKEY hOpen = nullptr;
    // Even an empty sub path yields a new handle, so the close below ends this one and leaves the
    // caller's open.
    LSTATUS status = RegOpenKeyExW(hKey, lpSubKey, 0, KEY_QUERY_VALUE, &hOpen);
    if (status != ERROR_SUCCESS) return status;
    DWORD dwType = REG_NONE;
    DWORD cbStored = 0;
    status = RegQueryValueExW(hOpen, lpValue, nullptr, &dwType, nullptr, &cbStored);
    std::vector<BYTE> bytes;
    if (status == ERROR_SUCCESS && dwType != REG_SZ) status = ERROR_UNSUPPORTED_TYPE;
    if (status == ERROR_SUCCESS) {
        bytes.resize(cbStored);
        status = RegQueryValueExW(hOpen, lpValue, nullptr, &dwType, bytes.data(), &cbStored);
    }
    // Closed before the status is looked at, so a failed read leaves no entry behind in m_open.
    RegCloseKey(hOpen);
    if (status != ERROR_SUCCESS) return status;
    // Whole characters only, then a terminator unless the text has one.
    bytes.resize(cbStored & ~DWORD{1});
    // Five stored bytes were cut to four; if the last two are not zero, two more are added and
    // cbNeeded is 6. An empty value becomes a lone terminator of 2 bytes.
    const bool bTerminated =
        bytes.size() >= 2 && bytes[bytes.size() - 1] == 0 && bytes[bytes.size() - 2] == 0;
    if (!bTerminated) bytes.insert(bytes.end(), {0, 0});
    if (pdwType) *pdwType = REG_SZ;
    const DWORD cbNeeded = static_cast<DWORD>(bytes.size());
    if (!pcbData) return ERROR_SUCCESS;
    if (!pvData) {
        *pcbData = cbNeeded;
        return ERROR_SUCCESS;
    }
    if (*pcbData < cbNeeded) {
        *pcbData = cbNeeded;
        return ERROR_MORE_DATA;
    }
    std::memcpy(pvData, bytes.data(), cbNeeded);
    *pcbData = cbNeeded;
    return ERROR_SUCCESS;
}
