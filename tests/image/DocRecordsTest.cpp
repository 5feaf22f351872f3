// The diagnostic records that README.md and docs/ show as examples, against a real launch: each
// must be a record that a launch writes, from the file and at the line it shows. A record moved
// in its source, or reworded, leaves a stale example behind; this test names it.
#include "DorxLogRecords.h"
#include "ImageTestSupport.h"
#include "LinuxPackageBinding.h"
#include "PackageTools.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The formats an example may show, the records that readers rely on.
const char* const kFormats[] = {DORX_RECORD_DESC,
                                DORX_RECORD_OWNER,
                                DORX_RECORD_BINDING,
                                DORX_RECORD_BINDING_CONFIRMED,
                                DORX_RECORD_BINDING_NOT_CONFIRMED,
                                DORX_RECORD_BINDING_IGNORED,
                                DORX_RECORD_COMMAND_LINE,
                                DORX_RECORD_ANSWER,
                                DORX_RECORD_EXIT,
                                DORX_RECORD_NO_TABLE,
                                DORX_RECORD_CONFIG_PLACE,
                                DORX_RECORD_CONFIG_FILE};

const char* formatOf(std::string_view message) {
    for (const char* format : kFormats)
        if (dorxRecordMatch(format, message))
            return format;
    return nullptr;
}

struct Example {
    std::string where;  // document and line
    std::string text;
    dorxtest::LogRecord record;
};

// Every line of the documents that reads as a record, however indented.
std::vector<Example> examples() {
    std::vector<std::string> documents = {std::string(DORX_SOURCE_DIR) + "/README.md"};
    const std::string docs = std::string(DORX_SOURCE_DIR) + "/docs";
    if (DIR* dir = opendir(docs.c_str())) {
        while (dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name.size() > 3 && name.compare(name.size() - 3, 3, ".md") == 0)
                documents.push_back(docs + "/" + name);
        }
        closedir(dir);
    }
    std::vector<Example> found;
    for (const std::string& document : documents) {
        const std::vector<std::string> lines = dorxtest::lines(dorxtest::readFile(document));
        for (size_t i = 0; i < lines.size(); i++) {
            const std::string text =
                lines[i].substr(lines[i].find_first_not_of(' ') == std::string::npos
                                    ? 0
                                    : lines[i].find_first_not_of(' '));
            const std::vector<dorxtest::LogRecord> record = dorxtest::parseLogRecords(text);
            if (record.size() == 1 && record[0].pid != 0)
                found.push_back({document + ":" + std::to_string(i + 1), text, record[0]});
        }
    }
    return found;
}

using DocRecords = dorxtest::ImageTest;

}  // namespace

TEST_F(DocRecords, EveryExampleRecordIsWhatALaunchWrites) {
    const std::vector<Example> shown = examples();
    ASSERT_FALSE(shown.empty()) << "no example records found under " << DORX_SOURCE_DIR;

    // Four launches write them all. An unbound launcher: the owner queries (no rpm or dpkg on
    // PATH), the descriptor, and the launcher library's record of a runtime library that is not
    // there. Launchers bound to a package: confirmed by a stand-in dpkg-query that lists the
    // launcher and its library; not confirmed, with no dpkg-query; a damaged binding area.
    const std::string toml = "[runtime]\nargs = []\nlibrary = '$APPDIR/lib/libmissing.so'\n";
    const std::string unbound = dorxtest::makePythonImage(tmp_ / "image", "app", toml);
    const std::string bound = dorxtest::makePythonImage(tmp_ / "bound", "app", toml);
    ASSERT_TRUE(dorxtest::bindLauncher(bound, "deb", "dorx-hello"));
    const std::string damaged = dorxtest::makePythonImage(tmp_ / "damaged", "app", toml);
    std::string bytes = dorxtest::readFile(damaged);
    const std::string marker(DORX_BINDING_MARKER, kDorxBindingMarkerSize);
    ASSERT_NE(bytes.find(marker), std::string::npos);
    bytes.replace(bytes.find(marker) + marker.size(), kDorxBindingTextSize,
                  std::string(kDorxBindingTextSize, 'x'));
    dorxtest::writeFile(damaged, bytes, 0755);
    const std::string lister = tmp_ / "lister";
    dorxtest::makeDirs(lister);
    dorxtest::writeFile(
        lister + "/dpkg-query",
        "#!/bin/sh\necho " + bound + "\necho " + tmp_.path() + "/bound/lib/libapplauncher.so\n",
        0755);
    const std::pair<std::string, std::string> launches[] = {{unbound, tmp_ / "empty"},
                                                            {bound, lister},
                                                            {bound, tmp_ / "empty"},
                                                            {damaged, tmp_ / "empty"}};
    std::vector<dorxtest::LogRecord> written;
    std::string err;
    for (const auto& [launcher, path] : launches) {
        dorxtest::RunOptions options;
        options.env = dorxtest::imageEnv(path, {"QUARNEL_DEBUG=true"});
        const dorxtest::RunResult r = dorxtest::run({launcher}, options);
        EXPECT_EQ(r.status, 1) << r.err;
        // The launcher library's one line to the user ("app: ...") is no record.
        std::string records;
        for (const std::string& line : dorxtest::lines(r.err))
            if (line.rfind("app: ", 0) != 0)
                records += line + "\n";
        for (const dorxtest::LogRecord& record : dorxtest::checkedRecords(records))
            written.push_back(record);
        err += r.err;
    }

    for (const Example& e : shown) {
        SCOPED_TRACE(e.where + ": " + e.text);
        const char* format = formatOf(e.record.message);
        ASSERT_NE(format, nullptr) << "the example is no record the readers know";
        bool seen = false;
        for (const dorxtest::LogRecord& w : written) {
            if (w.file == e.record.file && dorxRecordMatch(format, w.message)) {
                EXPECT_EQ(e.record.line, w.line)
                    << "the launch wrote: " << w.file << ":" << w.line << ": " << w.message;
                seen = true;
                break;
            }
        }
        EXPECT_TRUE(seen) << "no such record from " << e.record.file << " in:\n" << err;
    }
}
