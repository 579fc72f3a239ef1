// The commands of conductor-host: the command line read, one road of the
// library run against the back end.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <termios.h>
#include <unistd.h>

#include "BackupRoad.h"
#include "BrowseRoad.h"
#include "ComputersRoad.h"
#include "ConsoleRoad.h"
#include "DestinationsRoad.h"
#include "SystemRoads.h"
#include "ExchangeBackupRoad.h"
#include "ExchangeRestoreRoad.h"
#include "OutlookMailRoad.h"
#include "FileBackupRoad.h"
#include "IUINSBackup.h"
#include "SearchRoad.h"
#include "PhoneRoad.h"
#include "MergeRoad.h"
#include "RescueMediaRoad.h"
#include "EmergencyDiskRoad.h"
#include "NetworkRoad.h"
#include "SecureRoad.h"
#include "PreOSTaskRoad.h"
#include "DeployRoad.h"
#include "SnapshotRoad.h"
#include "SqlBackupRoad.h"
#include "SqlEditRoad.h"
#include "SqlRestoreRoad.h"
#include "LogsRoad.h"
#include "DiskManagerRoad.h"
#include "TaskActionRoad.h"
#include "TaskEditRoad.h"
#include "TaskListRoad.h"
#include "DiskTable.h"
#include "HostCommands.h"
#include "HostNumber.h"
#include "HostSession.h"
#include "FileRestoreRoad.h"
#include "ImageCheckRoad.h"
#include "CloneRoad.h"
#include "P2VRoad.h"
#include "DiskRestoreRoad.h"
#include "RestorePlanRoad.h"
#include "ImageMountRoad.h"
#include "IUIHardwareManager.h"
#include "MailBrowseRecords.h"
#include "Platform.h"
#include "QMResult.h"

