#pragma once

// A web address as people read it. Links keep their percent-encoded form for opening; where the address is
// shown as text, its path, query and fragment show the letters that their escapes encode ("/wiki/भारत"
// rather than "/wiki/%E0%A4%AD…").

#include <QString>

namespace tavik {

// `address` with each escape run of its path, query and fragment decoded where it is well-formed UTF-8 of
// visible characters. Kept as written: the scheme and the host (a decoded host could pass for another),
// escapes of ASCII ("%2F" stays distinct from "/"), malformed UTF-8, and characters that hide or reorder text
// or pass for space (controls, bidirectional and other format characters, blanks, fillers, selectors, a mark
// with nothing decoded before it). Text without "scheme://" is returned unchanged.
QString readableAddress(const QString& address);

}  // namespace tavik
