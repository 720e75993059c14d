/*
 * Refuses names that could leave a folder; "a..b" fails too, since ".." is matched anywhere.
 */
#include "platform/file_names.hpp"

namespace quorvane::platform {

bool is_plain_file_name(std::string_view name) {
    return !name.empty() && name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos &&
           name.find("..") == std::string_view::npos && name != ".";
}

}  // namespace quorvane::platform
