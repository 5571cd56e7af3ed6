// The recordings' part of rdsvnc's command line.
#pragma once

#include <vector>

#include "common/OptionParser.h"
#include "vnc/record/RecordOptions.h"

namespace rds {

std::vector<OptionSpec> recordOptionSpecs(RecordOptions* options);

}  // namespace rds
