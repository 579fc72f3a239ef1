#include "files/FileExtendOperator.h"

#include <cstring>
#include <mutex>
#include <new>
#include <string_view>
#include <vector>

#include "QMResult.h"
#include "frame/CodeLog.h"
#include "frame/IniFile.h"
#include "frame/NamedMutexHolder.h"
#include "frame/PathUtil.h"

namespace {

// Whole result codes of the operator's steps.
constexpr DWORD kFound = QMMakeResult(0x24F, QMERR_ALREADY_EXISTS);  // 0x24F17326
constexpr DWORD kDocumentNotMade = QMMakeResult(0x065, QMERR_DOCUMENT_NOT_MADE);
constexpr DWORD kReadNoDocument = QMMakeResult(0x1CD, QMERR_NO_DOCUMENT);
constexpr DWORD kReadNoRoot = QMMakeResult(0x1D7, QMERR_NO_DOCUMENT_ELEMENT);
constexpr DWORD kGroupValueNoRoom = QMMakeResult(0x32D, QMERR_ALLOC);
constexpr DWORD kExtendValueNoRoom = QMMakeResult(0x35D, QMERR_ALLOC);
constexpr DWORD kCommentNoRoom = QMMakeResult(0x30F, QMERR_ALLOC);
constexpr DWORD kAddGroupNoDocument = QMMakeResult(0x0EF, QMERR_NO_DOCUMENT);
constexpr DWORD kAddGroupNoRoot = QMMakeResult(0x0FB, QMERR_NO_DOCUMENT_ELEMENT);
constexpr DWORD kGroupNotMade = QMMakeResult(0x10A, QMERR_NODE_NOT_MADE);
constexpr DWORD kAddExtendNoDocument = QMMakeResult(0x12F, QMERR_NO_DOCUMENT);
constexpr DWORD kAddExtendNoRoot = QMMakeResult(0x13B, QMERR_NO_DOCUMENT_ELEMENT);
constexpr DWORD kAddExtendNoGroup = QMMakeResult(0x142, QMERR_GROUP_NOT_FOUND);
constexpr DWORD kExtendNotMade = QMMakeResult(0x153, QMERR_NODE_NOT_MADE);
constexpr DWORD kDeleteExtendNoDocument = QMMakeResult(0x176, QMERR_NO_DOCUMENT);
constexpr DWORD kDeleteExtendNoRoot = QMMakeResult(0x182, QMERR_NO_DOCUMENT_ELEMENT);
constexpr DWORD kDeleteExtendNoGroup = QMMakeResult(0x189, QMERR_GROUP_NOT_FOUND);
constexpr DWORD kDeleteExtendNotThere = QMMakeResult(0x190, QMERR_EXTEND_NOT_FOUND);
constexpr DWORD kDeleteGroupNoDocument = QMMakeResult(0x1A5, QMERR_NO_DOCUMENT);
constexpr DWORD kDeleteGroupNoRoot = QMMakeResult(0x1B1, QMERR_NO_DOCUMENT_ELEMENT);
constexpr DWORD kDeleteGroupNotThere = QMMakeResult(0x1B8, QMERR_GROUP_NOT_FOUND);
constexpr DWORD kNameNoRoom = QMMakeResult(0x242, QMERR_ALLOC);
constexpr DWORD kNoExtensionKey = QMMakeResult(0x2E3, QMERR_REG_KEY_MISSING);
constexpr DWORD kNoTypeName = QMMakeResult(0x2ED, QMERR_REG_VALUE_MISSING);
constexpr DWORD kNoTypeKey = QMMakeResult(0x2F4, QMERR_REG_KEY_MISSING);
constexpr DWORD kNoDescription = QMMakeResult(0x2FE, QMERR_REG_VALUE_MISSING);
static_assert(kFound == 0x24F17326 && kAddExtendNoGroup == 0x14217224 &&
              kDeleteExtendNotThere == 0x19017226 && kNoDescription == 0x2FE17102);

constexpr char kEncoding[] = "utf-8";
constexpr char kBuiltInFile[] = "FileExtend.xml";
constexpr char kBuiltInDefaultFile[] = "FileExtend_default.xml";

// The room the registry's answers are read into: a file type's name, and
// at most this much of a description before it is cut to its field.
constexpr DWORD kTypeNameBytes = 160;
constexpr DWORD kMaxDescriptionBytes = 64 * 1024;

// --- The group files' mutex: one handle for the process, made on first use
// (so that the installation and lock folders in force then are the ones
// used) and closed at unload. It is made again when it could not be had, and
// in a child process made by fork(), where the parent's handle is not valid.

class FileExtendMutex {
public:
    static HANDLE Get(bool bRenew) {
        static FileExtendMutex mutex;
        std::lock_guard<std::mutex> g(mutex.m_lock);
        if (bRenew) mutex.m_holder.Reset(nullptr);
        if (!mutex.m_holder.Get()) {
            std::u16string name;
            CFileExtendOperator::GetFileExtendMutexName(name);
            if (!CreateNamedMutex(mutex.m_holder, name.c_str()).Get())
                QM_LOG(1, "[Conductor] the group-file mutex cannot be had, error 0x%x",
                       GetLastError());
        }
        return mutex.m_holder.Get();
    }

private:
    FileExtendMutex() = default;

