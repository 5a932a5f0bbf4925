/*
 * Turns command-line parameters into an instance name and a name to delete, and builds the
 * settings file path of an instance from XDG_CONFIG_HOME or HOME. ParseInstanceArgs extracts names
 * with FlagValue and checks them with CheckInstanceName. InstanceProfilePath runs the same check
 * before joining a name into a path, and DeleteInstanceProfile resolves its path through
 * InstanceProfilePath before unlinking. Printable renders names in error text.
 */
#include "platform/instance.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <system_error>

#include "platform/memory_profile.h"

namespace horalux {
namespace {

// Counted in bytes, not characters, so multi-byte UTF-8 names reach the limit sooner.
constexpr std::size_t kMaxInstanceNameBytes = 200;

// The name as shown in a message: control characters as \xNN so that the
// text stays on one line.
std::string Printable(std::string_view name) {
    // Example: "a\nb" becomes "a\x0ab", because byte 0x0A gives kHex[0] = '0' and kHex[10] = 'a'.
    // Bytes 0x80 and above are copied as they are.
    static constexpr std::string_view kHex = "0123456789abcdef";
    std::string out;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            out += "\\x";
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0F];
        } else {
            out += c;
        }
    }
    return out;
}

// The name after a flag word ("inst:" in "/inst:NAME"), or nullopt when arg is
// not that flag.
std::optional<std::string_view> FlagValue(std::string_view arg, std::string_view word) {
    // The size check guarantees that front() and substr below have enough characters. A second "-"
    // as in "--inst:" fails the word comparison, because substr(1, 5) is then "-inst".
    if (arg.size() < 1 + word.size() || (arg.front() != '/' && arg.front() != '-')) {
        return std::nullopt;
    }
    if (!EqualsIgnoringCase(arg.substr(1, word.size()), word)) {
        return std::nullopt;
    }
    return arg.substr(1 + word.size());
}

bool IsAbsolute(std::string_view path) {
    return !path.empty() && path.front() == '/';
}

}  // namespace

std::string CheckInstanceName(std::string_view name) {
    // Refusing "/", "." and ".." keeps a name from leaving the settings folder when it is joined
    // into a path.
    bool plain = !name.empty() && name != "." && name != ".." &&
                 name.size() <= kMaxInstanceNameBytes && name.find('/') == std::string_view::npos;
    // The loop keeps going after plain turns false; the final value is the same either way.
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        plain = plain && byte >= 0x20 && byte != 0x7F;
    }
    if (plain) {
        return {};
    }
    return "instance name \"" + Printable(name) + "\" is not a plain file name";
}

InstanceArgs ParseInstanceArgs(std::span<const std::string_view> args) {
    InstanceArgs result;
    for (const std::string_view arg : args) {
        // An empty or second name is consumed and dropped rather than passed on in otherArgs.
        if (const auto name = FlagValue(arg, "dinst:")) {
            if (result.deleteName.empty() && !name->empty()) {
                result.deleteName = *name;
            }
            continue;
        }
        if (const auto name = FlagValue(arg, "inst:")) {
            if (result.instanceName.empty() && !name->empty()) {
                result.instanceName = *name;
            }
            continue;
        }
        result.otherArgs.emplace_back(arg);
    }
    // Only the first failing name is reported, and instanceName is checked before deleteName.
    for (const std::string* name : {&result.instanceName, &result.deleteName}) {
        if (!name->empty() && result.error.empty()) {
            result.error = CheckInstanceName(*name);
        }
    }
    return result;
}

ConfigEnv ConfigEnv::FromProcess() {
    ConfigEnv env;
    // getenv is not thread-safe against setenv; the programs never call setenv.
    if (const char* value = std::getenv("XDG_CONFIG_HOME")) {
        env.xdgConfigHome = value;
    }
    if (const char* value = std::getenv("HOME")) {
        env.home = value;
    }
    return env;
}

// Example: xdgConfigHome "/cfg/" and instance "Lab" keep the existing slash and give
// "/cfg/horalux/Horalux_Lab.ini". A relative XDG_CONFIG_HOME is ignored in favour of HOME.
ProfilePath InstanceProfilePath(const ConfigEnv& env, std::string_view instanceName) {
    ProfilePath result;
    if (!instanceName.empty()) {
        result.error = CheckInstanceName(instanceName);
        if (!result.Ok()) {
            return result;
        }
    }
    std::string base;
    if (IsAbsolute(env.xdgConfigHome)) {
        base = env.xdgConfigHome;
    } else if (IsAbsolute(env.home)) {
        base = env.home + "/.config";
    } else {
        result.error =
            "cannot find the settings folder: neither XDG_CONFIG_HOME nor HOME is an absolute path";
        return result;
    }
    // base cannot be empty here, because IsAbsolute required a leading "/", so back() is valid.
    if (base.back() != '/') {
        base += '/';
    }
    result.path = base + "horalux/Horalux";
    if (!instanceName.empty()) {
        result.path += '_';
        result.path += instanceName;
    }
    result.path += ".ini";
    return result;
}

ProfileResult DeleteInstanceProfile(const ConfigEnv& env, std::string_view name) {
    // An empty name is refused so that this call can never remove the default settings file.
    if (name.empty()) {
        return {"no instance name given to delete"};
    }
    const ProfilePath location = InstanceProfilePath(env, name);
    if (!location.Ok()) {
        return {location.error};
    }
    if (::unlink(location.path.c_str()) != 0) {
        const int err = errno;
        // ENOENT also covers a missing settings folder, so deleting settings that were never
        // written counts as success.
        if (err != ENOENT) {
            return {"cannot delete the settings of instance \"" + std::string(name) + "\" (\"" +
                    location.path +
                    "\"): " + std::error_code(err, std::generic_category()).message()};
        }
    }
    return {};
}

}  // namespace horalux
