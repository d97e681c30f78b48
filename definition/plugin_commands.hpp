// The commands of the plugins whose every command a default set admits. The manifests derive their
// permissions from these lists and the grant table names the same commands, so they stand once.
#pragma once

#include <string_view>

namespace quillet::definition {

// Each list in byte order.
inline constexpr std::string_view kEventCommands[] = {"emit", "emit_to", "listen", "unlisten"};
// Five names; the array's length comes from its initializer, so adding a command only means
// inserting it at its byte-order place, where "from_bytes" precedes "from_path" because 'b' sorts
// before 'p'.
inline constexpr std::string_view kImageCommands[] = {"from_bytes", "from_path", "new", "rgba",
                                                      "size"};
// Twenty-two names; in byte order "remove" precedes "remove_at" as its prefix, and
// "set_as_window_menu" precedes "set_as_windows_menu_for_nsapp" because '_' (0x5F) sorts below 's'
// (0x73). "new" and "set_icon" also stand in other lists, since each list covers one plugin.
inline constexpr std::string_view kMenuCommands[] = {"append",
                                                     "create_default",
                                                     "get",
                                                     "insert",
                                                     "is_checked",
                                                     "is_enabled",
                                                     "items",
                                                     "new",
                                                     "popup",
                                                     "prepend",
                                                     "remove",
                                                     "remove_at",
                                                     "set_accelerator",
                                                     "set_as_app_menu",
                                                     "set_as_help_menu_for_nsapp",
                                                     "set_as_window_menu",
                                                     "set_as_windows_menu_for_nsapp",
                                                     "set_checked",
                                                     "set_enabled",
                                                     "set_icon",
                                                     "set_text",
                                                     "text"};
// Eight names, laid out four to a row; "resolve" precedes "resolve_directory" as its prefix.
inline constexpr std::string_view kPathCommands[] = {
    "basename", "dirname",   "extname", "is_absolute",
    "join",     "normalize", "resolve", "resolve_directory"};
// A one-element array, so whatever reads these lists as arrays sees a single command here.
inline constexpr std::string_view kResourcesCommands[] = {"close"};
// Twelve names; "set_icon" precedes "set_icon_as_template", which precedes
// "set_icon_with_as_template" because 'a' sorts before 'w', and "set_temp_dir_path", "set_title",
// "set_tooltip" follow one another by their second differing letter.
inline constexpr std::string_view kTrayCommands[] = {"get_by_id",
                                                     "new",
                                                     "remove_by_id",
                                                     "set_icon",
                                                     "set_icon_as_template",
                                                     "set_icon_with_as_template",
                                                     "set_menu",
                                                     "set_show_menu_on_left_click",
                                                     "set_temp_dir_path",
                                                     "set_title",
                                                     "set_tooltip",
                                                     "set_visible"};

}  // namespace quillet::definition
