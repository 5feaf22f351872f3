// An image that carries its Python interpreter (BUNDLE_PYTHON, examples/yamllint-bundled), built
// from the installed kit: its .deb installed by the real dpkg into a root directory that holds
// glibc's files and nothing else, and run there, in a private mount namespace, beside the
// system's yamllint; its packages checked by the distributions' tools; its bundle reproducible
// and accounted for, file by file, in its manifest.
#include "BundleTestSupport.h"
#include "PackageTools.h"
#include "PythonTestSupport.h"

#include <algorithm>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using dorxtest::exists;
using dorxtest::inRoot;
using dorxtest::makeGlibcRoot;
using dorxtest::output;
using dorxtest::run;
using dorxtest::RunOptions;
using dorxtest::RunResult;
using dorxtest::runTool;

constexpr const char* kName = "dorx-yamllint-bundled";
constexpr const char* kDeb = "dorx-yamllint-bundled_1.29.0-1_amd64.deb";
constexpr const char* kRpm = "dorx-yamllint-bundled-1.29.0-1.x86_64.rpm";
constexpr const char* kHome = "/opt/dorx-yamllint-bundled/lib/python";

// Every file, link and directory below `dir`, as paths relative to it.
void walk(const std::string& dir, const std::string& rel, std::vector<std::string>* found) {
    DIR* d = opendir(dir.c_str());
    if (d == nullptr)
        return;
    while (const dirent* entry = readdir(d)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        const std::string path = dir + "/" + name;
        const std::string relPath = rel.empty() ? name : rel + "/" + name;
        struct stat info;
        if (lstat(path.c_str(), &info) != 0)
            continue;
        found->push_back(relPath);
        if (S_ISDIR(info.st_mode))
            walk(path, relPath, found);
    }
    closedir(d);
}

class BundledPython : public dorxtest::PythonTest {
protected:
    void SetUp() override {
        PythonTest::SetUp();
        kit_ = tmp_ / "kit";
        tools_ = tmp_ / "tools";
    }

    // The kit installed from the product's build, once.
    void installKit() {
        if (!exists(kit_)) {
            ASSERT_TRUE(runTool({DORX_CMAKE_COMMAND, "--install", DORX_BINARY_DIR, "--component",
                                 "sdk", "--prefix", kit_}));
        }
    }

    // The example built from the kit in `build`, from `source` (default: the example's own).
    void buildExample(const std::string& build, const std::vector<std::string>& env = {},
                      const std::string& source = std::string(DORX_SOURCE_DIR) +
                                                  "/examples/yamllint-bundled") {
        ASSERT_NO_FATAL_FAILURE(installKit());
        ASSERT_TRUE(runTool(
            {DORX_CMAKE_COMMAND, "-S", source, "-B", build, "-DCMAKE_PREFIX_PATH=" + kit_}, env));
        ASSERT_TRUE(runTool({DORX_CMAKE_COMMAND, "--build", build}, env));
    }

    // A copy of the example with `before` ahead of BUNDLE_PYTHON and `after` among its values.
    std::string exampleWith(const std::string& before, const std::string& after) {
        const std::string source = tmp_ / "variant";
        EXPECT_TRUE(runTool({"/usr/bin/cp", "-r",
                             std::string(DORX_SOURCE_DIR) + "/examples/yamllint-bundled", source}));
        const std::string lists = dorxtest::readFile(source + "/CMakeLists.txt");
        const std::string from = "BUNDLE_PYTHON ";
        EXPECT_NE(lists.find(from), std::string::npos);
        dorxtest::writeFile(source + "/CMakeLists.txt",
                            std::regex_replace(lists, std::regex(from), before + from + after));
        return source;
    }

    void package(const std::string& build, const std::string& generator, const std::string& out) {
        ASSERT_TRUE(runTool({DORX_CPACK_COMMAND, "--config", build + "/CPackConfig.cmake", "-G",
                             generator, "-B", out},
                            {"HOME=" + tools_}));
    }

    std::string kit_, tools_;
};

