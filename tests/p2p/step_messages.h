/*
 * Runs the real builders once in step order, with three scripted index draws and a config path
 * naming no file, so the handshake carries no peer id.
 */
#pragma once

#include <cstdint>
#include <vector>

#include "check/check_environment.h"
#include "scripted_random.h"
#include "support/log_recorder.h"

// The seven step messages as the builders write them, in step order.
inline std::vector<std::vector<uint8_t>> StepMessages() {
    LogRecorder log;
    ScriptedRandom random({0x1234, 0x2345, 0x3456});
    CheckContext context;
    context.random = &random;
    context.configFile = "/nonexistent/PlixCfg.ini";
    CCheckEnvironment env(&log, context);
    std::vector<std::vector<uint8_t>> messages;
    char buffer[1024] = {};
    int length = sizeof buffer;
    // length carries from each builder to the next.
    for (const auto& [key, builder] : env.Steps()) {
        (env.*builder)(buffer, length);
        messages.emplace_back(buffer, buffer + length);
    }
    return messages;
}
