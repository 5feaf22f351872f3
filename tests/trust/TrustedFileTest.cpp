// The rules for what a privileged launch may read, on files and directories laid out here: who
// owns each entry on the way, who may write to it, links followed or planted, missing entries.
// The checks are called directly; the privileged launches of PrivilegedLaunchTest.cpp show them
// at work. Other owners are given by uid alone, so the test needs root; it skips otherwise.
#include "TestSupport.h"
#include "TrustedFile.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Lays out small file trees as root, gives some entries to uid 4242, and compares the verdict and
// log of dorxLauncherTrustedPath and dorxLauncherTrustedOpenFile with what each layout calls for.
// Both results come through records(): trust must log nothing, refusal exactly one message with
// its reason. The layout helpers place names below base_, which the table test moves to a new
// directory for each row, so that names such as a/f can recur without meeting an earlier row's
// owners or modes.
constexpr uid_t kOther = 4242;  // no user's: only its number owns files here

class TrustedFile : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root to give files to another owner";
        struct stat exe {};
        ASSERT_EQ(stat("/proc/self/exe", &exe), 0);
        // The expected refusals say uid 4242 is neither root nor the launcher's owner; with root
        // owning the program, both are uid 0 and no third owner is trusted.
        if (exe.st_uid != 0)
            GTEST_SKIP() << "the test program, whose owner is trusted beside root, is not root's";
        // With no write bit for group or others, the temporary directory cannot itself be the
        // cause of a refusal.
        ASSERT_EQ(chmod(tmp_.path().c_str(), 0755), 0);
        base_ = tmp_.path();
    }

    // Where the next names lie.
    std::string at(const std::string& name) const { return base_ + "/" + name; }

    std::string file(const std::string& name, int mode = 0644) const {
        const std::string path = at(name);
        // Makes the parent first: for a/f that is a below base_. A case that needs a special mode
        // on the parent calls dir() before this.
        dorxtest::makeDirs(path.substr(0, path.rfind('/')));
        dorxtest::writeFile(path, "x\n", mode);
        EXPECT_EQ(chmod(path.c_str(), static_cast<mode_t>(mode)), 0);  // past the umask
        return path;
    }
    std::string dir(const std::string& name, int mode = 0755) const {
        const std::string path = at(name);
        dorxtest::makeDirs(path);
        // Sets the last directory alone: dir("a/b", 0777) opens b to everyone and leaves a as
        // makeDirs made it.
        EXPECT_EQ(chmod(path.c_str(), static_cast<mode_t>(mode)), 0);
        return path;
    }
    // Stores the target as given, so a relative one is resolved from the link's own directory. The
    // parent must already exist; unlike file(), this does not make it.
    std::string link(const std::string& name, const std::string& target) const {
        const std::string path = at(name);
        EXPECT_EQ(symlink(target.c_str(), path.c_str()), 0);
        return path;
    }

    // The records the check wrote, with the log on.
    static std::vector<std::string> records(const std::function<bool()>& check, bool* trusted) {
        // The variable and the capture must both be in place before the check runs, and the text
        // is read before either is undone.
        dorxtest::ScopedEnv debug("QUARNEL_DEBUG", "true");
        dorxtest::StderrCapture err;
        *trusted = check();
        return dorxtest::logMessages(dorxtest::checkedRecords(err.text()));
    }

    dorxtest::TempDir tmp_;
    std::string base_;
};

