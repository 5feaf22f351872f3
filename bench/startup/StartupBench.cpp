// Runs the start-up benchmark's plan and prints its table.
//
//   startup_bench --plan FILE --log FILE [--runs N] [--warmup N]
//
// Each plan line describes one row, its fields split by ';':
//   config ; program ; target or - ; memory limit in KiB or - ;
//   package record the launcher library must be given ("name|type") or - ; environment ; command
//   [; flag ...]
// The environment is the command's whole environment (space-separated NAME=VALUE entries);
// the command is the program's absolute path and its arguments (space-separated). Rows with
// the same config are compared with that config's baseline row, whose program is "model",
// "python3.11", "perl" or "OWNER_QUERY OFF": as a ratio of medians, and as the median of the
// per-round differences ("added ms"). A target is a ratio ("1.15"), or the most milliseconds the row may add ("+4.0").
// Flags: "unlogged" marks a row whose runtime is not the benchmark's own and logs nothing; "cpu"
// a row timed by the CPU time (user and system) of its whole process tree rather than by the
// wall clock, for work long enough that the machine's other load would blur wall times.
//
// All rows run interleaved, one run of each per round and the order rotated every round, so
// that a slow spell of a shared machine falls on every row alike rather than on whichever
// happened to be running. Each run is timed from spawn to reaped exit. The benchmark's runtime
// launch library appends one line per run to the log (BENCH_LOG, with BENCH_LABEL naming the
// row): the rebasing delta and the peak resident size of the launcher's parent and child.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <set>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

struct Row {
    std::string tag;  // names the row in the runtime's log, which splits its lines at blanks
    std::string config, program, target, limit, package;
    std::vector<std::string> env, argv;
    bool logged = true;
    bool cpu = false;            // CPU time of the process tree instead of wall time
    std::vector<double> millis;  // one per round, in round order
};

bool isBaseline(const Row& row) {
    return row.program == "model" || row.program == "python3.11" || row.program == "perl" ||
           row.program == "OWNER_QUERY OFF";
}

struct Seen {
    int runs = 0, nonZero = 0;
    long long someDelta = 0;
    long parentRss = 0, childRss = 0;
    std::set<std::string> packages;
};

std::vector<std::string> split(const std::string& text, char by) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, by))
        if (by != ' ' || !part.empty())
            parts.push_back(part);
    return parts;
}

std::string trim(const std::string& text) {
    size_t begin = text.find_first_not_of(" \t");
    size_t end = text.find_last_not_of(" \t");
    return begin == std::string::npos ? "" : text.substr(begin, end - begin + 1);
}

std::string labelOf(const Row& row) { return row.config + " / " + row.program; }

[[noreturn]] void fail(const std::string& why) {
    fprintf(stderr, "startup_bench: %s\n", why.c_str());
    exit(2);
}

// One run: returns the wall time in milliseconds, or for a "cpu" row the CPU time of the
// process and every descendant it reaped; a run that does not exit with 0 ends the benchmark,
// since its figures would mean nothing.
double runOnce(Row& row, const std::string& log) {
    std::vector<std::string> env = row.env;
    env.push_back("BENCH_LOG=" + log);
    env.push_back("BENCH_LABEL=" + row.tag);
    std::vector<char*> argv, envp;
    for (std::string& arg : row.argv)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    for (std::string& var : env)
        envp.push_back(var.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

    timespec start{}, end{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    pid_t pid = -1;
    int error = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0)
        fail(row.argv[0] + ": " + strerror(error));
    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0)
        if (errno != EINTR)
            fail(std::string("wait4: ") + strerror(errno));
    clock_gettime(CLOCK_MONOTONIC, &end);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        fail(labelOf(row) + ": the command did not exit with 0 (status " + std::to_string(status) +
             "); run it by hand with QUARNEL_DEBUG=true");
    const auto ms = [](const timeval& t) {
        return double(t.tv_sec) * 1e3 + double(t.tv_usec) / 1e3;
    };
    if (row.cpu)
        return ms(usage.ru_utime) + ms(usage.ru_stime);
    return double(end.tv_sec - start.tv_sec) * 1e3 + double(end.tv_nsec - start.tv_nsec) / 1e6;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::map<std::string, Seen> readLog(const std::string& log) {
    std::map<std::string, Seen> seen;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> fields = split(line, ' ');
        if (fields.size() < 5)
            continue;
        Seen& s = seen[fields[0]];
        s.runs++;
        for (const std::string& field : fields) {
            size_t eq = field.find('=');
            std::string key = field.substr(0, eq), value = field.substr(eq + 1);
            if (key == "delta" && value != "-") {
                long long delta = std::stoll(value);
                if (delta != 0) {
                    s.nonZero++;
                    s.someDelta = delta;
                }
            } else if (key == "parent-rss-kib") {
                s.parentRss = std::max(s.parentRss, std::stol(value));
            } else if (key == "child-rss-kib" && value != "-") {
                s.childRss = std::max(s.childRss, std::stol(value));
            } else if (key == "pkg" && value != "-") {
                s.packages.insert(value);
            }
        }
    }
    return seen;
}