namespace {

// The simulated back end's export "CmdPackAskQuestion": asks one question
// through the callback the library registered, from a thread of its own, and
// answers the library's result code (0xFFFFFFFF without a callback).
typedef DWORD (*PFN_CmdPackAskQuestion)(DWORD dwCommand, UINT64 p1, DWORD p2, UINT64 p3,
                                        DWORD* pInOut);

// The values the process can end with. A handler returns one of these three, and the helpers below
// pass them through unchanged, so a caller that tests for something other than kGoOn can return
// the number as it stands.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
// Not an exit status: the command goes on.
constexpr int kGoOn = -1;

// Help() writes this text whole, while a wrong command line gets the short message of Usage()
// instead. It is one string literal joined from many, so each line carries its own \n. The
// defaults and option names it tells are kept by hand: a change to a handler's option table below
// has to be made here too.
const char kUsage[] =
    "usage: conductor-host [--machine FILE] COMMAND [OPTIONS]\n"
    "\n"
    "Loads libConductor.so from this program's folder, as the GUI does, and runs\n"
    "one road of it against the back end.\n"
    "\n"
    "commands:\n"
    "  connect [--mode N] [--name TEXT] [--value N]\n"
    "        start the library: load and connect the back end, then stop it again;\n"
    "        prints the result code and its text. Modes: 0 connect (the default),\n"
    "        4 connect with kind 4, 11 load without connecting.\n"
    "  ask [--mode N] [--command N] [--param1 N] [--param2 N] [--param3 N]\n"
    "      [--in N] [--answer N] [--set-value N]\n"
    "        start the library (mode 0 by default), make the back end ask one\n"
    "        question through it, and print the result code the back end got.\n"
    "        --in gives the back end's question a value (none without it);\n"
    "        --set-value changes it before answering.\n"
    "  disks [--json]\n"
    "        start the library, make the hardware manager and list every disk\n"
    "        (number, model, style, size, bus and flags) and every partition and\n"
    "        free region of it (number, style, size, file system, drive letter,\n"
    "        label and flags); --json prints them as JSON.\n"
    "  backup (--system | --disk N | --partition D:P[,D:P...]) --dest FOLDER\n"
    "         [--name TEXT] [--comment TEXT] [--split MB] [--exclude-defaults]\n"
    "         [--schedule JSON] [--user NAME] [--interval MS] [--json]\n"
    "        start the library, make the disk backup object and back up the\n"
    "        system's boot and system partitions, every partition of disk N, or\n"
    "        the partitions named, into FOLDER\\NAME.kri (NAME \"Backup\" by\n"
    "        default); then follow the backup until the back end has finished\n"
    "        it, with a progress bar, asking every MS milliseconds (500 by\n"
    "        default). --split makes image files of at most MB, --exclude-defaults\n"
    "        leaves out the default exclusion list, --schedule hands the library\n"
    "        a schedule JSON text. With --user the folder's password is read from\n"
    "        the standard input (one line) and never shown. --json prints one\n"
    "        JSON object per step and a final one with the result.\n"
    "  backup --one-call --target PATH [--user NAME] [--system]\n"
    "         [--partition D:P[,D:P...]] [--interval MS] [--json]\n"
    "        prepare the whole task in one call of the disk backup object: the\n"
    "        back end's default options and schedule, every stored task deleted,\n"
    "        a free task name made from PATH's file name, the destination PATH's\n"
    "        folder, the partitions named (unallocated ones are passed over) and,\n"
    "        with --system, the system's exclusion list; then back it up as\n"
    "        above. The password of --user is read from the standard input.\n"
    "  file-backup --source PATH [PATH...] --dest FOLDER --name NAME [--size]\n"
    "              [--interval MS] [--json]\n"
    "  file-backup --task GUID [--interval MS] [--json]\n"
    "        start the library, make the file backup object and back up the files\n"
    "        and folders PATH (each may follow its own --source) into\n"
    "        FOLDER\\NAME.kri with the back end's default options; --size first\n"
    "        prints the size the back end computes for them. Then follow the\n"
    "        backup until the back end has finished it, with a progress bar.\n"
    "        --task runs the stored task of that id again instead. --json prints\n"
    "        one JSON object per step and a final one with the result.\n"
    "  exchange-backup [--mailbox] --user NAME [--tree] --item NAME [NAME...]\n"
    "                  --dest FOLDER --name NAME [--size] [--schedule JSON]\n"
    "                  [--interval MS] [--json]\n"
    "  exchange-backup [--mailbox] --user NAME --tree [--json]\n"
    "  exchange-backup [--mailbox] --task GUID [--interval MS] [--json]\n"
    "        start the library, make the Exchange database backup object (with\n"
    "        --mailbox the mailbox backup object), check the Exchange account\n"
    "        NAME (its password read from the standard input, one line, never\n"
    "        shown), with --tree print the live server's tree page by page (with\n"
    "        no --item that is all), and back up the items NAME (databases or\n"
    "        mailboxes of the tree, each may follow its own --item; a name the\n"
    "        tree lacks is refused) into FOLDER\\NAME.kri with the back end's\n"
    "        default options; --size first prints the size the back end computes\n"
    "        for them, --schedule hands the library a schedule JSON text. Then\n"
    "        follow the backup until the back end has finished it, with a\n"
    "        progress bar. --task runs the stored task of that id again instead.\n"
    "        --json prints one JSON object per step and a final one with the\n"
    "        result.\n"
    "  outlook-backup [--client express|outlook] [--folders] --item NAME [NAME...]\n"
    "                 --dest FOLDER --name NAME [--size] [--interval MS] [--json]\n"
    "  outlook-backup [--client express|outlook] --folders [--json]\n"
    "  outlook-backup --task GUID [--interval MS] [--json]\n"
    "        start the library, make the Outlook mail backup object, print the\n"
    "        mail clients found, open the client of that kind (Microsoft Outlook\n"
    "        without --client), with --folders print its folders (with no --item\n"
    "        that is all), and back up the folders NAME (each may follow its own\n"
    "        --item; a name the client lacks is refused) into FOLDER\\NAME.kri\n"
    "        with the back end's default options; --size first prints the size\n"
    "        the back end computes for them. Then follow the backup until the\n"
    "        back end has finished it, with a progress bar. --task runs the\n"
    "        stored task of that id again instead.\n"
    "  continuous-backup --source PATH [PATH...] --dest FOLDER --name NAME\n"
    "                    [--size] [--interval MS] [--json]\n"
    "        the same with the continuous file backup object: the machine's one\n"
    "        standing task, always under its fixed id, followed until finished.\n"
    "  sql-backup --list [--json]\n"
    "  sql-backup --instance NAME --database NAME [NAME...] --dest FOLDER --name NAME\n"
    "             [--comment TEXT] [--user NAME] [--schedule JSON] [--interval MS]\n"
    "             [--json]\n"
    "  sql-backup --task GUID [--interval MS] [--json]\n"
    "        start the library and make the SQL Server backup object. --list\n"
    "        prints the SQL Server instances of this machine and their databases\n"
    "        (size, online or offline). Else back up the databases NAME of\n"
    "        instance NAME (each may follow its own --database) into\n"
    "        FOLDER\\NAME.kri with the back end's default options, and follow the\n"
    "        backup until the back end has finished it, with a progress bar.\n"
    "        With --user the folder's password is read from the standard input\n"
    "        (one line) and never shown; --schedule hands the library a schedule\n"
    "        JSON text. --task runs the stored task of that id again instead.\n"
    "        --json prints one JSON object per step and a final one.\n"
    "  sql-edit --task ID [--name NAME] [--schedule JSON] [--check]\n"
    "           [--instance NAME --database NAME [NAME...]] [--dest FOLDER [--user NAME]]\n"
    "           [--move] [--interval MS] [--json]\n"
    "        edit a stored SQL Server backup task (ID a GUID or a row of `tasks`)\n"
    "        through its schedule editor: rename it, change its schedule, its\n"
    "        databases and its destination (the password of --user is read from\n"
    "        the standard input), save it (--check: the destination is checked\n"
    "        first) and, with --move, move its image to the destination with a\n"
    "        progress bar; then the task as listed.\n"
    "  sql-restore --image PATH [--newest|--version N] [--password] --list [--json]\n"
    "  sql-restore --image PATH [--newest|--version N] [--password] --instance NAME\n"
    "              --database NAME [NAME...] [--target FOLDER] [--continue-on-error]\n"
    "              [--mode N] [--interval MS] [--json]\n"
    "        start the library, make the SQL Server restore object, open the\n"
    "        image at its newest version (or the version of key N) and name both\n"
    "        to the back end; with --password the image's password is read from\n"
    "        the standard input (one line) and never shown. --list prints the\n"
    "        SQL Server instances and databases stored in that version. Else\n"
    "        restore the databases NAME of instance NAME (each may follow its\n"
    "        own --database), into FOLDER with --target; --continue-on-error\n"
    "        goes on after a database that fails, --mode hands the library a\n"
    "        restore mode. Then follow the restore until the back end has\n"
    "        finished it, with a progress bar, and print its result code and\n"
    "        text. --json prints one JSON object per step and a final one.\n"
    "  search --pattern PATTERN [--image PATH] [--json]\n"
    "        search the backup images the back end knows (or the one at PATH)\n"
    "        for files whose name matches PATTERN ('*' and '?') and print each\n"
    "        one found: its path, size and time.\n"
    "  phones [--refresh] [--install N] [--json]\n"
    "        list the phones the back end sees; --refresh has it look for phones\n"
    "        again first, --install N installs its agent on phone N first.\n"
    "  phone-backup --phone N --dest FOLDER --name NAME [--types FLAGS]\n"
    "               [--interval MS] [--json]\n"
    "        back up phone N of that list into FOLDER\\NAME.kri with the back\n"
    "        end's default options and the content types FLAGS (all by default),\n"
    "        then follow the backup until the back end has finished it, with a\n"
    "        progress bar. --json prints one JSON object per step and a final one.\n"
    "  phone-restore --image PATH --phone N [--version KEY] [--types FLAGS]\n"
    "                [--item PATH]... [--keep-existing] [--interval MS] [--json]\n"
    "        restore a version of the phone backup image PATH (the newest, or\n"
    "        the one of that key) onto phone N of that list: the items given\n"
    "        (everything by default) and the content types FLAGS (all by\n"
    "        default), replacing the files the phone has unless --keep-existing;\n"
    "        then follow the restore until the back end has finished it, with a\n"
    "        progress bar. --json prints one JSON object per step and a final one.\n"
    "  merge FIRST [SECOND] [--interval MS] [--json]\n"
    "        merge two image files through the image merge object, or the two\n"
    "        that one combined name FIRST~SECOND names (split at its middle\n"
    "        tilde, unless a file of that name exists); then follow the merge\n"
    "        until the back end has finished it, with a progress bar.\n"
    "  rescue-media [--no-export | --iso FILE | --usb N | --cd N]\n"
    "               [--share-user NAME] [--wait-reader] [--answer N]\n"
    "               [--package-mode 0|1|2] [--package-file PATH]\n"
    "               [--package-user NAME] [--share \\\\SERVER\\SHARE=FOLDER]\n"
    "               [--driver DIR]... [--match-bitness] [--json]\n"
    "  rescue-media --check [NAME] [--json]\n"
    "        build the rescue image through the rescue-media builder and write it\n"
    "        (to FILE as an ISO file with --iso, not at all with --no-export),\n"
    "        with a progress bar until it has finished; notices are printed,\n"
    "        questions answered with --answer N or at the terminal, Ctrl-C\n"
    "        cancels. --wait-reader has the run wait for a last progress record.\n"
    "        The rescue package is downloaded first (--package-mode 0, the\n"
    "        default), taken from the package file PATH (mode 1, the default with\n"
    "        --package-file; a UNC path is connected with --package-user, whose\n"
    "        password is read from the standard input) or left out (mode 2).\n"
    "        --share makes FOLDER the share \\\\SERVER\\SHARE of this run, taking the\n"
    "        package account. --check only prints whether a source is ready to\n"
    "        build the image and the package's OS kind (0 older than Windows 8,\n"
    "        3 Windows 8 or later), and with NAME whether that package file name\n"
    "        fits this machine. The image is made or kept as image.iso in the\n"
    "        installation folder; --driver adds the driver folder DIR to a new\n"
    "        image (each one given, which forces a rebuild), --match-bitness has\n"
    "        the image match this machine's bitness. --usb N and --cd N write the\n"
    "        image to boot-media drive N of the back end (see emergency-disk\n"
    "        --list); an ISO FILE on a share (\\\\SERVER\\SHARE\\...) is written with\n"
    "        the account of --share-user, whose password is read from the standard\n"
    "        input (after the package password).\n"
    "  preos [--wait-reader] [--answer N] [--package-mode 0|1|2]\n"
    "        [--package-file PATH] [--package-user NAME] [--share ...]\n"
    "        [--driver DIR]... [--match-bitness] [--json]\n"
    "        build or keep the rescue image as rescue-media does, then put the\n"
    "        pre-OS boot entry up on it through the pre-OS wizard, with a\n"
    "        progress bar until it has finished; no medium is written.\n"
    "  preos-task [--pending FILE --kind N] [--interval MS] [--json]\n"
    "        start the task left for the pre-OS environment (FILE's bytes handed\n"
    "        to the data-swap module first, of kind N: 0 restore, 1 clone, 2\n"
    "        snapshot); the object made for it, followed with a progress bar until\n"
    "        the back end has finished it, then the result and its text.\n"
    "  deploy [--task FILE] [--backup] [--system | --partition D:P[,D:P...]]\n"
    "         [--interval MS] [--json]\n"
    "        run a network deployment task as the rescue environment does: the\n"
    "        simulated deployment server holds the task (the document FILE, else\n"
    "        the demo image onto disk 1, overwriting allowed; --backup makes it a\n"
    "        backup into the document's folder (\\\\DEPLOY-SRV\\Backups by default) of\n"
    "        the system's partitions with --system or of those named); the task\n"
    "        is started, a restore waits\n"
    "        until the server lets it start, the object made is executed with a\n"
    "        progress bar and the task is finished with its result.\n"
    "  emergency-disk [--list] [--usb N | --cd N | --iso FILE] [--share-user NAME]\n"
    "                 [--json]\n"
    "        list the drives that can take a boot medium (the default), or have\n"
    "        the back end write its emergency boot medium to USB drive N, optical\n"
    "        drive N or the ISO file FILE (on a share with the account of\n"
    "        --share-user, whose password is read from the standard input).\n"
    "  secure list [--json]\n"
    "        list the images kept in the secure backup partition, their paths\n"
    "        shown under QMSecure\\.\n"
    "  logs [--task ID | --from DATE --to DATE] [--page N] [--json]\n"
    "        page through the log records (all, of one task, or of the days\n"
    "        DATE to DATE, YYYY-MM-DD) N at a time (100 by default), a line per\n"
    "        record with the running count.\n"
    "  logs --summary [--task ID | --from DATE --to DATE] [--json]\n"
    "        load the records and show one summary per task, newest first.\n"
    "  logs --delete ID... [--json]\n"
    "        delete the log records of those ids (32 hexadecimal digits).\n"
    "  logs --export FOLDER [--user NAME] [--mode N] [--json]\n"
    "        export the logs into FOLDER, on a network share with the account\n"
    "        NAME (its password is read from the standard input).\n"
    "  tasks [--kind N | --path P] [--json]\n"
    "        list the stored tasks through the scheduled-task manager: row, id,\n"
    "        name, backup type, state, disabled, last result and its text,\n"
    "        destination, its account's user name and creation stamp. --kind\n"
    "        lists one category (6: the continuous file backup), --path the\n"
    "        tasks whose destination lies in P.\n"
    "  tasks run ID [--mode N] [--interval MS] [--timeout S] [--json]\n"
    "        run a stored task now (ID: its id or its row in `tasks`), with a\n"
    "        progress bar from the manager's watcher until it no longer runs;\n"
    "        its last result and text. A task whose progress does not move for\n"
    "        S seconds (600 unless given) is no longer followed: error 1460.\n"
    "  tasks enable|disable|delete|cancel ID [--json]\n"
    "        enable, disable, delete or cancel a stored task: result and text.\n"
    "  tasks history ID [--json]\n"
    "        the runs of a stored task from the back end's event log: start, end\n"
    "        (0: none) and success, in the order they ran.\n"
    "  tasks images ID [--version KEY] [--json]\n"
    "        the image files at a stored task's destination (name, kind, size,\n"
    "        version key, folder), or with --version the files of that version.\n"
    "  tasks edit ID [--name N] [--comment C] [--schedule JSON] [--check|--check-dest]\n"
    "             [--groups] [--size] [--content-types N] [--phone SERIAL]\n"
    "             [--mail-type express|outlook] [--express on|off]\n"
    "             [--mail-option on|off] [--dest FOLDER [--user U]] [--interval MS]\n"
    "             [--json]\n"
    "        edit a stored task through the schedule editor of its kind: rename\n"
    "        it, change its comment and schedule (not a phone task's or the\n"
    "        continuous task's), save it\n"
    "        (--check or --check-dest: the destination is checked first) and,\n"
    "        with --dest, move its images there with a progress bar (the password\n"
    "        of --user is read from the standard input); then the task as listed.\n"
    "        A file task also lists the file-type groups of its selection\n"
    "        (--groups); --size first computes a file, Exchange or Outlook task's\n"
    "        size; a phone task takes its content types and phone (by serial); an\n"
    "        Outlook mail task its mail client, Express option and mail option.\n"
    "  tasks to-vm ID --dest FOLDER [--user U] [--version KEY] [--option N]\n"
    "              [--interval MS] [--json]\n"
    "  tasks to-vm --image PATH --id GUID --dest FOLDER [...]\n"
    "        convert a stored task's backup (or the image at PATH) into\n"
    "        virtual-disk files in FOLDER: the version KEY (the newest unless\n"
    "        given), the account U of FOLDER (its password read from the\n"
    "        standard input), the option N; a progress bar to its end, its\n"
    "        result and text.\n"
    "  tasks schedule ID [--json]\n"
    "        hand a stored task, as the manager lists it, to the conversion\n"
    "        object, which has the back end store it as a scheduled task; the\n"
    "        task as listed afterwards, the result and its text.\n"
    "  snapshot list [--json]\n"
    "        list the system snapshots the back end keeps (name, comment and the\n"
    "        back end's values) and the sum of the values it reports for them.\n"
    "  snapshot create NAME [--comment TEXT] [--interval MS] [--json]\n"
    "        create a system snapshot named NAME (1 to 63 characters; a comment of\n"
    "        at most 255) through the snapshot object; then follow it until the\n"
    "        back end has finished it, with a progress bar.\n"
    "  login --user NAME [--code N] [--json]\n"
    "        sign this computer in to its management console through the console\n"
    "        login object, with the password read from the standard input (one\n"
    "        line, never shown); N goes to the back end where requests carry the\n"
    "        version stamp (6000000 by default). On a refusal 0x603 or 0x604 the\n"
    "        console already holding this computer is named.\n"
    "  logout [--code N] [--json]\n"
    "        sign this computer out of its management console; the notice posted\n"
    "        to the GUI is shown.\n"
    "  computers [--add NAME] [--remove KEY] [--json]\n"
    "        connect and sign in every managed computer through the policy manager\n"
    "        (those the back end reports and those added before), add one by name\n"
    "        or let one go by its key, list them (name, key, address, port) and\n"
    "        let them go; added computers are kept in manual_computers.dat in the\n"
    "        working folder.\n"
    "  policies [--computer KEY] [--json]\n"
    "  policies --save FILE | --delete GUID | --assign GUID --to KEY |\n"
    "           --dismiss GUID --from KEY [--json]\n"
    "  policies --check-path PATH --user NAME [--share \\\\SERVER\\SHARE=FOLDER]\n"
    "           [--check-account-file FILE] [--json]\n"
    "        list the backup policies (GUID, size and the keys of the computers\n"
    "        holding each) of every managed computer and of this one, or those\n"
    "        one connected computer carries. --save stores the policy data of\n"
    "        FILE on this computer, --delete withdraws a policy from every\n"
    "        computer and deletes it, --assign hands one to a computer and\n"
    "        --dismiss withdraws it. --check-path checks whether PATH can be\n"
    "        written with the account NAME (password read from the standard\n"
    "        input), as the local check account, whose password the\n"
    "        installation keeps (FILE stands in for it here); --share makes\n"
    "        FOLDER that share for the run, taking that account.\n"
    "  ftp --server TEXT [--user NAME] [--anonymous N] [--mode N]\n"
    "      [--message-id N] [--code N] [--json]\n"
    "        hand an FTP destination (server and folder) to the back end through\n"
    "        the FTP object; with --user the password is read from the standard\n"
    "        input. --anonymous and --mode are the settings' flag and switch;\n"
    "        with --message-id the result is posted to the GUI, and the payload\n"
    "        is shown.\n"
    "  email settings --text TEXT [--mode N] [--message-id N] [--code N] [--json]\n"
    "        hand the mail notification settings to the back end through the\n"
    "        e-mail object: TEXT is the settings' first text (not empty), N the\n"
    "        mode (any nonzero mode is sent as 3, 0 as 2).\n"
    "  email send --text1 A --text2 B [--text3 C] [--number N] [--message-id N]\n"
    "      [--code N] [--json]\n"
    "        hand a mail request to the back end: three texts, cut to 259, 127\n"
    "        and 999 characters, and a number. With --message-id the result is\n"
    "        posted to the GUI, and the payload is shown; --code goes where\n"
    "        requests carry the version stamp (6000000 by default).\n"
    "  tapes [--json]\n"
    "        list the tape devices the back end sees: number, name, capacity and\n"
    "        the figure used (unknown when the device gives no remaining figure).\n"
    "  prompt [--json]\n"
    "        open a command prompt: the system folder's cmd.exe, started without\n"
    "        arguments and not waited for (CONDUCTOR_SYSTEM_FOLDER names the Linux\n"
    "        folder that holds it; system32 beside the host by default).\n"
    "  nas [--add] [--json]\n"
    "  cloud [--add] [--json]\n"
    "        list the NAS devices or cloud destinations the back end keeps (the\n"
    "        GUID at the start of each record); --add first registers a new\n"
    "        entry under a fresh GUID and shows it.\n"
    "  network [--map PATH --drive X [--user NAME] | --unmap X\n"
    "          | --move X --to Y [--user NAME]\n"
    "          | --set ADAPTER (--dhcp | --ip A --mask M [--gateway G])\n"
    "            (--auto-dns | --dns A[,B])] [--json]\n"
    "        list the network drives (letter, path, user and the two sizes in KiB)\n"
    "        and the network adapters with their IPv4 settings, after one change:\n"
    "        map PATH onto drive X, remove drive X's mapping, move drive X to Y\n"
    "        (its path and account as listed; --user gives a new account), or\n"
    "        apply settings to ADAPTER. With --user the password is read from the\n"
    "        standard input (one line); no password is ever shown.\n"
    "  error-text CODE\n"
    "        print the text of a result code.\n"
    "  mount --image PATH [--version N] --partition DISK:PART --letter L ...\n"
    "        make the image mount object, select version N of the image (its key;\n"
    "        the newest without it), mount each stored partition named as the\n"
    "        letter after it (the pair may be repeated) and list what is mounted;\n"
    "        --json prints one JSON object a step.\n"
    "  unmount L [--queued] [--json]\n"
    "        take the image mounted as letter L away, at once or (--queued) on\n"
    "        the library's pool with the result through the callback, and list\n"
    "        what stays mounted.\n"
    "  check --image PATH [--rename] [--interval MS] [--json]\n"
    "        check an image through the image check object: the check that fits\n"
    "        the image's kind, of its last version; then follow the check until\n"
    "        the back end has finished it, with a progress bar, and print its\n"
    "        result code and text. --rename checks the file named after the\n"
    "        image's own name in PATH's folder.\n"
    "  exchange-restore --image PATH [--version N] [--tree] --item NAME [NAME...]\n"
    "                   [--user NAME] [--target PATH] [--mailbox [--database-slot]]\n"
    "                   [--interval MS] [--json]\n"
    "        restore Exchange databases (with --mailbox mailboxes) out of an image\n"
    "        through the Exchange restore object: list the image's versions and\n"
    "        restore from version N (its key; the newest without it), with --tree\n"
    "        print the Exchange tree stored in it, restore the items NAME (nodes\n"
    "        of that tree, each may follow its own --item) with the Exchange\n"
    "        account NAME (its password read from the standard input, one line,\n"
    "        never shown) into PATH with --target, after the back end has checked\n"
    "        the image; --database-slot sends a mailbox restore through the\n"
    "        database command. Then follow the restore until the back end has\n"
    "        finished it, with a progress bar, and print its result code and text.\n"
    "  outlook-restore --image PATH [--version N] [--tree] --item NAME [NAME...]\n"
    "                  --target-folder PATH [--interval MS] [--json]\n"
    "        restore mail folders out of an Outlook mail image through the Outlook\n"
    "        mail restore object: list the image's versions and restore from\n"
    "        version N (its key; the newest without it), with --tree print the\n"
    "        mail folders stored in it, restore the folders NAME (each may follow\n"
    "        its own --item) into the mail folder PATH after the back end has\n"
    "        checked the image. Then follow the restore until the back end has\n"
    "        finished it, with a progress bar, and print its result code and text.\n"
    "  file-restore --image PATH [--version N] [--search TEXT] [--item PATH]...\n"
    "               [--target FOLDER] [--interval MS] [--json]\n"
    "        restore files out of a file backup image through the file restore\n"
    "        object: list the image's versions and restore from version N (its\n"
    "        key; the newest without it); with --search find the files whose\n"
    "        name holds TEXT in that version, following the search to its end,\n"
    "        and print them; restore each --item PATH (may be repeated; else what\n"
    "        the search found) back where it came from, or into FOLDER with\n"
    "        --target; then follow the restore until the back end has finished\n"
    "        it, with a progress bar, and print its result code and text.\n"
    "  disk-manager (--delete D:P[,D:P...] | --partition D:P | --disk N | --iscsi)\n"
    "               [--value N] [--flag N] [--interval MS] [--json]\n"
    "        run one action of the disk manager: delete the partitions named\n"
    "        (after their attribute checks), an operation on one partition or on\n"
    "        disk N, or open the iSCSI panel. --value is the deletion request's\n"
    "        value, --flag the partition request's flag (bit 0). When a request\n"
    "        went out, follow it until the back end has finished it, with a\n"
    "        progress bar; then print the result code and its text. A deletion\n"
    "        shows in the disk list after the back end's next rescan.\n"
    "  browse PATH [--mode N] [--json]\n"
    "  browse --drives [--json]\n"
    "        make the folder tree and list the folder PATH (a final \\* lists it\n"
    "        all) entry by entry, batch after batch: attributes (d directory,\n"
    "        r read-only, h hidden), size, last write time and name; then the\n"
    "        result code of the end of the walk. A Z:\\ path is this machine's\n"
    "        file system (\"Z:\\\" is \"/\"); a UNC path, or any path after --mode 0\n"
    "        or 1, is the back end's; a \\\\.\\TapeN path lists a tape catalogue\n"
    "        folder. --drives lists the drives instead.\n"
    "  restore-plan --image PATH --dest N [--mode disk|partition|system]\n"
    "               [--source-partition P] [--dest-partition P] [--whole-system]\n"
    "               [--json]\n"
    "        set a restore from the first disk stored in the image (its newest\n"
    "        version) onto live disk N up through the disk restore object: the\n"
    "        whole disk (the default), its partition P onto partition P of disk\n"
    "        N, or the system (--whole-system: every partition of the destination\n"
    "        may be used); then print the adjusted layout. Nothing is restored.\n"
    "  restore --image PATH [--password] [--version N]\n"
    "          [--task SOURCE=TARGET]... [--source SOURCE --target TARGET]\n"
    "          [--interval MS] [--json]\n"
    "  restore --image PATH [--password] [--version N] --system --to-disk N\n"
    "  restore --image PATH [--password] [--version N] --to-vm FOLDER\n"
    "          --vm-name NAME [--vhd] [--interval MS] [--json]\n"
    "        restore disks or partitions of a disk image through the disk\n"
    "        restore object: open the image (with its password PW) at version N\n"
    "        (its key; the newest without it); a SOURCE is an image disk D or\n"
    "        its partition D:P, a TARGET a live disk or partition. Each --task\n"
    "        (may be repeated) is chosen, laid out and queued; --source and\n"
    "        --target name the last task (else the last --task is), which\n"
    "        Execute sends with the queued ones. Then follow the restore until\n"
    "        the back end has finished it, with a progress bar, and print its\n"
    "        result code and text. --system restores the image's system onto\n"
    "        live disk N; --to-vm writes every image disk into virtual-disk\n"
    "        files (.vmdk, or .vhd with --vhd) of machine NAME, in a folder\n"
    "        \"NAME Y-M-D H-M\" inside FOLDER.\n"
    "  clone --source N --target M [--sector-by-sector] [--interval MS] [--json]\n"
    "  clone --system --target M [--sector-by-sector] [--interval MS] [--json]\n"
    "        copy live disk N onto live disk M through the clone object: choose\n"
    "        the source and the destination, fit the layout of N onto M, then\n"
    "        Execute; follow the clone until the back end has finished it, with\n"
    "        a progress bar, and print its result code and text. Everything on\n"
    "        disk M is replaced; --sector-by-sector copies every sector.\n"
    "        --system migrates the running system instead: the boot and system\n"
    "        partitions of the other disks are fitted onto disk M and sent as\n"
    "        one system clone.\n"
    "  p2v --disk N[:P,...] [--disk ...] --vm-name NAME --folder FOLDER [--vhd]\n"
    "      [--user NAME --password] [--interval MS] [--json]\n"
    "        turn live disks into virtual-disk files of virtual machine NAME:\n"
    "        each --disk is one virtual disk, from live disk N's partitions P\n"
    "        (every allocated one without a list). The files (.vmdk, or .vhd\n"
    "        with --vhd) go into a folder \"NAME Y-M-D H-M\" inside FOLDER;\n"
    "        --user names the folder's account, whose password is read from\n"
    "        the terminal. Follow the conversion until the back end has\n"
    "        finished it, with a progress bar, and print its result code and\n"
    "        text.\n"
    "  help  print this text.\n"
    "\n"
    "options of every command, before or after its name:\n"
    "  --machine FILE\n"
    "        the simulated back end's disks from a machine file (the format of\n"
    "        tests/fixtures/) in place of its embedded default machine.\n"
    "  --device N=PATH\n"
    "        boot-media drive N is written to PATH, a block device (such as\n"
    "        /dev/sdX; needs write permission) or a file, in place of\n"
    "        devices/driveN.img beside the host. A system disk, the device of\n"
    "        the root file system, a device with a mounted partition and\n"
    "        anything but a block device or a file are refused.\n"
    "  -h, --help\n"
    "        print this text.\n"
    "\n"
    "Numbers are decimal, or hexadecimal after 0x.\n"
    "\n"
    "Questions of the back end are answered with --answer N (1 to 9 the reply\n"
    "codes, 0 leaves the question unanswered), or else asked at the terminal\n"
    "when the input is one; otherwise they are left unanswered.\n"
    "\n"
    "The exit status is 0 only when the command succeeded, 1 when it failed\n"
    "(or its output could not be written) and 2 for a wrong command line.\n";

// The reason first, then where the commands are told: the whole usage would
// push the reason off the screen.
int Usage(const std::string& problem) {
    // Goes to stderr, so that a script reading a command's JSON from stdout doesn't find the
    // complaint among it.
    std::fprintf(stderr,
                 "conductor-host: %s\n"
                 "usage: conductor-host [--machine FILE] COMMAND [OPTIONS]\n"
                 "(conductor-host --help lists the commands and their options)\n",
                 problem.c_str());
    // Returning the status lets a handler complain and leave in one statement, "return
    // Usage(...)". That holds as long as nothing needs undoing yet, which is why the handlers
    // check their arguments before they open a session.
    return kExitUsage;
}

// Why the output failed, when it failed while a command was still writing:
// the usage is longer than the stream's buffer, so its write fails there
// and the last flush has nothing left to tell.
int g_outputErrno = 0;

// Prints the whole usage and answers success even when the write failed. The failure is kept in
// g_outputErrno instead, which HostOutputErrno() hands to the caller, so a caller that looks at
// the status alone would miss it.
int Help() {
    // Cleared first, so that the value stored after a failure belongs to this output and not to an
    // earlier call that left errno set.
    errno = 0;
    // fputs can succeed while the text still sits in the buffer, so the flush is tested as well.
    // When fputs has failed already, the || skips the flush and errno keeps the first reason.
    if (std::fputs(kUsage, stdout) == EOF || std::fflush(stdout) != 0) g_outputErrno = errno;
    return kExitOk;
}

// What every command takes besides its own options.
struct CommonOptions {
    // Without one, the back end's embedded default machine.
    bool bMachine = false;
    // Holds one path: when --machine is given several times, before or after the command, the last
    // one stands. Devices add up instead.
    std::string machine;
    // "N=PATH": boot-media drive N written to PATH (a device or a file).
    std::vector<std::string> devices;
};

// One option of a command: a number, a text, a text each time it is given,
// or (with none of them) a flag.
struct HostOption {
    // The tables below fill this struct by position: name, number, text, given, texts. A flag is
    // therefore {"--json", nullptr, nullptr, &b} and a number with its mark {"--mode", &n,
    // nullptr, &b}. Moving a field or putting one in between would silently connect options to the
    // wrong targets where the types still fit. The pointers must stay valid until ParseOptions has
    // returned.
    const char* pszName;
    DWORD* pNumber = nullptr;
    std::string* pText = nullptr;
    bool* pGiven = nullptr;  // may be null for an option with a value
    std::vector<std::string>* pTexts = nullptr;
};

// Reads a command's arguments: its options, the common ones, and the
// arguments that are no option into `positional` (none allowed when it is
// null). kGoOn, or the exit status: 0 after printing the help, 2 after a
// complaint.
int ParseOptions(int argc, char** argv, const std::vector<HostOption>& options,
                 CommonOptions& common, std::vector<std::string>* pPositional) {
    // argv starts at the first word after the command's name here, not at the program's name, so
    // the loop begins at 0. Targets are written as the words are read, so after a complaint some
    // of them may be set already; the handlers leave at once then and don't use them.
    for (int i = 0; i < argc; ++i) {
        // A copy as a string, so that the comparisons below are by content and the messages can be
        // joined with +.
        const std::string arg = argv[i];
        // Help wins over what follows it, but not over a complaint about an earlier word: the
        // words are read from left to right. As the value of another option, "-h" is not seen
        // here, because the option before it has taken it.
        if (arg == "--help" || arg == "-h") return Help();
        // "-5" is an argument (no number), "-x" an option.
        const bool option = arg.size() > 1 && arg[0] == '-' && !(arg[1] >= '0' && arg[1] <= '9');
        // A lone "-" lands here too, since an option needs at least two characters. With a null
        // pPositional a word such as "5" or "-5" ends the run with status 2; otherwise it joins
        // the list in the order given, and the handler judges how many it wants.
        if (!option) {
            if (!pPositional) return Usage("unexpected argument " + arg);
            pPositional->push_back(arg);
            continue;
        }
        // The common options are tried for each word, which is what lets them stand after the
        // command's name. They write into the handler's own copy of CommonOptions, since the
        // handlers take it by value, and that copy is what reaches OpenSession.
        HostOption machine{"--machine", nullptr, &common.machine, &common.bMachine};
        HostOption device{"--device", nullptr, nullptr, nullptr, &common.devices};
        const HostOption* pFound = arg == machine.pszName ? &machine
                                   : arg == device.pszName ? &device
                                                           : nullptr;
        // There is no break, so a later entry of the same name would win, and a command's own
        // entry would win over --machine or --device. pFound points into the caller's vector or at
        // the two locals above, both of which live to the end of this turn of the loop.
        for (const HostOption& o : options)
            if (arg == o.pszName) pFound = &o;
        // An unknown option ends the run rather than being passed over, so a mistyped one can't
        // let a command go ahead with a default the user did not mean.
        if (!pFound) return Usage("unknown option " + arg);
        // An option with any of the three value targets consumes the next word; one with none of
        // them is a flag. A pGiven alone thus makes a flag, and a pGiven beside a target records
        // that the option was used.
        if (pFound->pNumber || pFound->pText || pFound->pTexts) {
            // The next word is taken as the value whatever it looks like: "--name --json" names
            // something "--json" and doesn't switch JSON on. Only the end of the arguments counts
            // as a missing value.
            if (i + 1 >= argc) return Usage("option " + arg + " needs a value");
            const char* value = argv[++i];
            // The list is tried first, then the text, then the number, so an entry that set two
            // targets would fill just the first of them. A list grows with each use of the option;
            // a text or number is overwritten, and the last use stands.
            if (pFound->pTexts) {
                pFound->pTexts->push_back(value);
            } else if (pFound->pText) {
                *pFound->pText = value;
            } else if (!ParseHostNumber(value, *pFound->pNumber)) {
                // ParseHostNumber judges the text, and its refusal ends the run with status 2
                // before the library is loaded. The number's target may hold a default from its
                // options struct, which stands when the option isn't given.
                return Usage("option " + arg + " needs a number");
            }
        }
        // Set after the value has been read, so a set mark means the target holds a value from the
        // command line. The handlers need it to tell "not given" from a value that equals the
        // default, as with --mode 0.
        if (pFound->pGiven) *pFound->pGiven = true;
    }
    // The arguments were well formed one by one. Which of them go together is for the handler to
    // check next.
    return kGoOn;
}

// Opens the session, then loads the machine file before anything starts
// the back end (the library first, as without a machine file: the modules
// load in the same order either way). kGoOn, or the exit status after a
// message: 1 when the library cannot be loaded, 2 for a machine file that
// cannot be used.
int OpenSession(CHostSession& session, const CommonOptions& common) {
    // Filled by Open or LoadMachine on failure and shown as it is. These messages bypass Usage(),
    // because the command line was well formed and the short usage would not help.
    std::string error;
    // Has to come first: the handlers reach the library through session.Root() and ModuleExport,
    // and both count on an opened session.
    if (!session.Open(error)) {
        std::fprintf(stderr, "conductor-host: %s\n", error.c_str());
        return kExitFailed;
    }
    // Skipped without --machine, and the back end then keeps its embedded machine. A file that
    // can't be used counts as a wrong command line, so the status is 2 and not 1.
    if (common.bMachine && !session.LoadMachine(common.machine, error)) {
        std::fprintf(stderr, "conductor-host: %s\n", error.c_str());
        return kExitUsage;
    }
    // Done before the caller runs Init, so that the mappings are in place when a road writes to a
    // boot-media drive. The entries are taken in order, and the first bad one ends the run after
    // those before it were mapped.
    for (const std::string& d : common.devices) {
        // The first '=' splits the entry, so the path may hold further ones: "2=/tmp/a=b.img"
        // gives drive 2 and the path "/tmp/a=b.img".
        const size_t eq = d.find('=');
        DWORD dwDevice = 0;
        // "3=" is refused through the length test: eq is 1, and eq + 1 equals the size 2, so no
        // path is left. The test for npos has to stand first, because npos + 1 wraps round to 0
        // and the length test would let the entry pass.
        if (eq == std::string::npos || eq + 1 >= d.size() ||
            !ParseHostNumber(std::string_view(d).substr(0, eq), dwDevice)) {
            std::fprintf(stderr, "conductor-host: --device %s: not N=PATH\n", d.c_str());
            return kExitUsage;
        }
        // Takes just the number and the path. The path is not looked at here.
        MapBootMediaDevice(dwDevice, d.substr(eq + 1));
    }
    return kGoOn;
}

// Turns a close that found references left into a message and false. The callers make status 1 of
// it even when their command succeeded, so that an object a road forgot to release shows up in the
// exit status.
bool CloseSession(CHostSession& session) {
    if (session.Close()) return true;
    std::fprintf(stderr, "conductor-host: the library still holds references\n");
    return false;
}

// Opens the session, starts the library (Init), runs the road, then stops
// the library and closes the session. The exit status: 0 only when the
// road answered 0.
template <class Road>
int RunStartedRoad(const CommonOptions& common, Road road) {
    // Local to the run: a road gets it by reference and must have released its objects by the time
    // it returns, or CloseSession below complains.
    CHostSession session;
    // No Init has run at this point, so there is nothing to stop and the status is returned
    // directly.
    if (int rc = OpenSession(session, common); rc != kGoOn) return rc;
    // The one variable carries the result through: Init's code when the start failed, else the
    // road's, which overwrites it. The road is not called after a failed Init.
    DWORD code = session.Root()->Init(0, nullptr, 0);
    if (!QMSucceeded(code)) {
        std::fprintf(stderr, "conductor-host: Init: 0x%08X %s\n", code,
                     session.ErrorText(code).c_str());
    } else {
        code = road(session);
    }
    // Called after a failed Init as well as after the road, so both ways through the branch end in
    // the same teardown. It must precede CloseSession, which gives the session up.
    session.Root()->Uninit();
    // Takes precedence over the road's result: a road that answered 0 but left references behind
    // still ends with status 1.
    if (!CloseSession(session)) return kExitFailed;
    // Compares with 0 rather than asking QMSucceeded, so a road has to answer exactly 0 to count
    // as done. A nonzero code of any kind ends in status 1, and roads must not return one as mere
    // information.
    return code == 0 ? kExitOk : kExitFailed;
}

// Doesn't go through RunStartedRoad, because the start itself is what this command shows: the
// mode, name and value come from the options, and the codes of Init and Uninit are printed to
// stdout.
int Connect(int argc, char** argv, CommonOptions common) {
    DWORD dwMode = 0;
    DWORD dwValue = 0;
    bool haveName = false;
    std::string name;
    int rc = ParseOptions(
        argc, argv,
        {{"--mode", &dwMode}, {"--value", &dwValue}, {"--name", nullptr, &name, &haveName}}, common,
        nullptr);
    if (rc != kGoOn) return rc;
    // A named variable and not a temporary, because Init is handed a pointer into its buffer and
    // the string has to outlive that call.
    const std::u16string wideName = Utf8ToWide(name);

    CHostSession session;
    if ((rc = OpenSession(session, common)) != kGoOn) return rc;
    // Printed before Init, so the line is there as context if the start prints something or takes
    // long.
    std::printf("connect: mode %u%s\n", dwMode, haveName ? ", with a connect name" : "");
    // Without --name a null pointer goes in; with --name "" a pointer to an empty string does. The
    // mark haveName is what keeps these two apart, so the text itself must not be used for the
    // test.
    DWORD code = session.Root()->Init(dwMode, haveName ? wideName.c_str() : nullptr, dwValue);
    std::printf("Init: 0x%08X %s\n", code, session.ErrorText(code).c_str());
    // Runs whatever Init answered. Its code is printed but has no part in the exit status, which
    // follows Init and the close.
    DWORD uninit = session.Root()->Uninit();
    std::printf("Uninit: 0x%08X\n", uninit);
    if (!CloseSession(session)) return kExitFailed;
    // QMSucceeded and not a comparison with 0: a code it accepts as success counts here even if it
    // isn't zero, unlike in RunStartedRoad.
    return QMSucceeded(code) ? kExitOk : kExitFailed;
}

// Brings about a question by hand: the answers are handed to the session, the library is started,
// and the back end's export is called to ask. The question then comes back through the library's
// callback to the session, and the result travels the same way to dwResult.
int Ask(int argc, char** argv, CommonOptions common) {
    // The command number defaults to 1 and the other values to 0, so a plain "ask" sends question
    // 1 without a value.
    DWORD dwMode = 0, dwCommand = 1, dwParam2 = 0, dwIn = 0, dwParam1 = 0, dwParam3 = 0;
    bool haveIn = false;
    HostAnswers answers;
    int rc = ParseOptions(argc, argv,
                          {{"--mode", &dwMode},
                           {"--command", &dwCommand},
                           {"--param1", &dwParam1},
                           {"--param2", &dwParam2},
                           {"--param3", &dwParam3},
                           {"--in", &dwIn, nullptr, &haveIn},
                           {"--answer", &answers.dwAnswer, nullptr, &answers.bFixed},
                           {"--set-value", &answers.dwValue, nullptr, &answers.bSetValue}},
                          common, nullptr);
    // The range is checked only when --answer was given, since bFixed is its mark. dwAnswer is
    // unsigned, so the upper bound is the one test needed. It stands before OpenSession, where
    // Usage() can still leave without cleaning up.
    if (rc != kGoOn) return rc;
    if (answers.bFixed && answers.dwAnswer > QM_REPLY_CODE9)
        return Usage("the answer must be 0 to 9");

    CHostSession session;
    if ((rc = OpenSession(session, common)) != kGoOn) return rc;
    // Stands before Init, so the session has its answers in place before the library can pass a
    // question on.
    session.SetAnswers(answers);
    // Looked up after OpenSession, since the module must be loaded for its exports to be found. A
    // missing export gives null, which is tested further down instead of here, so that Init and
    // Uninit still run in their usual order.
    auto pfnAsk = reinterpret_cast<PFN_CmdPackAskQuestion>(
        session.ModuleExport("CmdPack.so", "CmdPackAskQuestion"));
    DWORD code = session.Root()->Init(dwMode, nullptr, 0);
    std::printf("Init: 0x%08X %s\n", code, session.ErrorText(code).c_str());
    // Becomes true only when the question went through the library and a result came back. A
    // missing export, a failed Init and a missing callback all leave it false, and the status is
    // then 1.
    bool asked = false;
    // Tested before the result of Init, so a missing export is reported even when the start failed
    // too. When Init failed and the export is there, neither branch runs; the Init line above has
    // told the reason already.
    if (!pfnAsk) {
        std::fprintf(stderr, "conductor-host: the back end cannot be made to ask\n");
    } else if (QMSucceeded(code)) {
        std::printf("ask: command 0x%X\n", dwCommand);
        // Flushed by hand, because the question's own output may come from another place before
        // this function prints again. Without it a buffered stdout, as with a pipe, could show the
        // lines in the wrong order.
        std::fflush(stdout);
        // dwIn goes in and out: the back end passes its value with the question, and an answer
        // given with --set-value can change it. Without --in a null pointer says that the question
        // has no value. The DWORD parameters 1 and 3 widen to 64 bits in the call.
        DWORD dwResult = pfnAsk(dwCommand, dwParam1, dwParam2, dwParam3, haveIn ? &dwIn : nullptr);
        // All bits set is the export's mark for "no callback registered" and not a result code, so
        // it is caught before ErrorText is asked for a text.
        if (dwResult == 0xFFFFFFFFu) {
            std::fprintf(stderr, "conductor-host: the back end has no callback to ask through\n");
        } else {
            asked = true;
            std::printf("ask: the back end got 0x%08X %s\n", dwResult,
                        session.ErrorText(dwResult).c_str());
            // Read after the call, so this is the value as the answer left it: with "--in 5
            // --set-value 7" a changed value shows here as 7, an unchanged one as 5.
            if (haveIn) std::printf("ask: value %u\n", dwIn);
        }
    }
    session.Root()->Uninit();
    // Read while the session is still open; after CloseSession the count should not be relied on.
    bool answered = session.QuestionsAnswered() > 0;
    if (!CloseSession(session)) return kExitFailed;
    // Both are needed. A question that reached the session but was left unanswered gives status 1,
    // although a result code was printed for it.
    return asked && answered ? kExitOk : kExitFailed;
}

// Keeps its own start and stop, because it also has to create the hardware manager and give it
// back. Its result is whether the list was printed, not a code, so each failing step just leaves
// "listed" false and falls through to the teardown.
int Disks(int argc, char** argv, CommonOptions common) {
    bool bJson = false;
    int rc = ParseOptions(argc, argv, {{"--json", nullptr, nullptr, &bJson}}, common, nullptr);
    if (rc != kGoOn) return rc;

    CHostSession session;
    if ((rc = OpenSession(session, common)) != kGoOn) return rc;
    // Messages go to stderr, so that the JSON form stands alone on stdout.
    bool listed = false;
    // Failing steps below don't return early: they print their message and drop out of the nested
    // branches, so Uninit and CloseSession at the end run on each path that got this far.
    DWORD code = session.Root()->Init(0, nullptr, 0);
    if (!QMSucceeded(code)) {
        std::fprintf(stderr, "conductor-host: Init: 0x%08X %s\n", code,
                     session.ErrorText(code).c_str());
    } else {
        // CreateObject hands the object out as void*, so the type id and the cast below have to
        // name the same interface. Nothing but that agreement protects the cast.
        void* pObject = nullptr;
        code = session.Root()->CreateObject(IUIHardwareManager::kTypeId, &pObject);
        // The null test catches a call that reports success without an object, which the cast and
        // the calls below could not survive.
        if (!QMSucceeded(code) || !pObject) {
            std::fprintf(stderr, "conductor-host: CreateObject(%u): 0x%08X %s\n",
                         IUIHardwareManager::kTypeId, code, session.ErrorText(code).c_str());
        } else {
            auto* pManager = static_cast<IUIHardwareManager*>(pObject);
            // ReadDisks fills the rows, and on failure also "failed" with the name of the step
            // that did not work, which the message below puts before the code.
            std::vector<HostDiskRow> disks;
            std::string failed;
            code = ReadDisks(pManager, disks, failed);
            // The rows are formatted in one go after the reading has succeeded, so a reading that
            // stops halfway prints no partial table or cut-off JSON.
            if (QMSucceeded(code)) {
                // The formatted strings are temporaries, and c_str() points into them. That holds
                // here because temporaries live to the end of the full expression, so until fputs
                // has returned. Storing the pointer in a variable first would leave it dangling.
                // The table is printed without an added line end, the JSON with one.
                std::fputs(bJson ? (FormatDiskJson(disks) + "\n").c_str()
                                 : FormatDiskTable(disks).c_str(),
                           stdout);
                listed = true;
            } else {
                std::fprintf(stderr, "conductor-host: %s: 0x%08X %s\n", failed.c_str(), code,
                             session.ErrorText(code).c_str());
            }
            // The manager's threads have to be gone before the reference is given back; otherwise
            // one of them could still be working on the object while it is being released. Keep
            // these two calls in this order, and both ahead of Uninit.
            pManager->WaitForAllThreadExit();
            pManager->Release();
        }
    }
    session.Root()->Uninit();
    if (!CloseSession(session)) return kExitFailed;
    // The code of the last step isn't needed here: "listed" is set only after a complete reading.
    return listed ? kExitOk : kExitFailed;
}

// Reads one line of the standard input, without its line end; at a
// terminal the typing is not shown.
std::string ReadPassword() {
    // A pipe or file has no echo to switch off, so the terminal calls and the prompt are skipped
    // for it and the line is just read.
    const bool bTerminal = isatty(STDIN_FILENO);
    termios saved{};
    if (bTerminal && tcgetattr(STDIN_FILENO, &saved) == 0) {
        // A copy is changed and "saved" left alone, so the settings found can be put back after
        // the line, including those that have nothing to do with the echo.
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // TCSAFLUSH throws away input typed before this point, so keys pressed ahead of the
        // prompt, which were echoed, don't become part of the password.
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
        // The prompt goes to stderr so that it doesn't mix with JSON on stdout.
        std::fputs("password: ", stderr);
    }
    std::string line;
    // Stops at the line end or at the end of the input, and a last line without a line end is
    // taken as well. The rest of the input stays in the stream's buffer, which is what lets a
    // second call read the next line; mixing in read() on the descriptor would lose it. c is an
    // int so that EOF differs from byte 0xFF.
    for (int c; (c = std::fgetc(stdin)) != EOF && c != '\n';) line.push_back(static_cast<char>(c));
    // For input with CRLF line ends: "abc\r\n" stops at the \n and leaves "abc\r", of which one \r
    // is cut. An empty line gives an empty password, not a failure.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (bTerminal) {
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        // With the echo off, the Enter key didn't move the cursor, so the next message would start
        // on the prompt's line.
        std::fputs("\n", stderr);
    }
    return line;
}

