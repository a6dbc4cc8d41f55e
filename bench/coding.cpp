// Encoding and decoding a map of 10,000 identifier-keyed records through the coding layer, beside
// nlohmann dumping and parsing the same bytes. The coding layer should stay within 2x of the latter.

#include <fundix/Coding.h>

#include <benchmark/benchmark.h>

#include <map>

namespace coding_bench {

// The defaulted comparison gives std::map its key order, and with it the order in which the
// records are written.
struct RecordId {
    std::string raw;
    friend auto operator<=>(const RecordId&, const RecordId&) = default;
};
// Written as a bare string rather than an object, which is also what the hand-built tree pushes
// for each key.
void encodeJson(fundix::Encoder& e, const RecordId& v) { e.encode(v.raw); }
// The tag carries no data; it selects the overload, since a return type alone cannot.
RecordId decodeJson(const fundix::Decoder& d, fundix::Tag<RecordId>) { return {d.decode<std::string>()}; }

struct Record {
    std::string id;
    std::string name;
    std::string path;
    std::int64_t size = 0;
    double modified = 0;
    std::optional<std::string> remoteId;
    bool autoget = false;
    std::vector<std::string> branches;
};
// An empty remoteId leaves its key out instead of writing null. BM_NlohmannBuildAndDump repeats
// these keys by hand, so a field added here must be added there and in decodeJson.
void encodeJson(fundix::Encoder& e, const Record& v) {
    e.encode("id", v.id);
    e.encode("name", v.name);
    e.encode("path", v.path);
    e.encode("size", v.size);
    e.encode("modified", v.modified);
    e.encodeIfPresent("remoteId", v.remoteId);
    e.encode("autoget", v.autoget);
    e.encode("branches", v.branches);
}
Record decodeJson(const fundix::Decoder& d, fundix::Tag<Record>) {
    // The values are matched to the fields by position, so they must follow the order of the
    // struct. The first three are all strings: swapping two would still compile and silently mix
    // them up.
    return Record{d.decode<std::string>("id"),       d.decode<std::string>("name"),
                  d.decode<std::string>("path"),     d.decode<std::int64_t>("size"),
                  d.decode<double>("modified"),      d.decodeIfPresent<std::string>("remoteId"),
                  d.decode<bool>("autoget"),         d.decode<std::vector<std::string>>("branches")};
}

using Table = std::map<RecordId, Record>;

struct TableCoding {
    Table table;
    void encode(fundix::Encoder& e) const { fundix::encodeFlatMap(e, table); }
};

// The records vary by index so that every kind of field is exercised. Record 4 lies in
// "designs/area 4", has size 1004, modified 700000004.5, remoteId "r4", autoget true and the
// branches "main" and "feature-4".
Table makeTable() {
    Table t;
    for (int i = 0; i < 10000; ++i) {
        // The large offset keeps every number at twelve digits, so the string order of the ids
        // equals their numeric order.
        auto id = "6F9619FF-8B86-D011-B42D-" + std::to_string(100000000000 + i);
        // Every third record, starting with 0, has no remoteId, which makes 3,334 without one and
        // 6,666 with one.
        t.emplace(RecordId{id}, Record{id, "Document " + std::to_string(i) + ".sketch",
                                       "designs/area " + std::to_string(i % 37) + "/Document " + std::to_string(i) + ".sketch",
                                       1000 + i, 700000000.5 + i, i % 3 ? std::optional<std::string>("r" + std::to_string(i)) : std::nullopt,
                                       i % 2 == 0, {"main", "feature-" + std::to_string(i % 5)}});
    }
    return t;
}

const Table& table() {
    static const Table t = makeTable();
    return t;
}

std::string encodeTable(const Table& t) {
    return fundix::encodeText([&](fundix::Encoder& e) { fundix::encodeFlatMap(e, t); }, -1);
}

// The fixture text comes from a tree, so the streamed encoding is checked against it.
const std::string& tableText() {
    // The same encodeFlatMap call fills a tree here, so a difference from encodeTable's text
    // points to how the output is written, not to the encoding functions of the record.
    static const std::string text = [] {
        fundix::Json j;
        fundix::Encoder e(j);
        fundix::encodeFlatMap(e, table());
        return j.dump();
    }();
    return text;
}

// Every fixture is built before its timed loop, and each pair checks that both sides handled the
// same bytes.

void BM_CodingEncode(benchmark::State& state) {
    const Table& t = table();
    const std::string& text = tableText();
    std::string out;
    for (auto _ : state) {
        out = encodeTable(t);
        // Keeps the compiler from discarding a result that the loop itself does not read.
        benchmark::DoNotOptimize(out.data());
    }
    // Only the last output is compared, after the loop, so the check adds nothing to the measured
    // time.
    if (out != text) state.SkipWithError("the encoding differs from the tree's dump");
    // Reports records per second; the literal must follow the number of records in makeTable.
    state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_CodingEncode)->Unit(benchmark::kMillisecond);

void BM_NlohmannDump(benchmark::State& state) {
    const std::string& text = tableText();
    const fundix::Json j = fundix::Json::parse(text);
    std::string out;
    for (auto _ : state) {
        out = j.dump();
        benchmark::DoNotOptimize(out.data());
    }
    if (out != text) state.SkipWithError("the dump differs from the fixture text");
    state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_NlohmannDump)->Unit(benchmark::kMillisecond);

// The same tree built with nlohmann's own interface, then dumped: what encoding costs through a tree.
void BM_NlohmannBuildAndDump(benchmark::State& state) {
    const Table& t = table();
    const std::string& text = tableText();
    std::string out;
    for (auto _ : state) {
        // Ids and records alternate in one array, 20,000 elements in all, because the result must
        // equal the flat map's text.
        fundix::Json j = fundix::Json::array();
        for (const auto& [id, r] : t) {
            j.push_back(id.raw);
            fundix::Json o;
            o["id"] = r.id;
            o["name"] = r.name;
            o["path"] = r.path;
            o["size"] = r.size;
            o["modified"] = r.modified;
            if (r.remoteId) o["remoteId"] = *r.remoteId;
            o["autoget"] = r.autoget;
            o["branches"] = r.branches;
            // Moved, so that the finished record is not copied deeply into the array.
            j.push_back(std::move(o));
        }
        out = j.dump();
        benchmark::DoNotOptimize(out.data());
    }
    if (out != text) state.SkipWithError("the built tree differs from the fixture text");
    state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_NlohmannBuildAndDump)->Unit(benchmark::kMillisecond);

void BM_CodingDecode(benchmark::State& state) {
    const std::string& text = tableText();
    std::size_t records = 0;
    for (auto _ : state) {
        // The parse is inside the loop, so the measured work runs from text to table, as
        // BM_NlohmannParse runs from text to tree. The tree stays alive while the decoder reads
        // it.
        auto j = fundix::parseJson(text);
        auto decoded = fundix::decodeFlatMap<Table>(fundix::Decoder(j));
        records = decoded.size();
        benchmark::DoNotOptimize(decoded);
    }
    // Two records read with the same id would collapse into one map entry and show up here; the
    // contents of the fields are not compared.
    if (records != table().size()) state.SkipWithError("the decoding lost records");
    state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_CodingDecode)->Unit(benchmark::kMillisecond);

void BM_NlohmannParse(benchmark::State& state) {
    const std::string& text = tableText();
    std::size_t records = 0;
    for (auto _ : state) {
        auto parsed = fundix::Json::parse(text);
        // An entry takes two array elements, its id and its record, so 20,000 elements count as
        // 10,000 records.
        records = parsed.size() / 2;
        benchmark::DoNotOptimize(parsed);
    }
    if (records != table().size()) state.SkipWithError("the parse lost records");
    state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_NlohmannParse)->Unit(benchmark::kMillisecond);

}  // namespace coding_bench
