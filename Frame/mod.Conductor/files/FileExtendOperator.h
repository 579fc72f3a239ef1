// CFileExtendOperator: the file-type groups of one group file beside the
// host executable ("FileExtend.xml" for the file backups, the phone
// objects' own file for theirs), read into the caller's maps and changed one
// group or extension at a time, the file saved after each change. A user
// file that does not exist is first made from the shipped default file
// beside it; one that exists is never replaced by it.
//
// Group file: the document element (any name) holds one element per group
// (written as "GROUP", attributes "default" = "Yes"/"No", "name", "icon"),
// each group one element per extension (written as "EXTEND", attributes
// "default", "name" (the extension without its dot), "icon", "comment"),
// UTF-8 throughout. "default" is true only for exactly "Yes". Names compare
// byte for byte in UTF-8; the first element of a name is the one found. An
// extension of the default set takes its description from the registered
// file types, not from its "comment". A value longer than its record field
// is cut to the field (never inside a surrogate pair) and terminated.
//
// Thread promises: one operator is used by one thread at a time (its
// owner's lock). Every read and change of any group file holds one mutex
// shared by the processes of the installation's user, and every change
// reads the file again under it, so a change made by another operator or
// process meanwhile is kept.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "FileExtendRecords.h"
#include "Platform.h"

// The groups by name (each entry the group record, then the GUI's container,
// left zero), and the extensions of each group by group name, then
// extension name; ordered by UTF-16 code units.
// (std::less<> lets a name be looked up as a view, without a copy.)
using FileExtGroupMap = std::map<std::u16string, FILE_EXT_GROUP_ENTRY, std::less<>>;
using FileExtItemMap = std::map<std::u16string, FILE_EXT_ITEM, std::less<>>;
using FileExtExtendMap = std::map<std::u16string, FileExtItemMap, std::less<>>;

// The file names the operator uses when it is given none, and those the
// phone objects give it.
inline constexpr WCHAR g_szFileExtendFile[] = u"FileExtend.xml";
inline constexpr WCHAR g_szFileExtendDefaultFile[] = u"FileExtend_default.xml";
inline constexpr WCHAR g_szAndroidFileExtendFile[] = u"AndroidFileExtend.xml";
inline constexpr WCHAR g_szAndroidFileExtendDefaultFile[] = u"AndroidFileExtend_default.xml";

class CXmlDocument;
class CXmlNode;

class CFileExtendOperator {
public:
    CFileExtendOperator();
    virtual ~CFileExtendOperator();  // closes the file
    CFileExtendOperator(const CFileExtendOperator&) = delete;
    CFileExtendOperator& operator=(const CFileExtendOperator&) = delete;

    // Reads a group file into the maps (emptied first once the file is
    // open): with dwUseDefault 0 the user file, else the default file, named
    // by plain file names (both given together) or, when names were never
    // given, by the built-in ones. The user file is made from the default
    // file first when it does not exist. A group or extension without
    // "default", "name" or "icon" ends the reading with the maps filled up
    // to it. Before anything is copied or opened: error 581 for a file name
    // without a default name or a name that is not a plain file name, 13 for
    // a path of 260 bytes or more.
    DWORD Open(FileExtGroupMap& groups, FileExtExtendMap& extends, DWORD dwUseDefault,
               const WCHAR* pszFileName, const WCHAR* pszDefaultFileName);
    DWORD Close();  // 0; the document is gone
    // The changes; each reads the file again, changes it and saves it. The
    // caller keeps its maps in step. A record whose texts do not end inside
    // their fields, or a name that is not exact UTF-16, is refused (581).
    DWORD AddGroup(const FILE_EXT_GROUP* pGroup);
    DWORD AddExtend(const WCHAR* pszGroup, const FILE_EXT_ITEM* pItem);
    DWORD DeleteExtend(const WCHAR* pszGroup, const WCHAR* pszExtend);
    DWORD DeleteGroup(const WCHAR* pszGroup);

    // The name of the group files' mutex: "_Wandr_FILE_EXTEND_OPERATOR_H_"
    // when "..\res\UIConfig.ini" beside the host executable has IsWandr=1
    // in [Public], else "_KR_FILE_EXTEND_OPERATOR_H_". Read anew each call.
    static void GetFileExtendMutexName(std::u16string& name);

private:
    DWORD SetNames(const WCHAR* pszFileName, const WCHAR* pszDefaultFileName);
    DWORD OpenDocument(DWORD dwNotMade);
    DWORD ReadGroups(FileExtGroupMap& groups, FileExtExtendMap& extends);
    DWORD Save();

    std::unique_ptr<CXmlDocument> m_pXmlDoc;
    char m_szFilePath[MAX_PATH] = {};  // the open file: host folder + name (UTF-8)
    DWORD m_bNamesGiven = 0;
    char m_szFileName[MAX_PATH] = {};
    char m_szDefaultFileName[MAX_PATH] = {};
};

// The description of a registered file type: the default value of
// HKEY_CLASSES_ROOT\.<extension> names the type, whose key's default value is
// the description, cut to the field and terminated. 0, or (the field then
// empty) 0x2E317101 / 0x2F417101 when the extension's or the type's key is
// missing, 0x2ED17102 / 0x2FE17102 when its value is missing or not a text
// (a type name's value must fit 160 bytes: a cut one would name another
// type).
DWORD ReadFileTypeDescription(std::u16string_view extension, WCHAR* pszField, size_t cchField);
