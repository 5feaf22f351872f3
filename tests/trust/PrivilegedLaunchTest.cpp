// A launcher copy that gains privileges at exec, a setuid-root copy and one with a file
// capability, run by an unprivileged user who controls everything the exec leaves to the caller:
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

#include <cerrno>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

using dorxtest::kLaunched;

enum class Privilege { Setuid, Capability };

std::string nameOf(Privilege privilege) {
    return privilege == Privilege::Setuid ? "Setuid" : "Capability";
}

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
    static dorxtest::RunResult retried(const std::vector<std::string>& argv) {
        dorxtest::RunOptions options;
        options.env = {kSystemPath};
        dorxtest::RunResult result;
        for (int attempt = 0; attempt < 50; attempt++) {
            result = dorxtest::run(argv, options);
            if (result.status == 0 || result.err.find("lock") == std::string::npos)
                break;
            usleep(100000);
        }
        return result;
    }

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
        const dorxtest::RunResult made = retried(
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
            (void)retried({"/usr/sbin/userdel", "-r", user_->name});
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
    bool givePrivilege(const std::string& launcher) {
        if (GetParam() == Privilege::Setuid) {
            EXPECT_EQ(chown(launcher.c_str(), 0, 0), 0);
            EXPECT_EQ(chmod(launcher.c_str(), 04755), 0);
            return true;
        }
        dorxtest::RunOptions options;
        options.env = {kSystemPath};
        const dorxtest::RunResult set =
            dorxtest::run({"/usr/sbin/setcap", "cap_net_bind_service+ep", launcher}, options);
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
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string tag = std::to_string(row++);
        const std::string image = tmp_ / ("owned" + tag), pkg = "dorxowned" + tag;
        const std::string library = image + "/" + c.libraryDir + "/libapplauncher.so";
        const dorxtest::PackageManagers managers(tmp_ / ("work" + tag));
        managers.dpkg({"-i", managers.buildDebOf(pkg, {{APPLAUNCHER_PATH, image + "/bin/app"},
                                                       {FAKE_LAUNCHER_LIB, library}})});
        if (!c.launched) {
            dorxtest::makeDirs(image + "/lib");
            dorxtest::copyFile(FAKE_LAUNCHER_LIB, image + "/lib/libapplauncher.so", 0644);
        }
        if (!givePrivilege(image + "/bin/app"))
            GTEST_SKIP() << skipped_;

        const Result r = runAsUser({image + "/bin/app"}, fakeEnv("/usr/bin:/bin"), "",
                                   {{managers.dpkgDatabase(), "/var/lib/dpkg"}});
        const std::vector<std::string> packageLog = dorxtest::messagesOf(r.err, "LinuxPackage.cpp");
        const std::string owner = "owner pkg: (" + pkg + "|2)";
        if (c.launched) {
            EXPECT_EQ(r.status, kLaunched) << r.err;
            EXPECT_EQ(packageLog, (std::vector<std::string>{
                                      owner, "DorxLauncherDesc(" + pkg + "|2|" + library + ")"}))
                << r.err;
        } else {
            EXPECT_EQ(r.status, 1) << r.err;
            EXPECT_EQ(packageLog, (std::vector<std::string>{
                                      owner, library + ": not in the launcher's image, "
                                                       "refused in secure-execution mode"}))
                << r.err;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Copies, PrivilegedLaunch,
                         ::testing::Values(Privilege::Setuid, Privilege::Capability),
                         [](const auto& info) { return nameOf(info.param); });

}  // namespace
