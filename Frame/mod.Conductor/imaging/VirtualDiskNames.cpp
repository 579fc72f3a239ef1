// The names of a restore into virtual-disk files (VirtualDiskNames.h).
#include "imaging/VirtualDiskNames.h"

#include "Format.h"

// The ".." test matches anywhere, so "a..b" is refused too, while single dots pass. An empty name
// counts as plain.
bool IsPlainMachineName(std::u16string_view name) {
    if (name.find(u'\\') != name.npos || name.find(u'/') != name.npos) return false;
    return name.find(u"..") == name.npos;
}

namespace {

// Strictly less, to leave room for the terminator: 259 characters fit, 260 do not.
bool Fits(const std::u16string& s) { return s.size() < VM_NAME_FIELD_CHARS; }

}  // namespace

bool ComposeVirtualDiskFolder(std::u16string_view folder, std::u16string_view name,
                              const SYSTEMTIME& now, std::u16string* pOut) {
    // Emptied before the views are read, so neither folder nor name may point into *pOut.
    pOut->clear();
    if (!IsPlainMachineName(name)) return false;
    if (!folder.empty() && (folder.back() == u'\\' || folder.back() == u'/'))
        folder.remove_suffix(1);
    // A view need not be terminated, but %s needs it, hence the copies.
    const std::u16string f(folder), n(name);
    *pOut = FormatWideString(u"%s\\%s %d-%d-%d %d-%d", f.c_str(), n.c_str(), now.wYear,
                             now.wMonth, now.wDay, now.wHour, now.wMinute);
    if (Fits(*pOut)) return true;
    pOut->clear();
    return false;
}

// A trailing separator is not dropped here: "D:\VM", "PC1", 2 and true give "D:\VM\PC1_disk2.vhd".
bool ComposeVirtualDiskFile(std::u16string_view folder, std::u16string_view name, DWORD dwIndex,
                            bool bVhd, std::u16string* pOut) {
    pOut->clear();
    if (!IsPlainMachineName(name)) return false;
    const std::u16string f(folder), n(name);
    *pOut = FormatWideString(bVhd ? u"%s\\%s_disk%d.vhd" : u"%s\\%s_disk%d.vmdk", f.c_str(),
                             n.c_str(), dwIndex);
    if (Fits(*pOut)) return true;
    pOut->clear();
    return false;
}
