// Placeholder until the envelope reader is built.
#include "p2p/relay_inspect.h"

PieceReport InspectRelayPiece(const uint8_t*, size_t) { return {}; }
