#pragma once

// Gives freed heap memory back to the system. The C library keeps what large request buffers leave behind
// for reuse, so after a burst of large bodies the server's memory stayed at its peak.

namespace tavik::devserver {

// A no-op where the C library offers no such call.
void giveBackFreedMemory();

}  // namespace tavik::devserver
