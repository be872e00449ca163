#include "json_reader.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace zem {

namespace {

const Json kNone;

struct Reader {
    const std::string &text;
    size_t at;
    std::string error;

    bool Fail(const char *what) {
        if (error.empty())
            error = std::string(what) + " at offset " + std::to_string(at);
        return false;
    }
    void Space() {
        while (at < text.size() &&
               (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r'))
            at++;
    }
    bool Take(char c) {
        Space();
        if (at < text.size() && text[at] == c) {
            at++;
            return true;
        }
        return false;
    }
    bool Word(const char *word) {
        size_t n = strlen(word);
        if (text.compare(at, n, word) != 0)
            return false;
        at += n;
        return true;
    }
    static void PutUtf8(uint32_t c, std::string *out) {
        if (c < 0x80) {
            *out += char(c);
        } else if (c < 0x800) {
            *out += char(0xC0 | c >> 6);
            *out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            *out += char(0xE0 | c >> 12);
            *out += char(0x80 | (c >> 6 & 0x3F));
            *out += char(0x80 | (c & 0x3F));
        } else {
            *out += char(0xF0 | c >> 18);
            *out += char(0x80 | (c >> 12 & 0x3F));
            *out += char(0x80 | (c >> 6 & 0x3F));
            *out += char(0x80 | (c & 0x3F));
        }
    }
    bool Hex4(uint32_t *value) {
        if (at + 4 > text.size())
            return Fail("short \\u escape");
        *value = 0;
        for (int i = 0; i < 4; ++i) {
            char c = text[at++];
            int digit = c >= '0' && c <= '9'   ? c - '0'
                        : c >= 'a' && c <= 'f' ? c - 'a' + 10
                        : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                               : -1;
            if (digit < 0)
                return Fail("bad \\u escape");
            *value = *value * 16 + uint32_t(digit);
        }
        return true;
    }
    // A UTF-8 sequence as it stands in the text; overlong forms and surrogates are refused.
    bool Utf8(std::string *out) {
        uint8_t lead = uint8_t(text[at]);
        size_t n = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
        if (lead >= 0xF8 || n == 0 || at + n > text.size())
            return Fail("invalid UTF-8");
        uint32_t c = lead & (0x7F >> n);
        for (size_t i = 1; i < n; ++i) {
            uint8_t b = uint8_t(text[at + i]);
            if ((b & 0xC0) != 0x80)
                return Fail("invalid UTF-8");
            c = c << 6 | (b & 0x3F);
        }
        static const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (c < least[n] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            return Fail("invalid UTF-8");
        out->append(text, at, n);
        at += n;
        return true;
    }
    bool String(std::string *out) {
        if (!Take('"'))
            return Fail("string expected");
        for (;;) {
            if (at >= text.size())
                return Fail("unterminated string");
            uint8_t c = uint8_t(text[at]);
            if (c == '"') {
                at++;
                return true;
            }
            if (c < 0x20)
                return Fail("control character in a string");
            if (c >= 0x80) {
                if (!Utf8(out))
                    return false;
                continue;
            }
            at++;
            if (c != '\\') {
                *out += char(c);
                continue;
            }
            if (at >= text.size())
                return Fail("unterminated escape");
            char e = text[at++];
            static const char plain[] = "\"\\/bfnrt", meant[] = "\"\\/\b\f\n\r\t";
            if (const char *k = e ? strchr(plain, e) : nullptr) {
                *out += meant[k - plain];
                continue;
            }
            if (e != 'u')
                return Fail("bad escape");
            uint32_t u = 0;
            if (!Hex4(&u))
                return false;
            if (u >= 0xD800 && u <= 0xDBFF) {
                uint32_t low = 0;
                if (!Word("\\u") || !Hex4(&low) || low < 0xDC00 || low > 0xDFFF)
                    return Fail("lone surrogate");
                u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
            } else if (u >= 0xDC00 && u <= 0xDFFF) {
                return Fail("lone surrogate");
            }
            PutUtf8(u, out);
        }
    }
    bool Number(Json *out) {
        size_t start = at;
        auto digits = [&] {
            size_t from = at;
            while (at < text.size() && text[at] >= '0' && text[at] <= '9')
                at++;
            return at - from;
        };
        if (at < text.size() && text[at] == '-')
            at++;
        size_t whole = digits();
        if (whole == 0 || (whole > 1 && text[at - whole] == '0'))
            return Fail("bad number");
        if (at < text.size() && text[at] == '.') {
            at++;
            if (!digits())
                return Fail("bad fraction");
        }
        if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
            at++;
            if (at < text.size() && (text[at] == '+' || text[at] == '-'))
                at++;
            if (!digits())
                return Fail("bad exponent");
        }
        out->kind = Json::kNumber;
        out->text = text.substr(start, at - start);
        return true;
    }
    bool Value(Json *out, int depth) {
        if (depth > 64)
            return Fail("nested too deeply");
        Space();
        if (at >= text.size())
            return Fail("value expected");
        char c = text[at];
        if (c == '{') {
            at++;
            out->kind = Json::kObject;
            if (Take('}'))
                return true;
            do {
                std::pair<std::string, Json> member;
                if (!String(&member.first) || !Take(':'))
                    return Fail("member expected");
                if (!Value(&member.second, depth + 1))
                    return false;
                out->members.push_back(member);
            } while (Take(','));
            return Take('}') || Fail("} expected");
        }
        if (c == '[') {
            at++;
            out->kind = Json::kArray;
            if (Take(']'))
                return true;
            do {
                out->items.emplace_back();
                if (!Value(&out->items.back(), depth + 1))
                    return false;
            } while (Take(','));
            return Take(']') || Fail("] expected");
        }
        if (c == '"') {
            out->kind = Json::kString;
            return String(&out->text);
        }
        if (Word("true") || Word("false")) {
            out->kind = Json::kBool;
            out->boolean = text.compare(at - 4, 4, "true") == 0;
            return true;
        }
        if (Word("null"))
            return true;
        return Number(out);
    }
};

} // namespace

const Json &Json::operator[](const char *name) const {
    for (const auto &m : members)
        if (m.first == name)
            return m.second;
    return kNone;
}

const Json &Json::operator[](size_t index) const {
    return kind == kArray && index < items.size() ? items[index] : kNone;
}

int64_t Json::Int() const {
    if (kind != kNumber || text.find_first_of(".eE") != std::string::npos)
        return -1;
    return strtoll(text.c_str(), nullptr, 10);
}

bool JsonRead(const std::string &text, Json *out, std::string *error) {
    Reader r = {text, 0, ""};
    *out = Json();
    bool ok = r.Value(out, 0);
    r.Space();
    if (ok && r.at != text.size())
        ok = r.Fail("text after the document");
    if (error)
        *error = r.error;
    return ok;
}

const Json &JsonFind(const Json &list, const char *key, int64_t value) {
    for (const Json &item : list.items)
        if (item[key].Int() == value)
            return item;
    return kNone;
}

} // namespace zem
