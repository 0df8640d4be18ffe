// What tvx-store import and check do, apart from the tool, so that whatever reads an import file
// or checks a store runs this same code.
#include <algorithm>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <unordered_map>

#include "Lines.h"
#include "Store.h"
#include "TextFile.h"

namespace tvxstore {

namespace {

constexpr std::size_t kMaxImportLine = std::size_t{64} * 1024;
constexpr std::size_t kMaxImportBytes = std::size_t{256} * 1024 * 1024;
constexpr const char* kImportHeader = "obj_id\tparent_id\tobj_name\tdata_type";

std::vector<std::string> fieldsOf(const std::string& line)
{
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1) {
        fields.push_back(line.substr(start, tab - start));
    }
    fields.push_back(line.substr(start));
    return fields;
}

// Refuses objects of the file whose parents lead back to them. A walk leaves the file's objects
// for the store's where a parent is there, since a file may give a parentless object of the store
// its parent; each object is walked once.
void refuseCycles(Database& store, const std::vector<std::pair<std::size_t, Object>>& added,
                  const std::string& file)
{
    std::unordered_map<std::string_view, std::size_t> inFile;
    inFile.reserve(added.size());
    for (std::size_t i = 0; i < added.size(); ++i) {
        inFile.emplace(added[i].second.id, i);
    }
    enum class Seen : char { Not, OnThisWalk, LeadsToTheTop };
    std::vector<Seen> fileSeen(added.size(), Seen::Not);
    std::unordered_map<std::string, Seen> storeSeen;
    constexpr std::size_t kInStore = static_cast<std::size_t>(-1);
    // One object of a walk: the index of a file's object, or kInStore and a store object's id.
    struct Step {
        std::size_t line;
        std::string id;
    };
    std::vector<Step> walk;
    for (std::size_t first = 0; first < added.size(); ++first) {
        walk.clear();
        for (Step at{first, {}};;) {
            Seen& seen = at.line != kInStore ? fileSeen[at.line] : storeSeen[at.id];
            if (seen == Seen::OnThisWalk) {
                // Come round: the walk from here on is a cycle, named by an object of the file on it.
                auto member = std::find_if(walk.begin(), walk.end(), [&](const Step& step) {
                    return step.line == at.line && step.id == at.id;
                });
                member =
                    std::find_if(member, walk.end(), [](const Step& step) { return step.line != kInStore; });
                if (member != walk.end()) {
                    const auto& [number, object] = added[member->line];
                    throw StoreError("Line " + std::to_string(number) + " of " + file + " gives " +
                                     quoted(object.id) + " the parent " + quoted(object.parent) +
                                     ", whose parents lead back to " + quoted(object.id) +
                                     "; a hierarchy holds no cycle, so nothing was imported.");
                }
            }
            if (seen != Seen::Not) {
                break;
            }
            seen = Seen::OnThisWalk;
            std::string storedParent;
            if (at.line == kInStore) {
                auto& query = store.prepare("SELECT parent_id FROM objects WHERE obj_id = ?1");
                storedParent = query.bind(1, at.id).step() ? query.text(0) : std::string();
                query.reset();
            }
            const std::string_view parent = at.line != kInStore ? added[at.line].second.parent : storedParent;
            walk.push_back(std::move(at));
            if (parent.empty()) {
                break;
            }
            const auto found = inFile.find(parent);
            at = found != inFile.end() ? Step{found->second, {}} : Step{kInStore, std::string(parent)};
        }
        for (const Step& step : walk) {
            (step.line != kInStore ? fileSeen[step.line] : storeSeen[step.id]) = Seen::LeadsToTheTop;
        }
    }
}

}  // namespace

