// Result codes: bits 0-11 the error number (0 = success), bits 12-19 the
// module number (0x17 for this library), bits 20-31 the producing line.
#pragma once

#include "QMTypes.h"

// Packs where and why a call ended into one 32-bit code, unpacks it again, and turns a single
// table of error numbers into both named constants and a list that can be read at run time. A
// producing site goes through QM_ERROR or QM_ERROR_IN, macros so that __LINE__ is the line of the
// site itself, and these call QMMakeResult. A receiver tests the code with QMSucceeded or takes
// the number out with QMErrorNumber before comparing it with a QMERR_ name. The table is expanded
// twice, so the constants and the list cannot drift apart. Nothing here holds changeable state.
constexpr uint32_t QM_MODULE_NUMBER = 0x17;

// The module is this library's unless an object's codes carry another one.
constexpr uint32_t QMMakeResult(uint32_t line, uint32_t errorNumber,
                                uint32_t module = QM_MODULE_NUMBER) {
    return ((line & 0xFFFu) << 20) | ((module & 0xFFu) << 12) | (errorNumber & 0xFFFu);
}

// The error number of a code: what every caller inside the library tests.
constexpr uint32_t QMErrorNumber(uint32_t code) {
    // Dropping the upper 20 bits removes line and module, so the same error raised at two places
    // gives the same answer: 0x12C17009 and 0x12D17009 both yield 9. Compared whole, those two
    // codes differ, and neither equals QMERR_BAD_ARGUMENT, which is the bare 9. The result is
    // therefore what has to be compared with the names of the table. A bare number passes through
    // unchanged, so applying this twice does no harm. The module is lost here; whoever needs to
    // know which module produced a code must read bits 12 to 19 of the full code.
    return code & 0xFFFu;
}
// True just for error number 0; every other number counts as not succeeded, including those whose
// meaning in the table is not a plain failure. QMERR_LAST_BATCH (613) and QMERR_LOG_LAST_PAGE
// (264) mark the end of a listing while records still come with them, QMERR_XML_DTD_IGNORED (554)
// describes a document that was read and is usable, and QMERR_UNALLOCATED (781) goes with a filled
// record. A caller that can meet such a number has to look at it with QMErrorNumber before it
// throws the result away on a false answer here.
constexpr bool QMSucceeded(uint32_t code) {
    return QMErrorNumber(code) == 0;
}

// A code carrying the line of the statement that produces it.
#define QM_ERROR(n) QMMakeResult(__LINE__, (n))
// The same with the module number of the producing object.
#define QM_ERROR_IN(module, n) QMMakeResult(__LINE__, (n), (module))

