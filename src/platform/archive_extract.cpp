/*
 * Streams an archive entry by entry from a libarchive reader into a libarchive disk writer.
 * extract_archive checks the entry's name and link target, limits its mode, puts its path under
 * dest, then writes header, data and finish in that order. A refusal or a result below
 * ARCHIVE_WARN ends the run; mere warnings let it go on. Entries are written as they are read, so
 * those before a failing one are already on disk.
 */
#include "platform/archive_extract.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <format>
#include <memory>
#include <string>

namespace quorvane::platform {
namespace {

namespace fs = std::filesystem;

using Reader = std::unique_ptr<archive, decltype(&archive_read_free)>;
using Writer = std::unique_ptr<archive, decltype(&archive_write_free)>;

// The message may be null, which std::string must not be built from. The copy also outlives the
// handle, which is freed when extract_archive returns.
std::string error_of(archive* a) {
    const char* text = archive_error_string(a);
    return text != nullptr ? text : "unknown archive error";
}

// A relative path without "..": it names something inside the folder.
bool stays_inside(const fs::path& relative) {
    if (relative.empty() || relative.is_absolute() || relative.has_root_name() || relative.has_root_directory())
        return false;
    // Whole components are compared: "a..b" passes, while "a/../b" is refused even though it would
    // resolve inside.
    for (const auto& part : relative)
        if (part == "..") return false;
    return true;
}

// A symbolic link may only point down: relative and without "..". Then any
// path through such links, however chained, still resolves inside the folder.
bool link_stays_inside(const fs::path& target) { return stays_inside(target); }

// The block belongs to the reader and lasts until its next read, so it is written at once. The
// offset goes along because a sparse file's blocks can leave gaps.
TextResult<void> copy_data(archive* in, archive* out) {
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    for (;;) {
        const int r = archive_read_data_block(in, &block, &size, &offset);
        if (r == ARCHIVE_EOF) return {};
        if (r < ARCHIVE_WARN) return fail_text(error_of(in));
        if (archive_write_data_block(out, block, size, offset) < ARCHIVE_WARN) return fail_text(error_of(out));
    }
}

}  // namespace

TextResult<void> extract_archive(const fs::path& archive_path, const fs::path& dest) {
    Reader in(archive_read_new(), &archive_read_free);
    Writer out(archive_write_disk_new(), &archive_write_free);
    if (!in || !out) return fail_text("out of memory");
    archive_read_support_format_all(in.get());
    archive_read_support_filter_all(in.get());
    // Entries are checked below against the folder; libarchive's own link check
    // would also refuse links in the folder's path above it, which a user's
    // data folder may well have.
    archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_UNLINK);
    archive_write_disk_set_standard_lookup(out.get());

    if (archive_read_open_filename(in.get(), archive_path.c_str(), 64 * 1024) != ARCHIVE_OK)
        return fail_text(error_of(in.get()));

    for (;;) {
        archive_entry* entry = nullptr;
        const int r = archive_read_next_header(in.get(), &entry);
        if (r == ARCHIVE_EOF) break;
        if (r < ARCHIVE_WARN) return fail_text(error_of(in.get()));

        const char* raw_name = archive_entry_pathname(entry);
        const fs::path name = raw_name != nullptr ? fs::path(raw_name) : fs::path();
        // Has to come before the join with dest below: operator/ drops its left side when the
        // right one is absolute. An entry without a name arrives as an empty path and is refused
        // too.
        if (!stays_inside(name)) return fail_text(std::format("archive entry {} leaves the folder", name.string()));
        if (const char* hard = archive_entry_hardlink(entry)) {
            if (!stays_inside(hard)) return fail_text(std::format("archive entry {} links outside the folder", name.string()));
            // A hard link names another entry of the archive, so its target needs dest in front as
            // well. A symbolic link's text stays unchanged, since it is resolved from the link's
            // own folder.
            archive_entry_set_hardlink(entry, (dest / hard).c_str());
        }
        if (archive_entry_filetype(entry) == AE_IFLNK) {
            const char* target = archive_entry_symlink(entry);
            if (target == nullptr || !link_stays_inside(target))
                return fail_text(std::format("archive entry {} links outside the folder", name.string()));
        }
        // No set-id bits from a downloaded archive.
        archive_entry_set_perm(entry, archive_entry_perm(entry) & 0777);
        archive_entry_set_pathname(entry, (dest / name).c_str());

        if (archive_write_header(out.get(), entry) < ARCHIVE_WARN) return fail_text(error_of(out.get()));
        // An entry's size can be unset in its header, so regular files are copied whatever it
        // says; an empty one meets ARCHIVE_EOF at once.
        if (archive_entry_size(entry) > 0 || archive_entry_filetype(entry) == AE_IFREG)
            if (auto copied = copy_data(in.get(), out.get()); !copied) return copied;
        if (archive_write_finish_entry(out.get()) < ARCHIVE_WARN) return fail_text(error_of(out.get()));
    }
    // Closing does work put off to the end, such as folder times, and its failure would go unseen
    // if only the deleter ran.
    if (archive_write_close(out.get()) < ARCHIVE_WARN) return fail_text(error_of(out.get()));
    return {};
}

}  // namespace quorvane::platform
