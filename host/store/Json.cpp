/*
 * Parses a document within its size and depth limits, then hands out fields through checks that
 * either return a value of the right type and range or throw. Each check reports through fail,
 * which puts the document's name before the reason. Callers usually find a member first and pass
 * it to a typed check; the list checks build on those for single values. Members and checked
 * objects or lists come back as references or pointers into the parsed document, so it must stay
 * alive while they are used.
 */
#include "store/Json.h"

#include <cmath>

#include "store/StoreError.h"

namespace store {

void JsonDocument::fail(const std::string& why) const { throw StoreError(name_ + ": " + why); }

Json JsonDocument::parse(const std::string& text) const {
    // Tested before parsing, so that an oversized text costs no parse; the shift turns bytes into
    // MiB, here 16.
    if (text.size() > kMaxJsonBytes) fail("more than " + std::to_string(kMaxJsonBytes >> 20) + " MiB of metadata");
    // The callback sees every value as it is parsed; one nested too deeply
    // stops the parse before it can take memory.
    const Json::parser_callback_t depthCheck = [this](int depth, Json::parse_event_t, Json&) {
        if (depth > kMaxJsonDepth) fail("JSON nested more than " + std::to_string(kMaxJsonDepth) + " levels deep");
        return true;
    };
    Json document;
    try {
        document = Json::parse(text, depthCheck);
    } catch (const Json::exception& e) {
        const std::string what = e.what();
        // The library's messages start with an identifier in brackets, such as
        // "[json.exception.parse_error.101] "; only the text after it is kept, or the whole
        // message if there is none.
        const std::size_t detail = what.find("] ");
        fail("not valid JSON (" + (detail == std::string::npos ? what : what.substr(detail + 2)) + ")");
    }
    if (!document.is_object()) fail("not a JSON object");
    return document;
}

const Json& JsonDocument::member(const Json& object, const std::string& key) const {
    const Json* found = optionalMember(object, key);
    if (!found) fail("no \"" + key + "\"");
    return *found;
}

// A member that is present but null is found, so callers that allow null must test for it
// themselves.
const Json* JsonDocument::optionalMember(const Json& object, const std::string& key) const {
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

const Json& JsonDocument::object(const Json& value, const std::string& what) const {
    if (!value.is_object()) fail(what + " must be a JSON object");
    return value;
}

const Json& JsonDocument::list(const Json& value, const std::string& what, std::size_t minCount,
                               std::size_t maxCount) const {
    if (!value.is_array()) fail(what + " must be a list");
    // Both bounds are inclusive. Equal bounds shorten the message: "has 2 entries, not 3" instead
    // of "not 1 to 3".
    if (value.size() < minCount || value.size() > maxCount)
        fail(what + " has " + std::to_string(value.size()) + " entries, not " +
             (minCount == maxCount ? std::to_string(minCount)
                                   : std::to_string(minCount) + " to " + std::to_string(maxCount)));
    return value;
}

std::string JsonDocument::string(const Json& value, const std::string& what) const {
    if (!value.is_string()) fail(what + " must be a string");
    return value.get<std::string>();
}

bool JsonDocument::boolean(const Json& value, const std::string& what) const {
    if (!value.is_boolean()) fail(what + " must be true or false");
    return value.get<bool>();
}

// The parser stores whole numbers without a minus sign as unsigned and negative ones as signed, so
// each kind is compared in its own type. A number written as 3.0 is a float and is refused, even
// when 3 is allowed.
std::int64_t JsonDocument::integer(const Json& value, const std::string& what, std::int64_t low,
                                   std::int64_t high) const {
    const std::string rule = low == high ? " must be " + std::to_string(low)
                                         : " must be a whole number from " + std::to_string(low) + " to " +
                                               std::to_string(high);
    if (value.is_number_unsigned()) {
        const std::uint64_t v = value.get<std::uint64_t>();
        // Neither bound is cast while negative: a low of -1 would become 2^64 - 1 and refuse
        // nearly everything. A low of 0 or less needs no test, as v cannot be below it. Once v is
        // at most high, it also fits the signed result.
        if (high < 0 || v > std::uint64_t(high) || (low > 0 && v < std::uint64_t(low))) fail(what + rule);
        return std::int64_t(v);
    }
    if (!value.is_number_integer()) fail(what + rule);
    const std::int64_t v = value.get<std::int64_t>();
    if (v < low || v > high) fail(what + rule);
    return v;
}

std::uint64_t JsonDocument::unsignedInteger(const Json& value, const std::string& what, std::uint64_t low,
                                            std::uint64_t high) const {
    // A negative number is refused by its stored type, so it never wraps to a large unsigned
    // value.
    if (!value.is_number_unsigned() || value.get<std::uint64_t>() < low || value.get<std::uint64_t>() > high)
        fail(what + " must be a whole number from " + std::to_string(low) + " to " + std::to_string(high));
    return value.get<std::uint64_t>();
}

// Whole numbers pass too, and are converted to double.
double JsonDocument::number(const Json& value, const std::string& what) const {
    if (!value.is_number() || !std::isfinite(value.get<double>())) fail(what + " must be a finite number");
    return value.get<double>();
}

// The list must have exactly count entries, so callers can index the result up to count without a
// further check.
std::vector<std::uint64_t> JsonDocument::unsignedList(const Json& value, const std::string& what, std::size_t count,
                                                      std::uint64_t low, std::uint64_t high) const {
    list(value, what, count, count);
    std::vector<std::uint64_t> values;
    for (const Json& entry : value) values.push_back(unsignedInteger(entry, "each of " + what, low, high));
    return values;
}

std::vector<double> JsonDocument::numberList(const Json& value, const std::string& what, std::size_t count) const {
    list(value, what, count, count);
    std::vector<double> values;
    for (const Json& entry : value) values.push_back(number(entry, "each of " + what));
    return values;
}

std::string listText(const std::vector<std::uint64_t>& values) {
    std::string text = "[";
    for (std::size_t i = 0; i < values.size(); ++i) text += (i ? ", " : "") + std::to_string(values[i]);
    return text + "]";
}

}  // namespace store
