#pragma once

#include <functional>

#include "check/check_run.h"

// What a front end reaches beyond itself: the run's engine and the process's UPnP tester.
// The program always uses the defaults; tests swap in a scripted run and leave the tester
// alone, so no test of a front end ever touches the network.
struct FrontEndServices {
    EnvironmentFactory makeEnvironment = DefaultEnvironmentFactory();
    std::function<void()> prepareUpnp;  // when the front end opens
    std::function<void()> releaseUpnp;  // when it closes
};

// The program's services: the plain engine and the real UPnP tester.
FrontEndServices DefaultFrontEndServices();

// Seeds the process's random draws with the tick count, once, as the front end opens.
void SeedRandomFromTickCount();