// Every error number the library produces, in one table: name, number and
// what it means. The error-message file holds a text for each (a test walks
// the table), so a new number is added here, with its text in res/.
// Some numbers carry two names, one per kind of producing site.
#define QM_ERROR_NUMBER_TABLE(X)                                                                   \
    X(QM_OK, 0, "success")                                                                         \
    X(QMERR_FAILED, 1, "a step failed; also the back end's result of the replies 4, 7 and 8")      \
    X(QMERR_NO_TEMP_FOLDER, 1, "no temporary folder that fits its buffer")                          \
    X(QMERR_DISK_NOT_IN_LIST, 1, "a disk entry to save or restore is not in the live list")        \
    X(QMERR_CORRECT_ZERO_TOTAL, 1, "a partition correction left a total of 0")                     \
    X(QMERR_GROW_ZERO_UNIT, 1, "a partition cannot grow on an alignment unit of 0")                \
    X(QMERR_HOST_LOOKUP, 1, "a host or address is unknown, illegal, or its answer does not fit")  \
    X(QMERR_TAPE_NOTHING_LEFT, 1, "no tape entry is left once the .bak entries are dropped")       \
    X(QMERR_SHARE_NO_ACCOUNT, 1, "the network share has no saved account with a user name")   \
    X(QMERR_RUNTIME_MISSING, 1, "the runtime list holds no entry of the task")                     \
    X(QMERR_MAIL_PAGE_ALLOC, 1, "the page buffer of a mail folder cannot be allocated")          \
    X(QMERR_GUID_NOT_MADE, 1, "no GUID could be made for a new entry")                             \
    X(QMERR_ISO_NOT_PLACED, 1, "the new rescue image could not be put in place of the old one")    \
    X(QMERR_CHECK_ACCOUNT, 1, "the save-path check account has no password setting or cannot log on") \
    X(QMERR_NOT_FOUND, 2, "module or export missing, bad version")                                 \
    X(QMERR_NO_CMDPACK_MODULE, 5, "\"CmdPack\" could not be loaded")                               \
    X(QMERR_SCHEDULE_NO_PACK, 5, "a task path or runtime slot without a command pack")             \
    X(QMERR_NO_EFIBOOT, 5, "the \"EFIBoot\" engine object cannot be made")                         \
    X(QMERR_NO_BOOT_ITEM, 5, "the \"BootItem\" engine object cannot be made")                      \
    X(QMERR_MAIL_NOT_READY, 5, "a mail slot without a command pack or an open mail client")      \
    X(QMERR_HOSTS_NOT_READY, 5, "the managed computers are not connected yet (before Init)")       \
    X(QMERR_DEPLOY_NOT_HELD, 5, "the deployment task's object of its kind is not held")        \
    X(QMERR_EDITOR_NOT_LOADED, 5, "a schedule editor was asked for its task before one was loaded") \
    X(QMERR_NO_SELECTION_ENGINE, 5, "no file-match engine object to read a selection")             \
    X(QMERR_UNSUPPORTED_ID, 6, "unknown object id / interface")                                    \
    X(QMERR_MIXED_SECTOR_SIZE, 6, "a dynamic source disk whose entries differ in sector size")      \
    X(QMERR_SYSTEM_SOURCE_NOT_ONE, 6, "no system source: not one system and one boot partition")    \
    X(QMERR_UNKNOWN_ARCHITECTURE, 6, "a native processor architecture of unknown bitness")          \
    X(QMERR_NO_NODE_INFO, 6, "the mail tree stored in an image has no current-node call")         \
    X(QMERR_NO_MEMORY, 8, "a bound call or buffer cannot be allocated; a list slot without array") \
    X(QMERR_TAPES_PAST_ROOM, 8, "more tape devices than the caller's room (their number written back)") \
    X(QMERR_DEPLOY_NOT_STARTED, 8, "a deployment finish without a connection or the object of its kind") \
    X(QMERR_BAD_ARGUMENT, 9, "bad buffer, size, index or null out pointer")                        \
    X(QMERR_LAYOUT_NO_SYSTEM_PARTITION, 9, "a system layout without a partition")                  \
    X(QMERR_SYSTEM_CLONE_INCOMPLETE, 9, "a system clone without source partitions, disk agent or layout") \
    X(QMERR_INCOMPLETE_SETUP, 9, "a one-call setup without a folder, a file name or a partition")  \
    X(QMERR_NO_COMPUTER_NAME, 9, "this computer's name cannot be read into its 64 characters") \
    X(QMERR_DEPLOY_PATH_TOO_LONG, 9, "a deployment backup folder or name path does not fit 260 characters") \
    X(QMERR_DEPLOY_NO_OBJECT, 9, "a deployment preparation without its task document or object") \
    X(QMERR_NO_MAKER_FOR_BUILD, 9, "a WinPE build or maker call without a maker object")           \
    X(QMERR_NULL_OUT, 10, "no out pointer")                                                        \
    X(QMERR_NO_DATA_SWAP, 10, "the \"QmDataSwap\" engine object cannot be made")                   \
    X(QMERR_NO_BOOT_ENGINE, 10, "a rescue image step without its Boot or WinPE maker object")      \
    X(QMERR_NO_BOOT_DRIVER, 10, "a medium write without the BootDriver engine object")             \
    X(QMERR_NO_LAYOUT_BLOB, 10, "the disk has no layout blob")                                     \
    X(QMERR_NO_DOCUMENT, 10, "no group file is open")                                              \
    X(QMERR_NETWORK_NO_PACK, 10, "a network location slot without a command pack")                 \
    X(QMERR_SECURE_NO_PACK, 10, "a secure backup partition slot without a command pack")           \
    X(QMERR_LAYOUT_NO_LAYOUT, 10, "no layout to take the partitions from")                         \
    X(QMERR_NO_TAPE_LIST, 10, "a tape listing slot before any tape folder was opened")         \
    X(QMERR_NO_DISK_AGENT, 10, "a disk manager action before its disk agent was made")        \
    X(QMERR_NO_DELETE_REQUEST, 10, "a deletion sent without a checked deletion request")      \
    X(QMERR_NO_ENUM_FOLDER, 10, "a local folder listing without the folder engine (\"CmdManager\")") \
    X(QMERR_NOTHING_HELD, 12, "nothing is held")                                                   \
    X(QMERR_RESTORE_NO_AGENT, 12, "a partition restore without a disk agent")                      \
    X(QMERR_CLONE_NO_AGENT, 12, "a partition clone without a disk agent")                          \
    X(QMERR_NO_SCHEDULE_PART, 12, "a stored task's data holds no schedule JSON part")             \
    X(QMERR_TOO_LONG, 13, "a path or text is too long")                                            \
    X(QMERR_BOOT_DRIVE_UNKNOWN, 15, "from the back end: no boot-media drive has that number")     \
    X(QMERR_CANCELLED, 26, "the task was cancelled")                                               \
    X(QMERR_FILE_NOT_WRITTEN, 29, "from the back end or an engine: a file cannot be made or written") \
    X(QMERR_REPLY_CODE5, 31, "the back end's result of the reply 5 to its question")               \
    X(QMERR_WINPE_TOOL_KIND, 31, "a WinPE build failed with the maker's special tools")            \
    X(QMERR_REPLY_CANCEL, 41, "the back end's result of the reply 2 (cancel) to its question")     \
    X(QMERR_IMAGE_UNREADABLE, 48, "from the back end: the image cannot be read; answered as 785")  \
    X(QMERR_ADJUST_PARTITION_MISSING, 55, "the placed partition is not in the edited layout")      \
    X(QMERR_NO_QUEUED_TASK, 55, "the multi-disk task queue holds no task")                         \
    X(QMERR_LOG_TASK_NOT_CACHED, 55, "no log records of that task are loaded")                 \
    X(QMERR_NO_VM_LAYOUT, 55, "no layout context for that virtual disk")                        \
    X(QMERR_IMAGE_PASSWORD, 86, "from the back end: the image password is wrong")                 \
    X(QMERR_VM_NO_DISKS, 103, "no virtual disks are set up")                                       \
    X(QMERR_DESTINATION_ON_SOURCE, 120, "the destination lies on a selected source partition")      \
    X(QMERR_DRIVER_NOT_INSTALLED, 112, "the network-drive library did not install the driver")     \
    X(QMERR_FOLDER_PATH_TOO_LONG, 117, "a folder path too long for its request (never cut)")     \
    X(QMERR_IMAGE_NO_DISK, 128, "the image holds no disk")                                        \
    X(QMERR_NO_IMAGE_FILES, 132, "a stored task that keeps no image files of its own")             \
    X(QMERR_CONSOLE_NOT_STARTED, 256, "the command prompt cannot be started (system folder or program)") \
    X(QMERR_REG_KEY_MISSING, 257, "no registry key of the extension or of its file type")          \
    X(QMERR_REG_VALUE_MISSING, 258, "the registry value is missing or not a text that fits")       \
    X(QMERR_NO_MATCH_ENGINE, 271, "the file-match engine (\"MatchStr\") cannot be loaded")      \
    X(QMERR_TASK_DOCUMENT_NOT_MADE, 271, "the deploy-task document object cannot be made")         \
    X(QMERR_NO_TRANSMIT, 271, "the \"Transmit\" engine object cannot be made")                  \
    X(QMERR_NO_CONVERTER, 272, "the task-description converter (\"JsonRelay.dll\") is missing")    \
    X(QMERR_NO_PE_MAKER, 272, "the rescue-media builder has no WinPE maker object")              \
    X(QMERR_LOG_LAST_PAGE, 264, "from the back end: the last page of log records (they come with it)") \
    X(QMERR_LOG_PAGES_UNENDING, 265, "the log pages did not end within the bound of records (none kept)") \
    X(QMERR_REPLY_CODE9, 274, "the back end's result of the reply 9 to its question")              \
    X(QMERR_BAD_MODE, 522, "a start-up mode other than 0, 4 and 11")                               \
    X(QMERR_PARTITION_BOOT_OR_SYSTEM, 530, "a boot or system partition selected for deletion")  \
    X(QMERR_NET_EDIT_RESTORE_FAILED, 531, "a moved network drive failed and its old mapping too")  \
    X(QMERR_NET_DRIVE_LIST, 532, "a network drive cannot be read, or the drive library is missing")\
    X(QMERR_NET_MAP, 533, "the network drive cannot be mapped")                                    \
    X(QMERR_NET_UNMAP, 534, "the network drive's mapping cannot be removed")                       \
    X(QMERR_TCPIP_SET, 535, "the IPv4 settings cannot be applied to the adapter")                  \
    X(QMERR_ADAPTER_QUERY, 536, "the adapter list cannot be read, or its size is not believable")  \
    X(QMERR_IP_MASK, 537, "the static address and subnet mask do not fit together")                \
    X(QMERR_NO_MAIL_ENGINE, 540, "the e-mail or FTP engine object cannot be made")                 \
    X(QMERR_FS_NOT_MANAGED, 542, "a partition operation on a file system it does not take")      \
    X(QMERR_UNSUITABLE_DESTINATION, 542, "the destination cannot take the stored disk")                    \
    X(QMERR_GROUP_NOT_FOUND, 548, "the group is not in the group file")                            \
    X(QMERR_EXTEND_NOT_FOUND, 550, "the extension is not in the group")                            \
    X(QMERR_XML_NO_ATTRIBUTE, 551, "the XML element has no such attribute")                        \
    X(QMERR_XML_READ, 552, "the XML file cannot be read (missing, not a file, too large)")         \
    X(QMERR_XML_PARSE, 553, "the XML file is not well-formed UTF-8 XML")                           \
    X(QMERR_XML_DTD_IGNORED, 554, "the XML file was read; its DTD was not applied (usable)")       \
    X(QMERR_XML_WRITE, 555, "the XML file cannot be written")                                      \
    X(QMERR_NODE_NOT_MADE, 556, "the new XML element was not made")                                \
    X(QMERR_XML_NO_NODE, 557, "an XML operation on a node that does not exist")                    \
    X(QMERR_XML_VALUE, 558, "a name or value that XML cannot hold")                                \
    X(QMERR_TASK_XML_PARSE, 559, "the deploy-task text is not well-formed, too long or has a DTD") \
    X(QMERR_NO_DOCUMENT_ELEMENT, 560, "the XML document has no document element")                  \
    X(QMERR_INVALID, 581, "a null, empty or too long argument")                                    \
    X(QMERR_BUFFER_SMALL, 588, "a caller buffer too small (the needed size is written back)")      \
    X(QMERR_NO_RESTORE_SELECTION, 590, "no selection blob, or one shorter than it claims")          \
    X(QMERR_FILTER_INVALID, 592, "a match filter of size 0, or whose length is outside its room") \
    X(QMERR_NO_FILE_SELECTION, 590, "no selection blob, or one whose own length does not fit")     \
    X(QMERR_NO_ITEM_FILTER, 590, "a new application backup started without an item filter")      \
    X(QMERR_NO_SQL_BACKUP_SELECTION, 590, "a SQL Server backup started without a selection")       \
    X(QMERR_NO_SQL_RESTORE_SELECTION, 590, "a SQL Server restore started without a selection")     \
    X(QMERR_NOTHING_TO_DELETE, 591, "no partition is selected for deletion")                     \
    X(QMERR_PANEL_FAILED, 598, "the iSCSI panel did not open, or its library is missing")      \
    X(QMERR_DEFAULT_GROUP, 594, "a group of the default set cannot be deleted")                    \
    X(QMERR_NO_TASK_CHOSEN, 595, "no task mode chosen yet (the task summary is refused)")          \
    X(QMERR_NO_FREE_LETTER, 599, "no free drive letter, or a letter outside A to Z")               \
    X(QMERR_LAST_BATCH, 613, "the last batch of a folder listing; its records come with it")   \
    X(QMERR_NO_MAIL_ITEM, 613, "no mail folder item is left to hand out")                        \
    X(QMERR_NET_ACCOUNT_REFUSED, 617, "from the back end: ends a connect, answered as 618")        \
    X(QMERR_SAVE_PATH_NOT_WRITABLE, 617, "a save path refused: not a writable folder, or its account") \
    X(QMERR_TASK_NAME_TAKEN, 642, "from the back end: a stored task has that name")                \
    X(QMERR_FOLDER_NAME_TAKEN, 687, "from the back end: the folder exists, its name cannot be used") \
    X(QMERR_SQL_NOT_ONLINE, 694, "from the back end: a SQL Server selection names no online database") \
    X(QMERR_SQL_NO_IMAGE_NAMED, 695, "from the back end: no image named for the SQL Server restore yet") \
    X(QMERR_SQL_DATABASE_FAILED, 696, "from the back end: a database of the SQL Server restore failed") \
    X(QMERR_NET_PATH_REFUSED, 618, "the network path refused the account")                         \
    X(QMERR_SHARE_REFUSED, 618, "no level of a package file's share path took the account, twice") \
    X(QMERR_SAVE_PATH_NOT_CONNECTED, 618, "the share of a save path could not be connected") \
    X(QMERR_BACK_END_ROOM, 619, "from the back end: no room for the reply (the need in its u32)")  \
    X(QMERR_TASK_LIST_COUNT, 619, "a task list without room for the tasks (their count written)")  \
    X(QMERR_ENTRY_LIST_ROOM, 619, "a history or image-file list without room (its count written)") \
    X(QMERR_VM_LIST_ROOM, 619, "a virtual-machine list without room (its count written)")          \
    X(QMERR_NET_CONNECT_FAILED, 622, "from the back end: ends a connect, passed on")               \
    X(QMERR_DOCUMENT_NOT_MADE, 625, "the XML document object was not made")                        \
    X(QMERR_OBJECT_NOT_MADE, 625, "a feature object could not be allocated")                     \
    X(QMERR_ALLOC, 626, "an allocation failed")                                                    \
    X(QMERR_REPLY_NOT_GROWN, 626, "a JSON reply cannot grow to the size the back end names")       \
    X(QMERR_NO_SPECIAL_TASK, 627, "no task of the kind (also from the back end)")                  \
    X(QMERR_TASK_NOT_FOUND, 657, "from the back end: no stored task has that id")                  \
    X(QMERR_DISK_EDITOR_NOT_MADE, 653, "the disk backup schedule editor cannot be made")          \
    X(QMERR_EDITOR_NOT_MADE, 654, "a schedule editor cannot be made")                              \
    X(QMERR_VERSION_NOT_LISTED, 658, "the selected version is not among the image's versions")      \
    X(QMERR_MANAGER_GONE, 678, "the scheduled-task manager of a schedule editor is gone")         \
    X(QMERR_TASK_NOT_CONVERTIBLE, 854, "a stored task of a kind that has no virtual-disk conversion") \
    X(QMERR_NO_SELECTED_ENTRY, 855, "no listed image file has the selected version key")           \
    X(QMERR_NO_TASKS_CATEGORY1, 683, "the back end has no stored task of category 1")              \
    X(QMERR_NO_TASKS_CATEGORY0, 684, "the back end has no stored task of category 0")              \
    X(QMERR_ACCOUNT_TOO_LONG, 685, "user name or password too long (also from the back end)")      \
    X(QMERR_SAVE_PATH_LOGON, 685, "the share of a save path refused the user name or password") \
    X(QMERR_NO_FOLDER_BATCH, 769, "a folder cursor without a command pack, a batch or a tape list") \
    X(QMERR_FOLDER_END, 770, "an empty folder listing or file search, or the end of it")           \
    X(QMERR_ARRAY_SMALL, 771, "a caller array too small (the needed count is written back)")       \
    X(QMERR_NO_COMMAND_PACK, 773, "no command pack")                                               \
    X(QMERR_NO_CONTEXT, 774, "a back-end question without the root object")                        \
    X(QMERR_NULL_PATH, 774, "a folder slot without a path or without a command pack")           \
    X(QMERR_DISK_NOT_CACHED, 775, "disk or partition not cached; list not loaded")                 \
    X(QMERR_NO_LAYOUT, 776, "no image layout is loaded")                                           \
    X(QMERR_NOT_SUPPORTED, 778, "a slot or mode the object does not support")                      \
    X(QMERR_BAD_TASK_MODE, 780, "a task mode other than 0, 1 and 2")                               \
    X(QMERR_UNALLOCATED, 781, "a partition query met an unallocated region (record filled)")       \
    X(QMERR_INDEX_OUT_OF_RANGE, 782, "an index or number outside the list")                        \
    X(QMERR_NO_SELECTION, 782, "no partition is selected")                                         \
    X(QMERR_NO_BACKEND, 786, "no command pack to run a backup with")                               \
    X(QMERR_DEST_IS_SOURCE_DISK, 787, "the destination disk is the source disk")                    \
    X(QMERR_DEST_DISK_TOO_SMALL, 788, "the destination disk is too small for the source data")     \
    X(QMERR_DEST_PARTITION_TOO_SMALL, 789, "the destination partition and its free room are too small") \
    X(QMERR_REGION_TOO_SMALL, 788, "the region for a partition is empty or too small")             \
    X(QMERR_REGION_TOO_SMALL_FOR_DATA, 789, "the region cannot hold the partition's data")         \
    X(QMERR_LAYOUT_NO_SPARE, 788, "no room to spare on the destination, or too small for it")      \
    X(QMERR_LAYOUT_BELOW_DATA, 789, "a placed partition would be smaller than its data")           \
    X(QMERR_IMAGE_NOT_READ, 785, "the back end cannot read the image (its error 48)")              \
    X(QMERR_REGISTER, 790, "a creator could not be registered")                                    \
    X(QMERR_NO_CREATOR, 791, "no creator for the object-type id, or the object is of another id")  \
    X(QMERR_NOT_DISK_RESTORE, 791, "the restore object is not the library's disk restore object") \
    X(QMERR_POLICY_MANAGER_NOT_MADE, 791, "the policy manager could not be allocated")           \
    X(QMERR_NO_PXE_OBJECT, 791, "the \"SecondControlPxe\" engine object cannot be made")      \
    X(QMERR_WINPE_CANCELLED, 794, "the rescue-media run was cancelled")                         \
    X(QMERR_WINPE_BUSY, 795, "a rescue-media run is already queued or running")                  \
    X(QMERR_CLOSING, 793, "the GUI cannot be reached: no send function, closing, or it failed")    \
    X(QMERR_REPLY_RELEASED, 796, "the back end's result of a question released unanswered")        \
    X(QMERR_REFRESH_UNSUPPORTED, 797, "the common level answers no partition for a letter")        \
    X(QMERR_NO_MATCHING_PARTITION, 797, "no partition matches the letter, signature or GUID")      \
    X(QMERR_ADJUST_NOT_FOUND, 797, "no layout record of the partition")                              \
    X(QMERR_NO_PARTITION_AT, 797, "no partition or disk at that position or number")               \
    X(QMERR_NOT_ONE_PARTITION, 797, "a partition operation with no or several partitions")      \
    X(QMERR_EMPTY_ADJUSTED_LAYOUT, 797, "the adjusted layout holds no partition")                  \
    X(QMERR_VM_LAYOUT_MISMATCH, 797, "a virtual disk's layout and its chosen partitions differ in count") \
    X(QMERR_ADJUST_DUPLICATE, 798, "a layout record of that partition exists")                       \
    X(QMERR_CORRECT_NO_CLUSTER, 800, "no cluster size suits the size, or re-selection is off")     \
    X(QMERR_LAYOUT_NO_SIZE_RULE, 801, "growth of a file system without a size rule")               \
    X(QMERR_ZERO_UNIT, 802, "the alignment unit is 0")                                               \
    X(QMERR_ALREADY_EXISTS, 806, "a group or extension of that name exists already")               \
    X(QMERR_CORRECT_NO_ROOM, 803, "no room for the partition between its neighbours")              \
    X(QMERR_PLACEMENT_DOES_NOT_FIT, 804, "a placed partition does not fit its region or its data") \
    X(QMERR_LAYOUT_AT_CEILING, 804, "an NTFS, exFAT or ReFS partition is at its largest size")     \
    X(QMERR_NO_BOUND_BLOB, 807, "no layout blob to read partition bounds from")                      \
    X(QMERR_LAYOUT_OBJECT_MISSING, 805, "no adjusted layout to work on (adjust first)")            \
    X(QMERR_LAYOUT_FREE_FIRST, 808, "a free region comes first: fetch it, then ask again")         \
    X(QMERR_LAYOUT_NO_FREE_SPACE, 809, "no free region at this place of the walk")                 \
    X(QMERR_LAYOUT_LAST_NO_FIT, 810, "the last partition cannot be made to fit the destination")   \
    X(QMERR_DEST_IS_SOURCE_PARTITION, 811, "the destination partition is the source partition")     \
    X(QMERR_NO_VERSION_FILES, 812, "no version files of the image are held")                       \
    X(QMERR_VERSION_NOT_FILED, 813, "the version is not among the version files held")             \
    X(QMERR_CORRECTION_REFUSED, 815, "the correction would move or resize a partition of fixed size")\
    X(QMERR_NO_DISK, 814, "the image layout has no disk at that position or number")               \
    X(QMERR_DISK_REFUSED, 816, "a bad disk, or a destination on a mounted disk")                     \
    X(QMERR_DISK_STATE_REFUSED, 816, "a disk or partition offline, mounted, bad or otherwise held") \
    X(QMERR_DYNAMIC_DEST_DISK, 816, "a scripted disk restore onto a dynamic disk")                 \
    X(QMERR_DEPLOY_DYNAMIC_DEST, 816, "a deployed restore onto a dynamic disk") \
    X(QMERR_PARTITION_SIZE_INVALID, 817, "the destination leaves a source partition no room")       \
    X(QMERR_PARTITION_LIMIT, 817, "over 32 partitions, or over four primary entries on MBR")       \
    X(QMERR_DEST_EXCLUDED, 819, "the destination is the excluded partition or its disk")            \
    X(QMERR_LETTER_IN_USE, 819, "a source partition carries the drive letter")                     \
    X(QMERR_DEST_READ_ONLY, 820, "the destination is read-only")                                    \
    X(QMERR_PARTITION_READ_ONLY, 820, "a read-only partition selected for deletion")             \
    X(QMERR_CANNOT_BE_ACTIVE, 821, "the partition cannot be made active")                          \
    X(QMERR_NO_SELECTION_BLOB, 822, "no selection blob is held")                                    \
    X(QMERR_NO_FILTER, 822, "no item filter is kept")                                              \
    X(QMERR_NO_SQL_SELECTION, 822, "no SQL Server selection is held")                              \
    X(QMERR_DEST_PROTECTED, 843, "the destination disk or partition is protected")                  \
    X(QMERR_DEST_HOLDS_VHD, 844, "the destination holds virtual-disk files")                        \
    X(QMERR_PARTITION_PROTECTED, 843, "a protected or marked partition selected for deletion")  \
    X(QMERR_PARTITION_HOLDS_VHD, 844, "a partition holding virtual-disk files selected for deletion") \
    X(QMERR_RESTORE_TYPE_UNSUPPORTED, 853, "the restore type is not supported")                    \
    X(QMERR_CLONE_MODE_UNSUPPORTED, 853, "the clone mode is not supported")                        \
    X(QMERR_SYSTEM_ONTO_DYNAMIC, 985, "a system source onto a dynamic destination, whole-disk")     \
    X(QMERR_ACTIVE_CHECK_FAILED, 985, "the placed partition cannot be made active")                \
    X(QMERR_NOT_MOUNTABLE, 989, "a file system that cannot be mounted as a drive letter")       \
    X(QMERR_WINPE_STOP_FAILED, 1001, "the rescue-package download could not be stopped")          \
    X(QMERR_WINPE_PACKAGE_FAILED, 1001, "no rescue package downloaded, or the package file not unpacked") \
    X(QMERR_PREOS_DEST_MISSING, 1008, "the destination disk of the pending restore is missing")    \
    X(QMERR_PREOS_IMAGE_UNREADABLE, 1009, "the image of the pending restore cannot be read, or a destination disk of its batch is missing") \
    X(QMERR_NO_SYSTEM_SOURCE, 1020, "no boot or no system partition was found")                    \
    X(QMERR_EXCHANGE_LOGON, 1326, "from the back end: the Exchange account was refused")         \
    X(QMERR_TASK_STILL_RUNNING, 1460, "a followed task still runs: its progress stood still too long") \
    X(QMERR_HOST_UNRESOLVED, 1548, "a managed computer's name does not resolve to an address")    \
    X(QMERR_SHARE_NOT_ACCEPTED, 1538, "the share of a save path did not accept the request (71)") \
    X(QMERR_HOST_LOGIN_REFUSED, 1553, "a managed computer refused the console's account")          \
    X(QMERR_NO_TASKS_CATEGORY2, 1035, "the back end has no stored task of category 2")             \
    X(QMERR_NO_WINDOWS_FOLDER, 2322, "the Windows folder cannot be read for a 64-bit image build") \
    X(QMERR_SYSTEM_NO_FIT, 2421, "the system does not fit; MINIDESTDISKSIZE holds the bytes")     \
    X(QMERR_ENGINE_FOLDER_EMPTY, 2951, "from the folder engine: the folder holds no entries")      \
    X(QMERR_TAPE_FOLDER_EMPTY, 2954, "the tape catalogue folder holds no entries")     \
    X(QMERR_DEPLOY_NO_TASK, 3073, "the deployment server sent no task document")                    \
    X(QMERR_DEPLOY_START_NOT_GRANTED, 3074, "the deployment server did not let the restore start in time") \
    X(QMERR_DEPLOY_OTHER_MACHINE, 3076, "the deployment server's answer names another machine, or none came") \
    X(QMERR_DEST_NOT_EMPTY, 3077, "the destination disk holds partitions and may not be overwritten")

