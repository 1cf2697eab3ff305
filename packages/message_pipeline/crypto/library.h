#pragma once

// Process-wide set-up of libcrypto.

namespace tavik::crypto {

// Call first thing in main, before any thread (or Qt's TLS backend) uses libcrypto. It turns libcrypto's
// own clean-up at exit off. Exit handlers run while detached threads (Qt's network thread, pooled workers)
// may still be ending; that clean-up deletes the key of libcrypto's per-thread state, so a thread that ends
// after it never frees its error queue and random generators, and one still inside libcrypto would use freed
// globals. Without it, every thread frees its own state when it ends, and the global state ends with the
// process.
void keepLibraryUntilExit();

}  // namespace tavik::crypto
