// The local API's shared answers.
#include "api/replies.hpp"

#include "storage/storage_fixture.hpp"

namespace quorvane {
namespace {

class ApiReplies : public test::StorageTest {};

TEST_F(ApiReplies, SessionRecordOrNotFound) {
    const auto id = add_session("Planning");
    auto found = api::find_session_response(db, id);
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, db::get_session_response(db, id).value());
    EXPECT_EQ(api::find_session_response(db, 999).error(), (api::StatusReply{404, "Session not found"}));
    // A row the record cannot be read from is not found either.
    exec("UPDATE sessions SET updated_at = NULL WHERE id = ?1", id);
    EXPECT_EQ(api::find_session_response(db, id).error(), (api::StatusReply{404, "Session not found"}));
}

TEST(ApiRepliesFixed, PoisonedLock) {
    EXPECT_EQ(api::poisoned_lock_response(), (api::StatusReply{500, "poisoned lock: another task failed inside"}));
}

}  // namespace
}  // namespace quorvane
