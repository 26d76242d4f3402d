#pragma once

#include <string>
#include <vector>

#include "diagnosis/findings.h"

namespace diagnosis {

// The home server's status document, fetched from `url` (a GET bounded to a few seconds and
// a few KiB) and read as the vendor's view of its roles. A fetch that fails, an answer other
// than 200, or a document that does not read leaves `statusRead` false, with a note saying
// why.
[[nodiscard]] ServerHealth FetchServerHealth(const std::string& url,
                                             std::vector<std::string>& notes);

}  // namespace diagnosis
