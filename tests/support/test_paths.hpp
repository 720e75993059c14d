#pragma once
// Where the checkout, the build and the generated fixtures are. The values live
// in one small file that the build writes, so the test sources themselves are
// the same in every checkout and a compiler cache serves them all.
namespace quorvane::test_paths {
extern const char* const kSourceDir;
extern const char* const kBinaryDir;
extern const char* const kFixtureDir;
}  // namespace quorvane::test_paths

#define QV_SOURCE_DIR ::quorvane::test_paths::kSourceDir
#define QV_BINARY_DIR ::quorvane::test_paths::kBinaryDir
#define QV_FIXTURE_DIR ::quorvane::test_paths::kFixtureDir
