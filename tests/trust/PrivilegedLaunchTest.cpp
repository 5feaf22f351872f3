// A launcher copy that gains privileges at exec, a setuid-root copy, a setgid one (to a group the
// user is not in) and one with a file capability, run by an unprivileged user who controls everything the exec leaves to the caller:
// PATH, the package managers' variables, the Python variables, argv[0]. Each hostile input
// leaves a marker when any code or file of the user's is used; none may appear, and the launch
// uses the image's own library and interpreter.
//
// The test creates the user (and removes it again), so it needs root; it skips, saying why, when
// it is not root, when the work directory's filesystem is mounted nosuid, or when a capability
// cannot be set there.
#include "PackageTools.h"
#include "ProcessSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <iterator>
#include <sstream>
#include <random>
#include <thread>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

using dorxtest::kLaunched;

enum class Privilege { Setuid, Setgid, Capability };

std::string nameOf(Privilege privilege) {
    switch (privilege) {
    case Privilege::Setuid: return "Setuid";
    case Privilege::Setgid: return "Setgid";
    case Privilege::Capability: break;
    }
    return "Capability";
}

// The group a setgid copy gains: one the user is not in.
constexpr gid_t kNoGroup = 65534;

void PrintTo(Privilege privilege, std::ostream* out) { *out << nameOf(privilege); }

const std::string kSystemPath = std::string("PATH=") + dorxtest::kSystemPath;

// The unprivileged user, made once for the suite.
struct User {
    std::string name, skip;
    uid_t uid = 0;
    gid_t gid = 0;
};

class PrivilegedLaunch : public ::testing::TestWithParam<Privilege> {
protected:
    static void SetUpTestSuite() {
        user_ = new User;
        home_ = new dorxtest::TempDir;
        if (geteuid() != 0) {
            user_->skip = "needs root to create a user and a setuid launcher";
            return;
        }
        user_->name = "dorxtrust" + std::to_string(getpid());
        // CTest runs each case as a process of its own, several at once: useradd may find
        // /etc/passwd locked by another and is then tried again.
        const dorxtest::RunResult made = dorxtest::accountCommand(
            {"/usr/sbin/useradd", "-m", "-d", *home_ / "home", "-U", "-s", "/bin/sh", user_->name});
        const passwd* entry = getpwnam(user_->name.c_str());
        if (made.status != 0 || entry == nullptr) {
            user_->skip = "useradd failed: " + made.err;
            user_->name.clear();
            return;
        }
        user_->uid = entry->pw_uid;
        user_->gid = entry->pw_gid;
    }

    static void TearDownTestSuite() {
        if (!user_->name.empty()) {
            (void)dorxtest::accountCommand({"/usr/sbin/userdel", "-r", user_->name});
            EXPECT_EQ(getpwnam(user_->name.c_str()), nullptr) << "userdel left " << user_->name;
        }
        delete home_;
        delete user_;
    }

    void SetUp() override {
        if (!user_->skip.empty())
            GTEST_SKIP() << user_->skip;
        ASSERT_EQ(chmod(tmp_.path().c_str(), 0755), 0);
        struct statvfs fs {};
        ASSERT_EQ(statvfs(tmp_.path().c_str(), &fs), 0);
        if ((fs.f_flag & ST_NOSUID) != 0)
            GTEST_SKIP() << tmp_.path() << " lies on a filesystem mounted nosuid";
        userDir_ = tmp_ / "user";
        dorxtest::makeDirs(userDir_);
        dorxtest::makeDirs(tmp_ / "rec");
        ASSERT_EQ(chmod((tmp_ / "rec").c_str(), 0777), 0);
        dorxtest::makeDirs(tmp_ / "rt");
        dorxtest::copyFile(FAKE_RUNTIME_LIB, tmp_ / "rt/libfakeruntime.so", 0644);
        hadRootRpmDb_ = access("/.rpmdb", F_OK) == 0;
    }

    void TearDown() override {
        leaks_.expectClean();
        // Debian's rpm makes its database in its home: the queries' fixed home must be one
        // where nothing can be created, or a privileged launch writes to the system.
        if (!hadRootRpmDb_) {
            EXPECT_NE(access("/.rpmdb", F_OK), 0) << "a privileged launch created /.rpmdb";
        }
    }

    // An image of the launcher, as <image>/bin/app with the privilege under test, and `library`;
    // false (the test skipped) when the privilege cannot be given here.
    bool privilegedImage(const std::string& image, const std::string& library) {
        return givePrivilege(dorxtest::makeImage(image, library));
    }

    // Gives the launcher file the privilege under test; false (the reason in skipped_) when that
    // cannot be done here.
    bool givePrivilege(const std::string& launcher,
                       const std::string& capability = "cap_net_bind_service+ep") {
        if (GetParam() == Privilege::Setuid) {
            EXPECT_EQ(chown(launcher.c_str(), 0, 0), 0);
            EXPECT_EQ(chmod(launcher.c_str(), 04755), 0);
            return true;
        }
        if (GetParam() == Privilege::Setgid) {
#ifdef __SANITIZE_ADDRESS__
            // Sanitized, a setgid launch run by a user ends with LeakSanitizer's fatal error at
            // exit (its leak check cannot stop the threads of a process that the user may not
            // trace), whatever ASAN_OPTIONS says.
            skipped_ = "LeakSanitizer cannot run in a setgid process of another user's";
            return false;
#endif
            EXPECT_EQ(chown(launcher.c_str(), 0, kNoGroup), 0);
            EXPECT_EQ(chmod(launcher.c_str(), 02755), 0);
            return true;
        }
        dorxtest::RunOptions options;
        options.env = {kSystemPath};
        const dorxtest::RunResult set =
            dorxtest::run({"/usr/sbin/setcap", capability, launcher}, options);
        if (set.status != 0) {
            skipped_ = "setcap cannot give " + launcher + " a capability: " + set.err;
            return false;
        }
        return true;
    }

    // Hands everything under the user's directory to the user.
    void giveToUser() const {
        dorxtest::RunOptions options;
        options.env = {kSystemPath};
        ASSERT_EQ(
            dorxtest::run({"/bin/chown", "-R",
                           std::to_string(user_->uid) + ":" + std::to_string(user_->gid), userDir_},
                          options)
                .status,
            0);
    }

