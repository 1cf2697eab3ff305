#pragma once

// Readers for the published vector files the crypto tests run against.

#include <boost/json/object.hpp>

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "message_pipeline/core/bytes.h"

namespace tavik::test {

std::string readTextFile(const std::filesystem::path& path);

// Wycheproof files are one JSON object; read with the project's own reader.
boost::json::object readJsonFile(const std::filesystem::path& path);

// One record of a NIST CAVP response file (.rsp, .fax): the bracketed settings in force where it appears plus
// its own "Name = value" lines.
struct CavpRecord {
    std::string section;                        // last bracketed line without '=', e.g. "EC - SHA256"
    std::map<std::string, std::string> header;  // bracketed "[Name = value]" lines, e.g. Keylen -> 256
    std::map<std::string, std::string> fields;
    bool fail = false;  // a lone FAIL line: the record must be refused
    int line = 0;       // where the record starts, for failure messages

    // The named field or header value; a missing one fails the test via an exception.
    const std::string& field(const std::string& name) const;
    const std::string& setting(const std::string& name) const;
    Bytes bytes(const std::string& name) const;  // a hex field
};

std::vector<CavpRecord> parseCavp(std::string_view text);

// Lowercase hex from the vector files; empty text is no bytes.
Bytes fromHex(std::string_view text);

// Prints how much of a vector file ran (and records it as a test property); informational only.
void reportCoverage(std::string_view file, int run, int skipped, std::string_view skippedWhy = {});

}  // namespace tavik::test
