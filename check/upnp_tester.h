#pragma once

#include "check/check_environment.h"

// The process's one UPnP tester, as a front end holds it: prepared when the front end opens,
// with our local address and the mapping description, and released when it closes. Each run's
// UPnP check then tests on it.
void PrepareUpnpTester(const CheckContext& context = {});
void ReleaseUpnpTester();
