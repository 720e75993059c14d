#pragma once

namespace quorvane::shell {
// Runs the desktop program; returns the process exit code.
int app_main(int argc, char** argv);
}
