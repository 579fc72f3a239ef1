// Reading and writing a 1 MB UTF-16 JSON text with the library's JSON value,
// side by side with RapidJSON's UTF-16 DOM on the same text. The "ratio"
// counter of the SideBySide runs is the library's time over RapidJSON's.
// The Exchanged runs do the same per text for the texts the library really
// sends and receives (a schedule, an option document), built with its own
// document writer: read as a received text is read, written as a request
// is serialised.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wclass-memaccess"
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#pragma GCC diagnostic pop

#include "Platform.h"
#include "frame/Json.h"
#include "frame/JsonDocument.h"

namespace {

using RapidEncoding = rapidjson::UTF16<char16_t>;
using RapidDocument = rapidjson::GenericDocument<RapidEncoding>;
using RapidBuffer = rapidjson::GenericStringBuffer<RapidEncoding>;
using RapidWriter = rapidjson::Writer<RapidBuffer, RapidEncoding, RapidEncoding>;

// Compares two JSON implementations on equal input. Text() builds one large array of records and
// keeps it for the plain runs, while the Exchanged runs fill a JsonDocument, serialise it and give
// the resulting text to both sides. The plain Read and Write benchmarks time one side alone;
// SideBySide alternates blocks of both under its own clock and leaves the averages in the
// counters. ExchangedSideBySide converts those counters afterwards, so it depends on the names
// SideBySide gives them. Trees needed for writing are parsed before the timed loops.
constexpr size_t kTextBytes = 1 << 20;

// Records of the kind the library exchanges (task descriptions, schedules):
// objects, arrays, strings with escapes and non-ASCII text, integers, doubles.
const std::u16string& Text() {
    // Built on the first call and shared from then on, so all the plain runs see the same text.
    // The callers fetch it before their loops, which keeps the building out of the times.
    static const std::u16string text = [] {
        JsonValue root;
        JsonArray& records = root.MakeArray();
        std::u16string out;
        // The size test sees the text of the latest dump, taken after records 1, 65, 129 and so
        // on, because dumping after every record would be slow. The loop therefore ends at the
        // first of these dumps that reaches 1,048,576 bytes, or 524,288 UTF-16 units, and the text
        // may be somewhat longer than that.
        for (int i = 0; out.size() * sizeof(char16_t) < kTextBytes; ++i) {
            // The reference is used only within this turn; the next emplace_back may move the
            // records.
            JsonValue& r = records.emplace_back();
            r.MemberAt(u"id") = JsonValue(i);
            r.MemberAt(u"name") =
                JsonValue(u"Disk backup \u00e9\u4e2d #" + Utf8ToWide(std::to_string(i)));
            r.MemberAt(u"path") =
                JsonValue(u"D:\\Backups\\disk_" + Utf8ToWide(std::to_string(i)) + u".kri");
            // Widened before multiplying: the step is 5,056,786,432, so even i = 1 is beyond 32
            // bits.
            r.MemberAt(u"size") = JsonValue(static_cast<int64_t>(i) * 4096 * 1234567);
            // Multiples of 1/64 are exact in binary and have short decimals: i = 1 gives 0.03125
            // and i = 999 gives 15.625.
            r.MemberAt(u"ratio") = JsonValue((i % 1000) / 64.0 + 0.015625);
            r.MemberAt(u"enabled") = JsonValue(i % 2 == 0);
            JsonArray& tags = r.MemberAt(u"tags").MakeArray();
            tags.emplace_back(u"daily");
            tags.emplace_back(u"full");
            // One character outside the 16-bit range, U+1F600, written as a surrogate pair.
            tags.emplace_back(u"\xd83d\xde00");
            JsonValue& schedule = r.MemberAt(u"schedule");
            schedule.MemberAt(u"type") = JsonValue(3);
            JsonArray& hours = schedule.MemberAt(u"hours").MakeArray();
            for (int h = 0; h < 4; ++h) hours.emplace_back(int64_t{h * 6});
            // The line break, quotes and tab all have to be escaped on writing and restored on
            // reading.
            schedule.MemberAt(u"note") = JsonValue(u"line\nbreak \"quoted\" tab\t");
            // Naming the member is enough to add it; it keeps the default value of a JsonValue.
            r.MemberAt(u"parent");
            if (i % 64 == 0) root.Dump(out);
        }
        root.Dump(out);
        return out;
    }();
    return text;
}

double Seconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// The tree is returned by value and dies at the end of the caller's statement, so a timed pass
// covers building and freeing it.
JsonValue ReadConductor(const std::u16string& text) {
    return JsonParser(text).Parse();
}

// Parse copies the strings it needs and leaves the text unchanged, so the same text can be read
// again in the next pass.
bool ReadRapid(const std::u16string& text, RapidDocument& doc) {
    doc.Parse(text.c_str());
    return !doc.HasParseError();
}

void BM_Read_Conductor(benchmark::State& state) {
    const std::u16string& text = Text();
    for (auto _ : state) benchmark::DoNotOptimize(ReadConductor(text));
    // size() counts UTF-16 units, and two bytes each give the byte rate.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size() * 2));
}

void BM_Read_RapidJSON(benchmark::State& state) {
    const std::u16string& text = Text();
    for (auto _ : state) {
        // Created inside the loop so that its allocation and release are timed, as they are for
        // the other side.
        RapidDocument doc;
        if (!ReadRapid(text, doc)) state.SkipWithError("RapidJSON could not read the text");
        benchmark::DoNotOptimize(doc);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size() * 2));
}

