#pragma once
// The one resolver of the program's data roots. Every caller that needs the
// application data folder, the cache folder or the default game directory asks
// here; nothing is ever resolved relative to the working directory.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::paths {

namespace fs = std::filesystem;

// The user's home: $HOME when it is an absolute path, else the password
// database entry, else the system's temporary folder.
fs::path home_dir();

// Every name the home folder goes by, home_dir() first: each of home_dir()
// and the password database's entry as written, lexically normal and with
// symbolic links resolved (a program that prints its working folder prints
// the resolved one, "/var/home/ann" for a HOME of "/home/ann"), each once.
std::vector<fs::path> home_dir_names();

// XDG base folders, each from its variable when that is an absolute path,
// else the XDG default under home_dir().
fs::path data_home();    // $XDG_DATA_HOME   or ~/.local/share
fs::path cache_home();   // $XDG_CACHE_HOME  or ~/.cache
fs::path config_home();  // $XDG_CONFIG_HOME or ~/.config
// $XDG_RUNTIME_DIR when set and absolute; none otherwise.
std::optional<fs::path> runtime_dir();

inline constexpr const char* kAppFolder = "KEVO";

// Roaming application data: accounts, instances, modpacks, shared game files.
fs::path app_data_dir();        // data_home()/KEVO
// Local application data (caches).
fs::path local_app_data_dir();  // cache_home()/KEVO
// The user's download folder as `xdg-user-dir DOWNLOAD` finds it: the last
// XDG_DOWNLOAD_DIR of config_home()/user-dirs.dirs ("$HOME/…" or an absolute
// path), else home_dir()/Downloads.
fs::path download_dir();
// The folder `key` names in the text of a user-dirs.dirs file, if it names
// one: a value in double quotes (backslash escapes a character) or a bare
// one, starting with "$HOME" (then `home` takes its place) or "/".
std::optional<fs::path> user_dir_from(std::string_view text, std::string_view key, const fs::path& home);

// The game's usual place.
fs::path default_minecraft_dir();  // home_dir()/.minecraft

}  // namespace qv::paths
