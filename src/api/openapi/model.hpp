#pragma once
// The small OpenAPI document model the API describes itself with. Maps are
// kept as keyed lists and always written in byte order of their keys, so the
// order of insertion never shows in the text; absent optional members are
// left out of the JSON, never written as null.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "json.hpp"

namespace quorvane::api::openapi {

// A map keyed by text: inserting under a present key replaces its value.
template <class T>
class KeyedMap {
public:
    void insert(std::string key, T value) {
        for (auto& [k, v] : entries_)
            if (k == key) {
                v = std::move(value);
                return;
            }
        entries_.emplace_back(std::move(key), std::move(value));
    }
    T* find(std::string_view key) {
        for (auto& [k, v] : entries_)
            if (k == key) return &v;
        return nullptr;
    }
    bool empty() const { return entries_.empty(); }
    // Entries in ascending byte order of their keys (a prefix sorts first).
    std::vector<const std::pair<std::string, T>*> sorted() const {
        std::vector<const std::pair<std::string, T>*> out;
        for (const auto& e : entries_) out.push_back(&e);
        std::ranges::sort(out, [](auto* a, auto* b) { return a->first < b->first; });
        return out;
    }

private:
    std::vector<std::pair<std::string, T>> entries_;
};

// One schema: a reference, an array, or an object/scalar schema.
struct Schema {
    std::optional<std::string> ref;  // the component name referred to
    std::vector<std::string> type;   // one name, or the name and "null"
    std::optional<std::string> format;
    std::vector<Schema> items;  // the one element schema of an array
    std::vector<std::string> required;
    KeyedMap<Schema> properties;
    std::optional<std::int64_t> minimum;

    static Schema reference(std::string name);
    static Schema array_of(std::string name);
    static Schema scalar(std::string type, std::optional<std::string> format = std::nullopt);
    static Schema nullable(std::string type, std::optional<std::string> format = std::nullopt);
    static Schema object();
    // Adds a property; a non-nullable scalar, array or reference is required.
    Schema& field(std::string name, Schema property);

    Json to_json() const;
};

using SchemaPairs = std::vector<std::pair<std::string, Schema>>;

struct Parameter {
    std::string name;
    std::string description;
};

struct Response {
    std::string description;
    std::string schema_name;
};

struct Operation {
    std::vector<std::string> tags;
    std::string summary;
    std::optional<std::string> description;
    std::string operation_id;
    std::vector<Parameter> parameters;  // integer path parameters, all required
    std::optional<std::string> request_body;  // required JSON body's schema name
    KeyedMap<Response> responses;             // by three-digit status
    bool bearer = true;

    Json to_json() const;
};

struct PathItem {
    std::optional<Operation> get, put, post, del;

    // The operation slot of an upper-case method name, or nullptr.
    std::optional<Operation>* slot(std::string_view method);
    // Fills this item's empty slots from `other`; filled ones are kept.
    void merge(PathItem other);
    Json to_json() const;
};

struct Tag {
    std::string name;
    std::string description;
};

struct SecurityScheme {
    std::string scheme;
    std::string bearer_format;
    std::string description;

    Json to_json() const;
};

struct Components {
    KeyedMap<Schema> schemas;
    KeyedMap<SecurityScheme> security_schemes;
};

struct Document {
    std::string title;
    std::string description;
    std::string version;
    KeyedMap<PathItem> paths;
    std::optional<Components> components;
    std::vector<Tag> tags;

    Json to_json() const;
};

}  // namespace quorvane::api::openapi
