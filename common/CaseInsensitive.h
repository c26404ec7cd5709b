#pragma once
#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>

#include <tyr/Export.h>

namespace tyr {

/// The text with ASCII letters in lower case.
inline std::string lowerCase(std::string_view s) {
    std::string r(s);
    std::transform(r.begin(), r.end(), r.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return r;
}

/// Whether two texts are equal without regard to ASCII letter case.
inline bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

/// Orders texts without regard to letter case (for maps keyed by setting names).
struct TYR_EXPORT LessIgnoreCase {
    /// Whether `a` comes before `b`, ignoring letter case.
    bool operator()(const std::string& a, const std::string& b) const { return lowerCase(a) < lowerCase(b); }
};

} // namespace tyr