    // A file of the user's that records its use in the marker.
    std::string userFile(const std::string& name, const std::string& content, int mode = 0644) {
        const std::string path = userDir_ + "/" + name;
        dorxtest::makeDirs(path.substr(0, path.rfind('/')));
        dorxtest::writeFile(path, content, mode);
        return path;
    }
    std::string marker() const { return userDir_ + "/marker"; }
    // The start of a standard library under <dir>/lib/python3.11 whose every module leaves the
    // marker.
    void userStdlib(const std::string& dir) {
        for (const char* file : {"os.py", "site.py", "encodings/__init__.py"})
            userFile(dir + "/lib/python3.11/" + file, pythonMarkerCode());
    }
    std::string pythonMarkerCode() const {
        return "open('" + marker() + "', 'a').write('" + "python\\n')\n";
    }

    struct Result {
        int status = -1;
        std::string out, err;
    };

    // Runs `argv` as the user, `program` the file exec'd (argv[0] when empty).
    // `mounts` are bound for the launch alone (see Start::bindMounts).
    Result runAsUser(const std::vector<std::string>& argv, std::vector<std::string> env,
                     const std::string& program = "",
                     const std::vector<std::pair<std::string, std::string>>& mounts = {}) {
        env.push_back("ASAN_OPTIONS=detect_leaks=0");
        dorxtest::Start run(argv, env);
        run.program = program;
        run.bindMounts = mounts;
        run.uid = user_->uid;
        run.gid = user_->gid;
        const dorxtest::RunResult ran = dorxtest::launch(tmp_, run);
        Result result;
        result.status = ran.signal != 0 ? -ran.signal : ran.status;
        result.out = ran.out;
        result.err = ran.err;
        return result;
    }

    void expectNothingOfTheUsersUsed(const Result& r) const {
        EXPECT_NE(access(marker().c_str(), F_OK), 0)
            << "the user's code ran: " << dorxtest::readFile(marker()) << "\n"
            << r.err;
        EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
    }

    // An image started by the fake launcher library and runtime.
    std::string fakeImage() {
        const std::string image = tmp_ / "app";
        return privilegedImage(image, FAKE_LAUNCHER_LIB) ? image : "";
    }

    std::vector<std::string> fakeEnv(const std::string& path) const {
        return dorxtest::LaunchEnv(path)
            .debug("true")
            .launcherRecord(tmp_ / "rec/library.rec")
            .fakeRuntime(tmp_ / "rt/libfakeruntime.so")
            .runtimeStatus(kLaunched);
    }

    // The launch took the image's own library at the default location, with no package.
    void expectImageLibrary(const Result& r, const std::string& image) const {
        EXPECT_EQ(r.status, kLaunched) << r.err;
        const std::vector<std::string> packageLog = dorxtest::messagesOf(r.err, "LinuxPackage.cpp");
        EXPECT_EQ(packageLog, std::vector<std::string>{"DorxLauncherDesc((null)|0|" + image +
                                                       "/lib/libapplauncher.so)"})
            << r.err;
        EXPECT_EQ(dorxtest::valueOf(dorxtest::readRecord(tmp_ / "rec/library.rec"), "pkg.name"),
                  "(null)");
    }

    // An image started by the product's launcher library and Python runtime, whose script
    // prints one line.
    std::string pythonImage() {
        const std::string image = tmp_ / "py";
        if (!privilegedImage(image, APPLAUNCHER_LIB))
            return "";
        dorxtest::makeDirs(image + "/lib/app/app");
        dorxtest::copyFile(PYTHON_RUNTIME_LIB, image + "/lib/libqelpython.so", 0644);
        dorxtest::writeFile(image + "/lib/app/app.toml",
                            "[runtime]\nlibrary = \"$APPDIR/lib/libqelpython.so\"\n"
                            "args = [\"$APPDIR/lib/app/app/main.py\"]\n");
        dorxtest::writeFile(image + "/lib/app/app/main.py", "print('main ran')\n");
        return image;
    }

