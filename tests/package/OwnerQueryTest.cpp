// The owner package query, end to end: the real launcher, copied into an image, asks stand-in
// "rpm" and "dpkg" scripts which package owns it. PATH holds only the stand-ins' directory, so
// the machine's real package managers never answer. What each case observes: the launcher's
// exit status, what the launcher library received, the commands the stand-ins received, and
// the records that the query logged.
#include "PackageTools.h"
#include "ProcessSupport.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

using dorxtest::kLaunched;

// Negated signal number, so it can't collide with an exit status, which is 0 or more. ending()
// compares with it to choose how a script stops.
constexpr int kKilled = -9;   // the stand-in ends itself with SIGKILL instead of exiting
constexpr int kNoLaunch = 1;  // the launcher's status when no launch happened
// Written as the query announces it, with {exe} left for fill(). The %{NAME} part passes through
// untouched, because fill() replaces only its own four placeholders.
constexpr const char* kRpmOwner = "rpm --queryformat %{NAME} -qf {exe}";
constexpr const char* kDpkgOwner = "dpkg -S {exe}";

// What a stand-in prints for one kind of call, and how it ends.
struct Answer {
    std::string out;  // placeholders as for fill()
    int status = 0;   // exit status, or kKilled
};

// The default value is a program that isn't there: setStandIn() deletes the script and looks at
// neither answer.
struct StandIn {
    bool installed = false;
    Answer owner;  // "rpm --queryformat %{NAME} -qf <path>" or "dpkg -S <path>"
    Answer list;   // "rpm -ql <name>" or "dpkg -L <name>"
};

StandIn answers(Answer owner, Answer list = {}) {
    return {true, std::move(owner), std::move(list)};
}
const StandIn kMissing{};

// How the launch ends. pkgName is what the launcher library received ("(null)" for none);
// empty when the library must never have been called.
struct Expectation {
    int status;
    std::string pkgName;
    // 1 for an owner named by rpm, 2 for one named by dpkg, 0 for no package. Not compared when
    // pkgName is empty.
    int pkgType;
    std::vector<std::string> log;  // LinuxPackage.cpp's messages, all of them, in order
};

// "(null)" is text and not an empty name, so expectOutcome() still requires one call of the
// launcher library, with type 0 and no package name.
Expectation defaultLocation() {
    return {kLaunched, "(null)", 0, {"DorxLauncherDesc((null)|0|{default})"}};
}
// A launch from the package's own copy of the library. For ("app", 2) the log is "owner pkg:
// (app|2)" and then "DorxLauncherDesc(app|2|{lib})"; expectOutcome() fills in {lib} later, when
// the image's paths are known.
Expectation packageBranch(const std::string& name, int type) {
    const std::string pkg = name + "|" + std::to_string(type);
    return {
        kLaunched, name, type, {"owner pkg: (" + pkg + ")", "DorxLauncherDesc(" + pkg + "|{lib})"}};
}
// An owner was found, but its file list gave no library. The log stops after the owner message,
// and the empty name makes expectOutcome() insist that the library was never called.
Expectation ownerWithoutLibrary(const std::string& name, int type) {
    return {kNoLaunch, "", 0, {"owner pkg: (" + name + "|" + std::to_string(type) + ")"}};
}

// One row for expectOutcomes(), which checks the outcome but not the commands. Tests that also
// compare commands need their own row type.
struct ExpectationCase {
    const char* name;
    StandIn rpm, dpkg;
    Expectation outcome;
};

std::string ending(int status) {
    return status == kKilled ? "kill -KILL $$\n" : "exit " + std::to_string(status) + "\n";
}

class OwnerQuery : public dorxtest::FakeLaunchTest {
protected:
    // The base class goes first because the steps after it build on tmp_. The image and the
    // packaged copy get separate directories, so a logged path tells which library was chosen.
    void SetUp() override {
        FakeLaunchTest::SetUp();
        bin_ = bin();
        launcher_ = dorxtest::makeImage(tmp_ / "app", FAKE_LAUNCHER_LIB);
        packagedLib_ = packagedCopy(tmp_ / "pkg/share");
    }