    std::mutex m_lock;
    CNamedMutexHolder m_holder;
};

// Holds the mutex for its scope, waiting without limit. Without a mutex (its
// lock folder cannot be had) the work goes on unguarded: a file is only ever
// replaced whole and never copied over, so nothing is left half written.
class FileExtendLock {
public:
    FileExtendLock() {
        m_hMutex = FileExtendMutex::Get(false);
        DWORD dwWait = m_hMutex ? WaitForGlobalMutex(m_hMutex, INFINITE) : WAIT_FAILED;
        if (dwWait == WAIT_FAILED && m_hMutex && GetLastError() == ERROR_INVALID_HANDLE) {
            m_hMutex = FileExtendMutex::Get(true);
            dwWait = m_hMutex ? WaitForGlobalMutex(m_hMutex, INFINITE) : WAIT_FAILED;
        }
        m_bHeld = dwWait == WAIT_OBJECT_0;
    }
    ~FileExtendLock() {
        if (m_bHeld) ReleaseGlobalMutex(m_hMutex);
    }
    FileExtendLock(const FileExtendLock&) = delete;
    FileExtendLock& operator=(const FileExtendLock&) = delete;

private:
    HANDLE m_hMutex = nullptr;
    bool m_bHeld = false;
};

// --- Text.

// A caller's field as UTF-8: false when it does not end inside the field or
// is not exact UTF-16 (a lone surrogate would be written as another name).
bool FieldToUtf8(const WCHAR* pField, size_t cchField, std::string& out) {
    const size_t n = WideLengthBounded(pField, cchField);
    return n < cchField && WideToUtf8Exact(std::u16string_view(pField, n), out);
}

bool NameToUtf8(const WCHAR* pszName, std::string& out) {
    return pszName && WideToUtf8Exact(WideView(pszName), out);
}

// Puts text into a zeroed field, cut to the field (not inside a surrogate
// pair) and terminated.
void TextToField(std::u16string_view text, WCHAR* pField, size_t cchField) {
    size_t n = text.size() < cchField - 1 ? text.size() : cchField - 1;
    if (n < text.size() && n > 0 && text[n - 1] >= 0xD800 && text[n - 1] <= 0xDBFF) --n;
    if (n) std::memcpy(pField, text.data(), n * sizeof(WCHAR));
    pField[n] = 0;
}

void Utf8ToField(const std::string& text, WCHAR* pField, size_t cchField) {
    TextToField(Utf8ToWide(text), pField, cchField);
}

template <size_t N>
std::u16string FieldText(const WCHAR (&field)[N]) {
    return std::u16string(field, WideLengthBounded(field, N));
}

// A plain file name (no folder, drive or ".." in it) in UTF-8 into a
// 260-byte field.
DWORD FileNameToField(const WCHAR* pszName, char (&field)[MAX_PATH]) {
    const std::u16string_view name = WideView(pszName);
    if (name.empty() || name == u"." || name == u".." ||
        name.find_first_of(u"\\/:") != std::u16string_view::npos)
        return QM_ERROR(QMERR_INVALID);
    std::string narrow;
    if (!WideToUtf8Exact(name, narrow)) return QM_ERROR(QMERR_INVALID);
    if (narrow.size() >= MAX_PATH) return QM_ERROR(QMERR_TOO_LONG);
    std::memcpy(field, narrow.c_str(), narrow.size() + 1);
    return 0;
}

bool Opened(DWORD code) {
    return QMErrorNumber(code) == 0 || QMErrorNumber(code) == QMERR_XML_DTD_IGNORED;
}

// --- The registry.

// Closes a key at the end of its scope.
class KeyCloser {
public:
    explicit KeyCloser(HKEY h) : m_h(h) {}
    ~KeyCloser() { RegCloseKey(m_h); }
    KeyCloser(const KeyCloser&) = delete;
    KeyCloser& operator=(const KeyCloser&) = delete;

private:
    HKEY m_h;
};

// A key's default value as text, read within the size answered, up to its
// terminator; false when it is missing, not a text or larger than cbMax.
bool ReadDefaultText(HKEY hKey, DWORD cbMax, std::u16string& out) {
    DWORD dwType = 0;
    DWORD cb = 0;
    if (RegQueryValueExW(hKey, nullptr, nullptr, &dwType, nullptr, &cb) != ERROR_SUCCESS ||
        (dwType != REG_SZ && dwType != REG_EXPAND_SZ) || cb > cbMax)
        return false;
    std::vector<BYTE> data(cb + sizeof(WCHAR), 0);
    if (RegQueryValueExW(hKey, nullptr, nullptr, &dwType, data.data(), &cb) != ERROR_SUCCESS)
        return false;
    std::u16string text(cb / sizeof(WCHAR), u'\0');
    if (!text.empty()) std::memcpy(text.data(), data.data(), text.size() * sizeof(WCHAR));
    out.assign(text.c_str(), WideLengthBounded(text.c_str(), text.size()));
    return true;
}

// --- Elements.

// An attribute's value: the length asked first (which must answer 0x24C),
// then the value into a buffer of that length.
DWORD ReadAttribute(const CXmlNode& node, const char* pszName, DWORD dwNoRoom, std::string& out) {
    int nLength = 0;
    DWORD code = node.GetNodeProperty(pszName, nullptr, nLength);
    if (QMErrorNumber(code) != QMERR_BUFFER_SMALL) return code;
    if (nLength <= 0) return dwNoRoom;
    std::unique_ptr<char[]> pValue(new (std::nothrow) char[static_cast<size_t>(nLength)]());
    if (!pValue) return dwNoRoom;
    code = node.GetNodeProperty(pszName, pValue.get(), nLength);
    if (code != 0) return code;
    out.assign(pValue.get(), strnlen(pValue.get(), static_cast<size_t>(nLength)));
    return 0;
}

// The child of `parent` whose "name" is `wanted`: kFound with it in `found`,
// 0 when there is none, or the code of the first child whose name cannot be
// read.
DWORD FindChild(const CXmlNode& parent, const std::string& wanted, CXmlNode& found) {
    for (CXmlNode child = parent.GetChildrenNode(); child.NodeValid();
         child = child.GetSiblingNode()) {
        std::string name;
        if (DWORD code = ReadAttribute(child, "name", kNameNoRoom, name)) return code;
        if (name == wanted) {
            found = child;
            return kFound;
        }
    }
    return 0;
}

// The child that must be there: 0 with it in `found`, `dwMissing` when
// there is none, or the code that ended the search.
DWORD FindExisting(const CXmlNode& parent, const std::string& name, DWORD dwMissing,
                   CXmlNode& found) {
    const DWORD code = FindChild(parent, name, found);
    return code == kFound ? 0 : code == 0 ? dwMissing : code;
}

struct Attribute {
    const char* pszName;
    std::string value;
};

// A new child element with its attributes in order; on any failure the
// element is taken out again, so the document stays as it was.
template <size_t N>
DWORD AppendElement(CXmlNode& parent, const char* pszElement, const Attribute (&attributes)[N],
                    DWORD dwNotMade) {
    CXmlNode node;
    if (parent.CreateNode(node, pszElement, nullptr, nullptr, nullptr) != 0 || !node.NodeValid())
        return dwNotMade;
    for (const Attribute& a : attributes) {
        if (DWORD code = node.SetNodeProperty(a.pszName, a.value.c_str())) {
            node.DeleteNode();
            return code;
        }
    }
    return 0;
}

// Group and extension records from their elements.
DWORD ReadCommonFields(const CXmlNode& node, DWORD dwNoRoom, DWORD& dwDefault, std::string& name,
                       std::string& icon) {
    std::string flag;
    if (DWORD code = ReadAttribute(node, "default", dwNoRoom, flag)) return code;
    dwDefault = flag == "Yes" ? 1 : 0;
    if (DWORD code = ReadAttribute(node, "name", dwNoRoom, name)) return code;
    return ReadAttribute(node, "icon", dwNoRoom, icon);
}

DWORD ReadExtend(const CXmlNode& node, FILE_EXT_ITEM& item) {
    std::string name, icon;
    if (DWORD code = ReadCommonFields(node, kExtendValueNoRoom, item.dwDefault, name, icon))
        return code;
    Utf8ToField(name, item.szName, FILE_EXT_ITEM_NAME_CHARS);
    Utf8ToField(icon, item.szIcon, FILE_EXT_ICON_CHARS);
    // A description that cannot be had leaves the comment empty; the
    // extension is kept all the same.
    if (item.dwDefault) {
        ReadFileTypeDescription(FieldText(item.szName), item.szComment, FILE_EXT_COMMENT_CHARS);
    } else {
        std::string comment;
        if (ReadAttribute(node, "comment", kCommentNoRoom, comment) == 0)
            Utf8ToField(comment, item.szComment, FILE_EXT_COMMENT_CHARS);
    }
    return 0;
}

}  // namespace

