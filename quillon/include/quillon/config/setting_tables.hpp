#pragma once

// The README's options table and the operations guide's settings table, made from the setting
// table: each setting's option, variable, range and default come from its row, the words around
// them from setting_descriptions.hpp. Not part of the daemon: the tool `setting_tables` prints
// them, and the setting table test holds the documents to them.

#include <optional>
#include <string>

#include "quillon/config/setting.hpp"

namespace quillon::setting {

// Its header, then | `--option <VALUE>` | `VARIABLE` | description | for each setting; each line
// ends with a line feed.
[[nodiscard]] std::string readme_options_table();

// Its header, then | `VARIABLE` | `--option` | description | for each setting, then the variables
// read outside the setting table; each line ends with a line feed.
[[nodiscard]] std::string guide_settings_table();

// The setting's default as the tables write it: "60", "none", "false", "text"; nothing for a
// required setting or a secret's file.
[[nodiscard]] std::optional<std::string> default_text(const Setting& setting);

}  // namespace quillon::setting