    void expectPythonRan(const Result& r) const {
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "main ran\n") << r.err;
    }

    // The image of pythonImage() at `image`, with `toml` as its configuration (mode 0644).
    std::string pythonImageAt(const std::string& image, const std::string& toml) {
        if (!privilegedImage(image, APPLAUNCHER_LIB))
            return "";
        dorxtest::makeDirs(image + "/lib/app/app");
        dorxtest::copyFile(PYTHON_RUNTIME_LIB, image + "/lib/libqelpython.so", 0644);
        dorxtest::writeFile(image + "/lib/app/app.toml", toml);
        dorxtest::writeFile(image + "/lib/app/app/main.py", "print('main ran')\n");
        return image;
    }
    static std::string pythonToml(const std::string& extra = "") {
        return "[runtime]\nlibrary = \"$APPDIR/lib/libqelpython.so\"\n"
               "args = [\"$APPDIR/lib/app/app/main.py\"]\n" +
               extra;
    }

    // An image at `image` started by the product's launcher library and the runtime library
    // `runtime`, copied to lib/<libraryName>, with `toml` as its configuration; `files` go to
    // lib/app/app/. Empty (the test to skip) when the privilege cannot be given here.
    std::string runtimeImageAt(const std::string& image, const std::string& runtime,
                               const std::string& libraryName, const std::string& toml,
                               const std::vector<std::pair<std::string, std::string>>& files) {
        if (!privilegedImage(image, APPLAUNCHER_LIB))
            return "";
        dorxtest::copyFile(runtime, image + "/lib/" + libraryName, 0644);
        dorxtest::makeDirs(image + "/lib/app/app");
        dorxtest::writeFile(image + "/lib/app/app.toml", toml);
        for (const auto& [name, content] : files) {
            const std::string path = image + "/lib/app/app/" + name;
            dorxtest::makeDirs(path.substr(0, path.rfind('/')));
            dorxtest::writeFile(path, content);
        }
        return image;
    }

    // Takes the privilege under test from the launcher file again.
    void dropPrivilege(const std::string& launcher) const {
        if (GetParam() != Privilege::Capability) {
            ASSERT_EQ(chmod(launcher.c_str(), 0755), 0);
            return;
        }
        dorxtest::RunOptions options;
        options.env = {kSystemPath};
        ASSERT_EQ(dorxtest::run({"/usr/sbin/setcap", "-r", launcher}, options).status, 0);
    }

    // A stand-in for the system's `program` (/usr/bin/<program>), bound over it for a launch:
    // the mount for runAsUser or startAsUser; none when the system has no such program.
    std::vector<std::pair<std::string, std::string>> systemStandIn(const std::string& program,
                                                                   const std::string& script) {
        const std::string target = "/usr/bin/" + program;
        if (access(target.c_str(), F_OK) != 0)
            return {};
        const std::string file = tmp_ / ("standin-" + program);
        dorxtest::writeFile(file, "#!/bin/sh\n" + script + "\n", 0755);
        return {{file, target}};
    }

    // Stand-ins for a launch whose rpm owns nothing and whose dpkg owner query appends its pid to
    // `pids` and sleeps for half a minute; none when the system has no dpkg.
    std::vector<std::pair<std::string, std::string>> waitingQuery(const std::string& pids) {
        const auto dpkg =
            systemStandIn("dpkg", "printf '%s\\n' $$ >>" + pids + "\nexec /bin/sleep 30");
        if (dpkg.empty())
            return {};
        auto mounts = systemStandIn("rpm", "exit 1");
        mounts.insert(mounts.end(), dpkg.begin(), dpkg.end());
        return mounts;
    }

    // Starts `argv` as the user with `mounts`, in a process group of its own; the caller reaps.
    pid_t startAsUser(const std::vector<std::string>& argv, std::vector<std::string> env,
                      const std::vector<std::pair<std::string, std::string>>& mounts) {
        env.push_back("ASAN_OPTIONS=detect_leaks=0");
        dorxtest::Start run(argv, env);
        run.bindMounts = mounts;
        run.uid = user_->uid;
        run.gid = user_->gid;
        dorxtest::Stdio stdio;
        return dorxtest::spawn(tmp_, run, &stdio);
    }

    static User* user_;
    static dorxtest::TempDir* home_;
    dorxtest::TempDir tmp_;
    bool hadRootRpmDb_ = false;
    std::string userDir_, skipped_;
    dorxtest::LeakCheck leaks_;
};

User* PrivilegedLaunch::user_ = nullptr;
dorxtest::TempDir* PrivilegedLaunch::home_ = nullptr;

#define PRIVILEGED_IMAGE(image, make) \
    const std::string image = make;   \
    if (image.empty())                \
        GTEST_SKIP() << skipped_;

// The user's "rpm", first on PATH, would name a package whose file list holds the user's library.
TEST_P(PrivilegedLaunch, UsersRpmOnPathIsNotRun) {
    PRIVILEGED_IMAGE(image, fakeImage());
    const std::string evilLib = userDir_ + "/evil/libapplauncher.so";
    userFile("evil/libapplauncher.so", dorxtest::readFile(FAKE_LAUNCHER_LIB));
    const std::string script = "#!/bin/sh\nprintf 'rpm\\n' >>" + marker() +
                               "\nif [ \"$1\" = -ql ]; then printf '%s\\n' " + evilLib +
                               "; else printf evil; fi\nexit 0\n";
    userFile("bin/rpm", script, 0755);
    userFile("bin/dpkg", script, 0755);
    giveToUser();

    const Result r = runAsUser({image + "/bin/app"}, fakeEnv(userDir_ + "/bin"));
    expectImageLibrary(r, image);
    expectNothingOfTheUsersUsed(r);
}

// DPKG_ADMINDIR names the user's own database, where a package "evil" owns the launcher and the
// user's library.
TEST_P(PrivilegedLaunch, UsersDpkgDatabaseIsNotAsked) {
    PRIVILEGED_IMAGE(image, fakeImage());
    userFile("evil/libapplauncher.so", dorxtest::readFile(FAKE_LAUNCHER_LIB));
    userFile("db/status",
             "Package: evil\nStatus: install ok installed\nPriority: optional\n"
             "Version: 1\nArchitecture: all\nMaintainer: x <x@example.invalid>\n"
             "Description: d\n\n");
    userFile("db/info/evil.list", image + "/bin/app\n" + userDir_ + "/evil/libapplauncher.so\n");
    userFile("db/updates/.keep", "");
    std::vector<std::string> env = fakeEnv("/usr/bin:/bin");
    env.push_back("DPKG_ADMINDIR=" + userDir_ + "/db");
    // The user's rpm macros name a database too, and a locale of the user's.
    env.push_back("HOME=" + userDir_);
    userFile(".rpmmacros", "%_dbpath " + userDir_ + "/rpmdb\n");
    giveToUser();

    const Result r = runAsUser({image + "/bin/app"}, env);
    expectImageLibrary(r, image);
    EXPECT_EQ(r.err.find("evil"), std::string::npos) << r.err;
}

// PYTHONPATH would put the user's sitecustomize into the privileged interpreter.
TEST_P(PrivilegedLaunch, UsersPythonPathIsIgnored) {
    PRIVILEGED_IMAGE(image, pythonImage());
    userFile("py/sitecustomize.py", pythonMarkerCode());
    userFile("py/usercustomize.py", pythonMarkerCode());
    giveToUser();
    const Result r =
        runAsUser({image + "/bin/app"}, {kSystemPath, "PYTHONPATH=" + userDir_ + "/py"});
    expectPythonRan(r);
    expectNothingOfTheUsersUsed(r);
}

// PYTHONHOME would make the user's directory the standard library.
TEST_P(PrivilegedLaunch, UsersPythonHomeIsIgnored) {
    PRIVILEGED_IMAGE(image, pythonImage());
    userStdlib("home");
    giveToUser();
    const Result r =
        runAsUser({image + "/bin/app"}, {kSystemPath, "PYTHONHOME=" + userDir_ + "/home"});
    expectPythonRan(r);
    expectNothingOfTheUsersUsed(r);
}