DWORD ReadFileTypeDescription(std::u16string_view extension, WCHAR* pszField, size_t cchField) {
    if (!pszField || cchField == 0) return QM_ERROR(QMERR_INVALID);
    pszField[0] = 0;
    try {
        const std::u16string extensionKey = u"." + std::u16string(extension);
        HKEY hExtension = nullptr;
        if (RegOpenKeyExW(HKEY_CLASSES_ROOT, extensionKey.c_str(), 0, KEY_READ, &hExtension) !=
            ERROR_SUCCESS)
            return kNoExtensionKey;
        std::u16string typeName;
        {
            KeyCloser closer(hExtension);
            if (!ReadDefaultText(hExtension, kTypeNameBytes, typeName)) return kNoTypeName;
        }
        HKEY hType = nullptr;
        if (RegOpenKeyExW(HKEY_CLASSES_ROOT, typeName.c_str(), 0, KEY_READ, &hType) !=
            ERROR_SUCCESS)
            return kNoTypeKey;
        KeyCloser closer(hType);
        std::u16string description;
        if (!ReadDefaultText(hType, kMaxDescriptionBytes, description)) return kNoDescription;
        TextToField(description, pszField, cchField);
        return 0;
    } catch (const std::bad_alloc&) {
        return QM_ERROR(QMERR_ALLOC);
    }
}

