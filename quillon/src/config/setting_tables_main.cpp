// Prints the README's options table or the operations guide's settings table, made from the
// setting table, to paste over the document's table after a setting changes:
//
//   setting_tables readme|guide

#include <cstdio>
#include <string>
#include <string_view>

#include "quillon/config/setting_tables.hpp"

int main(int argc, char** argv) {
  const std::string_view which = argc == 2 ? argv[1] : "";
  std::string table;
  if (which == "readme") {
    table = quillon::setting::readme_options_table();
  } else if (which == "guide") {
    table = quillon::setting::guide_settings_table();
  } else {
    std::fputs("usage: setting_tables readme|guide\n", stderr);
    return 2;
  }
  std::fputs(table.c_str(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
