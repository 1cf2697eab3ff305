#pragma once

// Registers a font compiled into the program. Registering by file name reads the whole file into a buffer,
// and FreeType then reads it into a second one: two heap copies for the program's life. An uncompressed
// resource is handed to the font database in place instead, so the font's bytes stay in the mapped binary
// and only the pages that glyphs are read from become resident.

#include <QString>

namespace tavik::l10n {

// The font database's id of the registered font, or -1 when the resource is missing or not a font.
int addResourceFont(const QString& resourcePath);

}  // namespace tavik::l10n
