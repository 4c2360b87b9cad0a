#pragma once

// The checks every JSON document of a store passes before a value of it is
// used: a bounded size and depth, and for each field its type and range,
// each failure one line that names the document and the field.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace store {

using Json = nlohmann::json;
// What stores are written with: members in the order they are set.
using OrderedJson = nlohmann::ordered_json;

// Metadata documents of real stores are a few kilobytes; a group that lists
// a whole hierarchy may hold a few megabytes.
constexpr std::size_t kMaxJsonBytes = std::size_t(16) << 20;
// Real documents nest a handful of levels deep.
constexpr int kMaxJsonDepth = 64;

// A JSON document by the name it is known by (its file), for the checks of
// its fields.
class JsonDocument {
public:
    explicit JsonDocument(std::string name) : name_(std::move(name)) {}

    const std::string& name() const { return name_; }

    // Throws StoreError "<name>: <why>".
    [[noreturn]] void fail(const std::string& why) const;

    // The document in text, which must be one JSON object.
    Json parse(const std::string& text) const;

    // A member that must be there, or nullptr for one that may be absent;
    // object must be a JSON object (what names it in messages).
    const Json& member(const Json& object, const std::string& key) const;
    const Json* optionalMember(const Json& object, const std::string& key) const;

    const Json& object(const Json& value, const std::string& what) const;
    const Json& list(const Json& value, const std::string& what, std::size_t minCount, std::size_t maxCount) const;
    std::string string(const Json& value, const std::string& what) const;
    bool boolean(const Json& value, const std::string& what) const;
    // A whole number in [low, high].
    std::int64_t integer(const Json& value, const std::string& what, std::int64_t low, std::int64_t high) const;
    std::uint64_t unsignedInteger(const Json& value, const std::string& what, std::uint64_t low,
                                  std::uint64_t high) const;
    // A finite number.
    double number(const Json& value, const std::string& what) const;
    // count whole numbers in [low, high].
    std::vector<std::uint64_t> unsignedList(const Json& value, const std::string& what, std::size_t count,
                                            std::uint64_t low, std::uint64_t high) const;
    std::vector<double> numberList(const Json& value, const std::string& what, std::size_t count) const;

private:
    std::string name_;
};

// "[64, 64, 64]", for messages.
std::string listText(const std::vector<std::uint64_t>& values);

}  // namespace store