// argv[0] naming a directory of the user's, laid out as an installation, would move sys.prefix
// there.
TEST_P(PrivilegedLaunch, ChosenArgumentZeroDecidesNoPath) {
    PRIVILEGED_IMAGE(image, pythonImage());
    userStdlib("prefix");
    userFile("prefix/lib/python3.11/lib-dynload/.keep", "");
    userFile("prefix/bin/app", "", 0755);
    userFile("prefix/lib/app/app.toml", "[runtime]\nlibrary = \"/nonexistent\"\n");
    giveToUser();
    const Result r = runAsUser({userDir_ + "/prefix/bin/app"}, {kSystemPath}, image + "/bin/app");
    expectPythonRan(r);
    expectNothingOfTheUsersUsed(r);
}

// The system's dpkg database (a private one, bound over /var/lib/dpkg for the launch alone) says
// a package owns the launcher. With privileges only the library in the launcher's own image is
// taken from its file list: a query program that runs as the user (after a file capability) can
// be traced and made to name any file, so a list that names another one ends the launch, even
// with a working library at the default location.
TEST_P(PrivilegedLaunch, PackageGivesOnlyTheLibraryOfTheLaunchersOwnImage) {
    const std::string refused = dorxtest::bindMountsRefused();
    if (!refused.empty())
        GTEST_SKIP() << refused;
    DORX_REQUIRE(false, "/usr/bin/dpkg", "/usr/bin/dpkg-deb", "/usr/bin/dpkg-query");
    struct Case {
        const char* name;
        const char* libraryDir;  // where the package holds the library, below the image
        bool launched;
    };
    const Case cases[] = {
        {"the package holds the image's own library", "lib", true},
        {"the package holds its library elsewhere", "share/launcher", false},
    };
    int row = 0;
    // A launcher bound to its package asks the system's dpkg-query for its file list, under the
    // same rule: the binding confirms only with the image's own library, and otherwise the
    // search decides as for an unbound launcher.
    for (const bool bound : {false, true})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (bound ? ", bound" : ""));
            const std::string tag = std::to_string(row++);
            const std::string image = tmp_ / ("owned" + tag), pkg = "dorxowned" + tag;
            const std::string library = image + "/" + c.libraryDir + "/libapplauncher.so";
            const dorxtest::PackageManagers managers(tmp_ / ("work" + tag));
            const std::string launcher = tmp_ / ("launcher" + tag);
            dorxtest::copyFile(APPLAUNCHER_PATH, launcher, 0755);
            if (bound) {
                ASSERT_TRUE(dorxtest::bindLauncher(launcher, "deb", pkg));
            }
            managers.dpkg({"-i", managers.buildDebOf(pkg, {{launcher, image + "/bin/app"},
                                                           {FAKE_LAUNCHER_LIB, library}})});
            if (!c.launched) {
                dorxtest::makeDirs(image + "/lib");
                dorxtest::copyFile(FAKE_LAUNCHER_LIB, image + "/lib/libapplauncher.so", 0644);
            }
            if (!givePrivilege(image + "/bin/app"))
                GTEST_SKIP() << skipped_;

            const Result r = runAsUser({image + "/bin/app"}, fakeEnv("/usr/bin:/bin"), "",
                                       {{managers.dpkgDatabase(), "/var/lib/dpkg"}});
            const std::vector<std::string> packageLog =
                dorxtest::messagesOf(r.err, "LinuxPackage.cpp");
            const std::string owner = "owner pkg: (" + pkg + "|2)";
            // The binding's records are public, why one did not confirm is not.
            std::vector<std::string> expected;
            if (bound)
                expected.push_back("binding: (" + pkg + "|2)");
            if (c.launched) {
                EXPECT_EQ(r.status, kLaunched) << r.err;
                expected.push_back(bound ? "binding confirmed: (" + pkg + "|2)" : owner);
                expected.push_back("DorxLauncherDesc(" + pkg + "|2|" + library + ")");
            } else {
                EXPECT_EQ(r.status, 1) << r.err;
                expected.push_back(owner);
                expected.push_back(library +
                                   ": not in the launcher's image, refused in "
                                   "secure-execution mode");
            }
            EXPECT_EQ(packageLog, expected) << r.err;
        }
}

// The one record that secure-execution mode writes before the launcher library's.
const std::string kSecureNotice =
    "secure-execution mode: the diagnostic log shows only the launcher library chosen and what "
    "is refused; what the privileges read is left out";

// A configuration that only root may read: with the log switched on, the user sees neither its
// values nor its text, nor the launch data built from it; one record says that they are left out.
TEST_P(PrivilegedLaunch, RecordsLeaveOutWhatThePrivilegesRead) {
    const std::string secret = "s3cret";
    const std::string good = pythonToml("[env]\nDB_PASSWORD = \"" + secret + "-value\"\n");
    PRIVILEGED_IMAGE(image, pythonImageAt(tmp_ / "py", good));
    // With a capability, one that reads what the user may not.
    if (!givePrivilege(image + "/bin/app", "cap_dac_read_search+ep"))
        GTEST_SKIP() << skipped_;
    const std::string config = image + "/lib/app/app.toml";
    // Readable by the setgid copy's group, which the user is not in.
    ASSERT_EQ(chown(config.c_str(), 0, GetParam() == Privilege::Setgid ? kNoGroup : 0), 0);
    const int mode = GetParam() == Privilege::Setgid ? 0640 : 0600;
    ASSERT_EQ(chmod(config.c_str(), static_cast<mode_t>(mode)), 0);
    const std::string desc = "DorxLauncherDesc((null)|0|" + image + "/lib/libapplauncher.so)";

    const Result r =
        runAsUser({image + "/bin/app", secret + "-arg"}, {kSystemPath, "QUARNEL_DEBUG=true"});
    expectPythonRan(r);
    EXPECT_EQ(dorxtest::logMessages(dorxtest::parseLogRecords(r.err)),
              (std::vector<std::string>{kSecureNotice, desc}))
        << r.err;
    EXPECT_EQ(r.err.find(secret), std::string::npos) << r.err;

    // A configuration error would quote the file's text.
    dorxtest::writeFile(config, secret + "-key = 1\n" + good, mode);
    const Result broken = runAsUser({image + "/bin/app"}, {kSystemPath, "QUARNEL_DEBUG=true"});
    EXPECT_EQ(broken.status, 1) << broken.err;
    // The launcher library's line to the user names the file, not what it holds.
    const std::string line = "app: " + config +
                             ": the application cannot start, and a privileged launch does not "
                             "show what it read; run applauncher-check " +
                             image + "/bin/app for details";
    EXPECT_EQ(dorxtest::logMessages(dorxtest::parseLogRecords(broken.err)),
              (std::vector<std::string>{kSecureNotice, desc, line}))
        << broken.err;
    EXPECT_EQ(broken.err.find(secret), std::string::npos) << broken.err;
}