    // Fills in the paths of this test's image.
    std::string fill(std::string text) const {
        const std::pair<std::string, std::string> holes[] = {
            {"{exe}", launcher_},
            {"{lib}", packagedLib_},
            {"{pkgdir}", tmp_ / "pkg/share"},
            {"{default}", tmp_ / "app/lib/libapplauncher.so"},
        };
        for (const auto& [hole, value] : holes) {
            // The search resumes behind the inserted value, so a path that happened to contain its
            // own placeholder could not loop forever. Text around a placeholder stays: "{lib}.1"
            // becomes the library's path followed by ".1".
            for (size_t at = text.find(hole); at != std::string::npos;
                 at = text.find(hole, at + value.size()))
                text.replace(at, hole.size(), value);
        }
        return text;
    }

    std::vector<std::string> fill(const std::vector<std::string>& texts) const {
        std::vector<std::string> filled;
        for (const std::string& text : texts)
            filled.push_back(fill(text));
        return filled;
    }

    // Installs (or removes) the stand-in `program`. It appends the command line it received to
    // the shared command record, answers, and ends as its Answer says.
    void setStandIn(const std::string& program, const StandIn& standIn) {
        // The old script is removed in either case, so a program installed for one table row is
        // gone when the next row has kMissing. The result is ignored because there may be nothing
        // to remove.
        const std::string path = bin_ + "/" + program;
        (void)unlink(path.c_str());
        if (!standIn.installed)
            return;
        // The first argument alone tells the two calls apart: this flag selects the owner answer,
        // and anything else gets the list answer.
        const std::string ownerFlag = program == "rpm" ? "--queryformat" : "-S";
        // The script relies on /bin/sh by its full path and on printf and kill, which common
        // shells have built in, since PATH offers nothing else. Printing with '%s' adds no newline
        // and leaves '%' and backslashes alone, so an answer arrives byte for byte. The owner
        // branch always ends the script itself and never runs on into the list answer. Appending
        // to one record keeps rpm and dpkg calls in the order they happened.
        dorxtest::writeFile(path,
                            "#!/bin/sh\n"
                            "{ printf '%s' " +
                                program +
                                "; for arg in \"$@\"; do printf ' %s' \"$arg\"; done; "
                                "printf '\\n'; } >>" +
                                dorxtest::shellQuoted(commandRecord()) +
                                "\n"
                                "if [ \"$1\" = " +
                                ownerFlag +
                                " ]; then\n"
                                "printf '%s' " +
                                dorxtest::shellQuoted(fill(standIn.owner.out)) + "\n" +
                                ending(standIn.owner.status) +
                                "fi\n"
                                "printf '%s' " +
                                dorxtest::shellQuoted(fill(standIn.list.out)) + "\n" +
                                ending(standIn.list.status),
                            0755);
    }

    struct Launch : dorxtest::PackageLaunch {
        std::vector<std::string> ran;  // command lines the stand-ins received
    };

    Launch launch(const std::vector<std::string>& args = {}, bool debug = true) {
        (void)unlink(commandRecord().c_str());
        Launch launch;
        static_cast<dorxtest::PackageLaunch&>(launch) =
            dorxtest::launchPackaged(launcher_, bin_, tmp_ / "library.rec", args, debug);
        launch.ran = dorxtest::lines(dorxtest::readFile(commandRecord()));
        return launch;
    }

    // Uses EXPECT checks throughout, so one run reports every mismatch along with the launcher's
    // error output. The log is compared as a whole: a missing, extra or reordered message fails.
    void expectOutcome(const Launch& launch, const Expectation& expected) const {
        EXPECT_EQ(launch.status, expected.status) << launch.err;
        EXPECT_EQ(launch.packageLog, fill(expected.log)) << launch.err;
        // The parent ignores the child's status, so a sanitizer's report in the child (a leak
        // of the query's record, say) shows only here.
        EXPECT_EQ(launch.err.find("Sanitizer"), std::string::npos) << launch.err;
        if (expected.pkgName.empty()) {
            EXPECT_TRUE(launch.library.empty()) << "the launcher library was called";
            return;
        }
        // Exactly one creation, with the package the query found.
        EXPECT_EQ(dorxtest::valuesOf(launch.library, "pkg.name"),
                  std::vector<std::string>{expected.pkgName});
        EXPECT_EQ(dorxtest::valuesOf(launch.library, "pkg.type"),
                  std::vector<std::string>{std::to_string(expected.pkgType)});
    }

    // Both programs are set anew for each row, so rows don't depend on their order. The trace adds
    // the row's name to a failure, which would otherwise point only into expectOutcome().
    template <size_t N>
    void expectOutcomes(const ExpectationCase (&cases)[N]) {
        for (const ExpectationCase& c : cases) {
            SCOPED_TRACE(c.name);
            setStandIn("rpm", c.rpm);
            setStandIn("dpkg", c.dpkg);
            expectOutcome(launch(), c.outcome);
        }
    }

