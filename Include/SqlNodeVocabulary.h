// The JSON that the project's console host and its simulated back end speak
// through command-pack slot 295, the SQL Server tree of this machine. The
// library carries these texts unread; only the two ends use this header.
//
// Requests (UTF-16 JSON text, with or without a terminator):
//   {"op":"instances"}
//     -> {"instances":[{"name":N,"databases":count,"default":true|false}...]}
//   {"op":"databases","instance":N}
//     -> {"instance":N,"databases":[{"name":D,"size":bytes,"online":bool}...]}
//   {"op":"databases","instance":N,"database":D}
//     -> the same with database D only
//   {"op":"refresh"}
//     -> 0 and no reply text; the back end looks for its instances again
// The selection of a SQL Server backup (ISQLFilterEx, sent behind the task
// block to slot 299): {"instance":N,"databases":[D...]}, every database an
// online one of instance N (else the back end answers 694).
// The tree stored in an image (slots 296 and 297, after slots 302 and 78
// named the image and its version) speaks the same: slot 297 answers as
// {"op":"instances"} does, slot 296 takes an IJSONBuf holding a "databases"
// request. The selection of a SQL Server restore (sent behind the
// _QM_SQLEX_RESTORE block to slot 301) has the backup's form, every
// database one the version holds.
// Names are JSON strings, compared exactly (every UTF-16 unit). An instance
// or database the back end does not have answers 2; a request that is not
// one of these (not JSON, an odd byte length, an unknown op, a name that is
// not a string) answers 87. The reply is UTF-16 text with its terminator.
#pragma once

namespace sql_node_json {

inline constexpr char16_t kOp[] = u"op";
inline constexpr char16_t kOpInstances[] = u"instances";
inline constexpr char16_t kOpDatabases[] = u"databases";
inline constexpr char16_t kOpRefresh[] = u"refresh";

inline constexpr char16_t kInstance[] = u"instance";
inline constexpr char16_t kDatabase[] = u"database";

inline constexpr char16_t kInstances[] = u"instances";
inline constexpr char16_t kDatabases[] = u"databases";
inline constexpr char16_t kName[] = u"name";
inline constexpr char16_t kDefault[] = u"default";
inline constexpr char16_t kSize[] = u"size";
inline constexpr char16_t kOnline[] = u"online";

// The name of the default instance.
inline constexpr char16_t kDefaultInstanceName[] = u"MSSQLSERVER";

// Back-end answers besides 0.
inline constexpr unsigned kNotFound = 2;
inline constexpr unsigned kBadRequest = 87;
inline constexpr unsigned kReplyTooSmall = 0x26B;  // the bytes needed in the reply's first u32
inline constexpr unsigned kSelectionNotOnline = 694;  // slot 299: not there, or offline
inline constexpr unsigned kNoImageNamed = 695;    // slots 296 and 297 before slot 302
inline constexpr unsigned kDatabaseFailed = 696;  // slot 301: a database did not restore

}  // namespace sql_node_json