// "D:P[,D:P...]" into {disk, partition} pairs; false for anything else.
bool ParsePartitionList(const std::string& text, std::vector<std::pair<DWORD, DWORD>>& out) {
    // Start of the current item. For "0:1,2:3" the first turn has end 3 and item "0:1", then "at"
    // becomes 4; the second finds no comma, takes end 7 and item "2:3", and returns true.
    size_t at = 0;
    for (;;) {
        // find answers npos when no comma is left, and min turns that into the text's length, so
        // the last item needs no case of its own.
        const size_t end = std::min(text.find(',', at), text.size());
        const std::string item = text.substr(at, end - at);
        // The first colon splits the item. An empty item has none and is refused, which covers an
        // empty text, a doubled comma and a trailing one: "0:1," gives "at" 4, equal to the size,
        // where substr is still allowed and returns "".
        const size_t colon = item.find(':');
        DWORD dwDisk = 0, dwPart = 0;
        // The missing colon must be tested first, because npos + 1 would wrap to 0 and read the
        // whole item as the partition number.
        if (colon == std::string::npos || !ParseHostNumber(item.substr(0, colon), dwDisk) ||
            !ParseHostNumber(item.substr(colon + 1), dwPart))
            return false;
        // Pairs are added as they are read, in the order given and with duplicates kept. On a
        // later bad item "out" keeps those before it, so a caller must not use the list after
        // false.
        out.push_back({dwDisk, dwPart});
        if (end == text.size()) return true;
        at = end + 1;
    }
}

