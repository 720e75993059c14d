/*
 * Turns the OpenAPI model into JSON trees. Each to_json builds one level and calls those of the
 * objects it holds, from the document through path items and operations down to schemas, while
 * keyed maps share one sorted writer. Request bodies, responses and nested records refer to
 * schemas by name. Nothing here checks that such a name is among the component schemas, so whoever
 * fills a Document has to register every name it refers to.
 */
#include "api/openapi/model.hpp"

namespace quorvane::api::openapi {
namespace {

constexpr std::string_view kSchemaPrefix = "#/components/schemas/";

template <class T>
Json map_json(const KeyedMap<T>& map) {
    Json out = Json::object();
    for (const auto* e : map.sorted()) out[e->first] = e->second.to_json();
    return out;
}

Json json_content(const std::string& schema_name) {
    return Json{{"application/json", Json{{"schema", Schema::reference(schema_name).to_json()}}}};
}

}  // namespace

Schema Schema::reference(std::string name) {
    Schema s;
    s.ref = std::move(name);
    return s;
}

Schema Schema::array_of(std::string name) {
    Schema s;
    s.type = {"array"};
    s.items.push_back(reference(std::move(name)));
    return s;
}

Schema Schema::scalar(std::string type, std::optional<std::string> format) {
    Schema s;
    s.type = {std::move(type)};
    s.format = std::move(format);
    return s;
}

Schema Schema::nullable(std::string type, std::optional<std::string> format) {
    Schema s = scalar(std::move(type), std::move(format));
    s.type.emplace_back("null");
    return s;
}

Schema Schema::object() { return scalar("object"); }

Schema& Schema::field(std::string name, Schema property) {
    // The count of type names decides. A reference has none and a plain scalar or array has one,
    // so they are required; "integer" with "null" has two and is not. `name` is copied here
    // because the next line moves it away.
    if (property.type.size() < 2) required.push_back(name);
    properties.insert(std::move(name), std::move(property));
    return *this;
}

Json Schema::to_json() const {
    Json out = Json::object();
    // A reference is written alone, so other members set beside `ref` do not reach the JSON.
    // "SessionResponse" becomes "#/components/schemas/SessionResponse".
    if (ref) {
        out["$ref"] = std::string(kSchemaPrefix) + *ref;
        return out;
    }
    // One type is written as a plain string and several as an array: scalar("integer") gives
    // "integer", nullable("integer") gives ["integer","null"].
    if (type.size() == 1)
        out["type"] = type.front();
    else if (!type.empty())
        out["type"] = type;
    if (format) out["format"] = *format;
    if (!items.empty()) out["items"] = items.front().to_json();
    if (!required.empty()) out["required"] = required;
    if (!properties.empty()) out["properties"] = map_json(properties);
    if (minimum) out["minimum"] = *minimum;
    return out;
}

Json Operation::to_json() const {
    Json out = Json::object();
    out["tags"] = tags;
    out["summary"] = summary;
    if (description) out["description"] = *description;
    out["operationId"] = operation_id;
    // The place, the required flag and the int64 schema are fixed here, so a query or text
    // parameter would need more members in Parameter.
    if (!parameters.empty()) {
        Json list = Json::array();
        for (const auto& p : parameters)
            list.push_back(Json{{"name", p.name},
                                {"in", "path"},
                                {"description", p.description},
                                {"required", true},
                                {"schema", Schema::scalar("integer", "int64").to_json()}});
        out["parameters"] = std::move(list);
    }
    if (request_body) out["requestBody"] = Json{{"content", json_content(*request_body)}, {"required", true}};
    Json responses_json = Json::object();
    for (const auto* e : responses.sorted())
        responses_json[e->first] = Json{{"description", e->second.description},
                                        {"content", json_content(e->second.schema_name)}};
    out["responses"] = std::move(responses_json);
    // The requirement names a security scheme, so "bearer" must also be a key of the components'
    // security schemes. The inner empty array is its list of scopes.
    if (bearer) out["security"] = Json::array({Json{{"bearer", Json::array()}}});
    return out;
}

std::optional<Operation>* PathItem::slot(std::string_view method) {
    if (method == "GET") return &get;
    if (method == "PUT") return &put;
    if (method == "POST") return &post;
    if (method == "DELETE") return &del;
    return nullptr;
}

void PathItem::merge(PathItem other) {
    for (auto method : {"GET", "PUT", "POST", "DELETE"}) {
        // Both slots exist because the loop uses just the four names that slot knows; a method
        // added here must be added there and in to_json too.
        auto* mine = slot(method);
        auto* theirs = other.slot(method);
        if (!*mine && *theirs) *mine = std::move(*theirs);
    }
}

Json PathItem::to_json() const {
    Json out = Json::object();
    if (get) out["get"] = get->to_json();
    if (put) out["put"] = put->to_json();
    if (post) out["post"] = post->to_json();
    if (del) out["delete"] = del->to_json();
    return out;
}

Json SecurityScheme::to_json() const {
    return Json{{"type", "http"}, {"scheme", scheme}, {"bearerFormat", bearer_format}, {"description", description}};
}

Json Document::to_json() const {
    Json out = Json::object();
    out["openapi"] = "3.1.0";
    out["info"] = Json{{"title", title}, {"description", description}, {"version", version}};
    out["paths"] = map_json(paths);
    // Without components the key is left out, whereas paths and tags are written even when empty.
    if (components) {
        Json c = Json::object();
        c["schemas"] = map_json(components->schemas);
        c["securitySchemes"] = map_json(components->security_schemes);
        out["components"] = std::move(c);
    }
    Json tag_list = Json::array();
    for (const auto& t : tags) tag_list.push_back(Json{{"name", t.name}, {"description", t.description}});
    out["tags"] = std::move(tag_list);
    return out;
}

}  // namespace quorvane::api::openapi
