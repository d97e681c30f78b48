// The opener's URL admission: which URLs its URL-opening command may hand to the system.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "trellis/acl.hpp"
#include "trellis/result.hpp"

namespace trellis {

// Whether `pattern` accepts the whole of `url`: case-sensitive; '*' stands for any run of
// characters, the empty run and '/' included; a '/' of the pattern matches '/' or '\'; every other
// character stands for itself.
bool opener_url_matches(std::string_view pattern, std::string_view url);

// Admits `url` for "plugin:opener|open_url" from the scopes of the admitting grants followed by
// the opener's global scope, and gives the text to hand to the system: the URL's serialization.
// Entries are objects {"url": pattern} (others are ignored), matched against `url` exactly as
// passed. An allow entry without an "app" member (or with false) admits only a call whose `with`
// is absent; "app": true admits any program, "app": "<name>" exactly that one. A deny entry
// refuses its URLs whatever `with` says, before any allow entry is looked at; then the first allow
// match admits. Refusal by the scope: "Not allowed to open url " + url, plus " with " + program
// when `with` names one. A URL the scope admits is still refused, with a text that starts
// "Cannot open url ", when it holds an ASCII control character or a space or does not parse as a
// URL of its scheme: a system handler must never be handed text that it may split, trim or read
// otherwise than the parser does.
Result<std::string, std::string> admit_open_url(const PluginScope* global,
                                                std::span<const PluginScope* const> command_scopes,
                                                std::string_view url,
                                                std::optional<std::string_view> with);

}  // namespace trellis