// The .deb installed by dpkg into a root holding only glibc's files, run there in a private mount
// namespace: eight invocations end as the system's yamllint ends, and the bundled interpreter
// starts child interpreters, a spawn pool among them.
TEST_F(BundledPython, DebRunsInARootOfGlibcAloneAsTheSystemsYamllint) {
    DORX_REQUIRE(true, "/usr/bin/python3.11", "/usr/bin/patchelf", "/usr/bin/readelf",
                 "/usr/bin/dpkg-query", "/usr/bin/yamllint", "/usr/bin/dpkg", "/usr/bin/dpkg-deb",
                 "/usr/bin/unshare", "/usr/bin/env", "/usr/bin/cp");
    ASSERT_NO_FATAL_FAILURE(buildExample(tmp_ / "build"));
    ASSERT_NO_FATAL_FAILURE(package(tmp_ / "build", "DEB", tmp_ / "out"));
    const std::string deb = tmp_ / ("out/" + std::string(kDeb));

    // The one dependency is glibc, no newer than the one it was built on.
    const std::string depends = output({"/usr/bin/dpkg-deb", "-f", deb, "Depends"}, tools_);
    std::smatch floor;
    ASSERT_TRUE(std::regex_match(depends, floor, std::regex("libc6 \\(>= ([0-9.]+)\\)\n")))
        << depends;
    const std::string libc =
        output({"/usr/bin/dpkg-query", "-W", "-f", "${Version}", "libc6"}, tools_);
    int status = -1;
    output({"/usr/bin/dpkg", "--compare-versions", floor[1], "le", libc}, tools_, &status);
    EXPECT_EQ(status, 0) << floor[1] << " > " << libc;

    const std::string root = tmp_ / "root";
    const std::string db = tmp_ / "db";
    ASSERT_NO_FATAL_FAILURE(makeGlibcRoot(root, db, tools_));
    ASSERT_TRUE(runTool({"/usr/bin/dpkg", "--instdir=" + root, "--admindir=" + db, "-i", deb}));
    EXPECT_FALSE(exists(root + "/usr/lib/python3.11"));
    EXPECT_FALSE(exists(root + "/usr/bin/python3.11"));
    EXPECT_TRUE(exists(root + std::string(kHome) + "/bin/python3.11"));

    const std::string work = tmp_ / "work";
    dorxtest::makeDirs(work);
    dorxtest::writeFile(work + "/good.yaml", "---\nkey: value\nlist: [1, 2]\n");
    dorxtest::writeFile(work + "/bad.yaml", "key: 1\nkey: 2\nlist:  [1,2 ]\n");
    dorxtest::writeFile(work + "/children.py",
                        "import multiprocessing, subprocess, sys\n"
                        "def square(x):\n"
                        "    return x * x\n"
                        "if __name__ == '__main__':\n"
                        "    child = subprocess.run([sys.executable, '-c', 'import sys, yaml; "
                        "print(sys.executable, sys.prefix, yaml.__with_libyaml__)'],\n"
                        "                           capture_output=True, text=True)\n"
                        "    print(child.returncode, child.stdout.strip(), child.stderr.strip())\n"
                        "    with multiprocessing.get_context('spawn').Pool(2) as pool:\n"
                        "        print(pool.map(square, range(5)))\n");
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string input;
        int status;
    };
    const std::vector<Case> cases = {
        {"good file", {"good.yaml"}, "", 0},
        {"file with errors", {"bad.yaml"}, "", 1},
        {"parsable format", {"-f", "parsable", "bad.yaml"}, "", 1},
        {"relaxed configuration", {"-d", "relaxed", "bad.yaml"}, "", 1},
        {"standard input", {"-"}, "a: 1\na: 2\n", 1},
        {"version", {"--version"}, "", 0},
        {"missing file", {"missing.yaml"}, "", 255},
        {"unknown option", {"--no-such-option"}, "", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> argv = {"/usr/bin/dorx-yamllint-bundled"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const RunResult bundled = inRoot(root, work, env("/usr/bin:/bin"), argv, c.input);

        argv[0] = "/usr/bin/yamllint";
        argv.insert(argv.begin(), {"/usr/bin/env", "-C", work});
        RunOptions options;
        options.input = c.input;
        options.env = env(dorxtest::kSystemPath);
        const RunResult system = run(argv, options);

        EXPECT_EQ(system.status, c.status) << system.out << system.err;
        EXPECT_EQ(bundled.status, system.status) << bundled.err;
        EXPECT_EQ(bundled.out, system.out);
        EXPECT_EQ(bundled.err, system.err);
    }

    // Children of the bundled interpreter, started directly and through a second launcher of
    // the image (a copy of bin/yamllint with a configuration of its own).
    const std::string image = root + "/opt/dorx-yamllint-bundled";
    dorxtest::copyFile(image + "/bin/yamllint", image + "/bin/children");
    dorxtest::writeFile(image + "/lib/app/children.toml",
                        "[runtime]\nlibrary = \"$APPDIR/lib/libqelpython.so\"\n"
                        "home = \"$APPDIR/lib/python\"\n");
    const std::string python = std::string(kHome) + "/bin/python3.11";
    for (const std::string& program :
         {python, std::string("/opt/dorx-yamllint-bundled/bin/children")}) {
        SCOPED_TRACE(program);
        const RunResult children =
            inRoot(root, work, env("/usr/bin:/bin"), {program, "children.py"});
        EXPECT_EQ(children.status, 0) << children.err;
        EXPECT_EQ(children.out, "0 " + python + " " + kHome + " True \n[0, 1, 4, 9, 16]\n")
            << children.err;
        EXPECT_EQ(children.err, "");
    }
}

// The carried interpreter in a root without Debian's layout: it verifies a TLS server's
// certificate with the system's store wherever the system's distribution keeps it, resolves a
// time zone from the system's files, and says in one line when the system has neither; with
// ensurepip kept it makes a virtual environment with pip. A setuid copy of a launcher runs with
// the image's own libraries, which the loader finds although it ignores $ORIGIN then.
TEST_F(BundledPython, CarriedInterpreterUsesWhatTheSystemHasWhereverItLies) {
    DORX_REQUIRE(true, "/usr/bin/python3.11", "/usr/bin/patchelf", "/usr/bin/readelf",
                 "/usr/bin/dpkg-query", "/usr/bin/dpkg", "/usr/bin/dpkg-deb", "/usr/bin/unshare",
                 "/usr/bin/cp", "/usr/bin/openssl", "/usr/bin/yamllint");
    for (const char* data : {"/usr/share/zoneinfo/Europe/Paris", "/usr/share/python-wheels"})
        if (!exists(data))
            DORX_MISSING_PREREQUISITE() << "missing: " << data;
    ASSERT_NO_FATAL_FAILURE(buildExample(tmp_ / "build", {}, exampleWith("", "KEEP ensurepip ")));
    ASSERT_NO_FATAL_FAILURE(package(tmp_ / "build", "DEB", tmp_ / "out"));
    const std::string root = tmp_ / "root";
    ASSERT_NO_FATAL_FAILURE(makeGlibcRoot(root, tmp_ / "db", tools_));
    ASSERT_TRUE(runTool({"/usr/bin/dpkg", "--instdir=" + root, "--admindir=" + (tmp_ / "db"), "-i",
                         tmp_ / ("out/" + std::string(kDeb))}));
    const std::string python = std::string(kHome) + "/bin/python3.11";
    const std::vector<std::string> env = {"PATH=/usr/bin:/bin", "LC_ALL=C.UTF-8", "HOME=/work"};

    // A certificate authority of the test's own, and a server certificate it signed for
    // localhost. The client script serves it from a thread and connects with Python's default
    // context, which verifies it against the default store alone.
    const std::string work = tmp_ / "work";
    dorxtest::makeDirs(work);
    dorxtest::writeFile(work + "/server.ext",
                        "subjectAltName=DNS:localhost\nbasicConstraints=CA:FALSE\n"
                        "keyUsage=digitalSignature\nextendedKeyUsage=serverAuth\n");
    for (const std::vector<std::string>& step : std::vector<std::vector<std::string>>{
             {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
              "-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj", "/CN=Bundle Test CA"},
             {"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
              "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=localhost"},
             {"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
              "-CAcreateserial", "-out", "server.pem", "-days", "2", "-extfile", "server.ext"}}) {
        std::vector<std::string> argv = {"/usr/bin/env", "-C", work, "/usr/bin/openssl"};
        argv.insert(argv.end(), step.begin(), step.end());
        ASSERT_TRUE(runTool(argv));
    }
    dorxtest::writeFile(
        work + "/tls.py",
        "import datetime, socket, ssl, threading, zoneinfo\n"
        "server = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)\n"
        "server.load_cert_chain('server.pem', 'server.key')\n"
        "listener = socket.create_server(('127.0.0.1', 0))\n"
        "def serve():\n"
        "    connection, _ = listener.accept()\n"
        "    try:\n"
        "        with server.wrap_socket(connection, server_side=True) as tls:\n"
        "            tls.sendall(b'hello')\n"
        "    except (ssl.SSLError, OSError):\n"
        "        pass\n"
        "threading.Thread(target=serve, daemon=True).start()\n"
        "client = ssl.create_default_context()\n"
        "try:\n"
        "    with socket.create_connection(listener.getsockname()) as raw:\n"
        "        with client.wrap_socket(raw, server_hostname='localhost') as tls:\n"
        "            print('verified', tls.recv(5).decode())\n"
        "except ssl.SSLCertVerificationError as error:\n"
        "    print('not verified:', error.verify_message)\n"
        "try:\n"
        "    zone = zoneinfo.ZoneInfo('Europe/Paris')\n"
        "    print('zone', datetime.datetime(2026, 7, 1, tzinfo=zone).utcoffset())\n"
        "except zoneinfo.ZoneInfoNotFoundError as error:\n"
        "    print('no zone:', error)\n");

    const std::vector<std::string> stores = {"/etc/ssl/certs/ca-certificates.crt",
                                             "/etc/pki/tls/certs/ca-bundle.crt",
                                             "/etc/ssl/ca-bundle.pem", "/etc/ssl/cert.pem"};
    const std::string zones = root + "/usr/share/zoneinfo";
    for (const std::string& store : std::vector<std::string>(stores.begin(), stores.end())) {
        SCOPED_TRACE(store);
        for (const std::string& other : stores)
            std::filesystem::remove(root + other);
        dorxtest::makeDirs(std::filesystem::path(root + store).parent_path());
        dorxtest::copyFile(work + "/ca.pem", root + store);
        dorxtest::makeDirs(zones + "/Europe");
        dorxtest::copyFile("/usr/share/zoneinfo/Europe/Paris", zones + "/Europe/Paris");
        const RunResult r = inRoot(root, work, env, {python, "tls.py"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "verified hello\nzone 2:00:00\n") << r.err;
        EXPECT_EQ(r.err, "");
    }

    // A system without either: the failures say what the system lacks, in one line each.
    for (const std::string& store : stores)
        std::filesystem::remove(root + store);
    std::filesystem::remove_all(zones);
    const RunResult none = inRoot(root, work, env, {python, "tls.py"});
    EXPECT_EQ(none.status, 0) << none.err;
    EXPECT_EQ(dorxtest::lines(none.out).size(), 2u) << none.out;
    EXPECT_EQ(none.out.rfind("not verified: unable to get local issuer certificate\n", 0), 0u)
        << none.out;
    EXPECT_NE(none.out.find("no zone: 'No time zone found with key Europe/Paris: this system "
                            "has no time zone data in /usr/share/zoneinfo"),
              std::string::npos)
        << none.out;
    EXPECT_EQ(none.err, "python3.11: this system has no certificate store in " + stores[0] + ", " +
                            stores[1] + ", " + stores[2] + ", " + stores[3] +
                            ": TLS certificates cannot be verified; install its CA "
                            "certificates package\n");
    // The caller's own store is the caller's choice.
    const RunResult chosen = inRoot(
        root, work, {"PATH=/usr/bin:/bin", "SSL_CERT_FILE=/work/ca.pem"}, {python, "tls.py"});
    EXPECT_EQ(chosen.out.rfind("verified hello\n", 0), 0u) << chosen.out << chosen.err;

    // ensurepip kept, with the wheels of the build machine's Debian packages: a virtual
    // environment gets its pip.
    const RunResult venv = inRoot(root, work, env, {python, "-m", "venv", "/work/venv"});
    EXPECT_EQ(venv.status, 0) << venv.out << venv.err;
    const RunResult pip =
        inRoot(root, work, env, {"/work/venv/bin/python", "-m", "pip", "--version"});
    EXPECT_EQ(pip.status, 0) << pip.err;
    EXPECT_TRUE(std::regex_match(
        pip.out, std::regex("pip [0-9.]+ from /work/venv/lib/python3\\.11/site-packages/pip "
                            "\\(python 3\\.11\\)\n")))
        << pip.out;

    // A setuid-root copy of the launcher, run by a user without privileges.
    const std::string image = root + "/opt/dorx-yamllint-bundled";
    dorxtest::copyFile(image + "/bin/yamllint", image + "/bin/yamllint-setuid");
    dorxtest::copyFile(image + "/lib/app/yamllint.toml", image + "/lib/app/yamllint-setuid.toml");
    ASSERT_EQ(chmod((image + "/bin/yamllint-setuid").c_str(), 04755), 0);
    const RunResult setuid =
        inRoot(root, work, env, {"/opt/dorx-yamllint-bundled/bin/yamllint-setuid", "--version"}, "",
               {"--setuid=65534", "--setgid=65534"});
    RunOptions options;
    options.env = env;
    const RunResult system = run({"/usr/bin/yamllint", "--version"}, options);
    EXPECT_EQ(setuid.status, 0) << setuid.err;
    EXPECT_EQ(setuid.out, system.out) << setuid.err;
}

// lintian and rpmlint find nothing beyond the kit's overrides; the packages ask for glibc and
// the application's own dependencies only, and the .rpm provides none of the bundled libraries.
TEST_F(BundledPython, PackagesPassTheDistributionsChecksAndNeedOnlyGlibc) {
    if (BUNDLE_SANITIZED)
        GTEST_SKIP() << "a sanitized build's launcher needs the sanitizer runtimes, which the "
                        "bundle then carries unstripped, and a RUNPATH to find them";
    DORX_REQUIRE(false, "/usr/bin/python3.11", "/usr/bin/patchelf", "/usr/bin/readelf",
                 "/usr/bin/dpkg-query", "/usr/bin/lintian", "/usr/bin/rpmlint", "/usr/bin/rpm",
                 "/usr/bin/rpmbuild", "/usr/bin/dpkg-deb");
    // With a module of the image's own, which the kit compiles beside the bundle.
    const std::string source = exampleWith("FILES own.py ", "");
    dorxtest::writeFile(source + "/own.py", "VALUE = 1\n");
    ASSERT_NO_FATAL_FAILURE(buildExample(tmp_ / "build", {}, source));
    const std::string out = tmp_ / "out";
    for (const char* generator : {"DEB", "RPM"})
        ASSERT_NO_FATAL_FAILURE(package(tmp_ / "build", generator, out));
    const std::string deb = out + "/" + kDeb;
    const std::string rpm = out + "/" + kRpm;

    dorxtest::expectDistributionChecksPass(
        deb, rpm, tmp_ / "build/applauncher-dorx-yamllint-bundled/rpmlint.toml",
        std::string(kHome).substr(1), kName,
        "ld-linux-x86-64\\.so\\.2|libc\\.so\\.6|libdl\\.so\\.2|libpthread\\.so\\.0|libm\\.so\\.6|"
        "libresolv\\.so\\.2",
        tools_);

    // The interpreter and its libraries lie in the image, the libraries without the exec bit
    // in the .deb (as Debian ships them) and with it in the .rpm (as rpm-based systems want).
    const std::string debFiles = output({"/usr/bin/dpkg-deb", "-c", deb}, tools_);
    EXPECT_NE(debFiles.find("-rwxr-xr-x root/root"), std::string::npos);
    EXPECT_TRUE(std::regex_search(
        debFiles, std::regex("-rw-r--r-- root/root .* \\./opt/" + std::string(kName) +
                             "/lib/python/lib/libssl\\.so\\.3\n")))
        << debFiles;
    const std::string rpmFiles = output({"/usr/bin/rpm", "-qlvp", rpm}, tools_);
    EXPECT_TRUE(std::regex_search(rpmFiles, std::regex("-rwxr-xr-x .* /opt/" + std::string(kName) +
                                                       "/lib/python/lib/libssl\\.so\\.3\n")))
        << rpmFiles;
}

// Two builds with the same SOURCE_DATE_EPOCH make the same bundle, byte for byte, and its
// manifest names the Debian package and version of every file in it.
TEST_F(BundledPython, TheBundleIsReproducibleAndItsManifestNamesEveryFilesOrigin) {
    DORX_REQUIRE(false, "/usr/bin/python3.11", "/usr/bin/patchelf", "/usr/bin/readelf",
                 "/usr/bin/dpkg-query");
    const std::vector<std::string> epoch = {"SOURCE_DATE_EPOCH=1766016000"};
    std::vector<std::string> trees;
    for (const char* build : {"build-1", "build-2"}) {
        ASSERT_NO_FATAL_FAILURE(buildExample(tmp_ / build, epoch));
        trees.push_back(tmp_ / (std::string(build) + "/applauncher-dorx-yamllint-bundled/python"));
    }
    std::vector<std::string> first, second;
    walk(trees[0], "", &first);
    walk(trees[1], "", &second);
    std::sort(first.begin(), first.end());
    std::sort(second.begin(), second.end());
    ASSERT_EQ(first, second);
    for (const std::string& rel : first) {
        struct stat a, b;
        ASSERT_EQ(lstat((trees[0] + "/" + rel).c_str(), &a), 0);
        ASSERT_EQ(lstat((trees[1] + "/" + rel).c_str(), &b), 0);
        EXPECT_EQ(a.st_mode, b.st_mode) << rel;
        EXPECT_EQ(a.st_mtime, 1766016000) << rel;
        if (S_ISREG(a.st_mode)) {
            EXPECT_EQ(dorxtest::readFile(trees[0] + "/" + rel),
                      dorxtest::readFile(trees[1] + "/" + rel))
                << rel;
        }
    }

    // Every file has one line: path, package, version, how it was made.
    std::map<std::string, std::vector<std::string>> manifest;
    for (const std::string& line : dorxtest::lines(dorxtest::readFile(trees[0] + "/MANIFEST"))) {
        if (line.empty() || line[0] == '#')
            continue;
        std::vector<std::string> fields;
        size_t start = 0;
        for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
            fields.push_back(line.substr(start, tab - start));
        fields.push_back(line.substr(start));
        ASSERT_EQ(fields.size(), 4u) << line;
        manifest[fields[0]] = fields;
    }
    std::set<std::string> packages;
    for (const std::string& rel : first) {
        struct stat info;
        ASSERT_EQ(lstat((trees[0] + "/" + rel).c_str(), &info), 0);
        if (S_ISDIR(info.st_mode) || rel == "MANIFEST")
            continue;
        SCOPED_TRACE(rel);
        ASSERT_EQ(manifest.count(rel), 1u);
        const std::vector<std::string>& entry = manifest[rel];
        packages.insert(entry[1]);
        EXPECT_EQ(output({"/usr/bin/dpkg-query", "-W", "-f", "${Version}", entry[1]}, tools_),
                  entry[2]);
        manifest.erase(rel);
    }
    EXPECT_TRUE(manifest.empty()) << manifest.size() << " entries name no file, first "
                                  << manifest.begin()->first;
    for (const char* expected :
         {"python3.11-minimal", "libpython3.11-stdlib:amd64", "python3-yaml", "python3-pathspec",
          "yamllint", "libyaml-0-2:amd64", "libssl3:amd64"})
        EXPECT_EQ(packages.count(expected), 1u) << expected;
    EXPECT_EQ(packages.count("libc6:amd64"), 0u);
    // Without ensurepip, venv's advice is one the image's user can follow.
    RunOptions options;
    options.env = {"PATH=" + std::string(dorxtest::kSystemPath), "LC_ALL=C.UTF-8"};
    const RunResult venv =
        run({trees[0] + "/bin/python3.11", "-m", "venv", tmp_ / "venv"}, options);
    EXPECT_EQ(venv.status, 1);
    EXPECT_EQ(venv.out.find("apt install"), std::string::npos) << venv.out;
    EXPECT_NE(venv.err.find("create it with --without-pip, or build the image with BUNDLE_PYTHON "
                            "KEEP ensurepip"),
              std::string::npos)
        << venv.out << venv.err;
    // The test suite and the GUI are left out, the C extension kept.
    EXPECT_FALSE(exists(trees[0] + "/lib/python3.11/test"));
    EXPECT_FALSE(exists(trees[0] + "/lib/python3.11/idlelib"));
    EXPECT_TRUE(
        exists(trees[0] + "/lib/python3/dist-packages/yaml/_yaml.cpython-311-x86_64-linux-gnu.so"));
}

}  // namespace

namespace {

// BUNDLE_PYTHON values that would make no sound image stop the configure with a message that
// names them.
TEST_F(BundledPython, ValuesThatMakeNoImageStopTheConfigure) {
    ASSERT_NO_FATAL_FAILURE(installKit());
    struct Case {
        const char* name;
        const char* bundle;
        const char* message;
    };
    const Case cases[] = {
        {"value without its keyword", "BUNDLE_PYTHON python3-yaml",
         "BUNDLE_PYTHON: unknown arguments: python3-yaml"},
        {"missing directory", "BUNDLE_PYTHON MODULE_DIRS no-such-dir",
         "no-such-dir is not a directory"},

    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = tmp_ / ("p" + std::to_string(&c - cases));
        dorxtest::makeDirs(dir);
        dorxtest::writeFile(dir + "/CMakeLists.txt",
                            "cmake_minimum_required(VERSION 3.25)\n"
                            "project(probe LANGUAGES NONE)\n"
                            "find_package(applauncher CONFIG REQUIRED)\n"
                            "applauncher_add_package(NAME dorx-probe VERSION 1 SUMMARY Probe "
                            "DESCRIPTION \"A probe.\" MAINTAINER \"A B <a@b.example>\" LICENSE MIT "
                            "COPYRIGHT copyright CHANGELOG changelog CONFIG probe.toml " +
                                std::string(c.bundle) + ")\n");
        dorxtest::writeFile(dir + "/probe.toml",
                            "[runtime]\nlibrary = \"$APPDIR/lib/libqelpython.so\"\n");
        dorxtest::writeFile(dir + "/copyright", "");
        dorxtest::writeFile(dir + "/changelog",
                            "dorx-probe (1-1) unstable; urgency=medium\n\n  * First.\n\n"
                            " -- A B <a@b.example>  Fri, 18 Dec 2026 12:00:00 +0000\n");
        int status = -1;
        const std::string log = output(
            {DORX_CMAKE_COMMAND, "-S", dir, "-B", dir + "/build", "-DCMAKE_PREFIX_PATH=" + kit_},
            tools_, &status);
        EXPECT_NE(status, 0) << log;
        EXPECT_NE(log.find(c.message), std::string::npos) << log;
    }
}

// Mistakes that every start of the image would meet stop the build, each with the file, line
// and column it lies at and what to change: a Python launcher that would not start the carried
// interpreter, the application's top-level imports of modules the image lacks (those inside
// functions, try blocks or other conditions are left to the application), and a part of the
// standard library to keep that the build machine does not have. A dependency on the system's
// Python gets a warning.
TEST_F(BundledPython, MistakesEveryStartWouldMeetStopTheBuild) {
    DORX_REQUIRE(false, "/usr/bin/python3.11", "/usr/bin/patchelf", "/usr/bin/readelf",
                 "/usr/bin/dpkg-query");
    ASSERT_NO_FATAL_FAILURE(installKit());
    const std::string dir = tmp_ / "probe";
    auto write = [&](const std::string& bundle) {
        dorxtest::makeDirs(dir + "/probe_app");
        dorxtest::writeFile(
            dir + "/CMakeLists.txt",
            "cmake_minimum_required(VERSION 3.25)\n"
            "project(probe LANGUAGES NONE)\n"
            "find_package(applauncher CONFIG REQUIRED)\n"
            "applauncher_add_launcher(NAME nohome CONFIG nohome.toml)\n"
            "applauncher_add_package(NAME dorx-probe VERSION 1 SUMMARY Probe "
            "DESCRIPTION \"A probe.\" MAINTAINER \"A B <a@b.example>\" LICENSE MIT "
            "COPYRIGHT copyright CHANGELOG changelog LAUNCHER probe CONFIG probe.toml "
            "DIRECTORIES probe_app DEB_DEPENDS python3-yaml BUNDLE_PYTHON " +
                bundle + ")\n");
        dorxtest::writeFile(
            dir + "/probe.toml",
            "[runtime]\nlibrary = \"$APPDIR/lib/libqelpython.so\"\n"
            "home = \"$APPDIR/lib/python\"\nargs = [\"-P\", \"-m\", \"probe_app\"]\n");
        dorxtest::writeFile(dir + "/nohome.toml",
                            "# A second command.\n[runtime]\n"
                            "library = \"$APPDIR/lib/libqelpython.so\"\n"
                            "args = [\"-P\", \"-m\", \"probe_app\"]\n");
        dorxtest::writeFile(dir + "/probe_app/__init__.py", "");
        dorxtest::writeFile(dir + "/probe_app/__main__.py",
                            "import json\n"
                            "from . import helper\n"
                            "try:\n"
                            "    import simplejson\n"
                            "except ImportError:\n"
                            "    simplejson = None\n"
                            "\n"
                            "def main():\n"
                            "    import tomli_w\n"
                            "\n"
                            "if __name__ == '__main__':\n"
                            "    import yaml\n");
        // Found although no file has them: below a plain module, below a package that makes
        // its own submodules. Not run on import: a __main__ block of a module that is not
        // __main__.
        dorxtest::writeFile(dir + "/probe_app/helper.py",
                            "import os.path, email.parser\n"
                            "from pathspec import PathSpec\n"
                            "import probe_app.extern.more_itertools\n"
                            "\n"
                            "if __name__ == '__main__':\n"
                            "    import toml\n");
        dorxtest::makeDirs(dir + "/probe_app/extern");
        dorxtest::writeFile(dir + "/probe_app/extern/__init__.py",
                            "import sys\nsys.meta_path.append(None)\n");
        dorxtest::writeFile(dir + "/copyright", "");
        dorxtest::writeFile(dir + "/changelog",
                            "dorx-probe (1-1) unstable; urgency=medium\n\n  * First.\n\n"
                            " -- A B <a@b.example>  Fri, 18 Dec 2026 12:00:00 +0000\n");
    };
    auto build = [&](int* status) {
        std::filesystem::remove_all(dir + "/build");
        std::string log = output(
            {DORX_CMAKE_COMMAND, "-S", dir, "-B", dir + "/build", "-DCMAKE_PREFIX_PATH=" + kit_},
            tools_, status);
        if (*status == 0)
            log += output({DORX_CMAKE_COMMAND, "--build", dir + "/build"}, tools_, status);
        return log;
    };

    write("");
    int status = -1;
    std::string log = build(&status);
    EXPECT_NE(status, 0) << log;
    std::vector<std::string> errors;
    for (const std::string& line : dorxtest::lines(log))
        if (line.find(": error: ") != std::string::npos)
            errors.push_back(line);
    std::sort(errors.begin(), errors.end());
    const std::string fix =
        ", which the image does not hold; add the package that has it to "
        "BUNDLE_PYTHON PACKAGES";
    const std::vector<std::string> expected = {
        dir +
            "/nohome.toml:2:1: error: the image carries its Python interpreter (BUNDLE_PYTHON) "
            "but [runtime] names no home, so the launch needs a python3.11 the package does not "
            "depend on; set home = \"$APPDIR/lib/python\" in [runtime]",
        dir + "/probe_app/__main__.py:12:5: error: probe_app.__main__ imports yaml" + fix +
            " (python3-yaml), or its directory to MODULE_DIRS",
        dir + "/probe_app/helper.py:2:1: error: probe_app.helper imports pathspec" + fix +
            " (python3-pathspec), or its directory to MODULE_DIRS",
    };
    EXPECT_EQ(errors, expected) << log;
    // A dependency on the system's Python is a leftover: a warning (which CMake wraps).
    EXPECT_NE(std::regex_replace(log, std::regex("\\s+"), " ")
                  .find("the image carries its Python interpreter (BUNDLE_PYTHON), but the "
                        "package depends on python3-yaml; remove it from DEB_DEPENDS or "
                        "RPM_REQUIRES"),
              std::string::npos)
        << log;

    // A part that comes from a package this machine lacks.
    const std::string lacking = output(
        {"/usr/bin/dpkg-query", "-W", "-f", "${db:Status-Status}", "idle-python3.11"}, tools_);
    if (lacking != "installed") {
        write("KEEP idlelib");
        log = build(&status);
        EXPECT_NE(status, 0) << log;
        EXPECT_NE(log.find("applauncher-bundle-python: KEEP idlelib: "
                           "/usr/lib/python3.11/idlelib/__init__.py is not on the build machine; "
                           "install idle-python3.11 on the build machine"),
                  std::string::npos)
            << log;
    }
}

}  // namespace
