/*
 * Builds an archive with libarchive by writing a header for each entry in the order given,
 * followed by the bytes of non-empty files. Paths and link targets are passed on without any
 * checking, and a libarchive failure becomes an exception carrying its message.
 */
#include "support/archive_builder.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <stdexcept>

namespace quorvane::test {

void write_archive(const std::filesystem::path& out, const std::vector<ArchiveEntry>& entries, ArchiveFormat format) {
    std::unique_ptr<archive, decltype(&archive_write_free)> a(archive_write_new(), &archive_write_free);
    // libarchive's codes fall with severity, so warnings pass and only failed or fatal results
    // throw.
    auto check = [&](int rc) {
        if (rc < ARCHIVE_WARN) throw std::runtime_error(archive_error_string(a.get()));
    };
    if (format == ArchiveFormat::Zip) {
        check(archive_write_set_format_zip(a.get()));
    } else {
        check(archive_write_set_format_pax_restricted(a.get()));
        check(archive_write_add_filter_gzip(a.get()));
    }
    check(archive_write_open_filename(a.get(), out.c_str()));
    for (const auto& e : entries) {
        std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(), &archive_entry_free);
        archive_entry_set_pathname(entry.get(), e.path.c_str());
        archive_entry_set_perm(entry.get(), e.mode);
        switch (e.kind) {
            case ArchiveEntry::Kind::File:
                archive_entry_set_filetype(entry.get(), AE_IFREG);
                // The size has to be known before the header is written, because the header
                // records it and limits the data that follows.
                archive_entry_set_size(entry.get(), static_cast<la_int64_t>(e.content.size()));
                break;
            case ArchiveEntry::Kind::Directory: archive_entry_set_filetype(entry.get(), AE_IFDIR); break;
            case ArchiveEntry::Kind::Symlink:
                archive_entry_set_filetype(entry.get(), AE_IFLNK);
                archive_entry_set_symlink(entry.get(), e.content.c_str());
                break;
        }
        check(archive_write_header(a.get(), entry.get()));
        if (e.kind == ArchiveEntry::Kind::File && !e.content.empty())
            if (archive_write_data(a.get(), e.content.data(), e.content.size()) < 0)
                throw std::runtime_error(archive_error_string(a.get()));
    }
    // Closed explicitly because this writes the archive's end and can fail; the deleter would
    // discard that result.
    check(archive_write_close(a.get()));
}

}  // namespace quorvane::test