// Serves two forms of the command that share one option table. With --one-call a target path is
// given and the object prepares the rest; without it the source, the folder and the settings come
// one by one. Options of the other form are refused rather than ignored.
int Backup(int argc, char** argv, CommonOptions common) {
    HostBackupOptions o;
    // Marks for options that the road itself isn't told about. They exist to check the combination
    // here; what the road needs goes into "o".
    bool bDisk = false, bPartitions = false, bSystem = false, bDest = false, bName = false;
    bool bTarget = false;
    std::string partitions;
    int rc = ParseOptions(argc, argv,
                          {{"--system", nullptr, nullptr, &bSystem},
                           {"--disk", &o.dwDisk, nullptr, &bDisk},
                           {"--partition", nullptr, &partitions, &bPartitions},
                           {"--dest", nullptr, &o.dest, &bDest},
                           {"--name", nullptr, &o.name, &bName},
                           {"--comment", nullptr, &o.comment, &o.bComment},
                           {"--split", &o.dwSplitMb, nullptr, &o.bSplit},
                           {"--exclude-defaults", nullptr, nullptr, &o.bExcludeDefaults},
                           {"--schedule", nullptr, &o.schedule, &o.bSchedule},
                           {"--user", nullptr, &o.user, &o.bUser},
                           {"--interval", &o.dwIntervalMs},
                           {"--json", nullptr, nullptr, &o.bJson},
                           {"--one-call", nullptr, nullptr, &o.bOneCall},
                           {"--target", nullptr, &o.target, &bTarget}},
                          common, nullptr);
    if (rc != kGoOn) return rc;
    // Parsed ahead of the two forms, because both of them take --partition. An ill-formed list is
    // thus reported before a wrong combination is.
    if (bPartitions && !ParsePartitionList(partitions, o.partitions))
        return Usage("--partition takes DISK:PARTITION numbers, separated by commas");
    // Here --system and --partition may stand together, unlike in the other form: the partitions
    // are named, and --system adds to the task instead of choosing its source.
    if (o.bOneCall) {
        // The object chooses the name, options and schedule itself.
        if (bDisk || bDest || bName || o.bComment || o.bSplit || o.bExcludeDefaults || o.bSchedule)
            return Usage(
                "backup --one-call takes only --target, --user, --system, --partition,"
                " --interval and --json");
        if (!bTarget || o.target.empty()) return Usage("backup --one-call needs --target PATH");
        // Goes into a field of its own and not into o.source, which this form leaves at its
        // default.
        o.bSystemBackup = bSystem;
    } else {
        // The counterpart of the test above: a target path would have no effect without
        // --one-call.
        if (bTarget) return Usage("--target goes with --one-call");
        // The marks count as 0 or 1, so the sum has to be exactly 1. "--system --disk 0" gives 2
        // and no source at all gives 0, and both are refused by the one test.
        if (int(bDisk) + int(bPartitions) + int(bSystem) != 1)
            return Usage("backup takes one of --system, --disk and --partition");
        // Being given and being nonempty are two things: --dest "" sets the mark but leaves the
        // text empty. The name may be left out, and the options' own default then stands.
        if (!bDest || o.dest.empty()) return Usage("backup needs --dest FOLDER");
        // After the test above exactly one mark is set, so when it is neither the system nor a
        // disk, it must be the partitions.
        o.source = bSystem ? HostBackupOptions::Source::kSystem
                   : bDisk ? HostBackupOptions::Source::kDisk
                           : HostBackupOptions::Source::kPartitions;
    }
    // Read after the checks, so a wrong command line ends before the user is asked, and before the
    // library starts, so the back end doesn't wait while somebody types.
    if (o.bUser) o.password = ReadPassword();

    // The lambda takes "o" by reference. That is sound because RunStartedRoad calls it before
    // returning and doesn't keep it.
    return RunStartedRoad(common, [&](CHostSession& session) { return RunBackupRoad(session, o); });
}

// file-backup, or with bContinuous continuous-backup (the continuous file
// backup object, which has no stored task to run).
int FileBackup(int argc, char** argv, CommonOptions common, bool bContinuous) {
    // The object type and the road's name default to the file backup. Only the continuous form
    // overrides them, and both must change together, since the name is what the messages call the
    // command.
    HostFileBackupOptions o;
    if (bContinuous) {
        o.dwObjectType = IUINSBackup::kTypeId;
        o.road = "continuous-backup";
    }
    bool bSource = false, bDest = false, bName = false;
    // --source is a flag here and the paths arrive as plain arguments. "--source A B" and
    // "--source A --source B" therefore both give the list A, B, and a path that stands before
    // --source counts as well.
    int rc = ParseOptions(argc, argv,
                          {{"--source", nullptr, nullptr, &bSource},
                           {"--dest", nullptr, &o.dest, &bDest},
                           {"--name", nullptr, &o.name, &bName},
                           {"--size", nullptr, nullptr, &o.bSize},
                           {"--task", nullptr, &o.task, &o.bTask},
                           {"--interval", &o.dwIntervalMs},
                           {"--json", nullptr, nullptr, &o.bJson}},
                          common, &o.sources);
    if (rc != kGoOn) return rc;
    // A stored task brings its own files, folder and name, so the options that describe a new one
    // are refused. The test on o.sources catches stray words, which ParseOptions has collected
    // without complaint.
    if (o.bTask) {
        if (bContinuous) return Usage("continuous-backup takes no --task");
        if (bSource || bDest || bName || o.bSize || !o.sources.empty())
            return Usage("file-backup --task takes only --interval and --json");
    } else {
        // Both halves are needed: the mark refuses paths without --source, the list refuses
        // --source without a path. The messages use o.road, so they name the command the user
        // typed.
        if (!bSource || o.sources.empty()) return Usage(o.road + " needs --source PATH");
        if (!bDest || o.dest.empty()) return Usage(o.road + " needs --dest FOLDER");
        if (!bName || o.name.empty()) return Usage(o.road + " needs --name NAME");
    }
    return RunStartedRoad(common,
                          [&](CHostSession& session) { return RunFileBackupRoad(session, o); });
}

// Has three forms: a stored task, a look at the tree alone, and a new backup. The checks sort them
// out in that order, and the later conditions lean on the marks the earlier ones have set.
int ExchangeBackup(int argc, char** argv, CommonOptions common) {
    HostExchangeBackupOptions o;
    bool bUser = false, bItem = false, bDest = false, bName = false;
    int rc = ParseOptions(argc, argv,
                          {{"--mailbox", nullptr, nullptr, &o.bMailbox},
                           {"--user", nullptr, &o.user, &bUser},
                           {"--tree", nullptr, nullptr, &o.bTree},
                           {"--item", nullptr, nullptr, &bItem},
                           {"--dest", nullptr, &o.dest, &bDest},
                           {"--name", nullptr, &o.name, &bName},
                           {"--size", nullptr, nullptr, &o.bSize},
                           {"--schedule", nullptr, &o.schedule, &o.bSchedule},
                           {"--task", nullptr, &o.task, &o.bTask},
                           {"--interval", &o.dwIntervalMs},
                           {"--json", nullptr, nullptr, &o.bJson}},
                          common, &o.items);
    if (rc != kGoOn) return rc;
    // --mailbox stays allowed beside --task, because it chooses which backup object is made, and
    // the stored task has to be run through the right one.
    if (o.bTask) {
        if (bUser || o.bTree || bItem || bDest || bName || o.bSize || o.bSchedule ||
            !o.items.empty())
            return Usage("exchange-backup --task takes only --mailbox, --interval and --json");
    } else {
        // Needed for the tree as well as for a backup, so it is tested before the two are told
        // apart.
        if (!bUser || o.user.empty()) return Usage("exchange-backup needs --user NAME");
        // --tree alone shows the tree: the names --item takes.
        o.bTreeOnly = o.bTree && !bItem && !bDest && !bName && !o.bSize && !o.bSchedule &&
                      o.items.empty();
    }
    // Any option of a new backup beside --tree makes bTreeOnly false. "--tree --dest F" is thus
    // not taken as a look at the tree, but ends here with the complaint that --item is missing.
    if (!o.bTask && !o.bTreeOnly) {
        if (!bItem || o.items.empty()) return Usage("exchange-backup needs --item NAME");
        if (!bDest || o.dest.empty()) return Usage("exchange-backup needs --dest FOLDER");
        if (!bName || o.name.empty()) return Usage("exchange-backup needs --name NAME");
    }
    // The account is needed for the tree and for a new backup, so no separate option asks for the
    // password. A stored task is run without one, and the standard input is then left unread.
    if (!o.bTask) o.password = ReadPassword();
    return RunStartedRoad(common,
                          [&](CHostSession& session) { return RunExchangeBackupRoad(session, o); });
}

// --item is a flag and the names come as plain arguments, as in ExchangeBackup. --tree adds the
// printing of the tree to the restore and doesn't replace it, so an item is needed either way.
int ExchangeRestore(int argc, char** argv, CommonOptions common) {
    HostExchangeRestoreOptions o;
    bool bImage = false, bItem = false;
    int rc = ParseOptions(argc, argv,
                          {{"--image", nullptr, &o.image, &bImage},
                           {"--version", &o.dwVersionKey, nullptr, &o.bVersion},
                           {"--tree", nullptr, nullptr, &o.bTree},
                           {"--item", nullptr, nullptr, &bItem},
                           {"--user", nullptr, &o.user, &o.bUser},
                           {"--target", nullptr, &o.target, &o.bTarget},
                           {"--mailbox", nullptr, nullptr, &o.bMailbox},
                           {"--database-slot", nullptr, nullptr, &o.bDatabaseSlot},
                           {"--interval", &o.dwIntervalMs},
                           {"--json", nullptr, nullptr, &o.bJson}},
                          common, &o.items);
    // The checks that follow go from what is required to what belongs together, and the first that
    // fails is the one reported.
    if (rc != kGoOn) return rc;
    if (!bImage || o.image.empty()) return Usage("exchange-restore needs --image PATH");
    if (!bItem || o.items.empty()) return Usage("exchange-restore needs --item NAME");
    // An option that was given with an empty text is refused, while one not given is fine. bUser
    // and bTarget also go to the road, which could not tell an empty value from a meant one.
    if (o.bUser && o.user.empty()) return Usage("--user needs a name");
    if (o.bTarget && o.target.empty()) return Usage("--target needs a path");
    // The slot concerns how a mailbox restore is sent, so without --mailbox it would have nothing
    // to act on.
    if (o.bDatabaseSlot && !o.bMailbox) return Usage("--database-slot goes with --mailbox");
    // Without --user nothing is read, so the command can run with its standard input closed.
    if (o.bUser) o.password = ReadPassword();
    return RunStartedRoad(common,
                          [&](CHostSession& session) { return RunExchangeRestoreRoad(session, o); });
}

// Sorts its three forms like ExchangeBackup: a stored task, the folders alone, or a new backup. No
// password is involved.
int OutlookBackup(int argc, char** argv, CommonOptions common) {
    HostOutlookBackupOptions o;
    bool bClient = false, bItem = false, bDest = false, bName = false;
    std::string client;
    int rc = ParseOptions(argc, argv,
                          {{"--client", nullptr, &client, &bClient},
                           {"--folders", nullptr, nullptr, &o.bFolders},
                           {"--item", nullptr, nullptr, &bItem},
                           {"--dest", nullptr, &o.dest, &bDest},
                           {"--name", nullptr, &o.name, &bName},
                           {"--size", nullptr, nullptr, &o.bSize},
                           {"--task", nullptr, &o.task, &o.bTask},
                           {"--interval", &o.dwIntervalMs},
                           {"--json", nullptr, nullptr, &o.bJson}},
                          common, &o.items);
    if (rc != kGoOn) return rc;
    // "outlook" sets nothing, since the options start out with that client; the second test is
    // there so that other words are refused. A new kind of client needs a branch here and not just
    // in the road.
    if (bClient) {
        if (client == "express")
            o.dwClient = QM_MAIL_CLIENT_EXPRESS;
        else if (client != "outlook")
            return Usage("--client is express or outlook");
    }
    // --client is refused here although --mailbox is allowed in the Exchange command: a stored
    // task isn't given a client to open.
    if (o.bTask) {
        if (bClient || o.bFolders || bItem || bDest || bName || o.bSize || !o.items.empty())
            return Usage("outlook-backup --task takes only --interval and --json");
    } else if (o.bFolders && !bItem && !bDest && !bName && !o.bSize && o.items.empty()) {
        o.bFoldersOnly = true;  // --folders alone shows them: the names --item takes
    } else {
        // Also reached by --folders with some, but not all, of the backup options, so the message
        // then names the first one missing.
        if (!bItem || o.items.empty()) return Usage("outlook-backup needs --item NAME");
        if (!bDest || o.dest.empty()) return Usage("outlook-backup needs --dest FOLDER");
        if (!bName || o.name.empty()) return Usage("outlook-backup needs --name NAME");
    }
    return RunStartedRoad(common,
                          [&](CHostSession& session) { return RunOutlookBackupRoad(session, o); });
}

// Unlike the other restores the target is required, so there is no going back to where the folders
// came from. --tree prints on top of the restore and doesn't stand for it.
int OutlookRestore(int argc, char** argv, CommonOptions common) {
    HostOutlookRestoreOptions o;
    bool bImage = false, bItem = false, bTarget = false;
    int rc = ParseOptions(argc, argv,
                          {{"--image", nullptr, &o.image, &bImage},
                           {"--version", &o.dwVersionKey, nullptr, &o.bVersion},
                           {"--tree", nullptr, nullptr, &o.bTree},
                           {"--item", nullptr, nullptr, &bItem},
                           {"--target-folder", nullptr, &o.targetFolder, &bTarget},
                           {"--interval", &o.dwIntervalMs},
                           {"--json", nullptr, nullptr, &o.bJson}},
                          common, &o.items);
    if (rc != kGoOn) return rc;
    if (!bImage || o.image.empty()) return Usage("outlook-restore needs --image PATH");
    if (!bItem || o.items.empty()) return Usage("outlook-restore needs --item NAME");
    if (!bTarget || o.targetFolder.empty())
        return Usage("outlook-restore needs --target-folder PATH");
    return RunStartedRoad(common,
                          [&](CHostSession& session) { return RunOutlookRestoreRoad(session, o); });
}

// --image has no mark: the road gets just the text, which stays empty when the option is left out.
// --pattern has one, so what is tested below is that it was given, not that its text is nonempty.
int Search(int argc, char** argv, CommonOptions common) {
    HostSearchOptions o;
    bool bPattern = false;
    int rc = ParseOptions(argc, argv,
                          {{"--pattern", nullptr, &o.pattern, &bPattern},
                           {"--image", nullptr, &o.image, nullptr},
                           {"--json", nullptr, nullptr, &o.bJson}},
                          common, nullptr);
    if (rc != kGoOn) return rc;
    if (!bPattern) return Usage("search needs --pattern PATTERN");
    return RunStartedRoad(common, [&](CHostSession& session) { return RunSearchRoad(session, o); });
}

// The two options may be combined with each other, so there is nothing to check beyond their form.
// bInstall is the mark that tells phone 0 from no phone.
int Phones(int argc, char** argv, CommonOptions common) {
    HostPhonesOptions o;
    int rc = ParseOptions(argc, argv,
                          {{"--refresh", nullptr, nullptr, &o.bRefresh},
                           {"--install", &o.dwInstall, nullptr, &o.bInstall},
                           {"--json", nullptr, nullptr, &o.bJson}},
                          common, nullptr);
    if (rc != kGoOn) return rc;
    return RunStartedRoad(common, [&](CHostSession& session) { return RunPhonesRoad(session, o); });
}

// Three forms again, told apart by --list and --task; without either it is a new backup. A
// password is read for that last one alone.
int SqlBackup(int argc, char** argv, CommonOptions common) {
    HostSqlBackupOptions o;
    bool bInstance = false, bDatabase = false, bDest = false, bName = false;
    int rc = ParseOptions(argc, argv,
                          {{"--list", nullptr, nullptr, &o.bList},
                           {"--instance", nullptr, &o.instance, &bInstance},
                           {"--database", nullptr, nullptr, &bDatabase},
                           {"--dest", nullptr, &o.dest, &bDest},
                           {"--name", nullptr, &o.name, &bName},
                           {"--comment", nullptr, &o.comment, &o.bComment},
                           {"--user", nullptr, &o.user, &o.bUser},
                           {"--schedule", nullptr, &o.schedule, &o.bSchedule},
                           {"--task", nullptr, &o.task, &o.bTask},
                           {"--interval", &o.dwIntervalMs},
                           {"--json", nullptr, nullptr, &o.bJson}},
                          common, &o.databases);
    if (rc != kGoOn) return rc;
    // Gathers the options that describe a new backup, stray words included, so that the two other
    // forms can refuse them with one test. A new option of that kind has to be added here too, or
    // --list and --task would pass over it in silence.
    const bool bNewTaskOptions = bInstance || bDatabase || bDest || bName || o.bComment ||
                                 o.bUser || o.bSchedule || !o.databases.empty();
    // --list is looked at first, so it also has to refuse --task. In the next branch that
    // combination can no longer occur.
    if (o.bList) {
        if (bNewTaskOptions || o.bTask) return Usage("sql-backup --list takes only --json");
    } else if (o.bTask) {
        if (bNewTaskOptions) return Usage("sql-backup --task takes only --interval and --json");
    } else {
        if (!bInstance || o.instance.empty()) return Usage("sql-backup needs --instance NAME");
        if (!bDatabase || o.databases.empty()) return Usage("sql-backup needs --database NAME");
        if (!bDest || o.dest.empty()) return Usage("sql-backup needs --dest FOLDER");
        if (!bName || o.name.empty()) return Usage("sql-backup needs --name NAME");
        // Stands inside the branch of a new backup: the other two forms have refused --user by
        // then.
        if (o.bUser) o.password = ReadPassword();
    }
    return RunStartedRoad(common,
                          [&](CHostSession& session) { return RunSqlBackupRoad(session, o); });
}

