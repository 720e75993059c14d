#pragma once
// Component schemas of the API's request and response records, the records
// each one nests, and which records every operation refers to.
#include <string_view>

#include "api/openapi/model.hpp"

namespace quorvane::api::openapi {

// The records in the order they are registered, each with its schema builder
// and the pairs of the records it nests.
struct RecordSchema {
    std::string_view name;
    Schema (*schema)();
    void (*nested)(SchemaPairs&);
};
const std::vector<RecordSchema>& record_schemas();

// Appends (name, schema) for the record and then its nested records.
void append_record(SchemaPairs& out, std::string_view name);

}  // namespace quorvane::api::openapi