// "name|type" as a table cell: the name and the package type's word.
std::string packageText(const std::string& record) {
    size_t bar = record.rfind('|');
    std::string name = record.substr(0, bar), type = record.substr(bar + 1);
    if (name == "(null)" && type == "0")
        return "none";
    return name + (type == "1" ? " (rpm)" : type == "2" ? " (deb)" : " (type " + type + ")");
}

std::string threeDecimals(double value) {
    char text[64];
    snprintf(text, sizeof text, "%.3f", value);
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    std::string planFile, log;
    int runs = 100, warmup = 10;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string option = argv[i];
        if (option == "--plan")
            planFile = argv[i + 1];
        else if (option == "--log")
            log = argv[i + 1];
        else if (option == "--runs")
            runs = atoi(argv[i + 1]);
        else if (option == "--warmup")
            warmup = atoi(argv[i + 1]);
        else
            fail("unknown option " + option);
    }
    if (planFile.empty() || log.empty() || runs < 1 || warmup < 0)
        fail("usage: startup_bench --plan FILE --log FILE [--runs N] [--warmup N]");

    std::vector<Row> rows;
    std::ifstream plan(planFile);
    for (std::string line; std::getline(plan, line);) {
        if (trim(line).empty() || trim(line)[0] == '#')
            continue;
        std::vector<std::string> fields = split(line, ';');
        if (fields.size() < 7)
            fail("plan line without seven fields: " + line);
        Row row;
        row.tag = "row" + std::to_string(rows.size());
        row.config = trim(fields[0]);
        row.program = trim(fields[1]);
        row.target = trim(fields[2]);
        row.limit = trim(fields[3]);
        row.package = trim(fields[4]);
        row.env = split(fields[5], ' ');
        row.argv = split(fields[6], ' ');
        for (size_t i = 7; i < fields.size(); i++) {
            const std::string flag = trim(fields[i]);
            if (flag == "unlogged")
                row.logged = false;
            else if (flag == "cpu")
                row.cpu = true;
            else
                fail("unknown flag \"" + flag + "\": " + line);
        }
        if (row.argv.empty() || row.argv[0][0] != '/')
            fail("command without an absolute path: " + line);
        rows.push_back(row);
    }
    if (rows.empty())
        fail("empty plan " + planFile);

    for (int round = 0; round < warmup; round++)
        for (Row& row : rows)
            (void)runOnce(row, log);
    if (FILE* truncated = fopen(log.c_str(), "w"))  // figures of the timed runs only
        fclose(truncated);
    for (int round = 0; round < runs; round++) {
        for (size_t k = 0; k < rows.size(); k++) {
            Row& row = rows[(k + static_cast<size_t>(round)) % rows.size()];
            row.millis.push_back(runOnce(row, log));
        }
    }

    const std::map<std::string, Seen> seen = readLog(log);
    std::map<std::string, const Row*> baseline;
    for (const Row& row : rows)
        if (isBaseline(row))
            baseline[row.config] = &row;

    printf("%d timed runs per row after %d warm-up runs, interleaved.\n\n", runs, warmup);
    printf(
        "| config | program | median ms | min-max ms | x base | added ms | target | peak KiB "
        "| limit KiB | delta != 0 | package seen |\n");
    printf("|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---|\n");
    std::vector<std::string> misses;
    for (const Row& row : rows) {
        const double med = median(row.millis);
        const auto [lo, hi] = std::minmax_element(row.millis.begin(), row.millis.end());
        std::string ratio = "-", added = "-";
        auto base = baseline.find(row.config);
        if (!isBaseline(row) && row.program != "floor" && base != baseline.end()) {
            const double r = med / median(base->second->millis);
            ratio = threeDecimals(r);
            std::vector<double> differences;
            for (size_t i = 0; i < row.millis.size(); i++)
                differences.push_back(row.millis[i] - base->second->millis[i]);
            const double d = median(differences);
            added = threeDecimals(d);
            if (!row.target.empty() && row.target[0] == '+') {
                if (d > std::stod(row.target.substr(1)))
                    misses.push_back(labelOf(row) + ": adds " + added + " ms, target " +
                                     row.target);
            } else if (row.target != "-" && r > std::stod(row.target)) {
                misses.push_back(labelOf(row) + ": " + ratio + " x base, target " + row.target);
            }
        }
        if (!row.logged) {
            printf("| %s | %s | %.3f | %.3f-%.3f | %s | %s | %s | - | - | - | - |\n",
                   row.config.c_str(), row.program.c_str(), med, *lo, *hi, ratio.c_str(),
                   added.c_str(), row.target.c_str());
            continue;
        }
        Seen s;
        if (auto it = seen.find(row.tag); it != seen.end())
            s = it->second;
        if (s.runs != runs)
            fail(labelOf(row) + ": the runtime logged " + std::to_string(s.runs) + " of " +
                 std::to_string(runs) + " runs");
        const long peak = std::max(s.parentRss, s.childRss);
        std::string peakText = std::to_string(peak);
        if (s.childRss > 0)
            peakText +=
                " (p " + std::to_string(s.parentRss) + ", c " + std::to_string(s.childRss) + ")";
        if (row.limit != "-" && peak > std::stol(row.limit))
            misses.push_back(labelOf(row) + ": peak " + std::to_string(peak) + " KiB, limit " +
                             row.limit + " KiB");
        std::string delta =
            row.program == "floor" ? "-" : std::to_string(s.nonZero) + "/" + std::to_string(s.runs);
        if (s.nonZero > 0)
            delta += " (" + std::to_string(s.someDelta) + ")";
        std::string packages;
        for (const std::string& p : s.packages)
            packages += (packages.empty() ? "" : ", ") + packageText(p);
        // A row whose launch did not find its package measured another road than it claims.
        if (row.package != "-" && (s.packages.size() != 1 || *s.packages.begin() != row.package))
            fail(labelOf(row) + ": the launcher library was given " + packages + ", not " +
                 packageText(row.package));
        printf("| %s | %s | %.3f | %.3f-%.3f | %s | %s | %s | %s | %s | %s | %s |\n",
               row.config.c_str(), row.program.c_str(), med, *lo, *hi, ratio.c_str(), added.c_str(),
               row.target.c_str(), peakText.c_str(), row.limit.c_str(), delta.c_str(),
               packages.empty() ? "-" : packages.c_str());
    }
    printf(
        "\nx base: ratio of medians to the config's baseline row (model, python3.11, perl or\n"
        "OWNER_QUERY OFF);\n"
        "added ms: median of the per-round differences to it. peak KiB: the largest launcher\n"
        "process (p parent, c child), measured inside each run; the package managers' own\n"
        "processes are not counted. delta: runs whose block moved.\n\n");
    if (misses.empty()) {
        printf("All targets met.\n");
    } else {
        for (const std::string& miss : misses)
            printf("MISSED %s\n", miss.c_str());
    }
    return 0;
}
