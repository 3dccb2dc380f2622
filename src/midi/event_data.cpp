/*
 * Reverses the bytes of a 32-bit value: 0x00000006 becomes 0x06000000.
 */
#include "midi/event_data.h"

namespace tremolynx {

uint32_t SwapBytes32(uint32_t value) { return __builtin_bswap32(value); }

}  // namespace tremolynx