CFileExtendOperator::CFileExtendOperator() = default;

CFileExtendOperator::~CFileExtendOperator() {
    Close();
}

DWORD CFileExtendOperator::Close() {
    m_pXmlDoc.reset();
    return 0;
}

void CFileExtendOperator::GetFileExtendMutexName(std::u16string& name) {
    UINT nIsWandr = 0;
    WCHAR szFolder[MAX_PATH] = {};
    if (GetModuleDirectory(szFolder, MAX_PATH)) {
        const std::u16string ini = std::u16string(szFolder) + u"..\\res\\UIConfig.ini";
        nIsWandr = GetPrivateProfileIntW(u"Public", u"IsWandr", 0, ini.c_str());
    }
    name = nIsWandr == 1 ? u"_Wandr_FILE_EXTEND_OPERATOR_H_" : u"_KR_FILE_EXTEND_OPERATOR_H_";
}

DWORD CFileExtendOperator::SetNames(const WCHAR* pszFileName, const WCHAR* pszDefaultFileName) {
    // The default file is the one a missing user file is made from: without
    // it the user file would be made from the folder's own path.
    if (!pszDefaultFileName || !*pszDefaultFileName) return QM_ERROR(QMERR_INVALID);
    char szFile[MAX_PATH] = {};
    char szDefault[MAX_PATH] = {};
    if (DWORD code = FileNameToField(pszFileName, szFile)) return code;
    if (DWORD code = FileNameToField(pszDefaultFileName, szDefault)) return code;
    std::memcpy(m_szFileName, szFile, sizeof szFile);
    std::memcpy(m_szDefaultFileName, szDefault, sizeof szDefault);
    m_bNamesGiven = 1;
    return 0;
}

DWORD CFileExtendOperator::OpenDocument(DWORD dwNotMade) {
    std::unique_ptr<CXmlDocument> pDoc(new (std::nothrow) CXmlDocument);
    if (!pDoc) return dwNotMade;
    const DWORD code = pDoc->OpenXmlFile(m_szFilePath, kEncoding);
    if (!Opened(code)) return code;
    m_pXmlDoc = std::move(pDoc);
    return 0;
}

