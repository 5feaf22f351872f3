// applauncher-check end to end: it runs the real launcher on images built here and must tell,
// for each broken image the launcher's own tests use, the one sentence of its failure and status
// 1, and for good images status 0 with the launch data that the real launch then receives. In
// no case may the runtime's entry point run.
#include "CheckView.h"
#include "ImageTestSupport.h"
#include "PackageTools.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using checktest::viewValues;
using json = nlohmann::json;
using dorxtest::escaped;
using dorxtest::readRecord;
using dorxtest::valueOf;
using dorxtest::valuesOf;

namespace {

// The check's exit statuses, kept apart so that a mistake on the command line (2) cannot pass for
// a verdict about an image (1).
constexpr int kReaches = 0;
constexpr int kFails = 1;
constexpr int kUsage = 2;

// One target checked twice in two separate processes, once per output form. The tests compare the
// two forms with each other, and both with what the real launch does.
struct CheckRun {
    dorxtest::RunResult text;  // the output for people
    dorxtest::RunResult raw;   // with --json
    json report;               // raw.out parsed; null when it is no JSON
};

class Check : public ::testing::Test {
protected:
    void SetUp() override {
        pathDir_ = tmp_ / "path";
        dorxtest::makeDirs(pathDir_);
        // Neither package manager owns an image unless a test installs other stand-ins.
        standIn("rpm", "exit 1");
        standIn("dpkg", "exit 1");
    }

    // Runs before the members are destroyed, so the temporary directory still exists while the
    // leak check looks.
    void TearDown() override { leaks_.expectClean(); }

    // Writes an executable shell script that answers for the named command. Tests call it again
    // with the same name to replace what SetUp or an earlier case wrote.
    void standIn(const std::string& name, const std::string& script) const {
        dorxtest::writeFile(pathDir_ + "/" + name, "#!/bin/sh\n" + script + "\n", 0755);
    }

    std::vector<std::string> env(const std::vector<std::string>& extra = {},
                                 const std::string& path = "") const {
        // The extra entries are set last because cases pass their own FAKE_RUNTIME_LIB there,
        // which has to win over the default runtime named just before.
        return dorxtest::LaunchEnv(path.empty() ? pathDir_ : path)
            .runtimeRecord(runtimeRecord())
            .launcherRecord(launcherRecord())
            .pidRecord(pidRecord())
            .fakeRuntime(FAKE_RUNTIME_LIB)
            .set(extra);
    }

    // Both forms of the check on `target`; the runtime must not have run.
    CheckRun check(const std::string& target, const std::vector<std::string>& args,
                   const std::vector<std::string>& environment) const {
        // The text form runs first and the --json form second, with the same arguments and
        // environment. A test that reads a record after this method therefore sees the second
        // run's.
        CheckRun r;
        std::vector<std::string> argv{APPLAUNCHER_CHECK_PATH, target};
        argv.insert(argv.end(), args.begin(), args.end());
        dorxtest::RunOptions options;
        options.env = environment;
        // A record left by an earlier case's real launch would make the expectation below fail,
        // although this run never entered the runtime.
        forgetRecords();
        r.text = dorxtest::run(argv, options);
        EXPECT_FALSE(exists(runtimeRecord())) << "the check called QEL_Launch";
        // The option goes between the program and the target, because everything after the target
        // belongs to the application: {check, app, arg} becomes {check, --json, app, arg}.
        // Appended at the end, it would be handed on as an argument and the output would stay
        // text.
        argv.insert(argv.begin() + 1, "--json");
        forgetRecords();  // what the records show is the --json run's
        r.raw = dorxtest::run(argv, options);
        // With exceptions turned off, output that is no JSON gives a discarded value that the next
        // line reports together with the output, instead of an exception that ends the test
        // without showing it.
        r.report = json::parse(r.raw.out, nullptr, false);
        EXPECT_FALSE(r.report.is_discarded()) << r.raw.out;
        EXPECT_EQ(r.raw.status, r.text.status) << "both forms end alike";
        // Holds because env() does not switch the diagnostic log on; with QUARNEL_DEBUG=true in
        // the environment the log's records would go to standard error.
        EXPECT_EQ(r.text.err, "");
        EXPECT_FALSE(exists(runtimeRecord())) << "the check called QEL_Launch";
        return r;
    }

    // Runs the launcher itself rather than the check. The records are deleted first, so a runtime
    // record found afterwards proves that this launch reached the runtime, and a missing one that
    // it did not. Whatever a test still needs from the check's records has to be read before this
    // call.
    dorxtest::RunResult launch(const std::string& launcher, const std::vector<std::string>& args,
                               const std::vector<std::string>& environment) const {
        forgetRecords();
        std::vector<std::string> argv{launcher};
        argv.insert(argv.end(), args.begin(), args.end());
        dorxtest::RunOptions options;
        options.env = environment;
        return dorxtest::run(argv, options);
    }

    // A record that does not exist is the normal case here, so the result of remove is ignored.
    void forgetRecords() const {
        for (const std::string& record : {runtimeRecord(), launcherRecord(), pidRecord()})
            (void)remove(record.c_str());
    }
    static bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }
    // The mere existence of this file is the evidence that the fake runtime's entry point ran; its
    // content holds the arguments and variables the runtime was given.
    std::string runtimeRecord() const { return tmp_ / "runtime.record"; }
    std::string launcherRecord() const { return tmp_ / "launcher.record"; }
    std::string pidRecord() const { return tmp_ / "pid.record"; }

    dorxtest::TempDir tmp_;
    std::string pathDir_;

private:
    dorxtest::LeakCheck leaks_;
};

