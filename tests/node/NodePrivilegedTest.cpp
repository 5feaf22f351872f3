// A setuid-root Node.js launcher run by an unprivileged user: node runs the image's trusted
// script with none of the user's variables, options or files, and refuses the command lines and
// places through which the user could run code of their own as root. The test creates the user
// and removes it again, so it needs root; it skips, saying why, when it is not root or the
// directories it needs are not where only root may write.
#include "NodeTestSupport.h"
#include "PackageDatabases.h"
#include "ProcessSupport.h"

#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

const std::string kSystemPath = std::string("PATH=") + dorxtest::kSystemPath;

// Whether `path` and every directory above it are root's, writable by root alone and open to
// every user's search, so that the test's user reaches an image below it.
bool onlyRootWrites(std::string path) {
    while (true) {
        struct stat info {};
        if (stat(path.c_str(), &info) != 0 || info.st_uid != 0 ||
            (info.st_mode & (S_IWGRP | S_IWOTH)) != 0 || (info.st_mode & S_IXOTH) == 0)
            return false;
        if (path == "/")
            return true;
        const size_t slash = path.rfind('/');
        path.erase(slash == 0 ? 1 : slash);
    }
}

class NodePrivileged : public dorxtest::NodeTest {
protected:
    void SetUp() override {
        NodeTest::SetUp();
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root to create a user and a setuid launcher";
        // node reads package.json and node_modules in every directory above the script, so a
        // privileged launch refuses an image below /tmp, where anyone may create them. The build
        // tree may also lie below a directory that only root may enter; then the image goes to
        // a directory of the test's own in one of root's that every user may search.
        std::string base;
        for (const char* candidate : {DORX_BINARY_DIR, "/run", "/srv"}) {
            if (onlyRootWrites(candidate)) {
                base = candidate;
                break;
            }
        }
        if (base.empty())
            GTEST_SKIP() << "no directory for the image that only root writes and the user reaches";
        std::string pattern = base + "/node-privileged-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        trusted_ = pattern;
        ASSERT_EQ(chmod(trusted_.c_str(), 0755), 0);
        struct statvfs fs {};
        ASSERT_EQ(statvfs(trusted_.c_str(), &fs), 0);
        if ((fs.f_flag & ST_NOSUID) != 0)
            GTEST_SKIP() << trusted_ << " lies on a filesystem mounted nosuid";
        ASSERT_EQ(chmod(tmp_.path().c_str(), 0755), 0);
        user_ = "dorxnode" + std::to_string(getpid());
        const dorxtest::RunResult made = dorxtest::accountCommand(
            {"/usr/sbin/useradd", "-M", "-d", "/nonexistent", "-U", "-s", "/bin/sh", user_});
        const passwd* entry = getpwnam(user_.c_str());
        ASSERT_TRUE(made.status == 0 && entry != nullptr) << made.err;
        uid_ = entry->pw_uid;
        gid_ = entry->pw_gid;
        // What the user controls: modules that leave a marker when loaded.
        users_ = tmp_ / "user";
        marker_ = tmp_ / "marker";
        const std::string mark = "require('fs').appendFileSync('" + marker_ +
                                 "', __filename + '\\n'); module.exports = 'user';\n";
        dorxtest::writeTree(users_ + "/evil.js", mark);
        dorxtest::writeTree(users_ + "/own/index.js", mark);
        dorxtest::writeTree(users_ + "/node_modules/own/index.js", mark);
        ASSERT_EQ(chmod(users_.c_str(), 0777), 0);
    }

    void TearDown() override {
        if (!user_.empty()) {
            (void)dorxtest::accountCommand({"/usr/sbin/userdel", user_});
            EXPECT_EQ(getpwnam(user_.c_str()), nullptr) << "userdel left " << user_;
        }
        if (!trusted_.empty())
            (void)dorxtest::run({"/bin/rm", "-rf", trusted_});
        NodeTest::TearDown();
    }

    // A setuid-root launcher of an image at `root`, its script lib/app/app/show.js.
    std::string setuidImage(const std::string& root, const dorxtest::NodeConfig& config) {
        const std::string launcher = dorxtest::makeNodeImage(
            root, "app", config,
            {{"lib/own/index.js", "module.exports = 'image';\n"},
             {"show.js",
              "const inspector = require('inspector');\n"
              "console.log('ids', process.getuid(), process.geteuid());\n"
              "console.log('own', require('own'));\n"
              "console.log('env', Object.keys(process.env).filter((k) =>\n"
              "  /^(NODE_|DORX_RUNTIME|DORX_NODE|UV_|OPENSSL)/.test(k)).join(' '));\n"
              // The user may send SIGUSR1, on which node would start its debugger.
              "process.kill(process.pid, 'SIGUSR1');\n"
              "setTimeout(() => console.log('debugger', inspector.url()), 300);\n"}});
        EXPECT_EQ(chown(launcher.c_str(), 0, 0), 0);
        EXPECT_EQ(chmod(launcher.c_str(), 04755), 0);
        return launcher;
    }

