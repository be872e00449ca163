// A strict reader of one JSON document: what it accepts is valid JSON (RFC 8259). The
// server's monitor reads the status report with it, and so do the tests of that report.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

namespace zem {

struct Json {
    enum Kind { kNull, kBool, kNumber, kString, kArray, kObject };
    Kind kind = kNull;
    bool boolean = false;
    std::string text; // a string's value (UTF-8), or a number as it was written
    std::vector<Json> items;
    std::vector<std::pair<std::string, Json>> members;

    // The member of that name; a null value when there is none or this is no object.
    const Json &operator[](const char *name) const;
    // The element at that place; a null value when there is none or this is no array.
    const Json &operator[](size_t index) const;
    // A number written as an integer, as such; -1 for anything else.
    int64_t Int() const;
    bool IsNull() const { return kind == kNull; }
};

// False, with the place of the fault in *error, when `text` is not one JSON document.
bool JsonRead(const std::string &text, Json *out, std::string *error);

// The element of the array `list` whose member `key` is the integer `value`; null if none.
const Json &JsonFind(const Json &list, const char *key, int64_t value);

} // namespace zem
