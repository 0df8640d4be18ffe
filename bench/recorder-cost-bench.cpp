// What the recorders cost one layout query inside a host's process: the plug-in on the stand-in
// (A) against the same plug-in reached through both recorders (B), alternated in one process,
// beside the A/A row of that run. Without --recording no trace is named, so the recorders should
// only forward; with it they write every call's line to a trace file.
//
// Both chains live in this process. The plain one is the plug-in linked to a copy of the stand-in
// under another name (libTVXExtAPI-vendor.so), since a second library named libTVXExtAPI.so would
// be taken for the recording client already loaded; the recording client forwards to that same
// copy.
//
// Two more figures concern the search of every line for the session keys: a check-in with a
// 16 MiB comment (and this process's peak memory after it; run it alone with
// --benchmark_filter=LongComment for that figure), and queries that each bring a key of their own,
// where the last 500 of 3,000 keys should cost what the first 500 did.
//
// Last, a row per kind of line: the line written by the recorders' line writer (B) against the
// document that was built, searched for the key and dumped for it before (A), in nanoseconds per
// line, beside an A/A row.
#include <dlfcn.h>
#include <sys/resource.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "BenchStores.h"
#include "ClientSide.h"
#include "LineWriter.h"
#include "Paired.h"
#include "PluginLibrary.h"
#include "TraceFormat.h"

namespace {

namespace fs = std::filesystem;

using bench::BenchStore;
using bench::hasActuals;
using bench::RandomWalk;

constexpr std::size_t kObjects = 1000;

void* openOrThrow(const std::string& path)
{
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        throw std::runtime_error(std::string("Could not load ") + path + ": " + dlerror());
    }
    return handle;
}

// The two chains, opened once: the libraries stay loaded for the process, as a host's do.
struct Chains {
    Chains()
        : store(bench::storeOf(kObjects)),
          vendor(openOrThrow(QELEXT_BENCH_VENDOR)),
          recordingClient(openOrThrow(QELEXT_RECORD_CLIENT)),
          plain(std::make_unique<qelext::PluginLibrary>(QELEXT_BENCH_PLAIN_PLUGIN)),
          recorded(std::make_unique<qelext::PluginLibrary>(QELEXT_RECORD_PLUGIN))
    {
    }

    std::unique_ptr<dorlan::ITVXExternalAPIInterface> object(const qelext::PluginLibrary& library) const
    {
        auto api = library.create();
        api->sessionKey = store.key;
        return api;
    }

    const BenchStore& store;
    void* vendor;
    void* recordingClient;
    std::unique_ptr<qelext::PluginLibrary> plain;
    std::unique_ptr<qelext::PluginLibrary> recorded;
};

const Chains& chains()
{
    static const Chains opened;
    return opened;
}

// One variant: an object of its own and a walk of its own over the store's schematics.
class LayoutQueries {
public:
    LayoutQueries(const qelext::PluginLibrary& library, unsigned seed)
        : api_(chains().object(library)), walk_(kObjects, seed)
    {
    }

    bool operator()()
    {
        const std::string& schematic = walk_.next();
        api_->schematicId = schematic;
        bool present = false;
        return api_->hasLayoutActuals(present).success && present == hasActuals(schematic);
    }

private:
    std::unique_ptr<dorlan::ITVXExternalAPIInterface> api_;
    RandomWalk walk_;
};

void PairedRecorders(benchmark::State& state, bool throughRecorders)
{
    const Chains& opened = chains();
    LayoutQueries plain(*opened.plain, 1);
    LayoutQueries other(throughRecorders ? *opened.recorded : *opened.plain, 2);
    bench::reportPaired(state, plain, other, 50);
}

BENCHMARK_CAPTURE(PairedRecorders, recorders_over_plain, true)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PairedRecorders, plain_over_plain, false)->Iterations(1)->Unit(benchmark::kMillisecond);

