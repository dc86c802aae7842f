#pragma once
// Per-host file names: one file per address in a directory of its own.
#include <string>
#include <string_view>

namespace hostset {

// A file name for the address that cannot leave the directory and that no other address gets:
// letters, digits and "-_.:@+" stay, every other byte (the "/" above all) becomes %XX, and so
// does a leading "." (no hidden files, no "." or ".."). The empty address is "%" alone. So "%"
// is written only before two upper-case hexadecimal digits, or alone: a name that breaks this
// rule (such as "%index") is free for the caller's own files.
std::string safeName(std::string_view address);

}  // namespace hostset