// What to change is told by the marks in "o", so an option that is left out leaves that part of
// the task as it is. Only the task itself is required.
int SqlEdit(int argc, char** argv, CommonOptions common) {
    HostSqlEditOptions o;
    bool bTask = false, bInstance = false, bDatabase = false;
    int rc = ParseOptions(argc, argv,
                          {{"--task", nullptr, &o.task, &bTask},
                           {"--name", nullptr, &o.name, &o.bName},
                           {"--schedule", nullptr, &o.schedule, &o.bSchedule},
                           {"--instance", nullptr, &o.instance, &bInstance},
                           {"--database", nullptr, nullptr, &bDatabase},
                           {"--dest", nullptr, &o.dest, &o.bDest},
                           {"--user", nullptr, &o.user, &o.bUser},
                           {"--check", nullptr, nullptr, &o.bCheck},
                           {"--move", nullptr, nullptr, &o.bMove},
                           {"--interval", &o.dwIntervalMs},
                           {"--json", nullptr, nullptr, &o.bJson}},
                          common, &o.databases);
    if (rc != kGoOn) return rc;
    if (!bTask || o.task.empty()) return Usage("sql-edit needs --task ID");
    // The first test refuses one of the pair without the other. After it the two marks are equal,
    // and the remaining tests make sure that both came with a value.
    if (bInstance != bDatabase || (bDatabase && o.databases.empty()) ||
        (bInstance && o.instance.empty()))
        return Usage("--instance NAME and --database NAME go together");
    // Plain arguments are database names only after --database. Without this test a stray word
    // would be collected and then have no effect.
    if (!bDatabase && !o.databases.empty()) return Usage("sql-edit takes no other arguments");
    if (o.bUser && !o.bDest) return Usage("--user goes with --dest");
    // One mark is enough for the road, since instance and databases have been shown to come
    // together.
    o.bSelection = bInstance;
    if (o.bUser) o.password = ReadPassword();
    return RunStartedRoad(common, [&](CHostSession& session) { return RunSqlEditRoad(session, o); });
}

// --list and a restore share the image, the version and the password, so these are checked first
// and for both; the options of a restore alone are sorted out after that.
int SqlRestore(int argc, char** argv, CommonOptions common) {
    HostSqlRestoreOptions o;
    bool bImage = false, bNewest = false, bInstance = false, bDatabase = false;
    int rc = ParseOptions(argc, argv,
                          {{"--image", nullptr, &o.image, &bImage},
                           {"--newest", nullptr, nullptr, &bNewest},
                           {"--version", &o.dwVersionKey, nullptr, &o.bVersion},
                           {"--password", nullptr, nullptr, &o.bPassword},
                           {"--list", nullptr, nullptr, &o.bList},
                           {"--instance", nullptr, &o.instance, &bInstance},
                           {"--database", nullptr, nullptr, &bDatabase},
                           {"--target", nullptr, &o.target, &o.bTarget},
                           {"--continue-on-error", nullptr, nullptr, &o.bContinue},
                           {"--mode", &o.dwMode, nullptr, &o.bMode},
                           {"--interval", &o.dwIntervalMs},
                           {"--json", nullptr, nullptr, &o.bJson}},
                          common, &o.databases);
    if (rc != kGoOn) return rc;
    if (!bImage || o.image.empty()) return Usage("sql-restore needs --image PATH");
    // --newest sets nothing for the road: leaving out --version means the newest already. Its mark
    // is there so that the contradiction with --version can be refused.
    if (bNewest && o.bVersion) return Usage("sql-restore takes --newest or --version, not both");
    // Marks and not values, so that "--mode 0" counts as given. --interval is not among them and
    // passes beside --list.
    const bool bRestoreOptions = bInstance || bDatabase || o.bTarget || o.bContinue || o.bMode ||
                                 !o.databases.empty();
    if (o.bList) {
        if (bRestoreOptions) return Usage("sql-restore --list takes no restore options");
    } else {
        if (!bInstance || o.instance.empty()) return Usage("sql-restore needs --instance NAME");
        if (!bDatabase || o.databases.empty()) return Usage("sql-restore needs --database NAME");
        if (o.bTarget && o.target.empty()) return Usage("--target needs a folder");
    }
    // For this command --password is a flag and carries no text: the password never stands on the
    // command line, where other processes could read it.
    if (o.bPassword) o.password = ReadPassword();
    // The status is kept in a variable, because the password has to be wiped between the road's
    // end and the return. The road reads it from "o" by reference, so it can't be wiped any
    // earlier.
    const int status = RunStartedRoad(
        common, [&](CHostSession& session) { return RunSqlRestoreRoad(session, o); });
    WipeSecret(o.password);
    return status;
}

// The number of the phone needs its mark, because 0 is also what a missing option could look like.
// --types and --interval have none: their defaults in the options struct stand when they are left
// out.
int PhoneBackup(int argc, char** argv, CommonOptions common) {
    HostPhoneBackupOptions o;
    bool bPhone = false, bDest = false, bName = false;
    int rc = ParseOptions(argc, argv,
                          {{"--phone", &o.dwPhone, nullptr, &bPhone},
                           {"--dest", nullptr, &o.dest, &bDest},
                           {"--name", nullptr, &o.name, &bName},
                           {"--types", &o.dwTypes},
                           {"--interval", &o.dwIntervalMs},
                           {"--json", nullptr, nullptr, &o.bJson}},
                          common, nullptr);
    if (rc != kGoOn) return rc;
    if (!bPhone) return Usage("phone-backup needs --phone N");
    if (!bDest || o.dest.empty()) return Usage("phone-backup needs --dest FOLDER");
    if (!bName || o.name.empty()) return Usage("phone-backup needs --name NAME");
    return RunStartedRoad(common,
                          [&](CHostSession& session) { return RunPhoneBackupRoad(session, o); });
}

// Takes every "--item VALUE" out of the arguments into items and the rest
// into others; false when the last --item has no value.
bool SplitRepeatedItems(int argc, char** argv, std::vector<std::string>& items,
                        std::vector<char*>& others) {
    // "others" receives the pointers from argv and no copies, so it can be handed to ParseOptions
    // in argv's place, and argv has to outlive it. The order within both lists is that of the
    // command line: "--image A --item x --json" gives x and, apart from it, --image, A, --json.
    for (int i = 0; i < argc; ++i) {
        if (std::string(argv[i]) == "--item") {
            // A false return leaves both lists filled up to that point. The callers answer it with
            // a complaint and end.
            if (i + 1 >= argc) return false;
            items.push_back(argv[++i]);
        } else {
            others.push_back(argv[i]);
        }
    }
    return true;
}

// No item at all is allowed here, unlike in FileRestore, and means the whole version.
int PhoneRestore(int argc, char** argv, CommonOptions common) {
    HostPhoneRestoreOptions o;
    bool bImage = false, bPhone = false, bKeep = false;
    // --item may be repeated: read those apart.
    std::vector<char*> others;
    // Has to run before ParseOptions, whose table doesn't know --item and would refuse it. What it
    // leaves behind is read as usual, so the common options and --help keep working.
    if (!SplitRepeatedItems(argc, argv, o.items, others))
        return Usage("option --item needs a value");
    // With the items taken out no plain argument is expected, hence the null list: a path given
    // without its --item is refused.
    int rc = ParseOptions(static_cast<int>(others.size()), others.data(),
                          {{"--image", nullptr, &o.image, &bImage},
                           {"--phone", &o.dwPhone, nullptr, &bPhone},
                           {"--version", &o.dwVersionKey, nullptr, &o.bVersion},
                           {"--types", &o.dwSelectType},
                           {"--keep-existing", nullptr, nullptr, &bKeep},
                           {"--interval", &o.dwIntervalMs},
                           {"--json", nullptr, nullptr, &o.bJson}},
                          common, nullptr);
    if (rc != kGoOn) return rc;
    if (!bImage || o.image.empty()) return Usage("phone-restore needs --image PATH");
    if (!bPhone) return Usage("phone-restore needs --phone N");
    // The option is worded the other way round from the field, so that replacing is what happens
    // when nothing is said.
    o.bReplace = !bKeep;
    return RunStartedRoad(common,
                          [&](CHostSession& session) { return RunPhoneRestoreRoad(session, o); });
}

// Takes its files as plain arguments. Splitting a combined name is left to the road, which gets it
// whole in o.first.
int Merge(int argc, char** argv, CommonOptions common) {
    HostMergeOptions o;
    std::vector<std::string> positional;
    int rc = ParseOptions(argc, argv,
                          {{"--interval", &o.dwIntervalMs}, {"--json", nullptr, nullptr, &o.bJson}},
                          common, &positional);
    if (rc != kGoOn) return rc;
    if (positional.empty() || positional.size() > 2)
        return Usage("merge takes FIRST [SECOND] (one combined name FIRST~SECOND)");
    o.first = positional[0];
    // Left empty for a single argument, which is how the road can see that one combined name was
    // given.
    if (positional.size() == 2) o.second = positional[1];

    return RunStartedRoad(common, [&](CHostSession& session) { return RunMergeRoad(session, o); });
}

// Two of the three targets are drive numbers and the third is a file. Without any of them the
// command has no medium to write, and the list is what remains.
int EmergencyDisk(int argc, char** argv, CommonOptions common) {
    HostEmergencyDiskOptions o;
    bool bIso = false;
    DWORD dwUsb = 0;
    DWORD dwCd = 0;
    int rc = ParseOptions(argc, argv,
                          {{"--list", nullptr, nullptr, &o.bList},
                           {"--usb", &dwUsb, nullptr, &o.bUsb},
                           {"--cd", &dwCd, nullptr, &o.bCd},
                           {"--iso", nullptr, &o.iso, &bIso},
                           {"--share-user", nullptr, &o.shareUser, &o.bShareUser},
                           {"--json", nullptr, nullptr, &o.bJson}},
                          common, nullptr);
    if (rc != kGoOn) return rc;
    if (bIso && o.iso.empty()) return Usage("emergency-disk --iso needs FILE");
    // Up to one target is allowed, so a sum of 0 passes, unlike the exact count that Backup asks
    // for.
    if (int(bIso) + int(o.bUsb) + int(o.bCd) > 1)
        return Usage("emergency-disk takes one of --usb, --cd and --iso");
    // An account makes sense for a file on a share alone, so it is tied to --iso. Whether the path
    // really lies on a share isn't looked at here.
    if (o.bShareUser && (o.shareUser.empty() || !bIso))
        return Usage("emergency-disk --share-user needs NAME and --iso");
    // One field serves both kinds of drive, and bUsb and bCd tell the road which is meant. With
    // neither of them it holds dwCd's 0, which then stands for no drive.
    o.dwDevice = o.bUsb ? dwUsb : dwCd;
    if (o.bShareUser) o.sharePassword = ReadPassword();
    return RunStartedRoad(common,
                          [&](CHostSession& session) { return RunEmergencyDiskRoad(session, o); });
}

// rescue-media, or with bPreOs the pre-OS wizard (preos), which writes no medium.
int RescueMedia(int argc, char** argv, CommonOptions common, bool bPreOs) {
    // Both commands share this handler and one road, and o.bPreOs is what makes the road behave as
    // the one or the other. The name in "road" is there for the messages.
    HostRescueMediaOptions o;
    o.bPreOs = bPreOs;
    const std::string road = bPreOs ? "preos" : "rescue-media";
    bool bIso = false;
    bool bMode = false;
    bool bFile = false;
    bool bShare = false;
    DWORD dwUsb = 0;
    DWORD dwCd = 0;
    std::string share;
    HostAnswers answers;
    std::vector<std::string> positional;
    // Built as a vector and not passed inline like in the other handlers, because a part of the
    // options depends on the command. The entries point to the locals above, so the table must not
    // outlive this function.
    std::vector<HostOption> options = {
        {"--wait-reader", nullptr, nullptr, &o.bWaitReader},
        {"--answer", &answers.dwAnswer, nullptr, &answers.bFixed},
        {"--package-mode", &o.dwPackageMode, nullptr, &bMode},
        {"--package-file", nullptr, &o.packageFile, &bFile},
        {"--package-user", nullptr, &o.packageUser, &o.bPackageUser},
        {"--share", nullptr, &share, &bShare},
        {"--driver", nullptr, nullptr, nullptr, &o.drivers},
        {"--match-bitness", nullptr, nullptr, &o.bMatchBitness},
        {"--json", nullptr, nullptr, &o.bJson},
    };
    // The pre-OS wizard writes no medium.
    if (!bPreOs)
        options.insert(options.end(), {{"--no-export", nullptr, nullptr, &o.bNoExport},
                                       {"--iso", nullptr, &o.iso, &bIso},
                                       {"--usb", &dwUsb, nullptr, &o.bUsb},
                                       {"--cd", &dwCd, nullptr, &o.bCd},
                                       {"--share-user", nullptr, &o.shareUser, &o.bShareUser},
                                       {"--check", nullptr, nullptr, &o.bCheck}});
    // For preos the options of a medium are not in the table at all, so "preos --iso F" ends as an
    // unknown option. Their marks then stay as they were initialised, and the tests below pass
    // over them.
    int rc = ParseOptions(argc, argv, options, common, &positional);
    if (rc != kGoOn) return rc;
    if (bIso && o.iso.empty()) return Usage(road + " --iso needs FILE");
    // None of the four is allowed as well; the road then follows its own default.
    if (int(bIso) + int(o.bUsb) + int(o.bCd) + int(o.bNoExport) > 1)
        return Usage(road + " takes one of --no-export, --iso, --usb and --cd");
    // As in EmergencyDisk: the number of whichever drive was named, with bUsb and bCd telling the
    // kind.
    o.dwDevice = o.bUsb ? dwUsb : dwCd;
    if (o.bShareUser && o.shareUser.empty()) return Usage(road + " --share-user needs NAME");
    // --driver adds to a list, so an empty text could hide among good ones and each entry is
    // looked at.
    for (const std::string& d : o.drivers)
        if (d.empty()) return Usage(road + " --driver needs DIR");
    // Tested only when the option was given, so the default needs no check. The number is
    // unsigned, which leaves the upper bound.
    if (bMode && o.dwPackageMode > 2) return Usage(road + " --package-mode takes 0, 1 or 2");
    // Naming a package file implies taking the package from it. A mode that was given as well
    // wins: "--package-file P --package-mode 0" stays at 0.
    if (bFile && !bMode) o.dwPackageMode = 1;
    if (o.bPackageUser && o.packageUser.empty()) return Usage(road + " --package-user needs NAME");
    // The road takes a list of shares, while the option holds a single text here, so a list of one
    // is made. Without --share it stays empty.
    if (bShare) o.shares.push_back(share);
    // ParseOptions collected the plain arguments because --check may be followed by a name. This
    // makes up for that leniency: without --check one is too many, and with it more than one is.
    if (!positional.empty() && (!o.bCheck || positional.size() > 1))
        return Usage(road + " takes a NAME only after --check");
    // A mark beside the text, so that the road can tell a check with a name from one without.
    if (!positional.empty()) {
        o.bCheckName = true;
        o.checkName = positional[0];
    }
    // The package password first, then the share password, a line each.
    if (o.bPackageUser) o.packagePassword = ReadPassword();
    // The order of the two reads is part of how the command is used: a script that pipes both
    // passwords in has to send them in this order, and swapping the calls would swap the accounts'
    // passwords without any message.
    if (o.bShareUser) o.sharePassword = ReadPassword();
    return RunStartedRoad(common, [&](CHostSession& session) {
        // The answers are given to the session after Init and before the road, in contrast to Ask,
        // where they stand before Init. In this command the questions come up while the road runs.
        session.SetAnswers(answers);
        return RunRescueMediaRoad(session, o);
    });
}

// The word after "secure" is required although there is just one, so that a plain "secure" is not
// taken for a request.
int Secure(int argc, char** argv, CommonOptions common) {
    bool bJson = false;
    std::vector<std::string> positional;
    int rc = ParseOptions(argc, argv, {{"--json", nullptr, nullptr, &bJson}}, common, &positional);
    if (rc != kGoOn) return rc;
    if (positional.size() != 1 || positional[0] != "list") return Usage("secure takes list");
    return RunStartedRoad(common,
                          [&](CHostSession& session) { return RunSecureListRoad(session, bJson); });
}

int Browse(int argc, char** argv, CommonOptions common) {
    HostBrowseOptions o;
    std::vector<std::string> positional;
    int rc = ParseOptions(argc, argv,
                          {{"--mode", &o.dwMode, nullptr, &o.bMode},
                           {"--drives", nullptr, nullptr, &o.bDrives},
                           {"--json", nullptr, nullptr, &o.bJson}},
                          common, &positional);
    if (rc != kGoOn) return rc;
    // The condition changes with the form: with --drives any path is too much, otherwise exactly
    // one is wanted. "browse" alone and "browse A B" both end here.
    if (o.bDrives ? !positional.empty() : positional.size() != 1)
        return Usage("browse takes one PATH, or --drives");
    // Guarded, because with --drives the list is empty and has no element 0.
    if (!o.bDrives) o.path = positional[0];
    return RunStartedRoad(common,
                          [&](CHostSession& session) { return RunBrowseRoad(session, o); });
}

