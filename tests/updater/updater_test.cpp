// The self-updater against a loopback HTTPS update server: manifests and
// packages signed at test time with throwaway minisign keys, installed over a
// real program file.
#include <gtest/gtest.h>

#include <sodium.h>

#include <format>
#include <functional>

#include "platform/child_process.hpp"
#include "support/archive_builder.hpp"
#include "support/file_text.hpp"
#include "support/loopback_http_server.hpp"
#include "support/temp_dir.hpp"
#include "updater/updater.hpp"
#include "updater/version.hpp"

using namespace quorvane;
namespace fs = std::filesystem;
using test::ScriptedResponse;

namespace {

const std::string kOldProgram = "#!/bin/sh\necho old\n";
const std::string kNewProgram = "#!/bin/sh\necho new\n";

// Runs minisign and waits for it to exit with 0. It returns void because the ASSERT macros need
// that; a failure ends this function and is recorded, but the caller carries on. Input is
// discarded so that a prompt cannot hold up the tests.
void run(const std::vector<std::string>& args) {
    auto minisign = platform::find_program_on_path("minisign");
    ASSERT_TRUE(minisign) << "minisign is not installed";
    platform::ChildSpec spec;
    spec.program = *minisign;
    spec.arguments = args;
    spec.environment = platform::current_environment();
    spec.input = platform::ChildStream::Discard;
    spec.output = platform::ChildStream::Discard;
    auto child = platform::ChildProcess::spawn(spec);
    ASSERT_TRUE(child);
    auto status = child->wait();
    ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << args[0];
}

std::string base64(std::string_view bytes) {
    // The length from sodium counts the terminating NUL: 3 bytes give 4 characters and a size of
    // 5.
    std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.pop_back();  // the terminating NUL
    return out;
}

// What one scenario serves; each refusal changes one thing.
struct Scenario {
    // The defaults describe a good update: 1.6.0 offered to an installed 1.5.1, signed with the
    // key the updater is told to trust.
    std::string version = "1.6.0";
    std::string program = kNewProgram;
    std::string entry = "quorvane";  // the program's name in the package
    std::string signing_key = "release";
    bool legacy = false;
    // Applied after signing, so the signature still belongs to the unedited package.
    std::function<std::string(std::string)> edit_package{};    // bytes served instead of the signed ones
    std::function<std::string(std::string)> edit_signature{};  // .minisig text as served
    // Receives the bytes after edit_package and decides how they are sent: whole, cut short,
    // chunked or as a redirect.
    std::function<ScriptedResponse(std::string)> package_response = [](std::string bytes) {
        return ScriptedResponse::body(std::move(bytes));
    };
    std::optional<std::string> manifest{};  // served as is instead of the built one
    std::optional<std::string> package_url{};
    std::uint64_t cap = 1 << 20;
};

class UpdaterTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Two key pairs without passwords: the updater is given the public half of "release",
        // while "other" exists to sign a package it must turn down.
        for (const char* name : {"release", "other"})
            run({"-G", "-W", "-p", (dir / std::format("{}.pub", name)).string(), "-s",
                 (dir / std::format("{}.key", name)).string()});
        test::write_file(program, kOldProgram);
        // Mode 0750, unlike the 0755 of the archive entry, so the first test can tell whether an
        // installed program keeps the old mode or takes the one from the package.
        fs::permissions(program, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    }

    // Serves the scenario and returns the updater the program would build.
    updater::Updater serve(const Scenario& s) {
        // Builds and signs the package first, then applies the edits, then publishes package and
        // manifest, and last points a release configuration at the loopback server. Tests call
        // this once per case on the same folder and routes, so files from the previous case are
        // removed before new ones are made.
        const fs::path package = dir / "package.tar.gz";
        fs::remove(package);
        test::write_archive(package, {test::ArchiveEntry::file(s.entry, s.program, 0755)}, test::ArchiveFormat::TarGz);
        const fs::path sig = dir / "package.minisig";
        fs::remove(sig);
        // The trusted comment given with -t is the same for every scenario, whatever version the
        // manifest claims; the "tampered trusted comment" case searches for exactly this text.
        std::vector<std::string> args{"-S", "-s", (dir / (s.signing_key + ".key")).string(), "-m", package.string(),
                                      "-x", sig.string(), "-t", "quorvane 1.6.0"};
        if (s.legacy) args.push_back("-l");
        run(args);
        std::string bytes = test::read_file(package);
        std::string signature = test::read_file(sig);
        if (s.edit_package) bytes = s.edit_package(bytes);
        if (s.edit_signature) signature = s.edit_signature(signature);
        server.route("/pkg.tar.gz", s.package_response(bytes));
        // The signature field holds the whole .minisig text in base64, comments included, not just
        // the signature line.
        const Json manifest{{"version", s.version},
                            {"notes", "Faster start"},
                            {"pub_date", "2026-12-01T00:00:00Z"},
                            {"platforms",
                             {{"linux-x86_64",
                               {{"url", s.package_url.value_or(server.url("/pkg.tar.gz"))},
                                {"signature", base64(signature)}}}}}};
        server.route("/updates/latest.json", ScriptedResponse::body(s.manifest.value_or(json_text(manifest))));

        auto config = updater::release_config("1.5.1", program);
        // Returns a message when it refuses the endpoint and nothing when it accepts, so a value
        // here is a failure. The key is passed as the base64 of the whole .pub file.
        const auto refused =
            updater::use_test_endpoint(config, server.url("/updates/latest.json"),
                                       base64(test::read_file(dir / "release.pub")));
        EXPECT_FALSE(refused) << *refused;
        config.max_package_bytes = s.cap;
        config.download_limits.low_speed_time = std::chrono::seconds(2);
        return updater::Updater(std::move(config));
    }

