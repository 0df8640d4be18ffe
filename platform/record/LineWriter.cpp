#include "LineWriter.h"

#include <exception>

namespace qelext::record {

void appendDecimal(std::string& out, std::uint64_t value)
{
    char digits[20];
    std::size_t count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (count > 0) {
        out += digits[--count];
    }
}

void LineWriter::outside(std::string_view text)
{
    item();
    out_ += '"';
    if (keys_ == nullptr || keys_->empty()) {
        writeEscaped(out_, text);
    } else {
        cleared_ = writeHidden(out_, text, *keys_) && cleared_;
    }
    out_ += '"';
}

void LineWriter::number(std::int64_t value)
{
    item();
    if (value < 0) {
        out_ += '-';
        appendDecimal(out_, ~static_cast<std::uint64_t>(value) + 1);
    } else {
        appendDecimal(out_, static_cast<std::uint64_t>(value));
    }
}

void LineWriter::number(std::uint64_t value)
{
    item();
    appendDecimal(out_, value);
}

void LineWriter::value(const nlohmann::json& json, bool fromOutside)
{
    switch (json.type()) {
        case nlohmann::json::value_t::object:
            openObject();
            for (auto member = json.begin(); member != json.end(); ++member) {
                name(member.key());
                value(*member, fromOutside);
            }
            closeObject();
            return;
        case nlohmann::json::value_t::array:
            openArray();
            for (const nlohmann::json& element : json) {
                value(element, fromOutside);
            }
            closeArray();
            return;
        case nlohmann::json::value_t::string: {
            const std::string& text = json.get_ref<const std::string&>();
            if (fromOutside) {
                outside(text);
            } else {
                ours(text);
            }
            return;
        }
        case nlohmann::json::value_t::boolean: boolean(json.get<bool>()); return;
        case nlohmann::json::value_t::number_integer: number(json.get<std::int64_t>()); return;
        case nlohmann::json::value_t::number_unsigned: number(json.get<std::uint64_t>()); return;
        case nlohmann::json::value_t::null:
            item();
            out_ += "null";
            return;
        default:  // a fraction, or what no line holds: as the library writes it
            item();
            out_ += lineText(json);
            return;
    }
}

void writeResult(LineWriter& writer, const TVXExtAPI::Result& result)
{
    writer.openObject();
    writer.name("message");
    writer.outside(result.message);
    writer.name("status");
    writer.number(result.status);
    writer.name("succeeded");
    writer.boolean(static_cast<bool>(result));
    writer.closeObject();
}

void writeCheckInInputs(LineWriter& writer, const std::string& objectId, bool keepCheckedOut,
                        const std::string& versionMode, bool versionModeIsLibraryConstant,
                        const std::string& comment, const TVXExtAPI::AttributeList& attributes)
{
    writer.openObject();
    writer.name("attributes");
    writer.openArray();
    for (const auto& [name, value] : attributes) {
        writer.openArray();
        writer.outside(name);
        writer.outside(value);
        writer.closeArray();
    }
    writer.closeArray();
    writer.name("comment");
    writer.outside(comment);
    writer.name("keepCheckedOut");
    writer.boolean(keepCheckedOut);
    writer.name("objectId");
    writer.outside(objectId);
    writer.name("versionMode");
    if (versionModeIsLibraryConstant) {
        writer.ours(versionMode);
    } else {
        writer.outside(versionMode);
    }
    writer.name("versionModeIsLibraryConstant");
    writer.boolean(versionModeIsLibraryConstant);
    writer.closeObject();
}

void writeSearchInputs(LineWriter& writer, const std::vector<std::string>& attributes,
                       const std::vector<TVXExtAPI::Restriction>& restrictions, std::size_t rowsOnEntry)
{
    writer.openObject();
    writer.name("attributes");
    writer.openArray();
    for (const std::string& attribute : attributes) {
        writer.outside(attribute);
    }
    writer.closeArray();
    writer.name("restrictions");
    writer.openArray();
    for (const TVXExtAPI::Restriction& restriction : restrictions) {
        writer.openObject();
        writer.name("attribute");
        writer.outside(restriction.attribute);
        writer.name("pattern");
        writer.boolean(restriction.pattern);
        writer.name("value");
        writer.outside(restriction.value);
        writer.closeObject();
    }
    writer.closeArray();
    writer.name("rowsOnEntry");
    writer.number(static_cast<std::uint64_t>(rowsOnEntry));
    writer.closeObject();
}

void writeRowOutputs(LineWriter& writer, const std::vector<TVXExtAPI::SearchResultRow>& rows,
                     std::size_t first)
{
    writer.openObject();
    writer.name("rows");
    writer.openArray();
    for (std::size_t at = first; at < rows.size(); ++at) {
        const TVXExtAPI::SearchResultRow& row = rows[at];
        writer.openObject();
        writer.name("objectId");
        writer.outside(row.objectId);
        writer.name("properties");
        writer.openArray();
        for (const TVXExtAPI::Property& property : row.properties) {
            // A property's further members are the library's own, which no caller reads.
            writer.openObject();
            writer.name("name");
            writer.outside(property.name);
            writer.name("value");
            writer.outside(property.value);
            writer.closeObject();
        }
        writer.closeArray();
        writer.closeObject();
    }
    writer.closeArray();
    writer.closeObject();
}

void writeThrown(LineWriter& writer)
{
    writer.openObject();
    writer.name("kind");
    try {
        // cppcheck-suppress rethrowNoCurrentException ; only ever called inside a handler
        throw;
    } catch (const std::exception& error) {
        writer.ours("standard");
        writer.name("what");
        writer.outside(error.what());
    } catch (...) {
        writer.ours("foreign");
    }
    writer.closeObject();
}

void writeLine(LineWriter& writer, const nlohmann::json& line)
{
    if (!line.is_object()) {
        writer.value(line, true);
        return;
    }
    // Searched as hideKeys searches it.
    const OwnTexts own(line);
    writer.openObject();
    for (auto member = line.begin(); member != line.end(); ++member) {
        const std::string& name = member.key();
        writer.name(name);
        if (OwnTexts::isOwnMember(name)) {
            writer.value(*member, false);
            continue;
        }
        if (!OwnTexts::holdsOwnFields(name) || !member->is_object()) {
            writer.value(*member, true);
            continue;
        }
        writer.openObject();
        for (auto field = member->begin(); field != member->end(); ++field) {
            writer.name(field.key());
            writer.value(*field, !own.isOwnField(name, field.key()));
        }
        writer.closeObject();
    }
    writer.closeObject();
}

}  // namespace qelext::record
