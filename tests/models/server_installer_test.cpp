// The llama-server installer: archives built here, served by a loopback HTTPS
// server, unpacked into a real models folder.
#include <gtest/gtest.h>

#include <format>
#include <future>

#include "core/app_fixture.hpp"
#include "core/guarded.hpp"
#include "llm/llm_test_support.hpp"
#include "models/models_test_support.hpp"
#include "platform/child_process.hpp"
#include "summarization/binary.hpp"
#include "summarization/llama_server.hpp"
#include "summarization/server_readiness.hpp"
#include "support/archive_builder.hpp"
#include "support/log_capture.hpp"
#include "support/wait_until.hpp"

using namespace quorvane;
namespace fs = std::filesystem;
using test::ArchiveEntry;
using test::ScriptedResponse;

namespace {

// The name the installer adds to its base address. The routes must use exactly this path, or the
// server answers 404.
const std::string kArchivePath = "/llama-b8122-bin-ubuntu-x64.tar.gz";

// The archives carry the real program because one test starts it. Throwing fails the calling test
// with a clear reason where the machine has no llama-server on its PATH.
fs::path system_server() {
    auto found = platform::find_program_on_path("llama-server");
    if (!found) throw std::runtime_error("llama-server is not installed");
    return *found;
}

// Files lie in several folders so that a flat install can be told from a copied tree. The entries
// also pin down what counts as a library: ".so" anywhere in the name, in lower case. So
// licence.so.txt is installed, while LIBUPPER.SO and README.md are not.
std::vector<ArchiveEntry> release_entries() {
    return {
        ArchiveEntry::directory("build/"),
        ArchiveEntry::directory("build/bin/"),
        // Stored without its execute bit: the installer gives it one.
        ArchiveEntry::file("build/bin/llama-server", test::read_file(system_server()), 0644),
        ArchiveEntry::file("build/bin/libqvtest.so.1", "test library"),
        ArchiveEntry::symlink("build/bin/libqvtest.so", "libqvtest.so.1"),
        ArchiveEntry::file("build/lib/libqvtest-cpu.so", "cpu library"),
        ArchiveEntry::file("build/licence.so.txt", "a name that merely holds the marker"),
        ArchiveEntry::file("build/lib/LIBUPPER.SO", "not a library by name"),
        ArchiveEntry::file("build/README.md", "read me"),
    };
}

// Each test decides what the server offers under the release's name, runs the installer on a
// models folder of its own and inspects that folder. Until a route is set, the archive's address
// answers 404.
class InstallerTest : public ::testing::Test {
protected:
    // The archive, built in `format`, served under the release's name.
    void serve_archive(const std::vector<ArchiveEntry>& entries, test::ArchiveFormat format = test::ArchiveFormat::Zip) {
        // Served under a name ending in .tar.gz although the default format is zip, so an install
        // that succeeds shows that the name does not settle the format.
        const auto file = dir.path() / "built-archive";
        test::write_archive(file, entries, format);
        server.route(kArchivePath, ScriptedResponse::body(test::read_file(file)));
    }

    // Forced by default: the machine has a llama-server of its own, and an unforced call would
    // hand that back without fetching anything. Without a sha the archive's digest is not checked.
    TextResult<fs::path> install(bool force = true, std::optional<std::string> sha = std::nullopt) {
        return summarization::install_llama_server(
            *app, models, {.force = force, .source = {server.url("/"), std::move(sha)}, .limits = test::quick_limits()});
    }

    // The archive, its partial file and the unpacked tree must be gone after a success and after a
    // failure alike.
    void expect_no_leftovers() {
        EXPECT_FALSE(fs::exists(models / "llama-server.tar.gz"));
        EXPECT_FALSE(fs::exists(models / "llama-server.tar.gz.part"));
        EXPECT_FALSE(fs::exists(models / "_llama_server_extract"));
    }

    test::TempDir dir;
    fs::path models = dir.path() / "models";
    std::shared_ptr<test::HeadlessAppHandle> app = std::make_shared<test::HeadlessAppHandle>(dir.path());
    test::LoopbackHttpServer server;
    test::TrustLoopbackAuthority trust{server.ca_file()};
};

TEST_F(InstallerTest, InstallsTheProgramAndItsLibrariesFlatAndTheManagerRunsIt) {
    ASSERT_TRUE(fs::exists(test::tiny_llama_model())) << "fixture missing: run the generate_fixtures test";
    serve_archive(release_entries());
    test::LogCapture log;

    auto installed = install();
    ASSERT_TRUE(installed.has_value()) << installed.error();
    EXPECT_EQ(*installed, models / "llama-server");
    // The entry was packed with mode 0644, so this bit can only come from the installer.
    EXPECT_NE(fs::status(*installed).permissions() & fs::perms::owner_exec, fs::perms::none);
    EXPECT_EQ(test::read_file(models / "libqvtest.so.1"), "test library");
    // Reading follows a link, so this holds whether the installer kept the link or copied its
    // target.
    EXPECT_EQ(test::read_file(models / "libqvtest.so"), "test library");
    EXPECT_EQ(test::read_file(models / "libqvtest-cpu.so"), "cpu library");
    EXPECT_TRUE(fs::exists(models / "licence.so.txt"));
    EXPECT_FALSE(fs::exists(models / "LIBUPPER.SO"));
    EXPECT_FALSE(fs::exists(models / "README.md"));
    expect_no_leftovers();
    EXPECT_EQ(log.messages(summarization::kBinaryLogTarget),
              (std::vector<std::string>{"Downloading llama-server b8122",
                                        std::format("llama-server installed at {}", installed->string())}));
    auto events = test::progress_events(*app);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back()["model_id"], "llama-server");