    // The program folder holds the program and nothing left behind.
    void expect_only_program(const std::string& content) {
        EXPECT_EQ(test::read_file(program), content);
        int entries = 0;
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(program.parent_path())) ++entries;
        EXPECT_EQ(entries, 1);
    }

    test::TempDir dir;
    fs::path program = dir / "app" / "quorvane";
    // Must come before trust, which is built from this server's CA file.
    test::LoopbackHttpServer server;
    test::TrustLoopbackAuthority trust{server.ca_file()};
};

TEST_F(UpdaterTest, ANewerSignedPackageReplacesTheProgramWithBothSignatureForms) {
    for (const bool legacy : {false, true}) {
        SCOPED_TRACE(legacy ? "legacy" : "prehashed");
        // The first pass has already installed the new program, so the old one is put back before
        // the second signature form is tried.
        test::write_file(program, kOldProgram);
        auto updater = serve({.legacy = legacy});
        auto offer = updater.check();
        ASSERT_TRUE(offer) << offer.error();
        ASSERT_TRUE(*offer);
        EXPECT_EQ(updater::offer_json(*offer, "1.5.1"),
                  Json::parse(R"({"version":"1.6.0","currentVersion":"1.5.1","notes":"Faster start",
                                 "date":"2026-12-01T00:00:00Z"})"));
        const auto old_mode = fs::status(program).permissions();
        std::vector<Json> events;
        auto installed = updater.download_and_install([&](const updater::DownloadEvent& e) { events.push_back(e.to_json()); });
        ASSERT_TRUE(installed) << installed.error();
        expect_only_program(kNewProgram);
        EXPECT_EQ(fs::status(program).permissions(), old_mode);
        // At least Started, one chunk and Finished; front() and back() below rely on the list not
        // being empty.
        ASSERT_GE(events.size(), 3u);
        EXPECT_EQ(events.front()["event"], "Started");
        EXPECT_EQ(events.back(), (Json{{"event", "Finished"}}));
        std::uint64_t sum = 0;
        // Skips the first and last events, which carry no chunk. The chunk lengths must add up to
        // the length announced in Started.
        for (std::size_t i = 1; i + 1 < events.size(); ++i) sum += events[i]["chunkLength"].get<std::uint64_t>();
        EXPECT_EQ(sum, events.front()["contentLength"].get<std::uint64_t>());
    }
}