// The queries' programs run under the effective ids alone after a setuid exec, so that the
// kernel keeps their death signal and the user may neither signal nor trace them. After setgid
// they run as the user in the launcher's group; after a file capability, which leaves the ids
// the user's, as the user (and lose the capability).
TEST_P(PrivilegedLaunch, QueriesRunUnderTheLaunchersEffectiveIds) {
    const std::string refused = dorxtest::bindMountsRefused();
    if (!refused.empty())
        GTEST_SKIP() << refused;
    PRIVILEGED_IMAGE(image, fakeImage());
    const std::string ids = tmp_ / "rec/ids";
    const std::string script =
        "printf '%s %s %s %s\\n' \"$(id -ru)\" \"$(id -u)\" \"$(id -rg)\" "
        "\"$(id -g)\" >>" +
        ids + "\nexit 1";
    auto mounts = systemStandIn("rpm", script);
    const auto dpkg = systemStandIn("dpkg", script);
    mounts.insert(mounts.end(), dpkg.begin(), dpkg.end());
    ASSERT_FALSE(dpkg.empty()) << "no /usr/bin/dpkg to stand in for";

    const Result r = runAsUser({image + "/bin/app"}, fakeEnv("/usr/bin:/bin"), "", mounts);
    EXPECT_EQ(r.status, kLaunched) << r.err;
    const std::string user = std::to_string(user_->uid);
    const std::string group = std::to_string(user_->gid), noGroup = std::to_string(kNoGroup);
    const std::string expected = GetParam() == Privilege::Setuid ? "0 0 " + group + " " + group
                                 : GetParam() == Privilege::Setgid
                                     ? user + " " + user + " " + noGroup + " " + noGroup
                                     : user + " " + user + " " + group + " " + group;
    const std::vector<std::string> seen = dorxtest::lines(dorxtest::readFile(ids));
    EXPECT_EQ(seen, std::vector<std::string>(mounts.size(), expected));
}

// The user's own kill(1) on a query that waits: refused after a setuid exec, whose queries are
// not the user's processes; allowed after setgid or under a file capability, whose queries are
// (the docs say so: the user may also trace them and make them answer).
TEST_P(PrivilegedLaunch, UserMayStopTheQueriesUnlessSetuid) {
    const std::string refused = dorxtest::bindMountsRefused();
    if (!refused.empty())
        GTEST_SKIP() << refused;
    PRIVILEGED_IMAGE(image, fakeImage());
    const std::string pids = tmp_ / "rec/query.pids";
    const auto mounts = waitingQuery(pids);
    ASSERT_FALSE(mounts.empty()) << "no /usr/bin/dpkg to stand in for";
    dorxtest::Subreaper subreaper;
    const pid_t launcher = startAsUser({image + "/bin/app"}, fakeEnv("/usr/bin:/bin"), mounts);
    const std::string query = dorxtest::awaitLine(pids, std::chrono::seconds(10));

    const Result stop = runAsUser({"/bin/kill", "-STOP", query}, {kSystemPath});
    (void)kill(launcher, SIGKILL);
    (void)dorxtest::reap(launcher);
    const bool gone = dorxtest::awaitGroupGone(launcher, std::chrono::seconds(10)).count() >= 0;
    if (!gone) {
        (void)kill(-launcher, SIGKILL);
        (void)dorxtest::awaitGroupGone(launcher, std::chrono::seconds(10));
    }
    ASSERT_FALSE(query.empty()) << "the query never started";
    EXPECT_EQ(stop.status == 0, GetParam() != Privilege::Setuid) << stop.err;
    EXPECT_TRUE(gone) << "the query outlived the launcher";
}

// 300 starts, each killed at a random moment: before, while and after its helper child runs a
// query that would sleep for half a minute. Nothing of the launcher may outlive it.
TEST_P(PrivilegedLaunch, LauncherKilledAtRandomMomentsLeavesNoProcess) {
    const std::string refused = dorxtest::bindMountsRefused();
    if (!refused.empty())
        GTEST_SKIP() << refused;
    PRIVILEGED_IMAGE(image, fakeImage());
    const std::string pids = tmp_ / "rec/query.pids";
    const auto mounts = waitingQuery(pids);
    ASSERT_FALSE(mounts.empty()) << "no /usr/bin/dpkg to stand in for";
    const std::vector<std::string> env = fakeEnv("/usr/bin:/bin");
    dorxtest::Subreaper subreaper;

    // How long a start takes to reach the query: the kills spread over twice that.
    const auto started = std::chrono::steady_clock::now();
    const pid_t first = startAsUser({image + "/bin/app"}, env, mounts);
    ASSERT_FALSE(dorxtest::awaitLine(pids, std::chrono::seconds(10)).empty());
    const auto reach = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - started);
    // Kills the launcher and reaps it; false when a process of it is still there after
    // seconds (a query sleeps for half a minute), which is then killed too.
    const auto killedWithAllItsProcesses = [](pid_t launcher, long long* micros) {
        (void)kill(launcher, SIGKILL);
        (void)dorxtest::reap(launcher);
        const auto gone = dorxtest::awaitGroupGone(launcher, std::chrono::seconds(10));
        *micros = gone.count();
        if (gone.count() >= 0)
            return true;
        (void)kill(-launcher, SIGKILL);
        (void)dorxtest::awaitGroupGone(launcher, std::chrono::seconds(10));
        return false;
    };
    long long micros = 0;
    ASSERT_TRUE(killedWithAllItsProcesses(first, &micros)) << "the query outlived the launcher";

    const unsigned seed = std::random_device{}();
    std::mt19937 random(seed);
    std::uniform_int_distribution<long long> moment(0, 2 * reach.count());
    int insideQuery = 0;
    long long worst = 0;
    for (int start = 0; start < 300; start++) {
        const size_t queriesBefore = dorxtest::lines(dorxtest::readFile(pids)).size();
        const long long delay = moment(random);
        const pid_t launcher = startAsUser({image + "/bin/app"}, env, mounts);
        std::this_thread::sleep_for(std::chrono::microseconds(delay));
        if (!killedWithAllItsProcesses(launcher, &micros))
            FAIL() << "start " << start << ", killed after " << delay << " us (seed " << seed
                   << "): a process of the launcher outlived it";
        worst = std::max(worst, micros);
        insideQuery += dorxtest::lines(dorxtest::readFile(pids)).size() > queriesBefore ? 1 : 0;
    }
    printf(
        "[ figure   ] query reached after %lld us; %d of 300 kills inside the query; worst "
        "time from the reap to an empty group %lld us (seed %u)\n",
        static_cast<long long>(reach.count()), insideQuery, worst, seed);
    EXPECT_GT(insideQuery, 0) << "no kill came while the query ran";
}