    dorxtest::RunResult runAsUser(const std::vector<std::string>& argv) {
        dorxtest::Start run(
            argv, {kSystemPath, "HOME=" + users_, "NODE_OPTIONS=--require " + users_ + "/evil.js",
                   "NODE_PATH=" + users_, "NODE_REPL_EXTERNAL_MODULE=" + users_ + "/evil.js",
                   "NODE_V8_COVERAGE=" + users_ + "/coverage", "UV_THREADPOOL_SIZE=1",
                   "OPENSSL_CONF=" + users_ + "/x.cnf"});
        run.uid = uid_;
        run.gid = gid_;
        return dorxtest::launch(tmp_, run);
    }

    std::string trusted_, user_, users_, marker_;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
};

TEST_F(NodePrivileged, SetuidLauncherRunsTheImagesScriptWithNothingOfTheUsers) {
    dorxtest::NodeConfig config;
    config.args = {"$APPDIR/lib/app/app/show.js"};
    config.path = {"$APPDIR/lib/app/app/lib"};
    config.inherit = "true";
    const std::string root = trusted_ + "/img";
    const dorxtest::RunResult ran = runAsUser({setuidImage(root, config), "arg"});
    EXPECT_EQ(ran.status, 0) << ran.out << ran.err;
    EXPECT_NE(access(marker_.c_str(), F_OK), 0)
        << "the user's code ran: " << dorxtest::readFile(marker_);
    EXPECT_EQ(ran.out, "ids " + std::to_string(uid_) + " 0\nown image\nenv \ndebugger undefined\n")
        << ran.err;
    EXPECT_NE(access((users_ + "/coverage").c_str(), F_OK), 0) << "root wrote the user's file";
}

// Each of these would run the user's code or touch the user's files as root: the launch ends
// with the one line before node starts.
TEST_F(NodePrivileged, CommandLinesAndPlacesThatWouldServeTheUserAreRefused) {
    const std::string script = "$APPDIR/lib/app/app/show.js";
    struct Case {
        const char* name;
        std::vector<std::string> args;  // runtime.args
        std::vector<std::string> user;  // the user's arguments
        bool underTmp;                  // the image lies below /tmp
        std::string where;              // the line's place; $ROOT the image
    };
    const Case cases[] = {
        {"-e", {"-e", "console.log(1)"}, {}, false, "-e"},
        {"-p", {"-p"}, {"process.getuid()"}, false, "-p"},
        {"--eval=", {"--eval=1"}, {}, false, "--eval"},
        {"-pe", {"-pe", "1"}, {}, false, "-pe"},
        {"-i", {"-i"}, {}, false, "-i"},
        {"no script: the REPL", {}, {}, false, "node"},
        {"the program on standard input", {"-"}, {}, false, "node"},
        {"the user's options", {}, {"--inspect", script}, false, "--inspect"},
        {"the user's preload", {}, {"-r", "$USER/evil.js", script}, false, "-r"},
        {"a V8 option", {"--logfile=/etc/x", script}, {}, false, "--logfile"},
        {"the user's script", {}, {"$USER/evil.js"}, false, "$USER/evil.js"},
        {"a script of root's that the user names", {}, {script}, false, script},
        {"a relative script", {"show.js"}, {}, false, "show.js"},
        {"an image below /tmp", {script}, {}, true, "/tmp/node_modules"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string root =
            (c.underTmp ? tmp_.path() : trusted_) + "/img-" + std::to_string(&c - cases);
        const auto expand = [&](std::string word) {
            for (const auto& [name, value] :
                 {std::pair<std::string, std::string>{"$APPDIR", root}, {"$USER", users_}})
                if (word.rfind(name, 0) == 0)
                    word = value + word.substr(name.size());
            return word;
        };
        dorxtest::NodeConfig config;
        for (const std::string& arg : c.args)
            config.args.push_back(expand(arg));
        std::vector<std::string> argv{setuidImage(root, config)};
        for (const std::string& arg : c.user)
            argv.push_back(expand(arg));
        const dorxtest::RunResult ran = runAsUser(argv);
        EXPECT_EQ(ran.status, 1) << ran.out << ran.err;
        EXPECT_EQ(ran.out, "");
        EXPECT_EQ(ran.err.rfind("app: " + expand(c.where) + ": ", 0), 0u) << ran.err;
        EXPECT_NE(access(marker_.c_str(), F_OK), 0) << dorxtest::readFile(marker_);
    }
}

}  // namespace