// One handler for the list, the editor, the conversion and the actions on a task. The first plain
// argument picks the form, and the branches below stand in an order that matters: edit, then
// to-vm, then the other actions, then the list. Each one relies on those before it having
// returned.
int Tasks(int argc, char** argv, CommonOptions common) {
    // Three option structs, one for each road. The shared options are read into one of them and
    // copied to the other where the chosen form needs it: --json lives in "o", and --dest, --user
    // and --interval in "a".
    HostTaskListOptions o;
    HostTaskActionOptions a;
    HostTaskEditOptions e;
    std::string mailType, express, mailOption;
    bool bMode = false, bInterval = false, bDest = false, bImage = false, bId = false;
    bool bTimeout = false;
    std::vector<std::string> positional;
    // A single table for all the forms, because the form isn't known before the plain arguments
    // have been read. ParseOptions thus accepts any mix, and the branches below have to refuse
    // what doesn't fit. --check and --check-dest set the same mark.
    int rc = ParseOptions(argc, argv,
                          {{"--kind", &o.dwKind, nullptr, &o.bKind},
                           {"--path", nullptr, &o.path, &o.bPath},
                           {"--mode", &a.dwMode, nullptr, &bMode},
                           {"--interval", &a.dwIntervalMs, nullptr, &bInterval},
                           {"--timeout", &a.dwTimeoutSeconds, nullptr, &bTimeout},
                           {"--version", &a.dwVersionKey, nullptr, &a.bVersion},
                           {"--dest", nullptr, &a.dest, &bDest},
                           {"--user", nullptr, &a.user, &a.bUser},
                           {"--option", &a.dwOption, nullptr, &a.bOption},
                           {"--image", nullptr, &a.image, &bImage},
                           {"--id", nullptr, &a.imageId, &bId},
                           {"--name", nullptr, &e.name, &e.bName},
                           {"--comment", nullptr, &e.comment, &e.bComment},
                           {"--schedule", nullptr, &e.schedule, &e.bSchedule},
                           {"--check", nullptr, nullptr, &e.bCheck},
                           {"--content-types", &e.dwContentTypes, nullptr, &e.bContentTypes},
                           {"--phone", nullptr, &e.phone, &e.bPhone},
                           {"--check-dest", nullptr, nullptr, &e.bCheck},
                           {"--groups", nullptr, nullptr, &e.bGroups},
                           {"--size", nullptr, nullptr, &e.bSize},
                           {"--mail-type", nullptr, &mailType, &e.bMailType},
                           {"--express", nullptr, &express, &e.bExpress},
                           {"--mail-option", nullptr, &mailOption, &e.bMailOption},
                           {"--json", nullptr, nullptr, &o.bJson}},
                          common, &positional);
    if (rc != kGoOn) return rc;
    // Gathers the marks of the options that belong to edit alone. An option added to the editor
    // has to be added here too, or the other forms would ignore it without a word. --dest and
    // --user are left out, since to-vm takes them as well.
    const bool bEditOptions =
        e.bName || e.bComment || e.bSchedule || e.bCheck || e.bContentTypes || e.bPhone ||
        e.bGroups || e.bSize || e.bMailType || e.bExpress || e.bMailOption;
    // The Outlook task's mail client kind and its two options.
    if (e.bMailType) {
        // The word is checked before it is mapped, because the mapping below would turn any word
        // but "outlook" into the other client.
        if (mailType != "express" && mailType != "outlook")
            return Usage("--mail-type is express or outlook");
        e.dwMailType = mailType == "outlook" ? QM_MAIL_CLIENT_OUTLOOK : QM_MAIL_CLIENT_EXPRESS;
    }
    // Returns whether the word was valid and writes the value through the pointer. For a word that
    // is neither, it writes false as well, so the result has to be looked at before the value is
    // used.
    auto onOff = [](const std::string& value, bool* pbOn) {
        *pbOn = value == "on";
        return value == "on" || value == "off";
    };
    // The text is looked at only when the option was given; otherwise it is empty and would be
    // refused. e.bExpress says that the option is to be changed, e.bExpressOn what to.
    if (e.bExpress && !onOff(express, &e.bExpressOn)) return Usage("--express is on or off");
    if (e.bMailOption && !onOff(mailOption, &e.bMailOptionOn))
        return Usage("--mail-option is on or off");
    // Stands ahead of the general refusal of edit options, as this is the one form that accepts
    // them.
    if (!positional.empty() && positional[0] == "edit") {
        // A stored task through the schedule editor of its kind.
        if (positional.size() != 2) return Usage("tasks edit takes one ID");
        // Refuses what the shared table let through but the editor has no use for. --dest, --user
        // and --interval are missing from the test on purpose: they are copied over below.
        if (o.bKind || o.bPath || bMode || bTimeout || a.bVersion || a.bOption || bImage || bId)
            return Usage("tasks edit takes the edit options, --dest, --user, --interval and "
                         "--json");
        if (a.bUser && !bDest) return Usage("--user goes with --dest");
        e.task = positional[1];
        e.dest = a.dest;
        e.bDest = bDest;
        e.user = a.user;
        e.bUser = a.bUser;
        // Copied only when given, since "a" and "e" each have a default of their own and the
        // editor's would otherwise be overwritten with that of the actions.
        if (bInterval) e.dwIntervalMs = a.dwIntervalMs;
        e.bJson = o.bJson;
        if (e.bUser) e.password = ReadPassword();
        return RunStartedRoad(common,
                              [&](CHostSession& session) { return RunTaskEditRoad(session, e); });
    }
    // From here on no form takes an edit option, so one test covers the three that are left.
    if (bEditOptions)
        return Usage("the edit options (--name, --comment, --schedule, --check, --groups, --size, "
                     "--content-types, --phone, --mail-type, --express, --mail-option) go with "
                     "edit");
    // Needed before its own branch, because the options tied to the conversion have to be refused
    // for the other forms first.
    const bool bToVm = !positional.empty() && positional[0] == "to-vm";
    if (!bToVm && (bDest || a.bUser || a.bOption || bImage || bId))
        return Usage("--dest, --user, --option, --image and --id go with to-vm");
    if (bToVm) {
        // The backup of one task, or an image by path and its id.
        if (bImage != bId) return Usage("--image and --id go together");
        // The list counts the word "to-vm" itself. "to-vm 3 --dest F" therefore has two entries
        // and "to-vm --image P --id G --dest F" has one; an ID beside --image makes two and is
        // refused. The u suffixes keep the comparison with size() unsigned.
        if (positional.size() != (bImage ? 1u : 2u))
            return Usage("tasks to-vm takes one ID, or --image PATH --id GUID");
        if (!bDest) return Usage("tasks to-vm takes --dest FOLDER");
        if (bMode || bTimeout) return Usage("--mode and --timeout go with run");
        a.action = "to-vm";
        // Element 1 exists only in the form without --image, as the count above has made sure.
        if (!bImage) a.task = positional[1];
        a.bJson = o.bJson;
        if (o.bKind || o.bPath) return Usage("--kind and --path go with the list");
        if (a.bUser) a.password = ReadPassword();
        return RunStartedRoad(common,
                              [&](CHostSession& session) { return RunTaskActionRoad(session, a); });
    }
    // edit and to-vm have returned by now, so what remains are the actions IsTaskAction knows. The
    // size is tested first, and both elements may be read after it.
    if (!positional.empty()) {
        // One task: an action and its id or row.
        if (positional.size() != 2 || !IsTaskAction(positional[0]))
            return Usage(
                "tasks takes run, enable, disable, delete, cancel, history, images, to-vm, "
                "schedule or edit and one ID");
        if (o.bKind || o.bPath) return Usage("--kind and --path go with the list");
        a.action = positional[0];
        a.task = positional[1];
        a.bJson = o.bJson;
        // These three concern following a run to its end, and the other actions have nothing to
        // follow. The test looks at the marks, so "--mode 0" is refused for them too.
        if ((bMode || bInterval || bTimeout) && a.action != "run")
            return Usage("--mode, --interval and --timeout go with run");
        // 0 would leave no time at all for the progress to move. Without --timeout the default of
        // the options struct stands and isn't tested.
        if (bTimeout && a.dwTimeoutSeconds == 0) return Usage("--timeout takes 1 or more seconds");
        // The conversion takes --version as well, but it has its own branch above and doesn't come
        // here.
        if (a.bVersion && a.action != "images") return Usage("--version goes with images");
        return RunStartedRoad(common,
                              [&](CHostSession& session) { return RunTaskActionRoad(session, a); });
    }
    // No plain argument is left, so this is the list. The tests repeat those of the branch above,
    // because a list goes through neither of the earlier branches.
    if (bMode || bInterval || bTimeout) return Usage("--mode, --interval and --timeout go with run");
    if (a.bVersion) return Usage("--version goes with images");
    if (o.bKind && o.bPath) return Usage("tasks takes --kind or --path, not both");
    return RunStartedRoad(common,
                          [&](CHostSession& session) { return RunTaskListRoad(session, o); });
}

// No option for the password: signing in needs one, so a line is read in any case, after the
// user's name has been checked.
int Login(int argc, char** argv, CommonOptions common) {
    HostLoginOptions o;
    bool bUser = false;
    int rc = ParseOptions(argc, argv,
                          {{"--user", nullptr, &o.user, &bUser},
                           {"--code", &o.dwCode},
                           {"--json", nullptr, nullptr, &o.bJson}},
                          common, nullptr);
    if (rc != kGoOn) return rc;
    if (!bUser || o.user.empty()) return Usage("login needs --user NAME");
    o.password = ReadPassword();
    return RunStartedRoad(common, [&](CHostSession& session) { return RunLoginRoad(session, o); });
}

// Without --add or --remove the road just lists. Both of them carry a mark, and at most one may be
// given, so a run makes one change.
int Computers(int argc, char** argv, CommonOptions common) {
    HostComputersOptions o;
    int rc = ParseOptions(argc, argv,
                          {{"--add", nullptr, &o.add, &o.bAdd},
                           {"--remove", nullptr, &o.remove, &o.bRemove},
                           {"--json", nullptr, nullptr, &o.bJson}},
                          common, nullptr);
    if (rc != kGoOn) return rc;
    if (o.bAdd && o.bRemove) return Usage("computers takes --add or --remove, not both");
    return RunStartedRoad(common,
                          [&](CHostSession& session) { return RunComputersRoad(session, o); });
}

// Listing is the form without any of the five actions. Some of the actions need a second option
// for the other side, and the pairs are checked one by one below.
int Policies(int argc, char** argv, CommonOptions common) {
    HostPoliciesOptions o;
    bool bShare = false;
    std::string share;
    int rc = ParseOptions(argc, argv,
                          {{"--computer", nullptr, &o.computer, &o.bComputer},
                           {"--save", nullptr, &o.saveFile, &o.bSave},
                           {"--delete", nullptr, &o.deleteId, &o.bDelete},
                           {"--assign", nullptr, &o.assignId, &o.bAssign},
                           {"--to", nullptr, &o.to, &o.bTo},
                           {"--dismiss", nullptr, &o.dismissId, &o.bDismiss},
                           {"--from", nullptr, &o.from, &o.bFrom},
                           {"--check-path", nullptr, &o.checkPath, &o.bCheckPath},
                           {"--user", nullptr, &o.user, &o.bUser},
                           {"--share", nullptr, &share, &bShare},
                           {"--check-account-file", nullptr, &o.checkAccountFile,
                            &o.bCheckAccountFile},
                           {"--json", nullptr, nullptr, &o.bJson}},
                          common, nullptr);
    if (rc != kGoOn) return rc;
    // The bools add up as ints, so a sum above 1 means that two actions were asked for. 0 is the
    // list.
    if (o.bSave + o.bDelete + o.bAssign + o.bDismiss + o.bCheckPath > 1)
        return Usage("policies takes one of --save, --delete, --assign, --dismiss, --check-path");
    // Comparing the marks covers both mistakes at once: an assignment without a computer, and a
    // --to that has no --assign to belong to. The next two tests work the same way.
    if (o.bAssign != o.bTo) return Usage("policies --assign GUID needs --to KEY");
    if (o.bDismiss != o.bFrom) return Usage("policies --dismiss GUID needs --from KEY");
    if (o.bCheckPath != o.bUser) return Usage("policies --check-path PATH needs --user NAME");
    if (bShare) o.shares.push_back(share);
    // --check-path and --user were shown to come together, so either mark would do to decide on
    // the reading.
    if (o.bCheckPath) o.password = ReadPassword();
    return RunStartedRoad(common,
                          [&](CHostSession& session) { return RunPoliciesRoad(session, o); });
}

// Needs neither a name nor a password, unlike Login; --code, when left out, keeps the default of
// the options struct.
int Logout(int argc, char** argv, CommonOptions common) {
    HostLogoutOptions o;
    int rc = ParseOptions(argc, argv,
                          {{"--code", &o.dwCode}, {"--json", nullptr, nullptr, &o.bJson}}, common,
                          nullptr);
    if (rc != kGoOn) return rc;
    return RunStartedRoad(common, [&](CHostSession& session) { return RunLogoutRoad(session, o); });
}

// Most of the options have no mark: what is left out goes to the road with the default of the
// options struct. --user has one, because it decides whether a password is read.
int Ftp(int argc, char** argv, CommonOptions common) {
    HostFtpOptions o;
    bool bServer = false;
    int rc = ParseOptions(argc, argv,
                          {{"--server", nullptr, &o.server, &bServer},
                           {"--user", nullptr, &o.user, &o.bUser},
                           {"--anonymous", &o.dwAnonymous},
                           {"--mode", &o.dwMode},
                           {"--message-id", &o.dwMsgId},
                           {"--code", &o.dwCode},
                           {"--json", nullptr, nullptr, &o.bJson}},
                          common, nullptr);
    if (rc != kGoOn) return rc;
    if (!bServer || o.server.empty()) return Usage("ftp needs --server TEXT");
    if (o.bUser) o.password = ReadPassword();
    return RunStartedRoad(common, [&](CHostSession& session) { return RunFtpRoad(session, o); });
}

// The form is given by a word and not by an option. Both forms share the table, so the options of
// the one have to be refused for the other.
int Email(int argc, char** argv, CommonOptions common) {
    HostEmailOptions o;
    std::vector<std::string> positional;
    bool bText = false, bText1 = false, bText2 = false, bMode = false, bNumber = false;
    std::string text;
    int rc = ParseOptions(argc, argv,
                          {{"--text", nullptr, &text, &bText},
                           {"--text1", nullptr, &o.text1, &bText1},
                           {"--text2", nullptr, &o.text2, &bText2},
                           {"--text3", nullptr, &o.text3, &o.bText3},
                           {"--mode", &o.dwMode, nullptr, &bMode},
                           {"--number", &o.dwNumber, nullptr, &bNumber},
                           {"--message-id", &o.dwMsgId},
                           {"--code", &o.dwCode},
                           {"--json", nullptr, nullptr, &o.bJson}},
                          common, &positional);
    if (rc != kGoOn) return rc;
    // The count is part of the test, so "email settings send" is neither form and gets the
    // complaint below, as does "email" alone.
    o.bSettings = positional.size() == 1 && positional[0] == "settings";
    const bool bSend = positional.size() == 1 && positional[0] == "send";
    if (!o.bSettings && !bSend) return Usage("email takes settings or send");
    if (o.bSettings) {
        if (!bText) return Usage("email settings needs --text TEXT");
        if (bText1 || bText2 || o.bText3 || bNumber)
            return Usage("--text1, --text2, --text3 and --number go with email send");
        // The settings have one text, and it travels in the field that a mail request uses for its
        // first. o.bSettings tells the road which of the two it is looking at.
        o.text1 = text;
    } else {
        // The third text may be left out, and o.bText3 carries that to the road. The first two are
        // tested for having been given, not for being nonempty.
        if (!bText1 || !bText2) return Usage("email send needs --text1 A and --text2 B");
        if (bText || bMode) return Usage("--text and --mode go with email settings");
    }
    return RunStartedRoad(common, [&](CHostSession& session) { return RunEmailRoad(session, o); });
}

int Tapes(int argc, char** argv, CommonOptions common) {
    HostTapesOptions o;
    int rc = ParseOptions(argc, argv, {{"--json", nullptr, nullptr, &o.bJson}}, common, nullptr);
    if (rc != kGoOn) return rc;
    return RunStartedRoad(common, [&](CHostSession& session) { return RunTapesRoad(session, o); });
}

int Prompt(int argc, char** argv, CommonOptions common) {
    bool bJson = false;
    int rc = ParseOptions(argc, argv, {{"--json", nullptr, nullptr, &bJson}}, common, nullptr);
    if (rc != kGoOn) return rc;
    return RunStartedRoad(common,
                          [&](CHostSession& session) { return RunPromptRoad(session, bJson); });
}

// Serves nas and cloud, which differ in the one flag the dispatcher passes. The options and the
// road are the same.
int DestinationList(int argc, char** argv, CommonOptions common, bool bCloud) {
    HostDestinationOptions o;
    o.bCloud = bCloud;
    int rc = ParseOptions(argc, argv,
                          {{"--add", nullptr, nullptr, &o.bAdd},
                           {"--json", nullptr, nullptr, &o.bJson}},
                          common, nullptr);
    if (rc != kGoOn) return rc;
    return RunStartedRoad(common,
                          [&](CHostSession& session) { return RunDestinationListRoad(session, o); });
}

// The folder and the name are not taken apart here: with --rename the road gets the path as typed
// and the mark beside it.
int Check(int argc, char** argv, CommonOptions common) {
    HostCheckOptions o;
    bool bImage = false;
    int rc = ParseOptions(argc, argv,
                          {{"--image", nullptr, &o.image, &bImage},
                           {"--rename", nullptr, nullptr, &o.bRename},
                           {"--interval", &o.dwIntervalMs},
                           {"--json", nullptr, nullptr, &o.bJson}},
                          common, nullptr);
    if (rc != kGoOn) return rc;
    if (!bImage || o.image.empty()) return Usage("check needs --image PATH");
    return RunStartedRoad(common, [&](CHostSession& session) { return RunCheckRoad(session, o); });
}

