// The platform layer: everything the library needs of the system it was
// designed for, written over Linux. The library's code includes this header
// and never a system header that the layer wraps.
#pragma once

#include "QMTypes.h"
#include "WideString.h"
#include "Format.h"
#include "Clock.h"
#include "FileTime.h"
#include "Paths.h"
#include "Module.h"
#include "Guid.h"
#include "MachineFacts.h"
#include "HostLookup.h"
#include "Environment.h"
#include "Registry.h"
#include "ShellFolders.h"
#include "Devices.h"
#include "PhysicalDrives.h"
#include "FindFiles.h"
#include "NumberText.h"
#include "DebugOutput.h"
#include "Sync.h"
#include "NamedMutex.h"
#include "FileIO.h"
#include "FileCopy.h"
#include "Xml.h"
#include "Process.h"
