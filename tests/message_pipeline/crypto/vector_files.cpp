/*
 * Turns vector files on disk into text, JSON objects or CAVP records, and prints how much of a
 * file ran. parseCavp walks its text once, line by line: bracketed lines update a running section
 * and settings map, the first data line of a block copies both into a new record, and a blank
 * line, another bracketed line or the end of the text closes that record. The record's accessors
 * then look names up in those copies and throw with the record's starting line when one is
 * missing.
 */
#include "vector_files.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>

#include "message_pipeline/core/hex.h"
#include "message_pipeline/core/json.h"

namespace tavik::test {

namespace {

// A carriage return is stripped at the end only: files are read in binary and split at '\n', so
// CRLF lines arrive here with their '\r'.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// "Name = value" (value may be empty); false when the line has no " = ".
bool splitAssignment(std::string_view line, std::string& name, std::string& value) {
    // The first '=' splits, with or without spaces around it: "PT =" gives the name PT and an
    // empty value, and any later '=' stays in the value.
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) return false;
    name = std::string(trim(line.substr(0, eq)));
    value = std::string(trim(line.substr(eq + 1)));
    return !name.empty();
}

}  // namespace

std::string readTextFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + path.string());
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

boost::json::object readJsonFile(const std::filesystem::path& path) {
    return json::parseObject(readTextFile(path));
}

const std::string& CavpRecord::field(const std::string& name) const {
    const auto it = fields.find(name);
    if (it == fields.end())
        throw std::runtime_error("record at line " + std::to_string(line) + " lacks " + name);
    return it->second;
}

const std::string& CavpRecord::setting(const std::string& name) const {
    const auto it = header.find(name);
    if (it == header.end())
        throw std::runtime_error("record at line " + std::to_string(line) + " lacks [" + name + "]");
    return it->second;
}

Bytes CavpRecord::bytes(const std::string& name) const {
    return fromHex(field(name));
}

std::vector<CavpRecord> parseCavp(std::string_view text) {
    std::vector<CavpRecord> records;
    std::string section;
    std::map<std::string, std::string> header;
    CavpRecord current;
    bool open = false;
    const auto flush = [&] {
        // Without an open record nothing is pushed, so runs of blank or bracketed lines yield no
        // empty records.
        if (open) records.push_back(std::move(current));
        current = CavpRecord{};
        open = false;
    };

    int lineNo = 0;
    std::size_t pos = 0;
    // The <= is harmless at the end: "a\n" gives one more, empty line at pos 2, which only
    // flushes, and empty text gives no records.
    while (pos <= text.size()) {
        const auto end = std::min(text.find('\n', pos), text.size());
        const std::string_view line = trim(text.substr(pos, end - pos));
        pos = end + 1;
        ++lineNo;

        if (line.empty()) {
            flush();
            continue;
        }
        if (line.front() == '#') continue;
        if (line.front() == '[' && line.back() == ']') {
            flush();
            const std::string_view inner = line.substr(1, line.size() - 2);
            std::string name, value;
            if (splitAssignment(inner, name, value)) {
                // Settings stay in force until the same name comes again; a new section line does
                // not clear them.
                header[name] = value;
            } else {
                section = std::string(trim(inner));
            }
            continue;
        }
        if (!open) {
            open = true;
            // Copies, because later bracketed lines go on changing both while this record must
            // keep what held at its start.
            current.section = section;
            current.header = header;
            current.line = lineNo;
        }
        std::string name, value;
        // Has to come before the split: FAIL holds no '=' and would otherwise end as an unreadable
        // line.
        if (line == "FAIL") {
            current.fail = true;
        } else if (splitAssignment(line, name, value)) {
            current.fields[name] = value;
        } else {
            throw std::runtime_error("unreadable line " + std::to_string(lineNo));
        }
    }
    flush();
    return records;
}

Bytes fromHex(std::string_view text) {
    return hex::decode(text);
}

void reportCoverage(std::string_view file, int run, int skipped, std::string_view skippedWhy) {
    std::string line = std::string(file) + ": " + std::to_string(run) + " cases run";
    if (skipped > 0) line += ", " + std::to_string(skipped) + " skipped (" + std::string(skippedWhy) + ")";
    testing::Test::RecordProperty(std::string(file), line);
    std::cout << "[ vectors  ] " << line << std::endl;
}

}  // namespace tavik::test
