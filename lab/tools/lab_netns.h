#pragma once

#include <string>

// The lab helpers' safety check: a helper enters or runs in a network namespace only when it is
// one of the lab's own (a name under /run/netns that begins with the lab's prefix) and not the
// host's, so that a mistyped command never puts a device or a socket on the real network.
namespace lab {

// True when `prefix` is a valid lab prefix and `name` a namespace name made from it.
bool IsLabNamespaceName(const std::string& prefix, const std::string& name);

// Opens /run/netns/<name> after the checks above; -1 with `error` set when refused.
int OpenLabNamespace(const std::string& prefix, const std::string& name, std::string& error);

// True when the calling thread's network namespace is the one `nsFd` refers to.
bool RunsInside(int nsFd);

// Moves the calling thread into `nsFd` and confirms it arrived there.
bool EnterNamespace(int nsFd, std::string& error);

}  // namespace lab
