#pragma once

#include "report/check_result.h"

class CCheckEnvironment;

// Turns a check's outcome into its log lines, posted through `check`. Changes no state.
void ShowResult(CHECK_RESULT code, CCheckEnvironment& check);

// An outcome that makes the run count as failed. Skipping UPnP on a connection that is not
// LAN is no failure.
bool IsFailure(CHECK_RESULT code);