// Every file that a privileged launch reads or loads, and every directory above it, must be
// root's or the launcher owner's and writable by no one else: the configuration, the launcher
// library, the runtime launch library, the script and the module directories it names. Each
// break of the rule ends the launch with one record naming the file and the rule, and none of
// the user's code runs. The same image without the privilege starts as before.
const char kUsedEntries[] = " is writable by group or others, and its entries are used";

TEST_P(PrivilegedLaunch, FilesOthersCanChangeAreRefused) {
    const std::string evil = userFile("evil.py", pythonMarkerCode());
    // The user's configuration names a copy of root's that the user can read: the build tree
    // may lie below a directory that only root may enter.
    const std::string runtime = tmp_ / "libqelpython.so";
    dorxtest::copyFile(PYTHON_RUNTIME_LIB, runtime, 0644);
    userFile("lib/app/app.toml",
             "[runtime]\nlibrary = \"" + runtime + "\"\nargs = [\"" + evil + "\"]\n");
    userFile("lib/libapplauncher.so", dorxtest::readFile(APPLAUNCHER_LIB));
    userFile("py/.keep", "");
    giveToUser();
    const std::string uid = std::to_string(user_->uid);
    struct Case {
        const char* name;
        std::string toml;                                     // the image's configuration
        std::function<void(const std::string&)> change;       // done to the image as root
        std::function<std::string(const std::string&)> file;  // the refused file
        std::function<std::string(const std::string&)> rule;  // what the record says of it
        bool viaUsersImage = false;  // the launcher is linked into the user's own image
    };
    const std::string userDir = userDir_;
    const std::string ownedByUser =
        " is owned by uid " + uid + ", neither root nor the launcher's owner";
    const Case cases[] = {
        {"the configuration is a symbolic link to the user's file", pythonToml(),
         [&](const std::string& image) {
             const std::string config = image + "/lib/app/app.toml";
             ASSERT_EQ(unlink(config.c_str()), 0);
             ASSERT_EQ(symlink((userDir + "/lib/app/app.toml").c_str(), config.c_str()), 0);
         },
         [](const std::string& image) { return image + "/lib/app/app.toml"; },
         [&](const std::string& image) { return image + "/lib/app/app.toml" + ownedByUser; }},
        {"the configuration is writable by its group", pythonToml(),
         [](const std::string& image) {
             ASSERT_EQ(chmod((image + "/lib/app/app.toml").c_str(), 0664), 0);
         },
         [](const std::string& image) { return image + "/lib/app/app.toml"; },
         [](const std::string& image) {
             return image + "/lib/app/app.toml is writable by group or others";
         }},
        {"a directory above the configuration is writable by others", pythonToml(),
         [](const std::string& image) { ASSERT_EQ(chmod((image + "/lib/app").c_str(), 0777), 0); },
         [](const std::string& image) { return image + "/lib/app/app.toml"; },
         [](const std::string& image) {
             return image + "/lib/app is writable by group or others";
         }},
        {"the launcher library is writable by others", pythonToml(),
         [](const std::string& image) {
             ASSERT_EQ(chmod((image + "/lib/libapplauncher.so").c_str(), 0666), 0);
         },
         [](const std::string& image) { return image + "/lib/libapplauncher.so"; },
         [](const std::string& image) {
             return image + "/lib/libapplauncher.so is writable by group or others";
         }},
        {"root linked the launcher into the user's image", pythonToml(),
         [&](const std::string& image) {
             dorxtest::makeDirs(userDir + "/bin");
             ASSERT_EQ(link((image + "/bin/app").c_str(), (userDir + "/bin/app").c_str()), 0);
         },
         [&](const std::string&) { return userDir + "/lib/libapplauncher.so"; },
         [&](const std::string&) { return userDir + "/lib/libapplauncher.so" + ownedByUser; },
         true},
        {"the runtime library lies in the user's directory",
         "[runtime]\nlibrary = \"" + userDir +
             "/libqelpython.so\"\n"
             "args = [\"$APPDIR/lib/app/app/main.py\"]\n",
         [&](const std::string&) {
             dorxtest::copyFile(PYTHON_RUNTIME_LIB, userDir + "/libqelpython.so", 0644);
             giveToUser();
         },
         [&](const std::string&) { return userDir + "/libqelpython.so"; },
         [&](const std::string&) { return userDir + "/libqelpython.so" + ownedByUser; }},
        {"a runtime.path directory is the user's", pythonToml("path = [\"" + userDir + "/py\"]\n"),
         [](const std::string&) {}, [&](const std::string&) { return userDir + "/py"; },
         [&](const std::string&) { return userDir + ownedByUser; }},
        {"a runtime.path directory is sticky and writable by all",
         pythonToml("path = [\"$APPDIR/lib/app/shared\"]\n"),
         [](const std::string& image) {
             dorxtest::makeDirs(image + "/lib/app/shared");
             ASSERT_EQ(chmod((image + "/lib/app/shared").c_str(), 01777), 0);
         },
         [](const std::string& image) { return image + "/lib/app/shared"; },
         [](const std::string& image) { return image + "/lib/app/shared" + kUsedEntries; }},
        {"the script's directory is sticky and writable by all", pythonToml(),
         [](const std::string& image) {
             ASSERT_EQ(chmod((image + "/lib/app/app").c_str(), 01777), 0);
         },
         [](const std::string& image) { return image + "/lib/app/app"; },
         [](const std::string& image) { return image + "/lib/app/app" + kUsedEntries; }},
        {"the script lies in the user's directory",
         "[runtime]\nlibrary = \"$APPDIR/lib/libqelpython.so\"\nargs = [\"-B\", \"" + evil +
             "\"]\n",
         [](const std::string&) {}, [&](const std::string&) { return evil; },
         [&](const std::string&) { return userDir + ownedByUser; }},
    };
    int row = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string image = pythonImageAt(tmp_ / ("img" + std::to_string(row++)), c.toml);
        if (image.empty())
            GTEST_SKIP() << skipped_;
        c.change(image);
        const std::string launcher = c.viaUsersImage ? userDir_ + "/bin/app" : image + "/bin/app";
        (void)unlink(marker().c_str());

        const Result r = runAsUser({launcher}, {kSystemPath, "QUARNEL_DEBUG=true"});
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(r.out, "") << r.err;
        expectNothingOfTheUsersUsed(r);
        const std::vector<std::string> refusals = dorxtest::messagesOf(r.err, "TrustedFile.cpp");
        EXPECT_EQ(refusals,
                  std::vector<std::string>{c.file(image) +
                                           ": refused in secure-execution mode: " + c.rule(image)})
            << r.err;

        // Without the privilege nothing is checked.
        if (!c.viaUsersImage) {
            dropPrivilege(launcher);
            const Result plain = runAsUser({launcher}, {kSystemPath, "QUARNEL_DEBUG=true"});
            EXPECT_EQ(plain.status, 0) << plain.err;
            EXPECT_EQ(plain.err.find("refused"), std::string::npos) << plain.err;
        } else {
            ASSERT_EQ(unlink(launcher.c_str()), 0);
        }
        (void)unlink(marker().c_str());
    }
}

