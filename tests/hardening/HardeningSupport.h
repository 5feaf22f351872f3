// What the hardening tests read from their launches (made with dorxtest::launch, bounded in
// time, every process collected), and the stand-in package managers they install.
#pragma once

#include "TestSupport.h"

#include <string>
#include <sys/types.h>
#include <vector>

namespace hardening {

// The record lines of standard error that process `pid` wrote ("[pid]: ..."), in order.
std::vector<std::string> recordsOf(const std::string& err, pid_t pid);

// `err` without the sanitizer runtime's start-up warnings (such as the one about an executable
// whose path cannot be read), which only a sanitized build writes.
std::string withoutSanitizerNotes(const std::string& err);

// Installs stand-in rpm and dpkg in `binDir`: rpm owns `modulePath` as package "hardpkg" and
// lists `libPath` among its files; dpkg owns nothing.
void installOwningRpm(const std::string& binDir, const std::string& modulePath,
                      const std::string& libPath);

}  // namespace hardening