// Check-ins of one schematic with a 16 MiB comment, the longest qelext-host reads: the host's
// line and the check-in's each hold it, and both are searched for the key before they are written.
class LongComments {
public:
    LongComments(const qelext::PluginLibrary& library, const std::string& key, const std::string& comment)
        : api_(library.create()), comment_(comment)
    {
        api_->sessionKey = key;
        api_->schematicId = "SCH-1-1";
    }

    bool operator()() { return api_->checkInDesign(comment_, false).success; }

private:
    std::unique_ptr<dorlan::ITVXExternalAPIInterface> api_;
    const std::string& comment_;
};

// On a store of its own, removed after: each check-in adds the comment to it. At most 10 rounds of
// one call each.
void PairedLongComment(benchmark::State& state, bool throughRecorders)
{
    const Chains& opened = chains();
    const fs::path folder = fs::temp_directory_path() / ("qelext-long-comment-" + std::to_string(getpid()));
    fs::create_directories(folder);
    const std::string store = (folder / "store.db").string();
    const std::string keyFile = (folder / "key").string();
    bench::runTool("--store '" + store + "' init >/dev/null");
    bench::runTool("--store '" + store + "' generate --projects 2 >/dev/null");
    bench::runTool("--store '" + store + "' new-session > '" + keyFile + "'");
    std::string key;
    std::getline(std::ifstream(keyFile), key);
    const std::string shared = std::getenv("TVX_STORE");
    setenv("TVX_STORE", store.c_str(), 1);
    std::string comment;
    const std::string line = "Checked in after the review of sheet 4: vias moved, rev 42.\n";
    while (comment.size() + line.size() <= std::size_t{16} << 20) {
        comment += line;
    }
    bench::Paired result;
    {
        LongComments plain(*opened.plain, key, comment);
        LongComments other(throughRecorders ? *opened.recorded : *opened.plain, key, comment);
        for (auto _ : state) {
            result = bench::measurePaired(plain, other, 1, std::min<std::size_t>(bench::pairedRounds(), 10));
        }
    }
    setenv("TVX_STORE", shared.c_str(), 1);
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    if (result.wrong) {
        state.SkipWithError("a check-in failed");
        return;
    }
    bench::reportCounters(state, result);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_mib"] = static_cast<double>(usage.ru_maxrss) / 1024;
}

BENCHMARK_CAPTURE(PairedLongComment, recorders_over_plain, true)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PairedLongComment, plain_over_plain, false)->Iterations(1)->Unit(benchmark::kMillisecond);

// Layout queries on one object, each with a key of its own that the store does not know, as a host
// that opens a session for every query does: the query is refused, its lines written, and every
// later line is searched for that key too.
class FreshKeys {
public:
    FreshKeys(const qelext::PluginLibrary& library, std::string prefix)
        : api_(library.create()), prefix_(std::move(prefix))
    {
        api_->schematicId = "SCH-1-1";
    }

    bool operator()()
    {
        api_->sessionKey = prefix_ + std::to_string(++made_);
        bool present = false;
        return !api_->hasLayoutActuals(present).success;
    }

private:
    std::unique_ptr<dorlan::ITVXExternalAPIInterface> api_;
    std::string prefix_;
    std::size_t made_ = 0;
};

// Six blocks of 50 paired rounds of 10 queries: the recorded side has seen 3,000 keys by the end.
// The figures are the first block's and the last block's ratios, and the last's over the first's.
void PairedFreshKeys(benchmark::State& state, bool throughRecorders)
{
    const Chains& opened = chains();
    FreshKeys plain(*opened.plain, "plain-side-session-key-");
    FreshKeys other(throughRecorders ? *opened.recorded : *opened.plain, "other-side-session-key-");
    constexpr int kBlocks = 6;
    const std::size_t rounds = std::min<std::size_t>(bench::pairedRounds(), 50);
    bench::Paired first;
    bench::Paired last;
    for (auto _ : state) {
        for (int block = 0; block < kBlocks; ++block) {
            const bench::Paired result = bench::measurePaired(plain, other, 10, rounds);
            if (result.wrong) {
                state.SkipWithError("a query with an unknown key was not refused");
                return;
            }
            (block == 0 ? first : last) = result;
        }
    }
    bench::reportCounters(state, first, "first_");
    bench::reportCounters(state, last, "last_");
    state.counters["last_over_first"] = last.ratio / first.ratio;
    state.counters["keys"] = static_cast<double>(kBlocks * rounds * 10);
}