    // The commands that ran, given those announced: a missing program never receives its own.
    static std::vector<std::string> received(const std::vector<std::string>& announced,
                                             const StandIn& rpm, const StandIn& dpkg) {
        // The query announces a command before trying to start it, so a missing rpm is announced
        // yet leaves no record. With only dpkg installed, three announced commands become two
        // received ones. A command that doesn't begin with "rpm " counts as dpkg's.
        std::vector<std::string> ran;
        for (const std::string& command : announced)
            if ((command.rfind("rpm ", 0) == 0 ? rpm : dpkg).installed)
                ran.push_back(command);
        return ran;
    }

    std::string commandRecord() const { return tmp_ / "commands"; }

    // Set in SetUp() and read by fill(), setStandIn() and launch(), so none of these can be used
    // before it has run.
    std::string bin_, launcher_, packagedLib_;
};

const Answer kDebFileList{"{exe}\n{lib}\n", 0};
// Ends without a newline and has the library on its last line, so the query must also accept an
// unterminated line. Both lists begin with the launcher, a line that must be passed over.
const Answer kRpmFileList{"{exe}\n{lib}", 0};

// The rule across the rows: exit status 0 from rpm settles the question, even with no output,
// while a failure, a kill or a missing rpm passes it on to dpkg. Text from a command that didn't
// exit 0 never names an owner. From dpkg's "app:amd64, app:i386: <path>" only "app" remains.
TEST_F(OwnerQuery, RpmThenDpkgDecideBetweenPackageAndDefaultLocation) {
    struct Case {
        const char* name;
        StandIn rpm, dpkg;
        std::vector<std::string> commands;  // as announced, in order
        Expectation outcome;
    };
    const Case cases[] = {
        {"rpm names the owner with its bare name and no newline; dpkg is not asked",
         answers({"app", 0}, kRpmFileList),
         answers({"other: {exe}\n", 0}, kDebFileList),
         {kRpmOwner, "rpm -ql app"},
         packageBranch("app", 1)},
        {"rpm exits 0 printing nothing: default location, dpkg is not asked",
         answers({"", 0}, kRpmFileList),
         answers({"app: {exe}\n", 0}, kDebFileList),
         {kRpmOwner},
         defaultLocation()},
        {"rpm exits 0 printing only empty lines: nothing is recorded",
         answers({"\n\n", 0}, kRpmFileList),
         answers({"app: {exe}\n", 0}, kDebFileList),
         {kRpmOwner},
         defaultLocation()},
        {"only dpkg is installed: rpm cannot start (127) and dpkg names the owner",
         kMissing,
         answers({"app: {exe}\n", 0}, kDebFileList),
         {kRpmOwner, kDpkgOwner, "dpkg -L app"},
         packageBranch("app", 2)},
        {"dpkg's line with an architecture qualifier is cut at the first ':'",
         kMissing,
         answers({"app:amd64: {exe}\n", 0}, kDebFileList),
         {kRpmOwner, kDpkgOwner, "dpkg -L app"},
         packageBranch("app", 2)},
        {"dpkg's line without any ':' is the name as a whole",
         kMissing,
         answers({"app-without-colon\n", 0}, kDebFileList),
         {kRpmOwner, kDpkgOwner, "dpkg -L app-without-colon"},
         packageBranch("app-without-colon", 2)},
        {"only the first non-empty owner line counts",
         kMissing,
         answers({"\napp: {exe}\nother: {exe}\n", 0}, kDebFileList),
         {kRpmOwner, kDpkgOwner, "dpkg -L app"},
         packageBranch("app", 2)},
        {"rpm prints a notice and fails; dpkg names the owner and replaces rpm's text",
         answers({"file {exe} is not owned by any package\n", 1}),
         answers({"app: {exe}\n", 0}, kDebFileList),
         {kRpmOwner, kDpkgOwner, "dpkg -L app"},
         packageBranch("app", 2)},
        {"rpm prints a notice and fails, and so does dpkg: rpm's text reaches nothing",
         answers({"file {exe} is not owned by any package\n", 1}),
         answers({"dpkg-query: no path found matching pattern {exe}\n", 1}),
         {kRpmOwner, kDpkgOwner},
         defaultLocation()},
        {"rpm prints a name and fails; dpkg exits 0 printing nothing: rpm's name is not an owner",
         answers({"app\n", 1}, kRpmFileList),
         answers({"", 0}, kDebFileList),
         {kRpmOwner, kDpkgOwner},
         defaultLocation()},
        {"rpm prints a name and is killed: no owner from rpm; dpkg names another",
         answers({"app", kKilled}, kRpmFileList),
         answers({"deb-app: {exe}\n", 0}, kDebFileList),
         {kRpmOwner, kDpkgOwner, "dpkg -L deb-app"},
         packageBranch("deb-app", 2)},
        {"rpm fails and dpkg is killed after naming an owner",
         answers({"", 1}),
         answers({"app: {exe}\n", kKilled}, kDebFileList),
         {kRpmOwner, kDpkgOwner},
         defaultLocation()},
        {"dpkg's notes on a diversion of the path come before the owner and name none",
         kMissing,
         answers({"diversion by other from: {exe}\ndiversion by other to: {exe}.distrib\n"
                  "app: {exe}\n",
                  0},
                 kDebFileList),
         {kRpmOwner, kDpkgOwner, "dpkg -L app"},
         packageBranch("app", 2)},
        {"a local diversion's notes name no owner either",
         kMissing,
         answers({"local diversion from: {exe}\nlocal diversion to: {exe}.x\napp: {exe}\n", 0},
                 kDebFileList),
         {kRpmOwner, kDpkgOwner, "dpkg -L app"},
         packageBranch("app", 2)},
        {"dpkg prints only diversion notes: no owner",
         kMissing,
         answers({"diversion by other from: {exe}\n", 0}, kDebFileList),
         {kRpmOwner, kDpkgOwner},
         defaultLocation()},
        {"of several owners the first is taken",
         kMissing,
         answers({"app, other: {exe}\n", 0}, kDebFileList),
         {kRpmOwner, kDpkgOwner, "dpkg -L app"},
         packageBranch("app", 2)},
        {"of several qualified owners the first is taken without its architecture",
         kMissing,
         answers({"app:amd64, app:i386: {exe}\n", 0}, kDebFileList),
         {kRpmOwner, kDpkgOwner, "dpkg -L app"},
         packageBranch("app", 2)},
        {"neither package manager is installed",
         kMissing,
         kMissing,
         {kRpmOwner, kDpkgOwner},
         defaultLocation()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setStandIn("rpm", c.rpm);
        setStandIn("dpkg", c.dpkg);
        // The new variable hides the method of the same name within its own initializer, hence
        // this->.
        const Launch launch = this->launch();
        expectOutcome(launch, c.outcome);
        EXPECT_EQ(launch.announced, fill(c.commands));
        // Compared separately from the announcements: those show what the query meant to run, this
        // shows the arguments that really arrived.
        EXPECT_EQ(launch.ran, received(fill(c.commands), c.rpm, c.dpkg));
    }
}

// A line matches when it ends in "/libapplauncher.so", 18 bytes with the slash. The first match is
// taken, unless some line equals the path in the launcher's own image, which wins wherever it
// stands. In the row of lookalikes, five lines fail the test and the sixth is used.
TEST_F(OwnerQuery, FirstFileListLineEndingInTheLibraryNameIsTheLibrary) {
    const ExpectationCase cases[] = {
        {"the first match wins; later lines are not looked at", kMissing,
         answers({"app: {exe}\n", 0}, {"{exe}\n{lib}\n{pkgdir}/old/libapplauncher.so\n", 0}),
         packageBranch("app", 2)},
        {"lines that only resemble the name are passed over", kMissing,
         answers({"app: {exe}\n", 0}, {"{lib}.1\n{pkgdir}/mylibapplauncher.so\nlibapplauncher.so\n"
                                       "{pkgdir}/LIBAPPLAUNCHER.SO\n{lib}\r\n{lib}\n",
                                       0}),
         packageBranch("app", 2)},
        {"an rpm file list whose last line has no newline",
         answers({"app", 0}, {"{pkgdir}\n{lib}", 0}), kMissing, packageBranch("app", 1)},
        {"the library of the launcher's own image wins over an earlier one",
         kMissing,
         answers({"app: {exe}\n", 0}, {"{lib}\n{default}\n{pkgdir}/x/libapplauncher.so\n", 0}),
         {kLaunched, "app", 2, {"owner pkg: (app|2)", "DorxLauncherDesc(app|2|{default})"}}},
        {"the own image's library wins in an rpm list too",
         answers({"app", 0}, {"{lib}\n{default}", 0}),
         kMissing,
         {kLaunched, "app", 1, {"owner pkg: (app|1)", "DorxLauncherDesc(app|1|{default})"}}},
        {"a longer path that ends like the own image's is not it", kMissing,
         answers({"app: {exe}\n", 0}, {"{lib}\n/x{default}\n", 0}), packageBranch("app", 2)},
        {"a line that is exactly the library name with its slash matches",
         kMissing,
         answers({"app: {exe}\n", 0}, {"/libapplauncher.so\n{lib}\n", 0}),
         // The path is taken even though nothing lies there; loading it then fails.
         {kNoLaunch, "", 0, {"owner pkg: (app|2)", "DorxLauncherDesc(app|2|/libapplauncher.so)"}}},
    };
    // The last row expects loading to fail because no file has that path. Where one exists the
    // launcher might load it, so the test stops before launching anything.
    ASSERT_NE(access("/libapplauncher.so", F_OK), 0) << "this machine has /libapplauncher.so";
    expectOutcomes(cases);
}

// The default location holds a working library throughout: an owning package whose file list
// yields no library must still end the launch, not fall back to it.
TEST_F(OwnerQuery, OwnerWithoutUsableFileListEndsTheLaunchDespiteTheDefaultLocation) {
    // The owner query succeeds in each of these rows; text and status apply to the file list
    // command alone. A matching line counts only if that command exits 0.
    auto debList = [](std::string out, int status = 0) {
        return answers({"app: {exe}\n", 0}, {std::move(out), status});
    };
    const ExpectationCase cases[] = {
        {"the end differs", kMissing, debList("{lib}.1\n"), ownerWithoutLibrary("app", 2)},
        {"no '/' before the name", kMissing, debList("{pkgdir}/mylibapplauncher.so\n"),
         ownerWithoutLibrary("app", 2)},
        {"the bare name, 17 bytes", kMissing, debList("libapplauncher.so\n"),
         ownerWithoutLibrary("app", 2)},
        {"the case differs", kMissing, debList("{pkgdir}/LIBAPPLAUNCHER.SO\n"),
         ownerWithoutLibrary("app", 2)},
        {"a carriage return before the newline", kMissing, debList("{lib}\r\n"),
         ownerWithoutLibrary("app", 2)},
        {"an empty file list", kMissing, debList(""), ownerWithoutLibrary("app", 2)},
        {"a matching line, but the list command fails", kMissing, debList("{lib}\n", 1),
         ownerWithoutLibrary("app", 2)},
        {"a matching line, but the list command is killed", kMissing, debList("{lib}\n", kKilled),
         ownerWithoutLibrary("app", 2)},
        {"an rpm owner whose list names only the launcher", answers({"app", 0}, {"{exe}\n", 0}),
         kMissing, ownerWithoutLibrary("app", 1)},
        {"an rpm owner whose list command fails after a match", answers({"app", 0}, {"{lib}\n", 3}),
         kMissing, ownerWithoutLibrary("app", 1)},
    };
    expectOutcomes(cases);
}

TEST_F(OwnerQuery, PackageBranchPassesTheCommandLineAndIsSilentWithoutDebug) {
    setStandIn("rpm", kMissing);
    setStandIn("dpkg", answers({"app: {exe}\n", 0}, kDebFileList));
    const Launch launch = this->launch({"one", "two words", ""}, false);

    EXPECT_EQ(launch.status, kLaunched);
    EXPECT_EQ(launch.err, "");
    // The vector type is spelled out because two bare C strings in braces could also construct a
    // std::string, leaving the choice between the fill() overloads ambiguous.
    EXPECT_EQ(launch.ran, fill(std::vector<std::string>{kDpkgOwner, "dpkg -L app"}));
    EXPECT_EQ(dorxtest::valueOf(launch.library, "pkg.name"), "app");
    EXPECT_EQ(dorxtest::valueOf(launch.library, "pkg.type"), "2");
    // Three arguments plus the program name give argc 4. The empty last argument must arrive as an
    // argument of its own, and the array must end in a null pointer.
    const std::pair<const char*, std::string> argv[] = {
        {"argc", "4"},   {"argv[0]", launcher_}, {"argv[1]", "one"}, {"argv[2]", "two words"},
        {"argv[3]", ""}, {"argv[argc]", "null"},
    };
    // valuesOf() returns a list, so each key must occur exactly once, and an empty argv[3] is told
    // apart from one that was never recorded.
    for (const auto& [key, value] : argv)
        EXPECT_EQ(dorxtest::valuesOf(launch.library, key), std::vector<std::string>{value}) << key;
}

}  // namespace
