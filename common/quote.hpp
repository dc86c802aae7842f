#pragma once
// The double-quoted literal (%q) used in usage errors and script parameters.
#include <cstddef>
#include <string>
#include <string_view>

namespace common {

// Whether a code point is written as it is inside a quoted literal.
//
// Printable are letters, marks, numbers, punctuation, symbols and the ASCII space. Without
// carrying the Unicode tables this is approximated from the other side: non-printable are
// the C0 and C1 controls and DEL, every space or separator except U+0020 (U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000), the format characters (U+00AD,
// U+0600..U+0605, U+061C, U+06DD, U+070F, U+0890, U+0891, U+08E2, U+180E, U+200B..U+200F,
// U+202A..U+202E, U+2060..U+2064, U+2066..U+206F, U+FEFF, U+FFF9..U+FFFB, U+110BD,
// U+110CD, U+13430..U+1343F, U+1BCA0..U+1BCA3, U+1D173..U+1D17A, language tags U+E0001,
// U+E0020..U+E007F), surrogates, private use (U+E000..U+F8FF and planes 15 and 16),
// noncharacters (U+FDD0..U+FDEF and U+xFFFE, U+xFFFF in every plane), and the stretches that
// are unassigned and reserved as such: U+FFF0..U+FFF8, planes 4 to 13 and the gaps of plane
// 14. Other unassigned code points count as printable: new Unicode versions fill them, and
// showing one raw loses nothing.
bool isPrintableRune(char32_t r);

// The text as a double-quoted literal: \" and \\ escaped; \a \b \f \n \r \t \v; other C0
// controls, DEL and bytes that are not valid UTF-8 as \xHH; other non-printable code points
// as \uHHHH or, above U+FFFF, \UHHHHHHHH (lower-case hex); everything else unchanged.
// C1 controls take the \u form because \xHH always stands for one raw byte.
std::string quote(std::string_view text);

}  // namespace common
