// qelext-validate: checks a build of the plug-in against the binary contract and the behaviour a
// host relies on, by driving it through the scripted client library beside this program. Each
// case runs in a child process, so that a crash or a hang fails that case alone.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "Conformance.h"
#include "Isolation.h"
#include "PluginLibrary.h"
#include "PluginWorld.h"
#include "QelextVersion.h"
#include "Replay.h"
#include "Sha256.h"
#include "Utf8.h"
#include "Verdicts.h"

namespace {

// The kits that qelext-validate ships in, for a plug-in of the other size of Windows.
const qelext::Kits kValidateKits{"qelextapi70-validate-" QELEXT_VERSION "-Windows-",
                                 "qelextapi70-validate-msvc-" QELEXT_VERSION "-Windows-"};

constexpr int kExitAllHold = 0;
constexpr int kExitSomeFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitRefused = 3;
constexpr int kExitOutOfTime = 4;  // a replay that did not finish in its time: neither verdict holds

// The most --timeout-ms gives.
constexpr unsigned kLongestTimeoutMs = 3600000;
// What a replay is given for each line of its trace beyond the case's own time, when --timeout-ms
// gives none: ten times what a line takes here (under 0.1 ms), for slower machines and Wine.
constexpr unsigned kReplayMsPerLine = 1;

using qelext::conformance::Case;

// A case holds when its run found no difference; what the plug-in wrote is kept beside it.
struct Outcome {
    std::string name;
    std::vector<std::string> differences;
    double seconds = 0;
    qelext::validate::Capture out;
    qelext::validate::Capture err;
    unsigned straysEnded = 0;
};

std::string lowered(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Whether a case is what one name of --only names, in any letter case: the case itself, or its
// group.
bool names(const std::string& caseName, const std::string& name)
{
    const std::string full = lowered(caseName);
    const std::string asked = lowered(name);
    return full == asked || full.rfind(asked + ".", 0) == 0;
}

// Whether a case belongs to the selection: every case when nothing is named.
bool selected(const std::string& caseName, const std::vector<std::string>& only)
{
    return only.empty() || std::any_of(only.begin(), only.end(),
                                       [&](const std::string& name) { return names(caseName, name); });
}

// How many letters must change to make one text the other, in any letter case.
std::size_t distance(const std::string& from, const std::string& to)
{
    const std::string a = lowered(from);
    const std::string b = lowered(to);
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) {
        row[j] = j;
    }
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// The sentence for a name of --only that names no case: the groups, and the nearest name.
std::string unknownSelection(const std::string& name)
{
    std::vector<std::string> groups;
    std::string nearest;
    std::size_t best = std::string::npos;
    for (const Case& candidate : qelext::conformance::cases()) {
        const std::string group = candidate.name.substr(0, candidate.name.find('.'));
        if (std::find(groups.begin(), groups.end(), group) == groups.end()) {
            groups.push_back(group);
        }
        for (const std::string& option : {group, candidate.name}) {
            const std::size_t d = distance(name, option);
            if (d < best) {
                best = d;
                nearest = option;
            }
        }
    }
    std::string sentence = "No case or group is named " + name + "; the groups are ";
    for (std::size_t i = 0; i < groups.size(); ++i) {
        sentence += (i == 0 ? "" : i + 1 == groups.size() ? " and " : ", ") + groups[i];
    }
    sentence += " (qelext-validate --list names every case)";
    // Only a name near enough to be a slip of the keyboard.
    if (best <= std::max<std::size_t>(2, name.size() / 3)) {
        sentence += "; did you mean " + nearest + "?";
    } else {
        sentence += ".";
    }
    return sentence;
}

// What the child of one case is told by its parent.
struct ChildOrders {
    std::string caseName;
    std::string token;
    std::uint64_t channel = 0;
    std::string trace;  // a replay's trace
};

// The child's case name of a replay.
constexpr const char* kReplayCase = "Replay";

// How long a replay may take. A replay's work grows with its trace, so one case's fixed time would
// end a long session of a correct plug-in; yet a plug-in that hangs must still be ended. So without
// --timeout-ms a replay has the case's time and a little more for each line; with it, the time
// given, as the person asked.
unsigned replayDeadlineMs(std::size_t lines, unsigned timeoutMs, bool timeoutGiven)
{
    if (timeoutGiven) {
        return timeoutMs;
    }
    const std::uint64_t deadline = std::uint64_t{timeoutMs} + std::uint64_t{kReplayMsPerLine} * lines;
    return static_cast<unsigned>(std::min<std::uint64_t>(deadline, kLongestTimeoutMs));
}

// In the child: one case against the plug-in, each difference sent as it is found and then the
// verdict, all over the channel; standard output and standard error are left to the plug-in.
int runOneCase(const std::string& pluginPath, const ChildOrders& orders, unsigned memoryMb,
               std::uint64_t seed)
{
    qelext::validate::endQuietlyOnCrash();
    const qelext::validate::VerdictChannel channel(orders.channel);
    qelext::validate::limitMemory(memoryMb, channel);
    const Case* which = nullptr;
    for (const Case& candidate : qelext::conformance::cases()) {
        if (candidate.name == orders.caseName) {
            which = &candidate;
        }
    }
    if (which == nullptr && orders.trace.empty()) {
        channel.send(qelext::validate::differenceRecord("no case of this build is named " + orders.caseName));
        return kExitUsage;
    }
    std::optional<qelext::PluginLibrary> plugin;
    try {
        plugin.emplace(pluginPath, qelext::PluginLibrary::Search::ProgramFolder);
    } catch (const std::exception& error) {
        channel.send(qelext::validate::refusedRecord(error.what()));
        return kExitRefused;
    }
    if (!orders.trace.empty()) {
        std::size_t sent = 0;
        try {
            if (const auto divergence = qelext::validate::replay(
                    qelext::validate::readTrace(orders.trace, orders.trace), *plugin)) {
                for (const std::string& line : qelext::validate::describe(*divergence)) {
                    channel.send(qelext::validate::differenceRecord(line));
                    ++sent;
                }
            }
        } catch (const std::exception& error) {
            channel.send(
                qelext::validate::differenceRecord(std::string("the replay stopped: ") + error.what()));
            ++sent;
        }
        channel.send(qelext::validate::endRecord(orders.caseName, orders.token, sent));
        return sent == 0 ? kExitAllHold : kExitSomeFailed;
    }
    // Each difference leaves at once, so that the parent has it even if the case then crashes.
    const std::vector<std::string> differences =
        qelext::conformance::runCase(*which, *plugin, seed, [&channel](const std::string& difference) {
            channel.send(qelext::validate::differenceRecord(difference));
        });
    channel.send(qelext::validate::endRecord(orders.caseName, orders.token, differences.size()));
    return differences.empty() ? kExitAllHold : kExitSomeFailed;
}

// The case's verdict from what its child sent and how it ended: it holds only when the verdict
// arrived, named no difference, and the child then exited with status 0.
std::vector<std::string> differencesOf(const qelext::validate::Verdict& verdict,
                                       const qelext::validate::ChildEnd& end,
                                       const qelext::validate::Limits& limits)
{
    using Kind = qelext::validate::ChildEnd::Kind;
    std::vector<std::string> differences = verdict.differences;
    if (verdict.overMemory || end.overMemory) {
        differences.push_back("the case used more than " + std::to_string(limits.memoryMb) + " MiB");
    }
    const std::string how = "the case " + qelext::validate::describeEnd(end, limits.timeoutMs);
    // The validator's kill reads the same whether the verdict had come or not, on every system.
    if (end.kind == Kind::Exited && !verdict.ended && !end.endedByTheValidator) {
        differences.push_back(how + " before giving its verdict");
    } else if (end.endedByTheValidator || end.kind != Kind::Exited ||
               (end.code != 0 && differences.empty())) {
        // A kill, a crash, a hang, or a failure after the verdict: at unloading, say.
        differences.push_back(how);
    }
    if (verdict.strangeLines > 0) {
        differences.push_back("the case's verdict channel carried " + std::to_string(verdict.strangeLines) +
                              (verdict.strangeLines == 1 ? " line that is" : " lines that are") +
                              " no record of this run");
    }
    return differences;
}

// What a stream of the plug-in's carried, as lines under its case; nothing when it was silent.
std::string shownOutput(const char* stream, const qelext::validate::Capture& capture)
{
    if (capture.total == 0) {
        return "";
    }
    std::string shown = "  the plug-in wrote " + std::to_string(capture.total) + " bytes to " + stream;
    shown += capture.total > capture.keptBytes
                 ? ", of which the first " + std::to_string(capture.keptBytes) + " follow:\n"
                 : ":\n";
    std::istringstream lines(capture.kept);
    for (std::string line; std::getline(lines, line);) {
        shown += "  | " + line + "\n";
    }
    return shown;
}

// One line per case: its name, and what differed; then what the plug-in wrote and left running.
std::string linesOf(const Outcome& outcome)
{
    std::string line = outcome.differences.empty() ? "PASS " + outcome.name : "FAIL " + outcome.name + ":";
    for (std::size_t i = 0; i < outcome.differences.size(); ++i) {
        line += (i == 0 ? " " : "; ") + outcome.differences[i];
    }
    line += "\n" + shownOutput("standard output", outcome.out) + shownOutput("standard error", outcome.err);
    if (outcome.straysEnded > 0) {
        line += "  the case left " + std::to_string(outcome.straysEnded) +
                (outcome.straysEnded == 1 ? " process" : " processes") +
                " running, ended by qelext-validate\n";
    }
    return line;
}

nlohmann::json captureJson(const qelext::validate::Capture& capture)
{
    return {{"bytes", capture.total}, {"kept", capture.kept}};
}

int validate(const std::string& givenPath, const std::vector<std::string>& only,
             const qelext::validate::Limits& limits, std::uint64_t seed, bool json)
{
    // Each case runs in a folder of its own.
    const std::string pluginPath = qelext::absolutePath(givenPath);
    for (const std::string& name : only) {
        const std::vector<Case>& all = qelext::conformance::cases();
        if (std::none_of(all.begin(), all.end(),
                         [&](const Case& candidate) { return names(candidate.name, name); })) {
            std::cerr << unknownSelection(name) << '\n';
            return kExitUsage;
        }
    }
    if (const std::optional<std::string> refusal =
            qelext::refusal(givenPath, "qelext-validate",
                            "check it with the qelext-validate of its own build", kValidateKits)) {
        std::cerr << *refusal << '\n';
        return kExitRefused;
    }
    std::vector<const Case*> chosen;
    for (const Case& candidate : qelext::conformance::cases()) {
        if (selected(candidate.name, only)) {
            chosen.push_back(&candidate);
        }
    }

    qelext::validate::collectOrphans();
    const auto started = std::chrono::steady_clock::now();
    std::vector<Outcome> outcomes;
    for (const Case* which : chosen) {
        const auto caseStarted = std::chrono::steady_clock::now();
        const std::string token = qelext::validate::freshToken();
        const qelext::validate::ChildEnd end = qelext::validate::runSelf(
            {"--case", which->name, "--token", token, "--memory-mb", std::to_string(limits.memoryMb),
             "--seed", std::to_string(seed), pluginPath},
            limits);
        const qelext::validate::Verdict verdict =
            qelext::validate::readVerdict(end.channel.kept, which->name, token);
        if (verdict.refused) {
            std::cerr << *verdict.refused << '\n';
            return kExitRefused;
        }
        Outcome outcome{which->name,    differencesOf(verdict, end, limits), 0, end.out, end.err,
                        end.straysEnded};
        outcome.seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - caseStarted).count();
        if (!json) {
            std::cout << linesOf(outcome) << std::flush;
        }
        outcomes.push_back(std::move(outcome));
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    std::size_t failed = 0;
    for (const Outcome& outcome : outcomes) {
        failed += outcome.differences.empty() ? 0U : 1U;
    }
    if (json) {
        nlohmann::json document;
        document["plugin"] = givenPath;
        document["seed"] = seed;
        document["cases"] = nlohmann::json::array();
        for (const Outcome& outcome : outcomes) {
            document["cases"].push_back({{"name", outcome.name},
                                         {"holds", outcome.differences.empty()},
                                         {"differences", outcome.differences},
                                         {"seconds", outcome.seconds},
                                         {"standard_output", captureJson(outcome.out)},
                                         {"standard_error", captureJson(outcome.err)},
                                         {"processes_left_running", outcome.straysEnded}});
        }
        document["summary"] = {{"cases", outcomes.size()},
                               {"passed", outcomes.size() - failed},
                               {"failed", failed},
                               {"seconds", seconds}};
        // Texts from the plug-in need not be UTF-8; they are written with replacement characters.
        std::cout << document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << std::endl;
    } else {
        std::ostringstream time;
        time.precision(2);
        time << std::fixed << seconds;
        std::cout << outcomes.size() << (outcomes.size() == 1 ? " case: " : " cases: ")
                  << outcomes.size() - failed << " passed, " << failed << " failed; seed " << seed << "; "
                  << time.str() << " s" << std::endl;
    }
    return failed == 0 ? kExitAllHold : kExitSomeFailed;
}

// What the trace says was recorded, and whether the plug-in replayed is that very file.
// NOLINTNEXTLINE(bugprone-exception-escape): the implicit members of a json are not noexcept.
struct Provenance {
    nlohmann::json recorded;   // {"plugin": ..., "client": ...} as the header has them, {} where it has none
    std::string digest;        // of the plug-in replayed
    std::optional<bool> same;  // nothing when the trace names no plug-in's digest

    std::string sentence() const
    {
        const auto named = [this](const char* what, const char* key) {
            const nlohmann::json& file = recorded.at(key);
            const std::string sha = file.value("sha256", "");
            return std::string(what) + " " + file.value("file", "(not named)") +
                   (sha.empty() ? std::string(" (no SHA-256)") : " (SHA-256 " + sha + ")");
        };
        std::string out = "Recorded with " + named("the plug-in", "plugin") + " and " +
                          named("the client library", "client") + "; ";
        if (!same) {
            return out + "the trace gives no digest of its plug-in to compare with the one replayed.";
        }
        return out + (*same ? "the plug-in replayed is that very file."
                            : "the plug-in replayed is another build (SHA-256 " + digest + ").");
    }
};

Provenance provenanceOf(const qelext::validate::Trace& trace, const std::string& pluginPath)
{
    Provenance out;
    // A header need not name its libraries.
    for (const char* key : {"plugin", "client"}) {
        out.recorded[key] = trace.header.value(key, nlohmann::json::object());
    }
    out.digest = qelext::fileSha256(pluginPath);
    const std::string recorded = out.recorded["plugin"].value("sha256", "");
    if (!recorded.empty() && !out.digest.empty()) {
        out.same = recorded == out.digest;
    }
    return out;
}

// What a replay that found no divergence could check: the whole session, or up to where the
// recorded host stopped.
std::string reproducedSentence(const qelext::validate::Trace& trace, const std::string& name)
{
    if (qelext::validate::wholeSession(trace)) {
        std::string out = "Reproduced the session of " + name + " (" + std::to_string(trace.lines.size()) +
                          (trace.lines.size() == 1 ? " line)." : " lines).");
        if (!trace.objectsNeverDeleted.empty()) {
            std::string objects;
            for (const int object : trace.objectsNeverDeleted) {
                objects += (objects.empty() ? "" : ", ") + std::to_string(object);
            }
            out += std::string(" The recorded host never deleted object") +
                   (trace.objectsNeverDeleted.size() > 1 ? "s " : " ") + objects +
                   ", and neither did the replay.";
        }
        return out;
    }
    std::size_t whole = 0;
    for (const qelext::validate::Operation& operation : trace.operations) {
        whole += operation.ended ? 1 : 0;
    }
    const std::string reproduced = "Reproduced the " + std::to_string(whole) + " whole host operation" +
                                   (whole == 1 ? "" : "s") + " of " + name + "; it ends inside ";
    const std::string unended = qelext::validate::unendedOperations(trace);
    if (unended.empty()) {
        // Every operation that began ended, but the line cut short may have begun another.
        return reproduced + "line " + std::to_string(trace.cutLine) +
               ", cut short, where the recorded host stopped.";
    }
    const bool several = trace.operations.size() - whole > 1;
    return reproduced + "operation" + (several ? "s " : " ") + unended + ", where the recorded host stopped" +
           (trace.cutShort ? " (its last line is cut short)." : ".");
}

// The client calls that the host made itself, which the replay leaves out; empty when none.
std::string outsideSentence(const qelext::validate::Trace& trace)
{
    const std::vector<std::size_t>& calls = trace.outsideCalls;
    if (calls.empty()) {
        return {};
    }
    constexpr std::size_t kShown = 5;
    std::string lines;
    for (std::size_t i = 0; i < calls.size() && i < kShown; ++i) {
        const bool last = i + 1 == calls.size() || i + 1 == kShown;
        lines += (i == 0                           ? ""
                  : last && calls.size() <= kShown ? " and "
                                                   : ", ") +
                 std::to_string(calls[i] + 2);
    }
    if (calls.size() > kShown) {
        lines += " and " + std::to_string(calls.size() - kShown) + " more";
    }
    return std::to_string(calls.size()) + (calls.size() == 1 ? " client call" : " client calls") + " (line" +
           (calls.size() == 1 ? " " : "s ") + lines +
           ") were made outside any host operation: they are the host's own, not the plug-in's, and the "
           "replay left them out.";
}

// The sentence of a replay that ran out of time before its verdict: how long it had, and why.
std::string outOfTimeSentence(const std::string& name, std::size_t lines, unsigned deadlineMs,
                              bool timeoutGiven)
{
    std::string out =
        "The replay of " + name + " did not finish within " + std::to_string(deadlineMs) + " ms";
    if (timeoutGiven) {
        out += " (--timeout-ms)";
    } else if (deadlineMs < kLongestTimeoutMs) {
        out += " (" + std::to_string(qelext::validate::Limits{}.timeoutMs) + " ms and " +
               std::to_string(kReplayMsPerLine) + " ms for each of its " + std::to_string(lines) + " lines)";
    }
    if (deadlineMs >= kLongestTimeoutMs) {
        return out + ", the longest time --timeout-ms gives; find where the plug-in hangs.";
    }
    // Twice the time, and never less than the trace has without --timeout-ms.
    const unsigned usual = replayDeadlineMs(lines, qelext::validate::Limits{}.timeoutMs, false);
    const unsigned more = static_cast<unsigned>(std::min<std::uint64_t>(
        std::max<std::uint64_t>(std::uint64_t{deadlineMs} * 2, usual), kLongestTimeoutMs));
    return out + "; give --timeout-ms more, such as --timeout-ms " + std::to_string(more) +
           ", if the plug-in is slow rather than hung.";
}

// Replays a recorded session against the plug-in in a child of its own: 0 reproduced, 1 diverged,
// 3 a trace it cannot read or a plug-in it refuses, 4 out of time before either verdict.
int replayTrace(const std::string& givenPath, const std::string& givenTrace, qelext::validate::Limits limits,
                bool timeoutGiven, bool json)
{
    const std::string pluginPath = qelext::absolutePath(givenPath);
    const std::string tracePath = qelext::absolutePath(givenTrace);
    if (const std::optional<std::string> refusal =
            qelext::refusal(givenPath, "qelext-validate",
                            "check it with the qelext-validate of its own build", kValidateKits)) {
        std::cerr << *refusal << '\n';
        return kExitRefused;
    }
    qelext::validate::Trace trace;
    try {
        trace = qelext::validate::readTrace(tracePath, givenTrace);
    } catch (const qelext::validate::TraceError& error) {
        std::cerr << error.what() << '\n';
        return kExitRefused;
    }
    const Provenance provenance = provenanceOf(trace, pluginPath);
    limits.timeoutMs = replayDeadlineMs(trace.lines.size(), limits.timeoutMs, timeoutGiven);
    qelext::validate::collectOrphans();
    const std::string token = qelext::validate::freshToken();
    const qelext::validate::ChildEnd end =
        qelext::validate::runSelf({"--case", kReplayCase, "--token", token, "--memory-mb",
                                   std::to_string(limits.memoryMb), "--replay", tracePath, pluginPath},
                                  limits);
    const qelext::validate::Verdict verdict =
        qelext::validate::readVerdict(end.channel.kept, kReplayCase, token);
    if (verdict.refused) {
        std::cerr << *verdict.refused << '\n';
        return kExitRefused;
    }
    // Out of time before the verdict came: the replay can tell neither a divergence nor a session
    // reproduced, and a slow plug-in from a hung one only by a longer run. A replay that gave its
    // verdict and then hung (unloading, say), or that ran out of memory too, is judged by what it
    // sent and how it ended, as a case is.
    const bool outOfTime = end.kind == qelext::validate::ChildEnd::Kind::TimedOut && !verdict.ended &&
                           verdict.differences.empty() && !verdict.overMemory && !end.overMemory;
    const std::vector<std::string> differences =
        outOfTime ? std::vector<std::string>{} : differencesOf(verdict, end, limits);
    const bool complete = qelext::validate::wholeSession(trace);
    if (json) {
        nlohmann::json hostOwnLines = nlohmann::json::array();
        for (const std::size_t index : trace.outsideCalls) {
            hostOwnLines.push_back(index + 2);  // the line after the header is line 2
        }
        nlohmann::json unended = nlohmann::json::array();
        for (const qelext::validate::Operation& operation : trace.operations) {
            if (!operation.ended) {
                unended.push_back({{"operation", operation.number}, {"host", operation.host}});
            }
        }
        const nlohmann::json document{
            {"trace", givenTrace},
            {"plugin", givenPath},
            {"reproduced", !outOfTime && differences.empty()},
            {"timed_out", outOfTime},
            {"deadline_ms", limits.timeoutMs},
            {"complete", complete},
            {"unended_operations", unended},
            {"cut_short", trace.cutShort},
            {"objects_never_deleted", trace.objectsNeverDeleted},
            {"host_own_calls", hostOwnLines},
            {"recorded", provenance.recorded},
            {"plugin_sha256", provenance.digest},
            {"same_plugin", provenance.same ? nlohmann::json(*provenance.same) : nlohmann::json()},
            {"divergence", differences},
            {"standard_output", captureJson(end.out)},
            {"standard_error", captureJson(end.err)},
            {"processes_left_running", end.straysEnded}};
        std::cout << document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << std::endl;
    } else {
        if (outOfTime) {
            std::cout << outOfTimeSentence(givenTrace, trace.lines.size(), limits.timeoutMs, timeoutGiven)
                      << '\n';
        } else if (differences.empty()) {
            std::cout << reproducedSentence(trace, givenTrace) << '\n';
        } else {
            std::cout << "The replay of " << givenTrace << " diverged:\n";
            for (const std::string& line : differences) {
                std::cout << "  " << line << '\n';
            }
        }
        if (const std::string outside = outsideSentence(trace); !outside.empty()) {
            std::cout << outside << '\n';
        }
        std::cout << provenance.sentence() << '\n';
        std::cout << shownOutput("standard output", end.out) << shownOutput("standard error", end.err)
                  << std::flush;
    }
    if (outOfTime) {
        return kExitOutOfTime;
    }
    return differences.empty() ? kExitAllHold : kExitSomeFailed;
}

int run(int argc, char** argv)
{
    CLI::App app{
        "Checks a build of the qelextapi70 plug-in against the binary contract and the behaviour a host "
        "relies on, through the scripted TVXExtAPI beside this program."};
    app.set_version_flag("--version", QELEXT_VERSION_LINE("qelext-validate"));
    // A path such as /work/qelextapi70.dll (Wine) is a plug-in, not an option.
    app.allow_windows_style_options(false);
    std::string pluginPath;
    bool json = false;
    bool list = false;
    std::vector<std::string> only;
    qelext::validate::Limits limits;
    std::optional<std::uint64_t> seed;
    ChildOrders orders;
    app.add_option("PLUGIN", pluginPath,
                   std::string("The plug-in library to check (") + qelext::kPluginFileName + ")")
        ->type_name("FILE");
    app.add_flag("--json", json, "Write the results as one JSON document");
    app.add_flag("--list", list, "Name every case, one per line, and run none");
    app.add_option("--only", only,
                   "Run only these cases or groups (the part of a name before the dot), in any letter case; "
                   "several names go in one --only, separated by commas, or in one --only each")
        ->delimiter(',')
        ->allow_extra_args(false)
        ->type_name("NAME");
    const CLI::Option* timeout =
        app.add_option(
               "--timeout-ms", limits.timeoutMs,
               "Time each case may take, with every process it starts, before it counts as hung (1 to "
               "3600000, default 10000; for --replay, 10000 and 1 more for each line of the trace)")
            ->check(CLI::Range(1U, kLongestTimeoutMs).description(""))
            ->type_name("NUMBER");
    const unsigned leastMemoryMb = qelext::validate::leastMemoryMb();
    app.add_option("--memory-mb", limits.memoryMb,
                   "Memory each case may use with every process it starts, in MiB, before it fails (" +
                       std::to_string(leastMemoryMb) + " to 1048576, default 2048)")
        ->check(CLI::Range(0U, 1048576U).description(""))
        ->type_name("NUMBER");
    std::string trace;
    app.add_option("--replay", trace,
                   "Replay the session of this trace against the plug-in instead of running the cases")
        ->type_name("FILE");
    app.add_option("--seed", seed,
                   "Seed of whatever a case chooses at random (default: a fresh one, printed)")
        ->type_name("NUMBER");
    // The child's side of the isolation; not for people.
    app.add_option("--case", orders.caseName)->group("");
    app.add_option("--token", orders.token)->group("");
    app.add_option("--verdict", orders.channel)->group("");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        return app.exit(error) == 0 ? kExitAllHold : kExitUsage;
    }
    if (limits.memoryMb < leastMemoryMb) {
        std::cerr << "--memory-mb " << limits.memoryMb << " is below the " << leastMemoryMb
                  << " MiB in which a correct plug-in's cases run here, part of which the checker's own case "
                     "process takes; give --memory-mb "
                  << leastMemoryMb << " or more.\n";
        return kExitUsage;
    }
    if (list) {
        for (const Case& which : qelext::conformance::cases()) {
            std::cout << which.name << '\n';
        }
        return kExitAllHold;
    }
    if (pluginPath.empty()) {
        std::cerr << "No plug-in named: pass the path of the library to check, as in qelext-validate "
                  << qelext::kPluginFileName << ".\n";
        return kExitUsage;
    }
    const std::uint64_t chosenSeed = seed ? *seed : std::random_device{}();
    if (!orders.caseName.empty()) {
        orders.trace = orders.caseName == kReplayCase ? trace : std::string();
        return runOneCase(pluginPath, orders, limits.memoryMb, chosenSeed);
    }
    if (!trace.empty()) {
        return replayTrace(pluginPath, trace, limits, timeout->count() > 0, json);
    }
    return validate(pluginPath, only, limits, chosenSeed, json);
}

}  // namespace

#if defined(_WIN32)
int wmain(int argc, wchar_t** argv)
#else
int main(int argc, char** argv)
#endif
{
    return qelext::runProgram(argc, argv, run, kExitUsage);
}