// What is restored comes from the items or from a search, and at least one of the two has to be
// there. Both together are allowed: the search then prints what it finds, and the items named are
// the ones restored.
int FileRestore(int argc, char** argv, CommonOptions common) {
    HostFileRestoreOptions o;
    bool bImage = false;
    // --item may be repeated: read those apart.
    std::vector<char*> others;
    // Comes first for the same reason as in PhoneRestore: the table below has no --item.
    if (!SplitRepeatedItems(argc, argv, o.items, others))
        return Usage("option --item needs a value");
    int rc = ParseOptions(static_cast<int>(others.size()), others.data(),
                          {{"--image", nullptr, &o.image, &bImage},
                           {"--version", &o.dwVersionKey, nullptr, &o.bVersion},
                           {"--search", nullptr, &o.search, &o.bSearch},
                           {"--target", nullptr, &o.target, &o.bTarget},
                           {"--interval", &o.dwIntervalMs},
                           {"--json", nullptr, nullptr, &o.bJson}},
                          common, nullptr);
    if (rc != kGoOn) return rc;
    if (!bImage || o.image.empty()) return Usage("file-restore needs --image PATH");
    // Tested apart from the next condition, because --search "" sets the mark and would otherwise
    // count as a source of files.
    if (o.bSearch && o.search.empty()) return Usage("--search needs a text");
    if (!o.bSearch && o.items.empty())
        return Usage("file-restore needs --item PATH or --search TEXT");
    return RunStartedRoad(common,
                          [&](CHostSession& session) { return RunFileRestoreRoad(session, o); });
}

// Four actions, exactly one of which has to be named. The strings are turned into pairs or a disk
// number here, so the road gets numbers and no text.
int DiskManager(int argc, char** argv, CommonOptions common) {
    HostDiskManagerOptions o;
    bool bDelete = false, bPartition = false, bDisk = false, bIscsi = false;
    std::string deletes, partition;
    int rc = ParseOptions(argc, argv,
                          {{"--delete", nullptr, &deletes, &bDelete},
                           {"--partition", nullptr, &partition, &bPartition},
                           {"--disk", &o.dwDisk, nullptr, &bDisk},
                           {"--iscsi", nullptr, nullptr, &bIscsi},
                           {"--value", &o.dwValue, nullptr, &o.bValue},
                           {"--flag", &o.dwFlag, nullptr, &o.bFlag},
                           {"--interval", &o.dwIntervalMs},
                           {"--json", nullptr, nullptr, &o.bJson}},
                          common, nullptr);
    if (rc != kGoOn) return rc;
    // A command without an action is refused as well, since the sum is then 0. There is no
    // harmless default to fall back on here.
    if (int(bDelete) + int(bPartition) + int(bDisk) + int(bIscsi) != 1)
        return Usage("disk-manager takes one of --delete, --partition, --disk and --iscsi");
    if (bDelete) {
        // Parses the whole list before the session is opened, so that a slip in the last entry
        // doesn't leave the first ones deleted.
        if (!ParsePartitionList(deletes, o.partitions))
            return Usage("--delete takes DISK:PARTITION numbers, separated by commas");
        o.action = HostDiskManagerOptions::Action::kDelete;
    } else if (bPartition) {
        // Uses the same parser as the deletion, which accepts several pairs, and so has to check
        // the count itself. "0:1,0:2" parses well and is refused for its size of 2.
        if (!ParsePartitionList(partition, o.partitions) || o.partitions.size() != 1)
            return Usage("--partition takes one DISK:PARTITION");
        o.action = HostDiskManagerOptions::Action::kPartition;
    } else if (bDisk) {
        // --iscsi has no branch: o.action then keeps the value it starts with in the options
        // struct. Changing that default would change what --iscsi does.
        o.action = HostDiskManagerOptions::Action::kDisk;
    }
    return RunStartedRoad(common,
                          [&](CHostSession& session) { return RunDiskManagerRoad(session, o); });
}

// Brings two ways of naming a task together in one list: the repeated --task and the single pair
// of --source and --target. The list's order matters, because its last entry is the one Execute is
// called for.
int DiskRestore(int argc, char** argv, CommonOptions common) {
    HostDiskRestoreOptions o;
    bool bImage = false, bSource = false, bTarget = false, bToDisk = false, bVmName = false;
    std::string source, target;
    // --task may be repeated: read those apart.
    std::vector<char*> others;
    // Takes the --task entries out before ParseOptions, so that each one can be split and checked
    // on the spot. The rest keeps its order in "others".
    for (int i = 0; i < argc; ++i) {
        if (std::string(argv[i]) != "--task") {
            others.push_back(argv[i]);
            continue;
        }
        if (i + 1 >= argc) return Usage("option --task needs a value");
        const std::string task = argv[++i];
        // Splits at the first '='. For "0:1=2:3" the source is "0:1" and the target "2:3"; without
        // an '=' the || stops before eq + 1 could wrap round.
        const size_t eq = task.find('=');
        HostRestoreTask t;
        if (eq == std::string::npos || !ParseRestoreEnd(task.substr(0, eq), t.source) ||
            !ParseRestoreEnd(task.substr(eq + 1), t.target))
            return Usage("--task takes SOURCE=TARGET, each DISK or DISK:PARTITION");
        o.tasks.push_back(t);
    }
    int rc = ParseOptions(static_cast<int>(others.size()), others.data(),
                          {{"--image", nullptr, &o.image, &bImage},
                           {"--password", nullptr, nullptr, &o.bPassword},
                           {"--version", &o.dwVersionKey, nullptr, &o.bVersion},
                           {"--source", nullptr, &source, &bSource},
                           {"--target", nullptr, &target, &bTarget},
                           {"--system", nullptr, nullptr, &o.bSystem},
                           {"--to-disk", &o.dwToDisk, nullptr, &bToDisk},
                           {"--to-vm", nullptr, &o.vmFolder, &o.bToVm},
                           {"--vm-name", nullptr, &o.vmName, &bVmName},
                           {"--vhd", nullptr, nullptr, &o.bVhd},
                           {"--interval", &o.dwIntervalMs},
                           {"--json", nullptr, nullptr, &o.bJson}},
                          common, nullptr);
    if (rc != kGoOn) return rc;
    if (!bImage || o.image.empty()) return Usage("restore needs --image PATH");
    // Two marks that have to be equal: the system restore needs its disk, and a disk without
    // --system would say nothing.
    if (o.bSystem != bToDisk) return Usage("--system and --to-disk N go together");
    if (o.bToVm != bVmName) return Usage("--to-vm FOLDER and --vm-name NAME go together");
    if (o.bVhd && !o.bToVm) return Usage("--vhd goes with --to-vm");
    // Counts the tasks as one kind of restore, however many there are and in whichever way they
    // were named.
    const bool bTasks = bSource || !o.tasks.empty();
    // Tests for more than one kind. That there is at least one is tested further down, after the
    // pair has been added to the list.
    if (int(o.bSystem) + int(o.bToVm) + int(bTasks) > 1)
        return Usage("restore takes tasks, --system or --to-vm, one of them");
    if (bSource != bTarget) return Usage("--source and --target go together");
    if (bSource) {
        HostRestoreTask t;
        if (!ParseRestoreEnd(source, t.source) || !ParseRestoreEnd(target, t.target))
            return Usage("--source and --target take DISK or DISK:PARTITION");
        // Added after the --task entries, wherever the pair stood on the command line, so that it
        // becomes the last task.
        o.tasks.push_back(t);
    }
    if (o.tasks.empty() && !o.bSystem && !o.bToVm)
        return Usage("restore needs --task, --source and --target, --system or --to-vm");
    if (o.bPassword) o.password = ReadPassword();
    // As in SqlRestore the status waits in a variable until the password is wiped. The wipe runs
    // without --password too, on a string that is then empty.
    const int status = RunStartedRoad(
        common, [&](CHostSession& session) { return RunDiskRestoreRoad(session, o); });
    WipeSecret(o.password);
    return status;
}

// The target is replaced as a whole, so both disks have to be named; neither falls back to a
// default of 0. The marks are what make that possible.
int Clone(int argc, char** argv, CommonOptions common) {
    HostCloneOptions o;
    bool bSource = false, bTarget = false;
    int rc = ParseOptions(argc, argv,
                          {{"--source", &o.dwSource, nullptr, &bSource},
                           {"--target", &o.dwTarget, nullptr, &bTarget},
                           {"--sector-by-sector", nullptr, nullptr, &o.bSectorBySector},
                           {"--system", nullptr, nullptr, &o.bSystem},
                           {"--interval", &o.dwIntervalMs},
                           {"--json", nullptr, nullptr, &o.bJson}},
                          common, nullptr);
    if (rc != kGoOn) return rc;
    if (o.bSystem) {
        // The system is found by the road, so a source would contradict it and is refused rather
        // than ignored.
        if (bSource || !bTarget) return Usage("clone --system needs --target M and no --source");
        return RunStartedRoad(common,
                              [&](CHostSession& session) { return RunCloneRoad(session, o); });
    }
    if (!bSource || !bTarget) return Usage("clone needs --source N and --target M");
    // Copying a disk onto itself is caught by number, before anything is started. The system form
    // has returned by now, since it has no source to compare.
    if (o.dwSource == o.dwTarget) return Usage("clone needs two different disks");
    return RunStartedRoad(common, [&](CHostSession& session) { return RunCloneRoad(session, o); });
}

// --disk may be repeated and fills a list of texts through ParseOptions itself, so the arguments
// need no splitting beforehand as in DiskRestore.
int P2V(int argc, char** argv, CommonOptions common) {
    HostP2VOptions o;
    std::vector<std::string> disks;
    bool bName = false, bFolder = false, bUser = false, bPassword = false;
    int rc = ParseOptions(argc, argv,
                          {{"--disk", nullptr, nullptr, nullptr, &disks},
                           {"--vm-name", nullptr, &o.vmName, &bName},
                           {"--folder", nullptr, &o.folder, &bFolder},
                           {"--vhd", nullptr, nullptr, &o.bVhd},
                           {"--user", nullptr, &o.user, &bUser},
                           {"--password", nullptr, nullptr, &bPassword},
                           {"--interval", &o.dwIntervalMs},
                           {"--json", nullptr, nullptr, &o.bJson}},
                          common, nullptr);
    if (rc != kGoOn) return rc;
    if (disks.empty()) return Usage("p2v needs --disk N[:P,...]");
    // The order of the disks is kept, one virtual disk for each text. All of them are parsed
    // before the session is opened, so a bad one stops the run before any conversion begins.
    for (const std::string& d : disks) {
        HostVirtualDisk v;
        if (!ParseVirtualDisk(d, v)) return Usage("--disk takes DISK or DISK:P,P,...");
        o.disks.push_back(v);
    }
    if (!bName || !bFolder) return Usage("p2v needs --vm-name NAME and --folder FOLDER");
    // The opposite is allowed: --user without --password names an account and reads nothing.
    if (bPassword && !bUser) return Usage("--password goes with --user");
    if (bPassword) o.password = ReadPassword();
    const int status =
        RunStartedRoad(common, [&](CHostSession& session) { return RunP2VRoad(session, o); });
    // Wiped whatever the road answered; the status was stored above so that this can still happen
    // before the return.
    WipeSecret(o.password);
    return status;
}

int RestorePlan(int argc, char** argv, CommonOptions common) {
    HostRestorePlanOptions o;
    bool bImage = false, bDest = false;
    // Starting with the word for the default mode saves a mark: without --mode the first branch
    // below matches by itself.
    std::string mode = "disk";
    int rc = ParseOptions(argc, argv,
                          {{"--image", nullptr, &o.image, &bImage},
                           {"--dest", &o.dwDestDisk, nullptr, &bDest},
                           {"--mode", nullptr, &mode},
                           {"--source-partition", &o.dwSourcePartition},
                           {"--dest-partition", &o.dwDestPartition},
                           {"--whole-system", nullptr, nullptr, &o.bWholeSystem},
                           {"--json", nullptr, nullptr, &o.bJson}},
                          common, nullptr);
    if (rc != kGoOn) return rc;
    if (!bImage || o.image.empty()) return Usage("restore-plan needs --image PATH");
    if (!bDest) return Usage("restore-plan needs --dest N");
    // The words are mapped to the restore's constants one by one, and a word that matches none is
    // refused. The partition numbers are passed on in every mode without being checked against it.
    if (mode == "disk") {
        o.dwMode = SCRIPTED_RESTORE_DISK;
    } else if (mode == "partition") {
        o.dwMode = SCRIPTED_RESTORE_PARTITION;
    } else if (mode == "system") {
        o.dwMode = SCRIPTED_RESTORE_SYSTEM;
    } else {
        return Usage("--mode is disk, partition or system");
    }
    return RunStartedRoad(common,
                          [&](CHostSession& session) { return RunRestorePlanRoad(session, o); });
}

int Snapshot(int argc, char** argv, CommonOptions common) {
    HostSnapshotOptions o;
    std::vector<std::string> positional;
    int rc = ParseOptions(argc, argv,
                          {{"--comment", nullptr, &o.comment, &o.bComment},
                           {"--interval", &o.dwIntervalMs},
                           {"--json", nullptr, nullptr, &o.bJson}},
                          common, &positional);
    if (rc != kGoOn) return rc;
    // Here too the count belongs to the test: "snapshot list x" is refused. With "create" the
    // second word is a name whatever it says, so "snapshot create list" makes a snapshot named
    // "list".
    const bool bList = positional.size() == 1 && positional[0] == "list";
    o.bCreate = positional.size() == 2 && positional[0] == "create";
    if (!bList && !o.bCreate) return Usage("snapshot takes list, or create NAME");
    if (bList && o.bComment) return Usage("--comment goes with snapshot create");
    // Read only for create, where the count has shown that there is an element 1.
    if (o.bCreate) o.name = positional[1];
    return RunStartedRoad(common,
                          [&](CHostSession& session) { return RunSnapshotRoad(session, o); });
}

// Without --pending the road works with whatever task is there already; with it the file's content
// is handed over first.
int PreOSTask(int argc, char** argv, CommonOptions common) {
    HostPreOSTaskOptions o;
    bool bKind = false;
    int rc = ParseOptions(argc, argv,
                          {{"--pending", nullptr, &o.pendingFile, &o.bPending},
                           {"--kind", &o.dwKind, nullptr, &bKind},
                           {"--interval", &o.dwIntervalMs},
                           {"--json", nullptr, nullptr, &o.bJson}},
                          common, nullptr);
    if (rc != kGoOn) return rc;
    // The kind describes the file, so alone it would have no meaning. The opposite is fine:
    // without --kind the default of the options struct stands.
    if (bKind && !o.bPending) return Usage("--kind goes with --pending FILE");
    if (o.bPending && o.pendingFile.empty()) return Usage("--pending needs a FILE");
    return RunStartedRoad(common,
                          [&](CHostSession& session) { return RunPreOSTaskRoad(session, o); });
}

// Without --backup the task is a restore, or whatever the document says, and takes no partitions
// from the command line. The checks go by that division.
int Deploy(int argc, char** argv, CommonOptions common) {
    HostDeployOptions o;
    bool bPartitions = false;
    std::string partitions;
    int rc = ParseOptions(argc, argv,
                          {{"--task", nullptr, &o.taskFile, &o.bTaskFile},
                           {"--backup", nullptr, nullptr, &o.bBackup},
                           {"--system", nullptr, nullptr, &o.bSystem},
                           {"--partition", nullptr, &partitions, &bPartitions},
                           {"--interval", &o.dwIntervalMs},
                           {"--json", nullptr, nullptr, &o.bJson}},
                          common, nullptr);
    if (rc != kGoOn) return rc;
    if (o.bTaskFile && o.taskFile.empty()) return Usage("--task needs a FILE");
    // Ruled out before --backup is looked at, so the message is about the contradiction even when
    // --backup is missing as well.
    if (o.bSystem && bPartitions) return Usage("deploy takes --system or --partition, not both");
    if ((o.bSystem || bPartitions) && !o.bBackup)
        return Usage("--system and --partition go with --backup");
    if (bPartitions && !ParsePartitionList(partitions, o.partitions))
        return Usage("--partition takes DISK:PARTITION numbers, separated by commas");
    // The last gap: a backup has to know what to save. Together with the tests above, exactly one
    // of the two selections is left when --backup was given.
    if (o.bBackup && !o.bSystem && !bPartitions)
        return Usage("deploy --backup takes --system or --partition");
    return RunStartedRoad(common, [&](CHostSession& session) { return RunDeployRoad(session, o); });
}

// Four forms: pages of records, which is the default, and one each for --summary, --delete and
// --export. The tests first settle which form it is and which filter belongs to it, and the values
// are parsed after that.
int Logs(int argc, char** argv, CommonOptions common) {
    HostLogsOptions o;
    bool bTask = false, bFrom = false, bTo = false, bPage = false;
    bool bSummary = false, bDelete = false, bExport = false, bMode = false;
    std::string task, from, to, firstDelete;
    std::vector<std::string> positional;
    int rc = ParseOptions(argc, argv,
                          {{"--task", nullptr, &task, &bTask},
                           {"--from", nullptr, &from, &bFrom},
                           {"--to", nullptr, &to, &bTo},
                           {"--page", &o.dwPage, nullptr, &bPage},
                           {"--summary", nullptr, nullptr, &bSummary},
                           {"--delete", nullptr, &firstDelete, &bDelete},
                           {"--export", nullptr, &o.folder, &bExport},
                           {"--user", nullptr, &o.user, &o.bUser},
                           {"--mode", &o.dwMode, nullptr, &bMode},
                           {"--json", nullptr, nullptr, &o.bJson}},
                          common, &positional);
    if (rc != kGoOn) return rc;
    if (int(bSummary) + int(bDelete) + int(bExport) > 1)
        return Usage("logs takes at most one of --summary, --delete and --export");
    // Plain arguments were collected because --delete takes several ids: the first is the option's
    // value, the others follow as plain words. For the other forms they are refused here, in the
    // words ParseOptions would have used.
    if (!positional.empty() && !bDelete) return Usage("unexpected argument " + positional[0]);
    if (bTask && (bFrom || bTo)) return Usage("--task goes without --from and --to");
    // From here on bFrom stands for both marks, which is why the tests below look at that one
    // alone.
    if (bFrom != bTo) return Usage("--from and --to go together");
    // Deleting and exporting take no filter. Letting one pass would suggest that just the filtered
    // records were meant.
    if ((bDelete || bExport) && (bTask || bFrom || bPage))
        return Usage("--task, --from and --page go with the record pages or --summary");
    if (bSummary && bPage) return Usage("--page goes with the record pages");
    if ((o.bUser || bMode) && !bExport) return Usage("--user and --mode go with --export");
    // The lower bound keeps a page from holding no records, with which the paging could not get
    // on. Without --page the struct's own default is used untested.
    if (bPage && (o.dwPage == 0 || o.dwPage > 10000)) return Usage("--page takes 1 to 10000");
    // The filter's kind is set together with its values: 1 for a task, 2 for a range of days. The
    // tests above have ruled out both at once; with neither, dwKind keeps its initial value and
    // all records are meant.
    if (bTask) {
        if (!ParseLogId(task, o.task)) return Usage("--task takes 32 hexadecimal digits");
        o.dwKind = 1;
    }
    if (bFrom) {
        // The second argument differs on purpose, false for the first day and true for the last,
        // so the two calls must not be made alike.
        if (!ParseLogDate(from, false, o.from) || !ParseLogDate(to, true, o.to))
            return Usage("--from and --to take YYYY-MM-DD");
        o.dwKind = 2;
    }
    if (bDelete) {
        // Put in front, so that the list has the order of the command line again: "--delete A B C"
        // arrives as A in firstDelete and B, C in the list, and becomes A, B, C.
        positional.insert(positional.begin(), firstDelete);
        // Goes through the whole list before the session is opened. One malformed id thus ends the
        // command with nothing deleted.
        for (const std::string& id : positional) {
            std::array<BYTE, 16> bytes{};
            if (!ParseLogId(id, bytes)) return Usage("--delete takes ids of 32 hexadecimal digits");
            o.deletes.push_back(bytes);
        }
        o.action = HostLogsOptions::Action::kDelete;
    }
    // At most one of the three marks is set, so the assignments can't overwrite each other.
    // Without any of them the action stays the struct's default.
    if (bSummary) o.action = HostLogsOptions::Action::kSummary;
    if (bExport) {
        if (o.folder.empty()) return Usage("--export needs a folder");
        o.action = HostLogsOptions::Action::kExport;
        // --user was tied to --export above, so nothing is read for the other forms.
        if (o.bUser) o.password = ReadPassword();
    }
    return RunStartedRoad(common, [&](CHostSession& session) { return RunLogsRoad(session, o); });
}