// The launch data the check showed are what the fake runtime recorded, field by field.
void expectSameLaunchData(const json& data,
                          const std::vector<std::pair<std::string, std::string>>& runtime) {
    // An ASSERT in this helper leaves the helper alone, not the test that called it.
    const json& args = data["arguments"];
    // The record holds text, so the count is compared as text: three arguments must be recorded as
    // "3". With a wrong count the comparison by index below would say little, hence the ASSERT.
    ASSERT_EQ(valueOf(runtime, "argc"), std::to_string(args.size()));
    for (size_t i = 0; i < args.size(); i++)
        EXPECT_EQ(valueOf(runtime, "argv[" + std::to_string(i) + "]"),
                  escaped(args[i].get<std::string>()))
            << "argument " << i;
    // The runtime's environment also holds variables inherited from the caller. Each variable of
    // the launch data must therefore be among the recorded ones, while further ones are accepted
    // and the order is not compared.
    const std::vector<std::string> seen = valuesOf(runtime, "env");
    for (const json& var : data["environment"]) {
        // An empty value still gives an entry, such as "EMPTY=", so a variable that was dropped
        // instead of set to nothing is noticed.
        const std::string entry =
            var["name"].get<std::string>() + "=" + var["value"].get<std::string>();
        EXPECT_NE(std::find(seen.begin(), seen.end(), escaped(entry)), seen.end()) << entry;
    }
}

// The owner queries the check showed are the ones the real launch logged: each command line,
// answer line and exit status, in order, and the launcher library it chose.
void expectSameQueries(const json& report, const std::string& realErr) {
    // The queries are flattened into three lists, which keep the order across queries but not
    // which answer belongs to which command. Two queries that print nothing and end with status 1
    // give two commands, no answers and two "execCommand: exit=1" entries.
    std::vector<std::string> commands, answers, exits;
    for (const json& q : report["ownerQueries"]) {
        // Commands are compared bare, as commandLines returns them. Answers and exit statuses get
        // the log's wording around them, because messagesOf returns whole messages.
        commands.push_back(q["commandLine"]);
        for (const json& line : q["answer"])
            answers.push_back("execCommand: [" + line.get<std::string>() + "]");
        exits.push_back("execCommand: exit=" + std::to_string(q["exitStatus"].get<int>()));
    }
    EXPECT_EQ(dorxtest::commandLines(realErr), commands);
    std::vector<std::string> realAnswers, realExits;
    for (const std::string& m : dorxtest::messagesOf(realErr, "ExecCommand.cpp")) {
        // rfind with position 0 tests for a prefix. The bracket keeps the kinds apart: a command
        // that prints "exit=0" is logged as "execCommand: [exit=0]" and counts as an answer, and a
        // cmdline record matches neither prefix.
        if (m.rfind("execCommand: exit=", 0) == 0)
            realExits.push_back(m);
        else if (m.rfind("execCommand: [", 0) == 0)
            realAnswers.push_back(m);
    }
    EXPECT_EQ(realAnswers, answers);
    EXPECT_EQ(realExits, exits);
    // The descriptor that ends the location step is the last record from this source, so its
    // closing field names the library that the launcher settled on. The list must not be empty,
    // since back() is undefined on an empty vector.
    const std::vector<std::string> desc = dorxtest::messagesOf(realErr, "LinuxPackage.cpp");
    ASSERT_FALSE(desc.empty()) << realErr;
    // The descriptor has the form DorxLauncherDesc(name|type|library), so the separator and the
    // closing parenthesis around the path make the whole last field match and not just the end of
    // a longer path. The comparison below is an ends-with test; std::min keeps a message shorter
    // than the tail from wrapping the start position, so it compares unequal instead of throwing
    // std::out_of_range.
    const std::string tail = "|" + report["launcherLibrary"]["path"].get<std::string>() + ")";
    EXPECT_EQ(desc.back().compare(desc.back().size() - std::min(tail.size(), desc.back().size()),
                                  tail.size(), tail),
              0)
        << desc.back();
}

// The text form: the same sentence after its heading, then the same records.
void expectSentenceInText(const CheckRun& r) {
    const std::string sentence = r.report["failure"]["sentence"].get<std::string>();
    // The line end is part of the search, so a report that goes on after the expected sentence
    // does not match.
    const size_t at = r.text.out.find("The launch would fail: " + sentence + "\n");
    ASSERT_NE(at, std::string::npos) << r.text.out;
    // The search for each record starts where the previous one was found, which demands the
    // report's order. A record that is not found leaves the position alone, so those after it are
    // still looked for and reported by themselves.
    size_t from = at;
    for (const json& record : r.report["failure"]["records"]) {
        const size_t found = r.text.out.find(record["message"].get<std::string>(), from);
        EXPECT_NE(found, std::string::npos) << record.dump() << "\n" << r.text.out;
        from = found == std::string::npos ? from : found;
    }
}

