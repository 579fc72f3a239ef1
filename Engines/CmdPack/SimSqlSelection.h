// The selection behind a SQL Server backup or restore request, as the
// back end reads it (SqlNodeVocabulary.h): one instance and the databases
// named, and where the back end keeps a SQL Server task's image. Shared by
// the slots of SlotsSqlBackup.cpp, SlotsSqlRestore.cpp and SlotsTaskEdit.cpp.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "MachineFacts.h"
#include "SqlNodeVocabulary.h"
#include "frame/JsonDocument.h"

namespace sim_sql {

struct Selection {
    std::u16string instance;
    std::vector<std::u16string> databases;
};

// False for a text of an odd byte length or none, one that does not parse,
// or one without an instance string and at least one database string.
inline bool ParseSelection(const uint8_t* p, size_t cb, Selection& out) {
    namespace v = sql_node_json;
    if (cb == 0 || cb % sizeof(char16_t)) return false;
    std::u16string text(cb / sizeof(char16_t), u'\0');
    std::memcpy(text.data(), p, cb);
    JsonValue root;
    TryParseJsonText(root, text.data(), text.size());
    const JsonObject* o = root.GetObject();
    if (!o) return false;
    auto inst = o->find(std::u16string_view(v::kInstance));
    auto dbs = o->find(std::u16string_view(v::kDatabases));
    if (inst == o->end() || dbs == o->end() || !inst->second.GetString() ||
        !dbs->second.GetArray() || dbs->second.GetArray()->empty())
        return false;
    out.instance = *inst->second.GetString();
    for (const JsonValue& db : *dbs->second.GetArray()) {
        if (!db.GetString()) return false;
        out.databases.push_back(*db.GetString());
    }
    return true;
}

// The folder of this computer's name ("ws01" of "ws01.lab.example") that a
// network share holds its SQL Server tasks in.
inline std::u16string ComputerFolder() {
    const std::u16string host = GetMachineFacts().dnsHostName;
    const std::u16string name = host.substr(0, host.find(u'.'));
    return name.empty() ? u"COMPUTER" : name;
}

// The image path the back end keeps for a SQL Server task: the file inside
// a folder named after the task and, on a network share, that folder inside
// one of the computer's name (so the editor's folder, two levels above the
// image's folder for a network path, is the share folder chosen); empty when
// it would not fit a 260-character field.
inline std::u16string StoredImagePath(const std::u16string& path, const std::u16string& name) {
    if (name.empty()) return path;
    const size_t slash = path.rfind(u'\\');
    std::u16string folder = slash == std::u16string::npos ? u"" : path.substr(0, slash + 1);
    const std::u16string file = slash == std::u16string::npos ? path : path.substr(slash + 1);
    if (path.rfind(u"\\\\", 0) == 0) folder += ComputerFolder() + u"\\";
    std::u16string stored = folder + name + u"\\" + file;
    return stored.size() < 260 ? stored : std::u16string();
}

}  // namespace sim_sql
