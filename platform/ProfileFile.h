#pragma once
// Reading and writing keys of a profile (INI) file with the semantics of the
// Windows profile functions: "[Section]" headers, "key=value" lines, section
// and key names compared without regard to case, a key written in place and
// the rest of the file kept byte for byte.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// The value of key in section, cut to maxChars; defaultValue when the file,
// the section or the key is missing. Surrounding blanks are trimmed and one
// pair of enclosing double quotes is removed.
std::string GetPrivateProfileString(std::string_view section, std::string_view key,
                                    std::string_view defaultValue, const std::string& file,
                                    std::size_t maxChars);
// Sets key in section (creating the file and section as needed). A value with
// a line break is refused (it would forge other keys). False when the key was
// not written: the file cannot be read or replaced, another writer holds its
// lock for too long, the file or its lock file belongs to another user, or file
// is a link to something other than an existing regular file. Writers in several
// processes are serialized by a lock file beside the profile (".NAME.lock", which
// only its owner may open).
bool WritePrivateProfileString(std::string_view section, std::string_view key,
                               std::string_view value, const std::string& file);
// Removes one key, under the same lock and link rules; true when the file was
// written or had nothing to remove.
bool DeletePrivateProfileKey(std::string_view section, std::string_view key, const std::string& file);

// The per-user profile file of a program: $XDG_CONFIG_HOME (or ~/.config)
// followed by "/" + baseName + ".INI"; nullopt when no home is known.
std::optional<std::string> ProfilePathFor(std::string_view baseName);
