// Sessions interrupted by a crash are mended by the real start-up.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "api/launch.hpp"
#include "app/startup.hpp"
#include "audio/wav/repair.hpp"
#include "db/sessions.hpp"
#include "logging/log.hpp"
#include "support/headless_app_handle.hpp"
#include "support/temp_dir.hpp"
#include "audio/wav/reader.hpp"

namespace quorvane::app {
namespace {

namespace fs = std::filesystem;
using test::HeadlessAppHandle;

// What a recorder leaves when the process dies: the canonical header with both
// lengths still zero, then the frames it managed to write.
void write_unfinished_wav(const fs::path& path, std::uint32_t frames, std::size_t extra_bytes = 0) {
    // Writes the lowest byte first, as WAV requires, whatever the byte order of the machine: 16000
    // (0x3E80) becomes 80 3E 00 00.
    auto put32 = [](std::ofstream& o, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) o.put(static_cast<char>(v >> (8 * i)));
    };
    auto put16 = [](std::ofstream& o, std::uint16_t v) {
        o.put(static_cast<char>(v));
        o.put(static_cast<char>(v >> 8));
    };
    std::ofstream o(path, std::ios::binary);
    o.write("RIFF", 4);
    // This length sits at offset 4 and the data length at offset 40. Samples start at offset 44.
    put32(o, 0);
    o.write("WAVEfmt ", 8);
    put32(o, 16);
    put16(o, 1);
    put16(o, 2);
    put32(o, 16000);
    // A frame is two 16-bit channels, so 4 bytes, which gives 64000 bytes per second.
    put32(o, 16000 * 4);
    put16(o, 4);
    put16(o, 16);
    o.write("data", 4);
    put32(o, 0);
    // The left channel counts up and the right one counts down, so the two differ in every frame
    // after the first.
    for (std::uint32_t i = 0; i < frames; ++i) {
        put16(o, static_cast<std::uint16_t>(i));
        put16(o, static_cast<std::uint16_t>(-static_cast<int>(i)));
    }
    for (std::size_t i = 0; i < extra_bytes; ++i) o.put('\x7f');
}

std::uint32_t u32_at(const fs::path& path, std::size_t offset) {
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    // Starts as zeros, so a read past the end of the file gives 0.
    unsigned char b[4]{};
    in.read(reinterpret_cast<char*>(b), 4);
    return b[0] | b[1] << 8 | b[2] << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

// Builds a data folder as a crash would leave it, then runs the app's start-up on it. The paths
// depend on each other, so their declaration order matters.
class CrashRecovery : public ::testing::Test {
protected:
    test::TempDir dir;
    fs::path data = dir.path() / "com.quorvane.app";
    fs::path recordings = data / "recordings";

    void TearDown() override { logging::reset(); }

    // Uses EXPECT because ASSERT cannot be used in a function that returns a value. A missing
    // audio path is stored as NULL.
    std::int64_t add(db::Database& db, std::string_view status, std::optional<std::string> audio) {
        EXPECT_TRUE(db.execute("INSERT INTO sessions (title, status, audio_file_path, created_at) VALUES "
                               "('Recording x', ?1, ?2, '2026-03-01T10:00:00+01:00')",
                               status, audio));
        return db.last_insert_rowid();
    }

    std::shared_ptr<AppState> start() {
        auto app = std::make_shared<HeadlessAppHandle>(data);
        auto state = run_startup(app, api::api_control(), [&](auto s) { app->set_state(s); });
        // A start-up error becomes an exception, which GoogleTest reports as a failure of the
        // running test.
        if (!state) throw std::runtime_error(state.error().message);
        return *state;
    }
};

TEST_F(CrashRecovery, InterruptedSessionsAreSettledAndRecordedAudioIsKept) {
    fs::create_directories(recordings);
    constexpr std::uint32_t kFrames = 24000;  // 1.5 s
    // Three bytes are less than the four of a frame, so they can never form a whole one.
    write_unfinished_wav(recordings / "recording_a.wav", kFrames, 3);  // and a partial frame
    write_unfinished_wav(dir.path() / "outside.wav", 100);
    std::ofstream(recordings / "recording_garbage.wav") << "not a wav";
    write_unfinished_wav(recordings / "recording_done.wav", 10);

    std::int64_t kept, missing, no_path, escaping, garbage, transcribing, done;
    {
        auto db = db::Database::open(data);
        ASSERT_TRUE(db);
        // The tables must exist before rows can be added. The block then closes this connection
        // before start-up opens its own.
        ASSERT_TRUE(db::run_migrations(*db));
        kept = add(*db, "recording", "recording_a.wav");
        missing = add(*db, "recording", "recording_gone.wav");
        no_path = add(*db, "recording", std::nullopt);
        // From the recordings folder, two levels up is the temporary folder, so this path leads to
        // the valid file written above and must still be refused.
        escaping = add(*db, "recording", "../../outside.wav");
        garbage = add(*db, "recording", "recording_garbage.wav");
        transcribing = add(*db, "transcribing", "recording_done.wav");
        done = add(*db, "completed", "recording_done.wav");
        // The file's 10 frames would give a far shorter duration, so an unchanged 0.25 shows that
        // completed sessions are not measured again.
        ASSERT_TRUE(db->execute("UPDATE sessions SET duration_seconds = 0.25 WHERE id = ?1", done));
    }

    auto state = start();
    auto db = state->db.lock();
    auto status = [&](std::int64_t id) { return *db::query_session_status(**db, id); };
    EXPECT_EQ(status(kept), "completed");
    EXPECT_EQ(*db::get_session_duration(**db, kept), 1.5);
    // An interrupted transcription ends as an error even though its audio file exists.
    for (auto id : {missing, no_path, escaping, garbage, transcribing}) EXPECT_EQ(status(id), "error") << id;
    EXPECT_EQ(status(done), "completed");
    EXPECT_EQ(*db::get_session_duration(**db, done), 0.25);

    // The mended header describes every whole frame; the partial one is gone.
    auto path = recordings / "recording_a.wav";
    // 24000 frames make 96000 bytes of audio, so the file must be 96044 bytes long. The RIFF
    // length leaves out its own first 8 bytes and is 96036.
    EXPECT_EQ(fs::file_size(path), 44u + kFrames * 4);
    EXPECT_EQ(u32_at(path, 4), 36u + kFrames * 4);
    EXPECT_EQ(u32_at(path, 40), kFrames * 4);
    auto reader = audio::WavReader::open(path);
    ASSERT_TRUE(reader) << reader.error().text();
    // Samples are counted over both channels: 48000 for 24000 frames.
    EXPECT_EQ(reader->sample_count(), kFrames * 2);
    EXPECT_EQ(reader->spec().sample_rate, 16000u);

    // Files the sessions must not reach stay as they were.
    EXPECT_EQ(u32_at(dir.path() / "outside.wav", 40), 0u);
    EXPECT_TRUE(fs::exists(recordings / "recording_garbage.wav"));
    EXPECT_EQ(u32_at(recordings / "recording_done.wav", 40), 0u);
}

TEST_F(CrashRecovery, RepairWalksPastExtraChunks) {
    // A header with a LIST chunk between format and data, and an empty recording.
    fs::create_directories(dir.path());
    auto path = dir.path() / "extra.wav";
    write_unfinished_wav(path, 0);
    std::string bytes;
    {
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    // The length is given because the literal contains zero bytes, at which the string would
    // otherwise end. It adds up as 4 for the name, 4 for the size, 5 of content and 1 of padding
    // that the size does not count.
    std::string list("LIST\x05\0\0\0abcde\0", 14);  // odd size, padded
    // Offset 36 is where "data" starts: 12 bytes of RIFF header plus 24 of format chunk.
    bytes.insert(36, list);
    bytes.append(std::string(8, '\x01'));  // two frames
    // The temporary stream closes at the end of this statement, so the repair sees the complete
    // file.
    std::ofstream(path, std::ios::binary) << bytes;

    auto repaired = audio::repair_wav_lengths(path);
    ASSERT_TRUE(repaired) << repaired.error();
    EXPECT_EQ(repaired->frames, 2u);
    // The added chunk moves the data length from offset 40 to 54. A repair that wrote to the fixed
    // offset would damage the LIST chunk instead.
    EXPECT_EQ(u32_at(path, 36 + 14 + 4), 8u);
    EXPECT_EQ(u32_at(path, 4), fs::file_size(path) - 8);

    std::ofstream(dir.path() / "short.wav") << "RIFF";
    EXPECT_FALSE(audio::repair_wav_lengths(dir.path() / "short.wav"));
}

}  // namespace
}  // namespace quorvane::app