BENCHMARK_CAPTURE(PairedFreshKeys, recorders_over_plain, true)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PairedFreshKeys, plain_over_plain, false)->Iterations(1)->Unit(benchmark::kMillisecond);

// The values of a layout query's lines, as the recorders see them, with one session's key.
struct LineValues {
    LineValues()
    {
        keys.add(qelext::record::HiddenKey(key, qelext::record::keyPlaceholder(1)));
        TVXExtAPI::SearchResultRow row;
        row.objectId = "CON-17-3";
        row.properties.push_back(qelext::client::makeProperty("obj_name", "Container 17-3", ""));
        row.properties.push_back(qelext::client::makeProperty("data_type", "schematic_container", ""));
        rows.push_back(row);
        record.errorCode = 0;
        for (unsigned code = 1; code <= 8; ++code) {
            record.errorTexts[code] = "Standard error text " + std::to_string(code);
        }
    }

    std::string key = "0f6c2a9e-bench-session-key-31415";
    qelext::record::HiddenKeys keys;
    TVXExtAPI::Result result = qelext::client::makeResult(0, "", true);
    std::vector<std::string> attributes{"parent_id"};
    std::vector<TVXExtAPI::Restriction> restrictions{{"obj_id", "SCH-17-3", false}};
    std::vector<TVXExtAPI::SearchResultRow> rows;
    TVXExtAPI::AttributeList checkInAttributes{{"rev", "42"}};
    dorlan::ITVXExternalAPIResult record;
};

const LineValues& lineValues()
{
    static const LineValues values;
    return values;
}

enum class LineKind { Header, Construct, Attach, CheckIn, Search, Destruct, HostBegin, HostEnd, Threw, End };

// A host operation's begin as the recording plug-in hands it over, its key's placeholder added.
nlohmann::json hostBegin()
{
    return {{"host", "hasLayoutActuals"},
            {"phase", "begin"},
            {"object", 1},
            {"inputs",
             {{"presentOnEntry", false}, {"schematicId", "SCH-17-3"}, {"sessionKey", "<session-key-1>"}}}};
}

nlohmann::json hostEnd(const LineValues& values)
{
    return {{"host", "hasLayoutActuals"},
            {"phase", "end"},
            {"object", 1},
            {"present", true},
            {"record", qelext::record::toJson(values.record)}};
}

nlohmann::json header()
{
    return {{"format", "qelext-trace"},
            {"version", "1.1"},
            {"recorders", "1.0.0"},
            {"world", "built for x86-64 ELF with the GNU C++ runtime (libstdc++.so.6)"},
            {"platform", "Linux x86-64"},
            {"client", {{"file", "libTVXExtAPI.so"}, {"sha256", std::string(64, 'a')}}}};
}

// The line as it was written before: its document built, searched for the key, dumped.
class DocumentLines {
public:
    explicit DocumentLines(LineKind kind) : kind_(kind) {}

