/*
 * Checks how engine modules are found, how typed objects are made through their factories, and how
 * log lines travel to the CodeLog and histlog modules. The tests load small modules built for the
 * purpose, some of them faulty, and read the results back through control exports of the two
 * logging modules. Those modules keep their lines between tests, so a test clears the log, looks
 * at the last line or compares sizes.
 */
#include <gtest/gtest.h>

#include <string>

#include "CodeLog/CodeLogControl.h"
#include "ICommandPack.h"
#include "QMResult.h"
#include "TestSupport.h"
#include "frame/CodeLog.h"
#include "frame/EngineLoader.h"
#include "histlog/HistLogControl.h"

using testing_support::StandInExport;

namespace {

ICodeLogControl* Log() {
    static auto fn = StandInExport<PFN_CodeLogControl>("CodeLog", "CodeLogControl");
    return fn ? fn() : nullptr;
}

std::vector<std::string> History() {
    static auto fn = StandInExport<PFN_HistLogLines>("histlog", "HistLogLines");
    return fn ? fn() : std::vector<std::string>();
}

// Searches the lines kept since the last Clear, so callers clear first; otherwise a line from an
// earlier test could match.
bool Logged(const std::string& text) {
    for (const auto& l : Log()->Lines())
        if (l.text.find(text) != std::string::npos) return true;
    return false;
}

TEST(EngineLoader, FindsAModuleUnderEitherName) {
    HMODULE h = nullptr;
    // Only "KRPrefixed.so" exists: found under the first name.
    EXPECT_NE(LoadEngineModule("Prefixed", &h), nullptr);
    EXPECT_NE(h, nullptr);
    // Only "CodeLog.so" exists: found under the plain name.
    EXPECT_NE(LoadEngineModule("CodeLog", nullptr), nullptr);
    EXPECT_EQ(LoadEngineModule("NoSuchModule", nullptr), nullptr);
}

TEST(EngineLoader, ModuleWithoutFactoryGivesError2OnEveryCall) {
    IQmCreator* c = nullptr;
    EXPECT_EQ(LoadEngineModule("NoFactory", nullptr), nullptr);
    EXPECT_EQ(QMErrorNumber(CallModuleFactory("NoFactory", 1, &c)), 2u);
    // The repeat shows that the first failure leaves nothing behind that changes the answer.
    EXPECT_EQ(QMErrorNumber(CallModuleFactory("NoFactory", 1, &c)), 2u);
    EXPECT_EQ(c, nullptr);
}

TEST(EngineLoader, BadNamesAreRefused) {
    std::string longName(300, 'a');
    IQmCreator* c = nullptr;
    EXPECT_EQ(LoadEngineModule(nullptr, nullptr), nullptr);
    EXPECT_EQ(LoadEngineModule(longName.c_str(), nullptr), nullptr);
    // CodeLog loads under its plain name, so it is the path in front that gets this name and the
    // next one refused. A backslash is refused in the same way below.
    EXPECT_EQ(LoadEngineModule("../bin/CodeLog", nullptr), nullptr);
    EXPECT_EQ(LoadEngineModule("/tmp/CodeLog", nullptr), nullptr);
    EXPECT_EQ(QMErrorNumber(CallModuleFactory(nullptr, 1, &c)), 2u);
    EXPECT_EQ(LoadModuleFromLibraryFolder("sub\\x.dll"), nullptr);
}

TEST(EngineLoader, MakesTypedObjectsAndRefusesWrongCreators) {
    ICommandPack* pack = LoadEngineObject<ICommandPack>("CmdPack", CMDPACK_OBJECT_ID);
    ASSERT_NE(pack, nullptr);
    pack->Release();

    auto released = StandInExport<int (*)()>("WrongKind", "WrongKindReleased");
    ASSERT_NE(released, nullptr);
    // The module's counter keeps running, so the checks use the difference from this starting
    // value.
    int before = released();
    // Right kind, other id: no object, creator released.
    EXPECT_EQ(LoadEngineObject<ILog>("WrongKind", 1), nullptr);
    EXPECT_EQ(released(), before + 1);
    // Other kind: no object, creator released.
    EXPECT_EQ(LoadEngineObject<ILog>("WrongKind", 2), nullptr);
    EXPECT_EQ(released(), before + 2);
    // The factory answers an error: logged with the module name.
    Log()->Clear();
    EXPECT_EQ(LoadEngineObject<ILog>("WrongKind", 3), nullptr);
    EXPECT_TRUE(Logged("Failed to Load lib (Err=0x17123) WrongKind"));
}

TEST(EngineLoader, FailedLoadIsLoggedWithTheModuleName) {
    Log()->Clear();
    EXPECT_EQ(LoadEngineObject<ILog>("Missing", 0x6000), nullptr);
    // The error code itself is left open; only the text around it is checked.
    ASSERT_TRUE(Logged("Failed to Load lib (Err=0x"));
    EXPECT_TRUE(Logged(") Missing"));
}

TEST(EngineLoader, TableNamesEveryModuleWithItsId) {
    EXPECT_EQ(g_EngineModuleCount, 15u);
    EXPECT_EQ(GetEngineModuleId("CmdPack"), 0x30000u);
    EXPECT_EQ(GetEngineModuleId("CodeLog"), 0x6000u);
    EXPECT_EQ(GetEngineModuleId("Ftp"), 0x3F000u);
    // An unknown name gives 0, so 0 cannot serve as a module's id.
    EXPECT_EQ(GetEngineModuleId("nothing"), 0u);
}

TEST(CodeLog, LinesReachTheLoggerWithLevelModuleAndRecord) {
    ASSERT_NE(GetCodeLog(), nullptr);
    EXPECT_EQ(GetCodeLog(), GetCodeLog());
    Log()->Clear();
    // In these formats %s takes a wide string and %S a narrow one; swapping them would misread the
    // argument.
    QM_LOG(3, "[Conductor] value %d of %s (%S)\n", 42, u"wide", "narrow");
    auto lines = Log()->Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].dwLevel, 3u);
    EXPECT_EQ(lines[0].dwModule, 23u);
    // 15 characters are "KR:" (3) and "[Conductor] " (12). The record carries the format with its
    // prefix, while text holds the formatted result.
    EXPECT_EQ(lines[0].record.substr(0, 15), u"KR:[Conductor] ");
    EXPECT_EQ(lines[0].text, "KR:[Conductor] value 42 of wide (narrow)\n");
}

