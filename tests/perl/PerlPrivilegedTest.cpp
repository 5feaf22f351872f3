// A setuid-root Perl launcher run by an unprivileged user who sets PERL5LIB, PERL5OPT and a
// runtime.path of their own: perl runs in taint mode with none of it, and with the image's own
// directories only. The test creates the user and removes it again, so it needs root; it skips,
// saying why, when it is not root or the work directory's filesystem is mounted nosuid.
#include "PackageDatabases.h"
#include "PerlTestSupport.h"
#include "ProcessSupport.h"

#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

const std::string kSystemPath = std::string("PATH=") + dorxtest::kSystemPath;

class PerlPrivileged : public dorxtest::PerlTest {
protected:
    void SetUp() override {
        PerlTest::SetUp();
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root to create a user and a setuid launcher";
        struct statvfs fs {};
        ASSERT_EQ(statvfs(tmp_.path().c_str(), &fs), 0);
        if ((fs.f_flag & ST_NOSUID) != 0)
            GTEST_SKIP() << tmp_.path() << " lies on a filesystem mounted nosuid";
        ASSERT_EQ(chmod(tmp_.path().c_str(), 0755), 0);
        user_ = "dorxperl" + std::to_string(getpid());
        const dorxtest::RunResult made = dorxtest::accountCommand(
            {"/usr/sbin/useradd", "-M", "-d", "/nonexistent", "-U", "-s", "/bin/sh", user_});
        const passwd* entry = getpwnam(user_.c_str());
        ASSERT_TRUE(made.status == 0 && entry != nullptr) << made.err;
        uid_ = entry->pw_uid;
        gid_ = entry->pw_gid;
    }

    void TearDown() override {
        if (!user_.empty()) {
            (void)dorxtest::accountCommand({"/usr/sbin/userdel", user_});
            EXPECT_EQ(getpwnam(user_.c_str()), nullptr) << "userdel left " << user_;
        }
        PerlTest::TearDown();
    }

    std::string user_;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
};

TEST_F(PerlPrivileged, SetuidLauncherRunsPerlTaintedWithNothingOfTheUsers) {
    // What the user controls: a directory of modules that leave a marker when loaded.
    const std::string users = tmp_ / "user";
    const std::string marker = tmp_ / "marker";
    dorxtest::makeDirs(users + "/lib");
    const std::string mark =
        "open(my $f, '>>', '" + marker + "'); print $f __FILE__, qq(\\n); 1;\n";
    dorxtest::writeFile(users + "/lib/evil.pm", "package evil; " + mark);
    dorxtest::writeFile(users + "/lib/Own.pm", "package Own; " + mark);
    ASSERT_EQ(chmod(users.c_str(), 0777), 0);

    dorxtest::PerlConfig config;
    config.args = {"$APPDIR/lib/app/app/show.pl"};
    // A runtime.path entry the user may write ends a privileged launch before perl starts (the
    // trusted-file rule); here the user reaches perl only through the environment.
    config.path = {"$APPDIR/lib/app/app/lib"};
    config.inherit = "true";
    const std::string root = tmp_ / "img";
    const std::string launcher = dorxtest::makePerlImage(
        root, "app", config,
        {{"lib/Own.pm", "package Own; sub where { 'image' } 1;\n"},
         {"show.pl",
          "#!/usr/bin/perl -T\nuse Own;\n"
          "print 'taint: ', ${^TAINT}, qq(\\nX: $^X\\nwhere: ), Own::where(), qq(\\n);\n"
          "print qq(ids: $< $>\\n);\n"
          "print qq(env: $_\\n) for sort grep { /^(PERL|DORX_RUNTIME)/ } keys %ENV;\n"
          "print qq(inc: $_\\n) for @INC;\n"}});
    ASSERT_EQ(chown(launcher.c_str(), 0, 0), 0);
    ASSERT_EQ(chmod(launcher.c_str(), 04755), 0);

    dorxtest::Start run({launcher}, {kSystemPath, "HOME=/nonexistent", "PERL5LIB=" + users + "/lib",
                                     "PERLLIB=" + users + "/lib", "PERL5OPT=-Mevil",
                                     "PERL5DB=BEGIN { require evil }"});
    run.uid = uid_;
    run.gid = gid_;
    const dorxtest::RunResult ran = dorxtest::launch(tmp_, run);
    EXPECT_EQ(ran.status, 0) << ran.out << ran.err;
    EXPECT_NE(access(marker.c_str(), F_OK), 0)
        << "the user's code ran: " << dorxtest::readFile(marker);
    const std::vector<std::string> lines = dorxtest::lines(ran.out);
    const std::vector<std::string> head(lines.begin(),
                                        lines.begin() + std::min<size_t>(4, lines.size()));
    EXPECT_EQ(head, (std::vector<std::string>{"taint: 1", "X: /usr/bin/perl", "where: image",
                                              "ids: " + std::to_string(uid_) + " 0"}))
        << ran.out << ran.err;
    EXPECT_EQ(ran.out.find("env: "), std::string::npos) << ran.out;
    EXPECT_NE(ran.out.find("inc: " + root + "/lib/app/app/lib\n"), std::string::npos) << ran.out;
    EXPECT_EQ(ran.out.find(users), std::string::npos) << ran.out;
}

}  // namespace