// Starts the library, runs the road and stops it: the exit status.
template <class Road, class Options>
int RunRoad(const CommonOptions& common, Road road, const Options& o) {
    // Does the same start, stop and status as RunStartedRoad, but calls a road that takes the
    // session and its options directly, so the caller can pass the function's name in place of a
    // lambda. A change to the order of the teardown has to be made in both.
    CHostSession session;
    int rc = OpenSession(session, common);
    if (rc != kGoOn) return rc;
    DWORD code = session.Root()->Init(0, nullptr, 0);
    if (!QMSucceeded(code))
        std::fprintf(stderr, "conductor-host: Init: 0x%08X %s\n", code,
                     session.ErrorText(code).c_str());
    else
        code = road(session, o);
    session.Root()->Uninit();
    if (!CloseSession(session)) return kExitFailed;
    return code == 0 ? kExitOk : kExitFailed;
}

// Checks the length alone, not that the character is a letter; Network adds that test itself. A
// character outside ASCII takes several bytes in UTF-8 and is refused for its length.
bool ParseLetter(const std::string& text, char& out) {
    if (text.size() != 1) return false;
    out = text[0];
    return true;
}

// At most one change and then the list, which is also what a call without any action gives. The
// texts are turned into letters and addresses here, and an option without the action it belongs to
// is refused.
int Network(int argc, char** argv, CommonOptions common) {
    HostNetworkOptions o;
    bool bMap = false, bDrive = false, bUnmap = false, bMove = false, bTo = false, bSet = false;
    bool bIp = false, bMask = false, bGateway = false, bDns = false;
    std::string drive, unmap, move, to, ip, mask, gateway, dns;
    int rc = ParseOptions(argc, argv,
                          {{"--map", nullptr, &o.path, &bMap},
                           {"--drive", nullptr, &drive, &bDrive},
                           {"--user", nullptr, &o.user, &o.bUser},
                           {"--unmap", nullptr, &unmap, &bUnmap},
                           {"--move", nullptr, &move, &bMove},
                           {"--to", nullptr, &to, &bTo},
                           {"--set", nullptr, &o.adapter, &bSet},
                           {"--dhcp", nullptr, nullptr, &o.bDhcp},
                           {"--ip", nullptr, &ip, &bIp},
                           {"--mask", nullptr, &mask, &bMask},
                           {"--gateway", nullptr, &gateway, &bGateway},
                           {"--auto-dns", nullptr, nullptr, &o.bAutoDns},
                           {"--dns", nullptr, &dns, &bDns},
                           {"--json", nullptr, nullptr, &o.bJson}},
                          common, nullptr);
    if (rc != kGoOn) return rc;
    if (int(bMap) + int(bUnmap) + int(bMove) + int(bSet) > 1)
        return Usage("network takes one of --map, --unmap, --move and --set");
    // OR with 0x20 folds upper case onto lower: 'Z' is 0x5A and becomes 0x7A, 'z'. The neighbours
    // fall outside the range, as '@' becomes 0x60 and '[' becomes 0x7B. The fold is for the test
    // alone, and "out" keeps the case that was typed.
    auto letter = [](const std::string& text, char& out) {
        return ParseLetter(text, out) && ((out | 0x20) >= 'a' && (out | 0x20) <= 'z');
    };
    // Gathers the options that mean something with --set alone, for the refusal in the else branch
    // below. A new address option belongs in this list too.
    const bool bAddressOptions = o.bDhcp || bIp || bMask || bGateway || o.bAutoDns || bDns;
    if (bSet) {
        o.action = HostNetworkOptions::Action::kSet;
        if (o.adapter.empty()) return Usage("--set needs an adapter name");
        // Equal marks mean that both DHCP and an address were given, or neither. The second part
        // asks for address and mask together, and the third refuses a gateway beside DHCP; without
        // one a fixed address is fine.
        if (o.bDhcp == bIp || (bIp != bMask) || (o.bDhcp && bGateway))
            return Usage("--set takes --dhcp, or --ip A --mask M [--gateway G]");
        // The name servers are chosen apart from the address, so DHCP can go with fixed servers.
        // Again equal marks stand for both or neither.
        if (o.bAutoDns == bDns) return Usage("--set takes --auto-dns or --dns A[,B]");
        // With DHCP the marks of the address options are false, and nothing is parsed. The gateway
        // is looked at only when given, since its empty text would otherwise be refused.
        if (bIp && (!ParseIPv4(ip, o.dwAddress) || !ParseIPv4(mask, o.dwMask) ||
                    (bGateway && !ParseIPv4(gateway, o.dwGateway))))
            return Usage("addresses are dotted: A.B.C.D");
        if (bDns) {
            // Without a comma this is npos, and substr(0, npos) then returns the whole text as the
            // first server. The second is parsed only when there is a comma, so "A," hands an
            // empty text to ParseIPv4.
            const size_t comma = dns.find(',');
            if (!ParseIPv4(dns.substr(0, comma), o.dwDns1) ||
                (comma != std::string::npos && !ParseIPv4(dns.substr(comma + 1), o.dwDns2)))
                return Usage("--dns takes A[,B], dotted");
        }
    } else if (bAddressOptions) {
        return Usage("--dhcp, --ip, --mask, --gateway, --auto-dns and --dns go with --set");
    }
    if (bMap) {
        o.action = HostNetworkOptions::Action::kMap;
        // The letter is parsed straight into o.cDrive, which the three drive actions share. That
        // works because at most one of them was given.
        if (o.path.empty() || !bDrive || !letter(drive, o.cDrive))
            return Usage("--map PATH needs --drive X");
    } else if (bDrive) {
        return Usage("--drive goes with --map");
    }
    if (bUnmap) {
        o.action = HostNetworkOptions::Action::kUnmap;
        if (!letter(unmap, o.cDrive)) return Usage("--unmap takes a drive letter");
    }
    if (bMove) {
        o.action = HostNetworkOptions::Action::kMove;
        // Parses both letters, the old into cDrive and the new into cTo. The test of bTo stands
        // before its text is read. That the two differ isn't checked here.
        if (!letter(move, o.cDrive) || !bTo || !letter(to, o.cTo))
            return Usage("--move X needs --to Y, both drive letters");
    } else if (bTo) {
        return Usage("--to goes with --move");
    }
    // Those are the two actions that connect to a share and so may need an account. Placed after
    // the branches, so a missing letter is reported first.
    if (o.bUser && !bMap && !bMove) return Usage("--user goes with --map or --move");
    if (o.bUser) o.password = ReadPassword();
    return RunStartedRoad(common, [&](CHostSession& session) { return RunNetworkRoad(session, o); });
}

// Reads its pairs by hand, because ParseOptions would lose which letter belongs to which
// partition: it keeps values by option and not their order across options.
int Mount(int argc, char** argv, CommonOptions common) {
    HostMountOptions o;
    bool bImage = false;
    // --partition and --letter come in pairs, in order: read them apart.
    std::vector<std::string> pairs, rest;
    std::vector<char*> others;
    // Collects name and value one after the other into a flat list. "--partition 0:1 --letter X"
    // becomes four entries, and that layout is what the loop below counts on.
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        // One of the two at the very end, without a value, fails this test and goes to the others.
        // ParseOptions doesn't know it and refuses it, so it isn't lost.
        if ((arg == "--partition" || arg == "--letter") && i + 1 < argc) {
            pairs.push_back(arg);
            pairs.push_back(argv[++i]);
        } else {
            others.push_back(argv[i]);
        }
    }
    int rc = ParseOptions(static_cast<int>(others.size()), others.data(),
                          {{"--image", nullptr, &o.image, &bImage},
                           {"--version", &o.dwVersionKey, nullptr, &o.bVersion},
                           {"--json", nullptr, nullptr, &o.bJson}},
                          common, nullptr);
    if (rc != kGoOn) return rc;
    if (!bImage || o.image.empty()) return Usage("mount needs --image PATH");
    // Four entries make one mount: the two names at i and i + 2, their values at i + 1 and i + 3.
    for (size_t i = 0; i < pairs.size(); i += 4) {
        std::vector<std::pair<DWORD, DWORD>> where;
        char letter = 0;
        // The bound comes first, so a half pair at the end is refused before the entries past it
        // could be read. Comparing the names at their places also catches a letter that stands
        // before its partition, and the size test catches a list such as "0:1,0:2".
        if (i + 3 >= pairs.size() || pairs[i] != "--partition" || pairs[i + 2] != "--letter" ||
            !ParsePartitionList(pairs[i + 1], where) || where.size() != 1 ||
            !ParseLetter(pairs[i + 3], letter))
            return Usage("mount takes pairs of --partition DISK:PART and --letter L");
        o.mounts.push_back({where[0], letter});
    }
    // Checked after the loop, since no pairs at all pass through it without complaint.
    if (o.mounts.empty()) return Usage("mount needs --partition DISK:PART --letter L");
    return RunRoad(common, RunMountRoad, o);
}

// The letter is a plain argument here. ParseLetter is what checks it, so any single character gets
// as far as the road.
int Unmount(int argc, char** argv, CommonOptions common) {
    HostUnmountOptions o;
    std::vector<std::string> positional;
    int rc = ParseOptions(argc, argv,
                          {{"--queued", nullptr, nullptr, &o.bQueued},
                           {"--json", nullptr, nullptr, &o.bJson}},
                          common, &positional);
    if (rc != kGoOn) return rc;
    if (positional.size() != 1 || !ParseLetter(positional[0], o.cLetter))
        return Usage("unmount takes one drive letter");
    return RunRoad(common, RunUnmountRoad, o);
}

// Opens the session but never calls Init, since the text comes from the library's message file and
// no back end has to be connected. There is therefore no Uninit either.
int ErrorText(int argc, char** argv, CommonOptions common) {
    std::vector<std::string> positional;
    int rc = ParseOptions(argc, argv, {}, common, &positional);
    if (rc != kGoOn) return rc;
    DWORD code = 0;
    // The count has to be tested before the element is read in the next line.
    if (positional.size() != 1) return Usage("error-text takes one result code");
    if (!ParseHostNumber(positional[0], code)) return Usage("the result code must be a number");
    CHostSession session;
    if ((rc = OpenSession(session, common)) != kGoOn) return rc;
    // Zeroed, and one byte less than its size is passed on, so the last byte stays 0 and the text
    // ends inside the buffer even if all 511 bytes offered are filled.
    char szText[512] = {};
    bool found = session.Root()->GetErrorText(code, sizeof szText - 1, szText) != 0;
    // Closed before the text is looked at, which is fine because the text lies in the local
    // buffer. The result is kept for the end: the text is printed even when the close failed, but
    // the status is then 1.
    bool closed = CloseSession(session);
    if (!found) {
        std::fprintf(stderr, "conductor-host: the error-message file cannot be read\n");
        return kExitFailed;
    }
    std::printf("%s\n", szText);
    return closed ? kExitOk : kExitFailed;
}

// Takes the common options in front of the command, then the command's name, and hands the handler
// the words after it. The handler gets a copy of what was collected so far, to which ParseOptions
// may add more.
int Run(int argc, char** argv) {
    // The common options may also stand before the command.
    CommonOptions common;
    // Element 0 is the program's name, so the words begin at 1.
    int first = 1;
    while (first < argc) {
        const std::string arg = argv[first];
        if (arg == "--help" || arg == "-h") return Help();
        // The first word that isn't a common option is taken as the command, dashes or not.
        // "--json disks" therefore ends as the unknown command "--json" and not as an unknown
        // option.
        if (arg != "--machine" && arg != "--device") break;
        if (first + 1 >= argc) return Usage("option " + arg + " needs a value");
        if (arg == "--device") {
            common.devices.push_back(argv[first + 1]);
        } else {
            common.bMachine = true;
            common.machine = argv[first + 1];
        }
        // Past the option and its value, whose presence was tested above.
        first += 2;
    }
    if (first >= argc) return Usage("no command given");
    const std::string command = argv[first];
    // For "host --machine m disks --json" argc is 5 and first is 3, so argc becomes 1 and argv
    // points at "--json". Both have to move by the same amount, and "first" must not change
    // between the two lines. When the command is the last word, argc becomes 0.
    argc -= first + 1;
    argv += first + 1;
    // Words after "help" are not looked at, unlike "--help" within a command, which is reached
    // only when the words before it are well formed.
    if (command == "help") return Help();
    // The names are compared one after the other and must match exactly; abbreviations aren't
    // known. A new command needs a line here, its handler above and its paragraph in kUsage.
    if (command == "connect") return Connect(argc, argv, common);
    if (command == "error-text") return ErrorText(argc, argv, common);
    if (command == "ask") return Ask(argc, argv, common);
    if (command == "disks") return Disks(argc, argv, common);
    if (command == "backup") return Backup(argc, argv, common);
    if (command == "mount") return Mount(argc, argv, common);
    if (command == "unmount") return Unmount(argc, argv, common);
    // Shares its handler with the next line, and the flag tells which object is driven.
    // rescue-media and preos, and nas and cloud, are paired in the same way further down.
    if (command == "file-backup") return FileBackup(argc, argv, common, false);
    if (command == "continuous-backup") return FileBackup(argc, argv, common, true);
    if (command == "exchange-backup") return ExchangeBackup(argc, argv, common);
    if (command == "exchange-restore") return ExchangeRestore(argc, argv, common);
    if (command == "outlook-backup") return OutlookBackup(argc, argv, common);
    if (command == "outlook-restore") return OutlookRestore(argc, argv, common);
    if (command == "sql-backup") return SqlBackup(argc, argv, common);
    if (command == "sql-edit") return SqlEdit(argc, argv, common);
    if (command == "sql-restore") return SqlRestore(argc, argv, common);
    if (command == "search") return Search(argc, argv, common);
    if (command == "phones") return Phones(argc, argv, common);
    if (command == "phone-backup") return PhoneBackup(argc, argv, common);
    if (command == "phone-restore") return PhoneRestore(argc, argv, common);
    if (command == "merge") return Merge(argc, argv, common);
    if (command == "rescue-media") return RescueMedia(argc, argv, common, false);
    if (command == "preos") return RescueMedia(argc, argv, common, true);
    if (command == "preos-task") return PreOSTask(argc, argv, common);
    if (command == "deploy") return Deploy(argc, argv, common);
    if (command == "emergency-disk") return EmergencyDisk(argc, argv, common);
    if (command == "secure") return Secure(argc, argv, common);
    if (command == "login") return Login(argc, argv, common);
    if (command == "logout") return Logout(argc, argv, common);
    if (command == "computers") return Computers(argc, argv, common);
    if (command == "policies") return Policies(argc, argv, common);
    if (command == "ftp") return Ftp(argc, argv, common);
    if (command == "email") return Email(argc, argv, common);
    if (command == "tapes") return Tapes(argc, argv, common);
    if (command == "prompt") return Prompt(argc, argv, common);
    if (command == "nas") return DestinationList(argc, argv, common, false);
    if (command == "cloud") return DestinationList(argc, argv, common, true);
    if (command == "check") return Check(argc, argv, common);
    if (command == "tasks") return Tasks(argc, argv, common);
    if (command == "file-restore") return FileRestore(argc, argv, common);
    if (command == "disk-manager") return DiskManager(argc, argv, common);
    if (command == "browse") return Browse(argc, argv, common);
    if (command == "snapshot") return Snapshot(argc, argv, common);
    if (command == "logs") return Logs(argc, argv, common);
    if (command == "restore-plan") return RestorePlan(argc, argv, common);
    if (command == "restore") return DiskRestore(argc, argv, common);
    if (command == "clone") return Clone(argc, argv, common);
    if (command == "p2v") return P2V(argc, argv, common);
    if (command == "network") return Network(argc, argv, common);
    return Usage("unknown command " + command);
}

}  // namespace

// The way in from outside: what stands above is in the unnamed namespace and can't be named from
// another source file. Takes argc and argv as main gets them, program name included.
int RunHostCommand(int argc, char** argv) {
    return Run(argc, argv);
}

// To be asked after RunHostCommand has returned. 0 means that Help() met no failed write; other
// output isn't watched here, so a caller has to test the stream itself for that.
int HostOutputErrno() {
    return g_outputErrno;
}