DWORD CFileExtendOperator::Open(FileExtGroupMap& groups, FileExtExtendMap& extends,
                                DWORD dwUseDefault, const WCHAR* pszFileName,
                                const WCHAR* pszDefaultFileName) {
    try {
        if (pszFileName) {
            if (DWORD code = SetNames(pszFileName, pszDefaultFileName)) return code;
        }
        char szHost[MAX_PATH] = {};
        const DWORD n = GetModuleFileNameA(nullptr, szHost, MAX_PATH);
        if (n == 0 || n >= MAX_PATH - 1) return QM_ERROR(QMERR_TOO_LONG);
        std::string folder(szHost, n);
        const size_t slash = folder.rfind('\\');
        if (slash == std::string::npos) return QM_ERROR(QMERR_INVALID);
        folder.resize(slash + 1);
        const std::string userPath = folder + (m_bNamesGiven ? m_szFileName : kBuiltInFile);
        const std::string defaultPath =
            folder + (m_bNamesGiven ? m_szDefaultFileName : kBuiltInDefaultFile);
        if (userPath.size() >= MAX_PATH || defaultPath.size() >= MAX_PATH)
            return QM_ERROR(QMERR_TOO_LONG);
        const std::string& path = dwUseDefault ? defaultPath : userPath;

        FileExtendLock lock;
        // The user file first, also when the default file is to be read;
        // only when nothing is there, never over a file that exists.
        if (!PathFileExistsA(userPath.c_str()) && GetLastError() == ERROR_FILE_NOT_FOUND &&
            !CopyFileA(defaultPath.c_str(), userPath.c_str(), TRUE) &&
            GetLastError() != ERROR_FILE_EXISTS)
            QM_LOG(1, "[Conductor] CFileExtendOperator::Open CopyFile failed, error 0x%x",
                   GetLastError());
        std::memcpy(m_szFilePath, path.c_str(), path.size() + 1);

        m_pXmlDoc.reset();
        if (DWORD code = OpenDocument(kDocumentNotMade)) return code;
        groups.clear();
        extends.clear();
        return ReadGroups(groups, extends);
    } catch (const std::bad_alloc&) {
        return QM_ERROR(QMERR_ALLOC);
    }
}

// Called with the group files' mutex held.
DWORD CFileExtendOperator::ReadGroups(FileExtGroupMap& groups, FileExtExtendMap& extends) {
    if (!m_pXmlDoc) return kReadNoDocument;
    const CXmlNode root = m_pXmlDoc->GetRootElement();
    if (!root.NodeValid()) return kReadNoRoot;
    for (CXmlNode groupNode = root.GetChildrenNode(); groupNode.NodeValid();
         groupNode = groupNode.GetSiblingNode()) {
        FILE_EXT_GROUP_ENTRY entry{};
        FILE_EXT_GROUP& group = entry.group;
        std::string name, icon;
        if (DWORD code =
                ReadCommonFields(groupNode, kGroupValueNoRoom, group.dwDefault, name, icon))
            return code;
        Utf8ToField(name, group.szName, FILE_EXT_GROUP_NAME_CHARS);
        Utf8ToField(icon, group.szIcon, FILE_EXT_ICON_CHARS);
        const std::u16string groupName = FieldText(group.szName);
        groups.emplace(groupName, entry);
        FileExtItemMap items;
        for (CXmlNode itemNode = groupNode.GetChildrenNode(); itemNode.NodeValid();
             itemNode = itemNode.GetSiblingNode()) {
            FILE_EXT_ITEM item{};
            if (DWORD code = ReadExtend(itemNode, item)) return code;
            items.emplace(FieldText(item.szName), item);
        }
        extends.emplace(groupName, std::move(items));
    }
    return 0;
}

DWORD CFileExtendOperator::Save() {
    return m_pXmlDoc->SaveXmlFile(m_szFilePath, kEncoding);
}

// Every change below: its arguments checked, then (no document: its code)
// under the mutex the file read again, so that the change is made to what
// the file holds now and not to what this operator read earlier.

