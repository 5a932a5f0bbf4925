// Program instances: several copies of the program may run side by side, each
// with its own settings file, selected by an instance name on the command line.
//
//   /inst:NAME  or -inst:NAME    use the settings of instance NAME
//   /dinst:NAME or -dinst:NAME   delete the settings of instance NAME first
//
// The settings file is $XDG_CONFIG_HOME/horalux/Horalux.ini without an
// instance and .../Horalux_NAME.ini with one ($HOME/.config when
// XDG_CONFIG_HOME is unset, empty or not absolute).
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ini_profile.h"

namespace horalux {

struct InstanceArgs {
    std::string instanceName;            // empty: no instance given
    std::string deleteName;              // empty: nothing to delete
    std::vector<std::string> otherArgs;  // every other parameter, in order
    std::string error;                   // empty on success
    [[nodiscard]] bool Ok() const { return error.empty(); }
};

// Parses the parameters after the program name. Flags are recognised with
// "/" or "-" followed by "inst:" or "dinst:" (the flag word in any ASCII
// case). Only the first non-empty name of each is taken; later ones and
// empty ones ("/inst:") are dropped. A taken name that is not a plain file
// name gives an error. Pure function.
[[nodiscard]] InstanceArgs ParseInstanceArgs(std::span<const std::string_view> args);

// Empty when name can be part of a file name: not empty, not "." or "..",
// no "/", no control character, at most 200 bytes. Otherwise the text
// 'instance name "NAME" is not a plain file name'.
[[nodiscard]] std::string CheckInstanceName(std::string_view name);

// The environment values that place the settings folder. Tests build their
// own; programs call FromProcess().
struct ConfigEnv {
    std::string xdgConfigHome;  // $XDG_CONFIG_HOME; empty when unset
    std::string home;           // $HOME; empty when unset
    // Reads the process environment. Call before starting threads.
    [[nodiscard]] static ConfigEnv FromProcess();
};

struct ProfilePath {
    std::string path;   // the settings file
    std::string error;  // empty on success
    [[nodiscard]] bool Ok() const { return error.empty(); }
};

// The settings file of an instance (instanceName empty: the default one).
// Errors for an instance name that is not a plain file name, or when neither
// XDG_CONFIG_HOME nor HOME is an absolute path. Touches no file.
[[nodiscard]] ProfilePath InstanceProfilePath(const ConfigEnv& env, std::string_view instanceName);

// Removes the settings file of instance name and nothing else. A missing file
// is not an error and changes nothing.
ProfileResult DeleteInstanceProfile(const ConfigEnv& env, std::string_view name);

}  // namespace horalux