    // The manager prefers the installed copy and serves the model with it.
    const auto model = models / "llm" / "tiny.gguf";
    fs::create_directories(model.parent_path());
    fs::copy_file(test::tiny_llama_model(), model);
    core::Guarded<summarization::LlamaServer> guarded;
    // The lock lives only until the end of this statement. It has to be free again before
    // running_check uses the same guard further down.
    auto info = (*guarded.lock())->start(model, models, 512);
    ASSERT_TRUE(info.has_value()) << info.error().text();
    const auto pid = (*guarded.lock())->pid();
    ASSERT_TRUE(pid.has_value());
    // The installed program is a byte-for-byte copy of the system's, so only the path of the
    // running image tells which of the two was started.
    EXPECT_EQ(fs::read_symlink(std::format("/proc/{}/exe", *pid)), *installed);
    // Its libraries are found beside it.
    // The spawn returns once the new image owns the process, a moment before
    // the kernel has laid out its environment: until then the file reads empty.
    std::string environ;
    // The predicate keeps its last read in environ, so the check below works on the very text that
    // ended the wait.
    ASSERT_TRUE(test::wait_until([&] { return !(environ = test::read_file(std::format("/proc/{}/environ", *pid))).empty(); }));
    // Entries in this file end with a zero byte; searching for it as well means the value is the
    // models folder and nothing after it.
    EXPECT_NE(environ.find(std::string("LD_LIBRARY_PATH=") + models.string() + '\0'), std::string::npos);
    auto ready = summarization::wait_for_server_ready(summarization::running_check(guarded), info->port, info->api_key);
    EXPECT_TRUE(ready.has_value()) << ready.error().text();
    (*guarded.lock())->stop();
}

TEST_F(InstallerTest, BadArchivesFailWithTheirTextAndLeaveNothingBehind) {
    struct Case {
        const char* name;
        // An archive that is well formed but unacceptable has entries; the corrupt case has none
        // and serves raw bytes instead.
        std::optional<std::vector<ArchiveEntry>> entries;  // none: bytes that are no archive
        std::string error_prefix;
    };
    // Beside the models folder. The absolute entry names this path outright, and the link's
    // "../../../outside" climbs to it out of bin, the unpacked tree and models.
    const auto outside = dir.path() / "outside";
    std::vector<Case> cases{
        {"corrupt", std::nullopt, "Failed to extract llama-server: "},
        {"no program", std::vector{ArchiveEntry::file("bin/libllama.so", "lib")},
         "Could not find llama-server binary in downloaded archive"},
        {"dot-dot entry", std::vector{ArchiveEntry::file("bin/../../outside", "escaped")},
         "Failed to extract llama-server: archive entry bin/../../outside leaves the folder"},
        {"absolute entry", std::vector{ArchiveEntry::file(outside.string(), "escaped")},
         "Failed to extract llama-server: archive entry"},
        {"link out", std::vector{ArchiveEntry::symlink("bin/libx.so", "../../../outside")},
         "Failed to extract llama-server: archive entry bin/libx.so links outside the folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.entries) serve_archive(*c.entries);
        else server.route(kArchivePath, ScriptedResponse::body("PK\x03\x04 this is not a zip at all"));
        auto r = install();
        ASSERT_FALSE(r.has_value());
        // Only the start is compared, since the corrupt case ends in whatever the unpacking
        // reports.
        EXPECT_TRUE(r.error().starts_with(c.error_prefix)) << r.error();
        // A program left here would count as installed at the next unforced call.
        EXPECT_FALSE(fs::exists(models / "llama-server"));
        EXPECT_FALSE(fs::exists(outside));
        expect_no_leftovers();
    }
}

TEST_F(InstallerTest, DownloadFailuresCarryTheInstallersPrefix) {
    // No route has been set yet, so this is the server's own answer to an unknown path.
    auto missing = install();
    EXPECT_EQ(missing.error(), "Failed to download llama-server: Download failed with status: 404 Not Found");

    serve_archive(release_entries());
    // The digest goes on to the downloader, whose mismatch text comes back behind the installer's
    // prefix.
    auto wrong = install(true, std::string(64, '0'));
    ASSERT_FALSE(wrong.has_value());
    EXPECT_TRUE(wrong.error().starts_with("Failed to download llama-server: SHA-256 mismatch: expected 000")) << wrong.error();
    EXPECT_FALSE(fs::exists(models / "llama-server"));
    expect_no_leftovers();
}

TEST_F(InstallerTest, AnInstalledOrSystemProgramIsUsedUnlessForced) {
    // A fetch would succeed, so the empty request list below proves that none was tried.
    serve_archive(release_entries());
    // The system provides one: nothing is fetched.
    auto system = install(false);
    ASSERT_TRUE(system.has_value()) << system.error();
    EXPECT_EQ(*system, system_server());
    // One in the models folder wins, even without its libraries.
    test::write_file(models / "llama-server", "an installed program");
    // The models folder is looked at before the PATH, and the mere presence of the file is enough:
    // its content here is no program at all.
    auto present = install(false);
    EXPECT_EQ(present.value(), models / "llama-server");
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(test::progress_events(*app).empty());

    // Forced: a fresh program, and libraries already there are replaced too.
    test::write_file(models / "libqvtest.so.1", "an old library");
    ASSERT_TRUE(install(true).has_value());
    // The two unforced calls made no request, so this one belongs to the forced install.
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(test::read_file(models / "llama-server"), test::read_file(system_server()));
    EXPECT_EQ(test::read_file(models / "libqvtest.so.1"), "test library");
}

TEST_F(InstallerTest, AFailedLibraryCopyLeavesNoProgramThatWouldCountAsInstalled) {
    // The other tests use zip archives; this one takes the tar.gz path through the unpacking.
    serve_archive(release_entries(), test::ArchiveFormat::TarGz);
    // A folder where a library must go: the copy cannot replace it.
    test::write_file(models / "libqvtest-cpu.so" / "blocker", "x");
    auto r = install();
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().starts_with("Failed to copy libqvtest-cpu.so: ")) << r.error();
    // Whatever the order of the copies, a failed one must not leave the program in place: an
    // unforced install goes by its presence alone and would never fetch the libraries that are
    // missing.
    EXPECT_FALSE(fs::exists(models / "llama-server"));
    // Nor the archive and its unpacked tree.
    expect_no_leftovers();
}