    bool operator()()
    {
        const LineValues& v = lineValues();
        nlohmann::json line;
        switch (kind_) {
            case LineKind::Header: text_ = qelext::record::lineText(header()); return !text_.empty();
            case LineKind::End:
                text_ = qelext::record::lineText(
                    nlohmann::json{{"end", "the recorder failed; recording stopped"}});
                return !text_.empty();
            case LineKind::Construct:
            case LineKind::Destruct:
                line = {{"call", kind_ == LineKind::Construct ? "construct" : "destruct"}};
                break;
            case LineKind::Attach:
                line = {{"call", "attach"}, {"inputs", {{"sessionKey", "<session-key-1>"}}}};
                line["result"] = qelext::record::toJson(v.result);
                break;
            case LineKind::CheckIn:
                line = {{"call", "checkIn"},
                        {"inputs", qelext::record::checkInInputs("SCH-17-3", false, "RUP", true,
                                                                 "Checked in after the review of sheet 4",
                                                                 v.checkInAttributes)}};
                line["result"] = qelext::record::toJson(v.result);
                break;
            case LineKind::Search:
                line = {{"call", "search"},
                        {"inputs", qelext::record::searchInputs(v.attributes, v.restrictions, 0)}};
                line["outputs"] = {{"rows", qelext::record::toJson(v.rows)}};
                line["result"] = qelext::record::toJson(v.result);
                break;
            case LineKind::HostBegin: line = hostBegin(); break;
            case LineKind::HostEnd: line = hostEnd(v); break;
            case LineKind::Threw:
                line = {{"call", "search"},
                        {"inputs", qelext::record::searchInputs(v.attributes, v.restrictions, 0)}};
                try {
                    throw std::runtime_error("the server went away");
                } catch (...) {
                    qelext::record::addThrown(line);
                }
                break;
        }
        const bool hidden = qelext::record::hideKeys(line, v.keys);
        text_ = qelext::record::lineText(line);
        return hidden;
    }

    const std::string& text() const { return text_; }

private:
    LineKind kind_;
    std::string text_;
};

// The line as the recorders write it now, into a text kept from the line before. The host lines'
// documents are the recording plug-in's, made before the writer sees them.
class WrittenLines {
public:
    explicit WrittenLines(LineKind kind) : kind_(kind), begin_(hostBegin()), end_(hostEnd(lineValues())) {}

    bool operator()()
    {
        const LineValues& v = lineValues();
        using qelext::record::LineWriter;
        LineWriter line(text_, &v.keys);
        auto call = [&line](const char* name) {
            line.openObject();
            line.name("call");
            line.ours(name);
        };
        switch (kind_) {
            case LineKind::Header: {
                LineWriter plain(text_, nullptr);
                plain.value(header_, false);
                return !text_.empty();
            }
            case LineKind::End:
                line.openObject();
                line.name("end");
                line.ours("the recorder failed; recording stopped");
                line.closeObject();
                break;
            case LineKind::Construct:
            case LineKind::Destruct:
                call(kind_ == LineKind::Construct ? "construct" : "destruct");
                line.closeObject();
                break;
            case LineKind::Attach:
                call("attach");
                line.name("inputs");
                line.openObject();
                line.name("sessionKey");
                line.ours("<session-key-1>");
                line.closeObject();
                line.name("result");
                qelext::record::writeResult(line, v.result);
                line.closeObject();
                break;
            case LineKind::CheckIn:
                call("checkIn");
                line.name("inputs");
                qelext::record::writeCheckInInputs(line, "SCH-17-3", false, "RUP", true,
                                                   "Checked in after the review of sheet 4",
                                                   v.checkInAttributes);
                line.name("result");
                qelext::record::writeResult(line, v.result);
                line.closeObject();
                break;
            case LineKind::Search:
                call("search");
                line.name("inputs");
                qelext::record::writeSearchInputs(line, v.attributes, v.restrictions, 0);
                line.name("outputs");
                qelext::record::writeRowOutputs(line, v.rows, 0);
                line.name("result");
                qelext::record::writeResult(line, v.result);
                line.closeObject();
                break;
            case LineKind::HostBegin: qelext::record::writeLine(line, begin_); break;
            case LineKind::HostEnd: qelext::record::writeLine(line, end_); break;
            case LineKind::Threw:
                call("search");
                line.name("inputs");
                qelext::record::writeSearchInputs(line, v.attributes, v.restrictions, 0);
                line.name("threw");
                try {
                    throw std::runtime_error("the server went away");
                } catch (...) {
                    qelext::record::writeThrown(line);
                }
                line.closeObject();
                break;
        }
        return line.cleared();
    }