// The file must start with the header line, exactly the four column names in their order; it is
// read as editors save text (UTF-8 with or without a byte-order mark, UTF-16 with one), and lines
// end with LF or CR LF. Anything else imports nothing.
std::size_t importObjects(Database& store, const std::string& file)
{
    std::string text;
    try {
        text = qelext::readTextFile(file, "import file", kMaxImportBytes);
    } catch (const std::runtime_error& error) {
        throw StoreError(std::string(error.what()) + " Nothing was imported.");
    }
    std::istringstream in(text);
    const std::string tooLong =
        " is longer than " + std::to_string(kMaxImportLine) + " bytes; nothing was imported.";
    std::string line;
    const qelext::LineRead header = qelext::readLine(in, line, kMaxImportLine);
    if (header != qelext::LineRead::Line || line != kImportHeader) {
        throw StoreError(
            "The import file " + file +
            " does not start with the header line obj_id<TAB>parent_id<TAB>obj_name<TAB>data_type "
            "(lines ending in LF or CR LF); nothing was imported.");
    }
    std::size_t lineNumber = 1;
    // Each object's line, so that a parent that is found neither in the store nor in the file
    // once every line is in is named with the line that names it.
    std::vector<std::pair<std::size_t, Object>> added;
    transaction(store, [&] {
        for (;;) {
            const qelext::LineRead read = qelext::readLine(in, line, kMaxImportLine);
            if (read == qelext::LineRead::End) {
                break;
            }
            ++lineNumber;
            if (read == qelext::LineRead::TooLong) {
                std::string problem = "Line " + std::to_string(lineNumber) + " of " + file;
                problem += tooLong;
                throw StoreError(problem);
            }
            if (read == qelext::LineRead::Unreadable) {
                throw StoreError("Cannot read line " + std::to_string(lineNumber) + " of " + file +
                                 "; nothing was imported.");
            }
            if (line.empty()) {
                continue;
            }
            const std::vector<std::string> fields = fieldsOf(line);
            if (fields.size() != 4) {
                throw StoreError(
                    "Line " + std::to_string(lineNumber) + " of " + file + " has " +
                    std::to_string(fields.size()) +
                    " fields instead of 4 (obj_id, parent_id, obj_name, data_type); nothing was imported.");
            }
            Object object{fields[0], fields[1], fields[2], fields[3]};
            try {
                addObject(store, object);
            } catch (const StoreError& error) {
                throw StoreError("Line " + std::to_string(lineNumber) + " of " + file + ": " + error.what() +
                                 " Nothing was imported.");
            }
            added.emplace_back(lineNumber, std::move(object));
        }
        for (const auto& [number, object] : added) {
            if (!object.parent.empty() && !objectExists(store, object.parent)) {
                throw StoreError("Line " + std::to_string(number) + " of " + file + " names the parent " +
                                 quoted(object.parent) +
                                 ", which is neither in the store nor in the file; nothing was imported.");
            }
        }
        refuseCycles(store, added, file);
    });
    return added.size();
}

