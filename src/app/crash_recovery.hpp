#pragma once
// Sessions that a crash or kill interrupted would otherwise stay "recording" or
// "transcribing" for ever. Run once at start-up, after the migrations, before
// anything can record or transcribe.
#include <filesystem>

#include "db/database.hpp"

namespace quorvane::app {

// A session left "transcribing" becomes "error". A session left "recording"
// keeps what reached its WAV file: the header lengths are mended from the file
// length and the session becomes "completed" with that duration; without a
// usable file it becomes "error". Failures are logged; start-up goes on.
void recover_interrupted_sessions(db::Database& db, const std::filesystem::path& data_dir);

}  // namespace quorvane::app
