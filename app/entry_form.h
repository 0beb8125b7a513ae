// The entry form: the screen file as backdrop, the banner and ten prompts,
// then the confirmation, until the caller accepts a description whose first
// line is filled in.
#pragma once

#include <string_view>

namespace talok {

inline constexpr std::string_view banner_text =
    "TaLoK             - Another ViRKaLo Productions Utility";
inline constexpr std::string_view credit_text = "Rebuilt for Linux nodes by the TaLoK crew";
inline constexpr std::string_view confirm_text = "  Is this okay? [Y/N] ";
inline constexpr std::string_view line_one_empty_text = "Line 1 must be filled in, [Enter]";

// Chooses the screen file, then runs passes of the form until accepted.
void entry_form();
// One pass: draws the form, reads ten lines and the answer.
void entry_form_pass();

}  // namespace talok
