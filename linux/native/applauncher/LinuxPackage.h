// Where the launcher library is, and which installed package owns the launcher.
#pragma once

#include "DorxLauncherLib.h"

struct DorxLauncherDesc {
    PackageDesc pkg;        // name null and type PackageTypeNone without an owning package
    char* launcherLibPath;  // never null in a descriptor that getDorxLauncherDesc returned
};

// Finds the launcher library of the running executable: through the file list of the rpm or deb
// package that owns it, or else at lib/libapplauncher.so two levels above it. Returns a heap
// descriptor for freeDorxLauncherDesc, or null after logging the cause.
DorxLauncherDesc* getDorxLauncherDesc();

// Frees the descriptor and its strings; null is ignored.
void freeDorxLauncherDesc(DorxLauncherDesc* desc);

struct DescDeleter {
    void operator()(DorxLauncherDesc* desc) const noexcept { freeDorxLauncherDesc(desc); }
};
using DescPtr = std::unique_ptr<DorxLauncherDesc, DescDeleter>;
