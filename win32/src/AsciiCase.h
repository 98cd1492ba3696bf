#ifndef QX_W32_ASCIICASE_H
#define QX_W32_ASCIICASE_H

#include <string>
#include <string_view>

namespace w32 {

// The platform's names (pipes, devices, ports, window classes) ignore the
// case of ASCII letters only, whatever the locale.

// c in lower case when it is an ASCII letter, else as it is.
inline char FoldCase(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// name with its ASCII letters in lower case.
inline std::string Folded(std::string name)
{
    for (char& c : name) c = FoldCase(c);
    return name;
}

// Whether a and b are the same name but for the case of ASCII letters.
inline bool SameName(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (FoldCase(a[i]) != FoldCase(b[i])) return false;
    }
    return true;
}

}  // namespace w32

#endif
