#pragma once

#include <optional>

// The dialog front end as the program sees it. A build with the dialog returns its entry; a
// text-only build returns null. The entry runs the dialog to its close and returns the exit
// status, or nothing when no display could be opened (then nothing was shown).
using DialogEntry = std::optional<int> (*)(int& argc, char** argv);

DialogEntry DialogFrontEnd();