TEST_F(InstallerTest, ASecondInstallIsRefusedWhileTheFirstRuns) {
    auto stall = ScriptedResponse::body("the first bytes");
    // Promises 1 MiB, so the first install stays in its download until the connection is dropped.
    stall.declared_length = 1 << 20;
    stall.stall = true;
    server.route(kArchivePath, stall);
    auto first = std::async(std::launch::async, [&] { return install(); });
    // The first install must hold its claim before the second tries; its first progress event
    // shows that it does.
    ASSERT_TRUE(test::wait_until([&] { return !test::progress_events(*app).empty(); }));
    EXPECT_EQ(install().error(), "llama-server is already being installed");
    // Ends the stalled transfer at once instead of waiting for the low-speed limit.
    server.drop_connections();
    EXPECT_FALSE(first.get().has_value());
}

TEST(ArchiveSourceTest, ATestMayPointItOnlyAtAnHttpsLoopbackBase) {
    // Kept so that each refusal can be shown to leave the source unchanged, and to check the reset
    // at the end.
    const std::string build_base = summarization::default_archive_source().base_url;
    // Each breaks a different rule: no TLS, a foreign host, a base without its closing slash,
    // "localhost" as a user name before the real host, a host that merely begins like a loopback
    // address, and text that is no address.
    for (const char* refused : {"http://127.0.0.1:8443/", "https://example.com/", "https://127.0.0.1:8443/x",
                                "https://localhost@example.com/", "https://127.0.0.1.example.com/", "not an address/"}) {
        EXPECT_FALSE(summarization::testing::use_loopback_archive_source(refused)) << refused;
        EXPECT_EQ(summarization::default_archive_source().base_url, build_base) << refused;
    }
    for (const char* taken : {"https://127.0.0.1:8443/", "https://[::1]:8443/files/", "https://localhost/"}) {
        ASSERT_TRUE(summarization::testing::use_loopback_archive_source(taken)) << taken;
        const auto source = summarization::default_archive_source();
        EXPECT_EQ(source.base_url, taken);
        // An override carries no digest, so an archive made by a test is not measured against one.
        EXPECT_FALSE(source.sha256.has_value());
    }
    // The override outlives the call that sets it, so it is cleared here, or later tests in the
    // same process would still get the loopback base.
    ASSERT_TRUE(summarization::testing::use_loopback_archive_source(std::nullopt));
    EXPECT_EQ(summarization::default_archive_source().base_url, build_base);
}

TEST_F(InstallerTest, TheCommandAnswersAtOnceWhenAProgramIsThere) {
    test::TempDir data;
    auto state = test::make_state(data.path());
    auto handle = std::make_shared<test::HeadlessAppHandle>(data.path());
    handle->set_state(state);
    // A null force counts as not given. The program on the machine's PATH then satisfies the
    // command, so this test needs one installed.
    auto reply = test::call_command(handle, "download_llama_server", R"({"force": null})");
    ASSERT_TRUE(reply.ok) << reply.error();
    EXPECT_TRUE(reply.value.is_null());
    // No progress event means that no download was begun.
    EXPECT_TRUE(handle->events().empty());
}

}  // namespace
