/*
 * Turns what a child has to report into lines of JSON, and on the parent's side folds those lines
 * back into a Verdict. Writers and reader share nothing but the key names, so a key changed in one
 * must change in the other. Difference records must precede the end record, whose count is
 * compared with those read so far.
 */
#include "Verdicts.h"

#include <nlohmann/json.hpp>
#include <random>
#include <sstream>

namespace qelext::validate {

namespace {

std::string line(const nlohmann::json& record)
{
    // Texts from the plug-in need not be UTF-8; ensure_ascii keeps the line one line whatever they hold.
    return record.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace) + '\n';
}

// Presence is tested before indexing, because operator[] on a const json requires the key to
// exist, and the type before get, which throws on anything but a string.
bool isText(const nlohmann::json& record, const char* key, const std::string& expected)
{
    return record.contains(key) && record[key].is_string() && record[key].get<std::string>() == expected;
}

}  // namespace

std::string differenceRecord(const std::string& difference)
{
    return line({{"difference", difference}});
}

std::string refusedRecord(const std::string& sentence)
{
    return line({{"refused", sentence}});
}

std::string memoryRecord()
{
    return line({{"memory", "limit reached"}});
}

std::string endRecord(const std::string& caseName, const std::string& token, std::size_t differences)
{
    return line({{"end", caseName}, {"token", token}, {"differences", differences}});
}

Verdict readVerdict(const std::string& channel, const std::string& caseName, const std::string& token)
{
    Verdict verdict;
    std::istringstream lines(channel);
    for (std::string text; std::getline(lines, text);) {
        // With exceptions off, a line that does not parse, such as a torn last one, gives a
        // discarded value, which is no object and counts as strange.
        const nlohmann::json record = nlohmann::json::parse(text, nullptr, false);
        // Nothing of this child's follows its verdict.
        if (verdict.ended || !record.is_object() || record.size() == 0) {
            ++verdict.strangeLines;
            continue;
        }
        // After two differences, an end record that says 3 does not match: it counts as strange
        // and ended stays false.
        if (isText(record, "end", caseName) && isText(record, "token", token) &&
            record.contains("differences") && record["differences"].is_number_unsigned() &&
            record["differences"].get<std::size_t>() == verdict.differences.size()) {
            verdict.ended = true;
        } else if (record.contains("difference") && record["difference"].is_string()) {
            verdict.differences.push_back(record["difference"].get<std::string>());
        } else if (record.contains("refused") && record["refused"].is_string()) {
            verdict.refused = record["refused"].get<std::string>();
        } else if (record.contains("memory")) {
            verdict.overMemory = true;
        } else {
            ++verdict.strangeLines;
        }
    }
    return verdict;
}

std::string freshToken()
{
    std::random_device source;
    static const char kHex[] = "0123456789abcdef";
    std::string token;
    for (int i = 0; i < 8; ++i) {
        // Eight draws of 16 bits, four digits each with the highest first and leading zeros kept,
        // give 32 characters.
        const unsigned bits = source() & 0xFFFFU;
        for (int shift = 12; shift >= 0; shift -= 4) {
            token += kHex[(bits >> shift) & 0xFU];
        }
    }
    return token;
}

}  // namespace qelext::validate
