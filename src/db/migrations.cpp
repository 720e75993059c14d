/*
 * Brings a database file to the current table layout, whether it is new, older or already up to
 * date. run_migrations first tries each column addition, then runs the schema batch, which creates
 * what is absent. Both steps can be repeated on an existing file without touching the values
 * stored in it.
 */
#include "db/database.hpp"

namespace quorvane::db {

namespace {

// Columns added after the first release. On a new file the tables do not exist
// yet and on an up-to-date one the columns do: both failures are expected.
constexpr const char* kColumnMigrations[] = {
    "ALTER TABLE models ADD COLUMN sha256_hash TEXT",
    "ALTER TABLE sessions ADD COLUMN transcription_duration_ms INTEGER",
    "ALTER TABLE summaries ADD COLUMN generation_duration_ms INTEGER",
    "ALTER TABLE sessions ADD COLUMN language TEXT",
};

// CREATE TABLE IF NOT EXISTS skips a table that exists, whatever its columns, so a column added
// here alone reaches only new files; older ones need an entry in kColumnMigrations too, as
// language has in both places. The UNIQUE on segments is what lets INSERT OR REPLACE find a
// segment already stored. SQLite acts on the ON DELETE clauses only while foreign key enforcement
// is on for the connection.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS settings (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS sessions (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    title TEXT NOT NULL DEFAULT 'Untitled Session',
    audio_file_path TEXT,
    duration_seconds REAL,
    sample_rate INTEGER DEFAULT 16000,
    status TEXT NOT NULL DEFAULT 'recording',
    transcription_duration_ms INTEGER,
    language TEXT,
    created_at DATETIME DEFAULT CURRENT_TIMESTAMP,
    updated_at DATETIME DEFAULT CURRENT_TIMESTAMP
);
CREATE TABLE IF NOT EXISTS segments (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    session_id INTEGER NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,
    speaker_label TEXT,
    start_time_ms INTEGER NOT NULL,
    end_time_ms INTEGER NOT NULL,
    text TEXT NOT NULL,
    confidence REAL,
    UNIQUE(session_id, start_time_ms, end_time_ms)
);
CREATE TABLE IF NOT EXISTS summary_templates (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL,
    slug TEXT NOT NULL UNIQUE,
    description TEXT,
    system_prompt TEXT NOT NULL,
    is_default INTEGER DEFAULT 0,
    sort_order INTEGER DEFAULT 0,
    created_at DATETIME DEFAULT CURRENT_TIMESTAMP,
    updated_at DATETIME DEFAULT CURRENT_TIMESTAMP
);
CREATE TABLE IF NOT EXISTS summaries (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    session_id INTEGER NOT NULL REFERENCES sessions(id) ON DELETE CASCADE,
    template_id INTEGER REFERENCES summary_templates(id) ON DELETE SET NULL,
    template_name TEXT NOT NULL,
    content TEXT NOT NULL,
    model_used TEXT,
    generation_duration_ms INTEGER,
    created_at DATETIME DEFAULT CURRENT_TIMESTAMP
);
CREATE TABLE IF NOT EXISTS models (
    id TEXT PRIMARY KEY,
    model_type TEXT NOT NULL,
    display_name TEXT NOT NULL,
    file_path TEXT,
    file_size_bytes INTEGER,
    download_url TEXT,
    sha256_hash TEXT,
    status TEXT NOT NULL DEFAULT 'available',
    is_selected INTEGER DEFAULT 0,
    metadata TEXT
);
CREATE TABLE IF NOT EXISTS api_tokens (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    token TEXT NOT NULL UNIQUE,
    client_name TEXT NOT NULL,
    client_description TEXT,
    is_active INTEGER DEFAULT 1,
    created_at DATETIME DEFAULT CURRENT_TIMESTAMP,
    last_used_at DATETIME,
    expires_at DATETIME
);
CREATE INDEX IF NOT EXISTS idx_segments_session ON segments(session_id);
CREATE INDEX IF NOT EXISTS idx_summaries_session ON summaries(session_id);
CREATE INDEX IF NOT EXISTS idx_sessions_status ON sessions(status);
CREATE INDEX IF NOT EXISTS idx_api_tokens_token ON api_tokens(token);
)sql";

}  // namespace

Status run_migrations(Database& db) {
    // Each statement gets its turn whatever happened to the one before: an older file may already
    // have sha256_hash and still lack language.
    for (const char* sql : kColumnMigrations) (void)db.execute(sql);
    // Only this batch decides the outcome. On a new file it creates the tables with the added
    // columns already in them.
    return to_result(db.execute_batch(kSchema));
}

}  // namespace quorvane::db