// SQLite's own integrity check, then the store's invariants: every object's parent exists (an
// empty parent marks a top-level object), no id is empty, no object is its own ancestor, every
// check-in and check-out belongs to an object, and each object's versions run 1, 2, 3, ... without
// a gap.
std::vector<std::string> storeProblems(Database& store)
{
    std::vector<std::string> problems;
    auto report = [&](const std::string& problem) { problems.push_back(problem); };
    auto& integrity = store.prepare("PRAGMA integrity_check");
    while (integrity.step()) {
        const std::string verdict = integrity.text(0);
        if (verdict != "ok") {
            report("SQLite: " + quoted(verdict));
        }
    }
    auto& orphans = store.prepare(
        "SELECT o.obj_id, o.parent_id FROM objects o WHERE o.parent_id <> x'' AND NOT EXISTS "
        "(SELECT 1 FROM objects p WHERE p.obj_id = o.parent_id) ORDER BY o.obj_id");
    while (orphans.step()) {
        report("Object " + quoted(orphans.text(0)) + " names the parent " + quoted(orphans.text(1)) +
               ", which does not exist.");
    }
    auto& emptyIds = store.prepare("SELECT COUNT(*) FROM objects WHERE obj_id IN (x'', '')");
    if (emptyIds.step() && emptyIds.integer(0) != 0) {
        report(
            "An object has an empty id, which no object can name as its parent, since an empty parent "
            "marks a top-level object.");
    }
    emptyIds.reset();
    // Every object is reached from the top down, through the index of parents, unless its
    // parents lead round in a cycle (it names itself, or its ancestors come back to it).
    constexpr const char* kReached = R"sql(
WITH RECURSIVE reached(id) AS (
  SELECT o.obj_id FROM objects o WHERE o.parent_id = x'' OR NOT EXISTS
    (SELECT 1 FROM objects p WHERE p.obj_id = o.parent_id)
  UNION ALL
  SELECT o.obj_id FROM objects o JOIN reached r ON o.parent_id = r.id WHERE o.parent_id <> x'')
)sql";
    auto& reachedCount = store.prepare(
        std::string(kReached) + "SELECT (SELECT COUNT(*) FROM reached), (SELECT COUNT(*) FROM objects)");
    const bool unreached = reachedCount.step() && reachedCount.integer(0) < reachedCount.integer(1);
    reachedCount.reset();
    if (unreached) {
        // Only for a store that has them: the objects reached are held in full.
        auto& rest =
            store.prepare(std::string(kReached) +
                          "SELECT obj_id, parent_id FROM objects WHERE obj_id NOT IN (SELECT id FROM "
                          "reached) ORDER BY obj_id");
        std::map<std::string, std::string> parents;
        while (rest.step()) {
            parents.emplace(rest.text(0), rest.text(1));
        }
        rest.reset();
        // Each of them leads up into a cycle; the objects that lie on one are named, in order.
        std::map<std::string, bool> walked;  // by id: whether it lies on a cycle
        for (const auto& entry : parents) {
            std::map<std::string, std::size_t> walk;  // this walk's ids, by their step
            std::vector<std::string> order;
            auto at = parents.find(entry.first);
            while (at != parents.end() && walked.count(at->first) == 0 && walk.count(at->first) == 0) {
                walk.emplace(at->first, order.size());
                order.push_back(at->first);
                at = parents.find(at->second);
            }
            // Come round to a step of this walk: from that step on, the walk is the cycle.
            const auto round = at == parents.end() ? walk.end() : walk.find(at->first);
            for (std::size_t step = 0; step < order.size(); ++step) {
                walked.emplace(order[step], round != walk.end() && step >= round->second);
            }
        }
        for (const auto& [id, onCycle] : walked) {
            if (onCycle) {
                report("Object " + quoted(id) + " is its own ancestor: its parents lead back to it.");
            }
        }
    }
    // Rows of a table that name an object the store does not hold.
    const struct {
        const char* table;
        const char* before;
        const char* after;
    } belongings[] = {{"checkins", "Check-ins of ", " belong to no object."},
                      {"checkouts", "The check-out of ", " belongs to no object."}};
    for (const auto& rows : belongings) {
        auto& strays =
            store.prepare(std::string("SELECT DISTINCT c.obj_id FROM ") + rows.table +
                          " c WHERE NOT EXISTS (SELECT 1 FROM objects o WHERE o.obj_id = c.obj_id) "
                          "ORDER BY c.obj_id");
        while (strays.step()) {
            report(rows.before + quoted(strays.text(0)) + rows.after);
        }
    }
    auto& gaps = store.prepare(
        "SELECT obj_id, COUNT(*), MIN(version), MAX(version) FROM checkins GROUP BY obj_id "
        "HAVING MIN(version) <> 1 OR MAX(version) <> COUNT(*) ORDER BY obj_id");
    while (gaps.step()) {
        report("The versions of " + quoted(gaps.text(0)) + " run from " + std::to_string(gaps.integer(2)) +
               " to " + std::to_string(gaps.integer(3)) + " but number " + std::to_string(gaps.integer(1)) +
               ".");
    }
    return problems;
}

}  // namespace tvxstore
