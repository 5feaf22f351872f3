// Helpers for the tests of images that carry their interpreter: the system's tools run with a
// home of the test's own, the distributions' checks of the packages, and a root directory that
// holds glibc's files and nothing else, where an installed image runs in a private mount
// namespace.
#pragma once

// Whether the tests are built with a sanitizer, whose runtimes a bundle would then carry.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_UNDEFINED__)
#define BUNDLE_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(undefined_behavior_sanitizer)
#define BUNDLE_SANITIZED 1
#endif
#endif
#ifndef BUNDLE_SANITIZED
#define BUNDLE_SANITIZED 0
#endif

#include "Harness.h"

#include <string>
#include <vector>

namespace dorxtest {

// Whether anything (a link too, even a dangling one) lies at `path`.
bool exists(const std::string& path);

// A tool's standard output with the system's PATH, `home` as its home and temporary directory
// (lintian and rpm write there); with `status`, its status there and its standard error
// appended.
std::string output(const std::vector<std::string>& argv, const std::string& home,
                   int* status = nullptr);

// The distributions' checks of a bundled image's packages, as gtest expectations: lintian at its
// most thorough reports nothing (not even information or experimental tags) about the bundle
// below `home` (its path in the package, without the leading /; the kit's own binaries are held
// to the kit's rules) and no unused override; rpmlint with `rpmlintConfig` (the package's own
// copy of the kit's settings) no error or warning; the .rpm requires only the libraries that
// `glibc` matches (a regular expression of sonames), with or without a symbol version, and rpm's
// own features, and provides only the package `name` itself.
void expectDistributionChecksPass(const std::string& deb, const std::string& rpm,
                                  const std::string& rpmlintConfig, const std::string& home,
                                  const std::string& name, const std::string& glibc,
                                  const std::string& tools);

// A root directory holding the files of glibc's packages (libc6 and what it depends on), copied
// as they lie, and a dpkg database `db` outside it that knows those packages and nothing else, so
// that dpkg installs a package there only if glibc meets every dependency it declares. It has
// what a running system gives every process: /proc and /dev/shm to mount, /dev/null, /tmp, and
// /work for the inputs.
void makeGlibcRoot(const std::string& root, const std::string& db, const std::string& home);

// `argv` run in `root`, in a private mount namespace that mounts what makeGlibcRoot prepared
// (`work` at /work, the working directory) and goes with it, in the environment `env`;
// `options` are unshare's, for the process in the root.
RunResult inRoot(const std::string& root, const std::string& work,
                 const std::vector<std::string>& env, const std::vector<std::string>& argv,
                 const std::string& input = "", const std::vector<std::string>& options = {});

}  // namespace dorxtest