DWORD CFileExtendOperator::AddGroup(const FILE_EXT_GROUP* pGroup) {
    if (!pGroup) return QM_ERROR(QMERR_INVALID);
    try {
        std::string name, icon;
        if (!FieldToUtf8(pGroup->szName, FILE_EXT_GROUP_NAME_CHARS, name) ||
            !FieldToUtf8(pGroup->szIcon, FILE_EXT_ICON_CHARS, icon))
            return QM_ERROR(QMERR_INVALID);
        const bool bDefault = pGroup->dwDefault != 0;
        if (!m_pXmlDoc) return kAddGroupNoDocument;
        FileExtendLock lock;
        if (DWORD code = OpenDocument(QM_ERROR(QMERR_DOCUMENT_NOT_MADE))) return code;
        CXmlNode root = m_pXmlDoc->GetRootElement();
        if (!root.NodeValid()) return kAddGroupNoRoot;
        CXmlNode found;
        if (DWORD code = FindChild(root, name, found)) return code;
        const Attribute attributes[] = {
            {"default", bDefault ? "Yes" : "No"}, {"name", name}, {"icon", icon}};
        if (DWORD code = AppendElement(root, "GROUP", attributes, kGroupNotMade)) return code;
        return Save();
    } catch (const std::bad_alloc&) {
        return QM_ERROR(QMERR_ALLOC);
    }
}

DWORD CFileExtendOperator::AddExtend(const WCHAR* pszGroup, const FILE_EXT_ITEM* pItem) {
    if (!pszGroup || !pItem) return QM_ERROR(QMERR_INVALID);
    try {
        std::string group, name, icon, comment;
        if (!NameToUtf8(pszGroup, group) ||
            !FieldToUtf8(pItem->szName, FILE_EXT_ITEM_NAME_CHARS, name) ||
            !FieldToUtf8(pItem->szIcon, FILE_EXT_ICON_CHARS, icon) ||
            !FieldToUtf8(pItem->szComment, FILE_EXT_COMMENT_CHARS, comment))
            return QM_ERROR(QMERR_INVALID);
        if (!m_pXmlDoc) return kAddExtendNoDocument;
        FileExtendLock lock;
        if (DWORD code = OpenDocument(QM_ERROR(QMERR_DOCUMENT_NOT_MADE))) return code;
        CXmlNode root = m_pXmlDoc->GetRootElement();
        if (!root.NodeValid()) return kAddExtendNoRoot;
        CXmlNode groupNode;
        if (DWORD code = FindExisting(root, group, kAddExtendNoGroup, groupNode)) return code;
        CXmlNode found;
        if (DWORD code = FindChild(groupNode, name, found)) return code;
        // A new extension is never one of the default set, whatever its record says.
        const Attribute attributes[] = {
            {"default", "No"}, {"name", name}, {"icon", icon}, {"comment", comment}};
        if (DWORD code = AppendElement(groupNode, "EXTEND", attributes, kExtendNotMade))
            return code;
        return Save();
    } catch (const std::bad_alloc&) {
        return QM_ERROR(QMERR_ALLOC);
    }
}

DWORD CFileExtendOperator::DeleteExtend(const WCHAR* pszGroup, const WCHAR* pszExtend) {
    try {
        std::string group, name;
        if (!NameToUtf8(pszGroup, group) || !NameToUtf8(pszExtend, name))
            return QM_ERROR(QMERR_INVALID);
        if (!m_pXmlDoc) return kDeleteExtendNoDocument;
        FileExtendLock lock;
        if (DWORD code = OpenDocument(QM_ERROR(QMERR_DOCUMENT_NOT_MADE))) return code;
        CXmlNode root = m_pXmlDoc->GetRootElement();
        if (!root.NodeValid()) return kDeleteExtendNoRoot;
        CXmlNode groupNode, item;
        if (DWORD code = FindExisting(root, group, kDeleteExtendNoGroup, groupNode)) return code;
        if (DWORD code = FindExisting(groupNode, name, kDeleteExtendNotThere, item)) return code;
        if (DWORD code = item.DeleteNode()) return code;
        return Save();
    } catch (const std::bad_alloc&) {
        return QM_ERROR(QMERR_ALLOC);
    }
}

DWORD CFileExtendOperator::DeleteGroup(const WCHAR* pszGroup) {
    try {
        std::string group;
        if (!NameToUtf8(pszGroup, group)) return QM_ERROR(QMERR_INVALID);
        if (!m_pXmlDoc) return kDeleteGroupNoDocument;
        FileExtendLock lock;
        if (DWORD code = OpenDocument(QM_ERROR(QMERR_DOCUMENT_NOT_MADE))) return code;
        CXmlNode root = m_pXmlDoc->GetRootElement();
        if (!root.NodeValid()) return kDeleteGroupNoRoot;
        CXmlNode groupNode;
        if (DWORD code = FindExisting(root, group, kDeleteGroupNotThere, groupNode)) return code;
        if (DWORD code = groupNode.DeleteNode()) return code;
        return Save();
    } catch (const std::bad_alloc&) {
        return QM_ERROR(QMERR_ALLOC);
    }
}