TEST_F(TrustedFile, EveryEntryOnThePathIsRootsOrTheOwnersAndWritableByNoOneElse) {
    const std::string refused = ": refused in secure-execution mode: ";
    const std::string owned = " is owned by uid 4242, neither root nor the launcher's owner";
    const std::string writable = " is writable by group or others";
    struct Case {
        const char* name;
        // Both callbacks call at() when they run, not when the table is built, so base_ must stay
        // on the row's directory until record has returned.
        std::function<std::string()> make;  // lays the case out; the path to check
        std::function<std::string(const std::string&)> record;  // "" when trusted
    };
    const Case cases[] = {
        {"root's file in root's directories", [&] { return file("a/f"); },
         [](const std::string&) { return ""; }},
        {"a file of another owner",
         [&] {
             const std::string f = file("a/f");
             EXPECT_EQ(chown(f.c_str(), kOther, 0), 0);
             return f;
         },
         [&](const std::string& f) { return f + refused + f + owned; }},
        {"a file its group may write", [&] { return file("a/f", 0664); },
         [&](const std::string& f) { return f + refused + f + writable; }},
        {"a directory above writable by others",
         [&] {
             dir("a/b", 0777);
             return file("a/b/f");
         },
         [&](const std::string& f) { return f + refused + at("a/b") + writable; }},
        {"a directory above of another owner",
         [&] {
             const std::string d = dir("a/b");
             // The file made next still belongs to root, which leaves the directory's owner as the
             // only ground for refusal.
             EXPECT_EQ(chown(d.c_str(), kOther, 0), 0);
             return file("a/b/f");
         },
         [&](const std::string& f) { return f + refused + at("a/b") + owned; }},
        {"root's entry in a sticky directory that others may write",
         [&] {
             // The sticky bit lets only an entry's owner, the directory's owner or root rename or
             // remove it, so others cannot swap root's file despite mode 01777.
             dir("t", 01777);
             return file("t/f");
         },
         [](const std::string&) { return ""; }},
        {"another owner's link in a sticky directory",
         [&] {
             dir("t", 01777);
             const std::string l = link("t/l", file("a/f"));
             // lchown changes the link itself; chown would follow it and give away a/f instead,
             // and the record would name another path.
             EXPECT_EQ(lchown(l.c_str(), kOther, 0), 0);
             return l;
         },
         [&](const std::string& l) { return l + refused + l + owned; }},
        {"root's link to a file in another owner's directory",
         [&] {
             // The link and its directory a are root's, so the refusal can come only from walking
             // the target's path through o.
             const std::string d = dir("o");
             const std::string f = file("o/f");
             EXPECT_EQ(chown(d.c_str(), kOther, 0), 0);
             dir("a");
             return link("a/l", f);
         },
         [&](const std::string& l) { return l + refused + at("o") + owned; }},
        {"a relative link that climbs out through ..",
         [&] {
             file("a/f");
             dir("a/b/c");
             // From a/b/c the two steps up reach a, so the target is a/f, with root's directories
             // all the way.
             return link("a/b/c/l", "../../f");
         },
         [](const std::string&) { return ""; }},
        {"a path through another owner's directory and back by ..",
         [&] {
             const std::string d = dir("o");
             EXPECT_EQ(chown(d.c_str(), kOther, 0), 0);
             file("f");
             // Shortening the text to f first would hide o and pass; the expected refusal shows
             // that o is checked before .. leaves it.
             return at("o/../f");
         },
         [&](const std::string& p) { return p + refused + at("o") + owned; }},
        {"a FIFO",
         [&] {
             const std::string p = at("fifo");
             // Root's ownership and mode 0600 satisfy the other rules, leaving the file type as
             // the reason.
             EXPECT_EQ(mkfifo(p.c_str(), 0600), 0);
             return p;
         },
         [&](const std::string& p) {
             return p + refused + p + " is neither a regular file nor a directory";
         }},
        {"a relative path", [] { return std::string("relative/f"); },
         [&](const std::string& p) { return p + refused + "not an absolute path"; }},
    };
    int row = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // dir() runs while base_ is still the temporary directory, giving case0, case1 and so on
        // side by side; the reset at the loop's end keeps them from nesting.
        base_ = dir("case" + std::to_string(row++));
        const std::string path = c.make();
        const std::string expected = c.record(path);
        bool trusted = false;
        const auto logged =
            records([&] { return dorxLauncherTrustedPath(path.c_str()); }, &trusted);
        EXPECT_EQ(trusted, expected.empty());
        EXPECT_EQ(logged, expected.empty() ? std::vector<std::string>{}
                                           : std::vector<std::string>{expected});
        base_ = tmp_.path();
    }
}