TEST_F(UpdaterTest, EveryRefusalLeavesTheInstalledProgramAsItWas) {
    // It gets no route, so the redirect case can pass only if the updater turns down the address
    // for its scheme.
    test::LoopbackHttpServer plain(test::LoopbackHttpServer::Scheme::Http);
    struct Case {
        std::string name;
        Scenario scenario;
        std::string error;
    };
    // Each case changes as little as it can from a good scenario and names a part of the expected
    // message. That part matters: it shows that the intended check refused the update and not an
    // earlier one.
    const std::vector<Case> cases = {
        {"bad signature", {.edit_package = [](std::string b) { b[b.size() / 2] ^= 1; return b; }},
         "does not match the package"},
        {"wrong key", {.signing_key = "other"}, "another key"},
        {"older version", {.version = "1.5.0"}, "No update available"},
        {"equal version", {.version = "1.5.1"}, "No update available"},
        {"pre-release of the running version", {.version = "1.5.1-rc.1"}, "No update available"},
        {"redirect to http",
         {.package_response = [&](std::string) { return ScriptedResponse::redirect(plain.url("/pkg.tar.gz")); }},
         "only HTTPS"},
        {"truncated download",
         {.package_response =
              [](std::string b) {
                  // Half of the bytes are sent under the full length, so the transfer itself must
                  // fail before any signature is looked at.
                  auto r = ScriptedResponse::body(b.substr(0, b.size() / 2));
                  r.declared_length = b.size();
                  return r;
              }},
         "Update download"},
        {"over the size cap", {.program = std::string(4096, 'x'), .cap = 64}, "larger than the limit"},
        {"over the size cap without a length",
         {.program = std::string(4096, 'x'),
          .package_response =
              [](std::string b) {
                  auto r = ScriptedResponse::body(std::move(b));
                  // A chunked response announces no length, so the limit has to be applied to the
                  // bytes as they arrive.
                  r.framing = ScriptedResponse::Framing::Chunked;
                  return r;
              },
          .cap = 64},
         "larger than the limit"},
        {"manifest not JSON", {.manifest = "{\"version\": "}, "Invalid update manifest"},
        {"manifest without platforms", {.manifest = R"({"version":"2.0.0"})"}, "\"platforms\" is missing"},
        {"manifest version not semantic", {.version = "v2"}, "is not a version"},
        {"package address not loopback", {.package_url = "https://example.invalid/pkg.tar.gz"}, "refused"},
        {"tampered trusted comment",
         {.edit_signature =
              [](std::string s) {
                  // Both texts are 14 characters long, so only the comment's content changes.
                  // Minisign signs the trusted comment separately, which is why the package still
                  // matches while the comment does not.
                  const auto at = s.find("quorvane 1.6.0");
                  return s.replace(at, 14, "quorvane 9.9.9");
              }},
         "trusted comment does not verify"},
        {"package without the program", {.entry = "bin/quorvane"}, "holds no program file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto updater = serve(c.scenario);
        std::string error;
        // A refusal may come from check() or, if that succeeds, from download_and_install(). If
        // neither refuses, error stays empty and the search below fails the case.
        if (auto offer = updater.check(); !offer) error = offer.error();
        else if (auto installed = updater.download_and_install([](const updater::DownloadEvent&) {}); !installed)
            error = installed.error();
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        expect_only_program(kOldProgram);
    }
}

TEST_F(UpdaterTest, InstallingBeforeAnyCheckIsRefused) {
    // The server offers a good update, so the missing check() is the one reason to refuse. The
    // message differs from "No update available", which follows a check that found nothing newer.
    auto updater = serve({});
    auto installed = updater.download_and_install([](const updater::DownloadEvent&) {});
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), "No update has been checked");
}

TEST(UpdaterConfig, TheTestEndpointIsTakenOnlyForLoopback) {
    // One address is HTTPS but not loopback, the other loopback but plain HTTP; each breaks one of
    // the two conditions.
    for (const std::string url : {"https://updates.example.com/updates/latest.json",
                                  "http://127.0.0.1:9/updates/latest.json"}) {
        auto config = updater::release_config("1.5.1", "/tmp/x");
        // A refused endpoint must leave the configuration as it was, still pointing at the release
        // manifest and not limited to loopback.
        const auto before = config.manifest_url;
        EXPECT_TRUE(updater::use_test_endpoint(config, url, "key")) << url;
        EXPECT_EQ(config.manifest_url, before);
        EXPECT_FALSE(config.loopback_only);
    }
}

TEST(Version, OrdersAsSemanticVersioningSays) {
    // Comparing neighbours covers the rules one at a time: a longer pre-release follows its
    // prefix, numbers sort below words, beta.2 comes before beta.11 because numbers compare by
    // value, and a release follows its own pre-releases.
    const std::vector<std::string> ordered = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                                              "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0", "1.5.1",
                                              "1.10.0", "2.0.0"};
    for (std::size_t i = 0; i + 1 < ordered.size(); ++i) {
        auto a = updater::Version::parse(ordered[i]), b = updater::Version::parse(ordered[i + 1]);
        ASSERT_TRUE(a && b) << ordered[i];
        EXPECT_LT(*a, *b) << ordered[i] << " < " << ordered[i + 1];
    }
    // Build metadata plays no part in the comparison.
    EXPECT_EQ(*updater::Version::parse("1.0.0+build.5"), *updater::Version::parse("1.0.0"));
    // Covers a missing part, leading zeros in the core and in a numeric pre-release, a "v" prefix,
    // empty text after "-" or "+", and the empty string.
    for (const char* bad : {"1.5", "01.2.3", "v1.2.3", "1.2.3-", "1.2.3-01", "1.2.3+", ""})
        EXPECT_FALSE(updater::Version::parse(bad)) << bad;
}

}  // namespace
