// What the runtime's own description says against the launch: a problem is something the
// runtime would stop at before the application's first line (a script or module that is not
// there, a setting it refuses), so both checks report it as the launch's failure, in the
// runtime's words and with the remedy its kind calls for (DescribeEntries.h).
#include "RuntimeProbe.h"

#include "DescribeEntries.h"

#include <cstdlib>

namespace check {

std::vector<DescribedProblem> problemsOf(const RuntimeView& view) {
    std::vector<DescribedProblem> problems;
    for (const auto& [name, value] : view.entries) {
        if (name == dorxdescribe::kProblem) {
            problems.push_back(DescribedProblem{value, "", -1, ""});
            continue;
        }
        if (problems.empty())
            continue;
        DescribedProblem& last = problems.back();
        if (name == dorxdescribe::kProblemKind) {
            last.kind = value;
        } else if (name == dorxdescribe::kProblemSetting) {
            last.setting = value;
        } else if (name == dorxdescribe::kProblemArgument) {
            char* end = nullptr;
            const long index = strtol(value.c_str(), &end, 10);
            if (!value.empty() && *end == '\0' && index >= 0 && index < (1L << 30))
                last.argument = static_cast<int>(index);
        }
    }
    return problems;
}

std::string problemMessage(const DescribedProblem& problem) {
    return problem.sentence + "; " + dorxdescribe::remedyFor(problem.kind.c_str());
}

}  // namespace check
