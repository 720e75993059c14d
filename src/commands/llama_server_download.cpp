// The command that installs the language-model server program.
#include "commands/data_dir.hpp"
#include "commands/registry.hpp"
#include "models/model_files.hpp"
#include "summarization/binary.hpp"

namespace quorvane::commands {
namespace {

// A call without "force" counts as false. What a successful install returns is dropped, so the
// page learns only that it worked or gets the error text.
TextResult<void> download_llama_server(const core::AppHandlePtr& app, std::optional<bool> force) {
    auto data_dir = resolve_data_dir(*app);
    if (!data_dir) return fail_text(std::move(data_dir.error()));
    auto installed = summarization::install_llama_server(*app, *data_dir / models::kModelsFolder,
                                                         {.force = force.value_or(false)});
    if (!installed) return fail_text(std::move(installed.error()));
    return {};
}

}  // namespace

void add_llama_server_commands(core::CommandTable& table) {
    // "force" names the one argument that comes from the page; the app handle before it is not
    // listed.
    table.add("download_llama_server", {"force"}, download_llama_server);
}

}  // namespace quorvane::commands
