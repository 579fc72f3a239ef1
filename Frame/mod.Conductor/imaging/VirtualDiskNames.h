// The folder and file names of a restore into virtual-disk files: the
// machine's dated folder inside the target folder, and one file per virtual
// disk in it. Names that would not fit their 260-character field, and
// machine names that would lead out of the folder, are refused rather than
// cut. Pure functions.
#pragma once

#include <string>
#include <string_view>

#include "Clock.h"
#include "QMTypes.h"

constexpr size_t VM_NAME_FIELD_CHARS = 260;  // with the terminator

// Whether a machine name may become part of a file name: no "\", "/" or
// "..".
bool IsPlainMachineName(std::u16string_view name);

// "<folder>\<name> <year>-<month>-<day> <hour>-<minute>" (numbers without
// leading zeros), one trailing "\" or "/" of the folder dropped; false when
// the name is not plain or the result would not fit the field.
bool ComposeVirtualDiskFolder(std::u16string_view folder, std::u16string_view name,
                              const SYSTEMTIME& now, std::u16string* pOut);

// "<folder>\<name>_disk<index>.vhd" or ".vmdk"; false when it would not fit.
bool ComposeVirtualDiskFile(std::u16string_view folder, std::u16string_view name, DWORD dwIndex,
                            bool bVhd, std::u16string* pOut);