// A sticky directory that others may write to passes on the way to an entry, never as a
// directory whose entries are used (a module directory, an interpreter home, a script's
// directory): anyone could add one there.
TEST_F(TrustedFile, StickyDirectoryPassesOnlyOnTheWayToAnEntry) {
    const std::string sticky = dir("t", 01777);
    const std::string rule = ": refused in secure-execution mode: " + sticky +
                             " is writable by group or others, and its entries are used";
    struct Case {
        const char* name;
        std::string path;
        bool asDirectory;  // the verdict of dorxLauncherTrustedDirectory; TrustedPath passes all
    };
    const Case cases[] = {
        {"the sticky directory itself", sticky, false},
        {"the sticky directory named with a trailing dot", sticky + "/.", false},
        {"root's link to the sticky directory", link("l", sticky), false},
        {"root's directory inside the sticky one", dir("t/d"), true},
        {"root's file inside the sticky one", file("t/f"), true},
        {"back to the sticky directory by ..", sticky + "/d/..", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool trusted = false;
        EXPECT_TRUE(
            records([&] { return dorxLauncherTrustedPath(c.path.c_str()); }, &trusted).empty());
        EXPECT_TRUE(trusted);
        const auto logged =
            records([&] { return dorxLauncherTrustedDirectory(c.path.c_str()); }, &trusted);
        EXPECT_EQ(trusted, c.asDirectory);
        EXPECT_EQ(logged, c.asDirectory ? std::vector<std::string>{}
                                        : std::vector<std::string>{c.path + rule});
    }
}

// A path that names nothing yet is taken only where nobody else could create it.
TEST_F(TrustedFile, MissingEntryCountsOnlyWhereOnlyTrustedOwnersCreate) {
    dir("a");
    dir("t", 01777);
    const std::string otherDir = dir("o");
    ASSERT_EQ(chown(otherDir.c_str(), kOther, 0), 0);
    bool trusted = false;
    // Both none and f are missing, but the nearest existing directory, a, is writable by root
    // alone.
    EXPECT_TRUE(records([&] { return dorxLauncherTrustedPath((at("a/none/f")).c_str()); }, &trusted)
                    .empty());
    EXPECT_TRUE(trusted);

    // Stickiness protects existing entries only: anyone may still create a new name in t, so a
    // missing one is refused where root's existing file passed.
    const std::string inSticky = at("t/none");
    EXPECT_EQ(records([&] { return dorxLauncherTrustedPath(inSticky.c_str()); }, &trusted),
              std::vector<std::string>{inSticky + ": refused in secure-execution mode: " +
                                       inSticky + " is missing, and others may create it"});
    EXPECT_FALSE(trusted);

    // A dangling link of root's leads into the other owner's directory.
    const std::string dangling = link("a/l", otherDir + "/none");
    EXPECT_EQ(
        records([&] { return dorxLauncherTrustedPath(dangling.c_str()); }, &trusted),
        std::vector<std::string>{dangling + ": refused in secure-execution mode: " + otherDir +
                                 " is owned by uid 4242, neither root nor the launcher's "
                                 "owner"});
    EXPECT_FALSE(trusted);
}

// The open file is the one checked, and the path must still lead to it.
TEST_F(TrustedFile, OpenFileMustBeTheOneItsPathNames) {
    // Both files are root's with mode 0644 in the same directory, so g would pass by path; only
    // its identity differs from the descriptor opened on f.
    const std::string f = file("a/f"), g = file("a/g");
    const int fd = open(f.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    bool trusted = false;
    EXPECT_TRUE(
        records([&] { return dorxLauncherTrustedOpenFile(fd, f.c_str()); }, &trusted).empty());
    EXPECT_TRUE(trusted);
    EXPECT_EQ(
        records([&] { return dorxLauncherTrustedOpenFile(fd, g.c_str()); }, &trusted),
        std::vector<std::string>{g + ": refused in secure-execution mode: the opened file is no "
                                     "longer the one at its path"});
    EXPECT_FALSE(trusted);
    // Its mode is read from the open file, not from the path.
    ASSERT_EQ(fchmod(fd, 0666), 0);
    EXPECT_EQ(records([&] { return dorxLauncherTrustedOpenFile(fd, f.c_str()); }, &trusted),
              std::vector<std::string>{f + ": refused in secure-execution mode: " + f +
                                       " is writable by group or others"});
    EXPECT_FALSE(trusted);
    (void)close(fd);
}

}  // namespace
