#pragma once

#include <functional>
#include <optional>
#include <string>

// What became of the dialog: it ran to its close and `status` is the process's exit status,
// or it never showed and `whyNot` says why, for the one line the program writes before it
// runs text mode instead.
struct DialogOutcome {
    std::optional<int> status;
    std::string whyNot;
};

// The dialog front end as the program sees it. A build with the dialog returns its entry; a
// text-only build returns an empty one. The entry runs the dialog to its close.
using DialogEntry = std::function<DialogOutcome(int& argc, char** argv)>;

DialogEntry DialogFrontEnd();
