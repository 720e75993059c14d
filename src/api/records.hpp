#pragma once
// The JSON records of the local API that are its own: the route catalogue
// entry, the template record, the transcript line and the status of the API
// that the control commands answer with. Every record is one compact object,
// keys in a fixed order, every key present, absent values as null.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/api_server.hpp"
#include "db/segments.hpp"
#include "db/templates.hpp"
#include "json.hpp"

namespace quorvane::api {

struct EndpointInfo {
    std::string_view method;
    std::string_view path;
    std::string_view description;
    bool auth = true;

    Json to_json() const;
};

// What the control commands answer: whether a server runs, its port, the active token.
using core::api_server_status_json;

// A template without its prompt.
Json template_response(const db::TemplateOverview& t);

// "{speaker} [{minutes}:{seconds:02}]: {text}", the speaker "Unknown" when absent.
std::string format_transcript_line(const db::Segment& segment);

}  // namespace quorvane::api
