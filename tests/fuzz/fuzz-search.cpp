// The stand-in's search, against a plain filter of the same rows: random small stores, a few
// searches of random conditions and attributes on one session (now and then the shape of the one
// before, which the session keeps prepared), and the same rows, with the same values, from both; a
// search that names no attribute of the store, gives no condition or asks for a pattern match
// (this store matches values exactly) is refused with one sentence and adds no rows.
#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "Oracle.h"
#include "Store.h"
#include "TVXExtAPI.h"

namespace {

const std::string& storePath()
{
    static const std::string path = "/tmp/qelext-fuzz-search-" + std::to_string(getpid()) + ".db";
    return path;
}

// An attribute name: one of the store's, or now and then one it does not have.
std::string attributeOf(FuzzedDataProvider& input)
{
    if (input.ConsumeIntegralInRange<int>(0, 15) == 0) {
        return input.ConsumeRandomLengthString(12);
    }
    return tvxstore::kAttributes[input.ConsumeIntegralInRange<std::size_t>(0, 3)];
}

// A value from a few that repeat, so that conditions match, or any short bytes.
std::string valueOf(FuzzedDataProvider& input)
{
    static const char* const kValues[] = {"", "O0", "O1", "O2", "PCB", "PDC", "EXP", "x"};
    if (input.ConsumeBool()) {
        return kValues[input.ConsumeIntegralInRange<std::size_t>(0, 7)];
    }
    return input.ConsumeRandomLengthString(6);
}

const std::string& field(const tvxstore::Object& object, const std::string& attribute)
{
    if (attribute == "obj_id") {
        return object.id;
    }
    if (attribute == "parent_id") {
        return object.parent;
    }
    return attribute == "obj_name" ? object.name : object.type;
}

using Row = std::pair<std::string, std::vector<std::pair<std::string, std::string>>>;

struct Search {
    std::vector<std::string> attributes;
    std::vector<TVXExtAPI::Restriction> restrictions;
};

// A condition asks for a pattern match now and then.
bool patternOf(FuzzedDataProvider& input)
{
    return input.ConsumeIntegralInRange<int>(0, 3) == 0;
}

Search searchOf(FuzzedDataProvider& input, const Search* before)
{
    Search search;
    if (before != nullptr && input.ConsumeBool()) {
        // The shape of the search before: its attributes and conditions' names, new values.
        search.attributes = before->attributes;
        for (const TVXExtAPI::Restriction& r : before->restrictions) {
            const std::string value = valueOf(input);
            search.restrictions.emplace_back(r.attribute, value, patternOf(input));
        }
        return search;
    }
    search.attributes.resize(input.ConsumeIntegralInRange<std::size_t>(0, 4));
    for (std::string& attribute : search.attributes) {
        attribute = attributeOf(input);
    }
    const std::size_t conditions = input.ConsumeIntegralInRange<std::size_t>(0, 3);
    for (std::size_t i = 0; i < conditions; ++i) {
        const std::string attribute = attributeOf(input);
        const std::string value = valueOf(input);
        search.restrictions.emplace_back(attribute, value, patternOf(input));
    }
    return search;
}

void expectAnswered(TVXExtAPI::Session& session, const Search& search,
                    const std::vector<tvxstore::Object>& objects)
{
    std::vector<TVXExtAPI::SearchResultRow> rows;
    const TVXExtAPI::Result result = session.search(search.attributes, search.restrictions, rows);
    const auto& restrictions = search.restrictions;
    const bool answerable =
        !restrictions.empty() &&
        std::all_of(search.attributes.begin(), search.attributes.end(),
                    [](const std::string& a) { return tvxstore::isAttribute(a); }) &&
        std::all_of(restrictions.begin(), restrictions.end(), [](const TVXExtAPI::Restriction& r) {
            return tvxstore::isAttribute(r.attribute) && !r.pattern;
        });
    if (!answerable) {
        fuzz::expect(!result && rows.empty(), "a search the store cannot answer is refused, with no rows");
        fuzz::expectSentence(result.message);
        return;
    }
    fuzz::expect(static_cast<bool>(result), "an answerable search succeeds: " + result.message);

    std::vector<Row> expected;
    for (const tvxstore::Object& object : objects) {
        const bool matches = std::all_of(
            restrictions.begin(), restrictions.end(),
            [&](const TVXExtAPI::Restriction& r) { return field(object, r.attribute) == r.value; });
        if (matches) {
            Row row{object.id, {}};
            for (const std::string& attribute : search.attributes) {
                row.second.emplace_back(attribute, field(object, attribute));
            }
            expected.push_back(std::move(row));
        }
    }
    std::vector<Row> found;
    for (const TVXExtAPI::SearchResultRow& row : rows) {
        Row seen{row.objectId, {}};
        for (const TVXExtAPI::Property& property : row.properties) {
            seen.second.emplace_back(property.name, property.value);
        }
        found.push_back(std::move(seen));
    }
    std::sort(expected.begin(), expected.end());
    std::sort(found.begin(), found.end());
    fuzz::expect(found == expected, "the store answers the rows a plain filter finds");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    std::vector<tvxstore::Object> objects;
    const std::size_t count = input.ConsumeIntegralInRange<std::size_t>(0, 12);
    for (std::size_t i = 0; i < count; ++i) {
        tvxstore::Object object{"O" + std::to_string(i), valueOf(input), valueOf(input), valueOf(input)};
        // The store refuses an object that is its own parent; the search's rules need none.
        if (object.parent == object.id) {
            object.parent.clear();
        }
        objects.push_back(std::move(object));
    }
    std::vector<Search> searches;
    for (std::size_t n = input.ConsumeIntegralInRange<std::size_t>(1, 3); n > 0; --n) {
        searches.push_back(searchOf(input, searches.empty() ? nullptr : &searches.back()));
    }

    for (const char* suffix : {"", "-wal", "-shm"}) {
        std::remove((storePath() + suffix).c_str());
    }
    std::string key;
    {
        tvxstore::Database store(storePath(), tvxstore::Database::Open::Create);
        tvxstore::transaction(store, [&] {
            for (const tvxstore::Object& object : objects) {
                tvxstore::addObject(store, object);
            }
        });
        key = tvxstore::addSession(store);
    }
    setenv("TVX_STORE", storePath().c_str(), 1);
    TVXExtAPI::Session session;
    fuzz::expect(static_cast<bool>(session.attach(key)), "a fresh session attaches");
    for (const Search& search : searches) {
        expectAnswered(session, search, objects);
    }
    return 0;
}
