#pragma once
// Starts a program that runs on by itself: the argument list goes straight to
// the program (no shell), standard input is /dev/null, and the child is reaped
// when it ends so it never lingers as a zombie.
#include <string>
#include <vector>

#include "error.hpp"

namespace quorvane::platform {

// `program` is looked up in the absolute folders of PATH when it holds no slash. The error is the Io
// kind with the system's text when the program cannot be started.
Status start_detached(const std::string& program, const std::vector<std::string>& args);

}  // namespace quorvane::platform
