// The launcher executable's entry; the run itself is part of the core.
#include "LinuxLauncher.h"

int main(int argc, char** argv) { return runLauncher(argc, argv); }
