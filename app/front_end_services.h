#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "app/diagnosis_report.h"
#include "check/check_run.h"

// What a front end reaches beyond itself: the run's engine, the process's UPnP tester and the
// diagnosis after a run. The program always uses the defaults; tests swap in a scripted run
// and a stand-in diagnosis and leave the tester alone, so no test of a front end ever touches
// the network.
struct FrontEndServices {
    EnvironmentFactory makeEnvironment = DefaultEnvironmentFactory();
    std::function<void()> prepareUpnp;  // when the front end opens
    std::function<void()> releaseUpnp;  // when it closes
    // The dialog's report after a run; empty: the dialog offers none. Text mode is handed its
    // diagnosis apart (RunTextWithDiagnosis) and leaves this alone.
    DiagnosisEntry diagnose;
};

// The program's services: the plain engine, the real UPnP tester, and the diagnosis with
// `port` the port forwarded by hand (--port), if any.
FrontEndServices DefaultFrontEndServices(std::optional<uint16_t> port = std::nullopt);

// Seeds the process's random draws with the tick count, once, as the front end opens.
void SeedRandomFromTickCount();
