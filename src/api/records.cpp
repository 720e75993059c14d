#include "api/records.hpp"

#include <format>

namespace quorvane::api {

Json EndpointInfo::to_json() const {
    Json j = Json::object();
    j["method"] = method;
    j["path"] = path;
    j["description"] = description;
    j["auth"] = auth;
    return j;
}

Json template_response(const db::TemplateOverview& t) {
    Json j = Json::object();
    j["id"] = t.id;
    j["name"] = t.name;
    j["slug"] = t.slug;
    j["description"] = json_opt(t.description);
    j["is_default"] = t.is_default;
    j["sort_order"] = t.sort_order;
    return j;
}

std::string format_transcript_line(const db::Segment& segment) {
    const auto ms = segment.start_time_ms;
    return std::format("{} [{}:{:02}]: {}", segment.speaker_label.value_or("Unknown"), ms / 60000, (ms / 1000) % 60,
                       segment.text);
}

}  // namespace quorvane::api