// Turns one row of the table into one enumerator and leaves the meaning unused; the row
// (QMERR_FAILED, 1, ...) becomes QMERR_FAILED = (1), with its comma. The parentheses keep a number
// written as an expression in one piece. The comma after the last row is legal in an enumerator
// list, so the table needs no special last entry. Commas and brackets inside a meaning do not
// upset the expansion, because the preprocessor does not split arguments within a string literal.
// The helper is undefined right after its use, so the name does not leak into the files that
// include this header.
#define QM_ERROR_NUMBER_ENUM(name, number, meaning) name = (number),
// The enumeration has no name and is not scoped, so the names stand directly in the surrounding
// scope and convert to uint32_t without a cast; the fixed type matches that of the codes they are
// compared with. Repeated numbers are legal, but a repeated name stops the build. Names that share
// a number are the same value to the program: QMERR_REGISTER stands alone at 790, while
// QMERR_NO_CREATOR and QMERR_NO_PXE_OBJECT are both 791, cannot be told apart from a code, and
// cannot both be case labels of one switch. No check here rejects a number above 4095.
enum : uint32_t { QM_ERROR_NUMBER_TABLE(QM_ERROR_NUMBER_ENUM) };
#undef QM_ERROR_NUMBER_ENUM

// One row of the table in a form that can be read at run time, for code that walks the error
// numbers or shows them. It is a plain aggregate filled by position, so the order of its members
// has to match the order in which QM_ERROR_NUMBER_INFO writes them: name, number, meaning. Moving
// the number would break the build, but swapping the two texts would compile and silently exchange
// names and meanings. It owns nothing: both pointers lead to string literals, which live as long
// as the program and must not be freed or written to.
struct QMErrorNumberInfo {
    // The enumerator's name exactly as the table spells it, for example "QMERR_BAD_ARGUMENT", made
    // by the preprocessor and so unable to differ from the constant. It is the one member that
    // identifies a row: the names are unique, since the enumeration built from the same rows would
    // not compile with a repeated one, whereas numbers recur. Renaming an entry in the table
    // changes this text as well, which matters to anything that compares or stores it as a string.
    const char* pszName;
    // The bare error number, without line or module, so a full result code has to go through
    // QMErrorNumber before it is compared with this member: 0x12C17009 matches no row, its number
    // 9 does. It is not a unique key. Number 9, for instance, belongs to QMERR_BAD_ARGUMENT and
    // also to QMERR_NO_COMPUTER_NAME, and only the place that produced the code can tell which was
    // meant. Because the rows are brace-initialised, a negative number in the table is refused by
    // the compiler as a narrowing conversion.
    uint32_t dwNumber;
    // A short English explanation taken from the same row, narrower than the number where several
    // names share it: 86 has a single meaning, while each of the rows for 1 describes a different
    // kind of producing site. A text chosen by number alone may therefore describe another
    // situation than the one that happened. It is separate from the text that the error-message
    // file holds for the number, so a change of wording here does not reach that file.
    const char* pszMeaning;
};
// Turns one row into one brace initialiser; the row of QM_OK becomes {"QM_OK", (0), ("success")},
// with its comma. The # operator makes the text from the name as written, without expanding it
// first, which is why the name must be given to it directly as a macro parameter. The brackets
// around the meaning are harmless because the member is a pointer; a character array could not
// portably be initialised from a bracketed literal. The comma that follows the last row is allowed
// in an initialiser list, just as it is in the enumeration.
#define QM_ERROR_NUMBER_INFO(name, number, meaning) {#name, (number), (meaning)},
// Being inline, the array is one object shared by all source files that include the header, where
// constexpr alone would give each its own copy. Its length follows from the table, and no empty
// row closes it, so a walk has to use the array's size or a range-based loop. The order is that of
// the table and not ascending (120 comes before 112, and 272 before 264), which rules out a binary
// search. A linear search by number stops at the first of several rows: 797 finds
// QMERR_REFRESH_UNSUPPORTED and 1 finds QMERR_FAILED, whichever name the producing site used.
inline constexpr QMErrorNumberInfo kQMErrorNumbers[] = {
    QM_ERROR_NUMBER_TABLE(QM_ERROR_NUMBER_INFO)};
#undef QM_ERROR_NUMBER_INFO
