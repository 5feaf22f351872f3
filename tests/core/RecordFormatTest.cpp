// The records that the check command and the tests read, as a real launch writes them: each
// format of DorxLogRecords.h comes from the source the readers expect it from. A record reworded
// or moved on the writer's side alone fails here, not silently in the check's verdicts.
#include "DorxLogRecords.h"
#include "ProcessSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Expected {
    const char* file;
    const char* format;
};

// Whether `err` holds a record of `format` from `file`; every line must be a record.
bool holds(const std::string& err, const Expected& e) {
    for (const dorxtest::LogRecord& r : dorxtest::checkedRecords(err))
        if (r.file == e.file && dorxRecordMatch(e.format, r.message))
            return true;
    return false;
}

using RecordFormat = dorxtest::FakeLaunchTest;

}  // namespace

TEST_F(RecordFormat, EveryRecordTheReadersNeedComesFromItsSource) {
    struct Case {
        const char* name;
        const char* launcherLib;
        std::vector<std::string> env;
        bool owned;  // a stand-in rpm owns the launcher
        std::vector<Expected> records;
    };
    const Case cases[] = {
        {"owned by a package",
         FAKE_LAUNCHER_LIB,
         {},
         true,
         {{DORX_SOURCE_EXEC_COMMAND, DORX_RECORD_COMMAND_LINE},
          {DORX_SOURCE_EXEC_COMMAND, DORX_RECORD_ANSWER},
          {DORX_SOURCE_EXEC_COMMAND, DORX_RECORD_EXIT},
          {DORX_SOURCE_LINUX_PACKAGE, DORX_RECORD_OWNER},
          {DORX_SOURCE_LINUX_PACKAGE, DORX_RECORD_DESC}}},
        {"no owner", FAKE_LAUNCHER_LIB, {}, false, {{DORX_SOURCE_LINUX_PACKAGE, DORX_RECORD_DESC}}},
        {"no table",
         FAKE_LAUNCHER_LIB,
         {"FAKE_LAUNCHER_MODE=null-table"},
         false,
         {{DORX_SOURCE_LINUX_LAUNCHER, DORX_RECORD_NO_TABLE}}},
        // The check names the block's broken rule from the core's record of it.
        {"block refused",
         MALFORMED_LAUNCHER_LIB,
         {"HARDENING_BLOCK=short"},
         false,
         {{DORX_SOURCE_DORX_LAUNCHER_LIB, "%s"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string root = tmp_ / c.name;
        const std::string launcher = dorxtest::makeImage(root, c.launcherLib);
        (void)unlink((bin() + "/rpm").c_str());
        if (c.owned)
            dorxtest::installOwningRpm(bin(), launcher, packagedCopy(root + "/pkg"));
        std::vector<std::string> env = c.env;
        env.push_back("QUARNEL_DEBUG=true");
        const dorxtest::RunResult r = dorxtest::launch(tmp_, {{launcher}, this->env(env)});
        dorxtest::expectCleanEnd(r);
        for (const Expected& e : c.records)
            EXPECT_TRUE(holds(r.err, e)) << e.file << ": " << e.format << "\n" << r.err;
    }
}