    const std::string& text() const { return text_; }

private:
    LineKind kind_;
    std::string text_;
    nlohmann::json begin_;
    nlohmann::json end_;
    nlohmann::json header_ = header();
};

// 2,000 lines a round; a_ns and b_ns per line. The two ways must agree on the line's bytes.
void PairedLineKind(benchmark::State& state, LineKind kind, bool againstDocuments)
{
    DocumentLines documents(kind);
    WrittenLines written(kind);
    WrittenLines same(kind);
    bench::Paired result;
    for (auto _ : state) {
        result = againstDocuments ? bench::measurePaired(documents, written, 2000)
                                  : bench::measurePaired(written, same, 2000);
    }
    if (result.wrong || (againstDocuments && documents.text() != written.text())) {
        state.SkipWithError("the writer and the document disagree on the line");
        return;
    }
    state.counters["ratio"] = result.ratio;
    state.counters["ratio_low"] = result.low;
    state.counters["ratio_high"] = result.high;
    state.counters["a_ns"] = result.aMicros * 1000;
    state.counters["b_ns"] = result.bMicros * 1000;
}

BENCHMARK_CAPTURE(PairedLineKind, header, LineKind::Header, true)->Iterations(1);
BENCHMARK_CAPTURE(PairedLineKind, construct, LineKind::Construct, true)->Iterations(1);
BENCHMARK_CAPTURE(PairedLineKind, attach, LineKind::Attach, true)->Iterations(1);
BENCHMARK_CAPTURE(PairedLineKind, checkIn, LineKind::CheckIn, true)->Iterations(1);
BENCHMARK_CAPTURE(PairedLineKind, search, LineKind::Search, true)->Iterations(1);
BENCHMARK_CAPTURE(PairedLineKind, destruct, LineKind::Destruct, true)->Iterations(1);
BENCHMARK_CAPTURE(PairedLineKind, host_begin, LineKind::HostBegin, true)->Iterations(1);
BENCHMARK_CAPTURE(PairedLineKind, host_end, LineKind::HostEnd, true)->Iterations(1);
BENCHMARK_CAPTURE(PairedLineKind, threw, LineKind::Threw, true)->Iterations(1);
BENCHMARK_CAPTURE(PairedLineKind, end, LineKind::End, true)->Iterations(1);
BENCHMARK_CAPTURE(PairedLineKind, search_writer_over_writer, LineKind::Search, false)->Iterations(1);

}  // namespace

// --recording names a trace file in this run's folder, read by the recording client on its first
// call; the file is removed at the end.
int main(int argc, char** argv)
{
    std::vector<char*> rest;
    bool recording = false;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--recording") == 0) {
            recording = true;
        } else {
            rest.push_back(argv[i]);
        }
    }
    const fs::path trace =
        fs::temp_directory_path() / ("qelext-recorder-cost-" + std::to_string(getpid()) + ".jsonl");
    if (recording) {
        setenv("QELEXT_TRACE", trace.c_str(), 1);
        setenv("QELEXT_TRACE_MAX_MB", "1024", 1);
    } else {
        unsetenv("QELEXT_TRACE");
    }
    setenv("QELEXT_TRACE_CLIENT", QELEXT_BENCH_VENDOR, 1);
    setenv("QELEXT_TRACE_PLUGIN", QELEXT_PLUGIN, 1);
    setenv("TVX_STORE", bench::storeOf(kObjects).path.c_str(), 1);
    int count = static_cast<int>(rest.size());
    benchmark::Initialize(&count, rest.data());
    benchmark::AddCustomContext("recording", recording ? "yes" : "no");
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ignored;
    fs::remove(trace, ignored);
    return 0;
}