// A privileged interpreter starts with the launch's variables (the configuration's [env], its
// PYTHON* ones too, and the package the launcher found) and, of the caller's, only the terminal,
// language (unless it names a path), time zone, user and home, with the system's PATH. The caller's
// _PYTHON_SYSCONFIGDATA_NAME=antigravity would make sysconfig import antigravity, which starts
// the user's BROWSER with the privileges; the rest (PAGER, TMPDIR, ...) standard modules act on.
TEST_P(PrivilegedLaunch, InterpreterStartsWithTheAllowListedEnvironmentOnly) {
    const std::string evil = userFile("evil", "#!/bin/sh\necho browser >>" + marker() + "\n", 0755);
    userFile("py/sitecustomize.py", pythonMarkerCode());
    giveToUser();
    const std::vector<std::string> callers = {"PATH=" + userDir_ + "/bin:/usr/bin:/bin",
                                              "_PYTHON_SYSCONFIGDATA_NAME=antigravity",
                                              "BROWSER=" + evil,
                                              "PAGER=" + evil,
                                              "TMP=" + userDir_,
                                              "TEMP=" + userDir_,
                                              "TMPDIR=" + userDir_,
                                              "PYTHONWARNINGS=error",
                                              "PYTHONPATH=" + userDir_ + "/py",
                                              "PERL5OPT=-d",
                                              "PERL_JSON_BACKEND=Evil",
                                              "HOME=" + userDir_,
                                              "LANG=C.UTF-8",
                                              "LC_MESSAGES=C",
                                              "LC_TIME=" + userDir_ + "/locale",
                                              "TERM=dumb",
                                              "TZ=UTC",
                                              "USER=someone",
                                              "LOGNAME=someone"};
    const std::string kept =
        "DORX_PACKAGE_NAME DORX_PACKAGE_TYPE HOME LANG LC_MESSAGES LOGNAME PATH TERM TZ USER";
    const std::string python = R"py(import os, sys, sysconfig, zoneinfo
sysconfig.get_config_vars()
print(" ".join(sorted(os.environ)))
print(os.environ["PATH"])
print(sys.flags.utf8_mode, sys.warnoptions, ":".join(zoneinfo.TZPATH))
)py";
    const std::string perl = "print join(' ', sort keys %ENV), qq(\n$ENV{PATH}\n);\n";
    const std::string pythonEnv =
        "[env]\nAPP_SETTING = 'x'\nPYTHONUTF8 = '1'\nPYTHONWARNINGS = 'ignore::UserWarning'\n"
        "PYTHONTZPATH = '$APPDIR/share/zoneinfo'\n";
    struct Case {
        const char* name;
        const char* runtime;
        const char* library;
        std::string toml;
        std::string script;    // lib/app/app/main
        std::string names;     // the variables the interpreter sees, but the caller's kept ones
        std::string settings;  // the PYTHON* settings the interpreter took, as printed
    };
    const std::string pythonArgs = "args = ['$APPDIR/lib/app/app/main']\n";
    const Case cases[] = {
        {"python3.11 with the configuration's PYTHON* variables", PYTHON_RUNTIME_LIB,
         "libqelpython.so",
         "[runtime]\nlibrary = '$APPDIR/lib/libqelpython.so'\n" + pythonArgs + pythonEnv, python,
         "APP_SETTING PYTHONTZPATH PYTHONUTF8 PYTHONWARNINGS",
         "1 ['ignore::UserWarning'] IMAGE/share/zoneinfo\n"},
        {"python3.11 with runtime.path", PYTHON_RUNTIME_LIB, "libqelpython.so",
         "[runtime]\nlibrary = '$APPDIR/lib/libqelpython.so'\n" + pythonArgs +
             "path = ['$APPDIR/lib/app/app']\n" + pythonEnv,
         python, "APP_SETTING PYTHONTZPATH PYTHONUTF8 PYTHONWARNINGS",
         "1 ['ignore::UserWarning'] IMAGE/share/zoneinfo\n"},
        {"python3.11, isolated", PYTHON_RUNTIME_LIB, "libqelpython.so",
         "[runtime]\nlibrary = '$APPDIR/lib/libqelpython.so'\n" + pythonArgs +
             "[env]\nAPP_SETTING = 'x'\n",
         python, "APP_SETTING",
         "0 [] /usr/share/zoneinfo:/usr/lib/zoneinfo:/usr/share/lib/zoneinfo:/etc/zoneinfo\n"},
        {"perl", PERL_RUNTIME_LIB, "libqelperl.so",
         "[runtime]\nlibrary = '$APPDIR/lib/libqelperl.so'\nargs = ['$APPDIR/lib/app/app/main']\n"
         "[env]\nPERL_JSON_BACKEND = 'JSON::PP'\n",
         perl, "PERL_JSON_BACKEND", ""},
    };
    int row = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string image = runtimeImageAt(tmp_ / ("env" + std::to_string(row++)), c.runtime,
                                                 c.library, c.toml, {{"main", c.script}});
        if (image.empty())
            GTEST_SKIP() << skipped_;
        const Result r = runAsUser({image + "/bin/app"}, callers);
        expectNothingOfTheUsersUsed(r);
        std::string expected;
        {
            std::istringstream words(c.names + " " + kept);
            std::vector<std::string> sorted{std::istream_iterator<std::string>(words), {}};
            std::sort(sorted.begin(), sorted.end());
            for (const std::string& name : sorted)
                expected += (expected.empty() ? "" : " ") + name;
        }
        std::string settings = c.settings;
        if (const size_t at = settings.find("IMAGE"); at != std::string::npos)
            settings.replace(at, 5, image);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, expected + "\n/usr/sbin:/usr/bin:/sbin:/bin\n" + settings) << r.err;
    }
}

