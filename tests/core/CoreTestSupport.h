// The names the core suites use, all from the one support library.
#pragma once

#include "BlockSupport.h"
#include "TestSupport.h"

namespace coretest {

using dorxtest::Block;
using dorxtest::BlockContent;
using dorxtest::buildBlock;
using dorxtest::checkedRecords;
using dorxtest::contentOf;
using dorxtest::Env;
using dorxtest::readBlock;
using dorxtest::ScopedEnv;
using dorxtest::StderrCapture;
using BlockSpec = dorxtest::BlockShape;

}  // namespace coretest