TEST_F(Check, EachBrokenImageGivesItsSentenceAndStatusOne) {
    // All cases build their image at this one path, which lets the table spell out full paths
    // before any image exists. In return, each round has to undo what the previous one left there.
    const std::string root = tmp_ / "app";
    const std::string list = "dpkg -L app";
    struct Case {
        const char* name;
        std::string library;           // the image's lib/libapplauncher.so; "" for none
        std::string toml;              // lib/app/app.toml with the real library; "-" none
        std::vector<std::string> env;  // added to the environment
        std::string dpkg;              // the stand-in dpkg's script, if not "exit 1"
        std::string step;
        std::string sentence;  // what the sentence holds
        bool records;          // the step has records of its own
    };
    // The head of a shell script that plays a dpkg owning the launcher: for -S it echoes its
    // second argument back as "app: <path>". A case adds its own -L branch and closes the
    // statement. One such branch lists libapplauncher.so.1, which does not end in
    // /libapplauncher.so and so does not count; the other lists the right file but exits with 2,
    // and the status outweighs the output.
    const std::string owning = "case \"$1\" in -S) echo \"app: $2\"; exit 0;; ";
    // Columns count from 1. In the unterminated string's line, `library = ` takes columns 1 to 10,
    // the quote is column 11 and the 16 characters of $APPDIR/lib/x.so fill 12 to 27, so the fault
    // lies at column 28, where the line ends. In `args = ['x.py', true]` the entry true begins at
    // column 17. For the missing runtime library the place is that of the value, column 11, and
    // the message shows $APPDIR already replaced by the image's root.
    const Case cases[] = {
        {"missing launcher library",
         "",
         "",
         {},
         "",
         "launcher-library",
         root + "/lib/libapplauncher.so does not exist: put the launcher library",
         true},
        {"launcher library without dorxLauncherGetAPI",
         NO_GET_API_LAUNCHER_LIB,
         "",
         {},
         "",
         "launcher-library",
         root + "/lib/libapplauncher.so does not export dorxLauncherGetAPI",
         true},
        {"launcher library without dorxLauncherCreate",
         NO_CREATE_LAUNCHER_LIB,
         "",
         {},
         "",
         "launcher-library",
         root + "/lib/libapplauncher.so does not export dorxLauncherCreate",
         true},
        {"no table of operations",
         FAKE_LAUNCHER_LIB,
         "",
         {"FAKE_LAUNCHER_MODE=null-table"},
         "",
         "launcher-library",
         "dorxLauncherGetAPI returned no table of operations",
         true},
        {"no handle",
         FAKE_LAUNCHER_LIB,
         "",
         {"FAKE_LAUNCHER_MODE=null-handle"},
         "",
         "launcher-library",
         "built no launch data and logged no cause",
         false},
        {"no configuration file",
         APPLAUNCHER_LIB,
         "-",
         {},
         "",
         "launcher-library",
         "lib/app/app.toml: No such file or directory; the launcher library needs that file",
         true},
        {"empty configuration",
         APPLAUNCHER_LIB,
         "",
         {},
         "",
         "launcher-library",
         "lib/app/app.toml line 1, column 1: no [runtime] table",
         true},
        {"unterminated string",
         APPLAUNCHER_LIB,
         "[runtime]\nlibrary = \"$APPDIR/lib/x.so\n",
         {},
         "",
         "launcher-library",
         "lib/app/app.toml line 2, column 28: Error while parsing string",
         true},
        {"configured runtime library missing",
         APPLAUNCHER_LIB,
         "[runtime]\nlibrary = '$APPDIR/lib/nothere.so'\n",
         {},
         "",
         "launcher-library",
         "lib/app/app.toml line 2, column 11: runtime.library: " + root +
             "/lib/nothere.so: No such file or directory; correct that entry",
         true},
        {"args entry not a string",
         APPLAUNCHER_LIB,
         "[runtime]\nlibrary = '" FAKE_RUNTIME_LIB "'\nargs = ['x.py', true]\n",
         {},
         "",
         "launcher-library",
         "lib/app/app.toml line 3, column 17: runtime.args[1]: expected a string",
         true},
        {"missing runtime",
         FAKE_LAUNCHER_LIB,
         "",
         {"FAKE_RUNTIME_LIB=" + root + "/lib/none.so"},
         "",
         "runtime",
         "the runtime library " + root + "/lib/none.so named in the launch data does not exist",
         true},
        {"runtime that does not load",
         FAKE_LAUNCHER_LIB,
         "",
         {"FAKE_RUNTIME_LIB=" + root + "/bin/app"},
         "",
         "runtime",
         "the runtime library " + root + "/bin/app cannot be loaded (" + root + "/bin/app: ",
         true},
        {"runtime without QEL_Launch",
         FAKE_LAUNCHER_LIB,
         "",
         {"FAKE_RUNTIME_LIB=" NO_ENTRY_RUNTIME_LIB},
         "",
         "runtime",
         "the runtime library " NO_ENTRY_RUNTIME_LIB " does not export QEL_Launch",
         true},
        {"owner without a launcher library in its list",
         FAKE_LAUNCHER_LIB,
         "",
         {},
         owning + "-L) echo /opt/app/bin/app; echo /opt/app/lib/libapplauncher.so.1; exit 0;; "
                  "esac; exit 1",
         "location",
         "package app (deb) owns " + root + "/bin/app, but its file list (`" + list +
             "`) names no file ending in /libapplauncher.so: add the launcher library to package "
             "app",
         true},
        {"owner whose file list fails",
         FAKE_LAUNCHER_LIB,
         "",
         {},
         owning + "-L) echo " + root + "/lib/libapplauncher.so; exit 2;; esac; exit 1",
         "location",
         "`" + list + "` ended with status 2, so the file list of package app cannot be read",
         true},
        {"block that fails the check",
         MALFORMED_LAUNCHER_LIB,
         "",
         {"HARDENING_BLOCK=lib-outside"},
         "",
         "receive",
         "break the block's rules (launch data: runtime library path outside the block)",
         true},
        {"block shorter than its header",
         MALFORMED_LAUNCHER_LIB,
         "",
         {"HARDENING_BLOCK=short"},
         "",
         "receive",
         "break the block's rules (launch data: block of 24 bytes is shorter than its header)",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Written anew in every round, so that a package that owned the launcher in the previous
        // case does not own it in this one.
        standIn("dpkg", c.dpkg.empty() ? "exit 1" : c.dpkg);
        const std::string launcher = dorxtest::makeImage(root, c.library);
        // The configuration of an earlier case would survive in the shared root, so it is removed
        // before the case decides whether it gets one.
        const std::string config = root + "/lib/app/app.toml";
        (void)remove(config.c_str());
        // An empty toml and "-" are different faults for the real library: the first gives a file
        // of no bytes, which lacks the [runtime] table, the second gives no file at all. Cases
        // with another library get no configuration.
        if (c.library == APPLAUNCHER_LIB && c.toml != "-") {
            dorxtest::makeDirs(root + "/lib/app");
            dorxtest::writeFile(config, c.toml);
        }
        // For the case without a library, whatever lies at that path has to go, or the launcher
        // would load it.
        if (c.library.empty())
            (void)remove((root + "/lib/libapplauncher.so").c_str());

        const CheckRun r = check(launcher, {"arg"}, env(c.env));
        EXPECT_EQ(r.text.status, kFails) << r.text.out;
        // The report is const here, so indexing adds no missing key, and indexing a value that is
        // no object throws. Both the report and its failure are therefore asserted to be objects
        // before anything is read from them.
        ASSERT_TRUE(r.report.is_object());
        EXPECT_EQ(r.report["reachesQelLaunch"], false);
        ASSERT_TRUE(r.report["failure"].is_object()) << r.raw.out;
        EXPECT_EQ(r.report["failure"]["step"], c.step);
        const std::string sentence = r.report["failure"]["sentence"].get<std::string>();
        // The table holds a telling part of the sentence, not the whole, so a search is used here
        // and the full sentence is shown when it fails.
        EXPECT_NE(sentence.find(c.sentence), std::string::npos) << sentence;
        EXPECT_EQ(sentence.find('\n'), std::string::npos) << "one sentence, one line";
        // Compared in both directions: the case without a handle must show no records, because its
        // library logged no cause, and every other case must show some.
        EXPECT_EQ(!r.report["failure"]["records"].empty(), c.records) << r.raw.out;
        expectSentenceInText(r);

        // The launch itself fails too, without reaching the runtime.
        const dorxtest::RunResult real = launch(launcher, {"arg"}, env(c.env));
        // The control for the verdict: under the same environment the real launcher fails as well,
        // so the check has not condemned an image that works.
        EXPECT_EQ(real.status, 1);
        EXPECT_FALSE(exists(runtimeRecord()));
    }
}

// The check runs first, then the real launch with the same arguments and variables. The report is
// compared with what the launch left in the runtime's record and in its log.
TEST_F(Check, GoodImageShowsTheLaunchDataThatTheLaunchReceives) {
    const std::string root = tmp_ / "app";
    struct Case {
        const char* name;
        std::string library;
        std::string toml;  // for the real launcher library
        std::vector<std::string> env;
    };
    // In FAKE_LAUNCHER_ENV, \x1f separates a name from its value and \x1e one variable from the
    // next. The literals are split where a hex digit would follow: written in one piece,
    // "\x1ffirst" would be read as one longer escape. EMPTY has no value, and TWO holds spaces, a
    // backslash and quotes, which must all come through unchanged.
    const Case cases[] = {
        {"fake launcher library",
         FAKE_LAUNCHER_LIB,
         "",
         {"FAKE_LAUNCHER_ENV=ONE\x1f"
          "first\x1eTWO\x1fwith spaces and \\ and 'quotes'\x1e"
          "EMPTY\x1f"}},
        {"the launcher library and its configuration",
         APPLAUNCHER_LIB,
         "[runtime]\nlibrary = '" FAKE_RUNTIME_LIB
         "'\nargs = ['-s', '$APPDIR/lib/app/app/main.py']\n"
         "[env]\nAPP_HOME = '$APPDIR'\nGREETING = 'hello there'\n",
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string launcher = dorxtest::makeImage(root, c.library);
        // The fake library's case has no configuration; the real library's case adds one to the
        // same image root.
        if (!c.toml.empty()) {
            dorxtest::makeDirs(root + "/lib/app");
            dorxtest::writeFile(root + "/lib/app/app.toml", c.toml);
        }
        // An argument with a space and an empty one show that the boundaries between arguments
        // survive, and that a trailing empty argument still counts.
        const std::vector<std::string> args = {"one", "two words", ""};

        const CheckRun r = check(launcher, args, env(c.env));
        ASSERT_EQ(r.text.status, kReaches) << r.text.out;
        const json& report = r.report;
        EXPECT_EQ(report["reachesQelLaunch"], true);
        EXPECT_TRUE(report["failure"].is_null());
        EXPECT_EQ(report["launcher"]["realPath"], launcher);
        EXPECT_EQ(report["launcherLibrary"]["path"], root + "/lib/libapplauncher.so");
        EXPECT_TRUE(report["launcherLibrary"]["package"].is_null());
        // Asserted because the next check takes back(), which is undefined on an empty array.
        ASSERT_FALSE(report["ownerQueries"].empty());
        EXPECT_NE(
            report["ownerQueries"].back()["decision"].get<std::string>().find("default location"),
            std::string::npos);
        EXPECT_EQ(report["launchData"]["runtimeLibrary"], FAKE_RUNTIME_LIB);
        EXPECT_EQ(report["launchData"]["checked"], true);
        EXPECT_EQ(report["runtime"]["loaded"], true);
        EXPECT_EQ(report["runtime"]["exportsQelLaunch"], true);
        EXPECT_EQ(report["runtime"]["describes"], false);
        EXPECT_TRUE(report["view"].is_null());
        // The line ends on both sides make this a line of its own, not a part of another one.
        EXPECT_NE(r.text.out.find("\nThe launch would reach QEL_Launch.\n"), std::string::npos);
        // Read now because launch() deletes this record and the launcher library then writes a new
        // one; the copy is what the later record is compared with.
        const auto libraryAtCheck = readRecord(launcherRecord());

        // The log is switched on for the real launch alone: expectSameQueries reads its records
        // from standard error, whereas check() requires standard error to stay empty.
        std::vector<std::string> logged = c.env;
        logged.push_back("QUARNEL_DEBUG=true");
        const dorxtest::RunResult real = launch(launcher, args, env(logged));
        ASSERT_EQ(real.status, 0) << real.err;
        expectSameLaunchData(report["launchData"], readRecord(runtimeRecord()));
        expectSameQueries(report, real.err);
        // The launcher library, too, was given the same in both.
        EXPECT_EQ(readRecord(launcherRecord()), libraryAtCheck);
    }
}

TEST_F(Check, InstalledDebShowsItsQueriesAndTheLaunchDataThatTheLaunchReceives) {
    DORX_REQUIRE(true, "/usr/bin/dpkg", "/usr/bin/dpkg-deb");
    const dorxtest::PackagedApp app = dorxtest::packagedApp(tmp_ / "root", "dorxcheck");
    const dorxtest::PackageManagers managers(tmp_ / "work");
    managers.dpkg({"-i", managers.buildDeb(app, FAKE_LAUNCHER_LIB)});
    const std::vector<std::string> environment = env({"FAKE_LAUNCHER_ENV=FROM\x1f"
                                                      "deb"},
                                                     managers.bin());

    const CheckRun r = check(app.launcher, {"--flag"}, environment);
    ASSERT_EQ(r.text.status, kReaches) << r.text.out;
    const json& queries = r.report["ownerQueries"];
    // The last two queries are read below. With fewer than two, size() - 2 would wrap around to a
    // huge index.
    ASSERT_GE(queries.size(), 2u) << r.raw.out;
    // Finding the owner and listing its files are the last two steps. Queries that found no owner
    // may stand before them, so both are counted from the end.
    const json& owner = queries[queries.size() - 2];
    EXPECT_EQ(owner["answer"], json::array({app.name + ": " + app.launcher}));
    EXPECT_NE(owner["decision"].get<std::string>().find("owner: package " + app.name + " (deb)"),
              std::string::npos);
    EXPECT_EQ(queries.back()["commandLine"], "dpkg -L " + app.name);
    EXPECT_EQ(queries.back()["decision"], "the launcher library is " + app.library);
    EXPECT_EQ(r.report["launcherLibrary"]["path"], app.library);
    // A braced list of pairs that each begin with a string makes a JSON object, so this compares
    // name and type together.
    EXPECT_EQ(r.report["launcherLibrary"]["package"], json({{"name", app.name}, {"type", "deb"}}));
    const auto libraryAtCheck = readRecord(launcherRecord());
    // The owner that the queries found must also reach the launcher library, in the package
    // description it is given.
    EXPECT_EQ(valueOf(libraryAtCheck, "pkg.name"), app.name);

    std::vector<std::string> logged = environment;
    logged.push_back("QUARNEL_DEBUG=true");
    const dorxtest::RunResult real = launch(app.launcher, {"--flag"}, logged);
    ASSERT_EQ(real.status, 0) << real.err;
    expectSameLaunchData(r.report["launchData"], readRecord(runtimeRecord()));
    expectSameQueries(r.report, real.err);
    EXPECT_EQ(readRecord(launcherRecord()), libraryAtCheck);
}

// A launcher bound to its .deb: the check shows the binding, whether it confirmed, and the one
// file-list query, or the search that follows a binding that did not confirm.
TEST_F(Check, BoundLauncherShowsItsBindingAndWhetherItConfirmed) {
    DORX_REQUIRE(true, "/usr/bin/dpkg", "/usr/bin/dpkg-deb", "/usr/bin/dpkg-query");
    struct Case {
        const char* binding;
        bool confirmed;
        json note;
        size_t queries;  // dpkg-query -L, then rpm -qf, dpkg -S and dpkg -L when unconfirmed
    };
    const Case cases[] = {
        {"dorxbound", true, nullptr, 1},
        {"dorxgone", false, "the file-list query failed", 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.binding);
        const dorxtest::PackagedApp app =
            dorxtest::packagedApp(tmp_ / (std::string("root-") + c.binding), "dorxbound");
        const dorxtest::PackageManagers managers(tmp_ / (std::string("work-") + c.binding));
        const std::string bound = tmp_ / (std::string("bound-") + c.binding);
        dorxtest::copyFile(APPLAUNCHER_PATH, bound, 0755);
        ASSERT_TRUE(dorxtest::bindLauncher(bound, "deb", c.binding));
        managers.dpkg({"-i", managers.buildDebOf(app.name, {{bound, app.launcher},
                                                            {FAKE_LAUNCHER_LIB, app.library}})});

        const CheckRun r = check(app.launcher, {}, env({}, managers.bin()));
        ASSERT_EQ(r.text.status, kReaches) << r.text.out;
        EXPECT_EQ(r.report["binding"], json({{"package", {{"name", c.binding}, {"type", "deb"}}},
                                             {"confirmed", c.confirmed},
                                             {"note", c.note}}));
        const json& queries = r.report["ownerQueries"];
        ASSERT_EQ(queries.size(), c.queries) << r.raw.out;
        EXPECT_EQ(queries[0]["commandLine"], std::string("dpkg-query -L ") + c.binding);
        EXPECT_EQ(r.report["launcherLibrary"]["path"], app.library);
        EXPECT_EQ(r.report["launcherLibrary"]["package"],
                  json({{"name", app.name}, {"type", "deb"}}));
        const std::string shown =
            std::string("  binding: deb package ") + c.binding + ", " +
            (c.confirmed ? "confirmed" : "not confirmed (the file-list query failed)") + "\n";
        EXPECT_NE(r.text.out.find(shown), std::string::npos) << r.text.out;
        if (c.confirmed) {
            EXPECT_NE(queries[0]["decision"].get<std::string>().find("binding confirmed"),
                      std::string::npos);
        } else {
            EXPECT_NE(queries[0]["decision"].get<std::string>().find("binding not confirmed"),
                      std::string::npos);
        }
    }
}

// The runtime configures its interpreter itself; the check's view must be what the application
// then sees, and the application's first line must not run.
TEST_F(Check, PythonRuntimeShowsTheInterpreterAsTheApplicationSeesIt) {
    const std::string root = tmp_ / "py";
    // The script creates the marker file before anything else and then prints the version, the
    // prefix, the executable and each entry of sys.path on its own line. The marker tells whether
    // the application ran, and the printed lines are what the check's view is compared with.
    const std::string launcher = dorxtest::makePythonImage(
        root, "show",
        "[runtime]\nlibrary = '$APPDIR/lib/libqelpython.so'\n"
        "args = ['-s', '$APPDIR/lib/app/show/show.py']\n"
        "[env]\nPYTHONPATH = '$APPDIR/lib/extra'\nSHOW_MARKER = '$APPDIR/ran'\n",
        {{"show.py",
          "import os, sys\nopen(os.environ['SHOW_MARKER'], 'w').close()\n"
          "print(sys.version)\nprint(sys.prefix)\nprint(sys.executable)\n"
          "for p in sys.path:\n    print(p)\n"}});

    const CheckRun r = check(launcher, {}, env());
    ASSERT_EQ(r.text.status, kReaches) << r.text.out;
    EXPECT_FALSE(exists(root + "/ran")) << "the application ran";
    const json& view = r.report["view"];
    ASSERT_TRUE(view.is_object()) << r.raw.out;
    EXPECT_EQ(r.report["runtime"]["describes"], true);
    EXPECT_EQ(view["status"], 0) << view.dump();
    EXPECT_TRUE(view["note"].is_null()) << view.dump();

    const dorxtest::RunResult real = launch(launcher, {}, env());
    ASSERT_EQ(real.status, 0) << real.err;
    // Shows that the marker works: had the script never created it, its absence after the check
    // would prove nothing.
    EXPECT_TRUE(exists(root + "/ran"));
    std::vector<std::string> seen = dorxtest::lines(real.out);
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(viewValues(view, "version"), std::vector<std::string>{seen[0]});
    EXPECT_EQ(viewValues(view, "prefix"), std::vector<std::string>{seen[1]});
    EXPECT_EQ(viewValues(view, "executable"), std::vector<std::string>{seen[2]});
    // Compared as a whole list, because the order of the search path decides which of two modules
    // of the same name is imported.
    EXPECT_EQ(viewValues(view, "module search path"),
              std::vector<std::string>(seen.begin() + 3, seen.end()));
    // Python itself puts the directory of the script it runs on the search path; the configuration
    // does not name it. It has to be in the view for the view to match what the application sees.
    EXPECT_NE(r.text.out.find("module search path: " + root + "/lib/app/show\n"), std::string::npos)
        << r.text.out;
}

// The Python runtime's description names a script or module that the interpreter would not
// find, and the check makes it the launch's failure without running the application.
TEST_F(Check, PythonRuntimeNamesWhatItWouldNotFind) {
    const std::string mark = tmp_ / "ran";
    struct Case {
        const char* name;
        std::string args;      // runtime.args
        std::string sentence;  // the failure's sentence starts with it; empty: none
    };
    const Case cases[] = {
        {"missing module", "['-P', '-m', 'nothere.sub']",
         "the module nothere.sub that the application starts with -m is not on its module "
         "search path; ship it in lib/app/"},
        // Its package is there: the submodule is looked up without running the package.
        {"missing submodule", "['-P', '-m', 'tool.admn']", "the module tool.admn that"},
        {"submodule", "['-P', '-m', 'tool.admin']", ""},
        {"missing script", "['-s', '$APPDIR/lib/app/app/gone.py']", "the script "},
        {"module on runtime.path", "['-P', '-m', 'entry']", ""},
        {"script", "['-s', '$APPDIR/lib/app/app/entry.py']", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string launcher = dorxtest::makePythonImage(
            tmp_ / ("py-" + std::to_string(&c - cases)), "app",
            "[runtime]\nlibrary = '$APPDIR/lib/libqelpython.so'\npath = ['$APPDIR/lib/app/app']\n"
            "args = " +
                c.args + "\n[env]\nMARK = '" + mark + "'\n",
            {{"entry.py", "import os\nopen(os.environ['MARK'], 'w').close()\n"},
             {"tool/__init__.py", "import os\nopen(os.environ['MARK'], 'w').close()\n"},
             {"tool/admin.py", ""}});
        const CheckRun r = check(launcher, {}, env());
        EXPECT_FALSE(exists(mark)) << "the application ran";
        if (c.sentence.empty()) {
            EXPECT_EQ(r.text.status, kReaches) << r.text.out;
            continue;
        }
        EXPECT_EQ(r.text.status, kFails) << r.text.out;
        EXPECT_EQ(r.report["failure"]["step"], "application") << r.raw.out;
        EXPECT_EQ(r.report["failure"]["sentence"].get<std::string>().rfind(c.sentence, 0), 0u)
            << r.raw.out;
    }
}

// A runtime without a describe entry point is loaded and shown, but not asked, and its
// QEL_Launch, which would run the application, is never called.
TEST_F(Check, RuntimeWithoutDescribeIsNotAsked) {
    const std::string root = tmp_ / "app";
    const std::string launcher = dorxtest::makeImage(root, FAKE_LAUNCHER_LIB);
    // The extra variables replace the fake runtime with one that starts an interpreter, and tell
    // the application where to leave its marker.
    const std::vector<std::string> environment =
        env({"FAKE_RUNTIME_LIB=" FOREIGN_PYTHON_RUNTIME, "FOREIGN_MARKER=" + root + "/ran"});

    const CheckRun r = check(launcher, {}, environment);
    EXPECT_EQ(r.text.status, kReaches) << r.text.out;
    EXPECT_FALSE(exists(root + "/ran")) << "the application ran";
    EXPECT_EQ(r.report["runtime"]["exportsQelLaunch"], true) << r.raw.out;
    EXPECT_EQ(r.report["runtime"]["describes"], false);
    EXPECT_TRUE(r.report["view"].is_null());
    EXPECT_EQ(r.text.out.find("as the application would see it"), std::string::npos) << r.text.out;

    // Its status is left alone: under LeakSanitizer the interpreter's start without Py_RunMain
    // leaves blocks behind, which change the status after the run.
    (void)launch(launcher, {}, environment);
    // Without this the earlier absence of the marker would also fit a fixture that never runs
    // anything.
    EXPECT_TRUE(exists(root + "/ran")) << "the fixture runs its application";
}

// A file that cannot be executed, a program that is no launcher, and a file that is no ELF
// executable at all fail at the start. A script that starts the launcher is not followed: its
// shell's own pipes would be taken for the launch data's.
TEST_F(Check, LauncherThatNeverReceivesFailsAtTheStart) {
    const std::string root = tmp_ / "app";
    const std::string launcher = dorxtest::makeImage(root, FAKE_LAUNCHER_LIB);
    const std::string other = root + "/bin/other";
    // An ordinary program that does start but exits with 1 and never reads launch data, which
    // gives the failure its status.
    dorxtest::copyFile("/bin/false", other, 0755);
    const std::string script = root + "/bin/script";
    // The pipe inside the script is there to mislead a check that follows the shell: its data
    // would look like the launch data on their way from child to parent.
    dorxtest::writeFile(script, "#!/bin/sh\necho x | cat >/dev/null\nexec " + launcher + "\n",
                        0755);
    const std::string data = root + "/bin/data";
    // Executable on purpose, so that the missing ELF header is the reason for the failure and not
    // the permission.
    dorxtest::writeFile(data, "no header\n", 0755);
    // With no execute bit left, exec fails with "Permission denied" even for root, so the case
    // does not depend on who runs the test.
    ASSERT_EQ(chmod(launcher.c_str(), 0644), 0);
    const std::pair<std::string, std::string> cases[] = {
        {launcher, launcher + " cannot be started (Permission denied)"},
        {other, other + " ended with status 1 without reading launch data"},
        {script, script + " is not an ELF launcher but a script for /bin/sh"},
        {data, data + " is not an ELF launcher (it has no ELF header)"},
    };
    for (const auto& [target, sentence] : cases) {
        SCOPED_TRACE(target);
        const CheckRun r = check(target, {}, env());
        EXPECT_EQ(r.text.status, kFails) << r.text.out;
        EXPECT_EQ(r.report["failure"]["step"], "start");
        EXPECT_EQ(r.report["failure"]["sentence"].get<std::string>().rfind(sentence, 0), 0u)
            << r.report["failure"]["sentence"];
        expectSentenceInText(r);
    }
}

// Arguments, variables and answers are the caller's or the package's: in the text form none of
// their control characters reaches the terminal, so no line of the report is theirs.
TEST_F(Check, TextFormEscapesControlCharacters) {
    // The shell's printf turns \033 into a real escape byte, so the answer line carries a sequence
    // that clears the screen. The script then exits with 1, so the package named in the answer
    // does not become the owner.
    standIn("dpkg", "if [ \"$1\" = -S ]; then printf 'pkg\\033[2J: x\\n'; fi\nexit 1");
    const std::string launcher = dorxtest::makeImage(tmp_ / "app", FAKE_LAUNCHER_LIB);
    // The first argument holds a line end followed by the report's own success sentence, to forge
    // a verdict. The backslash must come out doubled, or an argument that spells \n in two
    // characters would look like an escaped line end. The bytes C2 9B are U+009B in UTF-8, a
    // single control character that terminals may take for the start of a sequence.
    const std::vector<std::string> args = {"nl\nThe launch would reach QEL_Launch.", "tab\there",
                                           "back\\slash",
                                           "c1\xc2\x9b"
                                           "2J"};
    const CheckRun r = check(launcher, args, env({"FAKE_LAUNCHER_ENV=BELL\x1fring\a\x1b[0m"}));
    ASSERT_EQ(r.text.status, kReaches) << r.text.out;
    // The launcher's path is argument 0, so args[0] stands at index 1. JSON has its own escaping,
    // so the parsed value is the original one.
    EXPECT_EQ(r.report["launcher"]["arguments"][1], args[0]) << "--json keeps the bytes";
    for (const char* shown :
         {"  argument 2: nl\\nThe launch would reach QEL_Launch.\n", "  argument 3: tab\\there\n",
          "  argument 4: back\\\\slash\n", "  argument 5: c1\\u009b2J\n",
          "  environment: BELL=ring\\x07\\x1b[0m\n", "     answer: pkg\\x1b[2J: x\n"}) {
        EXPECT_NE(r.text.out.find(shown), std::string::npos) << shown << "\n" << r.text.out;
    }
    // Counts raw escape bytes; the visible text \x1b made of four characters does not contain one.
    EXPECT_EQ(std::count(r.text.out.begin(), r.text.out.end(), '\x1b'), 0) << r.text.out;
    EXPECT_EQ(r.text.out.find("\xc2\x9b"), std::string::npos) << r.text.out;
    // Only the report's own last line says so.
    const std::string reach = "The launch would reach QEL_Launch.\n";
    // find returns the first match, so a match at the very end rules out an earlier one. The
    // sentence with its line end is 35 bytes: in an output of 1000 bytes the line end before it
    // must be at 1000 - 35 - 1 = 964. A forged line from args[0] would match sooner.
    EXPECT_EQ(r.text.out.find("\n" + reach), r.text.out.size() - reach.size() - 1) << r.text.out;
}

TEST_F(Check, UsageErrorsGiveStatusTwoAndAnImageNamesItsOnlyLauncher) {
    const std::string root = tmp_ / "app";
    const std::string launcher = dorxtest::makeImage(root, FAKE_LAUNCHER_LIB);
    const std::string twoLaunchers = tmp_ / "two";
    dorxtest::makeImage(twoLaunchers, FAKE_LAUNCHER_LIB, "one");
    dorxtest::makeImage(twoLaunchers, FAKE_LAUNCHER_LIB, "other");
    dorxtest::makeDirs(tmp_ / "nobin");
    // In order: no target, an option without a target, an unknown option, a path that does not
    // exist, an image with two launchers to choose from, and a directory that holds no launcher.
    const std::vector<std::vector<std::string>> usage = {{},
                                                         {"--json"},
                                                         {"--bogus", launcher},
                                                         {tmp_ / "nothing"},
                                                         {twoLaunchers},
                                                         {tmp_ / "nobin"}};
    for (const std::vector<std::string>& args : usage) {
        // back() is undefined on an empty vector, so the case without arguments gets a name of its
        // own.
        SCOPED_TRACE(args.empty() ? "(none)" : args.back());
        // Run directly and not through check(), which expects a JSON report and an empty standard
        // error; a usage error gives neither.
        std::vector<std::string> argv{APPLAUNCHER_CHECK_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        dorxtest::RunOptions options;
        options.env = env();
        const dorxtest::RunResult r = dorxtest::run(argv, options);
        EXPECT_EQ(r.status, kUsage);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("usage: applauncher-check"), std::string::npos) << r.err;
    }

    // A bare name is looked up on PATH, as a shell does, and stays argument 0.
    const CheckRun bare = check("app", {}, env({}, root + "/bin:" + pathDir_));
    EXPECT_EQ(bare.text.status, kReaches) << bare.text.out;
    EXPECT_EQ(bare.report["launcher"]["path"], launcher);
    // The launch data keep the name as it was typed, although the report's launcher path is the
    // resolved one.
    EXPECT_EQ(bare.report["launchData"]["arguments"], json::array({"qel-arg", "app"}));

    // The image's directory stands for its one launcher; options end at the launcher's path.
    const CheckRun r = check(root, {"--json"}, env());
    // check() puts its own --json before the target in the second run; the one given here comes
    // after it and must reach the application as an ordinary argument in both runs.
    EXPECT_EQ(r.text.status, kReaches) << r.text.out;
    EXPECT_EQ(r.report["launcher"]["path"], launcher);
    EXPECT_EQ(r.report["launcher"]["arguments"], json::array({launcher, "--json"}));
}

// The launcher's parent waits for its child, not for the end of the pipe; so does the check. A
// process the launcher library left behind, holding the pipe's write end, must not hold it up.
TEST_F(Check, DoesNotWaitForAProcessTheLauncherLibraryLeftBehind) {
    // The check is spawned and watched step by step instead of run to its end, because the test
    // has to observe that it ends while another process is still alive.
    const std::string launcher = dorxtest::makeImage(tmp_ / "app", LINGERING_LAUNCHER_LIB);
    const std::string lingerRecord = tmp_ / "linger.record";
    const dorxtest::Start start({APPLAUNCHER_CHECK_PATH, "--json", launcher},
                                env({"LINGER_PID_RECORD=" + lingerRecord}));
    dorxtest::Stdio stdio;
    const pid_t pid = dorxtest::spawn(tmp_, start, &stdio);
    // A failed spawn would leave no child for waitid to watch.
    ASSERT_GT(pid, 0);
    // The check's end, seen without reaping it, while the left-behind process still sleeps.
    siginfo_t ended{};
    (void)dorxtest::within(
        std::chrono::seconds(20),
        [&] {
            // WNOHANG makes waitid return 0 at once while the child still runs, with si_pid left
            // at 0, so the field tells the two outcomes apart. WNOWAIT leaves the ended child
            // waitable for awaitLaunch below. An error also ends the polling.
            return waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOHANG | WNOWAIT) !=
                       0 ||
                   ended.si_pid != 0;
        },
        std::chrono::milliseconds(10));
    // A missing record gives an empty text, which atoi turns into 0.
    const int lingering = atoi(valueOf(readRecord(lingerRecord), "pid").c_str());
    // The guard matters: kill with 0 would signal the test's own process group, and with -1 every
    // process it may signal. The process is ended before the results are judged, so it does not
    // outlive a failing test.
    if (lingering > 0)
        (void)kill(lingering, SIGKILL);
    const dorxtest::RunResult o = dorxtest::awaitLaunch(pid, stdio, 20);
    EXPECT_GT(lingering, 0);
    // Had the check waited for the sleeping process, the 20 seconds would have passed with si_pid
    // still 0.
    EXPECT_EQ(ended.si_pid, pid) << "the check waited for the process left behind";
    EXPECT_EQ(o.status, kReaches) << o.out << o.err;
    EXPECT_EQ(json::parse(o.out, nullptr, false)["reachesQelLaunch"], true) << o.out;
}

TEST_F(Check, LeavesNoProcessOfTheLaunchBehind) {
    const std::string launcher = dorxtest::makeImage(tmp_ / "app", FAKE_LAUNCHER_LIB);
    const CheckRun r = check(launcher, {}, env());
    ASSERT_EQ(r.text.status, kReaches);
    // The launcher library ran in the launcher's child; both it and the held parent are gone.
    const auto pids = readRecord(pidRecord());
    // The library records its own process and its parent, which is the launcher that the check
    // held back from calling the runtime.
    for (const char* who : {"launcher.pid", "launcher.ppid"}) {
        const int pid = atoi(valueOf(pids, who).c_str());
        // A missing record would give 0, and as /proc/0 does not exist the process would wrongly
        // count as gone.
        ASSERT_GT(pid, 0) << who;
        // A killed process may take a moment to disappear, so the state is polled for up to two
        // seconds.
        const bool gone = dorxtest::within(
            std::chrono::seconds(2),
            [&] {
                const std::string stat =
                    dorxtest::readFile("/proc/" + std::to_string(pid) + "/stat");
                // An empty text means that the process no longer exists. A zombie has ended too
                // and merely awaits its parent, as in "412 (app) Z 1". The parenthesis is part of
                // the search because the program's name stands just before it and could itself
                // contain a Z between spaces.
                return stat.empty() || stat.find(") Z ") != std::string::npos;
            },
            std::chrono::milliseconds(10));
        EXPECT_TRUE(gone) << who << " " << pid << " still runs";
    }
}

}  // namespace

namespace {

// Run as root, the check runs the launcher and its launcher library and loads the runtime
// library with root's rights: what another user owns it names and loads only when told to.
// Files are given to a uid that no account has, so no user needs to be made.
TEST_F(Check, AsRootOtherUsersFilesAreLoadedOnlyWhenAskedFor) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root: the rule applies to a check run as root";
    const uid_t other = 54321;
    struct Case {
        const char* name;
        std::string owned;  // relative to the image
        int status;         // without --load-untrusted
    };
    const Case cases[] = {
        {"launcher", "bin/app", kUsage},
        {"launcher library", "lib/libapplauncher.so", kUsage},
        {"image directory", "lib", kUsage},
        {"runtime library", "lib/libqelpython.so", kFails},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string root = tmp_ / ("own-" + std::to_string(&c - cases));
        const std::string launcher = dorxtest::makePythonImage(
            root, "app", "[runtime]\nlibrary = '$APPDIR/lib/libqelpython.so'\nargs = ['-c', '']\n",
            {});
        ASSERT_EQ(chown((root + "/" + c.owned).c_str(), other, other), 0);

        dorxtest::RunOptions options;
        options.env = env();
        const dorxtest::RunResult refused =
            dorxtest::run({APPLAUNCHER_CHECK_PATH, launcher}, options);
        EXPECT_EQ(refused.status, c.status) << refused.out << refused.err;
        const std::string named = root + "/" + c.owned + " (owned by uid 54321)";
        EXPECT_NE((refused.out + refused.err).find(named), std::string::npos)
            << refused.out << refused.err;
        EXPECT_NE((refused.out + refused.err).find("--load-untrusted"), std::string::npos);

        const dorxtest::RunResult allowed =
            dorxtest::run({APPLAUNCHER_CHECK_PATH, "--load-untrusted", launcher}, options);
        EXPECT_EQ(allowed.status, kReaches) << allowed.out << allowed.err;
    }
}

}  // namespace
