#include "platform/detached_process.hpp"

#include <thread>

#include "platform/child_process.hpp"

namespace quorvane::platform {

Status start_detached(const std::string& program, const std::vector<std::string>& args) {
    ChildSpec spec;
    spec.program = program;
    if (program.find('/') == std::string::npos) {
        auto found = find_program_on_path(program);
        if (!found) return fail(AppError::io(std::make_error_code(std::errc::no_such_file_or_directory)));
        spec.program = *found;
    }
    spec.arguments = args;
    spec.environment = current_environment();
    spec.input = ChildStream::Discard;
    auto child = ChildProcess::spawn(spec);
    if (!child) return fail(AppError::io(child.error()));

    // The caller does not wait for the child; a small thread collects its exit
    // status whenever it ends.
    std::thread([child = std::move(*child)]() mutable { (void)child.wait(); }).detach();
    return {};
}

}  // namespace quorvane::platform
