#include "check/check_environment.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "check/catalogue.h"

namespace {
constexpr uint32_t kPausePerLineMs = 150;
}

CCheckEnvironment::CCheckEnvironment(platform::NotifyTarget* notifyWnd, CheckContext context)
    : m_hNotifyWnd(notifyWnd), m_context(std::move(context)) {
    m_mapSteps[catalogue::kStepHandshake] = &CCheckEnvironment::BuildHandshake;
    m_mapSteps[catalogue::kStepBitfield] = &CCheckEnvironment::BuildBitfield;
    m_mapSteps[catalogue::kStepInterested] = &CCheckEnvironment::BuildInterested;
    m_mapSteps[catalogue::kStepUnchoke] = &CCheckEnvironment::BuildUnchoke;
    m_mapSteps[catalogue::kStepRequest] = &CCheckEnvironment::BuildRequest;
    m_mapSteps[catalogue::kStepPiece] = &CCheckEnvironment::BuildPiece;
    m_mapSteps[catalogue::kStepHave] = &CCheckEnvironment::BuildHave;
}

CCheckEnvironment::~CCheckEnvironment() = default;

CHECK_RESULT CCheckEnvironment::ReportMessage(unsigned id, bool newLine) {
    std::string_view strMsg = catalogue::Text(id);
    const int n = static_cast<int>(strMsg.size());
    platform::MessageText block(new char[n + 1]());
    // An id with no entry gives an empty view whose data() may be null.
    if (n > 0)
        std::memcpy(block.get(), strMsg.data(), n);
    int packed = 0;
    PackMessageFlags(n, newLine, packed);
    m_hNotifyWnd->PostCheckMessage(std::move(block), packed);
    Clock().Sleep(kPausePerLineMs);
    return CHECK_DONE;
}

CHECK_RESULT CCheckEnvironment::PackMessageFlags(int length, bool newLine, int& packed) {
    packed = (length << 1) | (newLine ? 1 : 0);
    return CHECK_DONE;
}

void CCheckEnvironment::Explain(const char* format, ...) {
    if (m_hNotifyWnd == nullptr)
        return;
    char reason[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(reason, sizeof reason, format, args);
    va_end(args);
    m_hNotifyWnd->PostFailureReason(reason);
}