TEST(CodeLog, LongFormatIsCutAndStaysTerminated) {
    // The eight extra characters, filled with '#', act as a guard zone that shows a write past the
    // record's end.
    WCHAR record[QM_LOG_RECORD_CHARS + 8];
    for (auto& c : record) c = u'#';
    std::u16string fmt(3000, u'x');
    BuildLogRecord(record, fmt.c_str());
    EXPECT_EQ(record[QM_LOG_RECORD_CHARS - 1], 0);
    // "KR:" takes 3 characters and 2044 of the 3000 x's fit after it, which makes 2047 before the
    // terminator.
    EXPECT_EQ(WideLength(record), 3u + 2044u);
    EXPECT_EQ(record[QM_LOG_RECORD_CHARS], u'#');  // nothing written past the record
    // A null format is accepted and leaves just the prefix.
    BuildLogRecord(record, nullptr);
    EXPECT_EQ(std::u16string(record), u"KR:");
}

TEST(HistoryLog, LinesGoThroughHistlogAndMissingModulesAreReported) {
    WriteHistoryLog(u"%S %u RET=%X\n", "Conductor.cpp", 12u, 0x5u);
    auto h = History();
    ASSERT_FALSE(h.empty());
    EXPECT_EQ(h.back(), "Conductor.cpp 12 RET=5\n");
    EXPECT_EQ(GetProcFromModule("missing.dll", "x"), nullptr);
    // The failed load writes its own history line, which is therefore the last one.
    EXPECT_EQ(History().back(), "Load missing.dll err=126");
    EXPECT_NE(GetProcFromModule("RODezid.dll", "Start"), nullptr);
    EXPECT_EQ(GetProcFromModule("RODezid.dll", "NoExport"), nullptr);
}

TEST(HistoryLog, WithoutHistlogLinesAreDroppedQuietly) {
    testing_support::TempDir empty;
    SetLibraryFolderOverride(empty.path());
    // The size is compared because the history still holds lines from earlier tests.
    size_t before = History().size();
    WriteHistoryLog(u"dropped %d", 1);
    EXPECT_EQ(GetProcFromModule("missing.dll", "x"), nullptr);
    // With the folder switched to an empty one, even histlog cannot be reached by name.
    EXPECT_EQ(GetProcFromModule("HISTLOG.DLL", "log_write"), nullptr);
    // The override is shared state, so it is cleared before the test ends; later loads would
    // otherwise search the empty folder.
    SetLibraryFolderOverride("");
    // Neither the dropped line nor a report about missing.dll was added.
    EXPECT_EQ(History().size(), before);
}

}  // namespace
