// Wildcard matching over the caller's strings. Neither export can throw (no
// allocation), so neither needs zr::Guarded.
#include "ZrWildcard.h"

#include <cstring>

#include "text/ZrStrInternal.h"

namespace {

// Holds only the case choice; Fold applies it to pattern and string characters alike, so every
// comparison below sees the same folding.
struct Matcher {
    bool noCase;

    char Fold(char c) const { return noCase ? zr::AsciiLower(c) : c; }

    // Matches a class starting after "[" at p[i]; moves i past the class.
    bool MatchClass(const char* p, size_t pl, size_t& i, char sc) const {
        bool negate = false;
        if (i < pl && p[i] == '^') {
            negate = true;
            ++i;
        }
        // The string character is folded once, and each class member and range end is folded the
        // same way, so with noCase "[A-C]" accepts 'b'.
        const char c = Fold(sc);
        bool hit = false;
        while (i < pl && p[i] != ']') {
            // A backslash takes the next byte literally, so "[\]]" holds a ']'; a backslash as the
            // last pattern byte falls to the last branch and counts as itself.
            if (p[i] == '\\' && i + 1 < pl) {
                hit |= Fold(p[i + 1]) == c;
                i += 2;
            } else if (i + 2 < pl && p[i + 1] == '-') {
                // A reversed range such as "[z-a]" is swapped to 'a'..'z' before the test.
                char lo = Fold(p[i]);
                char hi = Fold(p[i + 2]);
                if (lo > hi) std::swap(lo, hi);
                hit |= c >= lo && c <= hi;
                i += 3;
            } else {
                hit |= Fold(p[i]) == c;
                ++i;
            }
        }
        // A class left open runs to the end of the pattern; i then equals pl and nothing after it
        // remains to match.
        if (i < pl) ++i;  // the closing "]"
        // Exclusive or with negate: "[^0-9]" against 'x' gives hit false and negate true, so the
        // class matches.
        return hit != negate;
    }

    // Walks pattern and string together, each non-star item using one string character. Example
    // "a*c" against "abc": 'a' matches, then the star tries k=1 ("c" against "bc", which fails)
    // and k=2 ("c" against "c"), which succeeds.
    bool Match(const char* p, size_t pl, const char* s, size_t sl) const {
        size_t i = 0;
        size_t j = 0;
        while (i < pl) {
            if (p[i] == '*') {
                while (i < pl && p[i] == '*') ++i;
                // Stars at the end of the pattern match whatever is left, including nothing.
                if (i == pl) return true;
                // Shortest skip first; an empty remaining string is no match.
                for (size_t k = j; k < sl; ++k) {
                    if (Match(p + i, pl - i, s + k, sl - k)) return true;
                }
                return false;
            }
            // The string is used up while pattern items remain; only trailing stars can still
            // match, and that is checked after the loop.
            if (j == sl) break;
            if (p[i] == '?') {
                ++i;
            } else if (p[i] == '[') {
                ++i;
                if (!MatchClass(p, pl, i, s[j])) return false;
            } else {
                // An escaped character matches itself literally, even '*', '?' or '['.
                if (p[i] == '\\' && i + 1 < pl) ++i;
                if (Fold(p[i]) != Fold(s[j])) return false;
                ++i;
            }
            ++j;
        }
        while (i < pl && p[i] == '*') ++i;
        return i == pl && j == sl;
    }
};

}  // namespace

ZR_API int32_t ZrStrMatchLen(const char* pattern, uint32_t patternLen, const char* string,
                             uint32_t stringLen, int32_t noCase) {
    if (pattern == nullptr || string == nullptr) return 0;
    // Null pointers give 0, as does any mismatch; any nonzero noCase turns on ASCII folding.
    return Matcher{noCase != 0}.Match(pattern, patternLen, string, stringLen) ? 1 : 0;
}

ZR_API int32_t ZrStrMatch(const char* pattern, const char* string, int32_t noCase) {
    if (pattern == nullptr || string == nullptr) return 0;
    return ZrStrMatchLen(pattern, static_cast<uint32_t>(std::strlen(pattern)), string,
                         static_cast<uint32_t>(std::strlen(string)), noCase);
}