// With privileges the configuration must name what runs: a script by its absolute path or, for
// python3.11, a module (-m). Without one the user's arguments would become interpreter options
// or the program (-c, -e, a script of the working directory's), run with the privileges. Each
// such launch ends with one record and the user's line.
TEST_P(PrivilegedLaunch, EntryPointMustComeFromTheConfiguration) {
    const std::string pythonWhat =
        "a privileged launch runs only a script named by its absolute path or a module (-m) in "
        "the configuration's runtime.args";
    const std::string perlWhat =
        "a privileged launch runs only a script named by its absolute path in the "
        "configuration's runtime.args";
    const std::string perlMark = "open(my $f, '>>', '" + marker() + "'); print $f qq(perl\n);";
    userFile("tool.py", pythonMarkerCode());
    giveToUser();
    struct Case {
        const char* name;
        const char* runtime;
        const char* library;
        const char* args;                // runtime.args (and runtime.path)
        std::vector<std::string> users;  // the user's arguments
        std::string refusal;             // what the record and the line say; "" when it runs
    };
    const Case cases[] = {
        {"a relative script", PYTHON_RUNTIME_LIB, "libqelpython.so", "['tool.py']", {}, pythonWhat},
        {"options only",
         PYTHON_RUNTIME_LIB,
         "libqelpython.so",
         "['-P']",
         {"-c", pythonMarkerCode()},
         pythonWhat},
        {"nothing", PYTHON_RUNTIME_LIB, "libqelpython.so", "[]", {"-m", "tool"}, pythonWhat},
        {"a module",
         PYTHON_RUNTIME_LIB,
         "libqelpython.so",
         "['-m', 'tool']\npath = ['$APPDIR/lib/app/app']",
         {"-c", "x"},
         ""},
        // The configuration names the function; every argument is the user's.
        {"an entry point",
         PYTHON_RUNTIME_LIB,
         "libqelpython.so",
         "[]\nentry = 'tool:run'\npath = ['$APPDIR/lib/app/app']",
         {"-c", "x"},
         ""},
        {"perl switches only",
         PERL_RUNTIME_LIB,
         "libqelperl.so",
         "['-w']",
         {"-e", perlMark},
         perlWhat},
        {"a perl module, the program left to the user",
         PERL_RUNTIME_LIB,
         "libqelperl.so",
         "['-Mstrict']",
         {"-e", perlMark},
         perlWhat},
    };
    int row = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string image =
            runtimeImageAt(tmp_ / ("entry" + std::to_string(row++)), c.runtime, c.library,
                           std::string("[runtime]\nlibrary = '$APPDIR/lib/") + c.library +
                               "'\nargs = " + c.args + "\n",
                           {{"tool.py",
                             "import sys; print('tool ran', sys.argv[1:])\n"
                             "def run():\n    return 0\n"}});
        if (image.empty())
            GTEST_SKIP() << skipped_;
        std::vector<std::string> argv{image + "/bin/app"};
        argv.insert(argv.end(), c.users.begin(), c.users.end());
        const Result r = runAsUser(argv, {kSystemPath, "QUARNEL_DEBUG=true"});
        expectNothingOfTheUsersUsed(r);
        if (c.refusal.empty()) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.out, "tool ran ['-c', 'x']\n") << r.err;
            continue;
        }
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(r.out, "") << r.err;
        EXPECT_EQ(dorxtest::messagesOf(r.err, "RuntimeSettings.cpp"),
                  std::vector<std::string>{"runtime.args: refused in secure-execution mode: " +
                                           c.refusal})
            << r.err;
        EXPECT_NE(r.err.find("app: runtime.args: " + c.refusal + "; run applauncher-check " +
                             image + "/bin/app for details\n"),
                  std::string::npos)
            << r.err;
    }
}

INSTANTIATE_TEST_SUITE_P(Copies, PrivilegedLaunch,
                         ::testing::Values(Privilege::Setuid, Privilege::Setgid,
                                           Privilege::Capability),
                         [](const auto& info) { return nameOf(info.param); });

}  // namespace
