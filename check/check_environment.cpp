#include "check/check_environment.h"

#include <cstring>

#include "check/catalogue.h"

namespace {
constexpr uint32_t kPausePerLineMs = 150;
}

CCheckEnvironment::CCheckEnvironment(platform::NotifyTarget* notifyWnd, CheckContext context)
    : m_hNotifyWnd(notifyWnd), m_context(std::move(context)) {
    m_mapSteps[125] = &CCheckEnvironment::BuildHandshake;
    m_mapSteps[128] = &CCheckEnvironment::BuildBitfield;
    m_mapSteps[131] = &CCheckEnvironment::BuildInterested;
    m_mapSteps[134] = &CCheckEnvironment::BuildUnchoke;
    m_mapSteps[137] = &CCheckEnvironment::BuildRequest;
    m_mapSteps[140] = &CCheckEnvironment::BuildPiece;
    m_mapSteps[143] = &CCheckEnvironment::BuildHave;
}

CCheckEnvironment::~CCheckEnvironment() = default;

CHECK_RESULT CCheckEnvironment::ReportMessage(unsigned id, bool newLine) {
    std::string_view strMsg = catalogue::Text(id);
    const int n = static_cast<int>(strMsg.size());
    platform::MessageText block(new char[n + 1]());
    // An id with no entry gives an empty view whose data() may be null.
    if (n > 0) std::memcpy(block.get(), strMsg.data(), n);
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