void BM_Write_Conductor(benchmark::State& state) {
    const std::u16string& text = Text();
    JsonValue value = ReadConductor(text);
    // Lives across the passes, so its memory can be reused; the RapidJSON runs start each pass
    // with a new buffer.
    std::u16string out;
    for (auto _ : state) {
        value.Dump(out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * out.size() * 2));
}

void BM_Write_RapidJSON(benchmark::State& state) {
    RapidDocument doc;
    if (!ReadRapid(Text(), doc)) state.SkipWithError("RapidJSON could not read the text");
    size_t bytes = 0;
    for (auto _ : state) {
        RapidBuffer buffer;
        RapidWriter writer(buffer);
        doc.Accept(writer);
        // GetSize is already in bytes, even for a UTF-16 buffer, so the rate below has no factor
        // of 2.
        bytes = buffer.GetSize();
        benchmark::DoNotOptimize(buffer.GetString());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

// Both sides on the same text in every iteration, each in a block of passes
// of its own so that neither runs on the heap the other has just left; the
// counters give each side's time per pass and their ratio.
constexpr int kPassesPerBlock = 4;

// Each iteration runs four passes of one side and then four of the other, reading the clock only
// around the blocks. With 10 iterations there are 40 passes per side, so a sum of 0.2 s becomes 5
// ms per pass. The time the benchmark library prints for the row covers all eight passes of an
// iteration; the counters are the figures to compare. A ratio below 1 means that the first side
// was faster.
template <class Ours, class Theirs>
void SideBySide(benchmark::State& state, Ours ours, Theirs theirs) {
    double oursSeconds = 0, theirsSeconds = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        for (int k = 0; k < kPassesPerBlock; ++k) ours();
        auto t1 = std::chrono::steady_clock::now();
        for (int k = 0; k < kPassesPerBlock; ++k) theirs();
        auto t2 = std::chrono::steady_clock::now();
        oursSeconds += Seconds(t1 - t0);
        theirsSeconds += Seconds(t2 - t1);
    }
    double passes = static_cast<double>(state.iterations()) * kPassesPerBlock;
    state.counters["conductor_ms"] = oursSeconds / passes * 1e3;
    state.counters["rapidjson_ms"] = theirsSeconds / passes * 1e3;
    // Zero stands for "no ratio" when nothing was measured, instead of a division by zero.
    state.counters["ratio"] = theirsSeconds > 0 ? oursSeconds / theirsSeconds : 0;
}

void BM_Read_SideBySide(benchmark::State& state) {
    const std::u16string& text = Text();
    SideBySide(
        state, [&] { benchmark::DoNotOptimize(ReadConductor(text)); },
        [&] {
            RapidDocument doc;
            if (!ReadRapid(text, doc)) state.SkipWithError("RapidJSON could not read the text");
            benchmark::DoNotOptimize(doc);
        });
}

// Both trees are parsed once up front, so the blocks time writing alone.
void BM_Write_SideBySide(benchmark::State& state) {
    JsonValue value = ReadConductor(Text());
    RapidDocument doc;
    if (!ReadRapid(Text(), doc)) state.SkipWithError("RapidJSON could not read the text");
    std::u16string out;
    SideBySide(
        state,
        [&] {
            value.Dump(out);
            benchmark::DoNotOptimize(out.data());
        },
        [&] {
            RapidBuffer buffer;
            RapidWriter writer(buffer);
            doc.Accept(writer);
            benchmark::DoNotOptimize(buffer.GetString());
        });
}

// A schedule as the editors hand it on: the executor, the backup type and a
// week of schemes, each with its times, days and retention.
void BuildSchedule(JsonDocument& doc) {
    doc[u"executorname"].SetString(u"BACKUP-HOST\\operator");
    doc[u"executorpassword"].SetString(u"");
    doc[u"backuptype"].SetInt(1);
    doc[u"description"].SetString(u"Nightly system image \u00e9t\u00e9 \"full\"");
    // The remainders vary the values without any randomness, so every run has the same text.
    // Scheme 6, for example, gets type 1, interval 1, mode 0 and a retention count of 13.
    for (int i = 0; i < 14; ++i) {
        JsonNodeRef scheme = doc[u"scheme"][i];
        scheme[u"scheduletype"].SetInt(i % 5);
        scheme[u"starttime"].SetString(u"2026-01-05 02:30:00");
        scheme[u"endtime"].SetString(u"2026-12-31 23:59:59");
        scheme[u"interval"].SetInt(1 + i % 3);
        scheme[u"backupmode"].SetInt(i % 2);
        // Neighbouring days alternate, and the next scheme starts with the other value: scheme 0
        // gives 0,1,0,1,0,1,0 and scheme 1 gives 1,0,1,0,1,0,1.
        for (int d = 0; d < 7; ++d) scheme[u"weekdays"][d].SetInt((i + d) % 2);
        scheme[u"retention"][u"count"].SetInt(7 + i);
        scheme[u"retention"][u"days"].SetInt(30);
        scheme[u"event"][u"name"].SetString(u"On logoff");
        scheme[u"event"][u"delay"].SetInt(600);
    }
}

// An option document as the converter leaves it: the record's bytes as
// hexadecimal text, the performance switches and the exclusion items.
void BuildOptionDocument(JsonDocument& doc) {
    std::u16string hex;
    // Since 7 is odd, its multiples modulo 16 pass through all sixteen digits before repeating: 0,
    // 7, e, 5 and so on. The 1,024 digits stand for 512 bytes.
    for (int i = 0; i < 1024; ++i) hex += u"0123456789abcdef"[(i * 7) & 15];
    doc[u"backupoption"][u"record"].SetString(hex.c_str());
    doc[u"performance"][u"useexcludefilter"].SetInt(1);
    doc[u"performance"][u"sectorbysector"].SetInt(0);
    static const char16_t* const kPatterns[] = {u"*.tmp", u"pagefile.sys", u"hiberfil.sys",
                                                u"*.bak", u"Thumbs.db",    u"~$*"};
    // Each of the six patterns occurs six times, and every fourth item, nine in all, has an extra
    // member, so the items do not all have the same shape.
    for (int i = 0; i < 36; ++i) {
        JsonNodeRef item = doc[u"excludefilter"][u"items"][i];
        item[u"pattern"].SetString(kPatterns[i % 6]);
        std::u16string folder =
            u"C:\\Users\\user" + Utf8ToWide(std::to_string(i)) + u"\\AppData\\Local\\Temp";
        // The folder string ends with this turn but the document is serialised later, so this
        // relies on SetString keeping a copy.
        item[u"folder"].SetString(folder.c_str());
        if (i % 4 == 0) item[u"spare"].SetString(u"00000000000000000000000000000001");
    }
}

// The document is serialised once before anything is timed, since both parsers need its text. The
// write flag chooses which direction SideBySide measures.
void ExchangedSideBySide(benchmark::State& state, void (*build)(JsonDocument&), bool write) {
    JsonDocument doc;
    build(doc);
    if (!doc.Serialize()) state.SkipWithError("the document could not be written");
    // A copy of its own, because the write run serialises doc again in every pass.
    const std::u16string text = doc.GetText();
    RapidDocument rapid;
    if (!ReadRapid(text, rapid)) state.SkipWithError("RapidJSON could not read the text");
    state.counters["text_bytes"] = static_cast<double>(text.size() * sizeof(char16_t));
    if (write) {
        SideBySide(
            state,
            [&] {
                doc.Serialize();
                benchmark::DoNotOptimize(doc.GetText());
            },
            [&] {
                RapidBuffer buffer;
                RapidWriter writer(buffer);
                rapid.Accept(writer);
                benchmark::DoNotOptimize(buffer.GetString());
            });
    } else {
        SideBySide(
            state,
            [&] {
                // A fresh value for each pass, so building and freeing the tree are both timed, as
                // with the new RapidDocument on the other side.
                JsonValue value;
                TryParseJsonText(value, text.c_str(), text.size());
                benchmark::DoNotOptimize(value);
            },
            [&] {
                RapidDocument other;
                ReadRapid(text, other);
                benchmark::DoNotOptimize(other);
            });
    }
    // Per text, in microseconds.
    state.counters["conductor_us"] = state.counters["conductor_ms"] * 1e3;
    // SideBySide must have finished by now, as its counters are read here: 0.05 ms becomes 50 us.
    // The ratio has no unit and stays as it is.
    state.counters["rapidjson_us"] = state.counters["rapidjson_ms"] * 1e3;
    // Removed only after both have been converted, so that each time appears once, in
    // microseconds.
    state.counters.erase("conductor_ms");
    state.counters.erase("rapidjson_ms");
}

void BM_Exchanged_Schedule_Read(benchmark::State& state) {
    ExchangedSideBySide(state, BuildSchedule, false);
}
void BM_Exchanged_Schedule_Write(benchmark::State& state) {
    ExchangedSideBySide(state, BuildSchedule, true);
}
void BM_Exchanged_Options_Read(benchmark::State& state) {
    ExchangedSideBySide(state, BuildOptionDocument, false);
}
void BM_Exchanged_Options_Write(benchmark::State& state) {
    ExchangedSideBySide(state, BuildOptionDocument, true);
}

BENCHMARK(BM_Read_Conductor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Read_RapidJSON)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Read_SideBySide)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Write_Conductor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Write_RapidJSON)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Write_SideBySide)->Unit(benchmark::kMillisecond);
// The exchanged texts are far smaller than the 1 MB text, so their rows are shown in microseconds.
BENCHMARK(BM_Exchanged_Schedule_Read)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Exchanged_Schedule_Write)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Exchanged_Options_Read)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Exchanged_Options_Write)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
