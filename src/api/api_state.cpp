#include "api/api_state.hpp"

namespace quorvane::api {

ApiState make_api_state(core::AppHandlePtr app, db::Database writer) {
    auto readers = std::make_shared<db::ReaderPool>(writer.data_dir());
    return ApiState{std::move(app), std::make_shared<core::Guarded<db::Database>>(std::move(writer)),
                    std::move(readers)};
}

std::expected<db::PooledReader, std::string> read_connection(const ApiState& state) {
    if (state.db->is_poisoned()) return std::unexpected(std::string(core::kPoisonedLockText));
    auto reader = state.readers->borrow();
    if (!reader) return std::unexpected(reader.error().text());
    return std::move(*reader);
}

}  // namespace quorvane::api
