// Quorvane desktop entry point.
#include "shell/app_main.hpp"

int main(int argc, char** argv) { return quorvane::shell::app_main(argc, argv); }
